#pragma once

// A block tree shown in an ordinary widget: laid out at the widget's width,
// painted, its targets pressed, its live widgets placed on it. For views
// outside the chat feed (the rewrite sheet, the pinned widgets page).

#include <QWidget>

#include "ui/blocks/feed_block.h"

namespace magic {

class BlockPane : public QWidget {
  Q_OBJECT
 public:
  explicit BlockPane(feed::BlockPtr block, QWidget* parent = nullptr);
  ~BlockPane() override;

  feed::Block* block() const { return _block.get(); }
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

  feed::BlockPtr _block;
  QString _hover;
};

}  // namespace magic
