#include "composer/busy_menu.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "composer/composer_fit.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

const BusyMenuStyle& BusyMenuStyle::standard() {
  static const BusyMenuStyle s = [] {
    BusyMenuStyle s;
    s.title = AppText::weight(AppText::desktop().body, 600);
    s.subtitle = AppText::desktop().caption;
    return s;
  }();
  return s;
}

bool busyWithFiles(const UploadsFace& state) {
  if (!state.attachments().empty()) return true;
  return std::any_of(state.uploads().begin(), state.uploads().end(),
                     [](const UploadPtr& u) { return u && !u->stopped; });
}

QRectF busyMenuAnchor(const QWidget* overlay, const QWidget* steerButton) {
  if (!overlay) return QRectF();
  if (steerButton && steerButton->window() == overlay && steerButton->isVisible() &&
      steerButton->width() > 0 && steerButton->height() > 0) {
    return QRectF(QPointF(steerButton->mapTo(overlay, QPoint(0, 0))), QSizeF(steerButton->size()));
  }
  return QRectF(overlay->width() - 24.0, overlay->height() - 96.0, 0, 0);
}

namespace {

struct BusyItem {
  bool value;
  QString icon, title, subtitle;
  bool enabled;
};

BusyItem busyItem(bool value, bool withFiles) {
  if (value) {
    return {true, QStringLiteral("pencil-line"), QStringLiteral("Уточнение к текущей"),
            withFiles ? QStringLiteral("С файлами — только новой задачей")
                      : QStringLiteral("Агент примет сразу в текущий ход"),
            !withFiles};
  }
  return {false, QStringLiteral("list-todo"), QStringLiteral("Новая задача"),
          QStringLiteral("В план — возьмётся после текущей"), true};
}

qreal naturalWidth(const QWidget* context, const BusyItem& item) {
  const BusyMenuStyle& s = BusyMenuStyle::standard();
  const qreal text = std::max(textWidth(context, item.title, s.title),
                              textWidth(context, item.subtitle, s.subtitle));
  return std::clamp(std::ceil(s.padding + s.iconSize + s.gap + text + s.padding), s.minWidth,
                    s.maxWidth);
}

class BusyMenuRow;

// The two rows' shared highlight and the keyboard of the popover they sit in:
// arrows move among the enabled rows, Enter, Return and Space pick.
class BusyMenuKeys : public QObject {
 public:
  void add(BusyMenuRow* row) { _rows.append(row); }
  MacMenuPopover* popover() const;
  // Owned by the open popover from now on; false when it did not open.
  bool attach();
  int current() const { return _current; }
  void highlight(int index);
  void highlightFirst() {
    _current = -1;
    _step(1);
  }
  void pick(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _step(int direction);

  QList<QPointer<BusyMenuRow>> _rows;
  int _current = -1;
};

class BusyMenuRow : public QWidget, public KitAccessible {
 public:
  BusyMenuRow(BusyItem item, int index, BusyMenuKeys* keys)
      : _item(std::move(item)), _index(index), _keys(keys) {
    setAttribute(Qt::WA_Hover);
    setCursor(_item.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setObjectName(_item.value ? QStringLiteral("busy-steer") : QStringLiteral("busy-new-task"));
  }

  bool enabled() const { return _item.enabled; }
  bool highlighted() const { return _keys && _keys->current() == _index; }

  QSize sizeHint() const override {
    const BusyMenuStyle& s = BusyMenuStyle::standard();
    const qreal k = AppTextScale::of(this);
    const qreal text = lineHeightOf(AppTextScale::apply(s.title, k)) + s.lineGap +
                       lineHeightOf(AppTextScale::apply(s.subtitle, k));
    return QSize(qCeil(naturalWidth(this, _item)), std::max(s.rowHeight, qCeil(text + 8)));
  }

  KitSemantics semantics() const override {
    KitSemantics s;
    s.role = QAccessible::MenuItem;
    s.name = _item.title;
    s.description = _item.subtitle;
    s.enabled = _item.enabled;
    if (_item.enabled && _keys) {
      QPointer<BusyMenuKeys> keys = _keys;
      const int index = _index;
      s.actions.append({QAccessibleActionInterface::pressAction(), [keys, index] {
                          if (keys) keys->pick(index);
                        }});
    }
    return s;
  }

 protected:
  void enterEvent(QEnterEvent*) override {
    if (_item.enabled && _keys) _keys->highlight(_index);
  }
  void leaveEvent(QEvent*) override {
    if (highlighted()) _keys->highlight(-1);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (_item.enabled && _keys && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
      _keys->pick(_index);
    }
  }
  void paintEvent(QPaintEvent*) override {
    const BusyMenuStyle& s = BusyMenuStyle::standard();
    const AppTokens& t = AppTokens::of(this);
    const qreal k = AppTextScale::of(this);
    const TextStyle title = AppTextScale::apply(s.title, k);
    const TextStyle subtitle = AppTextScale::apply(s.subtitle, k);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_item.enabled && highlighted()) p.fillPath(roundedRect(rect(), s.radius), t.hover);
    const qreal th = lineHeightOf(title), sh = lineHeightOf(subtitle);
    const qreal top = (height() - (th + s.lineGap + sh)) / 2;
    const QColor ink = _item.enabled ? t.text : t.text4;
    LucideIcon::paint(p, QRectF(s.padding, top + s.iconDrop, s.iconSize, s.iconSize),
                      LucideIcon::pathOf(_item.icon), _item.enabled ? t.text2 : t.text4,
                      s.iconStroke);
    const qreal x = s.padding + s.iconSize + s.gap;
    const qreal w = std::max(width() - x - s.padding, 0.0);
    drawLine(p, _item.title, title, QRectF(x, top, w, th), Qt::AlignLeft, ink);
    drawLine(p, _item.subtitle, subtitle, QRectF(x, top + th + s.lineGap, w, sh), Qt::AlignLeft,
             t.text3);
  }

 private:
  BusyItem _item;
  int _index;
  QPointer<BusyMenuKeys> _keys;
};

MacMenuPopover* BusyMenuKeys::popover() const {
  for (const auto& row : _rows) {
    if (!row) continue;
    for (QWidget* w = row->parentWidget(); w; w = w->parentWidget())
      if (auto* menu = qobject_cast<MacMenuPopover*>(w)) return menu;
  }
  return nullptr;
}

bool BusyMenuKeys::attach() {
  MacMenuPopover* menu = popover();
  if (!menu) return false;
  setParent(menu);
  menu->installEventFilter(this);
  return true;
}

void BusyMenuKeys::highlight(int index) {
  if (_current == index) return;
  _current = index;
  for (const auto& row : _rows)
    if (row) row->update();
}

void BusyMenuKeys::pick(int index) {
  if (index < 0 || index >= _rows.size() || !_rows[index] || !_rows[index]->enabled()) return;
  if (MacMenuPopover* menu = popover()) menu->pick(index);
}

void BusyMenuKeys::_step(int direction) {
  const int n = int(_rows.size());
  int i = _current;
  for (int tries = 0; tries < n; ++tries) {
    i = i < 0 ? (direction > 0 ? 0 : n - 1) : i + direction;
    if (i < 0 || i >= n) return;  // stays at the end
    if (_rows[i] && _rows[i]->enabled()) {
      highlight(i);
      return;
    }
  }
}

bool BusyMenuKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Tab:
      _step(1);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Backtab:
      _step(-1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (!key->isAutoRepeat()) pick(_current);
      return true;
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace

qreal busyMenuRowWidth(const QWidget* context, bool withFiles) {
  return std::max(naturalWidth(context, busyItem(true, withFiles)),
                  naturalWidth(context, busyItem(false, withFiles)));
}

QCoro::Task<std::optional<bool>> askBusyKind(QWidget* screen, QWidget* steerButton, bool withFiles,
                                             UploadsFace state) {
  QWidget* overlay = screen ? screen->window() : nullptr;
  if (!overlay) co_return std::nullopt;
  QPointer<QWidget> alive(screen);
  const BusyMenuStyle& s = BusyMenuStyle::standard();
  const QRectF anchor = busyMenuAnchor(overlay, steerButton);
  // Opens above the anchor with its right edge on the anchor's right edge.
  const qreal card = busyMenuRowWidth(overlay, withFiles) + 2 * s.cardPadding;
  const qreal gap = anchor.isEmpty() ? 0 : s.buttonGap;
  const QPointF at = overlay->mapToGlobal(QPointF(anchor.right() - card, anchor.top() - gap));

  auto* keys = new BusyMenuKeys;
  QList<MacMenuItem<bool>> items;
  for (int i = 0; i < 2; ++i) {
    const BusyItem item = busyItem(i == 0, withFiles);
    auto entry = MacMenuItem<bool>::custom(
        [item, i, keys]() -> QWidget* {
          auto* row = new BusyMenuRow(item, i, keys);
          keys->add(row);
          return row;
        },
        s.rowHeight);
    entry.value = item.value;
    entry.label = item.title;
    items.append(std::move(entry));
  }
  auto task = showMacMenu<bool>(overlay, at, std::move(items), true);
  // The popover is open by now (or never opened) and its rows are built.
  if (!keys->attach()) {
    delete keys;
  } else {
    keys->highlightFirst();
    // A question about a running reply goes with the reply.
    state.onChanged(keys, [keys, state] {
      if (state.replying()) return;
      if (MacMenuPopover* menu = keys->popover())
        QMetaObject::invokeMethod(menu, [menu] { menu->dismiss(); }, Qt::QueuedConnection);
    });
  }
  const std::optional<bool> answer = co_await std::move(task);
  if (!alive || !alive->isVisible()) co_return std::nullopt;
  co_return answer;
}
