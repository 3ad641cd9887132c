#include "forms/choice_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include "core/failures.h"
#include "core/js_text.h"
#include "markdown/md_build.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_hash.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "reply/rich_elements.h"

VELMORA_LOG_AREA("velmora.forms")

namespace forms {

namespace {

// The card's own focus: hands its keys to the view.
class KeyCatcher : public QWidget {
 public:
  explicit KeyCatcher(std::function<bool(const QKeyEvent&)> onKey) : _onKey(std::move(onKey)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("choice"));
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (_onKey && _onKey(*event))
      event->accept();
    else
      event->ignore();
  }

 private:
  std::function<bool(const QKeyEvent&)> _onKey;
};

BoxLook panelLook() {
  const AppTokens& t = tokens();
  BoxLook look;
  look.padding = QMarginsF(16, 14, 16, 14);
  look.fill = t.card;
  look.border = t.divider;
  look.radius = 18;
  look.stretch = true;
  return look;
}

std::optional<int> digitOf(const QKeyEvent& event) {
  const int k = event.key();
  if (k >= Qt::Key_1 && k <= Qt::Key_9) return k - Qt::Key_0;
  return std::nullopt;
}

constexpr int kSwitchMs = 150;
constexpr int kMarkMs = 100;

// The question panel and, while a change runs, the one leaving: both at the
// top left, fading and sliding by 6 % of their width; only the incoming one
// is hit and holds widgets.
class SwitchBlock : public feed::WrapperBlock {
 public:
  SwitchBlock(feed::BlockPtr in, feed::BlockPtr out, qreal sign, std::function<qreal(bool reduced)> progress,
              std::function<void()> ended)
      : _in(std::move(in)), _out(std::move(out)), _sign(sign), _progress(std::move(progress)), _ended(std::move(ended)) {
    adopt(*_in);
  }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    notePainted(env);
    const qreal v = _out ? _progress(env.reducedMotion) : 1;
    if (v >= 1) {
      if (_out) _finish();
      WrapperBlock::paint(p, at, env);
      return;
    }
    static const QEasingCurve curve = curves::easeOutQuint();
    const auto layer = [&](feed::Block& b, qreal shown) {
      p.save();
      p.setOpacity(p.opacity() * shown);
      const QPointF offset(_sign * 0.06 * b.lastSize().width() * (1 - shown), 0);
      b.paint(p, at + offset, env.shifted(offset));
      p.restore();
    };
    layer(*_out, curve.valueForProgress(1 - v));
    layer(*_in, curve.valueForProgress(v));
  }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override {
    if (_out) _out->place(viewport, std::nullopt);
    WrapperBlock::place(viewport, rect);
  }

 protected:
  QSizeF layout(qreal width) override {
    QSizeF s = _in->size(width);
    if (_out) s.setHeight(std::max(s.height(), _out->size(width).height()));
    return s;
  }
  feed::Block* inner() const override { return _in.get(); }

 private:
  // Ends the change after this paint: the leaving panel goes and the height follows the new one.
  void _finish() const {
    std::weak_ptr<feed::Block> weak = const_cast<SwitchBlock*>(this)->weak_from_this();
    QTimer::singleShot(0, [weak] {
      auto self = std::static_pointer_cast<SwitchBlock>(weak.lock());
      if (!self || !self->_out) return;
      self->_out.reset();
      if (self->_ended) self->_ended();
      self->markDirty();
    });
  }

  feed::BlockPtr _in;
  mutable feed::BlockPtr _out;
  qreal _sign;
  std::function<qreal(bool)> _progress;
  std::function<void()> _ended;
};

// The ranking rows one under another; while one is dragged it follows the
// pointer, lifted above the others, which make room where it would land.
class RankListBlock : public feed::ChildrenBlock {
 public:
  // The dragged place and the pointer's travel; none: no drag.
  using Drag = std::function<std::optional<std::pair<int, qreal>>()>;
  RankListBlock(std::vector<feed::BlockPtr> rows, Drag drag, std::function<qreal(bool)> lift,
                std::function<void()> frame)
      : _drag(std::move(drag)), _lift(std::move(lift)), _frame(std::move(frame)) {
    for (auto& r : rows) addChild(std::move(r));
  }

  static constexpr qreal kGap = 4;

  // The top of the row dragged from `from` by `dy`, kept inside the list.
  qreal draggedTop(int from, qreal dy) const {
    const QRectF r = childRect(std::size_t(from));
    return std::clamp(r.top() + dy, 0.0, std::max(0.0, lastSize().height() - r.height()));
  }
  // Where that row lands, counted after its removal: the slot whose top lies nearest.
  int landing(int from, qreal dy) const {
    const int n = int(_children.size());
    if (from < 0 || from >= n) return from;
    const qreal top = draggedTop(from, dy);
    int best = 0;
    qreal bestDistance = std::abs(top), slot = 0;
    for (int p = 0, k = 0; p < n; ++p) {
      if (p == from) continue;
      slot += _rects[std::size_t(p)].height() + kGap;
      ++k;
      if (const qreal d = std::abs(slot - top); d < bestDistance) {
        bestDistance = d;
        best = k;
      }
    }
    return best;
  }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    notePainted(env);
    const auto drag = _drag ? _drag() : std::nullopt;
    const int n = int(std::min(_children.size(), _rects.size()));
    if (!drag || drag->first < 0 || drag->first >= n) {
      ChildrenBlock::paint(p, at, env);
      return;
    }
    const int from = drag->first, to = landing(from, drag->second);
    const auto draw = [&](int i, qreal y) {
      const QPointF offset(_rects[std::size_t(i)].left(), y);
      const feed::PaintEnv childEnv = env.shifted(offset);
      _children[std::size_t(i)]->notePainted(childEnv);
      _children[std::size_t(i)]->paint(p, at + offset, childEnv);
    };
    qreal y = 0;
    for (int i = 0, k = 0; i < n; ++i) {
      if (i == from) continue;
      if (k == to) y += _rects[std::size_t(from)].height() + kGap;
      draw(i, y);
      y += _rects[std::size_t(i)].height() + kGap;
      ++k;
    }
    const qreal lifted = _lift(env.reducedMotion);
    const QRectF r(at + QPointF(_rects[std::size_t(from)].left(), draggedTop(from, drag->second)),
                   _rects[std::size_t(from)].size());
    if (lifted > 0 && env.tokens) {
      QList<BoxShadow> shadow = env.tokens->shadowMd;
      for (BoxShadow& s : shadow) s.color.setAlphaF(s.color.alphaF() * lifted);
      paintShadows(p, r, 10, shadow);
    }
    draw(from, r.top() - at.y());
    if (lifted < 1 && !env.reducedMotion && _frame) _frame();
  }

 protected:
  QSizeF layout(qreal width) override {
    _rects.assign(_children.size(), QRectF());
    qreal y = 0;
    for (std::size_t i = 0; i < _children.size(); ++i) {
      const QSizeF s = _children[i]->size(width);
      _rects[i] = QRectF(QPointF(0, y), QSizeF(width, s.height()));
      y += s.height() + kGap;
    }
    return {width, std::max<qreal>(0, y - kGap)};
  }

 private:
  Drag _drag;
  std::function<qreal(bool)> _lift;
  std::function<void()> _frame;
};

// Runs `up` when the left button comes up anywhere in the app.
class ReleaseWatch : public QObject {
 public:
  explicit ReleaseWatch(std::function<void()> up) : _up(std::move(up)) { qApp->installEventFilter(this); }
  ~ReleaseWatch() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      auto up = _up;  // may delete this watch
      QTimer::singleShot(0, [up] { up(); });
    }
    return false;
  }

 private:
  std::function<void()> _up;
};

}  // namespace

std::map<QString, QString>& sentChoices() {
  static std::map<QString, QString> sent;
  return sent;
}

namespace {

// Views that have been built, so that an answer recorded after its view was
// rebuilt (the reply stopped being the last one as the answer went out)
// reaches the view that shows the message now.
std::vector<std::weak_ptr<ActionBlock>>& builtViews() {
  static std::vector<std::weak_ptr<ActionBlock>> views;
  return views;
}

void recordSent(const QString& key, const QString& summary) {
  sentChoices()[key] = summary;
  auto& views = builtViews();
  std::erase_if(views, [](const std::weak_ptr<ActionBlock>& v) { return v.expired(); });
  for (const auto& weak : std::vector(views))
    if (auto v = std::static_pointer_cast<ChoiceBlockView>(weak.lock()); v && v->key() == key) v->refresh();
}

}  // namespace

bool typingNow() {
  QWidget* w = QApplication::focusWidget();
  if (!w) return false;
  if (auto* line = qobject_cast<QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (auto* rich = qobject_cast<QTextEdit*>(w)) return !rich->isReadOnly();
  return false;
}

ChoiceBlockView::ChoiceBlockView(feed::RichBlockContext env, std::shared_ptr<const ChoiceBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {}

ChoiceBlockView::~ChoiceBlockView() { *_alive = false; }

QString ChoiceBlockView::key() const {
  QStringList qs;
  for (const ChoiceQuestion& q : _block->questions) qs << q.q;
  return _env.messageId.value_or(_env.turnId) + QLatin1Char('|') + fnv1a32Hex(qs.join(QLatin1Char('|')));
}

bool ChoiceBlockView::interactive() const { return bool(_env.send) && _env.last && !_env.live && !_env.snapshot; }

ChoiceBlockView::Face ChoiceBlockView::face() const {
  if (sentChoices().count(key())) return Face::done;
  return interactive() ? Face::card : Face::listing;
}

void ChoiceBlockView::_ensureState() {
  const std::size_t n = _block->questions.size();
  if (_picked.size() == n) return;
  _picked.assign(n, {});
  _order.assign(n, {});
  _other.clear();
  _other.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    for (int o = 0; o < int(_block->questions[i].options.size()); ++o) _order[i].push_back(o);
  _step = 0;
}

QString ChoiceBlockView::other(int q) const {
  if (q < 0 || std::size_t(q) >= _other.size() || !_other[std::size_t(q)]) return {};
  // The field's length limit may leave half of a pair at the end: it is not sent.
  QString text = _other[std::size_t(q)]->text();
  if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
  return text;
}

AppTextField* ChoiceBlockView::otherField(int q) const {
  return q >= 0 && std::size_t(q) < _other.size() ? _other[std::size_t(q)].get() : nullptr;
}

bool ChoiceBlockView::answered(int q) const {
  const ChoiceQuestion& question = _block->questions[std::size_t(q)];
  if (question.isRank()) return true;
  const int count = int(_picked[std::size_t(q)].size()) + (jsTrim(other(q)).isEmpty() ? 0 : 1);
  if (question.isMulti()) return question.min <= count && count <= question.max;
  return count == 1;
}

void ChoiceBlockView::toggle(int q, int option) {
  _ensureState();
  if (q < 0 || std::size_t(q) >= _picked.size()) return;
  const ChoiceQuestion& question = _block->questions[std::size_t(q)];
  if (option < 0 || option >= int(question.options.size()) || question.isRank()) return;
  std::vector<int>& picked = _picked[std::size_t(q)];
  if (!question.isMulti()) {
    picked = {option};
    if (auto* field = otherField(q); field && !field->text().isEmpty()) field->setText(QString());
  } else if (auto it = std::find(picked.begin(), picked.end(), option); it != picked.end()) {
    picked.erase(it);
  } else if (int(picked.size()) + (jsTrim(other(q)).isEmpty() ? 0 : 1) < question.max) {
    picked.push_back(option);
  }
  rebuild();
}

void ChoiceBlockView::typed(int q) {
  if (q < 0 || std::size_t(q) >= _picked.size()) return;
  if (!_block->questions[std::size_t(q)].isMulti() && !jsTrim(other(q)).isEmpty()) _picked[std::size_t(q)].clear();
  rebuild();
}

void ChoiceBlockView::move(int q, int from, int to) {
  _ensureState();
  if (q < 0 || std::size_t(q) >= _order.size()) return;
  std::vector<int>& order = _order[std::size_t(q)];
  if (to < 0 || to >= int(order.size()) || from < 0 || from >= int(order.size())) return;
  const int item = order[std::size_t(from)];
  order.erase(order.begin() + from);
  order.insert(order.begin() + to, item);
  rebuild();
}

void ChoiceBlockView::go(int delta) {
  _ensureState();
  _back = delta < 0;
  _step = std::clamp(_step + delta, 0, int(_block->questions.size()) - 1);
  rebuild();
}

Tween& ChoiceBlockView::_mark(int q, int option) {
  auto it = _marks.find({q, option});
  if (it == _marks.end()) it = _marks.emplace(std::make_pair(q, option), Tween(kMarkMs, QEasingCurve::Linear)).first;
  return it->second;
}

qreal ChoiceBlockView::markShown(int q, int option, bool reduced) const {
  auto it = _marks.find({q, option});
  return it == _marks.end() ? 0 : it->second.at(motionNow(_env.clock), reduced);
}

qreal ChoiceBlockView::switchShown(bool reduced) const {
  if (!_outgoing || reduced) return 1;
  return std::clamp<qreal>(qreal(motionNow(_env.clock) - _switchStart) / kSwitchMs, 0, 1);
}

void ChoiceBlockView::_endSwitch() { _outgoing.reset(); }

qreal ChoiceBlockView::liftShown(bool reduced) const { return _drag ? _lift.at(motionNow(_env.clock), reduced) : 0; }

void ChoiceBlockView::dragBy(int q, int place, qreal dy) {
  _ensureState();
  if (q != _step || q < 0 || std::size_t(q) >= _order.size() || place < 0 || place >= int(_order[std::size_t(q)].size()))
    return;
  if (!_drag) {
    _drag = RankDrag{q, place, 0};
    _lift.jump(0);
    _lift.aim(1, motionNow(_env.clock));
    std::weak_ptr<bool> alive = _alive;
    _release = std::make_unique<ReleaseWatch>([this, alive] {
      if (!alive.expired()) drop();
    });
  }
  if (_drag->q != q || _drag->from != place) return;
  _drag->dy += dy;
  markDirty(false);
}

int ChoiceBlockView::dropPlace() const {
  if (!_drag) return -1;
  auto list = std::static_pointer_cast<RankListBlock>(_rankShown.lock());
  return list ? list->landing(_drag->from, _drag->dy) : _drag->from;
}

void ChoiceBlockView::drop() {
  if (!_drag) return;
  const RankDrag drag = *_drag;
  const int to = dropPlace();
  _drag.reset();
  _release.reset();
  if (to != drag.from && to >= 0)
    move(drag.q, drag.from, to);
  else
    rebuild();
}

void ChoiceBlockView::next() {
  _ensureState();
  if (!answered(_step)) return;
  if (_step + 1 < int(_block->questions.size())) {
    go(1);
    return;
  }
  QStringList answers;
  for (int i = 0; i < int(_block->questions.size()); ++i)
    answers << choiceAnswerText(_block->questions[std::size_t(i)], _order[std::size_t(i)], other(i),
                                _picked[std::size_t(i)]);
  _send(choiceMessage(*_block, answers), choiceSummary(answers));
}

void ChoiceBlockView::skip() { _send(choiceSkipMessage(), choiceSkipSummary()); }

void ChoiceBlockView::_send(QString message, QString summary) {
  if (_busy || sentChoices().count(key()) || !interactive()) return;
  _busy = true;
  rebuild();
  auto send = _env.send;
  auto say = _env.say;
  std::weak_ptr<bool> alive = _alive;
  auto weak = weakSelf();
  const QString blockKey = key();
  platform::outlivingCall([](decltype(send) send, QString message, QString summary, QString blockKey,
                       std::weak_ptr<bool> alive, std::weak_ptr<ActionBlock> weak,
                       decltype(say) say) -> QCoro::Task<> {
    bool ok = false;
    try {
      ok = co_await send(message);
    } catch (...) {
      logDropped(lcArea(), "choice answer");
      ok = false;
    }
    // The answer went into the chat: recorded also when this view has been
    // rebuilt meanwhile, so the view showing the message turns to its done row.
    if (ok) recordSent(blockKey, summary);
    auto self = std::static_pointer_cast<ChoiceBlockView>(weak.lock());
    if (alive.expired() || !self) co_return;
    self->_busy = false;
    self->rebuild();
    if (!ok && say) say(QStringLiteral("Не удалось отправить ответ"), FailureKind::other);
  }, send, std::move(message), std::move(summary), blockKey, alive, weak, say);
}

bool ChoiceBlockView::onKey(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
  if (face() != Face::card || typingNow()) return false;
  _ensureState();
  const int k = event.key();
  if (k == Qt::Key_Escape) {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
    return true;
  }
  if (k == Qt::Key_Return || k == Qt::Key_Enter) {
    next();
    return true;
  }
  const auto digit = digitOf(event);
  if (!digit) return false;
  const ChoiceQuestion& q = _block->questions[std::size_t(_step)];
  if (q.isRank() || *digit > int(q.options.size())) return false;
  toggle(_step, *digit - 1);
  return true;
}

void ChoiceBlockView::_focusCard() {
  if (_keys && !typingNow()) _keys->setFocus(Qt::OtherFocusReason);
}

void ChoiceBlockView::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  ActionBlock::place(viewport, rect);
  if (face() != Face::card) {
    if (_keys) {
      // Answered: the keys go nowhere rather than to the next field in the window.
      if (_keys->hasFocus()) _keys->clearFocus();
      _keys->hide();
    }
    return;
  }
  if (!rect) {
    if (_keys && !_keys->hasFocus()) _keys->hide();
    return;
  }
  if (!_keys) {
    std::weak_ptr<bool> alive = _alive;
    _keys = Owned<QWidget>(new KeyCatcher([this, alive](const QKeyEvent& e) { return !alive.expired() && onKey(e); }));
  }
  if (_keys->parentWidget() != viewport) _keys->setParent(viewport);
  if (std::size_t(_step) < _block->questions.size())
    _keys->setAccessibleName(_block->title ? *_block->title : _block->questions[std::size_t(_step)].q);
  _keys->setGeometry(rect->toAlignedRect());
  _keys->lower();
  _keys->show();
  if (!_focusAsked) {
    // The newest card takes the keys after its first frame, unless the user types.
    _focusAsked = true;
    std::weak_ptr<bool> alive = _alive;
    QTimer::singleShot(0, _keys.get(), [this, alive] {
      if (!alive.expired()) _focusCard();
    });
  }
}

void ChoiceBlockView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  if (face() == Face::card && _keys) {
    feed::AccessibleNode node;
    node.key = QStringLiteral("choice");
    node.role = QAccessible::Grouping;
    node.name = _keys->accessibleName();
    node.widget = _keys.get();
    env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
  }
  const std::size_t from = env.accessible ? env.accessible->size() : 0;
  ActionBlock::paint(p, at, env);
  // The digits pick an option also while the focus is on one of the card's stops.
  if (face() != Face::card || !env.accessible) return;
  auto* self = const_cast<ChoiceBlockView*>(this);
  std::weak_ptr<bool> alive = _alive;
  for (std::size_t i = from; i < env.accessible->size(); ++i) {
    feed::AccessibleNode& n = (*env.accessible)[i];
    if (n.keys || n.widget || !n.focusable()) continue;
    n.keys = [self, alive](const QKeyEvent& e) { return !alive.expired() && digitOf(e) && self->onKey(e); };
  }
}

std::optional<feed::Hit> ChoiceBlockView::hitTest(QPointF point) const {
  if (auto inner = ActionBlock::hitTest(point)) return inner;
  if (face() != Face::card || !QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
  feed::Hit hit;
  hit.key = QStringLiteral("choice-card");
  hit.rect = QRectF(QPointF(), lastSize());
  hit.cursor = Qt::ArrowCursor;
  std::weak_ptr<bool> alive = _alive;
  auto* self = const_cast<ChoiceBlockView*>(this);
  hit.press = [alive, self](QPoint, QRect) {
    if (!alive.expired()) self->_focusCard();
  };
  return hit;
}

// ---- faces ------------------------------------------------------------------------------------

void ChoiceBlockView::refresh() { rebuild(); }

feed::BlockPtr ChoiceBlockView::build() {
  if (!_listed) {
    _listed = true;
    builtViews().push_back(weakSelf());
  }
  auto outer = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  outer->add(spaceBlock(0, 8));
  switch (face()) {
    case Face::done: outer->add(_doneRow(sentChoices()[key()])); break;
    case Face::card: outer->add(_card()); break;
    case Face::listing: outer->add(_listing()); break;
  }
  outer->add(spaceBlock(0, 8));
  return outer;
}

feed::BlockPtr ChoiceBlockView::_doneRow(const QString& summary) {
  const AppTokens& t = tokens();
  auto text = std::make_shared<feed::TextBlock>(summary, rich::shown(AppText::desktop().body), t.text2, 1);
  text->setSingleLine(true);
  return rowBlock({iconBlock(QStringLiteral("check"), 16, t.green), text}, 8, 1);
}

feed::BlockPtr ChoiceBlockView::_listing() {
  const AppTokens& t = tokens();
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (_block->title) col->add(textBlock(*_block->title, rich::shown(AppText::desktop().title), t.text));
  for (const ChoiceQuestion& q : _block->questions) {
    col->add(textBlock(q.q, AppText::weight(rich::shown(AppText::desktop().body), 600), t.text2), col->children().empty() ? 0 : 8);
    col->add(spaceBlock(0, 4));
    for (const ChoiceOption& o : q.options)
      col->add(textBlock(QStringLiteral("•  ") + o.label, rich::shown(AppText::desktop().body), t.text3));
  }
  if (_env.live) col->add(textBlock(QStringLiteral("Дождитесь конца ответа"), rich::shown(AppText::desktop().caption), t.text3), 8);
  return boxBlock(col, panelLook());
}

feed::BlockPtr ChoiceBlockView::_card() {
  _ensureState();
  const AppTokens& t = tokens();
  const int n = int(_block->questions.size());
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (_block->title || n > 1) {
    std::vector<feed::BlockPtr> head{textBlock(_block->title.value_or(QString()), rich::shown(AppText::desktop().title), t.text, 2)};
    if (n > 1) {
      auto counter = std::make_shared<feed::TextBlock>(QStringLiteral("%1 из %2").arg(_step + 1).arg(n),
                                                       AppText::tnum(rich::shown(AppText::desktop().caption)), t.text3, 1);
      counter->setSingleLine(true);
      head.push_back(counter);
    }
    col->add(rowBlock(std::move(head), 8, 0));
  }
  if (n > 1) {
    std::vector<feed::BlockPtr> marks;
    for (int i = 0; i < n; ++i) {
      const bool current = i == _step;
      const QColor c = current ? t.accent : i < _step ? t.text3 : t.border;
      marks.push_back(std::make_shared<feed::PaintedBlock>(
          [current](qreal) { return QSizeF(current ? 18 : 6, 6); },
          [c](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(r, 3, 3);
            p.restore();
          }));
    }
    col->add(rowBlock(std::move(marks), 4), 10);
  }
  // The question panel, switched with a fade and a slide when the step changes.
  feed::BlockPtr panel = _question(_step);
  if (_panel && _panelStep != _step) {
    _outgoing = _panel;
    _switchStart = motionNow(_env.clock);
    _switchSign = _back ? -1 : 1;
  }
  _panel = panel;
  _panelStep = _step;
  std::weak_ptr<bool> alive = _alive;
  auto selfView = weakSelf();
  const auto progress = [this, alive, selfView](bool reduced) {
    if (alive.expired()) return qreal(1);
    const qreal v = switchShown(reduced);
    if (v < 1) askFrame(selfView);
    return v;
  };
  col->add(std::make_shared<SwitchBlock>(panel, _outgoing, _switchSign, progress,
                                         [this, alive] {
                                           if (!alive.expired()) _endSwitch();
                                         }),
           col->children().empty() ? 0 : 12);

  // Buttons: skip at the start, back and the primary button at the end.
  auto self = weakSelf();
  auto run = [self](void (ChoiceBlockView::*fn)()) {
    return [self, fn] {
      if (auto v = std::static_pointer_cast<ChoiceBlockView>(self.lock())) {
        v->_focusCard();
        (v.get()->*fn)();
      }
    };
  };
  std::vector<feed::BlockPtr> end;
  if (_step > 0)
    end.push_back(button({QStringLiteral("Назад"), {}, QStringLiteral("choice-back"), ButtonKind::text, !_busy},
                         [self] {
                           if (auto v = std::static_pointer_cast<ChoiceBlockView>(self.lock())) v->go(-1);
                         }));
  const bool last = _step + 1 == n;
  ButtonSpec primary{last ? _block->submit : QStringLiteral("Далее"), {}, QStringLiteral("choice-next"),
                     ButtonKind::primary, answered(_step) && !_busy, _busy};
  end.push_back(button(primary, run(&ChoiceBlockView::next)));
  std::vector<feed::BlockPtr> row;
  if (_block->skip)
    row.push_back(button({QStringLiteral("Пропустить"), {}, QStringLiteral("choice-skip"), ButtonKind::text, !_busy},
                         run(&ChoiceBlockView::skip)));
  row.push_back(endBlock(rowBlock(std::move(end), 4)));
  const int spread = int(row.size()) - 1;
  col->add(rowBlock(std::move(row), 8, spread), 12);

  auto box = boxBlock(col, panelLook());
  return box;
}

namespace {

// An option's row: tinted while picked.
BoxLook optionLook(const AppTokens& t, bool on) {
  BoxLook look;
  look.padding = QMarginsF(10, 8, 10, 8);
  look.minHeight = 44;
  look.radius = 10;
  look.stretch = true;
  if (on) look.fill = t.selected;
  return look;
}

}  // namespace

feed::BlockPtr ChoiceBlockView::_question(int qi) {
  const AppTokens& t = tokens();
  const ChoiceQuestion& q = _block->questions[std::size_t(qi)];
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
  col->add(textBlock(q.q, AppText::weight(rich::shown(AppText::desktop().body), 600), t.text));
  std::weak_ptr<feed::Block> self = weakSelf();
  auto view = [self] { return std::static_pointer_cast<ChoiceBlockView>(self.lock()); };
  // The mark of an option (or of the free answer, -1): filled as it is picked, over 100 ms.
  const auto mark = [this, &t, &q, qi, self](bool on, int option) {
    _mark(qi, option).aim(on ? 1 : 0, motionNow(_env.clock));
    const bool multi = q.isMulti();
    std::weak_ptr<bool> alive = _alive;
    return std::make_shared<feed::PaintedBlock>(
        [](qreal) { return QSizeF(20, 20); },
        [this, alive, self, qi, option, multi, &t](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
          if (alive.expired()) return;
          const qreal m = markShown(qi, option, env.reducedMotion);
          if (m != _marks.at({qi, option}).target()) askFrame(self);
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(QPen(mixColor(t.border, t.accent, m), 1.5));
          p.setBrush(m > 0 ? QBrush(mixColor(QColor(), t.accent, m)) : Qt::NoBrush);
          const QRectF box = r.adjusted(0.75, 0.75, -0.75, -0.75);
          if (multi)
            p.drawRoundedRect(box, 6, 6);
          else
            p.drawEllipse(box);
          if (m > 0) {
            p.setOpacity(p.opacity() * m);
            LucideIcon::paint(p, QRectF(r.center() - QPointF(6.5, 6.5), QSizeF(13, 13)),
                              LucideIcon::pathOf(QStringLiteral("check")), Qt::white, 2);
          }
          p.restore();
        });
  };
  const auto rowLook = [&t](bool on) { return optionLook(t, on); };

  if (q.isRank()) {
    col->add(_rankList(qi), 8);
    return col;
  }

  const std::vector<int>& picked = _picked[std::size_t(qi)];
  for (int oi = 0; oi < int(q.options.size()); ++oi) {
    const ChoiceOption& o = q.options[std::size_t(oi)];
    const bool on = std::find(picked.begin(), picked.end(), oi) != picked.end();
    std::vector<feed::BlockPtr> parts;
    if (oi < 9) {
      const QString digit = QString::number(oi + 1);
      parts.push_back(std::make_shared<feed::PaintedBlock>(
          [](qreal) { return QSizeF(18, 20); },
          [digit, &t](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
            p.save();
            p.setPen(t.text4);
            p.setFont(rich::shown(AppText::desktop().caption).font());
            p.drawText(r, Qt::AlignCenter, digit);
            p.restore();
          }));
    }
    parts.push_back(mark(on, oi));
    auto label = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
    label->add(textBlock(o.label, rich::shown(AppText::desktop().body), t.text));
    if (o.hint) label->add(textBlock(*o.hint, rich::shown(AppText::desktop().caption), t.text3));
    parts.push_back(label);
    const int labelAt = int(parts.size()) - 1;
    auto row = boxBlock(rowBlock(std::move(parts), 12, labelAt), rowLook(on));
    col->add(pressable(row, QStringLiteral("choice-opt-%1-%2").arg(qi).arg(oi), [view, qi, oi] {
      if (auto v = view()) {
        v->_focusCard();
        v->toggle(qi, oi);
      }
    }, {}, 10));
  }
  if (q.other) {
    if (!_other[std::size_t(qi)]) {
      AppTextField::Options options;
      options.hint = QStringLiteral("Свой вариант");
      std::weak_ptr<bool> alive = _alive;
      options.onChanged = [this, alive, qi](const QString&) {
        if (!alive.expired()) typed(qi);
      };
      auto* field = new AppTextField(options);
      if (field->lineEdit()) field->lineEdit()->setMaxLength(200);
      field->setObjectName(QStringLiteral("choice-other-%1").arg(qi));
      _other[std::size_t(qi)] = Owned<AppTextField>(field);
    }
    const bool on = !jsTrim(other(qi)).isEmpty();
    auto slot = std::make_shared<WidgetSlot>(_other[std::size_t(qi)].get());
    std::vector<feed::BlockPtr> parts{spaceBlock(18, 0), mark(on, -1), iconBlock(QStringLiteral("pencil"), 16, t.text3), slot};
    col->add(boxBlock(rowBlock(std::move(parts), 12, 3), rowLook(on)));
  }
  return col;
}

// A ranking: numbered rows with arrows and a drag handle, in the order picked so far.
feed::BlockPtr ChoiceBlockView::_rankList(int qi) {
  const AppTokens& t = tokens();
  const ChoiceQuestion& q = _block->questions[std::size_t(qi)];
  std::weak_ptr<feed::Block> self = weakSelf();
  auto view = [self] { return std::static_pointer_cast<ChoiceBlockView>(self.lock()); };
  const std::vector<int>& order = _order[std::size_t(qi)];
  std::vector<feed::BlockPtr> rows;
  for (int place = 0; place < int(order.size()); ++place) {
    const ChoiceOption& o = q.options[std::size_t(order[std::size_t(place)])];
    const QString rowKey = QStringLiteral("choice-rank-%1-%2").arg(qi).arg(order[std::size_t(place)]);
    auto number = std::make_shared<feed::PaintedBlock>(
        [](qreal) { return QSizeF(24, 24); },
        [place, &t](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(t.accentTint);
          p.drawEllipse(r);
          p.setPen(t.accentText);
          p.setFont(AppText::tnum(rich::shown(AppText::desktop().caption)).font());
          p.drawText(r, Qt::AlignCenter, QString::number(place + 1));
          p.restore();
        });
    auto label = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
    label->add(textBlock(o.label, rich::shown(AppText::desktop().body), t.text));
    if (o.hint) label->add(textBlock(*o.hint, rich::shown(AppText::desktop().caption), t.text3));
    const auto arrow = [&](const QString& icon, const QString& tip, const QString& suffix, int to, bool enabled) {
      auto glyph = iconBlock(icon, 16, enabled ? t.text2 : t.text4);
      auto box = boxBlock(glyph, {QMarginsF(8, 10, 8, 10)});
      if (!enabled) return box;
      return pressable(box, rowKey + suffix, [view, qi, place, to] {
        if (auto v = view()) {
          v->_focusCard();
          v->move(qi, place, to);
        }
      }, tip);
    };
    std::vector<feed::BlockPtr> parts{
        number, label, arrow(QStringLiteral("arrow-up"), QStringLiteral("Выше"), QStringLiteral("-up"), place - 1, place > 0),
        arrow(QStringLiteral("arrow-down"), QStringLiteral("Ниже"), QStringLiteral("-down"), place + 1,
              place + 1 < int(order.size())),
        _dragHandle(qi, place, rowKey + QStringLiteral("-drag"))};
    BoxLook look = optionLook(t, false);
    look.fill = t.card;
    look.border = t.divider;
    rows.push_back(boxBlock(rowBlock(std::move(parts), 10, 1), look));
  }
  std::weak_ptr<bool> alive = _alive;
  auto list = std::make_shared<RankListBlock>(
      std::move(rows),
      [this, alive, qi]() -> std::optional<std::pair<int, qreal>> {
        if (alive.expired() || !_drag || _drag->q != qi) return std::nullopt;
        return std::make_pair(_drag->from, _drag->dy);
      },
      [this, alive](bool reduced) { return alive.expired() ? qreal(0) : liftShown(reduced); },
      [self] { askFrame(self); });
  _rankShown = list;
  return list;
}

feed::BlockPtr ChoiceBlockView::_dragHandle(int qi, int place, const QString& key) {
  const AppTokens& t = tokens();
  std::weak_ptr<feed::Block> self = weakSelf();
  // A press on the handle drags at once, without waiting for a long press.
  auto hit = [self, qi, place, key](QPointF point, QSizeF size) -> std::optional<feed::Hit> {
    if (!QRectF(QPointF(), size).contains(point)) return std::nullopt;
    feed::Hit h;
    h.key = key;
    h.tooltip = QStringLiteral("Перетащить");
    h.rect = QRectF(QPointF(), size);
    h.cursor = Qt::OpenHandCursor;
    h.drag = [self, qi, place](QPointF d) {
      if (auto v = std::static_pointer_cast<ChoiceBlockView>(self.lock())) v->dragBy(qi, place, d.y());
    };
    return h;
  };
  return std::make_shared<feed::PaintedBlock>(
      [](qreal) { return QSizeF(28, 36); },
      [&t](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        LucideIcon::paint(p, QRectF(r.center() - QPointF(8, 8), QSizeF(16, 16)),
                          LucideIcon::pathOf(QStringLiteral("ellipsis-vertical")), t.text3, 1.75);
        p.restore();
      },
      hit);
}

feed::BlockPtr buildChoiceBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  auto block = rich::cachedBlockParse<ChoiceBlock>(QStringLiteral("choice"), body, &ChoiceBlock::parse);
  if (!block) return nullptr;
  return std::make_shared<ChoiceBlockView>(env, block);
}

}  // namespace forms
