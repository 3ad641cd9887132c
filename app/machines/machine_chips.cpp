#include "machines/machine_chips.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "dialogs/project_dialog.h"
#include "machines/machine_words.h"
#include "model_picker/model_choice.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace machines {

namespace {

const QString kFull = QStringLiteral("full");


const Json* listed(const MachinesFace& s, const std::optional<QString>& id) { return id ? s.machine(*id) : nullptr; }

QString accessLabel(const MachinesFace& s) {
  return s.access() == kFull ? QStringLiteral("Полный доступ") : QStringLiteral("Ограниченный");
}

void paintDot(QPainter& p, const QPointF& center, qreal size, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(center, size / 2, size / 2);
}

QColor stateColor(const AppTokens& t, const QString& state) {
  if (state == QLatin1String("online")) return t.green;
  if (state == QLatin1String("silent")) return t.amber;
  return t.text4;
}

QColor stateColor(const QWidget* w, const QString& state) { return stateColor(AppTokens::of(w), state); }

}  // namespace

bool saysWhere(const MachinesFace& s) {
  const Json& chat = s.openChat();
  if (!chat.is_object()) return false;
  if (const Json* id = jsonFind(chat, "id"); id && s.isAssistantChat(jsonTextForm(*id))) return false;
  if (const Json* ex = jsonFind(chat, "executor_id"); ex && !ex->is_null() && !jsonTextForm(*ex).isEmpty())
    return true;
  if (s.machines().is_array() && !s.machines().empty()) return jsonTrue(chat, "agent");
  return false;
}

QString executorLine(const MachinesFace& s) {
  const auto id = s.executorId();
  if (!id) return QStringLiteral("Выполняется на основном сервере");
  const Json* m = listed(s, id);
  if (!m) return QStringLiteral("Выполняется на машине");
  return QStringLiteral("Выполняется на ") + jsonText(*m, "name") + QStringLiteral(" · ") + machineState(*m);
}

QString livePlace(const MachinesFace& s) {
  const auto id = s.executorId();
  if (!id) return QStringLiteral("на основном сервере");
  const Json* m = listed(s, id);
  if (!m) return QStringLiteral("на машине");
  return QStringLiteral("на ") + jsonText(*m, "name");
}

const ChipStyle& ChipStyle::standard() {
  static const ChipStyle s = [] {
    ChipStyle s;
    s.label = AppText::desktop().label;
    s.label.weight = 500;
    return s;
  }();
  return s;
}

qreal ChipStyle::left(bool chevron, bool tight) { return !tight ? 10 : (chevron ? 8 : 6); }

qreal ChipStyle::right(bool chevron, bool iconOnly, bool tight) {
  if (!chevron) return left(chevron, tight);
  if (!iconOnly) return 8;
  return tight ? 4 : 6;
}

MachineChip::MachineChip(MachinesFace state, bool iconOnly, bool tight, bool chevron, QWidget* parent)
    : Pressable(parent), _state(state), _iconOnly(iconOnly), _tight(tight), _chevron(chevron) {
  setMinSize(QSize(0, ChipStyle::standard().band));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
  _state.onChanged(this, [this] { refresh(); });
}

void MachineChip::setFlags(bool iconOnly, bool tight, bool chevron) {
  if (iconOnly == _iconOnly && tight == _tight && chevron == _chevron) return;
  _iconOnly = iconOnly;
  _tight = tight;
  _chevron = chevron;
  refresh();
}

void MachineChip::refresh() {
  setSemanticLabel(label());
  updateGeometry();
  update();
}

qreal MachineChip::chipWidth(qreal lead, qreal labelWidth, bool chevron, bool iconOnly, bool tight) {
  const ChipStyle& s = ChipStyle::standard();
  qreal w = ChipStyle::left(chevron, tight) + lead;
  if (!iconOnly) w += s.gap + labelWidth;
  if (chevron) w += s.chevronGap + s.chevron;
  return w + ChipStyle::right(chevron, iconOnly, tight);
}

QRectF MachineChip::paintPill(QPainter& p, const QColor& fill) {
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(contentRect());
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  return box;
}

void MachineChip::paintTail(QPainter& p, const QRectF& box, qreal x, const QColor& ink) {
  const ChipStyle& s = ChipStyle::standard();
  const AppTokens& t = AppTokens::of(this);
  const qreal cy = box.center().y();
  qreal right = box.right() - ChipStyle::right(_chevron, _iconOnly, _tight);
  if (_chevron) {
    LucideIcon::paint(p, QRectF(right - s.chevron, cy - s.chevron / 2, s.chevron, s.chevron),
                      LucideIcon::pathOf(QStringLiteral("chevron-down")), t.text4, s.chevronStroke);
    right -= s.chevron + s.chevronGap;
  }
  if (!_iconOnly) {
    x += s.gap;
    drawLine(p, label(), AppTextScale::at(this, s.label), QRectF(x, box.top(), std::max(right - x + 1, 0.0), box.height()),
             Qt::AlignLeft, ink);
  }
}

QSize MachineChip::contentSize() const { return QSize(int(std::ceil(widthNow())), ChipStyle::standard().pill); }

KitSemantics MachineChip::semantics() const {
  KitSemantics s = Pressable::semantics();
  s.name = label();
  return s;
}

// ---- Where --------------------------------------------------------------------

WhereChip::WhereChip(MachinesFace state, bool iconOnly, bool tight, bool chevron, QWidget* parent)
    : MachineChip(state, iconOnly, tight, chevron, parent) {
  setObjectName(QStringLiteral("where-chip"));
  setOnTap([this] {
    QPointer<WhereChip> self(this);
    platform::outlivingCall([](QPointer<WhereChip> self) -> QCoro::Task<> {
      if (!self || !self->_state) co_return;
      auto menu = chooseWhere(self, self->_state, true);
      co_await std::move(menu);
    }, self);
  });
  refresh();
  setToolTip(tip());
}

QString WhereChip::label() const {
  return _state ? QStringLiteral("Где: ") + oneLineLabel(_state.machineName(_state.executorId()))
                : QStringLiteral("Где: Основной сервер");
}

QString WhereChip::tip() const {
  const Json* m = _state ? listed(_state, _state.executorId()) : nullptr;
  if (!m) return QStringLiteral("Где выполнять чат: на основном сервере");
  return QStringLiteral("Где выполнять чат: на машине «") + jsonText(*m, "name") + QStringLiteral("» (") +
         machineState(*m) + QStringLiteral(")");
}

qreal WhereChip::widthOf(const QWidget* context, const MachinesFace& state, bool chevron, bool iconOnly, bool tight) {
  const ChipStyle& s = ChipStyle::standard();
  const qreal label =
      iconOnly ? 0
               : std::min(textWidth(context, QStringLiteral("Где: ") + oneLineLabel(state.machineName(state.executorId())),
                                    s.label),
                          s.maxLabel);
  return chipWidth(state.executorId() ? s.dot : s.icon, label, chevron, iconOnly, tight);
}

qreal WhereChip::widthNow() const { return _state ? widthOf(this, _state, _chevron, _iconOnly, _tight) : 0; }

void WhereChip::paintContent(QPainter& p) {
  const ChipStyle& s = ChipStyle::standard();
  const AppTokens& t = AppTokens::of(this);
  setToolTip(tip());
  const QRectF box = paintPill(p, pressed() ? t.pressed : t.sidebar);
  const qreal cy = box.center().y();
  qreal x = box.left() + ChipStyle::left(_chevron, _tight);
  const auto id = _state ? _state.executorId() : std::nullopt;
  if (!id) {
    LucideIcon::paint(p, QRectF(x, cy - s.icon / 2, s.icon, s.icon), LucideIcon::pathOf(QStringLiteral("server")),
                      t.text3, s.iconStroke);
    x += s.icon;
  } else {
    paintDot(p, QPointF(x + s.dot / 2, cy), s.dot, stateColor(this, _state.machineStatus(id)));
    x += s.dot;
  }
  paintTail(p, box, x, t.text);
}

// ---- Access -------------------------------------------------------------------

AccessChip::AccessChip(MachinesFace state, bool iconOnly, bool tight, bool chevron, QWidget* parent)
    : MachineChip(state, iconOnly, tight, chevron, parent) {
  setObjectName(QStringLiteral("access-chip"));
  setOnTap([this] {
    QPointer<AccessChip> self(this);
    platform::outlivingCall([](QPointer<AccessChip> self) -> QCoro::Task<> {
      if (!self || !self->_state) co_return;
      auto menu = chooseAccess(self, self->_state);
      co_await std::move(menu);
    }, self);
  });
  refresh();
}

QString AccessChip::label() const { return _state ? accessLabel(_state) : QStringLiteral("Ограниченный"); }

QString AccessChip::tip() const {
  return _state && _state.access() == kFull
             ? QStringLiteral("Полный доступ: агент работает без подтверждений — нажмите, чтобы сменить")
             : QStringLiteral("Ограниченный доступ: ключи, команды и действия на компьютере подтверждаете вы");
}

KitSemantics AccessChip::semantics() const {
  KitSemantics s = MachineChip::semantics();
  const bool full = _state && _state.access() == kFull;
  s.name = full ? QStringLiteral("Доступ: полный") : QStringLiteral("Доступ: ограниченный");
  s.description = tip();
  return s;
}

qreal AccessChip::least(bool chevron, bool tight) { return tight ? (chevron ? 40 : 32) : 48; }

qreal AccessChip::widthOf(const QWidget* context, const MachinesFace& state, bool chevron, bool iconOnly, bool tight) {
  const ChipStyle& s = ChipStyle::standard();
  const qreal label = iconOnly ? 0 : textWidth(context, accessLabel(state), s.label);
  return std::max(least(chevron, tight), chipWidth(s.icon, label, chevron, iconOnly, tight));
}

qreal AccessChip::widthNow() const {
  return _state ? widthOf(this, _state, _chevron, _iconOnly, _tight) : least(_chevron, _tight);
}

void AccessChip::paintContent(QPainter& p) {
  const ChipStyle& s = ChipStyle::standard();
  const AppTokens& t = AppTokens::of(this);
  setToolTip(tip());
  const bool full = _state && _state.access() == kFull;
  const QRectF box = paintPill(p, full ? t.redTint : (pressed() ? t.pressed : t.sidebar));
  const qreal cy = box.center().y();
  qreal x = box.left() + ChipStyle::left(_chevron, _tight);
  LucideIcon::paint(p, QRectF(x, cy - s.icon / 2, s.icon, s.icon),
                    LucideIcon::pathOf(full ? QStringLiteral("shield-alert") : QStringLiteral("lock")),
                    full ? t.red : t.text3, s.iconStroke);
  x += s.icon;
  paintTail(p, box, x, full ? t.red : t.text);
}

// ---- Lines --------------------------------------------------------------------

ExecutorLine::ExecutorLine(MachinesFace state, QWidget* parent) : Pressable(parent), _state(state) {
  setObjectName(QStringLiteral("executor-line"));
  _state.onChanged(this, [this] {
    updateGeometry();
    update();
  });
  setOnTap([this] {
    QPointer<ExecutorLine> self(this);
    platform::outlivingCall([](QPointer<ExecutorLine> self) -> QCoro::Task<> {
      if (!self || !self->_state) co_return;
      auto menu = chooseWhere(self, self->_state, false);
      co_await std::move(menu);
    }, self);
  });
}

QString ExecutorLine::text() const { return _state ? executorLine(_state) : QString(); }

QSize ExecutorLine::contentSize() const {
  const TextStyle style = AppTextScale::at(this, AppText::desktop().caption);
  const bool dot = _state && _state.executorId();
  return QSize(int(std::ceil((dot ? 8 + 5 : 0) + textWidth(this, text(), AppText::desktop().caption) + 14)),
               int(std::ceil(std::max<qreal>(style.lineHeight().value_or(style.size * 1.3), 16))));
}

void ExecutorLine::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(contentRect());
  const qreal cy = box.center().y();
  qreal x = box.left();
  if (_state && _state.executorId()) {
    paintDot(p, QPointF(x + 4, cy), 8, stateColor(this, _state.machineStatus(_state.executorId())));
    x += 8 + 5;
  }
  const qreal right = box.right() - 14;
  drawLine(p, text(), AppTextScale::at(this, AppText::desktop().caption), QRectF(x, box.top(), right - x, box.height()),
           Qt::AlignLeft, t.text3);
  LucideIcon::paint(p, QRectF(right, cy - 7, 14, 14), LucideIcon::pathOf(QStringLiteral("chevron-down")), t.text3, 2);
}

LivePlace::LivePlace(const MachinesFace& state) : _style(AppText::caption()) {
  if (!state) return;
  _text = livePlace(state);
  if (const auto id = state.executorId()) _dot = state.machineStatus(id);
}

QSizeF LivePlace::layout(qreal width) {
  const qreal lead = (_dot ? 8 : 12) + 5;
  return QSizeF(std::min(width, std::ceil(lead + textWidth(_text, _style))), std::ceil(lineHeightOf(_style)));
}

void LivePlace::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
  const QRectF box(at, lastSize());
  const qreal cy = box.center().y();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  qreal x = box.left();
  if (_dot) {
    paintDot(p, QPointF(x + 4, cy), 8, stateColor(t, *_dot));
    x += 8;
  } else {
    LucideIcon::paint(p, QRectF(x, cy - 6, 12, 12), LucideIcon::pathOf(QStringLiteral("server")), t.text3, 1.75);
    x += 12;
  }
  x += 5;
  drawLine(p, _text, _style, QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft, t.text3);
  p.restore();
}

// ---- Menus --------------------------------------------------------------------

QCoro::Task<> chooseWhere(QWidget* context, MachinesFace state, bool up) {
  if (!context || !state) co_return;
  QPointer<QWidget> ctx(context);
  MachinesFace st = state;
  platform::outliving([&] { return state.loadMachines(); });
  using Item = MacMenuItem<QString>;
  const std::optional<QString> current = state.executorId();
  QList<Item> items{Item::header(QStringLiteral("Где выполнять"))};
  Item server{.label = oneLineLabel(state.serverLabel()), .value = QStringLiteral("server"), .checked = !current};
  if (const Json& entry = state.serverMachine(); entry.is_object()) {
    const QString word = MachinesFace::statusOf(&entry);
    server.leading = [word] { return new MachineDot(word); };
    if (const QString busy = busyWords(entry.value("busy", Json())); !busy.isEmpty()) server.trailing = busy;
  }
  items.append(std::move(server));
  if (state.machines().is_array()) {
    for (const Json& row : state.machines()) {
      const Json* idV = jsonFind(row, "id");
      if (!idV) continue;
      const QString id = jsonTextForm(*idV);
      const QString word = MachinesFace::statusOf(&row);
      Item item{.label = oneLineLabel(row.contains("name") ? jsonTextForm(row["name"]) : QString()), .value = id,
                .checked = current == id};
      item.leading = [word] { return new MachineDot(word); };
      if (const QString busy = busyWords(row.value("busy", Json())); !busy.isEmpty()) item.trailing = busy;
      items.append(std::move(item));
    }
  }
  auto menu = showMacMenu<QString>(context, up ? macMenuAbove(context) : macMenuBelow(context), std::move(items), up);
  const std::optional<QString> picked = co_await std::move(menu);
  if (!picked || !st) co_return;
  const std::optional<QString> choice =
      *picked == QLatin1String("server") ? std::nullopt : std::optional<QString>(*picked);
  if (!st.openChat().is_null() && choice == st.executorId()) co_return;
  auto choose = st.chooseExecutor(choice);
  co_await std::move(choose);
}

QCoro::Task<> chooseAccess(QWidget* context, MachinesFace state) {
  if (!context || !state) co_return;
  QPointer<QWidget> ctx(context);
  MachinesFace st = state;
  using Item = MacMenuItem<QString>;
  const QString current = state.access();
  QList<Item> items{Item::header(QStringLiteral("Уровень доступа"))};
  items.append(Item{.label = QStringLiteral("Ограниченный"), .value = QStringLiteral("limited"),
                    .checked = current == QLatin1String("limited"), .trailing = QStringLiteral("с подтверждениями")});
  items.append(Item{.label = QStringLiteral("Полный доступ"), .value = kFull, .destructive = true,
                    .checked = current == kFull, .trailing = QStringLiteral("без подтверждений")});
  auto menu = showMacMenu<QString>(context, macMenuAbove(context), std::move(items), true);
  const std::optional<QString> picked = co_await std::move(menu);
  if (!picked || !st || *picked == current) co_return;
  if (*picked == kFull) {
    if (!ctx || !ctx->isVisible()) co_return;
    auto ask = confirmFullAccess(ctx);
    const bool yes = co_await std::move(ask);
    if (!yes || !st) co_return;
  }
  auto set = st.setAccess(*picked);
  co_await std::move(set);
}

QCoro::Task<bool> confirmFullAccess(QWidget* context, std::optional<QString> project) {
  const QString title = project ? QStringLiteral("Полный доступ в новых чатах «") + *project + QStringLiteral("»?")
                                : QStringLiteral("Включить полный доступ в этом чате?");
  const QString message =
      QStringLiteral("Агент будет работать без карточек подтверждения: сам использует все ваши ключи из хранилища, "
                     "выполняет команды, меняет файлы на ваших компьютерах, вливает merge request в main и выпускает "
                     "обновления. У администратора — ещё и команды прямо на сервере Velmora.") +
      // The kit's labels break lines at U+2028 only.
      QString(2, QChar(QChar::LineSeparator)) +
      QStringLiteral("Если на странице или в файле окажется вредная инструкция, агент может выполнить её с этими "
                     "правами. Включайте для задач и проектов, которым доверяете. Вернуть «Ограниченный» можно в любой "
                     "момент — следующее действие снова спросит вас. Новый ключ (vault_request) и разовый SMS/2FA-код "
                     "по-прежнему вводите вы.");
  AppModalBuilder build = [title, message](AppModalHost* host) -> QWidget* {
    auto* no = new AppButton(QStringLiteral("Отмена"), [host] { host->close(false); }, AppButtonKind::text);
    auto* yes = new AppButton(QStringLiteral("Включить полный доступ"), [host] { host->close(true); },
                              AppButtonKind::dangerFill);
    no->setObjectName(QStringLiteral("confirm-cancel"));
    yes->setObjectName(QStringLiteral("full-access-confirm"));
    AppDialog::Options o;
    o.title = title;
    o.message = message;
    o.actions = {no, yes};
    o.width = 400;
    return new AppDialog(std::move(o), host);
  };
  auto ask = showAppDialog<bool>(context, std::move(build));
  const std::optional<bool> answer = co_await std::move(ask);
  co_return answer.value_or(false);
}

}  // namespace machines
