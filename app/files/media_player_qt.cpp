// velmora-media: MediaBackend through Qt Multimedia's media player and a
// video sink whose frames a plain widget paints.

#include <QAudioOutput>
#include <QBuffer>
#include <QImage>
#include <QMediaPlayer>
#include <QPainter>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWidget>
#include <utility>

#include "files/media_entry.h"

namespace {

using Status = files::MediaBackend::Status;

// The frames painted with QPainter, letterboxed on black: no native window,
// so the picture clips and scrolls with the feed like any other widget.
class FrameView final : public QWidget {
 public:
  FrameView() {
    setObjectName(QStringLiteral("video-frames"));
    _sink = new QVideoSink(this);
    QObject::connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
      if (!frame.isValid()) return;
      _image = frame.toImage();
      update();
    });
  }
  QVideoSink* sink() const { return _sink; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (_image.isNull()) return;
    const QSize fit = _image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, _image);
  }

 private:
  QVideoSink* _sink = nullptr;
  QImage _image;
};

class QtMedia final : public files::MediaBackend {
 public:
  QtMedia() {
    _output = new QAudioOutput;
    _player = new QMediaPlayer;
    _player->setAudioOutput(_output);
    const auto changed = [this] {
      if (onChanged) onChanged();
    };
    QObject::connect(_player, &QMediaPlayer::mediaStatusChanged, _player, changed);
    QObject::connect(_player, &QMediaPlayer::playbackStateChanged, _player, changed);
    QObject::connect(_player, &QMediaPlayer::durationChanged, _player, [this](qint64 d) {
      if (onDuration) onDuration(d);
    });
    QObject::connect(_player, &QMediaPlayer::positionChanged, _player, [this](qint64 p) {
      if (onPosition) onPosition(p);
    });
    QObject::connect(_player, &QMediaPlayer::errorOccurred, _player, [this](QMediaPlayer::Error, const QString& text) {
      if (onError) onError(text);
      if (onChanged) onChanged();
    });
  }
  ~QtMedia() override {
    QObject::disconnect(_player, nullptr, nullptr, nullptr);
    // The pipeline lets go of the sink (setVideoOutput(nullptr) keeps one set
    // by setVideoSink) and ends with its streaming threads before the surface,
    // the output and the bytes it reads go.
    _player->stop();
    _player->setVideoSink(nullptr);
    delete _player;
    delete _surface.data();
    delete _output;
    delete _buffer;
  }

  void setSource(const QUrl& url) override { _player->setSource(url); }
  void setSourceBytes(const QByteArray& bytes, const QUrl& name) override {
    auto* next = new QBuffer;
    next->setData(bytes);
    next->open(QIODevice::ReadOnly);
    // The old bytes go once the player reads the new ones.
    _player->setSourceDevice(next, name);
    delete std::exchange(_buffer, next);
  }
  void play() override { _player->play(); }
  void pause() override { _player->pause(); }
  void stop() override { _player->stop(); }
  bool playing() const override { return _player->playbackState() == QMediaPlayer::PlayingState; }
  qint64 position() const override { return _player->position(); }
  qint64 duration() const override { return _player->duration(); }
  void setPosition(qint64 ms) override { _player->setPosition(ms); }
  Status status() const override {
    switch (_player->mediaStatus()) {
      case QMediaPlayer::LoadedMedia:
      case QMediaPlayer::BufferingMedia:
      case QMediaPlayer::BufferedMedia: return Status::ready;
      case QMediaPlayer::EndOfMedia: return Status::ended;
      case QMediaPlayer::InvalidMedia: return Status::invalid;
      default: return Status::loading;
    }
  }
  QString errorText() const override {
    return _player->error() == QMediaPlayer::NoError ? QString() : _player->errorString();
  }
  void setLooping(bool on) override { _player->setLoops(on ? QMediaPlayer::Infinite : 1); }
  void setVolume(float volume) override { _output->setVolume(volume); }
  void setRate(double rate) override { _player->setPlaybackRate(rate); }
  QWidget* surface() override {
    if (!_surface) {
      _surface = new FrameView;
      _player->setVideoSink(_surface->sink());
    }
    return _surface;
  }

 private:
  QMediaPlayer* _player = nullptr;
  QAudioOutput* _output = nullptr;
  QBuffer* _buffer = nullptr;
  QPointer<FrameView> _surface;
};

}  // namespace

extern "C" Q_DECL_EXPORT files::MediaBackend* velmora_media_open() { return new QtMedia; }
