#pragma once

// A block tree shown in an ordinary widget: laid out at the widget's width,
// painted, its targets pressed, its live widgets placed on it. For views
// outside the chat feed (sheets, dialogs, pages).

#include <QWidget>

#include "ui/blocks/feed_block.h"

namespace feed {

class BlockPane : public QWidget {
  Q_OBJECT
 public:
  explicit BlockPane(BlockPtr block, QWidget* parent = nullptr);
  ~BlockPane() override;

  Block* block() const { return _block.get(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // Presses the target with this hit key; false when none is laid out (tests).
  bool pressKey(const QString& key);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void _place();

  BlockPtr _block;
  QString _hover;
};

}  // namespace feed
