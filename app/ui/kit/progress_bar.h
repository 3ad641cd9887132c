#pragma once

// A thin linear progress bar on a fill track: an accent share of the width
// when the value is known, else an accent run sliding across (still when
// motion is reduced).

#include <QVariantAnimation>
#include <QWidget>
#include <optional>

class LinearProgress : public QWidget {
  Q_OBJECT
 public:
  explicit LinearProgress(QWidget* parent = nullptr, int thickness = 2);
  // 0..1; none: not known.
  void setValue(std::optional<qreal> value);
  std::optional<qreal> value() const { return _value; }
  bool running() const { return _anim.state() == QAbstractAnimation::Running; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _sync();
  std::optional<qreal> _value;
  QVariantAnimation _anim;
};

// A turning circle in the muted text colour, `side` px square with a stroke
// of `stroke` px inside it (still when motion is reduced).
class CircleSpinner : public QWidget {
 public:
  CircleSpinner(int side, qreal stroke, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal _stroke;
  QVariantAnimation _turn;
};
