#pragma once

// Speech text: reply markdown cleaned into plain text a synthesiser can read
// (code, tables, tags, addresses, marks and emoji go; words of links and
// images stay), and a splitter that cuts a streaming reply into speakable
// pieces. Also the player of synthesised clips.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "voice/sounding.h"
#include "voice/voice_deck.h"

namespace platform {
class Latch;
}

namespace voice {

QString plainSpeech(const QString& text);

class SpeechSplitter {
 public:
  static constexpr int kShortest = 12;
  static constexpr int kLongest = 300;
  // The pieces complete after `text` arrived.
  QStringList add(const QString& text);
  // The rest, once the reply has ended.
  QStringList flush();

 private:
  QStringList _drain(bool final);
  void _piece(const QString& cut, QStringList& out);
  QString _buffer;
  QString _carry;
};

// Plays one synthesised clip at a time from a "kavri-talk" folder.
class SpeechPlayer {
 public:
  explicit SpeechPlayer(MakeAudio makeAudio = &systemAudio) : _makeAudio(std::move(makeAudio)) {}
  ~SpeechPlayer();
  // Ends when the clip has played or `stop` ran; throws when the file cannot
  // be written or the player cannot start.
  QCoro::Task<> play(QByteArray bytes);
  QCoro::Task<> stop();
  // The clip that plays now, of whichever player started last.
  static std::optional<Sounding> sounding();

 private:
  void _quiet();
  MakeAudio _makeAudio;
  std::unique_ptr<Players> _player;
  std::shared_ptr<platform::Latch> _done;
  std::optional<AudioTempHandle> _file;
  SoundingTrack _sound;
};

}  // namespace voice
