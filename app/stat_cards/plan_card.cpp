#include "stat_cards/plan_card.h"

#include <QDateTime>
#include <QPainter>
#include <QRegularExpression>

#include "core/js_text.h"
#include "core/json.h"
#include "stat_cards/figure_parts.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "ui/kit/lucide.h"

namespace stat_cards {

namespace {

constexpr qint64 kTurnMs = 150;

// A dot that breathes while it lives.
class PulseDot : public feed::Block {
 public:
  PulseDot(qreal size, QColor color) : _size(size), _color(color) {}
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(_pulse.opacity(env));
    p.setPen(Qt::NoPen);
    p.setBrush(_color);
    p.drawEllipse(QRectF(at, QSizeF(_size, _size)));
    p.restore();
  }

 protected:
  QSizeF layout(qreal) override { return QSizeF(_size, _size); }

 private:
  qreal _size;
  QColor _color;
  rich::Pulse _pulse{this};
};

}  // namespace

PlanCard::PlanCard(std::shared_ptr<const PlanData> plan, bool card) : _plan(std::move(plan)), _card(card), _open(card) {}

void PlanCard::update(std::shared_ptr<const PlanData> plan, bool card) {
  if (card != _card) _open = card;
  _card = card;
  _plan = std::move(plan);
  _built = false;
  markDirty();
}

void PlanCard::toggle() {
  if (_card) return;
  _open = !_open;
  _turnedAt = _clock->epochMs();
  _built = false;
  markDirty();
}

qreal PlanCard::turn() const {
  const qreal target = _open ? 1 : 0;
  if (_turnedAt < 0 || reduceMotion.value_or(false)) return target;
  const qreal t = std::clamp<qreal>(qreal(_clock->epochMs() - _turnedAt) / kTurnMs, 0, 1);
  return _open ? t : 1 - t;
}

QString PlanCard::plainText() const { return _plan->description(); }

void PlanCard::_build() {
  const AppTokens& t = AppTokens::of(nullptr);
  const PlanData& plan = *_plan;
  auto icon = lineIcon(plan.complete() ? QStringLiteral("check") : QStringLiteral("list"), 16, t.text3, 1.75);
  auto summary = textBlock(plan.summary(), rich::shownLabel(), _card ? t.text : t.text2, 1);
  std::vector<feed::BlockPtr> head{icon, summary};
  if (!_card) {
    std::weak_ptr<feed::Block> weak = weak_from_this();
    const QColor faint = t.text4;
    head.push_back(gapBlock(0, 0));
    head.push_back(std::make_shared<feed::PaintedBlock>(
        [](qreal) { return QSizeF(16, 16); },
        [weak, faint](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
          auto self = std::static_pointer_cast<const PlanCard>(weak.lock());
          const qreal turn = self ? self->turn() : 0;
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.translate(r.center());
          p.rotate(180 * turn);
          p.translate(-r.center());
          LucideIcon::paint(p, r, LucideIcon::pathOf(QStringLiteral("chevron-down")), faint, 1.75);
          p.restore();
          if (self && turn != (self->open() ? 1 : 0) && !env.reducedMotion) self->_content->markDirty(false);
        }));
  }
  auto headRow = rowOf(head, 8);
  auto body = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (!plan.title.isEmpty()) {
    body->add(textBlock(plan.title, rich::shownCaption(), t.text3));
    body->add(gapBlock(0, 6));
  }
  for (const PlanStep& step : plan.steps) {
    feed::BlockPtr mark;
    feed::BlockPtr text;
    if (step.status == QLatin1String("done")) mark = lineIcon(QStringLiteral("check"), 15, t.text3, 2);
    else if (step.status == QLatin1String("skipped")) mark = lineIcon(QStringLiteral("minus"), 15, t.text4, 1.75);
    else if (step.status == QLatin1String("active")) mark = keyedBlock(std::make_shared<PulseDot>(8, t.accent), QStringLiteral("plan-active"));
    else mark = lineIcon(QStringLiteral("circle"), 14, t.text4, 1.75);
    if (step.finished()) text = std::make_shared<StruckText>(step.text, rich::shownBody(), t.text3, t.text4);
    else text = textBlock(step.text, rich::shownBody(), t.text);
    body->add(boxOf(rowOf({std::make_shared<CentredBlock>(mark, QSizeF(20, 22)), text}, 8), QColor(), 0, QMarginsF(0, 3, 0, 3), true));
  }
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (_card) {
    column->add(headRow);
    column->add(body, 10);
    _content = keyedBlock(boxOf(column, t.card, 18, QMarginsF(16, 12, 16, 12), true, t.border), QStringLiteral("plan-card"));
  } else {
    std::weak_ptr<feed::Block> weak = weak_from_this();
    column->add(pressBlock(boxOf(headRow, QColor(), 8, QMarginsF(6, 4, 6, 4)), QStringLiteral("plan-line-head"), [weak] {
      if (auto self = std::static_pointer_cast<PlanCard>(weak.lock())) self->toggle();
    }, 8, _open ? QStringLiteral("Свернуть план") : QStringLiteral("Развернуть план")), std::nullopt, feed::Cross::start);
    if (_open) column->add(boxOf(body, QColor(), 0, QMarginsF(24, 0, 0, 0), true), 6);
    _content = keyedBlock(boxOf(column, QColor(), 0, QMarginsF(0, 0, 0, 4), true), QStringLiteral("plan-line"));
  }
  adopt(*_content);
  _built = true;
}

QSizeF PlanCard::layout(qreal width) {
  if (!_built) _build();
  const qreal inset = _card ? 0 : 6;
  const QSizeF s = _content->size(std::max<qreal>(0, width - inset));
  return QSizeF(width, s.height() + (_card ? 8 : 0));
}

feed::BlockPtr planCardFor(const QString& text, bool card, feed::BlockPtr kept) {
  std::optional<PlanData> plan = parsePlan(text);
  if (!plan) return nullptr;
  auto shared = std::make_shared<const PlanData>(std::move(*plan));
  if (auto same = std::dynamic_pointer_cast<PlanCard>(kept)) {
    // The same plan in the same form is left as it is laid out.
    const bool unchanged = same->card() == card && same->plan().title == shared->title &&
                           same->plan().description() == shared->description();
    if (!unchanged) same->update(std::move(shared), card);
    return same;
  }
  return std::make_shared<PlanCard>(std::move(shared), card);
}

}  // namespace stat_cards
