#include "figures/plan_card.h"

#include <QDateTime>
#include <QPainter>
#include <QRegularExpression>

#include "core/js_text.h"
#include "core/json.h"
#include "figures/figure_parts.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "ui/kit/lucide.h"

namespace figures {

namespace {

constexpr qint64 kTurnMs = 150;

QString stateWord(const QString& status) {
  if (status == QLatin1String("done")) return QStringLiteral("готово");
  if (status == QLatin1String("active")) return QStringLiteral("сейчас");
  if (status == QLatin1String("skipped")) return QStringLiteral("пропущено");
  return QStringLiteral("впереди");
}

qint64 nowMs() { return PlanCard::clock ? PlanCard::clock() : QDateTime::currentMSecsSinceEpoch(); }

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

// A block centred in a box of a fixed size.
class Cell : public feed::ChildrenBlock {
 public:
  Cell(feed::BlockPtr child, QSizeF box) : _box(box) { addChild(std::move(child)); }

 protected:
  QSizeF layout(qreal) override {
    const QSizeF s = _children[0]->size(_box.width());
    _rects = {QRectF((_box.width() - s.width()) / 2, (_box.height() - s.height()) / 2, s.width(), s.height())};
    return _box;
  }

 private:
  QSizeF _box;
};

}  // namespace

QString planClip(const QString& text, int n) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  QString s = jsTrim(QString(text).replace(space, QStringLiteral(" ")));
  const QList<uint> points = s.toUcs4();
  if (points.size() > n) s = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
  return s;
}

int PlanData::done() const {
  return int(std::count_if(steps.begin(), steps.end(), [](const PlanStep& s) { return s.finished(); }));
}

bool PlanData::complete() const { return !steps.empty() && done() == int(steps.size()); }

QString PlanData::summary() const {
  return QStringLiteral("План · %1 из %2").arg(done()).arg(steps.size()) + (complete() ? QStringLiteral(" ✓") : QString());
}

QString PlanData::description() const {
  QStringList parts;
  for (const PlanStep& s : steps) parts << stateWord(s.status) + QStringLiteral(": ") + s.text;
  return summary() + QStringLiteral(". ") + parts.join(QStringLiteral("; "));
}

std::optional<PlanData> parsePlan(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const Json doc = jsonParseOrDiscarded(text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const Json* steps = jsonFind(doc, "steps");
  if (!steps || !steps->is_array()) return std::nullopt;
  static const QStringList statuses{QStringLiteral("pending"), QStringLiteral("active"), QStringLiteral("done"),
                                    QStringLiteral("skipped")};
  PlanData plan;
  for (const Json& e : *steps) {
    if (!e.is_object()) continue;
    const Json* t = jsonFind(e, "text");
    if (!t || !t->is_string()) continue;
    const QString stepText = planClip(QString::fromStdString(t->get<std::string>()), 120);
    if (stepText.isEmpty()) continue;
    const QString status = jsonText(e, "status");
    plan.steps.push_back({stepText, statuses.contains(status) ? status : QStringLiteral("pending")});
    if (plan.steps.size() == 20) break;
  }
  if (plan.steps.empty()) return std::nullopt;
  if (const Json* title = jsonFind(doc, "title"); title && title->is_string())
    plan.title = planClip(QString::fromStdString(title->get<std::string>()), 80);
  return plan;
}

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
  _turnedAt = nowMs();
  _built = false;
  markDirty();
}

qreal PlanCard::turn() const {
  const qreal target = _open ? 1 : 0;
  if (_turnedAt < 0 || reduceMotion.value_or(false)) return target;
  const qreal t = std::clamp<qreal>(qreal(nowMs() - _turnedAt) / kTurnMs, 0, 1);
  return _open ? t : 1 - t;
}

QString PlanCard::plainText() const { return _plan->description(); }

void PlanCard::_build() {
  const AppTokens& t = AppTokens::of(nullptr);
  const PlanData& plan = *_plan;
  auto icon = lineIcon(plan.complete() ? QStringLiteral("check") : QStringLiteral("list"), 16, t.text3, 1.75);
  auto summary = textBlock(plan.summary(), rich::richLabel(), _card ? t.text : t.text2, 1);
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
    body->add(textBlock(plan.title, rich::richCaption(), t.text3));
    body->add(gapBlock(0, 6));
  }
  for (const PlanStep& step : plan.steps) {
    feed::BlockPtr mark;
    feed::BlockPtr text;
    if (step.status == QLatin1String("done")) mark = lineIcon(QStringLiteral("check"), 15, t.text3, 2);
    else if (step.status == QLatin1String("skipped")) mark = lineIcon(QStringLiteral("minus"), 15, t.text4, 1.75);
    else if (step.status == QLatin1String("active")) mark = keyedBlock(std::make_shared<PulseDot>(8, t.accent), QStringLiteral("plan-active"));
    else mark = lineIcon(QStringLiteral("circle"), 14, t.text4, 1.75);
    if (step.finished()) text = std::make_shared<StruckText>(step.text, rich::richBody(), t.text3, t.text4);
    else text = textBlock(step.text, rich::richBody(), t.text);
    body->add(boxOf(rowOf({std::make_shared<Cell>(mark, QSizeF(20, 22)), text}, 8), QColor(), 0, QMarginsF(0, 3, 0, 3), true));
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

}  // namespace figures
