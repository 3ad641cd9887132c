#include "platform/next_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <memory>
#include <utility>

#include <QCoroSignal>

namespace platform {
namespace {

// Watches every paint while it lives, since a view's children get their paint
// events apart from it; it lives for one frame as a rule.
class PaintWatch : public QObject {
 public:
  PaintWatch(QWidget* view, std::function<void()> then, std::chrono::milliseconds fallback)
      : QObject(qApp), _view(view), _then(std::move(then)) {
    qApp->installEventFilter(this);
    // Once the view has gone in full: its destroyed() comes while it is half made away.
    connect(view, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { _run(); }); });
    QTimer::singleShot(fallback, this, [this] { _run(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && !_due) {
      auto* w = static_cast<QWidget*>(watched);
      if (_view && (w == _view || _view->isAncestorOf(w))) {
        _due = true;
        qApp->removeEventFilter(this);
        // After the paint in progress has ended.
        QTimer::singleShot(0, this, [this] { _run(); });
      }
    }
    return false;
  }

 private:
  void _run() {
    if (!_then) return;
    qApp->removeEventFilter(this);
    std::function<void()> then = std::exchange(_then, nullptr);
    deleteLater();
    then();
  }

  QPointer<QWidget> _view;
  std::function<void()> _then;
  bool _due = false;
};

}  // namespace

void afterNextPaint(QWidget* view, std::function<void()> then, std::chrono::milliseconds fallback) {
  if (!view || !view->isVisible() || !qApp) {
    then();
    return;
  }
  new PaintWatch(view, std::move(then), fallback);
}

QCoro::Task<> nextPaint(QPointer<QWidget> view) {
  if (!view || !view->isVisible()) co_return;
  auto done = std::make_unique<QTimer>();
  done->setSingleShot(true);
  QPointer<QTimer> timer(done.get());
  afterNextPaint(view, [timer] {
    if (timer) timer->start(0);
  });
  auto fired = qCoro(done.get(), &QTimer::timeout);
  co_await std::move(fired);
}

}  // namespace platform
