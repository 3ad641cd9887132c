#pragma once

// The options sheet of a media mode: its models grouped by how they are paid
// and how well they fit, searched and filtered per kind, the automatic
// choice, and the main options as chips. The lists are worked out by the
// plain functions below; `MediaSheetBody` shows them afresh whenever the
// composer changes.
//
//   platform::quietly(showMediaSheet(button, composer));

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "api/media_records.h"
#include "core/json.h"
#include "ui/kit/pressable.h"

class AppSearchField;
class MediaComposer;
class QVBoxLayout;

// One line of the model list: a section title, a model row, the row that
// opens the unavailable models, or a muted note.
struct MediaSheetItem {
  enum class Kind { title, row, toggle, note };
  Kind kind = Kind::row;
  QString key, text, subtitle;
  QString icon;                   // at the row's end: "check", "chevron-up" or "chevron-down"
  std::optional<QString> choice;  // what a tap chooses; none: the row cannot be tapped
  int lines = 4;
};

struct MediaSheetFilter {
  QString id, label;
};

struct MediaOptionChip {
  QString key, label;
  Json value;
  bool selected = false;
};

struct MediaOptionSection {
  QString key, label;
  std::vector<MediaOptionChip> chips;
};

// "image", "video", "audio", or "general" for any other kind.
QString mediaSheetLayout(const QString& kind);
// The filter chips of a layout, in order; none for the general layout.
const std::vector<MediaSheetFilter>& mediaSheetFilters(const QString& layout);
// The search text (already trimmed and lower-cased) and the filter let it pass.
bool mediaSheetSearchPasses(const MediaModel& m, const QString& search);
bool mediaSheetFilterPasses(const QString& layout, const QString& filter, const MediaModel& m);
// The row's second line, for a mode of `kind`.
QString mediaModelSubtitle(const MediaModel& m, const QString& kind);
// The model list of the sheet: sections, unavailable models, the automatic
// choice and the closing note.
std::vector<MediaSheetItem> mediaSheetItems(const MediaMode& mode, const QString& search, const QString& filter,
                                            bool showUnavailable, const QString& current,
                                            const QStringList& recent);
// The values offered for an option key.
Json mediaOptionValues(const QString& key, const MediaMode& mode, const std::optional<MediaModel>& chosen);
// The option sections of a layout: keys with at least two values.
std::vector<MediaOptionSection> mediaOptionSections(const QString& layout, const MediaMode& mode,
                                                    const std::optional<MediaModel>& chosen, const Json& options);
// "Формат: 16:9, Количество вариантов: 2", in the map's order.
QString mediaSuggestionList(const Json& suggestions);

// The studio's selectable chip.
class MediaChoiceChip : public Pressable {
  Q_OBJECT

 public:
  MediaChoiceChip(QString label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);

  const QString& label() const { return _label; }
  bool isSelected() const { return _selected; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  QString _label;
  bool _selected;
};

class MediaSheetBody : public QWidget {
  Q_OBJECT

 public:
  MediaSheetBody(std::shared_ptr<MediaComposer> composer, std::optional<MediaMode> fixed = std::nullopt,
                 std::function<void(const QString&)> onChoice = {}, QWidget* parent = nullptr);

  // Applies a choice: a model id or "auto".
  QCoro::Task<> choose(QString id);
  // Shows the composer's state now rather than on the next turn of the loop.
  void rebuild();
  AppSearchField* searchField() const { return _search; }

 private:
  std::optional<MediaMode> _mode() const;
  void _schedule();
  void _addOptions(QVBoxLayout* column, const QString& layout, const MediaMode& mode);
  void _addSound(QVBoxLayout* column, const QString& layout, const MediaMode& mode);
  void _addFilters(QVBoxLayout* column, const QString& layout);
  void _addModels(QVBoxLayout* column, const MediaMode& mode, const QString& layout);
  void _tapOption(const QString& layout, const MediaOptionChip& chip);

  std::shared_ptr<MediaComposer> _composer;
  std::optional<MediaMode> _fixed;
  std::function<void(const QString&)> _onChoice;
  AppSearchField* _search = nullptr;
  QString _searchLayout;
  QWidget* _content = nullptr;
  QString _text;
  std::map<QString, QString> _filters;
  bool _showUnavailable = false;
  bool _scheduled = false;
  bool _refocus = false;
};

// Opens the sheet for the composer's current mode; completes when it closes.
QCoro::Task<> showMediaSheet(QWidget* context, std::shared_ptr<MediaComposer> composer);
