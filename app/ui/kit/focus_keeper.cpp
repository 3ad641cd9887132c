#include "ui/kit/focus_keeper.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "ui/kit/keyboard.h"
#include "ui/kit/sheet.h"

namespace {

bool editable(const QWidget* w) {
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  return false;
}

}  // namespace

QWidget* focusHomeIn(QWidget* window) {
  if (!window) return nullptr;
  AppModalHost* top = nullptr;
  for (QObject* o : window->children())
    if (auto* host = qobject_cast<AppModalHost*>(o); host && host->isVisible() && !host->closing()) top = host;
  if (top) {
    if (QWidget* field = top->firstField()) return field;
    const QList<QWidget*> stops = tabStopsIn(top);
    return stops.isEmpty() ? top : stops.first();
  }
  const QList<QWidget*> stops = tabStopsIn(window);
  for (QWidget* w : stops)
    if (isHomeFocus(w)) return w;
  for (QWidget* w : stops)
    if (editable(w)) return w;
  return stops.isEmpty() ? nullptr : stops.first();
}

FocusKeeper::FocusKeeper(QWidget* window) : QObject(window), _window(window) {
  setObjectName(QStringLiteral("focus-keeper"));
  _check.setSingleShot(true);
  _check.setInterval(0);
  connect(&_check, &QTimer::timeout, this, &FocusKeeper::keep);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!now) _check.start();
  });
  window->installEventFilter(this);
}

FocusKeeper* FocusKeeper::of(const QWidget* w) {
  QWidget* window = w ? w->window() : nullptr;
  return window ? window->findChild<FocusKeeper*>(QStringLiteral("focus-keeper"), Qt::FindDirectChildrenOnly)
                : nullptr;
}

void FocusKeeper::keep() {
  if (!_window || !_window->isVisible() || QApplication::activeWindow() != _window) return;
  if (QApplication::focusWidget()) return;
  if (QWidget* to = focusHomeIn(_window)) to->setFocus(handBackFocusReason());
}

bool FocusKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window && event->type() == QEvent::WindowActivate) _check.start();
  return false;
}
