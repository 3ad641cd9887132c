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
#include "composer/model_choice.h"
#include "composer/model_sheet.h"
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

// ---- The mode and model picker ------------------------------------------------------------

namespace {

struct PickerRow {
  QString id, label;
};

// The models, one painted widget: only the rows in view are drawn.
class ModelListView : public QWidget, public KitAccessible {
 public:
  static constexpr int kRowHeight = 44;
  // Keeps the list's height within what a widget can be.
  static constexpr int kMaxRows = QWIDGETSIZE_MAX / kRowHeight - 1;

  ModelListView(std::function<void(const QString&)> onPick, QWidget* parent)
      : QWidget(parent), _onPick(std::move(onPick)) {
    setObjectName(QStringLiteral("model-list"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  void setRows(std::vector<PickerRow> rows, const QString& chosen) {
    if (rows.size() > std::size_t(kMaxRows)) rows.resize(kMaxRows);
    _rows = std::move(rows);
    _chosen = chosen;
    _hover = -1;
    _current = std::min(_current, int(_rows.size()) - 1);
    setFixedHeight(std::max(int(_rows.size()) * kRowHeight, 0));
    update();
  }
  const std::vector<PickerRow>& rows() const { return _rows; }
  int chosenIndex() const {
    for (std::size_t i = 0; i < _rows.size(); ++i)
      if (_rows[i].id == _chosen) return int(i);
    return -1;
  }
  QRect rowRect(int i) const { return QRect(0, i * kRowHeight, width(), kRowHeight); }
  QSize sizeHint() const override { return QSize(360, height()); }

  KitSemantics semantics() const override {
    KitSemantics s;
    s.role = QAccessible::List;
    s.name = QStringLiteral("Модели");
    s.focusable = true;
    if (_current >= 0 && _current < int(_rows.size())) s.value = _rows[_current].label;
    return s;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const AppTokens& t = AppTokens::of(this);
    const TextStyle body = AppTextScale::at(this, AppText::desktop().body);
    const TextStyle chosenStyle = AppText::weight(body, 600);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int n = int(_rows.size());
    const int first = std::max(event->rect().top() / kRowHeight, 0);
    const int last = std::min(event->rect().bottom() / kRowHeight, n - 1);
    for (int i = first; i <= last; ++i) {
      const QRectF r(rowRect(i));
      const bool chosen = _rows[i].id == _chosen;
      if (i == _hover || (i == _current && hasFocus()))
        p.fillPath(roundedRect(r.adjusted(8, 2, -8, -2), 10), t.hover);
      qreal right = r.right() - 20;
      if (chosen) {
        LucideIcon::paint(p, QRectF(right - 18, r.center().y() - 9, 18, 18),
                          LucideIcon::pathOf(QStringLiteral("check")), t.accent, 2);
        right -= 18 + 12;
      }
      drawLine(p, _rows[i].label, chosen ? chosenStyle : body,
               QRectF(r.left() + 20, r.top(), std::max(right - r.left() - 20, 0.0), r.height()),
               Qt::AlignLeft, t.text);
    }
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    _setHover(_indexAt(event->position().toPoint()));
  }
  void leaveEvent(QEvent*) override { _setHover(-1); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    const int i = _indexAt(event->position().toPoint());
    if (i >= 0) _pick(i);
  }
  void keyPressEvent(QKeyEvent* event) override {
    const int n = int(_rows.size());
    if (n == 0) return QWidget::keyPressEvent(event);
    int to = _current;
    switch (event->key()) {
      case Qt::Key_Down: to = _current < 0 ? std::max(chosenIndex(), 0) : _current + 1; break;
      case Qt::Key_Up: to = _current < 0 ? std::max(chosenIndex(), 0) : _current - 1; break;
      case Qt::Key_PageDown: to = _current + 8; break;
      case Qt::Key_PageUp: to = _current - 8; break;
      case Qt::Key_Home: to = 0; break;
      case Qt::Key_End: to = n - 1; break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        if (_current >= 0 && !event->isAutoRepeat()) _pick(_current);
        return;
      default:
        return QWidget::keyPressEvent(event);
    }
    _setCurrent(std::clamp(to, 0, n - 1));
  }
  void focusInEvent(QFocusEvent* event) override {
    update();
    QWidget::focusInEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    update();
    QWidget::focusOutEvent(event);
  }

 private:
  int _indexAt(QPoint at) const {
    if (!rect().contains(at)) return -1;
    const int i = at.y() / kRowHeight;
    return i >= 0 && i < int(_rows.size()) ? i : -1;
  }
  void _setHover(int i) {
    if (i == _hover) return;
    if (_hover >= 0) update(rowRect(_hover));
    _hover = i;
    if (_hover >= 0) update(rowRect(_hover));
  }
  void _setCurrent(int i) {
    if (_current >= 0) update(rowRect(_current));
    _current = i;
    update(rowRect(_current));
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(w)) {
        const QRect r = rowRect(i);
        area->ensureVisible(r.center().x(), r.center().y(), 0, kRowHeight);
        break;
      }
    }
  }
  void _pick(int i) {
    if (_onPick) _onPick(_rows[i].id);
  }

  std::function<void(const QString&)> _onPick;
  std::vector<PickerRow> _rows;
  QString _chosen;
  int _hover = -1, _current = -1;
};

std::vector<PickerRow> pickerRows(const AppState& state) {
  const Json models = pickableModels(state);
  std::vector<PickerRow> rows;
  rows.reserve(models.size());
  for (const Json& m : models) {
    const std::optional<QString> id = jsonNonEmpty(m, "id");
    if (!id) continue;
    // Cut before shortening: a label can be very long.
    const QString label =
        jsonNonEmpty(m, "label").value_or(*id).left(1024);
    rows.push_back({*id, oneLineLabel(shortModel(label))});
  }
  return rows;
}

// The sheet's body: the effort choice (when offered) above the scrolling list.
class PickerBody : public QWidget {
 public:
  PickerBody(AppModalHost* host, AppState& state, bool withEffort) : QWidget(host) {
    setObjectName(QStringLiteral("workspace-picker"));
    QPointer<AppState> st(&state);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);
    if (withEffort) {
      if (const std::optional<EffortChoice> choice = effortChoice(state)) {
        const AppTokens& t = AppTokens::of(host);
        auto* heading = new KitLabel(QStringLiteral("Глубина размышлений"), AppText::group(),
                                     t.text3, 1, this);
        QList<AppSegment> segments;
        for (const QString& e : choice->efforts) segments.append({e, effortLabel(e), {}});
        const QString model =
            jsonNonEmpty(state.currentModel(), "id").value_or(state.composerModel.value_or(QString()));
        _efforts = new AppSegmented(
            segments, choice->selected,
            [st, model](const QVariant& v) {
              if (st && !model.isEmpty())
                platform::quietly(st->chooseModel(model, v.toString()));
            },
            this);
        _efforts->setObjectName(QStringLiteral("picker-efforts"));
        auto* wrap = new QWidget(this);
        auto* wrapLayout = new QVBoxLayout(wrap);
        wrapLayout->setContentsMargins(20, 4, 20, 12);
        wrapLayout->setSpacing(8);
        wrapLayout->addWidget(heading);
        wrapLayout->addWidget(_efforts, 0, Qt::AlignLeft);
        column->addWidget(wrap);
      }
    }
    _list = new ModelListView(
        [host, st](const QString& id) {
          if (host->closing()) return;
          if (st) platform::quietly(st->chooseModel(id));
          host->close(id);
        },
        nullptr);
    _list->setRows(pickerRows(state), state.composerModel.value_or(QString()));
    _area = new QScrollArea(this);
    _area->setObjectName(QStringLiteral("model-list-scroll"));
    _area->setFrameShape(QFrame::NoFrame);
    _area->setWidgetResizable(true);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->viewport()->setAutoFillBackground(false);
    _area->setWidget(_list);
    _list->setAutoFillBackground(false);
    if (_list->rows().empty()) {
      const bool loading = state.modelsLoading || state.modelsData().is_null();
      _empty = new KitLabel(loading ? QStringLiteral("Модели загружаются…")
                                    : QStringLiteral("Нет моделей на выбор"),
                            AppText::desktop().body, AppTokens::of(host).text3, 2, this);
      auto* wrap = new QWidget(this);
      auto* wrapLayout = new QVBoxLayout(wrap);
      wrapLayout->setContentsMargins(20, 12, 20, 12);
      wrapLayout->addWidget(_empty);
      column->addWidget(wrap);
      _emptyWrap = wrap;
    }
    column->addWidget(_area, 1);
    _gen = state.modelsGen;
    _chosen = state.composerModel;
    // The list follows a models load that lands while the sheet is open.
    connect(&state, &AppState::changed, this, [this, st] {
      if (!st || (st->modelsGen == _gen && st->composerModel == _chosen)) return;
      _gen = st->modelsGen;
      _chosen = st->composerModel;
      _list->setRows(pickerRows(*st), _chosen.value_or(QString()));
      if (_emptyWrap) _emptyWrap->setVisible(_list->rows().empty());
      updateGeometry();
    });
    afterLayout(this, [this] {
      const int i = _list->chosenIndex();
      if (i > 0) {
        const QRect r = _list->rowRect(i);
        _area->ensureVisible(r.center().x(), r.center().y(), 0,
                             _area->viewport()->height() / 2);
      }
    });
  }

  QSize sizeHint() const override {
    // The list asks for its full height; the sheet holds it to the window.
    const int fixed = layout()->sizeHint().height() - _area->sizeHint().height();
    return QSize(360, fixed + std::min(_list->height(), 100'000));
  }

 private:
  ModelListView* _list = nullptr;
  QScrollArea* _area = nullptr;
  AppSegmented* _efforts = nullptr;
  KitLabel* _empty = nullptr;
  QWidget* _emptyWrap = nullptr;
  quint64 _gen = 0;
  std::optional<QString> _chosen;
};

}  // namespace

QCoro::Task<> showWorkspacePickerStandIn(QWidget* context, AppState& state, bool withEffort) {
  QPointer<AppState> st(&state);
  if (state.modelList().empty() && !state.modelsLoading) platform::quietly(state.loadModels());
  AppModalBuilder build = [st, withEffort](AppModalHost* host) -> QWidget* {
    if (!st) return nullptr;
    return new PickerBody(host, *st, withEffort);
  };
  AppSheetOptions options;
  options.title = QStringLiteral("Режим и модель");
  options.closable = true;
  options.scroll = false;
  auto sheet = showAppSheet<QString>(context, std::move(build), options);
  co_await std::move(sheet);
}
