#include "voice/voice_deck.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "core/failures.h"
#include "core/module_entry.h"
#include "voice/audio_entry.h"

VELMORA_LOG_AREA("velmora.voice")

namespace voice {

// ---- Players --------------------------------------------------------------------------------

std::unique_ptr<Players> systemAudio() {
  static core::ModuleEntry library(QStringLiteral("velmora-audio"), VELMORA_AUDIO_ENTRY_SYMBOL);
  QString why;
  const auto entry = library.get<VelmoraAudioEntry>(QString(), &why);
  if (!entry) throw std::runtime_error(QStringLiteral("воспроизведение недоступно: %1").arg(why).toStdString());
  return std::unique_ptr<Players>(entry());
}

// ---- Temporary files ------------------------------------------------------------------------

void AudioTempHandle::dispose() const {
  const QString gone = folder;
  if (gone.isEmpty()) return;
  std::error_code ec;
  std::filesystem::remove_all(gone.toStdString(), ec);
  if (ec) qCDebug(lcArea) << "temporary audio folder not removed:" << gone;
}

QCoro::Task<AudioTempHandle> prepareAudioBytes(QByteArray bytes, QString extension, QString prefix, QString stem) {
  QTemporaryDir dir(QDir::tempPath() + u'/' + prefix + QStringLiteral("-XXXXXX"));
  if (!dir.isValid())
    throw std::runtime_error(QStringLiteral("не создана временная папка: %1").arg(dir.errorString()).toStdString());
  dir.setAutoRemove(false);
  AudioTempHandle handle{dir.path() + u'/' + stem + u'.' + extension, dir.path()};
  QFile file(handle.path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
    const QString why = file.errorString();
    file.close();
    handle.dispose();
    throw std::runtime_error(QStringLiteral("звук не записан: %1").arg(why).toStdString());
  }
  co_return handle;
}

// ---- Texts ----------------------------------------------------------------------------------

QString clock(milliseconds duration) {
  const qint64 secs = std::max<qint64>(0, duration.count() / 1000);
  return QString::number(secs / 60) + u':' + QStringLiteral("%1").arg(secs % 60, 2, 10, QLatin1Char('0'));
}

QString rateLabel(double rate) {
  if (std::isfinite(rate) && rate == std::floor(rate) && std::abs(rate) < 1e15)
    return QString::number(qint64(rate)) + u'x';
  return QString::number(rate, 'g', QLocale::FloatingPointShortest) + u'x';
}

bool isAudio(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return false;
  static const QStringList kinds = {QStringLiteral("m4a"), QStringLiteral("mp3"), QStringLiteral("ogg"),
                                    QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("wav"),
                                    QStringLiteral("aac"), QStringLiteral("weba")};
  return kinds.contains(name.mid(dot + 1).toLower());
}

// ---- The deck -------------------------------------------------------------------------------

VoiceDeck::VoiceDeck() = default;

VoiceDeck::~VoiceDeck() { _release(); }

VoiceDeck& deck() {
  static auto* one = new VoiceDeck;
  return *one;
}

void VoiceDeck::_release() {
  if (auto player = std::move(_player)) {
    player->onDuration = nullptr;
    player->onPosition = nullptr;
    player->onPlaying = nullptr;
    player->onDone = nullptr;
    player->dispose();
  }
  _sound.stop();
  if (auto temp = std::exchange(_temp, std::nullopt)) temp->dispose();
}

QCoro::Task<> VoiceDeck::play(VoiceItem item, NextList next, std::optional<double> from) {
  // The new generation first: a start still waiting on the old player hears
  // of its release as a stale one.
  const int g = ++generation;
  _release();
  QPointer<VoiceDeck> self(this);
  current = item;
  _next = std::move(next);
  failedId.reset();
  noSound = false;
  loading = true;
  playing = false;
  position = milliseconds(0);
  length = milliseconds(0);
  if (item.seconds && std::isfinite(*item.seconds) && *item.seconds > 0 && *item.seconds < 1e9)
    length = milliseconds(std::llround(*item.seconds * 1000));
  Q_EMIT changed();
  try {
    if (!item.load) throw std::runtime_error("not loaded");
    auto loading = item.load();
    std::optional<QByteArray> bytes = co_await std::move(loading);
    if (!self || generation != g) co_return;
    if (!bytes) throw std::runtime_error("not loaded");
    const qsizetype dot = item.name.lastIndexOf(u'.');
    const QString ext = dot >= 0 ? item.name.mid(dot + 1) : QStringLiteral("m4a");
    auto writing = prepareAudioBytes(std::move(*bytes), ext, QStringLiteral("kavri-play"));
    AudioTempHandle handle = co_await std::move(writing);
    if (!self || generation != g) {
      handle.dispose();
      co_return;
    }
    _temp = handle;
    _player = makeAudio();
    Players* player = _player.get();
    // Without an output it would run its clock in silence and move on: fail at once.
    if (!player->hasOutput()) {
      noSound = true;
      throw std::runtime_error("no audio output");
    }
    player->onDuration = [this, g](milliseconds d) {
      if (generation != g) return;
      if (d.count() > 0) length = d;
      Q_EMIT changed();
    };
    player->onPosition = [this, g](milliseconds p) {
      if (generation != g) return;
      position = p;
      _sound.moved(p);
      Q_EMIT changed();
    };
    player->onPlaying = [this, g](bool on) {
      if (generation != g) return;
      playing = on;
      _sound.playing(on);
      Q_EMIT changed();
    };
    player->onDone = [this, g] {
      if (generation == g) _ended();
    };
    _sound.start(handle.path);
    _sound.rate(rate);
    co_await player->play(handle.path);
    if (self && generation == g && rate != 1.0 && _player.get() == player) co_await player->rate(rate);
    if (self && generation == g && from && length.count() > 0 && _player.get() == player) {
      const double f = std::clamp(*from, 0.0, 1.0);
      const milliseconds at(std::llround(double(length.count()) * f));
      _sound.moved(at);
      co_await player->seek(at);
    }
    if (self && generation == g) {
      playing = true;
      _sound.playing(true);
    }
  } catch (...) {
    qCDebug(lcArea) << "voice item did not start:" << currentFailure();
    if (self && generation == g) {
      _release();
      current.reset();
      failedId = item.id;
    }
  }
  if (self && generation == g) {
    loading = false;
    Q_EMIT changed();
  }
}

void VoiceDeck::_ended() {
  const std::vector<VoiceItem> list = _next ? _next() : std::vector<VoiceItem>{};
  for (std::size_t i = 0; current && i < list.size(); ++i) {
    if (list[i].id != current->id) continue;
    if (i + 1 < list.size()) {
      play(list[i + 1], _next);  // runs on by itself
      return;
    }
    break;
  }
  close();
}

void VoiceDeck::close() {
  ++generation;
  _release();
  current.reset();
  playing = false;
  loading = false;
  length = milliseconds(0);
  position = milliseconds(0);
  Q_EMIT changed();
}

QCoro::Task<> VoiceDeck::toggle(VoiceItem item, NextList next) {
  if (isOn(item.id)) {
    if (!_player) co_return;
    try {
      if (playing)
        co_await _player->pause();
      else
        co_await _player->resume();
    } catch (...) {
      logDropped(lcArea(), "voice pause or resume");
    }
    co_return;
  }
  co_await play(std::move(item), std::move(next));
}

QCoro::Task<> VoiceDeck::seek(VoiceItem item, double fraction, NextList next) {
  const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  if (isOn(item.id) && _player) {
    if (length.count() <= 0) co_return;
    position = milliseconds(std::llround(double(length.count()) * f));
    _sound.moved(position);
    Q_EMIT changed();
    try {
      co_await _player->seek(position);
    } catch (...) {
      logDropped(lcArea(), "voice seek");
    }
    co_return;
  }
  if (!isOn(item.id) || !loading) co_await play(std::move(item), std::move(next), f);
}

QCoro::Task<> VoiceDeck::nextRate() {
  if (rate == 1.0)
    rate = 1.5;
  else if (rate == 1.5)
    rate = 2.0;
  else
    rate = 1.0;
  _sound.rate(rate);
  Q_EMIT changed();
  if (!_player) co_return;
  try {
    co_await _player->rate(rate);
  } catch (...) {
    logDropped(lcArea(), "voice rate");
  }
}

}  // namespace voice
