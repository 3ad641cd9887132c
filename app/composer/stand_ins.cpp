#include "composer/stand_ins.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/async.h"
#include "state/app_state.h"
#include "composer/composer_fit.h"
#include "picker/model_choice.h"
#include "picker/model_sheet.h"
#include "composer/depth.h"
#include "ui/kit/after_layout.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

const QString kFull = QStringLiteral("full");
const QString kLimited = QStringLiteral("limited");

}  // namespace

// ---- Chips ----------------------------------------------------------------------------

const StandInChipStyle& StandInChipStyle::standard() {
  static const StandInChipStyle s = [] {
    StandInChipStyle s;
    s.label = AppText::desktop().label;
    return s;
  }();
  return s;
}

StandInChip::StandInChip(AppState* state, bool compact, bool tight, bool chevrons,
                         QWidget* parent)
    : Pressable(parent), _state(state), _compact(compact), _tight(tight), _chevrons(chevrons) {
  setMinSize(QSize(0, StandInChipStyle::standard().band));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
  setOnTap([this] {
    QPointer<StandInChip> self(this);
    platform::quietly([](QPointer<StandInChip> self) -> QCoro::Task<> {
      if (!self) co_return;
      auto opening = self->open();
      co_await std::move(opening);
    }(self));
  });
  if (state) connect(state, &AppState::changed, this, &StandInChip::refresh);
}

void StandInChip::setFlags(bool compact, bool tight, bool chevrons) {
  if (compact == _compact && tight == _tight && chevrons == _chevrons) return;
  _compact = compact;
  _tight = tight;
  _chevrons = chevrons;
  refresh();
}

void StandInChip::refresh() {
  setSemanticLabel(label());
  setToolTip(_compact ? label() : QString());
  updateGeometry();
  update();
}

qreal StandInChip::widthFor(const QWidget* context, const QString& label, qreal maxLabel,
                            bool chevrons, bool compact, bool tight, qreal least) {
  const StandInChipStyle& s = StandInChipStyle::standard();
  qreal w = 2 * (tight ? s.tightPadding : s.padding) + s.iconSize;
  if (!compact) w += s.gap + std::min(textWidth(context, label, s.label), maxLabel);
  if (chevrons) w += s.chevronGap + s.chevronSize;
  return std::max(std::ceil(w), least);
}

QSize StandInChip::contentSize() const {
  return QSize(int(widthFor(this, label(), maxLabel(), _chevrons, _compact, _tight, least())),
               StandInChipStyle::standard().height);
}

QSize StandInChip::sizeHint() const { return Pressable::sizeHint(); }

QColor StandInChip::iconColor() const { return AppTokens::of(this).text2; }

void StandInChip::paintContent(QPainter& p) {
  const StandInChipStyle& s = StandInChipStyle::standard();
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(contentRect());
  const QRectF edge = box.adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal r = edge.height() / 2;
  if (pressed())
    p.fillPath(roundedRect(edge, r), t.pressed);
  else if (underMouse())
    p.fillPath(roundedRect(edge, r), t.hover);
  p.setPen(QPen(t.border, s.border));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedRect(edge, r));

  const qreal pad = _tight ? s.tightPadding : s.padding;
  const qreal cy = box.center().y();
  qreal x = box.left() + pad;
  LucideIcon::paint(p, QRectF(x, cy - s.iconSize / 2, s.iconSize, s.iconSize),
                    LucideIcon::pathOf(icon()), iconColor(), s.iconStroke);
  x += s.iconSize;
  qreal right = box.right() - pad;
  if (_chevrons) {
    LucideIcon::paint(p,
                      QRectF(right - s.chevronSize, cy - s.chevronSize / 2, s.chevronSize,
                             s.chevronSize),
                      LucideIcon::pathOf(QStringLiteral("chevron-down")), t.text3,
                      s.chevronStroke);
    right -= s.chevronSize + s.chevronGap;
  }
  if (!_compact) {
    x += s.gap;
    const TextStyle style = AppTextScale::at(this, s.label);
    // 1 px of slack: the painter's advance may round above the layout's width.
    drawLine(p, label(), style, QRectF(x, box.top(), std::max(right - x + 1, 0.0), box.height()),
             Qt::AlignLeft, t.text2);
  }
}

KitSemantics StandInChip::semantics() const {
  KitSemantics s = Pressable::semantics();
  s.name = label();
  return s;
}

WhereChipStandIn::WhereChipStandIn(AppState* state, bool compact, bool tight, bool chevrons,
                                   QWidget* parent)
    : StandInChip(state, compact, tight, chevrons, parent) {
  setObjectName(QStringLiteral("where-chip"));
  refresh();
}

namespace {

QString whereLabel(const AppState& state) {
  return QStringLiteral("Где: ") + oneLineLabel(state.machineName(state.executorId()));
}

QString accessLabel(const AppState& state) {
  return state.access() == kFull ? QStringLiteral("Полный доступ")
                                 : QStringLiteral("Ограниченный");
}

}  // namespace

QString WhereChipStandIn::label() const {
  return _state ? whereLabel(*_state) : QStringLiteral("Где: Основной сервер");
}

QString WhereChipStandIn::icon() const {
  return _state && _state->executorId() ? QStringLiteral("laptop") : QStringLiteral("server");
}

qreal WhereChipStandIn::maxLabel() const { return StandInChipStyle::standard().maxLabel; }

qreal WhereChipStandIn::widthOf(const QWidget* context, const AppState& state, bool chevrons,
                                bool compact, bool tight) {
  return widthFor(context, whereLabel(state), StandInChipStyle::standard().maxLabel, chevrons,
                  compact, tight, 0);
}

QCoro::Task<> WhereChipStandIn::open() {
  if (!_state) co_return;
  QPointer<WhereChipStandIn> self(this);
  using Item = MacMenuItem<QString>;
  const std::optional<QString> now = _state->executorId();
  QList<Item> items{Item{.label = QStringLiteral("Основной сервер"),
                         .value = QString(),
                         .checked = !now,
                         .icon = QStringLiteral("server")}};
  const Json& machines = _state->machines();
  if (machines.is_array()) {
    for (const Json& row : machines) {
      const std::optional<QString> id = jsonNonEmpty(row, "id");
      if (!id) continue;
      Item item{.label = oneLineLabel(_state->machineName(id)),
                .value = *id,
                .checked = now == id,
                .icon = QStringLiteral("laptop")};
      if (_state->machineStatus(id) == QStringLiteral("offline"))
        item.trailing = QStringLiteral("не в сети");
      items.append(std::move(item));
    }
  }
  auto menu = showMacMenu<QString>(this, macMenuAbove(this), std::move(items), true);
  const std::optional<QString> picked = co_await std::move(menu);
  if (!self || !self->_state || !picked) co_return;
  const std::optional<QString> id =
      picked->isEmpty() ? std::nullopt : std::optional<QString>(*picked);
  AppState* state = self->_state;
  if (id == state->executorId()) co_return;
  auto choose = state->chooseExecutor(id);
  co_await std::move(choose);
}

AccessChipStandIn::AccessChipStandIn(AppState* state, bool compact, bool tight, bool chevrons,
                                     QWidget* parent)
    : StandInChip(state, compact, tight, chevrons, parent) {
  setObjectName(QStringLiteral("access-chip"));
  refresh();
}

QString AccessChipStandIn::label() const {
  return _state ? accessLabel(*_state) : QStringLiteral("Ограниченный");
}

QString AccessChipStandIn::icon() const {
  return _state && _state->access() == kFull ? QStringLiteral("shield-alert")
                                             : QStringLiteral("shield-check");
}

QColor AccessChipStandIn::iconColor() const {
  return _state && _state->access() == kFull ? AppTokens::of(this).amber
                                             : StandInChip::iconColor();
}

qreal AccessChipStandIn::maxLabel() const { return StandInChipStyle::standard().maxLabel; }

namespace {

qreal accessLeast(bool chevrons, bool tight) { return tight ? (chevrons ? 40 : 32) : 48; }

}  // namespace

qreal AccessChipStandIn::least() const { return accessLeast(chevrons(), tight()); }

qreal AccessChipStandIn::widthOf(const QWidget* context, const AppState& state, bool chevrons,
                                 bool compact, bool tight) {
  return widthFor(context, accessLabel(state), StandInChipStyle::standard().maxLabel, chevrons,
                  compact, tight, accessLeast(chevrons, tight));
}

QCoro::Task<> AccessChipStandIn::open() {
  if (!_state) co_return;
  QPointer<AccessChipStandIn> self(this);
  using Item = MacMenuItem<QString>;
  const QString now = _state->access();
  QList<Item> items{
      Item{.label = QStringLiteral("Полный доступ"),
           .value = kFull,
           .checked = now == kFull,
           .icon = QStringLiteral("shield-alert"),
           .hint = QStringLiteral("Агент работает без подтверждений")},
      Item{.label = QStringLiteral("Ограниченный"),
           .value = kLimited,
           .checked = now != kFull,
           .icon = QStringLiteral("shield-check"),
           .hint = QStringLiteral("Ключи и команды подтверждаете вы")},
  };
  auto menu = showMacMenu<QString>(this, macMenuAbove(this), std::move(items), true);
  const std::optional<QString> picked = co_await std::move(menu);
  if (!self || !self->_state || !picked || *picked == self->_state->access()) co_return;
  auto set = self->_state->setAccess(*picked);
  co_await std::move(set);
}

// ---- Microphone and attachments -----------------------------------------------------------

MicButtonStandIn::MicButtonStandIn(AppState* state, QWidget* parent)
    : AppIconButton(
          QStringLiteral("mic"),
          [this] {
            if (_state) _state->say(QStringLiteral("Запись голоса появится в следующей версии"));
          },
          QStringLiteral("Голосовое сообщение"), parent),
      _state(state) {
  setObjectName(QStringLiteral("voice-mic"));
  setSquareSize(34);
  setTapSize(36, 36);
}
