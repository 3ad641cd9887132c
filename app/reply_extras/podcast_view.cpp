#include "reply_extras/podcast_view.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply/rich_hash.h"
#include "reply_cards/card_parts.h"
#include "state/open_chat_face.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"

namespace reply_extras {

namespace {

using reply_cards::PillLook;
using reply_cards::pillBlock;
using reply_cards::spreadRow;

constexpr qreal kCover = 64, kPlay = 52, kBar = 40, kAvatar = 28, kMaxDialogue = 340;
constexpr qint64 kFollowMs = 200;

feed::BlockPtr text(const QString& s, const TextStyle& style, QColor color, int lines = 0) {
  return std::make_shared<feed::TextBlock>(s, style, color, lines);
}

const AppTokens& tokensOf(const feed::PaintEnv& env) { return env.tokens ? *env.tokens : AppTokens::of(nullptr); }

QColor alpha(QColor c, qreal a) {
  c.setAlphaF(a);
  return c;
}

// The cover: a tint gradient whose direction the title's hash picks, the podcast icon in the middle.
feed::BlockPtr cover(const QString& title) {
  const quint32 h = fnv1a32(title.toUtf8());
  return std::make_shared<feed::PaintedBlock>(
      [](qreal) { return QSizeF(kCover, kCover); },
      [h](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const AppTokens& t = tokensOf(env);
        const QPointF corners[4][2] = {{r.topLeft(), r.bottomRight()},
                                       {r.topRight(), r.bottomLeft()},
                                       {r.bottomLeft(), r.topRight()},
                                       {r.bottomRight(), r.topLeft()}};
        QLinearGradient g(corners[h % 4][0], corners[h % 4][1]);
        g.setColorAt(0, t.accentTint);
        g.setColorAt(1, alpha(t.accent, 0.38));
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(r, 14, 14);
        LucideIcon::paint(p, QRectF(r.center() - QPointF(15, 15), QSizeF(30, 30)),
                          LucideIcon::pathOf(QStringLiteral("podcast")), t.accentText, 1.7);
        p.restore();
      });
}

// The dialogue's box: at most `kMaxDialogue` tall, its rows scrolled by the
// card's offset (the wheel over it moves them while they can move).
class LinesBox : public feed::Block {
 public:
  LinesBox(feed::BlockPtr rows, qreal* offset) : _rows(std::move(rows)), _offset(offset) { adopt(*_rows); }
  qreal contentHeight() const { return _rows->lastSize().height(); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    p.save();
    p.setClipRect(QRectF(at, lastSize()));
    _rows->paint(p, at - QPointF(0, *_offset), env);
    p.restore();
  }
  std::optional<feed::Hit> hitTest(QPointF point) const override {
    if (point.y() < 0 || point.y() >= lastSize().height()) return std::nullopt;
    auto hit = _rows->hitTest(point + QPointF(0, *_offset));
    if (hit) {
      hit->rect.translate(0, -*_offset);
    } else {
      hit = feed::Hit{};
      hit->key = QStringLiteral("podcast-lines");
      hit->rect = QRectF(QPointF(0, 0), lastSize());
      hit->cursor = Qt::ArrowCursor;
    }
    const qreal room = std::max<qreal>(0, contentHeight() - lastSize().height());
    qreal* offset = _offset;
    auto self = std::weak_ptr<const feed::Block>(shared_from_this());
    hit->scrollY = [offset, room, self](qreal dy) {
      auto box = std::const_pointer_cast<feed::Block>(self.lock());
      if (!box) return false;
      const qreal next = std::clamp(*offset - dy, 0.0, room);
      if (next == *offset) return false;
      *offset = next;
      box->markDirty(false);
      return true;
    };
    return hit;
  }
  QString plainText() const override { return _rows->plainText(); }

 protected:
  QSizeF layout(qreal width) override {
    const QSizeF all = _rows->size(width);
    const qreal h = std::min(all.height(), kMaxDialogue);
    *_offset = std::clamp(*_offset, 0.0, std::max<qreal>(0, all.height() - h));
    return {width, h};
  }

 private:
  feed::BlockPtr _rows;
  qreal* _offset;
};

QCoro::Task<std::optional<QByteArray>> loadVoice(OpenChatFace chat, QString id) {
  auto loading = chat.voice(std::move(id));
  co_return co_await std::move(loading);
}

}  // namespace

PodcastBarSemantics podcastBarSemantics(double at, double length) {
  PodcastBarSemantics s;
  const double len = std::max(0.0, length);
  s.label = QStringLiteral("Положение в подкасте");
  s.value = podcastClock(at) + QStringLiteral(" из ") + podcastClock(len);
  s.increaseTo = std::clamp(at + PodcastBlockView::kJump, 0.0, len);
  s.decreaseTo = std::clamp(at - PodcastBlockView::kJump, 0.0, len);
  s.increased = podcastClock(s.increaseTo);
  s.decreased = podcastClock(s.decreaseTo);
  return s;
}

QStringList podcastAudioIds(const QString& replyText) {
  QStringList out;
  if (!replyText.contains(QLatin1String("velmora-podcast"))) return out;
  static const QRegularExpression fence(QStringLiteral("```velmora-podcast[ \\t]*\\r?\\n([\\s\\S]*?)\\r?\\n[ \\t]*```"));
  for (auto it = fence.globalMatch(replyText); it.hasNext();) {
    const QString body = it.next().captured(1);
    if (body.size() > 200000) continue;
    if (const auto b = PodcastBlock::parse(body)) {
      const QString id = b->audio.toLower();
      if (!out.contains(id)) out << id;
    }
  }
  return out;
}

std::optional<Json> podcastAttachment(const feed::RichBlockContext& env, const QString& audioId) {
  const OpenChatFace chat(env.appState);
  if (!env.messageId || !chat) return std::nullopt;
  for (const Json& m : chat.messages()) {
    const Json* id = jsonFind(m, "id");
    if (!id || jsonTextForm(*id) != *env.messageId) continue;
    const Json* list = jsonFind(m, "attachments");
    if (!list || !list->is_array()) return std::nullopt;
    for (const Json& a : *list)
      if (a.is_object() && jsonString(a, "id") && jsonText(a, "id").toLower() == audioId.toLower()) return Json(a);
    return std::nullopt;
  }
  return std::nullopt;
}

PodcastBlockView::PodcastBlockView(feed::RichBlockContext env, std::shared_ptr<const PodcastBlock> block,
                                   voice::VoiceDeck* deck)
    : _env(std::move(env)), _block(std::move(block)), _deck(deck ? deck : &voice::deck()) {
  _watch = std::make_unique<QObject>();
  QObject::connect(_deck, &voice::VoiceDeck::changed, _watch.get(), [this] { _changed(); });
}

PodcastBlockView::~PodcastBlockView() = default;

QString PodcastBlockView::summary() const {
  const PodcastBlock& b = *_block;
  QString s = QStringLiteral("Подкаст: ") + b.title + QStringLiteral(", ") + podcastClock(b.duration);
  QStringList names;
  for (const auto& [id, name] : b.hosts) names << name;
  if (!names.isEmpty()) s += QStringLiteral(", ведущие: ") + names.join(QStringLiteral(", "));
  return s;
}

std::optional<voice::VoiceItem> PodcastBlockView::item() const {
  if (!_att) return std::nullopt;
  voice::VoiceItem item;
  item.id = jsonText(*_att, "id");
  item.name = jsonString(*_att, "name").value_or(QStringLiteral("podcast.mp3"));
  item.load = [state = _env.appState, id = item.id] { return loadVoice(OpenChatFace(state), id); };
  item.seconds = _block->duration;
  item.messageId = _env.messageId;
  return item;
}

bool PodcastBlockView::on() const { return _att && _deck->isOn(jsonText(*_att, "id")); }

double PodcastBlockView::at() const { return on() ? double(_deck->position.count()) / 1000 : 0; }

double PodcastBlockView::length() const {
  if (on() && _deck->length.count() > 0) return double(_deck->length.count()) / 1000;
  return _block->duration;
}

int PodcastBlockView::current() const {
  if (!on() || _block->lines.empty()) return -1;
  return _block->lineAt(at());
}

int PodcastBlockView::currentChapter() const {
  if (!on()) return -1;
  int found = -1;
  const double t = at() + 0.05;
  for (int i = 0; i < int(_block->chapters.size()); ++i)
    if (_block->chapters[std::size_t(i)].start <= t) found = i;
  return found;
}

void PodcastBlockView::seekTo(double seconds) {
  const auto it = item();
  if (!it) return;
  const double len = length();
  const double fraction = len > 0 ? std::clamp(seconds / len, 0.0, 1.0) : 0;
  platform::quietly(_deck->seek(*it, fraction));
}

void PodcastBlockView::toggle() {
  const auto it = item();
  if (!it) return;
  platform::quietly(_deck->toggle(*it));
}

feed::BlockPtr PodcastBlockView::_panel(qreal w) {
  const AppTokens& t = AppTokens::of(nullptr);
  const double pos = at(), len = length();
  const bool isOn = on();
  const bool loading = isOn && _deck->loading, playing = isOn && _deck->playing;
  const bool failed = _att && _deck->failedId == jsonText(*_att, "id");
  const double progress = len > 0 ? std::clamp(pos / len, 0.0, 1.0) : 0;
  std::vector<double> marks;
  if (len > 0)
    for (const PodcastChapter& c : _block->chapters)
      if (c.start > 0) marks.push_back(std::clamp(c.start / len, 0.0, 1.0));

  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  // The seek bar: a tap at x seeks to x / width of the length.
  const auto seek = [this](double s) { seekTo(s); };
  _keys << QStringLiteral("podcast-bar");
  const PodcastBarSemantics slider = podcastBarSemantics(progress * len, len);
  const auto up = [seek, to = slider.increaseTo] { seek(to); };
  const auto down = [seek, to = slider.decreaseTo] { seek(to); };
  _actions[QStringLiteral("podcast-bar-fwd")] = up;
  _actions[QStringLiteral("podcast-bar-back")] = down;
  column->add(std::make_shared<feed::PaintedBlock>(
      [](qreal width) { return QSizeF(width, kBar); },
      [progress, marks, slider, up, down](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        feed::AccessibleNode node;
        node.key = QStringLiteral("podcast-bar");
        node.role = QAccessible::Slider;
        node.name = slider.label;
        node.value = slider.value;
        node.description = QStringLiteral("Вперёд: ") + slider.increased + QStringLiteral(", назад: ") + slider.decreased;
        node.increase = up;
        node.decrease = down;
        env.noteAccessible(std::move(node), QRectF(QPointF(), r.size()));
        const AppTokens& t = tokensOf(env);
        const qreal top = r.top() + (r.height() - 6) / 2;
        const QRectF track(r.left(), top, r.width(), 6);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(t.border, 0.55));
        p.drawRoundedRect(track, 3, 3);
        p.setBrush(t.accent);
        p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * progress, 6)), 3, 3);
        p.setBrush(t.inset());
        for (double m : marks) p.drawRect(QRectF(track.left() + track.width() * m - 1, top, 2, 6));
        p.setBrush(t.accent);
        p.drawEllipse(QPointF(track.left() + track.width() * progress, top + 3), 7, 7);
        p.restore();
      },
      [seek, len, pos](QPointF point, QSizeF size) -> std::optional<feed::Hit> {
        feed::Hit hit;
        hit.key = QStringLiteral("podcast-bar");
        hit.tooltip = QStringLiteral("Положение в подкасте: ") + podcastClock(pos) + QStringLiteral(" из ") +
                      podcastClock(len);
        hit.rect = QRectF(QPointF(0, 0), size);
        const qreal width = size.width() > 0 ? size.width() : 1;
        const double x = point.x();
        hit.press = [seek, len, width, x](QPoint global, QRect anchor) {
          const double at = anchor.width() > 0 ? double(global.x() - anchor.left()) : x;
          seek(std::clamp(at / (anchor.width() > 0 ? anchor.width() : width), 0.0, 1.0) * len);
        };
        // A drag along the bar seeks again at every step.
        hit.dragX = [seek, len, width, at = x](qreal dx) mutable {
          at += dx;
          seek(std::clamp(at / width, 0.0, 1.0) * len);
        };
        return hit;
      }));
  TextStyle clockStyle = AppText::tnum(rich::shownCaption());
  auto atText = text(podcastClock(pos), clockStyle, t.text3, 1);
  auto lenText = text(podcastClock(len), clockStyle, t.text3, 1);
  column->add(spreadRow(atText, std::make_shared<feed::SpaceBlock>(QSizeF(0, 0)), lenText, 0, false));
  _keys << QStringLiteral("podcast-at");

  const TextStyle jumpStyle = AppText::tnum(AppText::weight(rich::shownCaption(), 650));
  const auto jump = [&](const QString& icon, const QString& key, const QString& label, double to) {
    auto fifteen = text(QStringLiteral("15"), jumpStyle, t.text2, 1);
    auto glyph = std::make_shared<rich::RichIcon>(icon, 20, t.text2, 1.75);
    auto row = icon == u"rewind" ? reply_cards::rowBlock({glyph, fifteen}, 2) : reply_cards::rowBlock({fifteen, glyph}, 2);
    feed::BoxBlock::Look look;
    look.padding = QMarginsF(8, 12, 8, 12);
    look.minHeight = 44;
    return _pressable(std::make_shared<feed::BoxBlock>(row, look), key, label, [seek, to] { seek(to); }, 22);
  };
  const QString playIcon = playing ? QStringLiteral("pause") : QStringLiteral("play");
  auto playFace = std::make_shared<feed::PaintedBlock>(
      [](qreal) { return QSizeF(kPlay, kPlay); },
      [playIcon, loading](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const AppTokens& t = tokensOf(env);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(t.accent);
        p.drawEllipse(r);
        if (loading) {
          p.setPen(QPen(Qt::white, 2.2));
          p.setBrush(Qt::NoBrush);
          p.drawArc(QRectF(r.center() - QPointF(10, 10), QSizeF(20, 20)), 90 * 16, 270 * 16);
        } else {
          LucideIcon::paint(p, QRectF(r.center() - QPointF(11, 11), QSizeF(22, 22)), LucideIcon::pathOf(playIcon),
                            Qt::white, 2);
        }
        p.restore();
      });
  const QString playLabel = playing  ? QStringLiteral("Пауза")
                            : failed ? QStringLiteral("Ещё раз")
                                     : QStringLiteral("Слушать");
  auto controls = reply_cards::rowBlock(
      {jump(QStringLiteral("rewind"), QStringLiteral("podcast-back"), QStringLiteral("Назад на 15 секунд"), pos - kJump),
       _pressable(playFace, QStringLiteral("podcast-play"), playLabel, [this] { toggle(); }, kPlay / 2),
       jump(QStringLiteral("fast-forward"), QStringLiteral("podcast-fwd"), QStringLiteral("Вперёд на 15 секунд"),
            pos + kJump)},
      10);
  const QString rate = voice::rateLabel(_deck->rate);
  PillLook chip;
  chip.fill = t.card;
  chip.border = t.border;
  chip.text = t.text;
  chip.radius = 14;
  chip.padding = QMarginsF(10, 6, 10, 6);
  auto deck = _deck;
  auto rateChip = _pressable(pillBlock({}, rate, AppText::tnum(AppText::weight(rich::shownCaption(), 650)), chip),
                             QStringLiteral("podcast-rate"), QStringLiteral("Скорость ") + rate,
                             [deck] { platform::quietly(deck->nextRate()); }, 14);
  const qreal chipWidth = rateChip->size(200).width();
  auto centre = std::make_shared<feed::ColumnBlock>(feed::Cross::centre, 0);
  centre->add(controls);
  column->add(spreadRow(std::make_shared<feed::SpaceBlock>(QSizeF(chipWidth, 1)), centre, rateChip, 0), 4);

  feed::BoxBlock::Look look;
  look.fill = t.inset();
  look.radius = 12;
  look.padding = QMarginsF(12, 4, 12, 8);
  look.stretch = true;
  _keys << QStringLiteral("podcast-player");
  Q_UNUSED(w);
  return std::make_shared<feed::BoxBlock>(column, look);
}

feed::BlockPtr PodcastBlockView::_chips() {
  const AppTokens& t = AppTokens::of(nullptr);
  const int active = currentChapter();
  auto wrap = std::make_shared<feed::WrapBlock>(8, 6);
  for (int i = 0; i < int(_block->chapters.size()); ++i) {
    const PodcastChapter& c = _block->chapters[std::size_t(i)];
    const QString clock = podcastClock(c.start);
    auto row = reply_cards::rowBlock(
        {text(clock, AppText::tnum(AppText::weight(rich::shownLabel(), 650)), t.accentText, 1),
         text(c.title, rich::shownLabel(), t.text, 1)},
        8);
    feed::BoxBlock::Look look;
    look.fill = i == active ? t.accentTint : t.inset();
    look.border = i == active ? alpha(t.accent, 0.5) : t.border;
    look.radius = 20;
    look.padding = QMarginsF(12, 11, 12, 11);
    look.maxWidth = 360;
    look.minHeight = 40;
    feed::BlockPtr chip = std::make_shared<feed::BoxBlock>(row, look);
    const QString key = QStringLiteral("podcast-ch-%1").arg(i);
    if (_att) {
      const double start = c.start;
      chip = _pressable(chip, key, QStringLiteral("Перейти к главе: ") + clock + u' ' + c.title,
                        [this, start] { seekTo(start); }, 20);
    } else {
      _keys << key;
    }
    wrap->add(chip);
  }
  return wrap;
}

feed::BlockPtr PodcastBlockView::_dialogue(int current, bool tappable) {
  const AppTokens& t = AppTokens::of(nullptr);
  const int n = _env.snapshot ? std::min(int(_block->lines.size()), kSnapshotLines) : int(_block->lines.size());
  auto rows = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
  _rowBlocks.clear();
  for (int i = 0; i < n; ++i) {
    const PodcastLine& l = _block->lines[std::size_t(i)];
    const auto host = _block->hosts.find(l.speaker);
    const QString name = host != _block->hosts.end() ? host->second : QStringLiteral("Ведущий ") + l.speaker;
    const bool a = l.speaker == u"A";
    const QString letter = QString::fromUcs4(std::u32string(1, name.toUcs4().value(0)).data(), 1).toUpper();
    auto avatar = std::make_shared<feed::PaintedBlock>(
        [](qreal) { return QSizeF(kAvatar, kAvatar); },
        [letter, a](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
          const AppTokens& t = tokensOf(env);
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(QPen(a ? alpha(t.accent, 0.4) : t.border, 1));
          p.setBrush(a ? t.accentTint : t.inset());
          p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
          p.setFont(AppText::weight(rich::shownCaption(), 700).font());
          p.setPen(a ? t.accentText : t.text2);
          p.drawText(r, Qt::AlignCenter, letter);
          p.restore();
        });
    const QString clock = podcastClock(l.start);
    auto head = reply_cards::rowBlock({text(name, AppText::weight(rich::shownCaption(), 650), a ? t.accentText : t.text2, 1),
                                       text(clock, AppText::tnum(rich::shownCaption()), t.text3, 1)},
                                      8);
    auto words = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
    words->add(head);
    words->add(text(l.text, AppText::weight(rich::shownBody(), i == current ? 500 : 400), t.text));
    feed::BoxBlock::Look look;
    look.fill = i == current ? t.accentTint : QColor();
    look.radius = 8;
    look.padding = QMarginsF(8, 7, 8, 7);
    look.minHeight = 44;
    look.stretch = true;
    feed::BlockPtr row = std::make_shared<feed::BoxBlock>(spreadRow(avatar, words, nullptr, 10, false), look);
    const QString key = QStringLiteral("podcast-line-%1").arg(i);
    if (i == current) _keys << QStringLiteral("podcast-current");
    const QString spoken = name + QStringLiteral(", ") + clock + QStringLiteral(": ") + l.text;
    if (tappable) {
      const double start = l.start;
      row = _pressable(row, key, QStringLiteral("Перемотать на реплику. ") + spoken, [this, start] { seekTo(start); }, 8);
    } else {
      _keys << key;
    }
    _rowBlocks.push_back(row);
    rows->add(row);
  }
  if (_env.snapshot) return rows;
  _keys << QStringLiteral("podcast-lines");
  auto box = std::make_shared<LinesBox>(rows, &_scroll);
  _box = box;
  return box;
}

void PodcastBlockView::_follow(int index) {
  auto box = std::dynamic_pointer_cast<LinesBox>(_box.lock());
  if (!_open || index < 0 || !box || index >= int(_rowBlocks.size())) return;
  const qreal boxHeight = box->lastSize().height();
  if (boxHeight <= 0) return;
  qreal top = 0;
  for (int i = 0; i < index; ++i) top += _rowBlocks[std::size_t(i)]->lastSize().height() + 2;
  const qreal rowHeight = _rowBlocks[std::size_t(index)]->lastSize().height();
  const qreal room = std::max<qreal>(0, box->contentHeight() - boxHeight);
  const qreal target = std::clamp(top - (boxHeight - rowHeight) / 3, 0.0, room);
  if (std::abs(target - _scroll) < 4) return;
  if (_reduced || !_env.clock) {
    _glide.running = false;
    _scroll = target;
    box->markDirty(false);
    return;
  }
  _glide = {_scroll, target, _scroll, _env.clock->monotonicMs(), true};
  _glideStep();
}

void PodcastBlockView::_glideStep() {
  auto box = _box.lock();
  if (!_glide.running || !box || !_open) return;
  if (_scroll != _glide.set) {
    _glide.running = false;  // the user scrolled meanwhile
    return;
  }
  const qint64 passed = _env.clock->monotonicMs() - _glide.start;
  const qreal t = std::clamp<qreal>(qreal(passed) / kFollowMs, 0, 1);
  _scroll = _glide.from + (_glide.to - _glide.from) * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
  _glide.set = _scroll;
  box->markDirty(false);
  if (t >= 1) {
    _glide.running = false;
    return;
  }
  // Frames of 16 ms, the last one at the glide's end.
  _env.clock->later(int(std::clamp<qint64>(kFollowMs - passed, 1, 16)), _watch.get(), [this] { _glideStep(); });
}

void PodcastBlockView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  _reduced = env.reducedMotion;
  WrapperBlock::paint(p, at, env);
}

void PodcastBlockView::_build(qreal outerWidth) {
  const PodcastBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snapshot = _env.snapshot;
  _att = snapshot ? std::nullopt : podcastAttachment(_env, b.audio);
  _keys = {QStringLiteral("podcast-block"), QStringLiteral("podcast-cover"), QStringLiteral("podcast-title")};
  _actions.clear();
  const qreal pad = 14;
  const qreal w = std::max<qreal>(1, outerWidth - 2 * pad);
  auto card = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 12);

  auto names = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
  names->add(text(b.title, AppText::weight(rich::shownTitle(), 650), t.text, 3));
  if (b.subtitle) names->add(text(*b.subtitle, rich::shownLabel(), t.text2, 2));
  QStringList hosts;
  for (const auto& [id, name] : b.hosts) hosts << name;
  QStringList meta;
  if (!hosts.isEmpty()) meta << hosts.join(QStringLiteral(" · "));
  meta << podcastClock(b.duration);
  names->add(spreadRow(std::make_shared<rich::RichIcon>(QStringLiteral("users"), 14, t.text3),
                       text(meta.join(QStringLiteral(" · ")), AppText::tnum(rich::shownCaption()), t.text3, 1), nullptr, 6),
             4);
  card->add(spreadRow(cover(b.title), names, nullptr, 12, false));

  const int now = current();
  if (now != _lastCurrent) {
    _lastCurrent = now;
    // After this layout, once the rows are measured.
    if (_deck->playing)
      QTimer::singleShot(0, _watch.get(), [this, now] { _follow(now); });
  }
  if (_att) card->add(_panel(w));
  if (!b.chapters.empty()) card->add(_chips());
  if (!b.lines.empty()) {
    if (!snapshot) {
      PillLook look;
      look.text = t.accentText;
      look.padding = QMarginsF(4, 7, 10, 7);
      const QString label = _open ? QStringLiteral("Скрыть диалог")
                                  : QStringLiteral("Показать диалог · %1").arg(b.lines.size());
      card->add(_pressable(pillBlock(_open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), label,
                                     rich::shownLabel(), look),
                           QStringLiteral("podcast-toggle"), label,
                           [this] {
                             _open = !_open;
                             _changed();
                           },
                           8),
                std::nullopt, feed::Cross::start);
    }
    if (snapshot || _open) card->add(_dialogue(now, bool(_att)), 4);
  }

  feed::BoxBlock::Look frame;
  frame.fill = t.card;
  frame.border = t.border;
  frame.radius = 18;
  frame.padding = QMarginsF(pad, pad, pad, pad);
  frame.stretch = true;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _content = std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(card, frame), outer);
  adopt(*_content);
}

feed::BlockPtr buildPodcastBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<PodcastBlock>(QStringLiteral("podcast"), body, &PodcastBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<PodcastBlockView>(env, model);
}

}  // namespace reply_extras
