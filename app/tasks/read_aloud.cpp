#include "tasks/read_aloud.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "api/api.h"
#include "api/api_error.h"
#include "api/rich_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/json.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.tasks")

namespace tasks {

namespace {

constexpr int kChunk = 600;

// The system has nowhere to play the speech.
struct NoSoundOutput : std::runtime_error {
  NoSoundOutput() : std::runtime_error("no audio output") {}
};

QString trimmedString(const Json& v, const char* key) {
  const Json* s = jsonFind(v, key);
  return s && s->is_string() ? jsTrim(QString::fromStdString(s->get<std::string>())) : QString();
}

QString withStop(const QString& item) {
  static const QRegularExpression ends(QStringLiteral("[.!?…。！？]$"));
  return ends.match(item).hasMatch() ? item : item + u'.';
}

// The sentences of one line, split after end marks.
QStringList sentencesOf(const QString& line) {
  static const QRegularExpression split(QStringLiteral("(?<=[.!?…。！？])[") + jsSpaceClass() +
                                        QStringLiteral("]+|(?<=[。！？])"));
  QStringList out;
  qsizetype from = 0;
  auto it = split.globalMatch(line);
  while (it.hasNext()) {
    const auto m = it.next();
    if (m.capturedStart() == from && m.capturedLength() == 0) continue;
    out << line.mid(from, m.capturedStart() - from);
    from = m.capturedEnd();
  }
  out << line.mid(from);
  return out;
}

}  // namespace

// ---- Texts ----------------------------------------------------------------------------------

QString blockSpeech(const QString& kind, const QString& body) {
  const Json v = jsonParseOrDiscarded(body);
  if (!v.is_object()) return {};
  QStringList items;
  if (const QString title = trimmedString(v, "title"); !title.isEmpty()) items << title;
  if (kind == QLatin1String("velmora-places")) {
    if (const Json* places = jsonFind(v, "places"); places && places->is_array()) {
      QStringList names;
      int seen = 0;
      for (const Json& p : *places) {
        if (++seen > 30) break;
        if (const QString name = trimmedString(p, "name"); !name.isEmpty()) names << name;
      }
      if (!names.isEmpty()) items << names.join(QStringLiteral(", "));
    }
  } else if (kind == QLatin1String("velmora-choice")) {
    if (const QString question = trimmedString(v, "question"); !question.isEmpty()) items << question;
    if (const Json* questions = jsonFind(v, "questions"); questions && questions->is_array()) {
      int seen = 0;
      for (const Json& q : *questions) {
        if (++seen > 6) break;
        QString text;
        if (q.is_string()) {
          text = jsTrim(QString::fromStdString(q.get<std::string>()));
        } else if (q.is_object()) {
          for (const char* key : {"question", "text", "title"})
            if (jsonFind(q, key) && !jsonFind(q, key)->is_null()) {
              text = trimmedString(q, key);
              break;
            }
        }
        if (!text.isEmpty()) items << text;
      }
    }
  }
  for (QString& item : items) item = withStop(item);
  return items.join(u' ');
}

QString speakableText(const QString& text) {
  static const QRegularExpression fence(
      QStringLiteral("(*ANYCRLF)^[ \\t]*(```|~~~)[ \\t]*([\\w-]*)[^\\n]*\\n([\\s\\S]*?)(\\n[ \\t]*(```|~~~)[ \\t]*$|$(?![\\s\\S]))"),
      QRegularExpression::MultilineOption);
  static const QRegularExpression rule(QStringLiteral("^[-:| ]{3,}$"));
  static const QRegularExpression gaps(QStringLiteral("\\n{3,}"));
  QString out;
  qsizetype from = 0;
  auto it = fence.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    out += QStringView(text).mid(from, m.capturedStart() - from);
    const QString word = m.captured(2);
    if (word.startsWith(QLatin1String("velmora-"))) {
      if (const QString speech = blockSpeech(word, m.captured(3)); !speech.isEmpty())
        out += u'\n' + speech + u'\n';
    } else {
      out += u'\n';
    }
    from = m.capturedEnd();
  }
  out += QStringView(text).mid(from);
  QStringList kept;
  for (const QString& line : out.split(u'\n')) {
    const QString t = jsTrim(line);
    if (t.startsWith(u'|') || rule.match(t).hasMatch()) continue;
    kept << line;
  }
  return jsTrim(kept.join(u'\n').replace(gaps, QStringLiteral("\n\n")));
}

QStringList speechChunks(const QString& text) {
  QStringList pieces;
  static const QString seps[] = {QStringLiteral(","), QStringLiteral(";"), QStringLiteral("，"), QStringLiteral("、"),
                                 QStringLiteral(" ")};
  for (const QString& line : text.split(u'\n')) {
    for (const QString& raw : sentencesOf(line)) {
      QString s = jsTrim(raw);
      while (s.size() > kChunk) {
        qsizetype best = -1;
        for (const QString& sep : seps) best = std::max(best, s.lastIndexOf(sep, kChunk - 1));
        const qsizetype cut = best > 200 ? best + 1 : kChunk;
        pieces << jsTrim(s.left(cut));
        s = jsTrim(s.mid(cut));
      }
      if (!s.isEmpty()) pieces << s;
    }
  }
  QStringList chunks;
  for (const QString& p : pieces) {
    if (p.isEmpty()) continue;
    if (!chunks.isEmpty() && chunks.back().size() + 1 + p.size() <= kChunk)
      chunks.back() += u' ' + p;
    else
      chunks << p;
  }
  return chunks;
}

QString rateText(double rate) {
  if (rate == std::floor(rate)) return QString::number(qint64(rate)) + QStringLiteral("×");
  return QString::number(rate, 'g', 15).replace(u'.', u',') + QStringLiteral("×");
}

void checkSpeechAudio(const QByteArray& bytes) {
  if (bytes.isEmpty()) throw std::runtime_error("empty speech");
  if (bytes.size() > ReadAloud::kMostAudioBytes) throw std::runtime_error("speech too large");
  if (bytes.startsWith("RIFF")) {
    if (bytes.size() < 44 || bytes.mid(8, 4) != "WAVE") throw std::runtime_error("not a wave file");
    const auto u32 = [&](int at) {
      return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16 |
             quint32(quint8(bytes[at + 3])) << 24;
    };
    if (qint64(u32(4)) + 8 > bytes.size()) throw std::runtime_error("cut wave file");
    return;
  }
  // An MP3: an ID3 tag or a frame sync.
  if (bytes.startsWith("ID3")) return;
  if (bytes.size() >= 2 && quint8(bytes[0]) == 0xFF && (quint8(bytes[1]) & 0xE0) == 0xE0) return;
  throw std::runtime_error("not audio");
}

// ---- The controller -------------------------------------------------------------------------

struct ReadAloud::Fetch {
  std::shared_ptr<platform::Completion> done;
  QByteArray bytes;
};

ReadAloud& readAloud() {
  static ReadAloud* one = new ReadAloud;
  return *one;
}

std::vector<int> ReadAloud::fetched() const {
  std::vector<int> out;
  for (const auto& [i, f] : _fetches) out.push_back(i);
  return out;
}

QByteArray ReadAloud::voiceBytes(int i) const {
  const auto it = _fetches.find(i);
  return it == _fetches.end() ? QByteArray() : it->second->bytes;
}

QCoro::Task<> ReadAloud::start(feed::RichBlockContext env, QString key, QString text) {
  if (isOn(key)) co_return;
  QStringList chunks = speechChunks(speakableText(text));
  if (chunks.isEmpty()) {
    if (env.say) env.say(QStringLiteral("Нечего читать вслух"), {});
    co_return;
  }
  stop(true);
  voice::deck().close();
  const int g = ++_generation;
  _key = key;
  _threadId = env.threadId;
  _chunks = std::move(chunks);
  _index = 0;
  _say = env.say;
  _api = env.net();
  Q_EMIT changed();
  auto playing = _playFrom(g, 0);
  co_await std::move(playing);
}

void ReadAloud::stop(bool silent) {
  ++_generation;
  _drop();
  _fetches.clear();
  _key.reset();
  _threadId.reset();
  _chunks.clear();
  _index = 0;
  _loading = _playing = false;
  if (!silent) Q_EMIT changed();
}

void ReadAloud::chatShown(const std::optional<QString>& threadId) {
  if (!_key || _threadId == threadId || _stopQueued) return;
  _stopQueued = true;
  QTimer::singleShot(0, this, [this, threadId] {
    _stopQueued = false;
    if (_key && _threadId != threadId) stop();
  });
}

QCoro::Task<> ReadAloud::toggle() {
  std::shared_ptr<voice::Players> player = _player;
  if (!player) co_return;
  auto step = _playing ? player->pause() : player->resume();
  co_await std::move(step);
}

QCoro::Task<> ReadAloud::nextRate() {
  const auto at = std::find(std::begin(kRates), std::end(kRates), _rate);
  _rate = at == std::end(kRates) ? 1.0 : kRates[(at - std::begin(kRates) + 1) % std::size(kRates)];
  Q_EMIT changed();
  std::shared_ptr<voice::Players> player = _player;
  if (player) {
    auto setting = player->rate(_rate);
    co_await std::move(setting);
  }
}

void ReadAloud::flipVoice() {
  _maleVoice = !_maleVoice;
  for (auto it = _fetches.begin(); it != _fetches.end();) it = it->first > _index ? _fetches.erase(it) : std::next(it);
  Q_EMIT changed();
}

std::shared_ptr<ReadAloud::Fetch> ReadAloud::_fetch(int i) {
  if (auto it = _fetches.find(i); it != _fetches.end()) return it->second;
  auto fetch = std::make_shared<Fetch>();
  const QString voiceName = _maleVoice ? QStringLiteral("m") : QStringLiteral("auto");
  auto synth = synthesise;
  RichApi* api = _api;
  auto load = [](std::shared_ptr<Fetch> f, decltype(synth) synth, RichApi* api, QString text, QString voice) -> QCoro::Task<> {
    if (synth) {
      auto making = synth(text, voice);
      f->bytes = co_await std::move(making);
    } else {
      if (!api) throw std::runtime_error("no speech client");
      auto asking = api->speech(text, voice);
      f->bytes = co_await std::move(asking);
    }
  };
  fetch->done = platform::outlivingCompletion([&] { return load(fetch, synth, api, _chunks.value(i), voiceName); });
  _fetches[i] = fetch;
  return fetch;
}

QCoro::Task<> ReadAloud::_playFrom(int g, int i) {
  if (g != _generation) co_return;
  _index = i;
  _loading = true;
  _playing = false;
  Q_EMIT changed();
  try {
    // Without a sound output the reading would run in silence: fail before asking for speech.
    std::shared_ptr<voice::Players> player(makeAudio());
    if (!player->hasOutput()) throw NoSoundOutput();
    std::shared_ptr<Fetch> fetch = _fetch(i);
    auto fetched = fetch->done->wait();
    co_await std::move(fetched);
    if (g != _generation) co_return;
    const QByteArray bytes = fetch->bytes;
    checkSpeechAudio(bytes);
    const bool wav = bytes.size() > 3 && bytes[0] == 'R' && bytes[1] == 'I';
    auto writing = voice::prepareAudioBytes(
        bytes, wav ? QStringLiteral("wav") : QStringLiteral("mp3"), QStringLiteral("kavri-aloud"),
        QStringLiteral("p") + QString::number(i));
    voice::AudioTempHandle file = co_await std::move(writing);
    if (g != _generation) {
      file.dispose();
      co_return;
    }
    _drop();
    _audio = file;
    _player = player;
    player->onPlaying = [this, g](bool on) {
      if (g != _generation) return;
      _playing = on;
      Q_EMIT changed();
    };
    // After the player's own call returns: the next chunk drops this player.
    player->onDone = [this, g] {
      QTimer::singleShot(0, this, [this, g] {
        if (g == _generation) _next(g);
      });
    };
    auto starting = player->play(file.path);
    co_await std::move(starting);
    if (g != _generation) co_return;
    if (_rate != 1.0) {
      auto setting = player->rate(_rate);
      co_await std::move(setting);
    }
    if (g != _generation) co_return;
    _playing = true;
    _loading = false;
    Q_EMIT changed();
    if (prefetch && i + 1 < _chunks.size()) _fetch(i + 1);
  } catch (...) {
    _failed(g, std::current_exception());
  }
}

void ReadAloud::_failed(int g, std::exception_ptr error) {
  if (g != _generation) return;
  const std::optional<int> status = apiStatus(error);
  QString text = QStringLiteral("Не удалось озвучить");
  if (failureAs<NoSoundOutput>(error)) text = QStringLiteral("Нет звука: звуковой сервер не найден");
  if (status == 429) text = QStringLiteral("Слишком часто — подождите");
  if (status == 503) text = QStringLiteral("Озвучка сейчас недоступна");
  logDropped(lcArea(), "read aloud chunk");
  if (_say) _say(text, FailureKind::other);
  stop();
}

void ReadAloud::_next(int g) {
  if (_index + 1 < _chunks.size())
    platform::outliving([&] { return _playFrom(g, _index + 1); });
  else
    stop();
}

void ReadAloud::_drop() {
  if (std::shared_ptr<voice::Players> player = std::move(_player)) {
    player->onPlaying = nullptr;
    player->onDone = nullptr;
    player->dispose();
  }
  if (_audio) {
    _audio->dispose();
    _audio.reset();
  }
}

// ---- The tool and the bar -------------------------------------------------------------------

std::optional<rich::ReplyToolEntry> readAloudToolFor(QWidget*, const rich::ReplyInfo& info) {
  ReadAloud& r = readAloud();
  r.chatShown(info.env.threadId);
  if (r.isOn(info.turnKey))
    return rich::ReplyToolEntry{QStringLiteral("square"), QStringLiteral("Остановить чтение"), [] { readAloud().stop(); }};
  if (!info.idle || jsTrim(info.text).isEmpty()) return std::nullopt;
  return rich::ReplyToolEntry{QStringLiteral("volume-2"), QStringLiteral("Прочитать вслух"),
                              [env = info.env, key = info.turnKey, text = info.text] {
                                platform::outliving([&] { return readAloud().start(env, key, text); });
                              }};
}

namespace {

const AppTokens& tok() { return AppTokens::of(nullptr); }

// Children side by side, centred across.
class Row : public feed::ChildrenBlock {
 public:
  explicit Row(std::vector<feed::BlockPtr> children) {
    for (auto& c : children) addChild(std::move(c));
  }

 protected:
  QSizeF layout(qreal width) override {
    _rects.assign(_children.size(), QRectF());
    std::vector<QSizeF> sizes;
    qreal x = 0, h = 0;
    for (auto& c : _children) {
      QSizeF s = c->size(std::max<qreal>(0, width - x));
      if (auto* t = dynamic_cast<feed::TextBlock*>(c.get())) s.setWidth(std::ceil(t->naturalWidth()));
      sizes.push_back(s);
      x += s.width();
      h = std::max(h, s.height());
    }
    x = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      _rects[i] = QRectF(QPointF(x, (h - sizes[i].height()) / 2), sizes[i]);
      x += sizes[i].width();
    }
    return {x, h};
  }
};

feed::BlockPtr iconBlock(const QString& name, qreal size, QColor color, qreal box) {
  return std::make_shared<feed::PaintedBlock>([box](qreal) { return QSizeF(box, box); },
                                              [name, size, color](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
                                                p.save();
                                                p.setRenderHint(QPainter::Antialiasing);
                                                const QRectF at(r.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
                                                LucideIcon::paint(p, at, LucideIcon::pathOf(name), color, 1.75);
                                                p.restore();
                                              });
}

// The loading mark: a speaker breathing in a 40 px box.
class LoadingMark : public feed::Block {
 public:
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    p.save();
    p.setOpacity(p.opacity() * _pulse.opacity(env));
    p.setRenderHint(QPainter::Antialiasing);
    LucideIcon::paint(p, QRectF(at + QPointF(11, 11), QSizeF(18, 18)), LucideIcon::pathOf(QStringLiteral("volume-2")),
                      tok().text2, 1.75);
    p.restore();
  }
  QString plainText() const override { return {}; }

 protected:
  QSizeF layout(qreal) override { return {40, 40}; }

 private:
  rich::Pulse _pulse{this};
};

feed::BlockPtr sized(feed::BlockPtr child, qreal minW, qreal minH) {
  auto box = std::make_shared<feed::BoxBlock>(std::move(child), feed::BoxBlock::Look{});
  return std::make_shared<feed::PaintedBlock>(
      [box, minW, minH](qreal w) {
        const QSizeF s = box->size(w);
        return QSizeF(std::max(minW, s.width() + 8), std::max(minH, s.height()));
      },
      [box](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const QSizeF s = box->lastSize();
        box->paint(p, r.center() - QPointF(s.width() / 2, s.height() / 2), env);
      });
}

feed::BlockPtr press(feed::BlockPtr child, const char* key, const QString& tip, std::function<void()> action) {
  return std::make_shared<feed::PressBlock>(std::move(child), QString::fromLatin1(key), tip,
                                            [action](QPoint, QRect) { action(); }, 20);
}

class Bar : public feed::WrapperBlock {
 public:
  explicit Bar(QString turnId) : _turnId(std::move(turnId)) {}
  ~Bar() override { QObject::disconnect(_watch); }
  void watch() {
    std::weak_ptr<feed::Block> weak = weak_from_this();
    _watch = QObject::connect(&readAloud(), &ReadAloud::changed, [weak] {
      if (auto self = std::static_pointer_cast<Bar>(weak.lock())) {
        self->_content.reset();
        self->markDirty();
      }
    });
  }

 protected:
  QSizeF layout(qreal width) override {
    if (!_content) {
      _content = _make();
      adopt(*_content);
    }
    return _content->size(width);
  }
  feed::Block* inner() const override { return _content.get(); }

 private:
  feed::BlockPtr _make() {
    ReadAloud& r = readAloud();
    if (!r.isOn(_turnId)) return std::make_shared<feed::SpaceBlock>(QSizeF(0, 0));
    const AppTokens& t = tok();
    std::vector<feed::BlockPtr> parts;
    if (!r.loading() || r.playing()) {
      const bool on = r.playing();
      parts.push_back(press(iconBlock(on ? QStringLiteral("pause") : QStringLiteral("play"), 18, t.text2, 40),
                            "read-aloud-toggle", on ? QStringLiteral("Пауза") : QStringLiteral("Продолжить"),
                            [] { platform::outliving([&] { return readAloud().toggle(); }); }));
    } else {
      parts.push_back(std::make_shared<LoadingMark>());
    }
    parts.push_back(sized(std::make_shared<feed::TextBlock>(
                              QStringLiteral("%1 / %2").arg(r.index() + 1).arg(r.chunks().size()), rich::shownCaption(),
                              t.text2, 1),
                          0, 40));
    parts.push_back(press(sized(std::make_shared<feed::TextBlock>(rateText(r.rate()), rich::shownLabel(), t.text2, 1), 44, 40),
                          "read-aloud-rate", QStringLiteral("Скорость"), [] { platform::outliving([&] { return readAloud().nextRate(); }); }));
    const bool male = r.maleVoice();
    parts.push_back(press(sized(std::make_shared<feed::TextBlock>(male ? QStringLiteral("Муж.") : QStringLiteral("Жен."),
                                                                  rich::shownCaption(), t.text2, 1),
                                44, 40),
                          "read-aloud-voice", male ? QStringLiteral("Мужской голос") : QStringLiteral("Женский голос"),
                          [] { readAloud().flipVoice(); }));
    parts.push_back(press(iconBlock(QStringLiteral("x"), 16, t.text3, 40), "read-aloud-close", QStringLiteral("Закрыть"),
                          [] { readAloud().stop(); }));
    feed::BoxBlock::Look pill;
    pill.padding = QMarginsF(4, 0, 4, 0);
    pill.border = t.border;
    pill.radius = 20;
    feed::BoxBlock::Look outer;
    outer.padding = QMarginsF(0, 8, 0, 4);
    return std::make_shared<feed::BoxBlock>(
        std::make_shared<feed::NoSelectBlock>(std::make_shared<feed::BoxBlock>(std::make_shared<Row>(std::move(parts)), pill)),
        outer);
  }

  QString _turnId;
  feed::BlockPtr _content;
  QMetaObject::Connection _watch;
};

}  // namespace

feed::BlockPtr readAloudBar(const QString& turnId) {
  auto bar = std::make_shared<Bar>(turnId);
  bar->watch();
  return bar;
}

feed::BlockPtr readAloudPlayerFor(QWidget*, const rich::ReplyInfo& info) { return readAloudBar(info.turnKey); }

}  // namespace tasks
