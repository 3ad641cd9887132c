#pragma once

#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>

#include "ui/kit/kit_accessible.h"

class QScrollArea;

enum class MacMenuKind { ordinary, divider, header, custom };

// One entry of a popup menu, carrying a value of type T. Dividers, headers and custom rows are
// made by the static makers; everything else is an ordinary row.
template <class T>
struct MacMenuItem {
  QString label{};
  std::optional<T> value{};
  bool enabled = true;
  bool destructive = false;
  bool checked = false;
  QString icon{};
  std::optional<QString> hint{};
  // Shown in the icon's place and wins over it; called once per presentation.
  std::function<QWidget*()> leading{};
  std::optional<QString> trailing{};
  MacMenuKind kind = MacMenuKind::ordinary;
  // Custom rows: the view, and its height for the popover's estimate.
  std::function<QWidget*()> builder{};
  qreal height = 0;

  static MacMenuItem divider() {
    MacMenuItem item;
    item.enabled = false;
    item.kind = MacMenuKind::divider;
    return item;
  }
  static MacMenuItem header(const QString& label) {
    MacMenuItem item;
    item.label = label;
    item.enabled = false;
    item.kind = MacMenuKind::header;
    return item;
  }
  static MacMenuItem custom(std::function<QWidget*()> builder, qreal height) {
    MacMenuItem item;
    item.enabled = false;
    item.kind = MacMenuKind::custom;
    item.builder = std::move(builder);
    item.height = height;
    return item;
  }
};

// An item without its value, as the presentations draw it.
struct MacMenuEntry {
  MacMenuKind kind = MacMenuKind::ordinary;
  QString label;
  bool enabled = true;
  bool destructive = false;
  bool checked = false;
  QString icon;
  std::optional<QString> hint;
  std::function<QWidget*()> leading;
  std::optional<QString> trailing;
  std::function<QWidget*()> builder;
  qreal height = 0;
};

template <class T>
MacMenuEntry macMenuEntry(const MacMenuItem<T>& item) {
  return MacMenuEntry{item.kind,     item.label,   item.enabled, item.destructive,
                      item.checked,  item.icon,    item.hint,    item.leading,
                      item.trailing, item.builder, item.height};
}

// Where the popover card goes, in the window's coordinates.
struct MacMenuPlacement {
  qreal left = 0;
  qreal top = 0;
  qreal height = 0;     // the estimate, capped at maxHeight
  qreal maxHeight = 0;  // the card's height limit
};

inline constexpr qreal kMacMenuMaxWidth = 336;
inline constexpr qreal kMacMenuMinWidth = 220;

// The text scale the popover's estimate uses: clamped to 1..2.
qreal macMenuScale(qreal textScale);
// The popover's estimated height at a scale from macMenuScale.
qreal macMenuEstimate(const QList<MacMenuEntry>& entries, qreal scale);
MacMenuPlacement macMenuPlace(QSizeF window, QMarginsF insets, QPointF position, qreal estimate,
                              bool up);

// The groups of a menu sheet: an optional heading over the indexes of its rows.
struct MacMenuGroup {
  std::optional<QString> heading;
  QList<int> rows;
  bool operator==(const MacMenuGroup&) const = default;
};
QList<MacMenuGroup> macMenuGroups(const QList<MacMenuEntry>& entries);

// The anchor points from an opening control, in global coordinates.
QPointF macMenuBelow(const QWidget* control);  // bottom-left, 4 px down
QPointF macMenuAbove(const QWidget* control);  // top-left, 8 px up; use with up on

// The popover: a transparent layer over the whole top-level window holding the card. A click
// outside the card or Escape dismisses it; `finished` carries the picked entry's index, or -1.
// Rows follow the app's text scale. Assistive technology sees a popup menu of menu items.
class MacMenuPopover : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  MacMenuPopover(QWidget* window, QList<MacMenuEntry> entries, QPointF globalPosition, bool up);
  ~MacMenuPopover() override;

  QRect cardGeometry() const { return _card; }
  // The ordinary and custom row views, one per entry (null for dividers and headers).
  QList<QWidget*> rowViews() const { return _rowViews; }
  void pick(int index);
  void dismiss() { pick(-1); }
  // The row the keyboard is on (Up, Down, Home, End and Tab move it; Enter picks it), or -1.
  int current() const { return _current; }
  void setCurrent(int index);
  // Called once with the result, also when the popover is destroyed unanswered.
  void setOnFinished(std::function<void(int)> onFinished) { _onFinished = std::move(onFinished); }
  KitSemantics semantics() const override;

 Q_SIGNALS:
  void finished(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void _place();
  void _answer(int index);
  bool _takes(int index) const;
  void _step(int delta);

  QList<MacMenuEntry> _entries;
  QPointF _position;
  bool _up;
  bool _closing = false;
  bool _done = false;
  std::function<void(int)> _onFinished;
  QScrollArea* _scroll = nullptr;
  QWidget* _column = nullptr;
  QList<QWidget*> _rowViews;
  QRect _card;
  QPointer<QWidget> _returnFocus;  // had the focus before the menu opened
  int _current = -1;
};

// Opens the popover over `context`'s window and gives the picked entry's index.
QCoro::Task<std::optional<int>> showMacMenuIndex(QWidget* context, QPointF globalPosition,
                                                 QList<MacMenuEntry> entries, bool up = false);

// Shows the entries as grouped rows of a bottom sheet and gives the picked entry's index.
QCoro::Task<std::optional<int>> showMenuSheetIndex(QWidget* context, QList<MacMenuEntry> entries,
                                                   std::optional<QString> title = std::nullopt);

template <class T>
QCoro::Task<std::optional<T>> showMenuSheet(QWidget* context, QList<MacMenuItem<T>> items,
                                            std::optional<QString> title = std::nullopt) {
  QList<MacMenuEntry> entries;
  for (const auto& item : items) entries.append(macMenuEntry(item));
  const std::optional<int> index =
      co_await showMenuSheetIndex(context, std::move(entries), std::move(title));
  if (!index) co_return std::nullopt;
  std::optional<T> value = items.at(*index).value;
  co_return value;
}

// Opens the popover and gives the picked row's value; nothing when dismissed.
template <class T>
QCoro::Task<std::optional<T>> showMacMenu(QWidget* context, QPointF globalPosition,
                                          QList<MacMenuItem<T>> items, bool up = false) {
  QList<MacMenuEntry> entries;
  for (const auto& item : items) entries.append(macMenuEntry(item));
  const std::optional<int> index =
      co_await showMacMenuIndex(context, globalPosition, std::move(entries), up);
  if (!index) co_return std::nullopt;
  std::optional<T> value = items.at(*index).value;
  co_return value;
}
