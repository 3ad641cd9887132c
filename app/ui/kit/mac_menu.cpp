#include "ui/kit/mac_menu.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "ui/kit/group.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/one_answer.h"
#include "ui/kit/popup_place.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

using namespace std::chrono_literals;

qreal macMenuScale(qreal textScale) { return std::clamp(textScale, 1.0, 2.0); }

qreal macMenuEstimate(const QList<MacMenuEntry>& entries, qreal scale) {
  qreal h = 14;
  for (const auto& e : entries) {
    switch (e.kind) {
      case MacMenuKind::divider:
        h += 11;
        break;
      case MacMenuKind::header:
        h += 28 * scale;
        break;
      case MacMenuKind::custom:
        h += e.height;
        break;
      case MacMenuKind::ordinary:
        h += (e.hint ? 49 : 35) * scale;
        break;
    }
  }
  return h;
}

MacMenuPlacement macMenuPlace(QSizeF window, QMarginsF insets, QPointF position, qreal estimate,
                              bool up) {
  MacMenuPlacement p;
  p.maxHeight = std::max(window.height() - insets.top() - insets.bottom() - 16, 120.0);
  p.height = std::min(estimate, p.maxHeight);
  const qreal minLeft = insets.left() + 8;
  p.left = std::clamp(position.x(), minLeft,
                      std::max(window.width() - insets.right() - kMacMenuMaxWidth - 8, minLeft));
  qreal top = position.y();
  if (up || top + p.height > window.height() - insets.bottom() - 8) top = position.y() - p.height;
  const qreal minTop = insets.top() + 8;
  p.top =
      std::clamp(top, minTop, std::max(window.height() - insets.bottom() - p.height - 8, minTop));
  return p;
}

QList<MacMenuGroup> macMenuGroups(const QList<MacMenuEntry>& entries) {
  QList<MacMenuGroup> groups;
  MacMenuGroup current;
  const auto close = [&] {
    groups.append(current);
    current = MacMenuGroup{};
  };
  for (int i = 0; i < entries.size(); ++i) {
    switch (entries[i].kind) {
      case MacMenuKind::divider:
        if (!current.rows.isEmpty()) close();
        break;
      case MacMenuKind::header:
        if (!current.rows.isEmpty()) close();
        current.heading = entries[i].label;
        break;
      case MacMenuKind::custom:
      case MacMenuKind::ordinary:
        current.rows.append(i);
        break;
    }
  }
  if (!current.rows.isEmpty()) close();
  return groups;
}

QPointF macMenuBelow(const QWidget* control) {
  return QPointF(control->mapToGlobal(QPoint(0, control->height()))) + QPointF(0, 4);
}

QPointF macMenuAbove(const QWidget* control) {
  return QPointF(control->mapToGlobal(QPoint(0, 0))) - QPointF(0, 8);
}

namespace {

// What a row shows beside its label, read after it: the leading view's state (a machine's
// «в сети»), the hint, the trailing text.
QString rowAbout(const MacMenuEntry& e, const QWidget* leading) {
  QStringList parts;
  if (leading && !leading->accessibleName().isEmpty() && leading->accessibleName() != e.label)
    parts << leading->accessibleName();
  for (const std::optional<QString>& text : {e.hint, e.trailing})
    if (text && !text->isEmpty()) parts << *text;
  return parts.join(QStringLiteral(" · "));
}

// The row styles at a text scale.
TextStyle labelStyle(bool withHint, qreal k) {
  const TextStyle& body = AppText::desktop().body;
  return AppTextScale::apply(styled(body, body.size, withHint ? 1.2 : 1.25, 500), k);
}

TextStyle hintStyle(qreal k) {
  const TextStyle& caption = AppText::desktop().caption;
  return AppTextScale::apply(styled(caption, caption.size, 1.15, caption.weight), k);
}

TextStyle trailingStyle(qreal k) {
  const TextStyle& caption = AppText::desktop().caption;
  return AppTextScale::apply(styled(caption, caption.size, 1.2, caption.weight), k);
}

TextStyle headerStyle(qreal k) { return AppTextScale::apply(AppText::desktop().group, k); }

class MenuDivider : public QWidget, public KitAccessible {
 public:
  explicit MenuDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(11); }
  KitSemantics semantics() const override {
    KitSemantics s;
    s.role = QAccessible::Separator;
    return s;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(8, 5, width() - 16, 1), AppTokens::of(this).divider);
  }
};

class MenuHeader : public QWidget, public KitAccessible {
 public:
  MenuHeader(QString label, QWidget* parent) : QWidget(parent), _label(std::move(label)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const TextStyle s = headerStyle(AppTextScale::of(this));
    return QSize(qCeil(20 + textWidth(_label, s)), qRound(8 + lineHeightOf(s) + 4));
  }
  KitSemantics semantics() const override {
    KitSemantics s;
    s.role = QAccessible::StaticText;
    s.name = _label;
    return s;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    drawLine(p, _label, headerStyle(AppTextScale::of(this)),
             QRectF(10, 8, width() - 20, height() - 12), Qt::AlignLeft, AppTokens::of(this).text3);
  }

 private:
  QString _label;
};

// An ordinary row: check column, icon or leading view, label and hint, trailing text.
class MenuRow : public QWidget, public KitAccessible {
 public:
  MenuRow(const MacMenuEntry& entry, bool checkColumn, std::function<void()> onClick,
          QWidget* parent)
      : QWidget(parent), _e(entry), _checkColumn(checkColumn), _onClick(std::move(onClick)) {
    setMinimumHeight(_e.hint ? 49 : 35);
    setAttribute(Qt::WA_Hover);
    setCursor(_e.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (_e.leading) {
      _leading = _e.leading();
      if (_leading) _leading->setParent(this);
    }
  }

  // Only the current row is highlighted: the pointer moves the keyboard's row (onHover).
  bool highlighted() const { return _keyed; }
  std::function<void(bool on)> onHover;
  // The keyboard's current row.
  void setKeyed(bool on) {
    if (_keyed == on) return;
    _keyed = on;
    update();
  }

  KitSemantics semantics() const override {
    KitSemantics s;
    s.role = QAccessible::MenuItem;
    s.name = _e.label;
    s.description = rowAbout(_e, _leading);
    s.enabled = _e.enabled;
    if (_checkColumn) s.checked = _e.checked;
    // The menu keeps the focus; the keys' row is where a reader is.
    const QWidget* focus = QApplication::focusWidget();
    s.focused = _keyed && focus && focus->isAncestorOf(this);
    if (_e.enabled && _onClick) {
      s.actions.append({QAccessibleActionInterface::pressAction(), _onClick});
    }
    return s;
  }

  QSize sizeHint() const override {
    const qreal k = AppTextScale::of(this);
    const TextStyle label = labelStyle(_e.hint.has_value(), k);
    qreal w = 20 + _leadWidth() + textWidth(_e.label, label);
    qreal h = lineHeightOf(label);
    if (_e.hint) {
      w = std::max(w, 20 + _leadWidth() + textWidth(*_e.hint, hintStyle(k)));
      h += 1 + lineHeightOf(hintStyle(k));
    }
    if (_e.trailing) w += 14 + textWidth(*_e.trailing, trailingStyle(k));
    // Padding 4 above and below; larger text grows the row past its minimum.
    return QSize(qCeil(w), std::max(minimumHeight(), qCeil(h + 8)));
  }

 protected:
  void enterEvent(QEnterEvent*) override { _setHover(_e.enabled); }
  void leaveEvent(QEvent*) override { _setHover(false); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (_e.enabled && event->button() == Qt::LeftButton && rect().contains(event->pos()) &&
        _onClick) {
      _onClick();
    }
  }
  void resizeEvent(QResizeEvent*) override {
    if (_leading) {
      const QSize s = _leading->sizeHint().boundedTo(QSize(18, height()));
      const qreal x = 10 + (_checkColumn ? 20 : 0);
      _leading->setGeometry(qRound(x + (18 - s.width()) / 2.0), (height() - s.height()) / 2,
                            s.width(), s.height());
    }
    // A label or hint cut by the card's width is read whole in the tooltip.
    const qreal k = AppTextScale::of(this);
    const qreal w = _textArea(k);
    const bool cut = textWidth(_e.label, labelStyle(_e.hint.has_value(), k)) > w ||
                     (_e.hint && textWidth(*_e.hint, hintStyle(k)) > w);
    setToolTip(cut ? _e.label + (_e.hint ? u'\n' + *_e.hint : QString()) : QString());
  }
  // The width the label block gets.
  qreal _textArea(qreal k) const {
    qreal right = width() - 10;
    if (_e.trailing) right -= std::min(textWidth(*_e.trailing, trailingStyle(k)), std::max(right - 10 - _leadWidth(), 0.0)) + 14;
    return std::max(right - 10 - _leadWidth(), 0.0);
  }
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    const QColor label = !_e.enabled ? t.text4 : _e.destructive ? t.red : t.text;
    const QColor icon = !_e.enabled ? t.text4 : _e.destructive ? t.red : t.text2;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (highlighted()) p.fillPath(roundedRect(rect(), 8), _e.destructive ? t.redTint : t.hover);
    qreal x = 10;
    const qreal cy = height() / 2.0;
    if (_checkColumn) {
      if (_e.checked) {
        LucideIcon::paint(p, QRectF(x, cy - 7, 14, 14), LucideIcon::pathOf("check"), label, 2);
      }
      x += 20;
    }
    if (_leading || !_e.icon.isEmpty()) {
      if (!_leading) {
        LucideIcon::paint(p, QRectF(x + 1, cy - 8, 16, 16), LucideIcon::pathOf(_e.icon), icon,
                          1.75);
      }
      x += 27;
    }
    const qreal k = AppTextScale::of(this);
    qreal right = width() - 10;
    if (_e.trailing) {
      const TextStyle s = trailingStyle(k);
      const qreal w = std::min(textWidth(*_e.trailing, s), std::max(right - x, 0.0));
      drawLine(p, *_e.trailing, s, QRectF(right - w, 0, w, height()), Qt::AlignRight, t.text3);
      right -= w + 14;
    }
    const qreal w = std::max(right - x, 0.0);
    if (_e.hint) {
      const TextStyle ls = labelStyle(true, k), hs = hintStyle(k);
      const qreal lh = lineHeightOf(ls), hh = lineHeightOf(hs);
      const qreal top = cy - (lh + 1 + hh) / 2;
      drawLine(p, _e.label, ls, QRectF(x, top, w, lh), Qt::AlignLeft, label);
      drawLine(p, *_e.hint, hs, QRectF(x, top + lh + 1, w, hh), Qt::AlignLeft, t.text3);
    } else {
      drawLine(p, _e.label, labelStyle(false, k), QRectF(x, 0, w, height()), Qt::AlignLeft, label);
    }
  }

 private:
  qreal _leadWidth() const {
    return (_checkColumn ? 20 : 0) + (_leading || !_e.icon.isEmpty() ? 27 : 0);
  }
  void _setHover(bool on) {
    if (_hover == on) return;
    _hover = on;
    if (onHover) onHover(on);
  }

  MacMenuEntry _e;
  bool _checkColumn;
  std::function<void()> _onClick;
  QWidget* _leading = nullptr;
  bool _hover = false;
  bool _keyed = false;
};

}  // namespace

MacMenuPopover::MacMenuPopover(QWidget* window, QList<MacMenuEntry> entries, QPointF globalPosition,
                               bool up)
    : QWidget(window), _entries(std::move(entries)), _position(globalPosition), _up(up) {
  if (QWidget* focus = QApplication::focusWidget(); focus && window && window->isAncestorOf(focus))
    _returnFocus = focus;
  setObjectName(QStringLiteral("mac-menu"));
  // Named by its heading, when it opens with one, else by the button it was opened from.
  const bool headed = !_entries.isEmpty() && _entries.first().kind == MacMenuKind::header;
  QString name = headed ? _entries.first().label : QString();
  if (!headed && _returnFocus)
    if (QAccessibleInterface* from = QAccessible::queryAccessibleInterface(_returnFocus.data());
        from && from->role() == QAccessible::Button)
      name = from->text(QAccessible::Name);
  setAccessibleName(name.trimmed().isEmpty() ? QStringLiteral("Меню") : name);
  setFocusPolicy(Qt::StrongFocus);
  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  _scroll->setAttribute(Qt::WA_TranslucentBackground);
  _column = new QWidget;
  _column->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(_column);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(0);
  const bool checkColumn = std::any_of(_entries.begin(), _entries.end(), [](const auto& e) {
    return e.kind == MacMenuKind::ordinary && e.checked;
  });
  for (int i = 0; i < _entries.size(); ++i) {
    const MacMenuEntry& e = _entries[i];
    QWidget* row = nullptr;
    switch (e.kind) {
      case MacMenuKind::divider:
        layout->addWidget(new MenuDivider(_column));
        break;
      case MacMenuKind::header:
        layout->addWidget(new MenuHeader(e.label, _column));
        break;
      case MacMenuKind::custom:
        row = e.builder ? e.builder() : nullptr;
        if (row) layout->addWidget(row);
        break;
      case MacMenuKind::ordinary:
        row = new MenuRow(
            e, checkColumn, [this, i] { pick(i); }, _column);
        static_cast<MenuRow*>(row)->onHover = [this, i](bool on) {
          if (on) setCurrent(i);
          else if (_current == i) setCurrent(-1);
        };
        layout->addWidget(row);
        break;
    }
    _rowViews.append(row);
  }
  layout->addStretch(1);
  _scroll->setWidget(_column);
  _scroll->viewport()->setAutoFillBackground(false);
  _column->setAutoFillBackground(false);
  window->installEventFilter(this);
  // Rows follow the app's text scale, and the placement is redone with it.
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    for (QWidget* row : _column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      row->updateGeometry();
      row->update();
    }
    _column->layout()->invalidate();
    _place();
  });
  _place();
  raise();
  if (!AppMotion::reduce(this)) {
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0);
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(int(AppMotion::d(this, 90ms).count()));
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QPropertyAnimation::finished, this, [this] {
      if (!_closing) setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
}

// Torn down with its window: the awaiting caller still hears of it.
MacMenuPopover::~MacMenuPopover() {
  if (!_done) {
    _done = true;
    if (_onFinished) _onFinished(-1);
    Q_EMIT finished(-1);
  }
}

void MacMenuPopover::pick(int index) {
  if (_done || _closing) return;
  _closing = true;
  parentWidget()->removeEventFilter(this);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Fades out first; the answer comes once the menu is gone from view.
  AppMotion::fadeOut(this, 90ms, [this, index] { _answer(index); });
}

void MacMenuPopover::_answer(int index) {
  if (_done) return;
  _done = true;
  if (_onFinished) _onFinished(index);
  Q_EMIT finished(index);
  // The focus goes back where it was, not on to the window's next control.
  if (QWidget* focus = QApplication::focusWidget(); focus && (focus == this || isAncestorOf(focus))) {
    if (_returnFocus && _returnFocus->isVisible())
      _returnFocus->setFocus(handBackFocusReason());
    else
      focus->clearFocus();
  }
  hide();
  deleteLater();
}

void MacMenuPopover::_place() {
  QWidget* window = parentWidget();
  setGeometry(window->rect());
  const MacMenuPlacement p =
      macMenuPlace(QSizeF(window->size()), QMarginsF(), QPointF(mapFromGlobal(_position)),
                   macMenuEstimate(_entries, macMenuScale(AppTextScale::of(this))), _up);
  const QSize content = _column->sizeHint();
  const int h = std::min(content.height(), int(p.maxHeight));
  // A card cut short scrolls: its bar takes width from the rows.
  const int bar = content.height() > h ? _scroll->verticalScrollBar()->sizeHint().width() : 0;
  const int w = std::clamp(content.width() + bar, int(kMacMenuMinWidth), int(kMacMenuMaxWidth));
  _card = keepInside(QRect(qRound(p.left), qRound(p.top), w, h), QRect(mapFromGlobal(_position).toPoint(), QSize(1, 1)),
                     popupArea(window));
  _scroll->setGeometry(_card);
  update();
}

bool MacMenuPopover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
  return QWidget::eventFilter(watched, event);
}

KitSemantics MacMenuPopover::semantics() const {
  KitSemantics s;
  s.role = QAccessible::PopupMenu;
  s.name = accessibleName();
  s.focusable = true;
  if (!_closing && !_done) {
    auto* self = const_cast<MacMenuPopover*>(this);
    s.actions.append({QStringLiteral("Закрыть"), [self] { self->dismiss(); }});
  }
  return s;
}

void MacMenuPopover::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(_card);
  paintShadows(p, card, 14, t.shadowLg);
  p.fillPath(roundedRect(card, 14), t.card);
  p.setPen(QPen(t.border, 0.6));
  p.drawPath(roundedRect(card.adjusted(0.3, 0.3, -0.3, -0.3), 14));
}

void MacMenuPopover::mousePressEvent(QMouseEvent* event) {
  if (!_card.contains(event->pos())) dismiss();
}

bool MacMenuPopover::_takes(int index) const {
  return index >= 0 && index < _entries.size() && _entries[index].kind == MacMenuKind::ordinary &&
         _entries[index].enabled && _rowViews.value(index);
}

void MacMenuPopover::setCurrent(int index) {
  if (!_takes(index)) index = -1;
  _current = index;
  for (int i = 0; i < _rowViews.size(); ++i)
    if (_entries[i].kind == MacMenuKind::ordinary && _rowViews[i])
      static_cast<MenuRow*>(_rowViews[i])->setKeyed(i == index);
  if (index < 0) return;
  _scroll->ensureWidgetVisible(_rowViews[index], 0, 0);
  if (QAccessible::isActive() && hasFocus()) {
    QAccessibleEvent told(_rowViews[index], QAccessible::Focus);
    QAccessible::updateAccessibility(&told);
  }
}

void MacMenuPopover::_step(int delta) {
  const int n = int(_entries.size());
  int i = _current;
  for (int k = 0; k < n; ++k) {
    // Round the ends, as the system's menus do.
    i = i < 0 ? (delta > 0 ? 0 : n - 1) : ((i + delta) % n + n) % n;
    if (_takes(i)) {
      setCurrent(i);
      return;
    }
  }
}

bool MacMenuPopover::focusNextPrevChild(bool next) {
  // Tab moves through the rows and never leaves the open menu.
  _step(next ? 1 : -1);
  return true;
}

void MacMenuPopover::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      dismiss();
      return;
    case Qt::Key_Down:
      _step(1);
      return;
    case Qt::Key_Up:
      _step(-1);
      return;
    case Qt::Key_Home:
      _current = -1;
      _step(1);
      return;
    case Qt::Key_End:
      _current = -1;
      _step(-1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (_takes(_current)) pick(_current);
      return;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

QCoro::Task<std::optional<int>> showMacMenuIndex(QWidget* context, QPointF globalPosition,
                                                 QList<MacMenuEntry> entries, bool up) {
  QWidget* window = context ? context->window() : nullptr;
  if (!window) co_return std::nullopt;
  auto* popover = new MacMenuPopover(window, std::move(entries), globalPosition, up);
  OneAnswer<int> answer;
  popover->setOnFinished([answer](int index) {
    answer.answer(index < 0 ? std::nullopt : std::optional<int>(index));
  });
  popover->show();
  popover->setFocus(Qt::PopupFocusReason);
  std::optional<int> index = co_await answer;
  co_return index;
}

namespace {

// An ordinary row of the menu sheet: icon tile or leading view, label and hint, trailing text,
// check mark. Only enabled rows take taps.
class SheetRow : public Pressable {
 public:
  SheetRow(const MacMenuEntry& entry, std::function<void()> onTap, QWidget* parent)
      : Pressable(parent), _e(entry) {
    setRadius(0);
    setButton(true);
    setSemanticLabel(_e.label);
    if (_e.enabled) setOnTap(std::move(onTap));
    if (_e.leading) {
      _leading = _e.leading();
      if (_leading) _leading->setParent(this);
    }
    setSemanticDescription(rowAbout(_e, _leading));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const qreal w = _textWidth(width);
    qreal h = layText(_e.label, _labelStyle(), w, 2).size.height();
    if (_e.hint) h += 2 + layText(*_e.hint, AppText::caption(), w, 2).size.height();
    return std::max(50, qCeil(h + 18));
  }
  QSize sizeHint() const override {
    const int w = parentWidget() ? parentWidget()->width() : 360;
    return QSize(w, heightForWidth(w));
  }

 protected:
  QSize contentSize() const override { return size(); }
  void resizeEvent(QResizeEvent*) override {
    if (_leading) {
      const QSize s = _leading->sizeHint();
      _leading->setGeometry(14, (height() - s.height()) / 2, s.width(), s.height());
    }
  }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QColor label = !_e.enabled ? t.text4 : _e.destructive ? t.red : t.text;
    const QColor icon = !_e.enabled ? t.text4 : _e.destructive ? t.red : t.text2;
    p.setRenderHint(QPainter::Antialiasing);
    const qreal cy = height() / 2.0;
    const qreal x = 14 + _leadWidth();
    if (!_leading && !_e.icon.isEmpty()) {
      const QRectF tile(14, cy - 15, 30, 30);
      p.fillPath(roundedRect(tile, 8), _e.destructive ? t.redTint : t.inset());
      LucideIcon::paint(p, QRectF(tile.center() - QPointF(8.5, 8.5), QSizeF(17, 17)),
                        LucideIcon::pathOf(_e.icon), icon, 1.75);
    }
    qreal right = width() - 14;
    if (_e.checked) {
      LucideIcon::paint(p, QRectF(right - 20, cy - 10, 20, 20), LucideIcon::pathOf("check"),
                        t.accent, 2);
      right -= 30;
    }
    if (_e.trailing) {
      const qreal w = textWidth(*_e.trailing, AppText::caption());
      drawLine(p, *_e.trailing, AppText::caption(), QRectF(right - w, 0, w, height()),
               Qt::AlignRight, t.text3);
      right -= w + 10;
    }
    const qreal w = std::max(right - x, 0.0);
    const LaidText main = layText(_e.label, _labelStyle(), w, 2);
    qreal h = main.size.height();
    std::optional<LaidText> hint;
    if (_e.hint) {
      hint = layText(*_e.hint, AppText::caption(), w, 2);
      h += 2 + hint->size.height();
    }
    const qreal top = cy - h / 2;
    drawText(p, main, QRectF(x, top, w, main.size.height()), Qt::AlignLeft, label);
    if (hint) {
      drawText(p, *hint, QRectF(x, top + main.size.height() + 2, w, hint->size.height()),
               Qt::AlignLeft, t.text3);
    }
  }

 private:
  static TextStyle _labelStyle() {
    const TextStyle& body = AppText::body();
    return styled(body, body.size, body.height, 500);
  }
  qreal _leadWidth() const {
    if (_leading) return _leading->sizeHint().width() + 12;
    return _e.icon.isEmpty() ? 0 : 30 + 12;
  }
  qreal _textWidth(int width) const {
    qreal right = width - 14;
    if (_e.checked) right -= 30;
    if (_e.trailing) right -= textWidth(*_e.trailing, AppText::caption()) + 10;
    return std::max(right - 14 - _leadWidth(), 1.0);
  }

  MacMenuEntry _e;
  QWidget* _leading = nullptr;
};

QWidget* menuSheetBody(const QList<MacMenuEntry>& entries, AppModalHost* host) {
  auto* body = new QWidget(host);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 4, 0, 16);
  column->setSpacing(0);
  const QList<MacMenuGroup> groups = macMenuGroups(entries);
  for (int g = 0; g < groups.size(); ++g) {
    const MacMenuGroup& group = groups[g];
    if (group.heading) {
      auto* heading =
          new KitLabel(*group.heading, AppText::group(), AppTokens::of(host).text3, 1, body);
      auto* wrap = new QWidget(body);
      auto* wrapLayout = new QVBoxLayout(wrap);
      wrapLayout->setContentsMargins(22, g == 0 ? 6 : 14, 22, 6);
      wrapLayout->addWidget(heading);
      column->addWidget(wrap);
    } else if (g > 0) {
      column->addSpacing(10);
    }
    QList<QWidget*> rows;
    bool iconic = false;
    for (int i : group.rows) {
      const MacMenuEntry& e = entries[i];
      if (e.kind == MacMenuKind::custom) {
        auto* wrap = new QWidget(body);
        auto* wrapLayout = new QVBoxLayout(wrap);
        wrapLayout->setContentsMargins(6, 4, 6, 4);
        if (QWidget* view = e.builder ? e.builder() : nullptr) wrapLayout->addWidget(view);
        rows << wrap;
      } else {
        iconic = iconic || !e.icon.isEmpty() || e.leading;
        auto* row = new SheetRow(
            e, [host, i] { host->close(i); }, body);
        row->setObjectName(QStringLiteral("menu-sheet-row-%1").arg(i));
        rows << row;
      }
    }
    column->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), true, iconic ? 56 : 16, body));
  }
  column->addStretch(1);
  return body;
}

}  // namespace

QCoro::Task<std::optional<int>> showMenuSheetIndex(QWidget* context, QList<MacMenuEntry> entries,
                                                   std::optional<QString> title) {
  AppModalBuilder build = [entries](AppModalHost* host) { return menuSheetBody(entries, host); };
  AppSheetOptions options;
  options.title = std::move(title);
  auto task = showAppSheet<int>(context, std::move(build), options);
  const std::optional<int> index = co_await std::move(task);
  co_return index;
}
