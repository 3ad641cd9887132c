// velmora-mic: MicInput through Qt Multimedia's audio source; its recordings
// go through MicEncoder.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QtGlobal>

#include "composer/mic_encoder.h"
#include "composer/mic_input.h"

namespace {

MicSample sampleOf(QAudioFormat::SampleFormat f) {
  switch (f) {
    case QAudioFormat::UInt8:
      return MicSample::u8;
    case QAudioFormat::Int16:
      return MicSample::s16;
    case QAudioFormat::Int32:
      return MicSample::s32;
    case QAudioFormat::Float:
      return MicSample::f32;
    default:
      return MicSample::unknown;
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

  MicFormat format() const override {
    const QAudioFormat f = _source ? _source->format() : _format;
    return {sampleOf(f.sampleFormat()), f.sampleRate(), f.channelCount()};
  }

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

  std::unique_ptr<MicRecording> record(const QString& path, bool clean, QString& why) override {
    return startMicRecording(path, format(), clean, why);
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
