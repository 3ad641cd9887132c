#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// The small spinner of a running reply: an indeterminate arc in the accent of Lc.
class RunningArc : public QWidget {
  Q_OBJECT
 public:
  explicit RunningArc(QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer _tick;
  QElapsedTimer _clock;
};
