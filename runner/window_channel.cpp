#include "window_channel.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScreen>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "platform/method_channel.h"

QWidget* processMainWindow() {
  QWidget* plain = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(w)) return w;
    if (!plain && w->windowType() == Qt::Window && !w->testAttribute(Qt::WA_DontShowOnScreen))
      plain = w;
  }
  return plain;
}

namespace {

QCoro::Task<Json> handleWindowCall(QString method, Json argument) {
  if (method == QLatin1String("title")) {
    QWidget* window = processMainWindow();
    if (window && argument.is_string())
      window->setWindowTitle(QString::fromStdString(argument.get<std::string>()));
    co_return Json();
  }
  if (method == QLatin1String("close")) {
    // The answer goes out first; the window closes on the next turn.
    QPointer<QWidget> window = processMainWindow();
    QTimer::singleShot(0, qApp, [window] {
      if (window) window->close();
    });
    co_return Json();
  }
  throw platform::NotImplemented(method);
}

}  // namespace

namespace {

// Dresses the first top-level main window that shows, then goes.
class Dresser : public QObject {
 public:
  explicit Dresser(int number) : QObject(qApp), _number(number) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* window = qobject_cast<QMainWindow*>(watched);
      if (window && window->isWindow()) {
        dress(window);
        deleteLater();
        qApp->removeEventFilter(this);
      }
    }
    return false;
  }

 private:
  void dress(QMainWindow* window) const {
    if (window->windowTitle().isEmpty()) window->setWindowTitle(QStringLiteral("Velmora"));
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 760, 840);
    const QSize size(std::min(760, room.width()), std::min(840, room.height()));
    const int step = 28 * (std::max(_number - 1, 0) % 8);
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(room.center() + QPoint(step, step));
    // Kept on the screen when the steps run past its edge.
    frame.moveRight(std::min(frame.right(), room.right()));
    frame.moveBottom(std::min(frame.bottom(), room.bottom()));
    frame.moveLeft(std::max(frame.left(), room.left()));
    frame.moveTop(std::max(frame.top(), room.top()));
    window->setGeometry(frame);
  }

  int _number;
};

}  // namespace

void dressChildWindow(int number) { qApp->installEventFilter(new Dresser(number)); }

void installWindowChannel(platform::MethodChannels& channels) {
  channels.serve(QStringLiteral("kavri/window"), [](QString method, Json argument) {
    return handleWindowCall(std::move(method), std::move(argument));
  });
}
