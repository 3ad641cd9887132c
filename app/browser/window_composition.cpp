#include "browser/window_composition.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformbackingstore.h>

#include <QtWidgets/private/qwidget_p.h>
#include <QtWidgets/private/qwidgetrepaintmanager_p.h>

namespace browser {

namespace {

// The widgets drawn into `window`'s backing store, itself too.
QList<QWidget*> drawnInto(QWidget* window) {
  QList<QWidget*> widgets{window};
  for (QWidget* child : window->findChildren<QWidget*>())
    if (child->window() == window) widgets.append(child);
  return widgets;
}

constexpr char kStateKeeper[] = "velmora-state-keeper";

class StateKeeper : public QObject {
 public:
  explicit StateKeeper(QWidget* window) : QObject(window), _window(window) {
    setObjectName(QLatin1String(kStateKeeper));
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != _window || event->type() != QEvent::WinIdChange) return false;
    // Before the new native window maps, so the window manager sees the state at once.
    QWindow* handle = _window->windowHandle();
    if (handle && handle->windowStates() != _window->windowState()) handle->setWindowStates(_window->windowState());
    return false;
  }

 private:
  QWidget* _window;
};

}  // namespace

bool composeWithoutGl(QWidget* window) {
  if (!window || !window->isWindow()) return false;
  QWidgetPrivate* d = QWidgetPrivate::get(window);
  QTLWExtra* top = d->maybeTopData();
  if (!d->usesRhiFlush || !top || !top->backingStore || !top->repaintManager || !window->windowHandle()) return false;
  const QList<QWidget*> widgets = drawnInto(window);
  for (QWidget* w : widgets)
    if (QWidgetPrivate::get(w)->renderToTexture) return false;
  for (QWidget* w : widgets) QWidgetPrivate::get(w)->textureChildSeen = 0;
  d->usesRhiFlush = 0;
  top->widgetTextures.clear();
  // Qt readies a window's store for OpenGL only when it makes the native
  // window; a page's view shown later finds the window set for it and
  // flushes through the store's own context, made at its first use.
  auto* fresh = new QBackingStore(window->windowHandle());
  fresh->handle()->setRhiConfig(QPlatformBackingStoreRhiConfig(QPlatformBackingStoreRhiConfig::OpenGL));
  QBackingStore* old = top->backingStore;
  top->backingStore = fresh;
  top->repaintManager->setBackingStore(fresh);
  delete old;  // and the GL compositor with it
  window->update();
  return true;
}

void composeWindowsWithoutGl() {
  for (QWidget* window : QApplication::topLevelWidgets()) composeWithoutGl(window);
}

void keepStateWhenRemade(QWidget* window) {
  if (!window || window->findChild<QObject*>(QLatin1String(kStateKeeper), Qt::FindDirectChildrenOnly)) return;
  new StateKeeper(window);
}

}  // namespace browser
