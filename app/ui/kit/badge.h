#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <utility>

#include "ui/kit/kit_accessible.h"
#include "ui/tokens/app_text.h"

class QPainter;

// What a badge shows besides its text; a colour left invalid takes the default.
struct BadgeOptions {
  QColor color{};       // text, dot and icon; default text3 when outlined, else accentText
  QColor background{};  // fill; default accentTint; unused when outlined
  bool dot = false;
  bool outline = false;
  QString icon{};  // line-icon name, or none
  bool compact = false;
};

// The resolved looks of one badge.
struct AppBadgeStyle {
  qreal height = 24;
  qreal inset = 9;
  qreal dot = 6;
  qreal icon = 13;
  qreal iconStroke = 1.75;
  qreal gap = 6;
  QColor foreground;
  QColor fill;     // invalid: none
  QColor outline;  // invalid: none
  qreal outlineWidth = 1;
  TextStyle text;

  static AppBadgeStyle of(const QWidget* w, const BadgeOptions& options);
};

// A pill-shaped label of a state or tag, with an optional dot or line icon before the text.
// Exactly as wide as its content; the text is cut with an ellipsis when squeezed.
class AppBadge : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  explicit AppBadge(const QString& text, BadgeOptions options = {}, QWidget* parent = nullptr);

  const QString& text() const { return _text; }
  const BadgeOptions& options() const { return _options; }
  void setText(const QString& text);
  void setOptions(const BadgeOptions& options);
  AppBadgeStyle style() const { return AppBadgeStyle::of(this, _options); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  BadgeOptions _options;
};

// The ready-made "Новая" badge.
class NewBadge : public AppBadge {
  Q_OBJECT
 public:
  explicit NewBadge(QWidget* parent = nullptr);
};

// The mark's blade on its 100 x 100 grid, built once per process: the outline and the points
// and sweeps (degrees, clockwise on screen) it is made of.
struct MarkBlade {
  QPointF centre, p, q;
  qreal outerRadius = 0, pRadius = 0, qRadius = 0;
  QPointF a, b;  // start of the outline; the inner corner near the centre
  qreal outerSweep = 0, qSweep = 0, pSweep = 0;
  QPainterPath path;

  static const MarkBlade& get();
};

// Draws the mark's three blades into a size x size square; holds only the colour.
class MarkPainter {
 public:
  explicit MarkPainter(QColor color) : _color(std::move(color)) {}

  void paint(QPainter& p, qreal size) const;
  bool shouldRepaint(const MarkPainter& old) const { return old._color != _color; }
  const QColor& color() const { return _color; }

 private:
  QColor _color;
};

// The app's logo mark. While spinning it turns once per 1.2 s; under reduced motion it does not
// turn and pulses between half and full opacity instead. Stopping keeps the angle reached.
// Hidden from assistive technology.
class AppMark : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  static constexpr int kPeriodMs = 1200;

  explicit AppMark(qreal size = 32, const QColor& color = {}, bool spinning = false,
                   QWidget* parent = nullptr);

  qreal markSize() const { return _size; }
  // The colour drawn with: the one given, else brand.
  QColor color() const;
  void setColor(const QColor& color);  // invalid: brand
  bool spinning() const { return _spinning; }
  void setSpinning(bool spinning);

  // The turn (degrees, clockwise) and opacity the next paint uses.
  qreal turn() const;
  qreal opacity() const;
  // The repeating 0..1 animation, made on first use.
  QVariantAnimation& animation();

  QSize sizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void _run();
  qreal _value() const;

  qreal _size;
  QColor _color;
  bool _spinning;
  QVariantAnimation* _anim = nullptr;
};
