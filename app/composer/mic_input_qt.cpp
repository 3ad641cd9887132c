// velmora-mic: MicInput through Qt Multimedia's audio source.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QtGlobal>
#include <cmath>

#include "composer/mic_input.h"

namespace {

// ffmpeg's name of a raw sample format; empty when it has none.
QString rawFormatOf(QAudioFormat::SampleFormat f) {
  switch (f) {
    case QAudioFormat::UInt8:
      return QStringLiteral("u8");
    case QAudioFormat::Int16:
      return QStringLiteral("s16le");
    case QAudioFormat::Int32:
      return QStringLiteral("s32le");
    case QAudioFormat::Float:
      return QStringLiteral("f32le");
    default:
      return {};
  }
}

class QtMicInput final : public MicInput {
 public:
  explicit QtMicInput(QAudioDevice device) : _device(std::move(device)) {
    _format.setSampleRate(44100);
    _format.setChannelCount(1);
    _format.setSampleFormat(QAudioFormat::Int16);
    if (!_device.isFormatSupported(_format)) _format = _device.preferredFormat();
  }
  ~QtMicInput() override { stop(); }

  QString rawFormat() const override { return rawFormatOf(_format.sampleFormat()); }
  int rate() const override { return _format.sampleRate(); }
  int channels() const override { return _format.channelCount(); }

  QIODevice* start() override {
    _source = std::make_unique<QAudioSource>(_device, _format);
    _source->setBufferSize(_format.bytesForDuration(200'000));
    QIODevice* io = _source->start();
    if (!io || _source->error() != QAudio::NoError) return nullptr;
    return io;
  }

  void stop() override {
    if (_source) _source->stop();
  }

  double peak(const QByteArray& data, double floor) const override {
    const QAudioFormat format = _source ? _source->format() : _format;
    const int step = format.bytesPerSample();
    double top = floor;
    if (step <= 0) return top;
    for (qsizetype at = 0; at + step <= data.size(); at += step) {
      const double v = std::abs(double(format.normalizedSampleValue(data.constData() + at)));
      if (std::isfinite(v) && v > top) top = std::min(v, 1.0);
    }
    return top;
  }

 private:
  QAudioDevice _device;
  QAudioFormat _format;
  std::unique_ptr<QAudioSource> _source;
};

}  // namespace

extern "C" Q_DECL_EXPORT MicInput* velmora_mic_open() {
  QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) return nullptr;
  return new QtMicInput(std::move(device));
}
