#include "window_channel.h"

#include <QApplication>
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

void installWindowChannel(platform::MethodChannels& channels) {
  channels.serve(QStringLiteral("kavri/window"), [](QString method, Json argument) {
    return handleWindowCall(std::move(method), std::move(argument));
  });
}
