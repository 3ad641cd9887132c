#pragma once

// The video studio bar: what the media plate shows for the video kind. The
// photo bar's arrangement with the video task and its sheet, durations,
// sound, start and end frames, camera motion and video style, and two hints
// that offer animating a picture or editing a video that is attached. The
// chips are worked out by `videoBarChips` from `videoBarFacts`.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "api/media_records.h"
#include "media_studio/photo_studio_bar.h"

class MediaComposer;

const std::vector<StudioPreset>& videoCameraMotions();
const std::vector<StudioPreset>& videoStyles();
// The ids of the task sheet, in order.
const QStringList& videoTaskIds();
// "С нуля", "Оживить", …; "Видео" for any other id.
QString videoShortTaskLabel(const QString& id);

struct VideoBarFacts {
  std::optional<MediaMode> mode;
  std::optional<MediaModel> chosen;
  bool dialog = false;
  Json shown = Json::object();
  Json options = Json::object();
  QString resolution;  // the composer's resolution option; "" unset
  int sources = 0;
  bool hasImage = false, hasVideo = false;
  QString cameraMotion, stylePreset;
  bool useContext = true;
  bool canUndo = false, improving = false, hasText = false;
};
VideoBarFacts videoBarFacts(const MediaComposer& composer, bool hasImage, bool hasVideo, bool hasText, bool improving);

int videoDuration(const VideoBarFacts& f);
std::vector<int> videoDurationChoices(const VideoBarFacts& f);
QStringList videoResolutionChoices(const VideoBarFacts& f);
QString videoShownResolution(const VideoBarFacts& f);
bool videoSoundable(const VideoBarFacts& f);
bool videoSoundOn(const VideoBarFacts& f);
bool videoEndFrameOffered(const VideoBarFacts& f);
std::vector<StudioChip> videoBarChips(const VideoBarFacts& f);
StudioBadge videoBadge(const std::optional<MediaModel>& chosen, std::optional<double> estimate);
// "auto", then the model's aspects (else the fallback), each once.
QStringList videoAspectChoices(const std::optional<MediaModel>& chosen);
// "Старт", "Финиш" for the first two inputs when frames are used, else "#n".
QStringList videoInputLabels(int count, bool framed);

class VideoStudioBar : public StudioRefBar {
  Q_OBJECT

 public:
  explicit VideoStudioBar(QWidget* parent = nullptr);

 protected:
  void _build() override;

 private:
  void _tap(const StudioChip& chip) override;
  void _pickTask();
  void _pickStyle();
  void _pickCamera();
  void _pickAspect(const QString& aspect);
  void _pickDuration(const std::vector<int>& choices, int duration);
};
