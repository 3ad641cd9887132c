#include "composer/mic_encoder.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

namespace {

constexpr int kRate = MicEncoder::kRate;
constexpr int kFrame = 512;  // cleaned at a time, about 12 ms
constexpr int kTail = kRate * MicEncoder::kTailMs / 1000;
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;
constexpr int kMaxChannels = 32;
// What plays is followed by reading on; a report further off than this seeks.
constexpr double kResync = 0.06;
// Rates a player can play at; others read as nothing playing.
constexpr double kMinPlayRate = 0.25;
constexpr double kMaxPlayRate = 4.0;
// Two hours, under 60 MB at 64 kbit/s: past it the samples only feed the levels.
constexpr qint64 kMaxSamples = qint64(kRate) * 7200;

QString avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

int bytesOf(MicSample s) {
  switch (s) {
    case MicSample::u8:
      return 1;
    case MicSample::s16:
      return 2;
    case MicSample::s32:
    case MicSample::f32:
      return 4;
    case MicSample::unknown:
      break;
  }
  return 0;
}

float sampleAt(const char* at, MicSample s) {
  switch (s) {
    case MicSample::u8:
      return (float(std::uint8_t(*at)) - 128.0f) / 128.0f;
    case MicSample::s16: {
      std::int16_t v;
      std::memcpy(&v, at, sizeof v);
      return float(v) / 32768.0f;
    }
    case MicSample::s32: {
      std::int32_t v;
      std::memcpy(&v, at, sizeof v);
      return float(double(v) / 2147483648.0);
    }
    case MicSample::f32: {
      float v;
      std::memcpy(&v, at, sizeof v);
      return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    }
    case MicSample::unknown:
      break;
  }
  return 0;
}

std::int16_t toShort(float v) { return std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

// A resampler of mono floats from `rate` to 44.1 kHz.
SwrContext* monoResampler(int rate) {
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, kRate, &mono, AV_SAMPLE_FMT_FLT, rate, 0, nullptr) < 0)
    return nullptr;
  if (swr_init(swr) < 0) swr_free(&swr);
  return swr;
}

// Runs the resampler over `in` (none: flush) and appends what it gives to `out`.
void resample(SwrContext* swr, const float* in, int count, std::vector<float>& out) {
  const int room = swr_get_out_samples(swr, count);
  if (room <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + std::size_t(room));
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
  const auto* src = reinterpret_cast<const std::uint8_t*>(in);
  const int made = swr_convert(swr, &dst, room, in ? &src : nullptr, in ? count : 0);
  out.resize(at + std::size_t(std::max(made, 0)));
}

// What the app plays, decoded to 44.1 kHz mono and followed along its
// reported position. Files that do not open or decode read as silence.
class FarAudio {
 public:
  ~FarAudio() { _close(); }

  // The `count` samples that played up to now, at the rate it plays.
  void read(const std::optional<voice::Sounding>& playing, std::size_t count, float* out) {
    std::fill(out, out + count, 0.0f);
    if (!playing || playing->path.isEmpty()) return;
    const double rate = playing->rate;
    const double position = playing->position;
    if (!std::isfinite(rate) || rate < kMinPlayRate || rate > kMaxPlayRate) return;
    if (!std::isfinite(position) || position < 0 || position > 1e7) return;
    if (playing->path != _path) {
      _close();
      _path = playing->path;
      _failed = !_open();
    }
    if (_failed) return;
    const auto wanted = std::size_t(std::llround(double(count) * rate));
    if (wanted == 0) return;
    double from = position - double(wanted) / kRate;
    std::size_t lead = 0;  // before the file's start
    if (from < 0) {
      lead = std::min(wanted, std::size_t(std::llround(-from * kRate)));
      from = 0;
    }
    if (std::abs(from - _cursor) > kResync) _seek(from);
    _played.assign(wanted, 0.0f);
    _take(_played.data() + lead, wanted - lead);
    if (wanted == count) {
      std::copy(_played.begin(), _played.end(), out);
      return;
    }
    // Played faster or slower: the same stretch squeezed into `count`.
    for (std::size_t i = 0; i < count; ++i) {
      const double x = double(i) * double(wanted) / double(count);
      const auto k = std::min(std::size_t(x), wanted - 1);
      const double f = x - double(k);
      const float next = k + 1 < wanted ? _played[k + 1] : _played[k];
      out[i] = float(_played[k] * (1 - f) + next * f);
    }
  }

 private:
  bool _open() {
    AVDictionary* options = nullptr;
    // Local files of the usual audio kinds only: no playlist reaches elsewhere.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,mp3,wav,ogg,matroska,webm,aac,flac", 0);
    const QByteArray name = "file:" + QFile::encodeName(_path);
    const int opened = avformat_open_input(&_format, name.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    if (avformat_find_stream_info(_format, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    _stream = av_find_best_stream(_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (_stream < 0 || !codec) return false;
    _decoder = avcodec_alloc_context3(codec);
    if (!_decoder || avcodec_parameters_to_context(_decoder, _format->streams[_stream]->codecpar) < 0) return false;
    if (avcodec_open2(_decoder, codec, nullptr) < 0) return false;
    _packet = av_packet_alloc();
    _frame = av_frame_alloc();
    if (!_packet || !_frame) return false;
    _buffer.clear();
    _at = 0;
    _cursor = 0;
    _ended = false;
    _syncTo.reset();
    return true;
  }

  void _close() {
    swr_free(&_swr);
    av_frame_free(&_frame);
    av_packet_free(&_packet);
    avcodec_free_context(&_decoder);
    avformat_close_input(&_format);
    _path.clear();
    _failed = false;
    _buffer.clear();
    _at = 0;
    _cursor = 0;
    _ended = false;
  }

  // A seek the file refuses reads as silence until the next jump.
  void _seek(double seconds) {
    const auto ts = std::int64_t(std::llround(seconds * AV_TIME_BASE));
    const bool moved = av_seek_frame(_format, -1, ts, AVSEEK_FLAG_BACKWARD) >= 0;
    avcodec_flush_buffers(_decoder);
    swr_free(&_swr);
    _buffer.clear();
    _at = 0;
    _ended = !moved;
    _cursor = seconds;
    _syncTo = seconds;
  }

  // `count` samples on from the cursor; silence past the end.
  void _take(float* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      if (_at == _buffer.size()) {
        _buffer.clear();
        _at = 0;
        if (_ended || !_decode()) break;
        continue;
      }
      const std::size_t n = std::min(count - done, _buffer.size() - _at);
      std::copy_n(_buffer.data() + _at, n, out + done);
      _at += n;
      done += n;
    }
    _cursor += double(count) / kRate;
  }

  // Decodes on until some samples are buffered; false at the end or on a fault.
  bool _decode() {
    for (int step = 0; step < 512; ++step) {
      const int got = avcodec_receive_frame(_decoder, _frame);
      if (got == 0) {
        _convert();
        av_frame_unref(_frame);
        if (_at < _buffer.size()) return true;
        continue;
      }
      if (got != AVERROR(EAGAIN)) break;
      if (av_read_frame(_format, _packet) < 0) {
        if (avcodec_send_packet(_decoder, nullptr) < 0) break;  // drained already
        continue;
      }
      if (_packet->stream_index == _stream) avcodec_send_packet(_decoder, _packet);  // a bad packet is skipped
      av_packet_unref(_packet);
    }
    _ended = true;
    return false;
  }

  void _convert() {
    if (_frame->nb_samples <= 0 || _frame->nb_samples > (1 << 20) || _frame->sample_rate < kMinRate ||
        _frame->sample_rate > kMaxRate || _frame->ch_layout.nb_channels <= 0 ||
        _frame->ch_layout.nb_channels > kMaxChannels)
      return;
    if (!_swr || _frame->format != _swrFormat || _frame->sample_rate != _swrRate ||
        _frame->ch_layout.nb_channels != _swrChannels) {
      swr_free(&_swr);
      AVChannelLayout in;
      if (_frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, _frame->ch_layout.nb_channels);
      else if (av_channel_layout_copy(&in, &_frame->ch_layout) < 0)
        return;
      AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
      const int made = swr_alloc_set_opts2(&_swr, &mono, AV_SAMPLE_FMT_FLT, kRate, &in,
                                           AVSampleFormat(_frame->format), _frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in);
      if (made < 0 || swr_init(_swr) < 0) {
        swr_free(&_swr);
        return;
      }
      _swrFormat = _frame->format;
      _swrRate = _frame->sample_rate;
      _swrChannels = _frame->ch_layout.nb_channels;
    }
    const int room = swr_get_out_samples(_swr, _frame->nb_samples);
    if (room <= 0) return;
    std::vector<float> got(static_cast<std::size_t>(room));
    auto* dst = reinterpret_cast<std::uint8_t*>(got.data());
    const int made = swr_convert(_swr, &dst, room, const_cast<const std::uint8_t**>(_frame->extended_data),
                                 _frame->nb_samples);
    if (made <= 0) return;
    got.resize(std::size_t(made));
    if (_syncTo) {
      // After a seek the decoder starts at a frame before the wanted time.
      const std::int64_t pts = _frame->best_effort_timestamp;
      const AVRational base = _format->streams[_stream]->time_base;
      const double start = pts == AV_NOPTS_VALUE ? *_syncTo : double(pts) * av_q2d(base);
      const double skip = (*_syncTo - start) * kRate;
      _syncTo.reset();
      if (skip > 0) {
        got.erase(got.begin(), got.begin() + std::ptrdiff_t(std::min<double>(skip, double(got.size()))));
      } else if (skip < 0) {
        got.insert(got.begin(), std::size_t(std::min<double>(-skip, double(kRate) * 10)), 0.0f);
      }
    }
    _buffer.insert(_buffer.end(), got.begin(), got.end());
  }

  QString _path;
  bool _failed = false;
  AVFormatContext* _format = nullptr;
  AVCodecContext* _decoder = nullptr;
  AVPacket* _packet = nullptr;
  AVFrame* _frame = nullptr;
  SwrContext* _swr = nullptr;
  int _swrFormat = -1, _swrRate = 0, _swrChannels = 0;
  int _stream = -1;
  std::vector<float> _buffer;  // decoded, from _at on not read yet
  std::size_t _at = 0;
  double _cursor = 0;  // seconds into the file of the next sample read
  bool _ended = false;
  std::optional<double> _syncTo;
  std::vector<float> _played;
};

}  // namespace

struct MicEncoder::State {
  QString path;
  MicFormat format;
  int frameBytes = 0;
  QByteArray split;  // the start of a sample the next push completes
  SwrContext* swr = nullptr;
  AVFormatContext* out = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool smallLast = false;
  std::int64_t pts = 0;
  qint64 written = 0;
  float peak = 0;
  QString error;
  bool finished = false;

  SpeexEchoState* echo = nullptr;
  SpeexPreprocessState* cleaner = nullptr;
  FarAudio far;

  std::vector<float> mono;     // this push at the input's rate
  std::vector<float> near;     // at 44.1 kHz, not cleaned yet
  std::vector<float> farSide;  // what played along `near`
  std::vector<float> ready;    // to encode
  std::vector<std::int16_t> micShorts, farShorts, cleanShorts;

  ~State() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (out) {
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
    }
    if (cleaner) speex_preprocess_state_destroy(cleaner);
    if (echo) speex_echo_state_destroy(echo);
  }

  bool fail(const QString& why) {
    if (error.isEmpty()) error = why;
    return false;
  }

  bool openOutput(QString& why) {
    if (avformat_alloc_output_context2(&out, nullptr, "ipod", nullptr) < 0 || !out) {
      why = QStringLiteral("нет записи в MPEG-4");
      return false;
    }
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac) {
      why = QStringLiteral("нет кодировщика AAC");
      return false;
    }
    stream = avformat_new_stream(out, nullptr);
    codec = avcodec_alloc_context3(aac);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!stream || !codec || !frame || !packet) {
      why = QStringLiteral("не хватает памяти");
      return false;
    }
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = kRate;
    codec->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    codec->bit_rate = kBitRate;
    codec->profile = FF_PROFILE_AAC_LOW;
    codec->time_base = AVRational{1, kRate};
    if (out->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int e = avcodec_open2(codec, aac, nullptr); e < 0) {
      why = QStringLiteral("кодировщик AAC не открылся: ") + avError(e);
      return false;
    }
    smallLast = (aac->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    avcodec_parameters_from_context(stream->codecpar, codec);
    stream->time_base = codec->time_base;
    const QByteArray name = "file:" + QFile::encodeName(path);
    out->url = av_strdup(name.constData());
    if (const int e = avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE); e < 0) {
      why = QStringLiteral("файл записи не создан: ") + avError(e);
      return false;
    }
    if (const int e = avformat_write_header(out, nullptr); e < 0) {
      why = QStringLiteral("файл записи не начат: ") + avError(e);
      avio_closep(&out->pb);
      QFile::remove(path);
      return false;
    }
    return true;
  }

  bool openCleaner() {
    echo = speex_echo_state_init(kFrame, kTail);
    cleaner = speex_preprocess_state_init(kFrame, kRate);
    if (!echo || !cleaner) return false;
    int rate = kRate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    int on = 1;
    speex_preprocess_ctl(cleaner, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(cleaner, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(cleaner, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    micShorts.resize(kFrame);
    farShorts.resize(kFrame);
    cleanShorts.resize(kFrame);
    return true;
  }

  void cleanFrame(const float* mic, const float* played, std::vector<float>& to) {
    for (int i = 0; i < kFrame; ++i) {
      micShorts[std::size_t(i)] = toShort(mic[i]);
      farShorts[std::size_t(i)] = toShort(played[i]);
    }
    speex_echo_cancellation(echo, micShorts.data(), farShorts.data(), cleanShorts.data());
    speex_preprocess_run(cleaner, cleanShorts.data());
    for (int i = 0; i < kFrame; ++i) to.push_back(float(cleanShorts[std::size_t(i)]) / 32768.0f);
  }

  // Moves what is at 44.1 kHz on to the encoder; `last` also takes a part frame.
  bool drain(bool last) {
    std::size_t used = 0;
    if (echo) {
      while (near.size() - used >= std::size_t(kFrame)) {
        cleanFrame(near.data() + used, farSide.data() + used, ready);
        used += kFrame;
      }
      if (last && used < near.size()) {
        const std::size_t rest = near.size() - used;
        near.resize(used + kFrame, 0.0f);
        farSide.resize(used + kFrame, 0.0f);
        cleanFrame(near.data() + used, farSide.data() + used, ready);
        ready.resize(ready.size() - (kFrame - rest));
        used = near.size();
      }
    } else {
      ready.insert(ready.end(), near.begin(), near.end());
      used = near.size();
    }
    near.erase(near.begin(), near.begin() + std::ptrdiff_t(used));
    farSide.erase(farSide.begin(), farSide.begin() + std::ptrdiff_t(std::min(used, farSide.size())));

    const auto size = std::size_t(codec->frame_size > 0 ? codec->frame_size : 1024);
    std::size_t sent = 0;
    bool ok = true;
    while (ok && ready.size() - sent >= size) {
      ok = encode(ready.data() + sent, int(size));
      sent += size;
    }
    if (ok && last && sent < ready.size()) {
      const std::size_t rest = ready.size() - sent;
      if (!smallLast) ready.resize(sent + size, 0.0f);
      ok = encode(ready.data() + sent, int(smallLast ? rest : size));
      sent = ready.size();
    }
    ready.erase(ready.begin(), ready.begin() + std::ptrdiff_t(std::min(sent, ready.size())));
    return ok;
  }

  bool encode(const float* samples, int count) {
    for (int i = 0; i < count; ++i) peak = std::max(peak, std::abs(samples[i]));
    if (written + count > kMaxSamples) return true;
    av_frame_unref(frame);
    frame->nb_samples = count;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = kRate;
    frame->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    if (av_frame_get_buffer(frame, 0) < 0) return fail(QStringLiteral("не хватает памяти"));
    std::memcpy(frame->data[0], samples, std::size_t(count) * sizeof(float));
    frame->pts = pts;
    pts += count;
    written += count;
    if (const int e = avcodec_send_frame(codec, frame); e < 0)
      return fail(QStringLiteral("звук не закодирован: ") + avError(e));
    return writePackets();
  }

  bool writePackets() {
    for (;;) {
      const int got = avcodec_receive_packet(codec, packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return fail(QStringLiteral("звук не закодирован: ") + avError(got));
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (const int e = av_interleaved_write_frame(out, packet); e < 0)
        return fail(QStringLiteral("запись не сохранилась: ") + avError(e));
    }
  }
};

MicEncoder::MicEncoder(std::unique_ptr<State> state) : _s(std::move(state)) {}

MicEncoder::~MicEncoder() = default;

std::unique_ptr<MicEncoder> MicEncoder::open(const QString& path, MicFormat format, bool clean, QString& why) {
  // The libraries' notes go nowhere; failures come back as reasons.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  if (bytesOf(format.sample) == 0) {
    why = QStringLiteral("микрофон отдаёт звук в неизвестном виде");
    return nullptr;
  }
  if (format.rate < kMinRate || format.rate > kMaxRate) {
    why = QStringLiteral("микрофон отдаёт звук с частотой %1 Гц").arg(format.rate);
    return nullptr;
  }
  if (format.channels < 1 || format.channels > kMaxChannels) {
    why = QStringLiteral("микрофон отдаёт %1 каналов звука").arg(format.channels);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->path = path;
  state->format = format;
  state->frameBytes = bytesOf(format.sample) * format.channels;
  state->swr = monoResampler(format.rate);
  if (!state->swr) {
    why = QStringLiteral("звук микрофона не пересчитать в 44,1 кГц");
    return nullptr;
  }
  if (clean && !state->openCleaner()) {
    why = QStringLiteral("эхоподавление не запустилось");
    return nullptr;
  }
  if (!state->openOutput(why)) return nullptr;
  return std::unique_ptr<MicEncoder>(new MicEncoder(std::move(state)));
}

bool MicEncoder::push(const char* data, qsizetype size, const std::optional<voice::Sounding>& playing) {
  State& s = *_s;
  if (!s.error.isEmpty() || s.finished) return false;
  if (size <= 0) return true;
  // A sample split between two pushes is joined first.
  QByteArray joined;
  if (!s.split.isEmpty()) {
    joined = s.split + QByteArray::fromRawData(data, size);
    data = joined.constData();
    size = joined.size();
  }
  const qsizetype whole = size / s.frameBytes;
  s.split = QByteArray(data + whole * s.frameBytes, size - whole * s.frameBytes);
  if (whole == 0) return true;

  const int step = bytesOf(s.format.sample);
  const int channels = s.format.channels;
  s.mono.resize(std::size_t(whole));
  for (qsizetype i = 0; i < whole; ++i) {
    const char* at = data + i * s.frameBytes;
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += sampleAt(at + c * step, s.format.sample);
    s.mono[std::size_t(i)] = sum / float(channels);
  }
  const std::size_t before = s.near.size();
  resample(s.swr, s.mono.data(), int(whole), s.near);
  if (s.echo) {
    const std::size_t added = s.near.size() - before;
    s.farSide.resize(before + added);
    s.far.read(playing, added, s.farSide.data() + before);
  }
  return s.drain(false);
}

double MicEncoder::takePeak() { return double(std::exchange(_s->peak, 0.0f)); }

bool MicEncoder::finish() {
  State& s = *_s;
  if (s.finished) return s.error.isEmpty();
  s.finished = true;
  if (!s.error.isEmpty()) return false;
  resample(s.swr, nullptr, 0, s.near);
  if (s.echo) s.farSide.resize(s.near.size(), 0.0f);
  bool ok = s.drain(true);
  if (ok) {
    if (const int e = avcodec_send_frame(s.codec, nullptr); e < 0)
      ok = s.fail(QStringLiteral("звук не закодирован: ") + avError(e));
    else
      ok = s.writePackets();
  }
  if (ok && s.written > 0) {
    if (const int e = av_write_trailer(s.out); e < 0) ok = s.fail(QStringLiteral("запись не сохранилась: ") + avError(e));
  }
  if (s.out->pb) {
    if (const int e = avio_closep(&s.out->pb); e < 0 && ok)
      ok = s.fail(QStringLiteral("запись не сохранилась: ") + avError(e));
  }
  // Nothing recorded, or a file left half-written: no file.
  if (!ok || s.written == 0) QFile::remove(s.path);
  return ok;
}

qint64 MicEncoder::samples() const { return _s->written; }

const QString& MicEncoder::error() const { return _s->error; }

// ---- On a thread of its own -----------------------------------------------------------------

namespace {

// Samples waiting beyond this are dropped: the thread has stalled.
constexpr qsizetype kMaxQueued = 64LL * 1024 * 1024;

void raise(std::atomic<double>& top, double value) {
  double was = top.load();
  while (value > was && !top.compare_exchange_weak(was, value)) continue;
}

class ThreadedRecording final : public MicRecording {
 public:
  explicit ThreadedRecording(std::unique_ptr<MicEncoder> encoder) : _encoder(std::move(encoder)) {
    _thread = std::thread([this] { _run(); });
  }

  ~ThreadedRecording() override {
    {
      std::lock_guard lock(_mutex);
      _dropped = true;
    }
    _wake.notify_one();
    _thread.join();
    if (_done) _done(QStringLiteral("запись прервана"), 0);
  }

  void push(QByteArray samples, std::optional<voice::Sounding> playing) override {
    {
      std::lock_guard lock(_mutex);
      if (_finishing || _queued + samples.size() > kMaxQueued) return;
      _queued += samples.size();
      _queue.push_back({std::move(samples), std::move(playing)});
    }
    _wake.notify_one();
  }

  double takePeak() override { return _peak.exchange(0); }

  void finish(std::function<void(QString, qint64)> done) override {
    {
      std::lock_guard lock(_mutex);
      if (_finishing) return;
      _finishing = true;
      _done = std::move(done);
    }
    _wake.notify_one();
  }

 private:
  struct Piece {
    QByteArray samples;
    std::optional<voice::Sounding> playing;
  };

  void _run() {
    bool ok = true;
    for (;;) {
      Piece piece;
      {
        std::unique_lock lock(_mutex);
        _wake.wait(lock, [this] { return _dropped || _finishing || !_queue.empty(); });
        if (_dropped) return;
        if (_queue.empty()) break;
        piece = std::move(_queue.front());
        _queue.pop_front();
        _queued -= piece.samples.size();
      }
      if (ok) ok = _encoder->push(piece.samples.constData(), piece.samples.size(), piece.playing);
      raise(_peak, _encoder->takePeak());
    }
    const bool done = _encoder->finish();
    std::function<void(QString, qint64)> report;
    {
      std::lock_guard lock(_mutex);
      report = std::move(_done);
      _done = nullptr;
    }
    if (report) report(done ? QString() : _encoder->error(), done ? _encoder->samples() : 0);
  }

  std::unique_ptr<MicEncoder> _encoder;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<Piece> _queue;
  qsizetype _queued = 0;
  bool _finishing = false;
  bool _dropped = false;
  std::function<void(QString, qint64)> _done;
  std::atomic<double> _peak{0};
  std::thread _thread;
};

}  // namespace

std::unique_ptr<MicRecording> startMicRecording(const QString& path, MicFormat format, bool clean, QString& why) {
  auto encoder = MicEncoder::open(path, format, clean, why);
  if (!encoder) return nullptr;
  return std::make_unique<ThreadedRecording>(std::move(encoder));
}
