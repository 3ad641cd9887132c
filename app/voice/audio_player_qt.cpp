// velmora-audio: the voice player through Qt Multimedia's media player.

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/async.h"
#include "voice/audio_entry.h"

namespace {

using std::chrono::milliseconds;

bool loaded(QMediaPlayer::MediaStatus s) {
  return s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferingMedia || s == QMediaPlayer::BufferedMedia ||
         s == QMediaPlayer::EndOfMedia;
}

// How a start ended; shared, so a waiting start outlives a disposed player.
struct Start {
  platform::Latch latch;
  QString error;
};

class QtPlayers final : public voice::Players {
 public:
  QtPlayers() {
    _output = new QAudioOutput;
    _player = new QMediaPlayer;
    _player->setAudioOutput(_output);
    QObject::connect(_player, &QMediaPlayer::durationChanged, _player, [this](qint64 d) {
      _later([this, d] {
        if (onDuration) onDuration(milliseconds(d));
      });
    });
    QObject::connect(_player, &QMediaPlayer::positionChanged, _player, [this](qint64 p) {
      _later([this, p] {
        if (onPosition) onPosition(milliseconds(p));
      });
    });
    QObject::connect(_player, &QMediaPlayer::playbackStateChanged, _player, [this](QMediaPlayer::PlaybackState s) {
      _later([this, s] {
        if (onPlaying) onPlaying(s == QMediaPlayer::PlayingState);
      });
    });
    QObject::connect(_player, &QMediaPlayer::mediaStatusChanged, _player, [this](QMediaPlayer::MediaStatus s) {
      _later([this, s] {
        if (loaded(s)) _settle({});
        if (s == QMediaPlayer::InvalidMedia) _settle(QStringLiteral("не читается"));
        if (s == QMediaPlayer::EndOfMedia && onDone) onDone();
      });
    });
    QObject::connect(_player, &QMediaPlayer::errorOccurred, _player, [this](QMediaPlayer::Error, const QString& text) {
      _later([this, text] { _settle(text.isEmpty() ? QStringLiteral("ошибка") : text); });
    });
  }
  ~QtPlayers() override { dispose(); }

  QCoro::Task<> play(QString path) override {
    auto start = std::make_shared<Start>();
    _start = start;
    // Plays once the file has loaded: started before, the sink's clock runs
    // while its stream is still being set up and the first part is dropped
    // as late. A file that does not load is stopped.
    _player->setSource(QUrl::fromLocalFile(path));
    if (loaded(_player->mediaStatus())) _settle({});
    co_await start->latch.wait();
    if (!start->error.isEmpty()) {
      if (_player) _player->stop();
      throw std::runtime_error(start->error.toStdString());
    }
    if (_player) _player->play();
  }
  QCoro::Task<> pause() override {
    if (_player) _player->pause();
    co_return;
  }
  QCoro::Task<> resume() override {
    if (_player) _player->play();
    co_return;
  }
  QCoro::Task<> seek(milliseconds position) override {
    if (_player) _player->setPosition(position.count());
    co_return;
  }
  QCoro::Task<> rate(double value) override {
    if (_player) _player->setPlaybackRate(value);
    co_return;
  }
  bool hasOutput() const override { return !QMediaDevices::audioOutputs().isEmpty(); }
  void dispose() override {
    onDuration = nullptr;
    onPosition = nullptr;
    onPlaying = nullptr;
    onDone = nullptr;
    _settle(QStringLiteral("закрыт"));
    if (_player) {
      QObject::disconnect(_player, nullptr, nullptr, nullptr);
      _player->stop();
      // No callback runs inside the player's code (see _later), so it goes now.
      delete std::exchange(_player, nullptr);
      delete std::exchange(_output, nullptr);
    }
  }

 private:
  // Runs a callback of a player signal from the event queue, never inside the
  // emitting player: a callback may dispose of this object and its player.
  template <typename F>
  void _later(F f) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = std::weak_ptr<bool>(_alive), f = std::move(f)] {
          if (!alive.expired()) f();
        },
        Qt::QueuedConnection);
  }
  void _settle(const QString& error) {
    if (auto start = std::exchange(_start, nullptr)) {
      start->error = error;
      start->latch.set();
    }
  }

  QMediaPlayer* _player = nullptr;
  QAudioOutput* _output = nullptr;
  std::shared_ptr<Start> _start;
  // Dropped with the object: queued callbacks check it first.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace

extern "C" Q_DECL_EXPORT voice::Players* velmora_audio_open() { return new QtPlayers; }
