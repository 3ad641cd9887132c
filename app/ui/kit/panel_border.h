#pragma once

// The draggable border between a side panel and what it stands beside: a
// thin divider line in its middle; a drag reports the pointer's moves.

#include <QString>
#include <QWidget>
#include <functional>

class PanelBorder : public QWidget {
 public:
  PanelBorder(const QString& name, std::function<void(qreal dx)> onDrag, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  std::function<void(qreal)> _onDrag;
  qreal _last = 0;
};
