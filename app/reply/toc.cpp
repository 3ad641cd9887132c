#include "reply/toc.h"

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>

#include "core/js_text.h"
#include "core/text_lru.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/lucide.h"
#include "markdown/md_parse.h"
#include "markdown/md_view.h"
#include "reply/markdown_cache.h"
#include "reply/markdown_fast.h"
#include "reply/left_chat.h"

namespace rich {

namespace {

// ---- The contents cache ----------------------------------------------------------------

constexpr int kMostLists = 128;
constexpr qint64 kMostChars = 1500000;
constexpr qsizetype kLongestCached = 200000;

TextLru<std::vector<TocEntry>>& tocCache() {
  static TextLru<std::vector<TocEntry>> cache(kMostLists, kMostChars);
  [[maybe_unused]] static const bool forgets = rich::forgetWithLeftChat(cache);
  return cache;
}

std::vector<TocEntry> collect(const md::Nodes& nodes) {
  std::vector<TocEntry> out;
  QHash<QString, int> seen;  // level "|" text → entries so far
  // Document order without recursion: a deep quote must not exhaust the stack.
  md::walkElements(nodes, [&](const md::Node& n) {
    if (n.tag == u"h2" || n.tag == u"h3") {
      const int level = n.tag == u"h2" ? 2 : 3;
      const QString text = jsTrim(n.textContent());
      if (text.isEmpty()) return false;
      int& count = seen[QString::number(level) + u'|' + text];
      out.push_back({level, text, int(out.size()), _anchorId(level, text, count)});
      ++count;
      return false;
    }
    return n.tag != u"pre" && n.tag != u"code";
  });
  return out;
}

// ---- The anchors ---------------------------------------------------------------------------

struct Registered {
  std::weak_ptr<Anchor> ref;
  const Anchor* raw = nullptr;  // the weak reference is already empty in the destructor
};

// Never destroyed: an anchor held by another process-wide cache may outlive it.
QHash<QString, Registered>& anchors() {
  static auto* all = new QHash<QString, Registered>;
  return *all;
}

const QEasingCurve& standardCurve() {
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.2, 0), QPointF(0, 1), QPointF(1, 1));
    return c;
  }();
  return curve;
}

constexpr qreal kAlignment = 0.1;

// ---- Heading spans -------------------------------------------------------------------------

constexpr int kDeepestSpan = 64;

struct SpanCtx {
  TextStyle style;  // with its colour
  bool italic = false;
};

void span(const md::Nodes& nodes, const SpanCtx& ctx, const AppTokens& tokens, int depth,
          std::vector<md::FlowBlock::Run>& runs) {
  const auto plain = [&](QString text, const SpanCtx& c) {
    text.replace(u'\n', u' ');
    if (text.isEmpty()) return;
    md::FlowBlock::Run run;
    run.text = std::move(text);
    run.style = c.style;
    run.italic = c.italic;
    runs.push_back(std::move(run));
  };
  for (const md::NodePtr& n : nodes) {
    if (!n) continue;
    if (!n->isElement()) {
      plain(n->text, ctx);
      continue;
    }
    const md::Nodes none;
    const md::Nodes& kids = n->children ? *n->children : none;
    if (depth >= kDeepestSpan) {
      plain(n->textContent(), ctx);
    } else if (n->tag == u"strong") {
      SpanCtx c = ctx;
      c.style = AppText::weight(ctx.style, 700);
      c.style.color = ctx.style.color;
      span(kids, c, tokens, depth + 1, runs);
    } else if (n->tag == u"em") {
      SpanCtx c = ctx;
      c.italic = true;
      span(kids, c, tokens, depth + 1, runs);
    } else if (n->tag == u"code") {
      QString text = n->textContent();
      text.replace(u'\n', u' ');
      if (text.isEmpty()) continue;
      md::FlowBlock::Run run;
      run.text = text;
      run.style = ctx.style;
      run.style.family = AppText::monoFamily();
      run.style.size = ctx.style.size * 0.88;
      run.style.axes.clear();
      run.style.features.clear();
      run.background = tokens.card;
      run.italic = ctx.italic;
      runs.push_back(std::move(run));
    } else {
      plain(n->textContent(), ctx);
    }
  }
}

// ---- The contents box ------------------------------------------------------------------------

struct TocLook {
  QMarginsF outer{2, 2, 2, 6};
  QMarginsF header{12, 10, 12, 10};
  qreal iconGap = 8;
  qreal listInset = 4;     // the entries' hover panels inside the box
  qreal listBottom = 6;
  qreal entryPadV = 7;
  qreal entryPadRight = 12;
  qreal entryRadius = 8;
  int entryLines = 2;
};
const TocLook& look() {
  static const TocLook l;
  return l;
}

// Open flags by turn key, the oldest first; only open ones are kept.
QStringList& openFlags() {
  static QStringList keys;
  return keys;
}


}  // namespace

QString _anchorId(int level, const QString& text, int occurrence) {
  return QStringLiteral("h%1|%2|%3").arg(QString::number(level), text, QString::number(occurrence));
}

std::vector<TocEntry> tocEntries(const QString& text) {
  if (!text.contains(QLatin1String("##"))) return {};
  if (const std::vector<TocEntry>* hit = tocCache().touch(text)) return *hit;
  const md::Nodes nodes = MarkdownParses::nodes(
      QStringLiteral("toc"), text,
      [] {
        return MarkdownParses::ParseLines([](const QStringList& lines) {
          md::Document::Options options;
          options.extensions = &fastCommonMarkSet();
          options.encodeHtml = false;
          md::Document doc(std::move(options));
          return doc.parseLines(lines);
        });
      },
      false);
  std::vector<TocEntry> entries = collect(nodes);
  if (text.size() <= kLongestCached) tocCache().put(text, entries, text.size());
  return entries;
}

void clearTocCacheForTests() { tocCache().clear(); }
int tocCacheSizeForTests() { return tocCache().size(); }
qint64 tocCacheCharsForTests() { return tocCache().cost(); }

// ---- Anchor ------------------------------------------------------------------------------------

Anchor::Anchor(QString key, feed::BlockPtr child) : _key(std::move(key)), _child(std::move(child)) {
  adopt(*_child);
}

std::shared_ptr<Anchor> Anchor::create(QString key, feed::BlockPtr child) {
  std::shared_ptr<Anchor> a(new Anchor(std::move(key), std::move(child)));
  a->_register();
  return a;
}

Anchor::~Anchor() { _unregister(_key); }

void Anchor::_register() {
  if (_key.isEmpty()) return;
  anchors().insert(_key, {std::static_pointer_cast<Anchor>(shared_from_this()), this});
}

void Anchor::_unregister(const QString& key) {
  auto& all = anchors();
  if (auto it = all.find(key); it != all.end() && it->raw == this) all.erase(it);
}

void Anchor::setKey(QString key) {
  if (key == _key) return;
  _unregister(_key);
  _key = std::move(key);
  _register();
}

std::shared_ptr<Anchor> Anchor::find(const QString& key) {
  auto& all = anchors();
  auto it = all.find(key);
  if (it == all.end()) return nullptr;
  std::shared_ptr<Anchor> a = it->ref.lock();
  if (!a) all.erase(it);
  return a;
}

void Anchor::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  if (const feed::FeedView::PaintingRow* row = feed::FeedView::paintingRow())
    _place = Place{row->view, row->key, env.origin};
  _child->notePainted(env);
  _child->paint(p, at, env);
}

std::optional<feed::Hit> Anchor::hitTest(QPointF point) const { return _child->hitTest(point); }

void Anchor::place(QWidget* viewport, const std::optional<QRectF>& rect) { _child->place(viewport, rect); }

// ---- HeadingBuilder ------------------------------------------------------------------------

std::optional<md::Built> HeadingBuilder::visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                                           const TextStyle* preferred, const TextStyle* parent) {
  const int level = element.tag == u"h2" ? 2 : 3;
  const QString text = jsTrim(element.textContent());
  const QString counted = QString::number(level) + u'|' + text;
  const auto seen = _last.constFind(counted);
  const int occurrence = seen == _last.cend() ? 0 : seen.value() + 1;
  _last.insert(counted, occurrence);

  const AppTokens& tokens = context.tokens ? *context.tokens : AppTokens::light();
  SpanCtx ctx;
  ctx.style = preferred ? *preferred : parent ? *parent : AppText::body();
  if (!ctx.style.color.isValid()) ctx.style.color = parent && parent->color.isValid() ? parent->color : tokens.text;
  std::vector<md::FlowBlock::Run> runs;
  if (element.children) span(*element.children, ctx, tokens, 0, runs);
  if (runs.empty()) return std::nullopt;  // as the default: nothing to show
  auto flow = std::make_shared<md::FlowBlock>(std::move(runs), std::vector<md::FlowBlock::Link>{}, ctx.style);
  flow->setHeading(level);
  feed::BlockPtr view = flow;
  if (_turnId.isEmpty() || text.isEmpty()) return md::Built::ofBlock(view);
  return md::Built::ofBlock(Anchor::create(_turnId + u'|' + _anchorId(level, text, occurrence), view));
}

bool scrollToHeading(const QString& turnKey, const QString& anchorId, std::chrono::milliseconds duration) {
  const std::shared_ptr<Anchor> anchor = Anchor::find(turnKey + u'|' + anchorId);
  if (!anchor) return false;
  // Where it sits now: its row painted again, else every built row of every
  // feed (a heading that was never on screen has not been painted).
  const std::optional<Anchor::Place> was = anchor->paintedPlace();
  anchor->forgetPlace();
  if (was)
    if (auto* view = qobject_cast<feed::FeedView*>(was->view.data())) view->paintRowAside(was->rowKey);
  if (!anchor->paintedPlace()) {
    const QList<feed::FeedView*> views = feed::FeedView::views();
    for (feed::FeedView* view : views) {
      for (const QString& key : view->laidOutKeys()) {
        view->paintRowAside(key);
        if (anchor->paintedPlace()) break;
      }
      if (anchor->paintedPlace()) break;
    }
  }
  const std::optional<Anchor::Place> place = anchor->paintedPlace();
  if (!place) return false;
  auto* view = qobject_cast<feed::FeedView*>(place->view.data());
  if (!view) return false;
  const auto to = view->offsetShowing(place->rowKey, place->origin.y(), anchor->lastSize().height(), kAlignment);
  if (!to) return false;
  view->animateTo(*to, duration, standardCurve());
  return true;
}

// ---- ReplyToc ------------------------------------------------------------------------------------

ReplyToc::ReplyToc(QString turnKey, std::vector<TocEntry> entries, core::Clock& clock)
    : _turnKey(std::move(turnKey)), _clock(clock), _entries(std::move(entries)) {
  _open = !_turnKey.isEmpty() && openFlags().contains(_turnKey);
  _turnFrom = _turnTo = _open ? 0.5 : 0;
  _label = std::make_shared<feed::TextBlock>(headerText(int(_entries.size())), AppText::label(), QColor());
  _label->setSingleLine(true);
  const TextStyle style = entryStyle();
  for (const TocEntry& e : _entries) {
    QString shown = e.text;
    shown.replace(u'\n', u' ');
    Line line;
    line.text = std::make_shared<feed::TextBlock>(shown, style, QColor(), look().entryLines);
    _lines.push_back(std::move(line));
  }
}

ReplyToc::~ReplyToc() = default;

QString ReplyToc::headerText(int count) { return QStringLiteral("Содержание · %1").arg(count); }

TextStyle ReplyToc::entryStyle() {
  TextStyle s;
  s.family = AppText::sansFamily();
  s.size = 13;
  s.height = 17.0 / 13.0;
  return AppText::weight(s, 500);
}

void ReplyToc::clearFlagsForTests() { openFlags().clear(); }

qreal ReplyToc::chevronTurns(bool reducedMotion) const {
  if (reducedMotion) return _turnTo;
  const qreal t = std::clamp<qreal>(qreal(_now() - _turnStart) / kTurnMs, 0, 1);
  return _turnFrom + (_turnTo - _turnFrom) * t;
}

void ReplyToc::toggle() {
  _turnFrom = chevronTurns(_reduced);
  _open = !_open;
  _turnTo = _open ? 0.5 : 0;
  _turnStart = _now();
  if (!_turnKey.isEmpty()) {
    QStringList& flags = openFlags();
    flags.removeAll(_turnKey);
    if (_open) flags.push_back(_turnKey);
    while (flags.size() > kMostKeptFlags) flags.pop_front();
  }
  markDirty();
}

void ReplyToc::tapEntry(int index) {
  if (index < 0 || index >= int(_entries.size())) return;
  const std::chrono::milliseconds duration(_reduced ? 0 : kScrollMs);
  scrollToHeading(_turnKey, _entries[std::size_t(index)].anchorId, duration);
}

void ReplyToc::_askFrame() const {
  if (_frameAsked) return;
  _frameAsked = true;
  std::weak_ptr<int> alive = _alive;
  auto* self = const_cast<ReplyToc*>(this);
  QTimer::singleShot(16, [alive, self] {
    if (!alive.lock()) return;
    self->_frameAsked = false;
    self->markDirty(false);
  });
}

QSizeF ReplyToc::layout(qreal width) {
  const TocLook& l = look();
  const qreal boxW = std::max<qreal>(0, width - l.outer.left() - l.outer.right());
  const qreal labelW = std::max<qreal>(0, boxW - l.header.left() - l.header.right() - 2 * kIcon - 2 * l.iconGap);
  const QSizeF label = _label->size(labelW);
  const qreal headerH = std::max(kIcon, label.height()) + l.header.top() + l.header.bottom();
  _box = QRectF(l.outer.left(), l.outer.top(), boxW, headerH);
  _header = _box;
  qreal y = _header.bottom();
  if (_open && !_lines.empty()) {
    const qreal left = _box.left() + l.listInset;
    const qreal lineW = std::max<qreal>(0, boxW - 2 * l.listInset);
    for (std::size_t i = 0; i < _lines.size(); ++i) {
      Line& line = _lines[i];
      const qreal indent = indentOf(_entries[i].level);
      const qreal textW = std::max<qreal>(0, lineW - indent - l.entryPadRight);
      const QSizeF size = line.text->size(textW);
      line.rect = QRectF(left, y, lineW, size.height() + 2 * l.entryPadV);
      line.textRect = QRectF(left + indent, y + l.entryPadV, size.width(), size.height());
      y = line.rect.bottom();
    }
    y += l.listBottom;
  }
  _box.setBottom(y);
  return QSizeF(width, y + l.outer.bottom());
}

QRectF ReplyToc::entryRect(int index) const {
  if (!_open || index < 0 || index >= int(_lines.size())) return {};
  return _lines[std::size_t(index)].rect;
}

QRectF ReplyToc::entryTextRect(int index) const {
  if (!_open || index < 0 || index >= int(_lines.size())) return {};
  return _lines[std::size_t(index)].textRect;
}

QColor ReplyToc::entryColor(int index, const AppTokens& tokens) const {
  if (index < 0 || index >= int(_entries.size())) return {};
  return _entries[std::size_t(index)].level == 2 ? tokens.text : tokens.text3;
}

void ReplyToc::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
  const TocLook& l = look();
  _reduced = env.reducedMotion;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = _box.translated(at);
  p.setPen(QPen(t.border, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

  const QRectF header = _header.translated(at);
  const QString headerKey = headerHitKey();
  if (env.pressedKey == headerKey || env.hoverKey == headerKey) {
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius, kRadius);
    p.setClipPath(clip, Qt::IntersectClip);
    p.fillRect(header, env.pressedKey == headerKey ? t.pressed : t.hover);
    p.setClipping(false);
  }
  const qreal midY = header.center().y();
  const QRectF listIcon(header.left() + l.header.left(), midY - kIcon / 2, kIcon, kIcon);
  LucideIcon::paint(p, listIcon, LucideIcon::pathOf(QStringLiteral("list")), t.text3, 1.75);
  _label->setColor(t.text2);
  const QSizeF label = _label->lastSize();
  const QPointF labelAt(listIcon.right() + l.iconGap, midY - label.height() / 2);
  _label->notePainted(env.shifted(labelAt - at));
  _label->paint(p, labelAt, env.shifted(labelAt - at));

  const qreal turns = chevronTurns(env.reducedMotion);
  const QRectF chevron(header.right() - l.header.right() - kIcon, midY - kIcon / 2, kIcon, kIcon);
  p.save();
  p.translate(chevron.center());
  p.rotate(turns * 360);
  LucideIcon::paint(p, QRectF(-kIcon / 2, -kIcon / 2, kIcon, kIcon), LucideIcon::pathOf(QStringLiteral("chevron-down")),
                    t.text3, 1.75);
  p.restore();
  if (!env.reducedMotion && turns != _turnTo) _askFrame();

  if (_open) {
    for (std::size_t i = 0; i < _lines.size(); ++i) {
      const Line& line = _lines[i];
      const QString key = entryHitKey(int(i));
      if (env.pressedKey == key || env.hoverKey == key) {
        p.setPen(Qt::NoPen);
        p.setBrush(env.pressedKey == key ? t.pressed : t.hover);
        p.drawRoundedRect(line.rect.translated(at), l.entryRadius, l.entryRadius);
      }
      line.text->setColor(entryColor(int(i), t));
      const QPointF textAt = line.textRect.topLeft() + at;
      const feed::PaintEnv e = env.shifted(line.textRect.topLeft());
      line.text->notePainted(e);
      line.text->paint(p, textAt, e);
    }
  }
  p.restore();
  // The header, then the open list's entries, as stops of the keyboard walk.
  std::vector<QRectF> stops{_header};
  QStringList names{_label->plainText()};
  for (std::size_t i = 0; _open && i < _lines.size(); ++i) {
    stops.push_back(_lines[i].rect);
    names << _entries[i].text;
  }
  feed::noteTargets(*this, env, stops, names);
}

std::optional<feed::Hit> ReplyToc::hitTest(QPointF point) const {
  std::weak_ptr<int> alive = _alive;
  auto* self = const_cast<ReplyToc*>(this);
  if (_header.contains(point)) {
    feed::Hit hit;
    hit.key = headerHitKey();
    hit.rect = _header;
    hit.press = [alive, self](QPoint, QRect) {
      if (alive.lock()) self->toggle();
    };
    return hit;
  }
  if (!_open) return std::nullopt;
  for (std::size_t i = 0; i < _lines.size(); ++i) {
    if (!_lines[i].rect.contains(point)) continue;
    feed::Hit hit;
    hit.key = entryHitKey(int(i));
    hit.rect = _lines[i].rect;
    if (_lines[i].text->cut()) hit.tooltip = _entries[i].text;
    hit.press = [alive, self, i](QPoint, QRect) {
      if (alive.lock()) self->tapEntry(int(i));
    };
    return hit;
  }
  return std::nullopt;
}

// ---- The slot ------------------------------------------------------------------------------------

feed::BlockPtr tocAbove(QWidget*, const ReplyInfo& info) {
  if (info.text.size() < 2500) return nullptr;
  std::vector<TocEntry> entries = tocEntries(info.text);
  if (entries.size() < 4) return nullptr;
  return std::make_shared<ReplyToc>(info.turnKey, std::move(entries),
                                    info.env.clock ? *info.env.clock : core::systemClock());
}

}  // namespace rich
