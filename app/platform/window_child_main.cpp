// A child window for the window facility's tests:
//
//   window_child multi_window <id> <argument>
//
// The argument is a JSON object. With "call": {"method", "argument"} it calls
// the main window at once. With "marker": a path, it writes "lost" there when
// its link to the main window is lost, and exits with 3. With "mute": true it
// never links and ends when its input closes. With "leak": a path, it writes
// {"pid", "secret"} there: its process id and the secret it was handed.
//
// Its window channel answers:
//   "echo"     the argument
//   "visible"  whether its window shows
//   "others"   the facility's other windows, as a map
//   "callMain" {"method", "argument"}: the main window's answer
//   "rogue"    {"window", "extra"}: opens a second link with its own secret
//              claiming that window (then sends a call on it); "welcome" or "cut"
//   "close"    none, then quits

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "platform/async.h"
#include "platform/local_socket.h"
#include "platform/process_windows.h"
#include "platform/window_frames.h"

namespace {

using platform::ProcessWindows;
namespace frames = platform::frames;

QCoro::Task<Json> rogue(QString socketPath, QString secret, Json argument) {
  struct Outcome {
    platform::Latch done;
    QString how;
  };
  auto outcome = std::make_shared<Outcome>();
  auto finish = [outcome](const QString& how) {
    if (outcome->done.isSet()) return;
    outcome->how = how;
    QMetaObject::invokeMethod(qApp, [outcome] { outcome->done.set(); }, Qt::QueuedConnection);
  };
  auto socket = std::make_unique<platform::LocalSocket>();
  auto reader = std::make_shared<frames::FrameReader>();
  const QString window = jsonString(argument, "window").value_or(QString());
  QObject::connect(socket.get(), &platform::LocalSocket::connected, socket.get(), [s = socket.get(), window, secret] {
    s->write(frames::encode(frames::hello(window, secret)));
    s->write(frames::encode(frames::call(1, QStringLiteral("main"), QStringLiteral("rogue"), nullptr)));
  });
  QObject::connect(socket.get(), &platform::LocalSocket::readyRead, socket.get(), [s = socket.get(), reader, finish] {
    try {
      for (const Json& f : reader->feed(s->readAll()))
        if (frames::isWelcome(f)) finish(QStringLiteral("welcome"));
    } catch (const frames::FrameError&) {
      finish(QStringLiteral("broken"));
    }
  });
  QObject::connect(socket.get(), &platform::LocalSocket::disconnected, socket.get(), [finish] { finish(QStringLiteral("cut")); });
  QObject::connect(socket.get(), &platform::LocalSocket::errorOccurred, socket.get(),
                   [finish] { finish(QStringLiteral("cut")); });
  socket->connectToServer(socketPath);
  co_await outcome->done.wait();
  co_return Json(outcome->how.toStdString());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 4 || args[1] != QLatin1String("multi_window")) return 2;
  const QString id = args[2];
  const Json argument = jsonParseOrDiscarded(args[3]);
  // Kept for the rogue link and the leak.
  platform::WindowLink link = platform::takeWindowLink();
  const QString socketPath = link.socket;
  const QString secret = link.secret;
  if (const auto leak = jsonString(argument, "leak")) {
    QSaveFile f(*leak);  // whole or not at all
    const Json out{{"pid", qint64(::getpid())}, {"secret", secret.toStdString()}};
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::fromStdString(out.dump()));
    f.commit();
  }
  if (jsonTrue(argument, "mute")) {
    // Never links; ends when the main side closes its input.
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
  }
  QWidget window;
  auto windows = ProcessWindows::forChild(id, std::move(link));
  windows->setWindow(&window);
  const QString marker = jsonString(argument, "marker").value_or(QString());
  windows->setOnLinkLost([marker] {
    if (!marker.isEmpty()) {
      QFile f(marker);
      if (f.open(QIODevice::WriteOnly)) f.write("lost");
    }
    QCoreApplication::exit(3);
  });
  ProcessWindows* facility = windows.get();
  windows->serveWindow([&window, facility, socketPath, secret](QString method, Json arg) -> QCoro::Task<Json> {
    if (method == QLatin1String("echo")) co_return arg;
    if (method == QLatin1String("visible")) co_return Json(window.isVisible());
    if (method == QLatin1String("close")) {
      QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
      co_return Json();
    }
    if (method == QLatin1String("callMain")) {
      const QString name = jsonString(arg, "method").value_or(QString());
      const Json* inner = jsonFind(arg, "argument");
      auto task = facility->callMain(name, inner ? *inner : Json());
      co_return co_await std::move(task);
    }
    if (method == QLatin1String("others")) {
      auto task = facility->others();
      const auto others = co_await std::move(task);
      Json out = Json::object();
      for (const auto& [id, argument] : others) out[id.toStdString()] = argument.toStdString();
      co_return out;
    }
    if (method == QLatin1String("rogue")) {
      auto task = rogue(socketPath, secret, arg);
      co_return co_await std::move(task);
    }
    throw platform::NotImplemented(method);
  });

  if (const Json* call = jsonFind(argument, "call")) {
    const QString name = jsonString(*call, "method").value_or(QString());
    const Json* inner = jsonFind(*call, "argument");
    platform::quietly([](ProcessWindows* f, QString m, Json a) -> QCoro::Task<> {
      auto task = f->callMain(m, a);
      co_await std::move(task);
    }(facility, name, inner ? *inner : Json()));
  }
  return QApplication::exec();
}
