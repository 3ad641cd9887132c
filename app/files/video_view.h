#pragma once

// A video view: headers refreshed unless the disk cache knows the video as
// whole, the cached file played when there is one (the player sends no
// headers, so a network video is downloaded into the cache first), autoplay
// tried once more muted when refused with sound, a file that fails to start
// tried once more with a new player, and the loading and failed faces with
// "Повторить". The player is made only when the video is to
// play (autoplay on its first show, or «Смотреть»), and let go when the view
// is hidden, so a chat of many videos holds no pipeline it does not show.
// A ready video has its controls: play and pause, the seek bar, the sound.

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/task_set.h"

class AppIconButton;
class QStackedLayout;

namespace voice {
class DiskVideoCache;
}

namespace files {

class MediaPlayer;

// The video's progress as a thin bar; a tap or a drag seeks.
class VideoSeekBar : public QWidget {
 public:
  VideoSeekBar(std::function<void(double)> seek, QWidget* parent);
  void setProgress(double progress);
  double progress() const { return _progress; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  void _seekAt(qreal x);
  std::function<void(double)> _seek;
  double _progress = 0;
};

using VideoHeaders = std::map<QByteArray, QByteArray>;

// A player for one address; the view owns it.
class VideoController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Ends when the media is ready (true) or can't be (false).
  virtual QCoro::Task<bool> initialize() = 0;
  virtual void setLooping(bool on) = 0;
  virtual void setVolume(float volume) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual bool isPlaying() const = 0;
  virtual QString errorText() const = 0;
  // Its identity for the one-medium rule.
  virtual MediaPlayer* player() const = 0;
  // The picture of the video, made once.
  virtual QWidget* surface() = 0;

 Q_SIGNALS:
  void changed();
};

// The media player on a file or an address without headers.
std::unique_ptr<VideoController> localFileVideoController(const QString& path);
std::unique_ptr<VideoController> defaultVideoController(const QUrl& address, const VideoHeaders& headers);

class VideoView : public QWidget {
  Q_OBJECT
 public:
  using Factory = std::function<std::unique_ptr<VideoController>(const QUrl&, const VideoHeaders&)>;
  struct Config {
    QUrl url;
    VideoHeaders headers;
    std::function<QCoro::Task<std::optional<VideoHeaders>>()> freshHeaders;
    QString cacheKey;  // empty: no caching
    bool autoplay = false;
    bool loop = false;
    bool seekBar = true;             // the controls' own seek bar (a card may have one)
    std::function<void()> download;  // "Скачать" on the failed face when set
    Factory controllerFactory;       // none: the default controller
    Factory localFactory;            // none: `localFileVideoController`
    voice::DiskVideoCache* cache = nullptr;  // none: the app's cache
  };

  explicit VideoView(Config config, QWidget* parent = nullptr);
  // A file on disk, no cache.
  VideoView(QString localFile, bool autoplay, bool loop, QWidget* parent = nullptr);
  ~VideoView() override;

  // Starts again with a new address or key; other changes keep the player.
  void update(Config config);
  QCoro::Task<> restart();

  VideoController* controller() const { return _controller.get(); }
  MediaPlayer* player() const;
  bool failed() const { return _failed; }
  bool muted() const { return _muted; }
  bool ready() const { return _ready; }
  bool playingFile() const { return _fromFile; }
  // «Смотреть»: makes the player and plays.
  void watch();
  // The controls: play or pause, sound on or off, seek to a fraction.
  void togglePlay();
  void toggleSound();
  void seekToFraction(double fraction);

 Q_SIGNALS:
  void settled();  // a start ended: ready, failed or overtaken

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QCoro::Task<> _start(bool again = false);  // again: the file's second try
  QCoro::Task<std::unique_ptr<VideoController>> _make(VideoHeaders headers);
  void _rebuild();
  void _release();
  void _follow();
  voice::DiskVideoCache& _cache() const;

  Config _config;
  std::unique_ptr<VideoController> _controller;
  QStackedLayout* _faces = nullptr;
  QWidget* _loading = nullptr;
  QWidget* _error = nullptr;
  QWidget* _idle = nullptr;
  QWidget* _playerBox = nullptr;
  QWidget* _picture = nullptr;  // the surface's slot above the controls
  AppIconButton* _toggle = nullptr;
  AppIconButton* _sound = nullptr;
  VideoSeekBar* _seek = nullptr;
  QPointer<MediaPlayer> _followed;
  bool _failed = false;
  bool _muted = false;
  bool _ready = false;
  bool _fromFile = false;
  bool _started = false;
  bool _asked = false;  // this start plays: autoplay's first show or «Смотреть»
  int _generation = 0;
  platform::TaskSet _tasks;  // its video's start; it is aborted with it
};

}  // namespace files
