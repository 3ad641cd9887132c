#include "forms/form_view.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cmath>

#include "api/rich_state_api.h"
#include "forms/block_text.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "markdown/md_build.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "ui/kit/controls.h"
#include "ui/kit/date_picker.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/blocks/feed_view.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "reply/rich_elements.h"

VELMORA_LOG_AREA("velmora.forms")

namespace forms {

namespace {

QString textValue(const FormValues& values, const QString& id) {
  auto it = values.find(id);
  if (it == values.end() || !it->second.is_string()) return {};
  return QString::fromStdString(it->second.get<std::string>());
}

const Json* valueIn(const FormValues& values, const QString& id) {
  auto it = values.find(id);
  return it == values.end() ? nullptr : &it->second;
}

// A field's row that knows where it was last painted in its row of the feed.
class FieldAnchor : public feed::WrapperBlock {
 public:
  explicit FieldAnchor(feed::BlockPtr child) : _child(std::move(child)) { adopt(*_child); }
  const std::optional<QPointF>& origin() const { return _origin; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    if (feed::FeedView::paintingRow()) _origin = env.origin;
    WrapperBlock::paint(p, at, env);
  }

 protected:
  QSizeF layout(qreal width) override { return _child->size(width); }
  feed::Block* inner() const override { return _child.get(); }

 private:
  feed::BlockPtr _child;
  mutable std::optional<QPointF> _origin;
};

constexpr std::chrono::milliseconds kRevealMs{200};
constexpr qreal kRevealAlignment = 0.1;


// A select chip whose fill and border ease between the plain and the picked
// look; the box itself draws only its content.
class EasedChip : public feed::BoxBlock {
 public:
  struct Ends {
    QColor border, pickedFill, pickedBorder;
    qreal radius = 20;
  };
  EasedChip(feed::BlockPtr child, Look look, Ends ends, std::function<qreal(const feed::PaintEnv&)> shown)
      : feed::BoxBlock(std::move(child), look), _ends(ends), _shown(std::move(shown)) {}

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const qreal m = std::clamp<qreal>(_shown(env), 0, 1);
    const qreal w = 1 + 0.5 * m;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(mixColor(_ends.border, _ends.pickedBorder, m), w));
    p.setBrush(m > 0 ? QBrush(mixColor(QColor(), _ends.pickedFill, m)) : Qt::NoBrush);
    p.drawRoundedRect(QRectF(at, lastSize()).adjusted(w / 2, w / 2, -w / 2, -w / 2), _ends.radius, _ends.radius);
    p.restore();
    feed::BoxBlock::paint(p, at, env);
  }

 private:
  Ends _ends;
  std::function<qreal(const feed::PaintEnv&)> _shown;
};
}  // namespace

FormBlockView::FormBlockView(feed::RichBlockContext env, std::shared_ptr<const FormBlock> block)
    : _env(std::move(env)), _block(std::move(block)), _values(_block->initial()) {
  if (_env.api) {
    QObject::connect(_store(), &RichStateApi::changed, _guard.get(), [this] { _onStore(); });
    if (_storing()) platform::quietly(_store()->load(*_env.threadId));
  }
  _adopt();
}

FormBlockView::~FormBlockView() { *_alive = false; }

qreal FormBlockView::chipShown(const QString& id, const QString& value, bool reduced) const {
  auto it = _chips.find(id + QChar(u'\n') + value);
  return it == _chips.end() ? 0 : it->second.at(motionNow(_env.clock), reduced);
}

RichStateApi* FormBlockView::_store() const { return _env.api ? &RichStateApi::of(_env.api) : nullptr; }

bool FormBlockView::_storing() const {
  return _env.api && !_env.live && _env.threadId && !_env.threadId->isEmpty() && _env.messageId &&
         !_env.messageId->isEmpty();
}

std::optional<Json> FormBlockView::saved() const {
  if (!_storing()) return std::nullopt;
  return _store()->peek(*_env.threadId, *_env.messageId, _block->key());
}

bool FormBlockView::sent() const {
  if (_sentHere) return true;
  const auto s = saved();
  return s && jsonTrue(*s, "sent");
}

bool FormBlockView::editable() const {
  return !_env.snapshot && !sent() && bool(_env.send) && _env.last && !_env.live;
}

FormBlockView::Face FormBlockView::face() const {
  if (_env.snapshot) return Face::record;
  if (sent()) return Face::sentRecord;
  return editable() ? Face::form : Face::record;
}

QString FormBlockView::note() const {
  if (face() != Face::record || _env.snapshot) return {};
  return _env.live ? QStringLiteral("Форма появится, когда ответ будет готов") : QStringLiteral("Анкета не отправлена");
}

const FormFieldSpec* FormBlockView::_spec(const QString& id) const {
  for (const FormFieldSpec& f : _block->fields)
    if (f.id == id) return &f;
  return nullptr;
}

QString FormBlockView::recordValue(const QString& id) const {
  const FormFieldSpec* f = _spec(id);
  if (!f) return {};
  const Json* v = valueIn(_values, id);
  if (f->type == QLatin1String("toggle") && (!v || !v->is_boolean())) return QStringLiteral("—");
  const QString shown = f->shown(v);
  return shown.isEmpty() ? QStringLiteral("—") : shown;
}

AppTextField* FormBlockView::field(const QString& id) const {
  auto it = _fields.find(id);
  return it == _fields.end() ? nullptr : it->second.get();
}

AppSwitch* FormBlockView::toggleOf(const QString& id) const {
  auto it = _switches.find(id);
  return it == _switches.end() ? nullptr : it->second.get();
}

void FormBlockView::edit(const QString& id, Json value) {
  const FormFieldSpec* f = _spec(id);
  if (!f) return;
  _touched = true;
  _values[id] = std::move(value);
  // A typed text shows in its own field: the card changes only with its message.
  const std::optional<QString> error = _showErrors ? f->check(valueIn(_values, id)) : std::nullopt;
  AppTextField* input = f->isText() ? field(id) : nullptr;
  if (input && input->text() == textValue(_values, id) && _shownErrors[id] == error) {
    _persist(false);
    return;
  }
  rebuild();
  _persist(false);
}

void FormBlockView::_persist(bool sentFlag) {
  if (!_storing()) return;
  platform::quietly([](QCoro::Task<bool> change) -> QCoro::Task<> { co_await std::move(change); }(
      _store()->change(*_env.threadId, *_env.messageId, _block->key(), _block->draft(_values, sentFlag))));
}

void FormBlockView::_adopt() {
  const auto s = saved();
  if (!s || _touched) return;
  const QString text = QString::fromStdString(s->dump());
  if (text == _lastAdopted) return;
  _lastAdopted = text;
  _values = _block->initial();
  for (auto& [id, v] : _block->fromDraft(*s)) _values[id] = v;
  _syncControls();
}

void FormBlockView::_syncControls() {
  _syncing = true;
  for (auto& [id, field] : _fields) {
    if (!field) continue;
    const QString want = textValue(_values, id);
    if (field->text() != want) field->setText(want);
  }
  for (auto& [id, sw] : _switches) {
    if (!sw) continue;
    const Json* v = valueIn(_values, id);
    const bool on = v && v->is_boolean() && v->get<bool>();
    if (sw->value() != on) sw->setValue(on);
  }
  _syncing = false;
}

void FormBlockView::_onStore() {
  const QString before = _lastAdopted;
  _adopt();
  if (face() != _shownFace || _lastAdopted != before) rebuild();
}

void FormBlockView::step(const QString& id, int direction) {
  const FormFieldSpec* f = _spec(id);
  if (!f || !f->step) return;
  const double base = formParseNum(textValue(_values, id)).value_or(f->min.value_or(0));
  double next = std::round((base + direction * *f->step) * 1e6) / 1e6;
  if (f->min) next = std::max(next, *f->min);
  if (f->max) next = std::min(next, *f->max);
  const QString text = formNum(next);
  if (AppTextField* field = this->field(id)) {
    _syncing = true;
    field->setText(text);
    if (field->lineEdit()) field->lineEdit()->deselect();
    _syncing = false;
  }
  edit(id, jsonValue(text));
}

void FormBlockView::next(const QString& id) {
  bool after = false;
  for (const FormFieldSpec& f : _block->fields) {
    if (after && field(f.id)) {
      if (QWidget* input = field(f.id)->input()) input->setFocus(Qt::TabFocusReason);
      return;
    }
    if (f.id == id) after = true;
  }
  if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

void FormBlockView::submit() {
  if (_busy || sent() || !_env.send || !_env.last || _env.live) return;
  const FormErrors errors = _block->errors(_values);
  if (!errors.empty()) {
    _showErrors = true;
    rebuild();
    // The first wrong field comes into view; a text field also takes the keys.
    const QString id = errors.front().first;
    QPointer<QWidget> input = field(id) ? field(id)->input() : nullptr;
    const auto focus = [input] {
      if (input) input->setFocus(Qt::OtherFocusReason);
    };
    // Whole in view (a placed widget may lie past the viewport's edge): no scroll.
    if (input && input->isVisible() && input->visibleRegion().boundingRect() == input->rect())
      focus();
    else if (!reveal(id, focus))
      focus();
    return;
  }
  _busy = true;
  rebuild();
  QString message = _block->message(_values);
  auto send = _env.send;
  auto weak = weakSelf();
  // What marks the form sent, taken now: the reply stops being the last one
  // as the answer goes out, and the view showing it then is a new one.
  std::function<void()> markSent;
  if (_storing()) {
    markSent = [api = _env.api, thread = *_env.threadId, messageId = *_env.messageId, key = _block->key(),
                draft = _block->draft(_values, true)] {
      platform::quietly([](QCoro::Task<bool> change) -> QCoro::Task<> { co_await std::move(change); }(
          RichStateApi::of(api).change(thread, messageId, key, draft)));
    };
  }
  platform::quietly([](decltype(send) send, QString message, std::weak_ptr<ActionBlock> weak,
                       std::function<void()> markSent) -> QCoro::Task<> {
    bool ok = false;
    try {
      ok = co_await send(message);
    } catch (...) {
      logDropped(lcArea(), "form answer");
    }
    if (ok && markSent) markSent();
    auto self = std::static_pointer_cast<FormBlockView>(weak.lock());
    if (!self) co_return;
    self->_busy = false;
    if (ok) self->_sentHere = true;
    self->rebuild();
    if (ok) {
      if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
    } else if (self->_env.say) {
      self->_env.say(QStringLiteral("Не удалось отправить анкету"), FailureKind::other);
    }
  }(send, std::move(message), weak, std::move(markSent)));
}

void FormBlockView::pickOption(const QString& id) {
  const FormFieldSpec* f = _spec(id);
  if (!f) return;
  QPointer<QWidget> context = _viewport ? _viewport.data() : QApplication::activeWindow();
  const QString current = textValue(_values, id);
  const std::vector<FormOption> options = f->options;
  auto weak = weakSelf();
  platform::quietly([](QPointer<QWidget> context, QString title, QString current, std::vector<FormOption> options,
                       QString id, std::weak_ptr<ActionBlock> weak) -> QCoro::Task<> {
    if (!context) co_return;
    AppModalBuilder make = [options, current](AppModalHost* host) -> QWidget* {
      QPointer<AppModalHost> h = host;
      auto* body = new QWidget;
      auto* column = new QVBoxLayout(body);
      column->setContentsMargins(8, 0, 8, 8);
      for (const FormOption& o : options) {
        const bool on = o.value == current;
        auto* row = new Pressable(body);
        row->setObjectName(QStringLiteral("form-sheet-") + o.value);
        row->setMinimumHeight(52);
        auto* line = new QVBoxLayout(row);
        line->setContentsMargins(12, 0, 12, 0);
        const AppTokens& t = AppTokens::of(body);
        line->addWidget(new KitLabel(on ? o.label + QStringLiteral("  ✓") : o.label,
                                     on ? AppText::weight(AppText::desktop().body, 700) : AppText::desktop().body,
                                     on ? t.accentText : t.text, 1, row));
        const QString value = o.value;
        row->setOnTap([h, value] {
          if (h) h->close(value);
        });
        column->addWidget(row);
      }
      return body;
    };
    auto sheet = showAppSheet<QString>(context.data(), std::move(make), AppSheetOptions{.title = title, .closable = true});
    const std::optional<QString> picked = co_await std::move(sheet);
    auto self = std::static_pointer_cast<FormBlockView>(weak.lock());
    if (picked && self) self->edit(id, jsonValue(*picked));
  }(context, f->label, current, options, id, weak));
}

void FormBlockView::pickDay(const QString& id) {
  const FormFieldSpec* f = _spec(id);
  if (!f) return;
  QPointer<QWidget> context = _viewport ? _viewport.data() : QApplication::activeWindow();
  std::optional<QDate> start;
  if (const auto day = formParseDay(textValue(_values, id))) start = QDate(day->year(), day->month(), day->day());
  auto weak = weakSelf();
  platform::quietly([](QPointer<QWidget> context, std::optional<QDate> start, QString title, bool clearable, QString id,
                       std::weak_ptr<ActionBlock> weak) -> QCoro::Task<> {
    if (!context) co_return;
    const std::optional<DatePick> pick = co_await showAppDatePicker(context.data(), start, title, clearable);
    auto self = std::static_pointer_cast<FormBlockView>(weak.lock());
    if (!pick || !self) co_return;
    if (!pick->date)
      self->edit(id, Json(""));
    else
      self->edit(id, jsonValue(formIso(FormDay::of(pick->date->year(), pick->date->month(), pick->date->day()))));
  }(context, start, f->label, !f->required, id, weak));
}

void FormBlockView::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (rect) _viewport = viewport;
  ActionBlock::place(viewport, rect);
}

void FormBlockView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  if (const feed::FeedView::PaintingRow* row = feed::FeedView::paintingRow()) {
    _feed = row->view;
    _rowKey = row->key;
  }
  const std::size_t mark = env.accessibleMark();
  ActionBlock::paint(p, at, env);
  feed::AccessibleNode node;
  node.key = QStringLiteral("form-block");
  node.role = QAccessible::Form;
  node.name = accessibleLabel();
  env.noteAccessibleAround(std::move(node), QRectF(QPointF(), lastSize()), mark);
}

QString FormBlockView::accessibleLabel() const {
  if (face() == Face::sentRecord) return QStringLiteral("Анкета «") + _block->title + QStringLiteral("» отправлена");
  return QStringLiteral("Анкета: ") + _block->title;
}

bool FormBlockView::reveal(const QString& id, std::function<void()> then) {
  auto it = _anchors.find(id);
  auto anchor = it == _anchors.end() ? nullptr : std::static_pointer_cast<FieldAnchor>(it->second.lock());
  auto* view = qobject_cast<feed::FeedView*>(_feed.data());
  if (!anchor || !view) return false;
  // Where the row sits after the rebuild that showed the messages.
  view->layoutNow();
  if (!view->paintRowAside(_rowKey) || !anchor->origin()) return false;
  const auto to = view->offsetShowing(_rowKey, anchor->origin()->y(), anchor->lastSize().height(), kRevealAlignment);
  if (!to) return false;
  QPointer<feed::FeedView> feed = view;
  view->animateTo(*to, AppMotion::d(view, kRevealMs), [feed, then = std::move(then)] {
    if (!feed) return;
    feed->layoutNow();  // the field's widget is placed before it takes the keys
    if (then) then();
  });
  return true;
}

// ---- controls ---------------------------------------------------------------------------------

AppTextField* FormBlockView::_ensureField(const FormFieldSpec& f) {
  if (AppTextField* existing = field(f.id)) return existing;
  AppTextField::Options o;
  o.hint = f.placeholder.value_or(QString());
  o.maxLines = f.type == QLatin1String("textarea") ? 6 : 1;
  if (f.type == QLatin1String("textarea")) o.minHeight = 96;
  const QString id = f.id;
  const int maxlen = f.type == QLatin1String("number") ? 24 : f.maxlen;
  std::weak_ptr<bool> alive = _alive;
  o.onChanged = [this, alive, id, maxlen](const QString& text) {
    if (alive.expired() || _syncing) return;
    // The field keeps no more than the form takes, and no half of a pair
    // that a length limit left at the end.
    QString kept = headOf(text, maxlen);
    if (!kept.isEmpty() && kept.back().isHighSurrogate()) kept.chop(1);
    if (kept != text) {
      _syncing = true;
      field(id)->setText(kept);
      _syncing = false;
    }
    edit(id, jsonValue(kept));
  };
  if (f.type != QLatin1String("textarea"))
    o.onSubmitted = [this, alive, id](const QString&) {
      if (!alive.expired()) next(id);
    };
  auto widget = Owned<AppTextField>(new AppTextField(o));
  widget->setObjectName(QStringLiteral("form-input-") + f.id);
  if (QWidget* input = widget->input()) input->setObjectName(QStringLiteral("form-") + f.id);
  if (QLineEdit* line = widget->lineEdit()) {
    line->setMaxLength(maxlen);
    if (f.type == QLatin1String("number")) {
      const QString chars = f.min && *f.min >= 0 ? QStringLiteral("[0-9.,]{0,24}") : QStringLiteral("[0-9.,\\-]{0,24}");
      line->setValidator(new QRegularExpressionValidator(QRegularExpression(chars), line));
    }
  }
  const QString initial = textValue(_values, f.id);
  _syncing = true;
  if (!initial.isEmpty()) widget->setText(initial);
  _syncing = false;
  AppTextField* out = widget.get();
  _fields[f.id] = std::move(widget);
  return out;
}

AppSwitch* FormBlockView::_ensureSwitch(const FormFieldSpec& f) {
  if (AppSwitch* existing = toggleOf(f.id)) return existing;
  const Json* v = valueIn(_values, f.id);
  const QString id = f.id;
  std::weak_ptr<bool> alive = _alive;
  auto sw = Owned<AppSwitch>(new AppSwitch(v && v->is_boolean() && v->get<bool>(), [this, alive, id](bool on) {
    if (!alive.expired() && !_syncing) edit(id, Json(on));
  }));
  sw->setObjectName(QStringLiteral("form-switch-") + f.id);
  sw->setAccessibleName(f.label);
  AppSwitch* out = sw.get();
  _switches[f.id] = std::move(sw);
  return out;
}

// ---- faces -------------------------------------------------------------------------------------

feed::BlockPtr FormBlockView::_frame(feed::BlockPtr content) {
  const AppTokens& t = tokens();
  auto outer = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  outer->add(spaceBlock(0, 8));
  outer->add(boxBlock(content, {QMarginsF(16, 14, 16, 16), 0, 0, t.card, t.divider, 1, 18, true}));
  outer->add(spaceBlock(0, 8));
  return outer;
}

feed::BlockPtr FormBlockView::_head(bool sentBadge) {
  const AppTokens& t = tokens();
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
  std::vector<feed::BlockPtr> row{iconBlock(QStringLiteral("clipboard-list"), 20, t.accent),
                                  textBlock(_block->title, AppText::weight(rich::shown(AppText::desktop().label), 600), t.text, 3)};
  if (sentBadge) {
    auto badge = boxBlock(rowBlock({iconBlock(QStringLiteral("check"), 13, t.green),
                                    textBlock(QStringLiteral("Отправлено"), rich::shown(AppText::desktop().caption), t.green, 1)},
                                   4),
                          {QMarginsF(8, 3, 8, 3), 0, 0, t.greenTint, {}, 1, 10});
    row.push_back(badge);
  }
  col->add(rowBlock(std::move(row), 10, 1));
  if (_block->intro) col->add(textBlock(*_block->intro, rich::shown(AppText::desktop().body), t.text2));
  return col;
}

feed::BlockPtr FormBlockView::_record(bool sentBadge, const QString& noteText) {
  const AppTokens& t = tokens();
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  col->add(_head(sentBadge));
  for (const FormFieldSpec& f : _block->fields) {
    col->add(textBlock(f.label, rich::shown(AppText::desktop().caption), t.text3), 10);
    const QString v = recordValue(f.id);
    col->add(textBlock(v, rich::shown(AppText::desktop().body), v == QStringLiteral("—") ? t.text3 : t.text), 2);
  }
  if (!noteText.isEmpty()) col->add(textBlock(noteText, rich::shown(AppText::desktop().caption), t.text3), 12);
  return _frame(col);
}

feed::BlockPtr FormBlockView::_row(const FormFieldSpec& f, const std::optional<QString>& error) {
  const AppTokens& t = tokens();
  auto self = weakSelf();
  auto view = [self] { return std::static_pointer_cast<FormBlockView>(self.lock()); };
  const QString id = f.id;
  if (f.type == QLatin1String("toggle")) {
    auto labels = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
    labels->add(textBlock(f.label, AppText::weight(rich::shown(AppText::desktop().body), 600), t.text));
    if (f.hint) labels->add(textBlock(*f.hint, rich::shown(AppText::desktop().caption), t.text3));
    AppSwitch* sw = _ensureSwitch(f);
    const QSize hint = sw->sizeHint();
    // The switch sits at the row's end, at its own width.
    auto holder = boxBlock(std::make_shared<WidgetSlot>(sw, hint.height()),
                           {QMarginsF(), qreal(hint.width()), 0, {}, {}, 1, 0, true});
    return boxBlock(rowBlock({labels, holder}, 12, 0), {QMarginsF(), 0, 48, {}, {}, 1, 0, true});
  }
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 6);
  auto label = std::make_shared<feed::TextBlock>(f.required ? f.label + QStringLiteral(" *") : f.label,
                                                 AppText::weight(rich::shown(AppText::desktop().label), 600), t.text);
  if (f.required) label->setRuns({{int(f.label.size()), 2, t.accent, false, 700}});
  col->add(label);
  if (f.type == QLatin1String("select")) {
    const QString current = textValue(_values, id);
    if (f.options.size() <= 6) {
      auto chips = std::make_shared<feed::WrapBlock>(8, 8);
      for (const FormOption& o : f.options) {
        const bool on = o.value == current;
        std::vector<feed::BlockPtr> parts;
        if (on) parts.push_back(iconBlock(QStringLiteral("check"), 14, t.accentText));
        parts.push_back(textBlock(o.label, rich::shown(AppText::desktop().label), on ? t.accentText : t.text, 1));
        const QString value = o.value;
        const QString chipKey = id + QChar(u'\n') + value;
        _chips.try_emplace(chipKey, 150, QEasingCurve::Linear).first->second.aim(on ? 1 : 0, motionNow(_env.clock));
        feed::BoxBlock::Look look;
        look.padding = QMarginsF(14, 10, 14, 10);
        look.maxWidth = 360;
        look.minHeight = 40;
        look.radius = 20;
        std::weak_ptr<bool> alive = _alive;
        auto chip = std::make_shared<EasedChip>(
            rowBlock(std::move(parts), 6), look, EasedChip::Ends{t.border, t.accentTint, t.accent, 20},
            [this, alive, self, id, value](const feed::PaintEnv& env) -> qreal {
              if (alive.expired()) return 0;
              const qreal m = chipShown(id, value, env.reducedMotion);
              if (m != _chips.at(id + QChar(u'\n') + value).target()) askFrame(self);
              return m;
            });
        const bool required = f.required;
        chips->add(pressable(chip, QStringLiteral("form-opt-%1-%2").arg(id, value), [view, id, value, on, required] {
          auto v = view();
          if (!v) return;
          if (on && !required)
            v->edit(id, Json(""));
          else if (!on)
            v->edit(id, jsonValue(value));
        }, {}, 20));
      }
      col->add(chips);
    } else {
      const FormOption* chosen = f.option(current);
      const QString shown = chosen ? chosen->label : f.placeholder.value_or(QStringLiteral("Выберите…"));
      auto box = boxBlock(rowBlock({textBlock(shown, rich::shown(AppText::desktop().body), chosen ? t.text : t.text3, 1),
                                    iconBlock(QStringLiteral("chevron-down"), 16, t.text3)},
                                   8, 0),
                          {QMarginsF(12, 9, 12, 9), 0, 40, t.card, error ? t.red : t.border, error ? 1.5 : 1, 9, true});
      col->add(pressable(box, QStringLiteral("form-pick-") + id, [view, id] {
        if (auto v = view()) v->pickOption(id);
      }, f.label + QStringLiteral(": ") + shown, 9));
    }
  } else if (f.type == QLatin1String("date")) {
    const auto day = formParseDay(textValue(_values, id));
    const QString shown = day ? formShownDay(*day) : f.placeholder.value_or(QStringLiteral("Выберите дату"));
    auto box = boxBlock(rowBlock({textBlock(shown, rich::shown(AppText::desktop().body), day ? t.text : t.text3, 1),
                                  iconBlock(QStringLiteral("calendar"), 16, t.text3)},
                                 8, 0),
                        {QMarginsF(12, 9, 12, 9), 0, 40, t.card, error ? t.red : t.border, error ? 1.5 : 1, 9, true});
    col->add(pressable(box, QStringLiteral("form-pick-") + id, [view, id] {
      if (auto v = view()) v->pickDay(id);
    }, f.label + QStringLiteral(": ") + shown, 9));
  } else {
    AppTextField* input = _ensureField(f);
    input->setError(error);
    input->setHelper(error ? std::nullopt : f.hint);
    std::vector<feed::BlockPtr> parts{std::make_shared<WidgetSlot>(input)};
    if (f.unit) parts.push_back(textBlock(*f.unit, rich::shown(AppText::desktop().body), t.text3, 1));
    if (f.step) {
      const auto stepper = [&](const QString& icon, const QString& tip, int direction) {
        auto round = boxBlock(iconBlock(icon, 14, t.text2), {QMarginsF(7, 7, 7, 7), 0, 0, t.fill, {}, 1, 14});
        return pressable(boxBlock(round, {QMarginsF(6, 2, 6, 2)}),
                         QStringLiteral("form-step-%1-%2").arg(id, direction > 0 ? QStringLiteral("plus")
                                                                                 : QStringLiteral("minus")),
                         [view, id, direction] {
                           if (auto v = view()) v->step(id, direction);
                         },
                         tip, 14);
      };
      parts.push_back(stepper(QStringLiteral("minus"), QStringLiteral("Меньше"), -1));
      parts.push_back(stepper(QStringLiteral("plus"), QStringLiteral("Больше"), +1));
    }
    col->add(parts.size() == 1 ? parts.front() : rowBlock(std::move(parts), 6, 0));
    return col;
  }
  if (error)
    col->add(textBlock(*error, rich::shown(AppText::desktop().caption), t.red));
  else if (f.hint)
    col->add(textBlock(*f.hint, rich::shown(AppText::desktop().caption), t.text3));
  return col;
}

feed::BlockPtr FormBlockView::build() {
  _shownFace = face();
  _shownErrors.clear();
  switch (face()) {
    case Face::sentRecord: return _record(true, {});
    case Face::record: return _record(false, note());
    case Face::form: break;
  }
  const FormErrors errors = _showErrors ? _block->errors(_values) : FormErrors();
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 14);
  col->add(_head(false));
  _anchors.clear();
  for (const FormFieldSpec& f : _block->fields) {
    std::optional<QString> error;
    for (const auto& [id, message] : errors)
      if (id == f.id) error = message;
    _shownErrors[f.id] = error;
    auto row = std::make_shared<FieldAnchor>(_row(f, error));
    _anchors[f.id] = row;
    col->add(row);
  }
  auto self = weakSelf();
  col->add(button({_block->submit, QStringLiteral("send"), QStringLiteral("form-submit"), ButtonKind::primary, !_busy,
                   _busy, false, _narrow},
                  [self] {
                    if (auto v = std::static_pointer_cast<FormBlockView>(self.lock())) v->submit();
                  }),
           18);
  return _frame(col);
}

QSizeF FormBlockView::layout(qreal width) {
  const bool narrow = width < 420;
  if (narrow != _narrow || !_content) {
    _narrow = narrow;
    _make();
  }
  return ActionBlock::layout(width);
}

feed::BlockPtr buildFormBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > FormBlock::kMaxBody) return nullptr;
  auto block = rich::cachedBlockParse<FormBlock>(QStringLiteral("form"), body, &FormBlock::parse);
  if (!block) return nullptr;
  return std::make_shared<FormBlockView>(env, block);
}

}  // namespace forms
