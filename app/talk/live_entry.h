#pragma once

// The live talk's sound devices behind small interfaces: an output that stays
// open and plays PCM clips one after another, and a microphone that streams
// cleaned PCM. Qt Multimedia and speexdsp (and the sound libraries they bring)
// live in the library velmora-live beside the app, loaded when a live talk
// opens its audio.

#include <QByteArray>
#include <QString>
#include <functional>

namespace talk {

// Signed 16-bit little-endian mono PCM at 24 kHz, both ways.
inline constexpr int kLiveRate = 24000;

class LiveOut {
 public:
  virtual ~LiveOut() = default;
  // Queues one clip after those queued; `done` runs once all of it has gone
  // to the device (so the next clip follows without a gap), or at stop.
  // False when the device is not open (and `done` is not kept).
  virtual bool play(QByteArray pcm, std::function<void()> done) = 0;
  // Drops what is queued and what the device still holds.
  virtual void stop() = 0;
};

class LiveIn {
 public:
  virtual ~LiveIn() = default;
  // Streams the default microphone at `rate`, with gain control, noise
  // suppression and the echo of LiveOut's clips cancelled. False with the
  // reason when it cannot start.
  virtual bool start(int rate, QString& why) = 0;
  virtual void stop() = 0;
  std::function<void(const QByteArray&)> onChunk;
  std::function<void(const QString&)> onError;
};

struct LiveDevices {
  // Null when there is no such device.
  LiveOut* (*output)();
  LiveIn* (*input)();
};

}  // namespace talk

#define VELMORA_LIVE_ENTRY_SYMBOL "velmora_live_devices"
using VelmoraLiveEntry = const talk::LiveDevices* (*)();
