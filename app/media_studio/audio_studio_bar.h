#pragma once

// The audio studio bar: what the media plate shows for the audio kind
// (songs, instrumentals, speech, transcription, sound effects). The chat-mode
// toggle, the audio model chip with its badge, the inputs from earlier
// results, the task row, the option row of the current task with its sheets
// (lyrics, genre, delivery, category, duration, voice with search, speed,
// language, timestamps), the offer to transcribe an attached recording, the
// note for a song without a music model and the composer's messages. The
// chip rows are worked out by `audioTaskChips` and `audioOptionChips`.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "api/media_records.h"
#include "media_studio/photo_studio_bar.h"

class KitLabel;
class MediaComposer;

// The task table: id, label and icon.
const std::vector<StudioPreset>& audioTasks();
// Style presets: music (songs and instrumentals), speech delivery, effect
// categories; the first row of each (empty value) is no preset.
const std::vector<StudioPreset>& audioMusicPresets();
const std::vector<StudioPreset>& audioSpeechPresets();
const std::vector<StudioPreset>& audioEffectPresets();
// Transcription languages: value and label.
const std::vector<std::pair<QString, QString>>& audioLanguages();

struct AudioBarFacts {
  std::optional<MediaMode> mode;
  std::optional<MediaModel> chosen;
  bool dialog = false;
  Json shown = Json::object();
  Json options = Json::object();
  QString lyrics, stylePreset, voice, language;
  double speed = 1.0;
  bool timestamps = false;
  bool canUndo = false, improving = false, hasText = false;
};
AudioBarFacts audioBarFacts(const MediaComposer& composer, bool hasText, bool improving);

int audioDuration(const AudioBarFacts& f);
// The model's durations, else the mode's; empty when neither has any.
std::vector<int> audioDurationValues(const AudioBarFacts& f);
// The durations the sheet offers: the values above, else the task's fallback.
std::vector<int> audioDurationChoices(const AudioBarFacts& f);
QStringList audioVoices(const AudioBarFacts& f);
// The entry after the nearest one of 1.0, 1.2, 1.5, 0.8.
double audioNextSpeed(double speed);
std::vector<StudioChip> audioTaskChips(const std::optional<MediaCatalog>& catalog, const QString& current);
std::vector<StudioChip> audioOptionChips(const AudioBarFacts& f);
// The model chip's label, without the "Авто → " that the chip adds.
QString audioModelLabel(const MediaComposer& composer);
StudioBadge audioBadge(const std::optional<MediaModel>& chosen, std::optional<double> estimate);
// The voices a search text shows: those whose lower-case name holds it.
QStringList audioVoiceMatches(const QStringList& voices, const QString& search);

class AudioStudioBar : public StudioBarFrame {
  Q_OBJECT

 public:
  explicit AudioStudioBar(QWidget* parent = nullptr);

 protected:
  void _build() override;

 private:
  void _tap(const StudioChip& chip) override;
  void _showSources(const Json& sources);
  void _showNoMusic(const AudioBarFacts& f);
  void _pickPreset(const QString& title, const std::vector<StudioPreset>& table);
  void _pickDuration(const std::vector<int>& values, int current);
  void _pickLanguage();
  void _pickVoice();
  void _cycleSpeed();

  StudioStrip* _sources;
  QWidget* _sourcesBox;
  QStringList _sourceKeys;
  StudioChipRow* _tasks;
  QWidget* _tasksBox;
  QWidget* _noMusic;
  KitLabel* _noMusicText;
  AppButton *_toDialog, *_toInstrumental, *_connect;
};
