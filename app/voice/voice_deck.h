#pragma once

// The voice deck: the app's one player of voice messages. At most one item
// plays; every row, the mini bar and the rate chips read its state and call
// its operations, and it tells them of every change through `changed`. Also
// the small playback routines other audio users share: the player wrapper and
// its factory, temporary audio files, and the clock and rate texts.
// Uses core and platform; the platform player comes from velmora-audio.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "voice/audio_entry.h"
#include "voice/sounding.h"

namespace voice {

using std::chrono::milliseconds;

// One playable item; two items are the same when their ids are.
struct VoiceItem {
  using Loader = std::function<QCoro::Task<std::optional<QByteArray>>()>;
  QString id;
  QString name;
  Loader load{};
  std::optional<double> seconds{};
  std::optional<QString> messageId{};
};

using NextList = std::function<std::vector<VoiceItem>()>;

// Makes a new player; each deck and player holds its own (tests hand theirs).
using MakeAudio = std::function<std::unique_ptr<Players>()>;
// The system's: loads velmora-audio and throws std::runtime_error when it
// cannot.
std::unique_ptr<Players> systemAudio();

// A written audio file and the temporary folder that holds only it.
struct AudioTempHandle {
  QString path;
  QString folder;
  // Deletes the folder with its contents, errors ignored.
  void dispose() const;
};

// Writes the bytes as "<stem>.<extension>" into a new temporary folder named
// "<prefix>-XXXXXX"; throws std::runtime_error when the disk refuses.
QCoro::Task<AudioTempHandle> prepareAudioBytes(QByteArray bytes, QString extension, QString prefix,
                                              QString stem = QStringLiteral("voice"));

// "m:ss": 0:00, 1:05, 62:05.
QString clock(milliseconds duration);
// "1x", "1.5x", "2x".
QString rateLabel(double rate);
// A voice message's file name: one of the audio extensions after the last ".".
bool isAudio(const QString& name);

class VoiceDeck : public QObject {
  Q_OBJECT
 public:
  VoiceDeck();
  ~VoiceDeck() override;

  // Makes the player of each item.
  MakeAudio makeAudio = &systemAudio;

  QCoro::Task<> play(VoiceItem item, NextList next = {}, std::optional<double> from = std::nullopt);
  QCoro::Task<> toggle(VoiceItem item, NextList next = {});
  QCoro::Task<> seek(VoiceItem item, double fraction, NextList next = {});
  void close();
  QCoro::Task<> nextRate();
  bool isOn(const QString& id) const { return current && current->id == id; }

  std::optional<VoiceItem> current;
  std::optional<QString> failedId;
  // The failed item could not play for want of a sound output.
  bool noSound = false;
  bool loading = false;
  bool playing = false;
  milliseconds position{0};
  milliseconds length{0};
  // The app-wide rate: 1.0, 1.5 or 2.0.
  double rate = 1.0;
  int generation = 0;
  bool hasPlayer() const { return bool(_player); }
  // The folder the current file sits in (tests).
  QString tempFolder() const { return _temp ? _temp->folder : QString(); }
  // The current file while it plays, carried forward by `clock`.
  std::optional<Sounding> sounding() const { return _sound.now(); }
  void setClock(core::Clock& clock) { _sound.setClock(clock); }

 Q_SIGNALS:
  void changed();

 private:
  void _release();
  void _ended();

  NextList _next;
  std::unique_ptr<Players> _player;
  std::optional<AudioTempHandle> _temp;
  SoundingTrack _sound;
};

// The app's one deck.
VoiceDeck& deck();

}  // namespace voice
