#pragma once

#include <QColor>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include "ui/kit/kit_accessible.h"
#include "ui/tokens/app_text.h"

class QPainter;

// A text across which a light band sweeps every 2 s while active. Inactive, or under reduced
// motion, it is plain text with no animation running. At most maxLines lines, the last cut with
// an ellipsis; its height follows its width.
class ShimmerText : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  static constexpr int kPeriodMs = 2000;

  ShimmerText(const QString& text, const TextStyle& style, const QColor& highlight = {},
              bool active = false, int maxLines = 1, QWidget* parent = nullptr);

  const QString& text() const { return _text; }
  void setText(const QString& text);
  void setStyle(const TextStyle& style);
  void setHighlight(const QColor& highlight);  // invalid: the theme's on-surface colour
  bool active() const { return _active; }
  void setActive(bool active);
  void setMaxLines(int maxLines);

  // Whether the band moves here now: active and motion not reduced.
  bool moving() const;
  // The colour of the plain text and of the text outside the band.
  QColor baseColor() const;
  QColor highlightColor() const;
  // The style as drawn: scaled by the text scale in force here.
  TextStyle shownStyle() const;
  // The repeating 0..1 animation, made on first use.
  QVariantAnimation& animation();
  bool animating() const { return _anim && _anim->state() == QAbstractAnimation::Running; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  KitSemantics semantics() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Starts or stops the sweep as moving() says.
  void _decide();

  QString _text;
  TextStyle _style;
  QColor _highlight;
  bool _active;
  int _maxLines;
  QVariantAnimation* _anim = nullptr;
};
