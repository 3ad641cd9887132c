#include "files/media_player.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/failures.h"
#include "core/module_entry.h"
#include "platform/heap.h"

VELMORA_LOG_AREA("velmora.files")

namespace files {

QString& mediaLibraryPath() {
  static QString path;
  return path;
}

namespace {

// A new platform player, or null with the reason.
std::unique_ptr<MediaBackend> openMedia(QString& why) {
  static core::ModuleEntry library(QStringLiteral("velmora-media"), VELMORA_MEDIA_ENTRY_SYMBOL);
  QString reason;
  const auto entry = library.get<VelmoraMediaEntry>(mediaLibraryPath(), &reason);
  if (!entry) {
    why = QStringLiteral("воспроизведение недоступно: %1").arg(reason);
    qCWarning(lcArea, "no media player: %s", qPrintable(reason));
    return nullptr;
  }
  return std::unique_ptr<MediaBackend>(entry());
}

// The media stack's code (Qt Multimedia, its backend's plugins and the
// codec libraries they load) only runs while a player lives: once the last
// one has gone, the libraries loaded while players lived are paged out and
// what their threads freed is given back.
struct MediaPages {
  std::vector<std::string> before;   // mapped when the first of the living players came
  std::vector<std::string> brought;  // sorted
  int players = 0;
  QPointer<QTimer> later;
};

MediaPages& mediaPages() {
  static MediaPages pages;
  return pages;
}

constexpr int kPageOutAfterMs = 500;  // the pipeline's threads have ended by then

void pageOutMedia() {
  if (mediaPages().players > 0) return;
  letGoOfMediaPages();
  platform::giveBackFreedHeap();
}

void playerMade() {
  MediaPages& m = mediaPages();
  if (m.players++ == 0) m.before = platform::mappedLibraries();
}

void playerGone() {
  MediaPages& m = mediaPages();
  if (--m.players > 0) return;
  const std::vector<std::string> now = platform::mappedLibraries();
  std::vector<std::string> came, all;
  std::set_difference(now.begin(), now.end(), m.before.begin(), m.before.end(), std::back_inserter(came));
  std::set_union(m.brought.begin(), m.brought.end(), came.begin(), came.end(), std::back_inserter(all));
  m.brought = std::move(all);
  auto* app = QCoreApplication::instance();
  if (!app) return;
  if (!m.later) {
    m.later = new QTimer(app);
    m.later->setSingleShot(true);
    m.later->setInterval(kPageOutAfterMs);
    QObject::connect(m.later, &QTimer::timeout, pageOutMedia);
  }
  m.later->start();
}

}  // namespace

void letGoOfMediaPages() {
  const MediaPages& m = mediaPages();
  if (m.players == 0) platform::pageOutLibraries(m.brought);
}

MediaPlayer::MediaPlayer(QObject* parent) : QObject(parent), _counted(true) {
  playerMade();
  _backend = openMedia(_broken);
  _attach();
  if (!_backend) {
    // Heard once the caller has connected, as a medium that cannot be read.
    QMetaObject::invokeMethod(
        this,
        [this] {
          Q_EMIT errorOccurred(_broken);
          Q_EMIT changed();
        },
        Qt::QueuedConnection);
  }
}

MediaPlayer::MediaPlayer(std::unique_ptr<MediaBackend> backend, QObject* parent)
    : QObject(parent), _backend(std::move(backend)) {
  _attach();
}

MediaPlayer::~MediaPlayer() {
  _backend.reset();
  if (_counted) playerGone();
}

void MediaPlayer::_attach() {
  if (!_backend) return;
  _backend->onChanged = [this] { Q_EMIT changed(); };
  _backend->onPosition = [this](qint64 ms) { Q_EMIT positionChanged(ms); };
  _backend->onDuration = [this](qint64 ms) { Q_EMIT durationChanged(ms); };
  _backend->onError = [this](const QString& text) { Q_EMIT errorOccurred(text); };
}

void MediaPlayer::setSource(const QUrl& url) {
  if (_backend) _backend->setSource(url);
}
void MediaPlayer::setSourceBytes(const QByteArray& bytes, const QUrl& name) {
  if (_backend) _backend->setSourceBytes(bytes, name);
}
void MediaPlayer::play() {
  if (_backend) _backend->play();
}
void MediaPlayer::pause() {
  if (_backend) _backend->pause();
}
void MediaPlayer::stop() {
  if (_backend) _backend->stop();
}
bool MediaPlayer::playing() const { return _backend && _backend->playing(); }
qint64 MediaPlayer::position() const { return _backend ? _backend->position() : 0; }
qint64 MediaPlayer::duration() const { return _backend ? _backend->duration() : 0; }
void MediaPlayer::setPosition(qint64 ms) {
  if (_backend) _backend->setPosition(ms);
}
MediaPlayer::Status MediaPlayer::status() const {
  if (_backend) return _backend->status();
  return _broken.isEmpty() ? Status::loading : Status::invalid;
}
QString MediaPlayer::errorText() const { return _backend ? _backend->errorText() : _broken; }
void MediaPlayer::setLooping(bool on) {
  if (_backend) _backend->setLooping(on);
}
void MediaPlayer::setVolume(float volume) {
  if (_backend) _backend->setVolume(volume);
}
void MediaPlayer::setRate(double rate) {
  _rate = rate;
  if (_backend) _backend->setRate(rate);
}
QWidget* MediaPlayer::surface() { return _backend ? _backend->surface() : nullptr; }

}  // namespace files
