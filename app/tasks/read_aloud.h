#pragma once

// Reading replies aloud: reply markdown made speakable (code and tables go,
// some rich blocks become a spoken line), cut into chunks of at most 600
// characters that the server synthesises one by one while the previous one
// plays. One controller for the process; a reply tool starts and stops it
// and a bar under the reply being read pauses, changes rate and voice.
//
//   platform::quietly(tasks::readAloud().start(env, turnId, text));

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/failure_kind.h"
#include "reply/reply_body.h"
#include "reply/reply_slots.h"
#include "voice/voice_deck.h"

class RichApi;

namespace platform {
class Completion;
}

namespace tasks {

QString speakableText(const QString& text);
QStringList speechChunks(const QString& text);
// The spoken line of a rich block's body; "" when it gives none.
QString blockSpeech(const QString& kind, const QString& body);
// "1×", "1,25×", "1,5×", "2×".
QString rateText(double rate);
// Throws unless the bytes look like a whole WAV or an MP3 of sane size.
void checkSpeechAudio(const QByteArray& bytes);

class ReadAloud : public QObject {
  Q_OBJECT
 public:
  static constexpr double kRates[] = {1.0, 1.25, 1.5, 2.0};
  static constexpr qsizetype kMostAudioBytes = 8 << 20;

  QCoro::Task<> start(feed::RichBlockContext env, QString key, QString text);
  void stop(bool silent = false);
  bool isOn(const QString& key) const { return _key && *_key == key; }
  void chatShown(const std::optional<QString>& threadId);
  QCoro::Task<> toggle();
  QCoro::Task<> nextRate();
  void flipVoice();

  const std::optional<QString>& key() const { return _key; }
  const QStringList& chunks() const { return _chunks; }
  int index() const { return _index; }
  bool loading() const { return _loading; }
  bool playing() const { return _playing; }
  double rate() const { return _rate; }
  bool maleVoice() const { return _maleVoice; }
  int generation() const { return _generation; }
  // Chunk indexes with a fetch kept now.
  std::vector<int> fetched() const;
  // The audio fetched for a chunk so far; empty when none (tests).
  QByteArray voiceBytes(int i) const;
  // The folder of the current chunk's file (tests).
  QString audioFolder() const { return _audio ? _audio->folder : QString(); }
  bool hasPlayer() const { return bool(_player); }

  // Synthesis of one chunk; replaceable (tests, benchmarks). The default asks
  // the context's rich-feature client.
  std::function<QCoro::Task<QByteArray>(QString text, QString voice)> synthesise;
  // Makes the player of each chunk; replaceable (tests, benchmarks).
  voice::MakeAudio makeAudio = &voice::systemAudio;
  // Whether the next chunk is fetched while one plays (benchmarks turn it off).
  bool prefetch = true;

 Q_SIGNALS:
  void changed();

 private:
  struct Fetch;
  QCoro::Task<> _playFrom(int g, int i);
  std::shared_ptr<Fetch> _fetch(int i);
  void _next(int g);
  void _drop();
  void _failed(int g, std::exception_ptr error);

  std::optional<QString> _key, _threadId;
  QStringList _chunks;
  int _index = 0;
  bool _loading = false, _playing = false;
  double _rate = 1.0;
  bool _maleVoice = false;
  std::function<void(const QString&, NoticeMark)> _say;
  RichApi* _api = nullptr;
  std::shared_ptr<voice::Players> _player;
  std::optional<voice::AudioTempHandle> _audio;
  std::map<int, std::shared_ptr<Fetch>> _fetches;
  int _generation = 0;
  bool _stopQueued = false;
};

// The process's one controller.
ReadAloud& readAloud();

std::optional<rich::ReplyToolEntry> readAloudToolFor(QWidget* context, const rich::ReplyInfo& info);
// The bar under the reply with this turn id; empty while another is read.
feed::BlockPtr readAloudBar(const QString& turnId);
feed::BlockPtr readAloudPlayerFor(QWidget* context, const rich::ReplyInfo& info);

}  // namespace tasks
