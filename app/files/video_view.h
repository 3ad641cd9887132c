#pragma once

// A video view: headers refreshed unless the disk cache knows the video as
// whole, the cached file played when there is one (the player sends no
// headers, so a network video is downloaded into the cache first), autoplay
// tried once more muted when refused with sound, and the loading and failed
// faces with "Повторить".

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QStackedLayout;

namespace voice {
class DiskVideoCache;
}

namespace files {

class MediaPlayer;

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

 Q_SIGNALS:
  void settled();  // a start ended: ready, failed or overtaken

 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QCoro::Task<> _start();
  QCoro::Task<std::unique_ptr<VideoController>> _make(VideoHeaders headers);
  void _rebuild();
  voice::DiskVideoCache& _cache() const;

  Config _config;
  std::unique_ptr<VideoController> _controller;
  QStackedLayout* _faces = nullptr;
  QWidget* _loading = nullptr;
  QWidget* _error = nullptr;
  QWidget* _playerBox = nullptr;
  bool _failed = false;
  bool _muted = false;
  bool _ready = false;
  bool _fromFile = false;
  bool _started = false;
  int _generation = 0;
};

}  // namespace files
