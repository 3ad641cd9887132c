#pragma once

// Small boxes the feed lays its rows out in: a box that shows its child at
// most a height tall (fading the cut edge, and showing the child's end when
// asked), and a text cut at a number of lines that tells whether it was cut.
// Both report after the layout, never during it.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/kit/kit_label.h"

class QGraphicsOpacityEffect;

class ClampBox : public QWidget {
  Q_OBJECT
 public:
  ClampBox(QWidget* child, qreal maxHeight, bool showEnd, qreal fade, std::function<void(bool)> onClamped,
           QWidget* parent = nullptr);

  void setMaxHeight(qreal maxHeight);
  void setShowEnd(bool showEnd);
  void setFade(qreal fade);
  void setOnClamped(std::function<void(bool)> onClamped) { _onClamped = std::move(onClamped); }

  QWidget* child() const { return _child; }
  bool clamped() const { return _clamped; }
  // How far the child is moved up: its end shows when clamped with showEnd.
  int shift() const;
  // The faded band's share of the box, from the cut edge; 0 while not clamped.
  qreal fadeStop() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int _childHeight(int width) const;
  void _place();

  QPointer<QWidget> _child;
  qreal _maxHeight;
  bool _showEnd;
  qreal _fade;
  std::function<void(bool)> _onClamped;
  std::optional<bool> _reported;
  bool _clamped = false;
  QGraphicsOpacityEffect* _mask = nullptr;
};

// A text of at most `maxLines` lines with an ellipsis at the cut; `onCut`
// hears whether it was cut, once per change of that or of the text.
class CutText : public KitLabel {
  Q_OBJECT
 public:
  CutText(const QString& text, const TextStyle& style, const QColor& color, int maxLines,
          std::function<void(bool)> onCut, QWidget* parent = nullptr);

  void setCutText(const QString& text);
  // Whether the text runs past its lines at the present width.
  bool cut() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _check();

  int _lines;
  std::function<void(bool)> _onCut;
  std::optional<QString> _reportedText;
  std::optional<bool> _reportedCut;
};
