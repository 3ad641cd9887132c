#include "talk/live_audio.h"

#include <QtEndian>
#include <cmath>

#include "composer/voice_recorder.h"
#include "core/failures.h"
#include "core/module_entry.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.talk")

namespace talk {

namespace {

void put32(QByteArray& out, quint32 v) {
  char b[4];
  qToLittleEndian(v, b);
  out.append(b, 4);
}

void put16(QByteArray& out, quint16 v) {
  char b[2];
  qToLittleEndian(v, b);
  out.append(b, 2);
}

}  // namespace

QByteArray pcmToWav(const QByteArray& pcm) {
  QByteArray out;
  out.reserve(44 + pcm.size());
  const auto n = quint32(pcm.size());
  out.append("RIFF", 4);
  put32(out, n + 36);
  out.append("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, kLiveRate);
  put32(out, kLiveRate * 2);
  put16(out, 2);
  put16(out, 16);
  out.append("data", 4);
  put32(out, n);
  out.append(pcm);
  return out;
}

double pcmLevel(const QByteArray& pcm) {
  const qsizetype samples = pcm.size() / 2;
  if (samples == 0) return 0;
  double sum = 0;
  const auto* p = reinterpret_cast<const uchar*>(pcm.constData());
  for (qsizetype i = 0; i < samples; ++i) {
    const double v = qFromLittleEndian<qint16>(p + 2 * i) / 32768.0;
    sum += v * v;
  }
  const double r = std::sqrt(sum / double(samples));
  if (r == 0) return 0;
  return std::clamp((20 * std::log10(r) + 50) / 50, 0.0, 1.0);
}

// ---- Slot ------------------------------------------------------------------------------

PlayerSlot::~PlayerSlot() {
  if (auto s = std::exchange(_signal, {})) s->set();
}

QCoro::Task<> PlayerSlot::load(QByteArray wav) {
  // The clip's PCM; the output stays open at the clips' one format.
  _pcm = wav.size() > 44 ? wav.mid(44) : QByteArray();
  co_return;
}

QCoro::Task<> PlayerSlot::play() {
  auto signal = std::make_shared<platform::Latch>();
  _signal = signal;
  const bool started = _out && !_pcm.isEmpty() && _out->play(_pcm, [signal] { signal->set(); });
  if (!started) signal->set();
  co_await signal->wait();
  if (_signal == signal) _signal.reset();
}

QCoro::Task<> PlayerSlot::stop() {
  auto signal = std::exchange(_signal, {});
  if (_out) _out->stop();
  if (signal) signal->set();
  co_return;
}

QCoro::Task<> PlayerSlot::dispose() {
  co_await stop();
  _out.reset();
}

// ---- Player ----------------------------------------------------------------------------

struct WavLivePlayer::State {
  std::array<std::shared_ptr<WavSlot>, 2> slots;
  std::shared_ptr<platform::LinkClock> clock;
  std::deque<QByteArray> queue;
  qint64 queued = 0;
  int next = 0;
  int generation = 0;
  bool pumping = false;
  bool disposed = false;
  std::shared_ptr<platform::Completion> playingEnd = platform::Completion::done();
  std::shared_ptr<void> wake;

  QByteArray take() {
    QByteArray clip;
    while (!queue.empty() && clip.size() < kLargestClip) {
      QByteArray chunk = std::move(queue.front());
      queue.pop_front();
      const qsizetype room = kLargestClip - clip.size();
      if (chunk.size() > room) {
        queue.push_front(chunk.mid(room));
        chunk.truncate(room);
      }
      clip.append(chunk);
    }
    queued -= clip.size();
    if (clip.size() % 2) clip.chop(1);
    return clip;
  }
};

namespace {

QCoro::Task<> pump(std::shared_ptr<WavLivePlayer::State> s) {
  if (s->pumping) co_return;
  s->pumping = true;
  const int gen = s->generation;
  try {
    while (!s->disposed && s->generation == gen && !s->queue.empty()) {
      QByteArray clip = s->take();
      if (clip.isEmpty()) continue;
      std::shared_ptr<WavSlot> slot = s->slots[s->next];
      s->next ^= 1;
      co_await slot->load(pcmToWav(clip));
      if (s->generation != gen) break;
      std::shared_ptr<platform::Completion> previous = s->playingEnd;
      co_await previous->settle();
      if (s->generation != gen || s->disposed) break;
      s->playingEnd = platform::Completion::start(slot->play());
    }
  } catch (...) {
    logDropped(lcArea(), "playing a live clip");
  }
  s->pumping = false;
  if (!s->disposed && s->generation == gen && !s->queue.empty()) platform::quietly(pump(s));
}

}  // namespace

WavLivePlayer::WavLivePlayer(std::array<std::shared_ptr<WavSlot>, 2> slots,
                             std::shared_ptr<platform::LinkClock> clock)
    : _s(std::make_shared<State>()) {
  _s->slots = std::move(slots);
  _s->clock = std::move(clock);
}

WavLivePlayer::~WavLivePlayer() { dispose(); }

void WavLivePlayer::feed(QByteArray bytes) {
  if (_s->disposed || bytes.size() < kSmallestFeed) return;
  _s->queued += bytes.size();
  _s->queue.push_back(std::move(bytes));
  if (_s->pumping) return;
  if (_s->queued >= kStartBytes) {
    _s->wake.reset();
    platform::quietly(pump(_s));
  } else if (!_s->wake) {
    std::weak_ptr<State> weak = _s;
    _s->wake = _s->clock->after(kWake, [weak] {
      auto s = weak.lock();
      if (!s) return;
      s->wake.reset();
      if (!s->pumping && !s->queue.empty()) platform::quietly(pump(s));
    });
  }
}

QCoro::Task<> WavLivePlayer::clear() {
  auto s = _s;
  ++s->generation;
  s->queue.clear();
  s->queued = 0;
  s->wake.reset();
  s->playingEnd = platform::Completion::done();
  for (const auto& slot : s->slots) {
    try {
      co_await slot->stop();
    } catch (...) {
      logDropped(lcArea(), "stopping a live slot");
    }
  }
}

void WavLivePlayer::dispose() {
  if (_s->disposed) return;
  _s->disposed = true;
  _s->wake.reset();
  ++_s->generation;
  _s->queue.clear();
  _s->queued = 0;
  for (const auto& slot : _s->slots)
    if (slot) platform::quietly(slot->dispose());
}

// ---- Microphone ------------------------------------------------------------------------

RecordLiveMic::~RecordLiveMic() {
  if (_in) {
    _in->onChunk = nullptr;
    _in->onError = nullptr;
    _in->stop();
  }
}

QCoro::Task<bool> RecordLiveMic::start(int rate) {
  if (!_in) throw MicMissing();
  _in->onChunk = [this](const QByteArray& pcm) {
    if (_open) Q_EMIT chunk(pcm);
  };
  _in->onError = [this](const QString& error) {
    if (_open) Q_EMIT failed(error);
  };
  QString why;
  if (!_in->start(rate, why)) throw std::runtime_error(why.toStdString());
  co_return true;
}

QCoro::Task<> RecordLiveMic::stop() {
  if (_in) {
    _in->onChunk = nullptr;
    _in->onError = nullptr;
    _in->stop();
    _in.reset();
  }
  _open = false;
  co_return;
}

// ---- Video -----------------------------------------------------------------------------

QCoro::Task<bool> IoLiveVideoSource::startCamera(bool) {
  if (!_disposed) {
    _error = QStringLiteral("Камера не поддерживается на этом устройстве");
    Q_EMIT changed();
  }
  co_return false;
}

QCoro::Task<bool> IoLiveVideoSource::startScreen() {
  if (!_disposed) {
    _error = QStringLiteral("Демонстрация экрана не поддерживается на этой платформе");
    Q_EMIT changed();
  }
  co_return false;
}

QCoro::Task<> IoLiveVideoSource::stop() {
  ++_generation;
  if (!_disposed) Q_EMIT changed();
  co_return;
}

QCoro::Task<> IoLiveVideoSource::dispose() {
  if (_disposed) co_return;
  _disposed = true;
  ++_generation;
}

// ---- The system's devices --------------------------------------------------------------

namespace {

const LiveDevices* devices() {
  static core::ModuleEntry library(QStringLiteral("velmora-live"), VELMORA_LIVE_ENTRY_SYMBOL);
  QString why;
  auto entry = library.get<VelmoraLiveEntry>(QString(), &why);
  if (!entry) {
    qCWarning(lcArea) << "no live sound:" << why;
    return nullptr;
  }
  return entry();
}

}  // namespace

std::unique_ptr<LivePlayer> makeLivePlayer() {
  const LiveDevices* d = devices();
  LiveOut* raw = d ? d->output() : nullptr;
  if (!raw) return nullptr;
  std::shared_ptr<LiveOut> out(raw);
  return std::make_unique<WavLivePlayer>(
      std::array<std::shared_ptr<WavSlot>, 2>{std::make_shared<PlayerSlot>(out), std::make_shared<PlayerSlot>(out)});
}

std::unique_ptr<LiveMic> makeLiveMic() {
  const LiveDevices* d = devices();
  return std::make_unique<RecordLiveMic>(std::unique_ptr<LiveIn>(d ? d->input() : nullptr));
}

std::unique_ptr<IoLiveVideoSource> makeLiveVideoSource() { return std::make_unique<IoLiveVideoSource>(); }

LiveDeviceMakers systemLiveDevices() { return {&makeLivePlayer, &makeLiveMic, &makeLiveVideoSource}; }

}  // namespace talk
