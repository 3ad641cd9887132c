#pragma once

// The photo studio bar: what the media plate shows for the image kind. The
// chat-mode toggle, the model pill with its price badge, the input pictures
// taken from earlier results, one row of option chips (attach, paste,
// format, variants, quality, transparency, style, chat context, prompt) with
// their sheets, the task and price line, the edit-model and create-anew
// hints and the composer's messages. The chips are worked out by
// `photoBarChips` from the values of `photoBarFacts`.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "api/media_records.h"
#include "core/errors.h"
#include "media_studio/studio_bar_parts.h"

class MediaComposer;

// A row of a preset table: the stored value, its label and icon.
struct StudioPreset {
  QString value, label, icon;
};
const std::vector<StudioPreset>& photoPresets();
// The preset whose value is `value`; none for "" or an unknown one.
const StudioPreset* studioPresetOf(const std::vector<StudioPreset>& table, const QString& value);

// What the photo bar's chips are worked out from.
struct PhotoBarFacts {
  std::optional<MediaModel> chosen;
  bool dialog = false;
  Json shown = Json::object();    // the quote's effective options, else the composer's
  Json options = Json::object();  // the composer's own options
  QString resolution;             // the composer's resolution option; "" unset
  bool transparent = false;
  QString stylePreset;
  bool useContext = true;
  bool canUndo = false, improving = false, hasText = false;
};
PhotoBarFacts photoBarFacts(const MediaComposer& composer, bool hasText, bool improving);

// A displayed option: from `shown`, else from the composer's own options.
Json studioShownOption(const Json& shown, const Json& options, const char* key);
// The shown "duration" in whole seconds; 0 when unset or out of range.
int studioDuration(const Json& shown, const Json& options);
// The chosen model's durations, else the mode's (at most 64).
std::vector<int> studioDurations(const std::optional<MediaModel>& chosen, const std::optional<MediaMode>& mode);
bool studioTrue(const Json& v);

// What `f` gives; a malformed capability list counts as none.
template <class F>
auto studioLenient(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const FormatError&) {
    // A list of another shape reads as none, so nothing is offered.
    return {};
  }
}

// Appends a chip to a bar's row; the chip is returned for the rest of its fields.
StudioChip& studioAddChip(std::vector<StudioChip>& out, const char* key, const QString& icon, const QString& label);
// The quality chip (key prefix + "-res-chip") stepping through `all`, for two or more.
void studioAddResolutionChip(std::vector<StudioChip>& out, const QString& prefix, const QStringList& all,
                             const QString& shown, const QString& set);
// The chat-context and prompt-improvement chips that end the photo and video rows.
void studioAddPromptChips(std::vector<StudioChip>& out, const QString& prefix, bool useContext, bool improving,
                          bool canUndo, bool hasText);

// Sheet choices that set the composer's option. Presets: "none" (key base +
// "none", value "") first, then the table, each handing its value to `set`.
std::vector<StudioChoice> studioPresetChoices(const QString& keyBase, const QString& noneLabel, const QString& current,
                                              const std::vector<StudioPreset>& table,
                                              std::function<void(const QString&)> set);
std::vector<StudioChoice> studioAspectChoices(const QString& keyBase, const QStringList& values, const QString& current,
                                              std::weak_ptr<MediaComposer> composer);
std::vector<StudioChoice> studioDurationChoices(const QString& keyBase, const std::vector<int>& values, int current,
                                                std::weak_ptr<MediaComposer> composer);
QString photoAspect(const PhotoBarFacts& f);
int photoCount(const PhotoBarFacts& f);
// 1, 2 and 4 up to the chosen model's limit (4 without one).
Json photoVariants(const std::optional<MediaModel>& chosen);
QStringList photoResolutions(const std::optional<MediaModel>& chosen);
QString photoShownResolution(const PhotoBarFacts& f);
std::vector<StudioChip> photoBarChips(const PhotoBarFacts& f);
// The pill's price is for the whole job and says for how many pictures.
StudioBadge photoBadge(const PhotoBarFacts& f, const std::optional<MediaQuote>& quote);
// The aspect sheet's list: "auto" and the model's first 10, else the fallback.
QStringList photoAspectChoices(const std::optional<MediaModel>& chosen);

class PhotoStudioBar : public StudioRefBar {
  Q_OBJECT

 public:
  explicit PhotoStudioBar(QWidget* parent = nullptr);

 protected:
  void _build() override;

 private:
  void _tap(const StudioChip& chip) override;
  void _pickPreset();
  void _pickAspect(const QString& aspect);
};
