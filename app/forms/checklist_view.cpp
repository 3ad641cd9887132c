#include "forms/checklist_view.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "core/wiring.h"
#include "api/rich_state_api.h"
#include "markdown/md_build.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "reply/rich_elements.h"

namespace forms {

namespace {

// A ticked item's text: struck through line by line.
// An item's text: plain, or muted and struck through when ticked; `shown`
// says how far the change has gone (0 plain, 1 ticked), and the two faces
// cross-fade between.
class TickText : public feed::TextBlock {
 public:
  TickText(const QString& text, const TextStyle& style, QColor plain, QColor muted,
           std::function<qreal(const feed::PaintEnv&)> shown)
      : feed::TextBlock(text, style, muted),
        _plain(std::make_shared<feed::TextBlock>(text, style, plain)),
        _shown(std::move(shown)) {}

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const qreal m = std::clamp<qreal>(_shown(env), 0, 1);
    if (m < 1) {
      p.save();
      p.setOpacity(p.opacity() * (1 - m));
      _plain->paint(p, at, env);
      p.restore();
    }
    if (m <= 0) return;
    p.save();
    p.setOpacity(p.opacity() * m);
    feed::TextBlock::paint(p, at, env);
    if (const QTextLayout* layout = textLayout()) {
      p.setPen(QPen(env.tokens ? env.tokens->text3 : tokens().text3, 1));
      for (int i = 0; i < std::min(shownLines(), layout->lineCount()); ++i) {
        const QTextLine line = layout->lineAt(i);
        const qreal y = at.y() + line.y() + line.ascent() * 0.62;
        p.drawLine(QPointF(at.x() + line.x(), y), QPointF(at.x() + line.x() + line.naturalTextWidth(), y));
      }
    }
    p.restore();
  }

 protected:
  QSizeF layout(qreal width) override {
    _plain->size(width);
    return feed::TextBlock::layout(width);
  }

 private:
  std::shared_ptr<feed::TextBlock> _plain;
  std::function<qreal(const feed::PaintEnv&)> _shown;
};

}  // namespace

feed::BlockPtr pinAction(const feed::RichBlockContext& env, const QString& kind, const QString& body) {
  const PinHooks* pins = core::findFace<PinHooks>(env.wiring.get());
  return pins && pins->make ? pins->make(env, kind, body) : nullptr;
}

QWidget* pinWidget(const feed::RichBlockContext& env, const QString& kind, const QString& body, QWidget* parent) {
  const PinHooks* pins = core::findFace<PinHooks>(env.wiring.get());
  return pins && pins->widget ? pins->widget(env, kind, body, parent) : nullptr;
}

ChecklistBlockView::ChecklistBlockView(feed::RichBlockContext env, std::shared_ptr<const ChecklistBlock> block,
                                       feed::BlockPtr pin)
    : _env(std::move(env)), _block(std::move(block)), _pin(std::move(pin)) {
  _load();
}

ChecklistBlockView::~ChecklistBlockView() = default;

RichStateApi* ChecklistBlockView::_store() const { return _env.api ? &RichStateApi::of(_env.api) : nullptr; }

bool ChecklistBlockView::storing() const {
  return _env.api && !_env.live && _env.threadId && !_env.threadId->isEmpty() && _env.messageId &&
         !_env.messageId->isEmpty();
}

void ChecklistBlockView::_load() {
  if (!storing()) return;
  platform::quietly(_store()->load(*_env.threadId));
}

void ChecklistBlockView::_listen() {
  if (_listening || !_env.api) return;
  _listening = true;
  QObject::connect(_store(), &RichStateApi::changed, _guard.get(), [this] {
    if (done() != _built) rebuild();
  });
}

std::set<int> ChecklistBlockView::done() const {
  if (storing()) {
    const auto state = _store()->peek(*_env.threadId, *_env.messageId, _block->key());
    if (state && jsonIsList(*state, "done")) return _block->ticksOf(jsonFind(*state, "done"));
  }
  return _local.value_or(_block->preDone);
}

Tween& ChecklistBlockView::_tick(int index) {
  auto it = _ticks.find(index);
  if (it == _ticks.end()) it = _ticks.emplace(index, Tween(150, QEasingCurve::Linear)).first;
  return it->second;
}

qreal ChecklistBlockView::tickShown(int index, bool reduced) const {
  auto it = _ticks.find(index);
  return it == _ticks.end() ? 0 : it->second.at(motionNow(_env.clock), reduced);
}

void ChecklistBlockView::toggle(int index) {
  std::set<int> ticks = done();
  if (!ticks.erase(index)) ticks.insert(index);
  set(std::move(ticks));
}

void ChecklistBlockView::set(std::set<int> ticks) {
  if (!storing()) {
    _local = std::move(ticks);
    rebuild();
    return;
  }
  _local.reset();
  Json list = Json::array();
  for (int i : ticks) list.push_back(i);
  auto say = _env.say;
  platform::quietly([](QCoro::Task<bool> change, decltype(say) say) -> QCoro::Task<> {
    if (!co_await std::move(change) && say) say(QStringLiteral("Отметка не сохранилась"), FailureKind::other);
  }(_store()->change(*_env.threadId, *_env.messageId, _block->key(), Json{{"done", list}}), say));
  rebuild();
}

void ChecklistBlockView::reset() {
  _local.reset();
  if (storing()) {
    auto say = _env.say;
    platform::quietly([](QCoro::Task<bool> removed, decltype(say) say) -> QCoro::Task<> {
      if (!co_await std::move(removed) && say) say(QStringLiteral("Отметка не сохранилась"), FailureKind::other);
    }(_store()->remove(*_env.threadId, *_env.messageId, _block->key()), say));
  }
  rebuild();
}

QString ChecklistBlockView::countText() const {
  const int n = int(_block->items.size());
  const int ticked = int(done().size());
  return ticked == n ? QStringLiteral("Готово") : QStringLiteral("%1 из %2").arg(ticked).arg(n);
}

QString ChecklistBlockView::accessibleText() const {
  return _block->title.value_or(QStringLiteral("Чек-лист")) +
         QStringLiteral(": отмечено %1 из %2").arg(done().size()).arg(_block->items.size());
}

feed::BlockPtr ChecklistBlockView::build() {
  _listen();
  const AppTokens& t = tokens();
  const std::set<int> ticks = done();
  _built = ticks;
  const int n = int(_block->items.size());
  const bool all = int(ticks.size()) == n;
  const QColor tone = all ? t.green : t.accent;

  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  std::vector<feed::BlockPtr> head{
      iconBlock(QStringLiteral("list-checks"), 20, tone),
      textBlock(_block->title.value_or(QStringLiteral("Чек-лист")), AppText::weight(rich::shown(AppText::desktop().label), 600),
                t.text, 2)};
  auto count = std::make_shared<feed::TextBlock>(countText(), AppText::tnum(rich::shown(AppText::desktop().caption)),
                                                 all ? t.green : t.text3, 1);
  count->setSingleLine(true);
  head.push_back(count);
  if (_pin) head.push_back(_pin);
  col->add(rowBlock(std::move(head), 10, 1));

  _bar.aim(n ? qreal(ticks.size()) / n : 0, motionNow(_env.clock));
  const QColor track = t.fill;
  std::weak_ptr<bool> alive = _alive;
  std::weak_ptr<feed::Block> self = weakSelf();
  col->add(std::make_shared<feed::PaintedBlock>(
               [](qreal w) { return QSizeF(w, 6); },
               [this, alive, self, track, tone](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
                 if (alive.expired()) return;
                 const qreal share = barShown(env.reducedMotion);
                 if (share != _bar.target()) askFrame(self);
                 p.save();
                 p.setRenderHint(QPainter::Antialiasing);
                 p.setPen(Qt::NoPen);
                 p.setBrush(track);
                 p.drawRoundedRect(r, 3, 3);
                 if (share > 0) {
                   p.setBrush(tone);
                   p.drawRoundedRect(QRectF(r.topLeft(), QSizeF(r.width() * share, r.height())), 3, 3);
                 }
                 p.restore();
               },
               feed::PaintedBlock::HitFn(), QString()),
           10);

  std::optional<QString> lastGroup;
  bool first = true;
  for (int i = 0; i < n; ++i) {
    const ChecklistItem& item = _block->items[std::size_t(i)];
    if (item.group && item.group != lastGroup) {
      auto heading = std::make_shared<feed::TextBlock>(*item.group, AppText::weight(rich::shown(AppText::desktop().caption), 700),
                                                       t.text3, 1);
      heading->setSingleLine(true);
      col->add(heading, first ? 8 : 12);
      lastGroup = item.group;
      first = false;
    }
    const bool on = ticks.count(i) > 0;
    _tick(i).aim(on ? 1 : 0, motionNow(_env.clock));
    auto self = weakSelf();
    std::weak_ptr<bool> alive = _alive;
    auto text = std::make_shared<TickText>(item.text, rich::shown(AppText::desktop().body), t.text, t.text3,
                                           [this, alive, i](const feed::PaintEnv& env) {
                                             return alive.expired() ? 0 : tickShown(i, env.reducedMotion);
                                           });
    auto body = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
    body->add(text);
    if (item.note) body->add(textBlock(*item.note, rich::shown(AppText::desktop().caption), t.text3));
    // The box cross-fades between "square" and "square-check" over the tick's change.
    auto box = std::make_shared<feed::PaintedBlock>(
        [](qreal) { return QSizeF(22, 22); },
        [this, alive, self, i, open = t.border, ticked = t.accent](QPainter& p, const QRectF& r,
                                                                   const feed::PaintEnv& env) {
          if (alive.expired()) return;
          const qreal m = tickShown(i, env.reducedMotion);
          if (m != _ticks.at(i).target()) askFrame(self);
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          const qreal base = p.opacity();
          if (m < 1) {
            p.setOpacity(base * (1 - m));
            LucideIcon::paint(p, r, LucideIcon::pathOf(QStringLiteral("square")), open, 1.75);
          }
          if (m > 0) {
            p.setOpacity(base * m);
            LucideIcon::paint(p, r, LucideIcon::pathOf(QStringLiteral("square-check")), ticked, 2);
          }
          p.restore();
        },
        feed::PaintedBlock::HitFn(), QString());
    auto row = boxBlock(rowBlock({box, body}, 12, 1), {QMarginsF(0, 6, 0, 6), 0, 0, {}, {}, 1, 8, true});
    col->add(pressable(row, QStringLiteral("check-%1").arg(i), [self, i] {
      if (auto v = std::static_pointer_cast<ChecklistBlockView>(self.lock())) v->toggle(i);
    }), first ? 8 : 0);
    first = false;
  }
  if (ticks != _block->preDone) {
    auto self = weakSelf();
    col->add(endBlock(button({QStringLiteral("Сбросить"), QStringLiteral("rotate-ccw"), QStringLiteral("checklist-reset"),
                              ButtonKind::text, true, false, true},
                             [self] {
                               if (auto v = std::static_pointer_cast<ChecklistBlockView>(self.lock())) v->reset();
                             })),
             4);
  } else {
    col->add(spaceBlock(0, 4));
  }
  BoxLook look;
  look.padding = QMarginsF(16, 14, 16, 10);
  look.fill = t.card;
  look.border = t.divider;
  look.radius = 18;
  look.stretch = true;
  auto outer = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  outer->add(spaceBlock(0, 8));
  outer->add(boxBlock(col, look));
  outer->add(spaceBlock(0, 8));
  return outer;
}

feed::BlockPtr buildChecklistBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > 200000) return nullptr;
  auto block = rich::cachedBlockParse<ChecklistBlock>(QStringLiteral("checklist"), body, &ChecklistBlock::parse);
  if (!block) return nullptr;
  return std::make_shared<ChecklistBlockView>(env, block, pinAction(env, QStringLiteral("velmora-checklist"), body));
}

}  // namespace forms
