#include "ui/kit/keyboard.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace {
constexpr const char* kConsumer = "velmoraKeyboardConsumer";
}  // namespace

void setKeyboardConsumer(QWidget* w, bool consumer) { w->setProperty(kConsumer, consumer); }

bool textFieldFocused() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return false;
  if (auto* line = qobject_cast<QLineEdit*>(focus)) return !line->isReadOnly();
  if (auto* text = qobject_cast<QTextEdit*>(focus)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return !plain->isReadOnly();
  for (QWidget* w = focus; w; w = w->parentWidget()) {
    if (w->property(kConsumer).toBool()) return true;
  }
  return false;
}
