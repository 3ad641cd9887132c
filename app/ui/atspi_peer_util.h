#pragma once

// Tests read by a screen reader's library (pyatspi) over AT-SPI: the parent
// starts an Xvfb and a session bus of its own, runs the child showing the
// view, and lets Python find, read and press its nodes.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "ui/peer_test_util.h"

namespace uitest {

// The walk every script starts with: app_nodes(title, depth) gives the nodes
// (down to `depth`) of the application showing a node named `title`, or None.
inline constexpr char kAtspiFindApp[] = R"PY(
import json, sys, time
import pyatspi

def walk(node, depth, limit, out):
    if node is None or depth > limit:
        return
    out.append(node)
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1, limit, out)

def app_nodes(title, limit=40):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            nodes = []
            walk(app, 0, limit, nodes)
        except Exception:
            continue
        if any(n.name == title for n in nodes):
            return nodes
    return None
)PY";

// A script of `body` after the walk.
inline QString atspiScript(const char* body) {
  return QString::fromUtf8(kAtspiFindApp) + QString::fromUtf8(body);
}

// Finds the application showing a node named `title`, waits until it has a
// node of every wanted name, presses the node named `press` (if any), and
// prints the names and each named node's description.
inline constexpr char kAtspiScript[] = R"PY(
title, wanted, press = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3]

deadline = time.time() + 90
while True:
    found = app_nodes(title)
    names = [n.name for n in found] if found else []
    if found and all(w in names for w in wanted):
        break
    if time.time() > deadline:
        print(json.dumps({"names": names, "pressed": False}, ensure_ascii=False))
        sys.exit(1)
    time.sleep(0.2)

pressed = False
described = {}
for n in found:
    if n.name and n.description:
        described[n.name] = n.description
    if press and n.name == press and not pressed:
        action = n.queryAction()
        pressed = action.nActions > 0 and bool(action.doAction(0))
print(json.dumps({"names": names, "described": described, "pressed": pressed}, ensure_ascii=False))
)PY";

class AtspiPeer : public XvfbPeer {
 protected:
  void TearDown() override {
    XvfbPeer::TearDown();
    if (bus.state() != QProcess::NotRunning) {
      bus.terminate();
      if (!bus.waitForFinished(10000)) bus.kill();
      bus.waitForFinished(10000);
    }
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
      if (it->second)
        qputenv(it->first, *it->second);
      else
        qunsetenv(it->first);
  }

  // The reason to skip, when the system lacks pyatspi, Xvfb or a bus.
  static std::optional<QString> missing() {
    if (!QFile::exists(QString::fromLatin1(kPython))) return QStringLiteral("no /usr/bin/python3");
    if (QProcess::execute(QString::fromLatin1(kPython), {"-c", "import pyatspi"}) != 0)
      return QStringLiteral("python3-pyatspi is missing");
    if (!have({"Xvfb", "dbus-daemon"})) return QStringLiteral("Xvfb or dbus-daemon is missing");
    return std::nullopt;
  }

  // A display and a session bus; the child and Python find the bus through the environment.
  bool startDisplayAndBus(const QString& screen) {
    if (!startXvfb(screen)) return false;
    // The accessibility bus keeps its socket in the runtime folder: one of
    // our own, so peers running side by side never remove each other's.
    if (!runtime.isValid() || !QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
      return false;
    setEnv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const auto address = startTelling(bus, "dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!address) return false;
    setEnv("DBUS_SESSION_BUS_ADDRESS", *address);
    setEnv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return true;
  }

  struct Read {
    QStringList names;
    Json described = Json::object();  // name -> description
    bool pressed = false;
    bool has(const QString& name) const { return names.contains(name); }
    QString description(const QString& name) const {
      return jsonString(described, name.toStdString().c_str()).value_or(QString());
    }
  };

  // What Python reads in the application showing `title` once every name of
  // `wanted` is there; `press` is pressed when given.
  Read read(const QString& title, const QStringList& wanted, const QString& press = {}) {
    Json list = Json::array();
    for (const QString& w : wanted) list.push_back(w.toStdString());
    QProcess p;
    p.setProcessEnvironment(displayEnv());
    p.start(QString::fromLatin1(kPython),
            {"-c", atspiScript(kAtspiScript), title, QString::fromStdString(list.dump()), press});
    EXPECT_TRUE(p.waitForFinished(150000)) << "pyatspi did not finish";
    const QByteArray err = p.readAllStandardError();
    const Json out = jsonParseOrDiscarded(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString() << out.dump();
    Read r;
    if (!out.is_object()) return r;
    for (const Json& n : out.value("names", Json::array()))
      if (n.is_string()) r.names << QString::fromStdString(n.get<std::string>());
    if (const Json* d = jsonFind(out, "described"); d && d->is_object()) r.described = *d;
    r.pressed = out.value("pressed", false);
    return r;
  }

  static constexpr char kPython[] = "/usr/bin/python3";
  QProcess bus;
  QTemporaryDir runtime;

 private:
  void setEnv(const char* name, const QByteArray& value) {
    saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qputenv(name, value);
  }
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};

}  // namespace uitest
