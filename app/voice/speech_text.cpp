#include "voice/speech_text.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.voice")

namespace voice {

namespace {

// The patterns in PCRE2 terms: JavaScript's \s as literal classes, its "."
// without line terminators, and "$" only at the very end.
QRegularExpression re(QString pattern) {
  const QString ws = QStringLiteral("[") + jsSpaceClass() + u']';
  const QString nonWs = QStringLiteral("[^") + jsSpaceClass() + u']';
  pattern.replace(QStringLiteral("\\S"), nonWs).replace(QStringLiteral("\\s"), ws);
  pattern.replace(QStringLiteral("(.+?)"), QStringLiteral("([^\\n\\r\\x{2028}\\x{2029}]+?)"));
  QRegularExpression out(pattern);
  SOFT_CHECK(out.isValid());
  return out;
}

struct Patterns {
  QRegularExpression codeBlock = re(QStringLiteral("```(?s:.*?)(?:```|\\z)"));
  QRegularExpression tag = re(QStringLiteral("<[^>\\n]{1,200}>"));
  QRegularExpression image = re(QStringLiteral("!\\[([^\\]]*)\\]\\([^)]*\\)"));
  QRegularExpression link = re(QStringLiteral("\\[([^\\]]+)\\]\\([^)]*\\)"));
  QRegularExpression web = re(QStringLiteral("https?://\\S+"));
  QRegularExpression inlineCode = re(QStringLiteral("`([^`]*)`"));
  QRegularExpression tableRule = re(QStringLiteral("^[-:| ]{3,}\\z"));
  QRegularExpression thematic = re(QStringLiteral("^([-*_]\\s*){3,}\\z"));
  QRegularExpression heading = re(QStringLiteral("^\\s*#{1,6}\\s+"));
  QRegularExpression quote = re(QStringLiteral("^\\s*>+\\s?"));
  QRegularExpression bullet = re(QStringLiteral("^\\s*[-*+\u2022]\\s+"));
  QRegularExpression number = re(QStringLiteral("^\\s*\\d+[.)]\\s+"));
  QRegularExpression strong = re(QStringLiteral("(\\*\\*|__)(.+?)\\1"));
  QRegularExpression emphasis = re(QStringLiteral("(?<![\\w*])([*_])([^*_\\n]+?)\\1(?![\\w*])"));
  QRegularExpression strike = re(QStringLiteral("~~(.+?)~~"));
  QRegularExpression emoji = re(QStringLiteral(
      "[\\x{1F000}-\\x{1FAFF}\\x{2190}-\\x{21FF}\\x{2300}-\\x{23FF}\\x{2600}-\\x{27BF}\\x{2B00}-\\x{2BFF}"
      "\\x{FE0F}\\x{200D}\\x{20E3}]"));
  QRegularExpression marks = re(QStringLiteral("[*_#`~]+"));
  QRegularExpression spaces = re(QStringLiteral("\\s+"));
  QRegularExpression closedBlock = re(QStringLiteral("```(?s:.*?)```"));
  QRegularExpression sentenceEnd = re(QStringLiteral("[.!?\u2026]+[\"\u00bb)\\]]*\\s|\\n"));
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

QString removeFirst(const QString& line, const QRegularExpression& pattern) {
  const QRegularExpressionMatch m = pattern.match(line);
  if (!m.hasMatch()) return line;
  QString out = line;
  out.remove(m.capturedStart(), m.capturedLength());
  return out;
}

bool isJsSpace(QChar c) { return jsBlank(c) || c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029); }

}  // namespace

QString plainSpeech(const QString& input) {
  const Patterns& p = patterns();
  QString t = withoutLoneSurrogates(input);
  t.replace(p.codeBlock, QStringLiteral(" "));
  t.replace(p.tag, QStringLiteral(" "));
  t.replace(p.image, QStringLiteral("\\1"));
  t.replace(p.link, QStringLiteral("\\1"));
  t.replace(p.web, QStringLiteral(" "));
  t.replace(p.inlineCode, QStringLiteral("\\1"));
  QStringList kept;
  for (const QString& line : t.split(u'\n')) {
    const QString trimmed = jsTrim(line);
    if (trimmed.startsWith(u'|') || p.tableRule.match(trimmed).hasMatch() || p.thematic.match(trimmed).hasMatch())
      continue;
    QString l = removeFirst(line, p.heading);
    l = removeFirst(l, p.quote);
    l = removeFirst(l, p.bullet);
    l = removeFirst(l, p.number);
    kept << l;
  }
  t = kept.join(u'\n');
  t.replace(p.strong, QStringLiteral("\\2"));
  t.replace(p.emphasis, QStringLiteral("\\2"));
  t.replace(p.strike, QStringLiteral("\\1"));
  t.remove(p.emoji);
  t.remove(p.marks);
  t.replace(p.spaces, QStringLiteral(" "));
  return jsTrim(t);
}

// ---- Splitter -------------------------------------------------------------------------------

QStringList SpeechSplitter::add(const QString& text) {
  _buffer += text;
  return _drain(false);
}

QStringList SpeechSplitter::flush() { return _drain(true); }

void SpeechSplitter::_piece(const QString& cut, QStringList& out) {
  QString t = plainSpeech(cut);
  if (t.isEmpty()) return;
  if (!_carry.isEmpty()) t = _carry + u' ' + t;
  if (t.size() >= kShortest) {
    _carry.clear();
    out << t;
  } else {
    _carry = t;
  }
}

QStringList SpeechSplitter::_drain(bool final) {
  const Patterns& p = patterns();
  QStringList out;
  _buffer.replace(p.closedBlock, QStringLiteral("\n"));
  QString rest = _buffer;
  QString held;
  if (const qsizetype open = _buffer.indexOf(QStringLiteral("```")); open >= 0) {
    rest = _buffer.left(open);
    if (!final) held = _buffer.mid(open);
  }
  for (QRegularExpressionMatch m = p.sentenceEnd.match(rest); m.hasMatch(); m = p.sentenceEnd.match(rest)) {
    const qsizetype end = m.capturedEnd();
    _piece(rest.left(end), out);
    rest.remove(0, end);
  }
  while (rest.size() > kLongest) {
    qsizetype cut = -1;
    for (qsizetype i = std::min<qsizetype>(kLongest, rest.size() - 2); i >= 0; --i) {
      const QChar c = rest.at(i);
      if ((c == u',' || c == u';' || c == u':') && isJsSpace(rest.at(i + 1))) {
        cut = i;
        break;
      }
    }
    if (cut < kShortest) cut = rest.lastIndexOf(u' ', kLongest);
    if (cut < kShortest) cut = kLongest;
    _piece(rest.left(cut + 1), out);
    rest.remove(0, cut + 1);
  }
  if (final) {
    _piece(rest, out);
    if (!_carry.isEmpty()) out << std::exchange(_carry, QString());
    rest.clear();
  }
  _buffer = rest + held;
  return out;
}

// ---- Player ---------------------------------------------------------------------------------

namespace {

const SoundingTrack* speaking = nullptr;

}  // namespace

std::optional<Sounding> SpeechPlayer::sounding() { return speaking ? speaking->now() : std::nullopt; }

void SpeechPlayer::_quiet() {
  _sound.stop();
  if (speaking == &_sound) speaking = nullptr;
}

SpeechPlayer::~SpeechPlayer() {
  _quiet();
  if (_player) {
    _player->onDone = nullptr;
    _player->onPosition = nullptr;
    _player->dispose();
  }
  if (_done) _done->set();
  if (_file) _file->dispose();
}

QCoro::Task<> SpeechPlayer::play(QByteArray bytes) {
  co_await stop();
  const bool wav = bytes.size() > 3 && bytes.startsWith("RI");
  auto writing = prepareAudioBytes(std::move(bytes), wav ? QStringLiteral("wav") : QStringLiteral("mp3"),
                                   QStringLiteral("kavri-talk"));
  AudioTempHandle handle = co_await std::move(writing);
  _file = handle;
  auto done = std::make_shared<platform::Latch>();
  _done = done;
  _player = _makeAudio();
  _player->onDone = [this, done] {
    if (_done == done) _quiet();
    done->set();
  };
  _player->onPosition = [this, done](std::chrono::milliseconds at) {
    if (_done == done) _sound.moved(at);
  };
  _sound.start(handle.path);
  speaking = &_sound;
  // Playing from the call on: the canceller hears the clip's start too.
  _sound.playing(true);
  co_await _player->play(handle.path);
  co_await done->wait();
}

QCoro::Task<> SpeechPlayer::stop() {
  _quiet();
  if (_player) {
    _player->onDone = nullptr;
    _player->onPosition = nullptr;
  }
  if (auto done = std::exchange(_done, nullptr)) done->set();
  if (auto player = std::move(_player)) {
    try {
      co_await player->pause();
    } catch (...) {
      logDropped(lcArea(), "pausing a speech clip");
    }
    player->dispose();
  }
  if (auto file = std::exchange(_file, std::nullopt)) file->dispose();
}

}  // namespace voice
