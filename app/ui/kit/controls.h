#pragma once

#include <QList>
#include <QVariant>

#include "ui/kit/pressable.h"

struct AppSwitchStyle {
  QColor on, off, knob;
  QList<BoxShadow> knobShadow;
  QSize track{36, 20};
  qreal padding = 3;
  qreal knobSize = 14;
  qreal disabledOpacity = 0.45;
  std::chrono::milliseconds duration{200};

  static AppSwitchStyle of(const QWidget* w);
};

// A control over a bool the caller owns: a tap reports the opposite through onChanged and the
// control moves when the caller sets the new value.
class AppToggle : public Pressable {
  Q_OBJECT
 public:
  void setValue(bool value);
  void setOnChanged(std::function<void(bool)> onChanged);
  bool value() const { return _value; }
  // Left out of the reader's tree and of Tab's walk: a row around it reads and works as the
  // control.
  void setReadByParent(bool read);
  KitSemantics semantics() const override;

 protected:
  AppToggle(bool value, std::function<void(bool)> onChanged, QWidget* parent);

  // Shows the current value and handler; the setters end here.
  virtual void _rebuild() = 0;
  // Marks the value and points a tap at the opposite, or disables the tap without a handler.
  void _wireTap();

  bool _value;
  std::function<void(bool)> _onChanged;
  bool _readByParent = false;
};

// An on/off switch.
class AppSwitch : public AppToggle {
  Q_OBJECT
 public:
  explicit AppSwitch(bool value = false, std::function<void(bool)> onChanged = {},
                     QWidget* parent = nullptr);

  qreal knobPosition() const { return _pos.real(); }  // 0 left .. 1 right
  QColor trackColor() const { return _track.color(); }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  void _rebuild() override;

  Tween _pos, _track;
};

struct AppCheckboxStyle {
  QColor on, onDisabled, border, check;
  qreal side = 22;
  qreal radius = 7;
  qreal borderWidth = 1.5;
  qreal iconSize = 16;
  qreal iconStroke = 2.5;
  QSize tap{44, 44};
  std::chrono::milliseconds duration{150};

  static AppCheckboxStyle of(const QWidget* w);
};

// A check box at rest in `mark`: filled with its tick when on, else its border; leaves no pen set.
void paintCheckMark(QPainter& p, const AppCheckboxStyle& style, const QRectF& mark, bool on, bool enabled);

class AppCheckbox : public AppToggle {
  Q_OBJECT
 public:
  explicit AppCheckbox(bool value = false, std::function<void(bool)> onChanged = {},
                       QWidget* parent = nullptr);

  QColor fillColor() const { return _fill.color(); }
  // The mixed mark of a tristate box (some of its items on): filled like a
  // checked box, with a dash. A tap still reports the opposite of value().
  void setMixed(bool mixed);
  bool mixed() const { return _mixed; }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  void _rebuild() override;

  bool _mixed = false;
  Tween _fill, _border, _tick;
};

struct AppSegment {
  QVariant value;
  QString label;
  QString icon{};  // empty: none
};

struct AppSegmentedStyle {
  QColor trough, pill, selected, other;
  QList<BoxShadow> pillShadow;
  qreal troughRadius = 10;
  qreal padding = 3;
  qreal pillRadius = 8;
  int segmentHeight = 28;
  int segmentPadding = 6;
  qreal iconSize = 15;
  qreal iconStroke = 1.75;
  int gap = 6;
  TextStyle label;
  std::chrono::milliseconds duration{200};

  static AppSegmentedStyle of(const QWidget* w);
};

// One choice among a few, with a sliding pill under the selected segment. Values compare by
// equality; a value matching no segment selects none and rests the pill under the first.
class AppSegmented : public QWidget {
  Q_OBJECT
 public:
  explicit AppSegmented(QList<AppSegment> segments, QVariant value,
                        std::function<void(const QVariant&)> onChanged = {},
                        QWidget* parent = nullptr);

  void setValue(const QVariant& value);
  void setOnChanged(std::function<void(const QVariant&)> onChanged);
  const QVariant& value() const { return _value; }
  // The pill's alignment, -1 the left end .. +1 the right end.
  qreal pillAlignment() const { return _align.real(); }
  QList<Pressable*> segmentButtons() const { return _buttons; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int _index() const;
  void _rebuild();

  QList<AppSegment> _segments;
  QVariant _value;
  std::function<void(const QVariant&)> _onChanged;
  QList<Pressable*> _buttons;
  Tween _align;
};

struct AppChipStyle {
  QColor background, border, label, icon;
  qreal borderWidth = 1;
  int height = 30;
  int sidePadding = 11;
  int wrapPadding = 8;
  qreal iconSize = 15;
  qreal iconStroke = 1.75;
  int gap = 7;
  TextStyle text;
  std::chrono::milliseconds duration{150};

  static AppChipStyle of(const QWidget* w, bool selected, bool wrap);
};

// A selectable pill; with wrap the label may take several lines and the chip takes the width.
class AppChip : public Pressable {
  Q_OBJECT
 public:
  explicit AppChip(const QString& label, bool selected = false, std::function<void()> onTap = {},
                   QWidget* parent = nullptr);

  void setSelected(bool selected);
  void setIcon(const QString& icon);
  void setWrap(bool wrap);
  bool isSelected() const { return _selected; }

  bool hasHeightForWidth() const override { return _wrap; }
  int heightForWidth(int width) const override;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  void _rebuild();

  QString _label, _icon;
  bool _selected;
  bool _wrap = false;
  Tween _bg, _border, _fg;
};
