#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "ui/kit/kit_accessible.h"
#include "ui/kit/kit_paint.h"

// Sizes and colours of the press and focus feedback.
struct PressableStyle {
  // The keyboard focus ring, in the text's colour: never taken for the accent ring of a chosen
  // item, and seen on light, dark and accent fills.
  QColor focusRing;
  QColor ringGap;    // a line of the page's colour inside the ring, parting it from dark fills
  qreal ringWidth = 2;
  qreal gapWidth = 1.5;
  qreal pressedScale = 0.97;
  std::chrono::milliseconds pressDuration{100};

  static PressableStyle of(const QWidget* w);
};

// The focus ring just inside `box`, with the gap line inside it; leaves no pen set.
void paintFocusRing(QPainter& p, const PressableStyle& style, const QRectF& box, qreal radius);

// The kit's tap surface: press scale, keyboard focus ring, click cursor, Enter and Space
// activation and the accessible node (a button, or a check box for a toggle). Subclasses paint
// their content in paintContent, inside contentRect(), which the press scale transforms; child
// widgets are laid out by subclasses and do not scale. Enabled only while it has a tap or
// long-press action: without one it takes no presses, no focus and keeps the inherited cursor
// (child widgets stay usable).
class Pressable : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  explicit Pressable(QWidget* parent = nullptr);

  void setOnTap(std::function<void()> onTap);
  void setOnLongPress(std::function<void()> onLongPress);
  void setSemanticLabel(const QString& label);
  // Read after the name; like the label, told to assistive technology only when it changes.
  void setSemanticDescription(const QString& description);
  void setRadius(qreal radius);
  void setMinSize(std::optional<QSize> size);
  void setButton(bool button) { _button = button; }
  // One of a set of choices: read as a radio button, checked while toggled on.
  void setRadio(bool radio) { _radio = radio; }
  void setSelected(std::optional<bool> selected);
  void setToggled(std::optional<bool> toggled);
  // Opens and closes a part below it: read as expanded or collapsed.
  void setExpanded(std::optional<bool> expanded);

  bool active() const { return bool(_onTap) || bool(_onLongPress); }
  bool pressed() const { return _pressed; }
  // The focus ring shows: focus came from the keyboard.
  bool focusShown() const { return _focusShown; }
  qreal scale() const { return _scale.real(); }
  qreal radius() const { return _radius; }
  bool isButton() const { return _button; }
  std::optional<bool> selected() const { return _selected; }
  std::optional<bool> toggled() const { return _toggled; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  KitSemantics semantics() const override;

 protected:
  // The content's own size; the widget is at least minSize with the content centred in it.
  virtual QSize contentSize() const { return QSize(0, 0); }
  virtual void paintContent(QPainter& p) { Q_UNUSED(p); }
  QRect contentRect() const;
  // Runs the tap action, as a click or key would.
  void tap();

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void _set(bool pressed);
  void _sync();

  std::function<void()> _onTap, _onLongPress;
  qreal _radius = 8;
  std::optional<QSize> _minSize;
  bool _button = true;
  bool _radio = false;
  std::optional<bool> _selected, _toggled, _expanded;
  bool _pressed = false;
  bool _focusShown = false;
  Tween _scale;
  QTimer _longPress;
};
