// velmora-live: the live talk's output and microphone through Qt
// Multimedia's audio sink and source, with speexdsp's resampler where the
// device refuses 24 kHz and its echo canceller and preprocessor on the
// microphone.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QMediaDevices>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include "talk/live_entry.h"

namespace {

using talk::kLiveRate;

// What the output played lately, at 24 kHz: the echo canceller's far end.
std::deque<qint16>& farEnd() {
  static std::deque<qint16> samples;
  return samples;
}

void playedOut(const QByteArray& pcm) {
  auto& far = farEnd();
  const auto* p = reinterpret_cast<const uchar*>(pcm.constData());
  for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) far.push_back(qFromLittleEndian<qint16>(p + i));
  while (far.size() > std::size_t(kLiveRate)) far.pop_front();
}

// Mono float samples of a device's interleaved bytes.
std::vector<float> monoOf(const QByteArray& bytes, const QAudioFormat& f) {
  const int channels = std::max(1, f.channelCount());
  const int width = f.bytesPerSample();
  const qsizetype frames = width > 0 ? bytes.size() / (width * channels) : 0;
  std::vector<float> out(std::size_t(frames), 0.f);
  const char* p = bytes.constData();
  for (qsizetype i = 0; i < frames; ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += f.normalizedSampleValue(p + (i * channels + c) * width);
    out[std::size_t(i)] = sum / float(channels);
  }
  return out;
}

// Interleaved bytes of mono float samples in a device's format.
QByteArray bytesOf(const std::vector<float>& mono, const QAudioFormat& f) {
  const int channels = std::max(1, f.channelCount());
  QByteArray out(qsizetype(mono.size()) * channels * f.bytesPerSample(), Qt::Uninitialized);
  char* p = out.data();
  for (float v : mono) {
    v = std::clamp(v, -1.f, 1.f);
    for (int c = 0; c < channels; ++c) {
      switch (f.sampleFormat()) {
        case QAudioFormat::UInt8:
          *reinterpret_cast<quint8*>(p) = quint8(std::lround((v + 1.f) * 127.5f));
          break;
        case QAudioFormat::Int16:
          qToLittleEndian(qint16(std::lround(v * 32767.f)), p);
          break;
        case QAudioFormat::Int32:
          qToLittleEndian(qint32(std::lround(double(v) * 2147483647.0)), p);
          break;
        case QAudioFormat::Float:
          std::memcpy(p, &v, sizeof v);
          break;
        default:
          break;
      }
      p += f.bytesPerSample();
    }
  }
  return out;
}

std::vector<float> floatsOf(const QByteArray& pcm) {
  std::vector<float> out(std::size_t(pcm.size() / 2));
  const auto* p = reinterpret_cast<const uchar*>(pcm.constData());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = qFromLittleEndian<qint16>(p + 2 * i) / 32768.f;
  return out;
}

class Resampler {
 public:
  Resampler(int from, int to) : _from(from), _to(to) {
    if (from != to) _st = speex_resampler_init(1, spx_uint32_t(from), spx_uint32_t(to), 5, nullptr);
  }
  ~Resampler() {
    if (_st) speex_resampler_destroy(_st);
  }
  std::vector<float> run(std::vector<float> in) {
    if (!_st || in.empty()) return in;
    std::vector<float> out(in.size() * std::size_t(_to) / std::size_t(_from) + 64);
    spx_uint32_t inLen = spx_uint32_t(in.size()), outLen = spx_uint32_t(out.size());
    speex_resampler_process_float(_st, 0, in.data(), &inLen, out.data(), &outLen);
    out.resize(outLen);
    return out;
  }

 private:
  int _from, _to;
  SpeexResamplerState* _st = nullptr;
};

QAudioFormat liveFormat() {
  QAudioFormat f;
  f.setSampleRate(kLiveRate);
  f.setChannelCount(1);
  f.setSampleFormat(QAudioFormat::Int16);
  return f;
}

class QtLiveOut final : public talk::LiveOut {
 public:
  explicit QtLiveOut(const QAudioDevice& device) {
    _format = liveFormat();
    if (!device.isFormatSupported(_format)) _format = device.preferredFormat();
    if (_format.sampleRate() != kLiveRate || _format.channelCount() != 1 ||
        _format.sampleFormat() != QAudioFormat::Int16)
      _resampler = std::make_unique<Resampler>(kLiveRate, _format.sampleRate());
    _sink = std::make_unique<QAudioSink>(device, _format);
    _sink->setBufferSize(_format.bytesForDuration(120'000));
    _io = _sink->start();
    _tick.setInterval(10);
    _tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_tick, &QTimer::timeout, [this] { _write(); });
    _tick.start();
  }
  ~QtLiveOut() override {
    _tick.stop();
    _sink->stop();
  }
  bool open() const { return _io != nullptr; }

  bool play(QByteArray pcm, std::function<void()> done) override {
    if (!_io) return false;
    QByteArray bytes = _resampler ? bytesOf(_resampler->run(floatsOf(pcm)), _format) : std::move(pcm);
    _queue.push_back({std::move(bytes), 0, std::move(done), pcm});
    _write();
    return true;
  }

  void stop() override {
    auto queue = std::move(_queue);
    _queue.clear();
    _sink->reset();
    _io = _sink->start();
    for (auto& clip : queue)
      if (clip.done) clip.done();
  }

 private:
  struct Clip {
    QByteArray bytes;
    qsizetype written = 0;
    std::function<void()> done;
    QByteArray pcm;
  };

  void _write() {
    if (_writing || !_io) return;
    _writing = true;
    while (!_queue.empty()) {
      Clip& clip = _queue.front();
      const qsizetype room = _sink->bytesFree();
      if (room <= 0) break;
      const qsizetype n = _io->write(clip.bytes.constData() + clip.written, std::min(room, clip.bytes.size() - clip.written));
      if (n <= 0) break;
      clip.written += n;
      if (clip.written < clip.bytes.size()) break;
      Clip done = std::move(clip);
      _queue.pop_front();
      playedOut(done.pcm.isEmpty() ? done.bytes : done.pcm);
      if (done.done) done.done();
    }
    _writing = false;
  }

  QAudioFormat _format;
  std::unique_ptr<QAudioSink> _sink;
  QIODevice* _io = nullptr;
  std::unique_ptr<Resampler> _resampler;
  std::deque<Clip> _queue;
  QTimer _tick;
  bool _writing = false;
};

class QtLiveIn final : public talk::LiveIn {
 public:
  explicit QtLiveIn(QAudioDevice device) : _device(std::move(device)) {}
  ~QtLiveIn() override { stop(); }

  bool start(int rate, QString& why) override {
    if (rate <= 0 || rate > 96000) {
      why = QStringLiteral("bad rate");
      return false;
    }
    _rate = rate;
    QAudioFormat f = liveFormat();
    f.setSampleRate(rate);
    if (!_device.isFormatSupported(f)) f = _device.preferredFormat();
    _format = f;
    if (f.sampleRate() != rate) _resampler = std::make_unique<Resampler>(f.sampleRate(), rate);
    _frame = rate / 50;  // 20 ms
    _echo = speex_echo_state_init(_frame, rate / 5);
    speex_echo_ctl(_echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    _clean = speex_preprocess_state_init(_frame, rate);
    int on = 1;
    speex_preprocess_ctl(_clean, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(_clean, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(_clean, SPEEX_PREPROCESS_SET_ECHO_STATE, _echo);
    _source = std::make_unique<QAudioSource>(_device, f);
    _source->setBufferSize(f.bytesForDuration(100'000));
    _io = _source->start();
    if (!_io || _source->error() != QAudio::NoError) {
      why = QStringLiteral("микрофон не открылся");
      stop();
      return false;
    }
    QObject::connect(_io, &QIODevice::readyRead, _io, [this] { _read(); });
    QObject::connect(_source.get(), &QAudioSource::stateChanged, _source.get(), [this](QAudio::State s) {
      if (s == QAudio::StoppedState && _source && _source->error() != QAudio::NoError && onError)
        onError(QStringLiteral("микрофон остановился"));
    });
    return true;
  }

  void stop() override {
    if (_source) {
      _source->disconnect();
      if (_io) _io->disconnect();
      _source->stop();
      _source.reset();
    }
    _io = nullptr;
    if (_clean) speex_preprocess_state_destroy(_clean);
    if (_echo) speex_echo_state_destroy(_echo);
    _clean = nullptr;
    _echo = nullptr;
  }

 private:
  void _read() {
    if (!_io) return;
    std::vector<float> mono = monoOf(_io->readAll(), _format);
    if (_resampler) mono = _resampler->run(std::move(mono));
    for (float v : mono) _pending.push_back(qint16(std::lround(std::clamp(v, -1.f, 1.f) * 32767.f)));
    QByteArray out;
    const auto frame = std::size_t(_frame);
    std::vector<qint16> near(frame), far(frame), clean(frame);
    auto& played = farEnd();
    while (_pending.size() >= std::size_t(_frame)) {
      std::copy_n(_pending.begin(), _frame, near.begin());
      _pending.erase(_pending.begin(), _pending.begin() + _frame);
      for (int i = 0; i < _frame; ++i) {
        if (played.empty() || _rate != kLiveRate) {
          far[std::size_t(i)] = 0;
        } else {
          far[std::size_t(i)] = played.front();
          played.pop_front();
        }
      }
      speex_echo_cancellation(_echo, near.data(), far.data(), clean.data());
      speex_preprocess_run(_clean, clean.data());
      const qsizetype at = out.size();
      out.resize(at + _frame * 2);
      for (int i = 0; i < _frame; ++i) qToLittleEndian(clean[std::size_t(i)], out.data() + at + 2 * i);
    }
    if (!out.isEmpty() && onChunk) onChunk(out);
  }

  QAudioDevice _device;
  QAudioFormat _format;
  std::unique_ptr<QAudioSource> _source;
  QIODevice* _io = nullptr;
  std::unique_ptr<Resampler> _resampler;
  std::vector<qint16> _pending;
  SpeexEchoState* _echo = nullptr;
  SpeexPreprocessState* _clean = nullptr;
  int _rate = kLiveRate;
  int _frame = kLiveRate / 50;
};

talk::LiveOut* openOutput() {
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return nullptr;
  auto out = std::make_unique<QtLiveOut>(device);
  return out->open() ? out.release() : nullptr;
}

talk::LiveIn* openInput() {
  QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) return nullptr;
  return new QtLiveIn(std::move(device));
}

}  // namespace

extern "C" Q_DECL_EXPORT const talk::LiveDevices* velmora_live_devices() {
  static const talk::LiveDevices devices{&openOutput, &openInput};
  return &devices;
}
