#include "reply_cards/recipe_view.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/alert_sound.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply/web_image.h"
#include "reply_cards/card_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace reply_cards {

namespace {

CookTimers::Alerts systemAlerts() {
  return {[] { platform::systemAlertSound().pulse(); }, [] { platform::systemAlertSound().play(); }};
}

QString chipText(const CookTimers& t, int i) {
  switch (t.state(i)) {
    case StepTimerState::idle: return minText(t.duration(i).value_or(0));
    case StepTimerState::done: return QStringLiteral("Время вышло");
    default: return clockText(t.remaining(i));
  }
}

// The tick box of an ingredient row, centred on the row's first line.
feed::BlockPtr ingBox(bool ticked, qreal lineHeight, const AppTokens& t) {
  constexpr qreal kSide = 22, kRadius = 7;
  const qreal h = std::max(lineHeight, kSide);
  return std::make_shared<feed::PaintedBlock>(
      [h](qreal) { return QSizeF(kSide, h); },
      [ticked, h, &t](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        const QRectF box(r.left(), r.top() + (h - kSide) / 2, kSide, kSide);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        if (ticked) {
          p.setPen(Qt::NoPen);
          p.setBrush(t.accent);
          p.drawRoundedRect(box, kRadius, kRadius);
          QPen pen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
          p.setPen(pen);
          QPainterPath check;
          check.moveTo(box.left() + 6, box.center().y());
          check.lineTo(box.left() + 9.5, box.center().y() + 3.5);
          check.lineTo(box.right() - 5.5, box.top() + 7);
          p.setBrush(Qt::NoBrush);
          p.drawPath(check);
        } else {
          p.setPen(QPen(t.border, 1.5));
          p.setBrush(Qt::NoBrush);
          p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), kRadius, kRadius);
        }
        p.restore();
      });
}

// The numbered circle of a step.
feed::BlockPtr stepNumber(int n, const AppTokens& t) {
  const TextStyle style = AppText::weight(rich::shownLabel(), 600);
  const qreal side = std::max<qreal>(26, std::ceil(QFontMetricsF(style.font()).height()) + 8);
  return std::make_shared<feed::PaintedBlock>(
      [side](qreal) { return QSizeF(side, side); },
      [n, style, side, &t](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(t.fill);
        p.drawEllipse(QRectF(r.topLeft(), QSizeF(side, side)));
        p.setPen(t.text);
        p.setFont(style.font());
        p.drawText(QRectF(r.topLeft(), QSizeF(side, side)), Qt::AlignCenter, QString::number(n));
        p.restore();
      });
}

QCoro::Task<> showCook(QWidget* context, AppModalBuilder builder) {
  auto showing = showAppPage<bool>(context, std::move(builder), QStringLiteral("cook-mode"));
  co_await std::move(showing);
}

}  // namespace

// ---- The card ---------------------------------------------------------------

RecipeBlockView::RecipeBlockView(feed::RichBlockContext env, std::shared_ptr<const RecipeBlock> block)
    : _env(std::move(env)), _block(std::move(block)), _servings(_block->servings), _alerts(systemAlerts()) {}

RecipeBlockView::~RecipeBlockView() {
  if (_screen) _screen->setEnabled(false);
  if (_timers) {
    QObject::disconnect(_timers.get(), nullptr, nullptr, nullptr);
    _timers->dispose();
  }
}

CookTimers& RecipeBlockView::timers() {
  if (!_timers) {
    std::vector<std::optional<int>> durations;
    for (const RecipeStep& s : _block->steps) durations.push_back(s.seconds());
    _timers = std::make_shared<CookTimers>(std::move(durations), _env.clock, _alerts);
    std::weak_ptr<Block> weak = weak_from_this();
    QObject::connect(_timers.get(), &CookTimers::changed, _timers.get(), [this, weak] {
      if (weak.expired()) return;
      _changed();
    });
  }
  return *_timers;
}

void RecipeBlockView::setServings(int n) {
  n = std::clamp(n, 1, 99);
  if (n == _servings) return;
  _servings = n;
  _changed();
}

QString RecipeBlockView::plainText() const { return QStringLiteral("Рецепт: ") + _block->title; }

QString RecipeBlockView::textOf(const QString& key) const {
  const auto it = _texts.find(key);
  return it == _texts.end() ? QString() : it->second;
}

void RecipeBlockView::_cook() {
  QWidget* context = QApplication::activeWindow();
  if (!context) return;
  CookTimers& t = timers();
  (void)t;
  auto block = _block;
  auto shared = _timers;
  const int servings = _servings;
  QPointer<CookScreen>* slot = &_screen;
  std::weak_ptr<Block> weak = weak_from_this();
  AppModalBuilder builder = [block, shared, servings, slot, weak](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    auto* screen = new CookScreen(block, shared, servings, [h] {
      if (h) h->close(QVariant(true));
    }, host);
    if (!weak.expired()) *slot = screen;
    screen->setFocus();
    return screen;
  };
  platform::outliving([&] { return showCook(context, std::move(builder)); });
}

std::function<void()> RecipeBlockView::_keep(const QString& key, const QString& text, std::function<void()> fn) {
  _keys << key;
  _texts[key] = text;
  if (fn && !_env.snapshot) _actions[key] = fn;
  return _env.snapshot ? std::function<void()>() : fn;
}

// The servings stepper and the ingredients to tick.
void RecipeBlockView::_addIngredients(feed::ColumnBlock& into) {
  const RecipeBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snapshot = _env.snapshot;
  const TextStyle body = rich::shownBody(), label = rich::shownLabel();
  const TextStyle strong = AppText::weight(body, 600);
  const auto keep = [this](const QString& key, const QString& text, std::function<void()> fn) {
    return _keep(key, text, std::move(fn));
  };
  feed::ColumnBlock* column = &into;
    PillLook round;
    round.border = t.border;
    round.text = t.text;
    round.radius = 14;
    round.padding = QMarginsF(9, 4, 9, 4);
    const QString shown = servingsText(_servings);
    keep(QStringLiteral("recipe-servings"), shown, {});
    std::vector<feed::BlockPtr> stepper;
    const QString minus = QStringLiteral("recipe-servings-minus"), plus = QStringLiteral("recipe-servings-plus");
    const auto fewer = _servings > 1 ? keep(minus, {}, [this] { setServings(_servings - 1); }) : nullptr;
    const auto more = _servings < 99 ? keep(plus, {}, [this] { setServings(_servings + 1); }) : nullptr;
    // The steps are named for the pointer; assistive technology gets the one stepper.
    const auto step = [&](const char* icon, const QString& key, const char* tip, std::function<void()> fn) -> feed::BlockPtr {
      feed::BlockPtr pill = pillBlock(QString::fromLatin1(icon), {}, label, round, key, nullptr);
      if (!fn) return pill;
      return std::make_shared<feed::PressBlock>(pill, key, QString::fromUtf8(tip), [fn](QPoint, QRect) { fn(); }, round.radius);
    };
    stepper.push_back(step("minus", minus, "Меньше порций", fewer));
    stepper.push_back(std::make_shared<feed::BoxBlock>(std::make_shared<feed::TextBlock>(shown, AppText::tnum(strong), t.text, 1),
                                                       feed::BoxBlock::Look{QMarginsF(4, 5, 4, 5)}));
    stepper.push_back(step("plus", plus, "Больше порций", more));
    feed::AccessibleNode node;
    node.key = QStringLiteral("recipe-servings");
    node.role = QAccessible::SpinBox;
    node.name = QStringLiteral("Порции");
    node.value = shown;
    node.increase = more;
    node.decrease = fewer;
    auto stepperRow = snapshot ? rowBlock(std::move(stepper), 4)
                               : std::make_shared<AccessibleWrap>(rowBlock(std::move(stepper), 4), std::move(node));
    column->add(spreadRow(std::make_shared<feed::TextBlock>(QStringLiteral("Ингредиенты"), AppText::weight(body, 600), t.text, 1),
                          std::make_shared<feed::SpaceBlock>(QSizeF(0, 0)), stepperRow, 8));
    const qreal line = body.lineHeight().value_or(QFontMetricsF(body.font()).lineSpacing());
    for (int i = 0; i < int(b.ingredients.size()); ++i) {
      const RecipeIngredient& ing = b.ingredients[std::size_t(i)];
      const bool on = ticked(i);
      QString text = ing.name;
      std::vector<feed::TextBlock::Run> runs;
      if (ing.note) {
        runs.push_back({int(text.size()), int(ing.note->size()) + 2, t.text3, false, 0, {}, on});
        text += QStringLiteral(", ") + *ing.note;
      }
      if (on) runs.insert(runs.begin(), {0, int(ing.name.size()), t.text3, false, 0, {}, true});
      auto name = std::make_shared<feed::TextBlock>(text, body, on ? t.text3 : t.text, 0);
      name->setRuns(std::move(runs));
      const auto qty = scaledQty(ing.qty, ing.unit, factor());
      feed::BlockPtr right;
      if (qty) {
        keep(QStringLiteral("recipe-qty-%1").arg(i), *qty, {});
        right = std::make_shared<feed::TextBlock>(*qty, AppText::tnum(strong), on ? t.text3 : t.text, 1);
      }
      const QString key = QStringLiteral("recipe-ing-%1").arg(i);
      const QString spoken = qty ? ing.name + QStringLiteral(", ") + *qty : ing.name;
      auto fn = keep(key, spoken, [this, i] {
        if (!_ticked.erase(i)) _ticked.insert(i);
        _changed();
      });
      auto row = spreadRow(ingBox(on, line, t), name, right, 10, false);
      if (fn) {
        auto press = std::make_shared<feed::PressBlock>(row, key, spoken, [fn](QPoint, QRect) { fn(); }, 8);
        press->setAccessible(spoken + (on ? QStringLiteral(", отмечено") : QString()));
        column->add(press);
      } else {
        column->add(row);
      }
    }
}

// The steps with their timers, and the button that starts cooking.
void RecipeBlockView::_addSteps(feed::ColumnBlock& into) {
  const RecipeBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snapshot = _env.snapshot;
  const TextStyle body = rich::shownBody(), label = rich::shownLabel();
  const auto keep = [this](const QString& key, const QString& text, std::function<void()> fn) {
    return _keep(key, text, std::move(fn));
  };
  CookTimers& timers = this->timers();
  feed::ColumnBlock* column = &into;
    column->add(std::make_shared<feed::TextBlock>(QStringLiteral("Приготовление"), AppText::weight(body, 600), t.text, 1));
    for (int i = 0; i < int(b.steps.size()); ++i) {
      const RecipeStep& s = b.steps[std::size_t(i)];
      auto textColumn = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 6);
      textColumn->add(std::make_shared<feed::TextBlock>(s.text, body, t.text, 0), {}, feed::Cross::stretch);
      if (s.seconds()) {
        const StepTimerState st = timers.state(i);
        PillLook chip;
        chip.radius = 14;
        chip.padding = QMarginsF(10, 5, 12, 5);
        chip.text = st == StepTimerState::done ? t.accentText : t.text;
        chip.fill = st == StepTimerState::done ? t.accentTint : st == StepTimerState::running ? t.blueTint : t.card;
        chip.border = st == StepTimerState::idle || st == StepTimerState::paused ? t.border : QColor();
        const QString icon = st == StepTimerState::running ? QStringLiteral("pause")
                             : st == StepTimerState::done  ? QStringLiteral("bell")
                                                           : QStringLiteral("play");
        const QString key = QStringLiteral("recipe-chip-%1").arg(i);
        const QString text = chipText(timers, i);
        auto fn = keep(key, text, [this, i] {
          CookTimers& ct = this->timers();
          if (ct.state(i) == StepTimerState::running)
            ct.pause(i);
          else
            ct.start(i);
        });
        textColumn->add(pillBlock(icon, text, AppText::tnum(AppText::weight(label, 600)), chip, key, fn));
      }
      column->add(spreadRow(stepNumber(i + 1, t), textColumn, nullptr, 10, false));
    }
    if (!snapshot) {
      PillLook primary;
      primary.fill = t.ink;
      primary.text = t.onInk;
      primary.radius = 12;
      primary.padding = QMarginsF(16, 11, 16, 11);
      const QString key = QStringLiteral("recipe-cook");
      auto button = pillBlock(QStringLiteral("play"), QStringLiteral("Готовить"), AppText::weight(body, 600), primary, key,
                              keep(key, QStringLiteral("Готовить"), [this] { _cook(); }));
      column->add(button, {}, feed::Cross::stretch);
    }
}

void RecipeBlockView::_build(qreal) {
  _keys.clear();
  _texts.clear();
  _actions.clear();
  const RecipeBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const TextStyle label = rich::shownLabel();
  const auto keep = [this](const QString& key, const QString& text, std::function<void()> fn) {
    return _keep(key, text, std::move(fn));
  };
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 10);

  if (b.image) {
    rich::WebImageOptions look;
    look.height = 220;
    look.radius = 12;
    look.fit = rich::WebImageFit::cover;
    look.description = b.title;
    column->add(rich::WebImage::create(_env, *b.image, look));
  }
  column->add(std::make_shared<feed::TextBlock>(b.title, AppText::weight(rich::shownTitle(), 600), t.text, 3));
  if (const auto time = b.timeText()) {
    keep(QStringLiteral("recipe-time"), *time, {});
    column->add(rowBlock({iconBlock(QStringLiteral("clock"), 16, t.text3),
                          std::make_shared<feed::TextBlock>(*time, label, t.text2, 1)},
                         6));
  }

  if (!b.ingredients.empty()) _addIngredients(*column);
  if (!b.steps.empty()) _addSteps(*column);
  if (b.source)
    column->add(std::make_shared<feed::TextBlock>(QStringLiteral("Источник: ") + *b.source, label, t.text3, 2));

  feed::BoxBlock::Look card;
  card.fill = t.card;
  card.border = t.border;
  card.radius = 16;
  card.padding = QMarginsF(16, 14, 16, 14);
  card.stretch = true;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _keys << QStringLiteral("recipe-block");
  _content = std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(column, card), outer);
  adopt(*_content);
}

feed::BlockPtr buildRecipeBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<RecipeBlock>(QStringLiteral("recipe"), body, &RecipeBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<RecipeBlockView>(env, model);
}

}  // namespace reply_cards

// ---- The cook mode ----------------------------------------------------------

namespace reply_cards {

namespace {

// A rounded fill behind its children (the alert strips and the timer block).
class FillBox : public QWidget {
 public:
  FillBox(QColor fill, qreal radius, QWidget* parent) : QWidget(parent), _fill(fill), _radius(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_fill);
    p.drawRoundedRect(QRectF(rect()), _radius, _radius);
  }

 private:
  QColor _fill;
  qreal _radius;
};

// One thin segment per step, the steps up to the current one in the accent.
class Progress : public QWidget {
 public:
  Progress(int count, int at, QWidget* parent) : QWidget(parent), _count(count), _at(at) { setFixedHeight(4); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    constexpr qreal kGap = 4;
    const qreal w = (width() - kGap * (_count - 1)) / std::max(_count, 1);
    for (int i = 0; i < _count; ++i) {
      p.setBrush(i <= _at ? t.accent : t.fill);
      p.drawRoundedRect(QRectF(i * (w + kGap), 0, w, height()), 2, 2);
    }
  }

 private:
  int _count, _at;
};

}  // namespace

CookScreen::CookScreen(std::shared_ptr<const RecipeBlock> block, std::shared_ptr<CookTimers> timers, int servings,
                       std::function<void()> close, QWidget* parent)
    : QWidget(parent), _block(std::move(block)), _timers(std::move(timers)), _servings(servings), _close(std::move(close)) {
  setObjectName(QStringLiteral("cook-screen"));
  setFocusPolicy(Qt::StrongFocus);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(16, 12, 16, 16);
  outer->addStretch(1);
  _column = new QWidget(this);
  _column->setMaximumWidth(680);
  _column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  outer->addWidget(_column, 100);
  outer->addStretch(1);
  new QVBoxLayout(_column);
  connect(_timers.get(), &CookTimers::changed, this, [this] { _rebuild(); });
  _rebuild();
}

void CookScreen::go(int step) {
  const int n = int(_block->steps.size());
  _at = std::clamp(step, 0, std::max(n - 1, 0));
  _rebuild();
}

QWidget* CookScreen::part(const QString& key) const {
  const auto it = _parts.find(key);
  return it == _parts.end() ? nullptr : it->second.data();
}

std::vector<std::pair<QString, QString>> CookScreen::ingredientRows() const {
  std::vector<std::pair<QString, QString>> rows;
  const double factor = double(_servings) / _block->servings;
  for (const RecipeIngredient& ing : _block->ingredients)
    rows.emplace_back(ing.name, scaledQty(ing.qty, ing.unit, factor).value_or(QString()));
  return rows;
}

void CookScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), AppTokens::of(this).bg); }

void CookScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Left && _at > 0) return go(_at - 1);
  if (event->key() == Qt::Key_Right && _at + 1 < int(_block->steps.size())) return go(_at + 1);
  QWidget::keyPressEvent(event);
}

void CookScreen::_ingredients() {
  auto rows = ingredientRows();
  AppModalBuilder builder = [rows](AppModalHost* host) -> QWidget* {
    const AppTokens& t = AppTokens::of(host);
    auto* list = new QWidget;
    auto* v = new QVBoxLayout(list);
    v->setContentsMargins(20, 0, 20, 20);
    for (const auto& [name, qty] : rows) {
      auto* row = new QHBoxLayout;
      row->addWidget(new KitLabel(name, AppText::body(), t.text, 0), 1);
      row->addWidget(new KitLabel(qty, AppText::tnum(AppText::weight(AppText::body(), 600)), t.text, 1));
      v->addLayout(row);
    }
    return list;
  };
  platform::outlivingCall([](QWidget* self, AppModalBuilder b) -> QCoro::Task<> {
    AppSheetOptions options;
    options.title = QStringLiteral("Ингредиенты");
    options.closable = true;
    auto showing = showAppSheet<bool>(self, std::move(b), options);
    co_await std::move(showing);
  }, this, std::move(builder));
}

QWidget* CookScreen::_put(const QString& key, QWidget* w) {
  _parts[key] = w;
  w->setObjectName(key);
  return w;
}

// The current step's timer: the time left and the buttons that run it.
QWidget* CookScreen::_timerBox(int base, QWidget* parent) {
  const AppTokens& t = AppTokens::of(this);
  CookTimers& timers = *_timers;
  const StepTimerState st = timers.state(_at);
  auto* box = new FillBox(st == StepTimerState::done ? t.accentTint : t.card, 20, parent);
  auto* tv = new QVBoxLayout(box);
  tv->setContentsMargins(20, 20, 20, 20);
  tv->setSpacing(14);
  const QString clock = clockText(st == StepTimerState::idle ? base : timers.remaining(_at));
  auto* big = new KitLabel(clock, AppText::tnum(AppText::display()), st == StepTimerState::done ? t.accentText : t.text, 1, box);
  big->setAlignment(Qt::AlignCenter);
  tv->addWidget(_put(QStringLiteral("cook-timer"), big));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  const int at = _at;
  const bool running = st == StepTimerState::running;
  const QString word = running ? QStringLiteral("Пауза")
                       : st == StepTimerState::done   ? QStringLiteral("Ещё раз")
                       : st == StepTimerState::paused ? QStringLiteral("Продолжить")
                                                      : QStringLiteral("Запустить таймер");
  auto* toggle = new AppButton(word, [this, at, running] { running ? _timers->pause(at) : _timers->start(at); },
                               AppButtonKind::secondary, AppButtonSize::md, box);
  toggle->setIcon(running ? QStringLiteral("pause") : QStringLiteral("play"));
  buttons->addWidget(_put(QStringLiteral("cook-timer-toggle"), toggle));
  if (running || st == StepTimerState::paused)
    buttons->addWidget(_put(QStringLiteral("cook-timer-reset"),
                           new AppButton(QStringLiteral("Сбросить"), [this, at] { _timers->reset(at); }, AppButtonKind::text,
                                         AppButtonSize::md, box)));
  buttons->addStretch(1);
  tv->addLayout(buttons);
  return box;
}

void CookScreen::_rebuild() {
  if (_timers->disposed()) return;
  QString focused;
  for (const auto& [key, w] : _parts)
    if (w && w->hasFocus()) focused = key;
  _parts.clear();
  QLayout* old = _column->layout();
  while (QLayoutItem* item = old->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (inner->widget()) inner->widget()->deleteLater();
        delete inner;
      }
    }
    delete item;
  }
  auto* v = static_cast<QVBoxLayout*>(old);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  const AppTokens& t = AppTokens::of(this);
  const RecipeBlock& b = *_block;
  CookTimers& timers = *_timers;
  const int n = int(b.steps.size());

  auto* bar = new QHBoxLayout;
  bar->addWidget(_put(QStringLiteral("cook-close"), new AppIconButton(QStringLiteral("x"), [this] { if (_close) _close(); },
                                                                     QStringLiteral("Закрыть"), _column)));
  auto* count = new KitLabel(QStringLiteral("Шаг %1 из %2").arg(_at + 1).arg(n), AppText::weight(AppText::body(), 600),
                             t.text, 1, _column);
  count->setAlignment(Qt::AlignCenter);
  bar->addWidget(_put(QStringLiteral("cook-count"), count), 1, Qt::AlignVCenter);
  if (!b.ingredients.empty()) {
    bar->addWidget(_put(QStringLiteral("cook-ingredients"),
                       new AppIconButton(QStringLiteral("list"), [this] { _ingredients(); }, QStringLiteral("Ингредиенты"), _column)));
  } else {
    auto* space = new QWidget(_column);
    space->setFixedSize(bar->itemAt(0)->widget()->sizeHint());
    bar->addWidget(space);
  }
  v->addLayout(bar);
  v->addWidget(new Progress(n, _at, _column));

  for (int i : timers.alerts()) {
    auto* strip = new FillBox(t.accentTint, 12, _column);
    auto* h = new QHBoxLayout(strip);
    h->setContentsMargins(12, 6, 6, 6);
    h->addWidget(new KitLabel(QStringLiteral("Шаг %1: время вышло").arg(i + 1), AppText::weight(AppText::body(), 600),
                              t.accentText, 1, strip), 1, Qt::AlignVCenter);
    if (i != _at)
      h->addWidget(_put(QStringLiteral("cook-alert-go-%1").arg(i),
                       new AppButton(QStringLiteral("К шагу"), [this, i] { go(i); }, AppButtonKind::text, AppButtonSize::sm, strip)));
    h->addWidget(_put(QStringLiteral("cook-alert-ok-%1").arg(i),
                     new AppButton(QStringLiteral("Ок"), [this, i] { _timers->dismiss(i); }, AppButtonKind::text, AppButtonSize::sm, strip)));
    v->addWidget(_put(QStringLiteral("cook-alert-%1").arg(i), strip));
  }

  auto* scroll = new QScrollArea(_column);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* bv = new QVBoxLayout(body);
  bv->setContentsMargins(0, 12, 0, 12);
  bv->setSpacing(16);
  if (n > 0) {
    const RecipeStep& s = b.steps[std::size_t(_at)];
    bv->addWidget(_put(QStringLiteral("cook-text"), new KitLabel(s.text, AppText::titleL(), t.text, 0, body)));
    if (const auto base = s.seconds()) bv->addWidget(_timerBox(*base, body));
    for (int i = 0; i < n; ++i) {
      if (i == _at || timers.state(i) != StepTimerState::running) continue;
      auto* other = new AppButton(QStringLiteral("Шаг %1: осталось %2").arg(i + 1).arg(clockText(timers.remaining(i))),
                                  [this, i] { go(i); }, AppButtonKind::text, AppButtonSize::sm, body);
      auto* row = new QHBoxLayout;
      row->addStretch(1);
      row->addWidget(_put(QStringLiteral("cook-other-%1").arg(i), other));
      row->addStretch(1);
      bv->addLayout(row);
    }
  }
  bv->addStretch(1);
  scroll->setWidget(body);
  body->setAutoFillBackground(false);  // setWidget turns it on
  v->addWidget(scroll, 1);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(12);
  auto* back = new AppButton(QStringLiteral("Назад"), _at > 0 ? std::function<void()>([this] { go(_at - 1); }) : nullptr,
                             AppButtonKind::secondary, AppButtonSize::lg, _column);
  back->setIcon(QStringLiteral("chevron-left"));
  back->setExpand(true);
  back->setEnabled(_at > 0);
  bottom->addWidget(_put(QStringLiteral("cook-back"), back), 1);
  const bool last = _at + 1 >= n;
  auto* next = new AppButton(last ? QStringLiteral("Готово") : QStringLiteral("Далее"),
                             [this, last] { last ? (_close ? _close() : void()) : go(_at + 1); }, AppButtonKind::primary,
                             AppButtonSize::lg, _column);
  next->setIcon(last ? QStringLiteral("check") : QStringLiteral("chevron-right"));
  next->setExpand(true);
  bottom->addWidget(_put(QStringLiteral("cook-next"), next), 1);
  v->addLayout(bottom);
  if (!focused.isEmpty())
    if (QWidget* w = part(focused)) w->setFocus();
}

}  // namespace reply_cards
