#pragma once

// A list painted by one widget: lines laid out top to bottom (headings and
// rows of sections), and in them the items a user reaches (rows, buttons),
// each found by its key. This base holds what such lists share: the lines'
// geometry, hover and taps, the keyboard walk (Up, Down, Home, End, Space,
// Enter) with a focus that stays with its key across new contents, the
// scroll that brings the focused item into view, and one accessible node per
// item. A subclass lays out and paints its own lines and says what each item
// is and does.

#include <QAccessible>
#include <QHash>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QAccessibleInterface;
class QPainter;

class PaintedList : public QWidget {
  Q_OBJECT
 public:
  // One line: a section's heading (row -1) or one of its rows.
  struct Line {
    int section;
    int row;
    int top, height;
  };
  // What an item tells assistive technology.
  struct Node {
    QAccessible::Role role = QAccessible::CheckBox;
    QString name, description;
    std::optional<bool> checked;   // set: checkable, toggled by its actions
    std::optional<bool> expanded;  // set: expandable
  };
  // How the walk behaves where lists differ.
  struct Walk {
    // Up before the first item and Down after the last go on to the parent.
    bool passEnds = false;
    // Focus handed back by neither Tab nor a click shows the ring it had.
    bool keepRing = false;
  };

  PaintedList(Walk walk, QWidget* parent);
  ~PaintedList() override;

  virtual int itemCount() const = 0;
  virtual QString keyOf(int item) const = 0;     // empty out of range
  virtual bool itemEnabled(int item) const = 0;  // false out of range
  // In this widget's coordinates; empty out of range.
  virtual QRect itemRect(int item) const = 0;
  virtual int itemAt(QPoint pos) const = 0;  // -1 off the items
  virtual Node nodeOf(int item) const = 0;  // of an item in range
  // Runs what a tap on the item does.
  virtual void activate(int item) = 0;

  // -1 when absent; the first item of a key wins, as with object names.
  int indexOf(const QString& key) const;
  QAccessibleInterface* accessibleItem(int item) const;

  const QString& focusKey() const { return _focusKey; }
  bool focusShown() const { return _focusShown; }
  int hoverItem() const { return _hover; }
  int pressedItem() const { return _pressed; }

  QSize sizeHint() const override { return QSize(320, _height); }
  QSize minimumSizeHint() const override { return QSize(0, _height); }

 protected:
  // Lays out lines and items anew for the contents and the text scale.
  virtual void layoutItems() = 0;
  // Asks for a repaint of what shows the item.
  virtual void updateItem(int item) { update(itemRect(item)); }

  // For layoutItems: the lines go in top to bottom. Clearing them also
  // forgets the index of keys, as the items are laid out with them.
  void clearLines();
  void addLine(int section, int row, int height);
  const std::vector<Line>& lines() const { return _lines; }
  int lineAt(int y) const;  // -1 off the lines

  // After new contents: lays them out, keeps the focus where its key still
  // is, drops the nodes of items gone and finds the hover again.
  void contentsChanged();
  // Takes focus only while some item is enabled.
  void syncFocusPolicy();
  // Puts the keyboard focus on the item (its ring shown or not), in view.
  void focusItem(int item, bool shown) { _focusTo(item, shown); }
  // Whether the item shows the keyboard focus ring.
  bool ringShown(int item) const;
  // An enabled item's pressed or hover fill and its focus ring, in `r`.
  void paintFeedback(QPainter& p, int item, const QRectF& r, qreal radius) const;

  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int _step(int from, int delta) const;
  void _focusTo(int item, bool shown);
  void _reveal(int item);
  void _setHover(int item);

  Walk _walk;
  std::vector<Line> _lines;
  int _height = 0;
  mutable QHash<QString, int> _byKey;  // built on first lookup after each layout
  mutable bool _keysBuilt = false;
  QString _focusKey;
  bool _focusShown = false, _ringWhenLeft = false;
  int _hover = -1, _pressed = -1;
  mutable QHash<QString, unsigned> _nodes;  // accessible nodes by key
};
