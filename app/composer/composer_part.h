#pragma once

// One piece of the composer's column or chip row, made once by the box and
// read again from the chat screen on every refresh.

#include <QWidget>

class ComposerPart : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void refresh() {}
};
