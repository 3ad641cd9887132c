// "kavri/notify" against a private session bus: a stand-in notification
// service owned by the test, and dunst on its own Xvfb display.

#include "notify_channel.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>

#include "platform/method_channel.h"
#include "run_task.h"

namespace {

using namespace std::chrono_literals;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A session bus of the test's own, gone with the object. It starts no
// services, so a missing one stays missing.
class PrivateBus {
 public:
  PrivateBus() {
    QFile conf(dir.filePath(QStringLiteral("bus.conf")));
    if (!conf.open(QIODevice::WriteOnly)) return;
    conf.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    conf.close();
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + conf.fileName(), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(10000)) return;
    while (!daemon.canReadLine() && daemon.waitForReadyRead(10000)) {
    }
    address = QString::fromUtf8(daemon.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (const auto& name : names) QDBusConnection::disconnectFromBus(name);
    daemon.terminate();
    if (!daemon.waitForFinished(10000)) daemon.kill();
    daemon.waitForFinished(10000);
  }
  // A new connection to the bus.
  QDBusConnection connect() {
    names << QStringLiteral("velmora-test-%1").arg(names.size());
    return QDBusConnection::connectToBus(address, names.last());
  }

  QTemporaryDir dir;
  QProcess daemon;
  QString address;
  QStringList names;
};

// A notification service owned by the test: records each call, answers
// growing ids, and emits the action signal on demand.
class StandInService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Shown {
    uint replaces;
    QString summary, body;
    QStringList actions;
    QVariantMap hints;
  };
  explicit StandInService(QDBusConnection bus) : bus(std::move(bus)) {}
  bool start() {
    return bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
           bus.registerService(kService);
  }
  void invoke(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(
        kPath, QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << action;
    bus.send(signal);
  }

  QDBusConnection bus;
  std::vector<Shown> shown;
  std::vector<uint> closed;

 public Q_SLOTS:
  uint Notify(const QString&, uint replaces, const QString&, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    shown.push_back(Shown{replaces, summary, body, actions, hints});
    return replaces ? replaces : uint(shown.size() + 40);
  }
  void CloseNotification(uint id) { closed.push_back(id); }
};

Json call(platform::MethodChannels& channels, const char* method, Json argument = nullptr) {
  return vtest::runTask(channels.call(QStringLiteral("kavri/notify"), QString::fromLatin1(method),
                                      std::move(argument)));
}

// What the runner tells the app.
struct Told {
  explicit Told(platform::MethodChannels& channels) {
    channels.listen(QStringLiteral("kavri/notify"), [this](QString method, Json argument) {
      calls.push_back({method, argument});
      return answer();
    });
  }
  static QCoro::Task<Json> answer() { co_return Json(nullptr); }
  std::vector<std::pair<QString, Json>> calls;
};

TEST(NotifyTexts, CutsAndEscapes) {
  const QString a63(63, QLatin1Char('a'));
  EXPECT_EQ(cutText(a63, 63), a63);
  const QString cut = cutText(a63 + QLatin1Char('b'), 63);
  EXPECT_EQ(cut.size(), 63);
  EXPECT_EQ(cut, QString(62, QLatin1Char('a')) + QChar(0x2026));
  // A pair is never split: the high half goes with its partner.
  const QString pair = QString(61, QLatin1Char('a')) + QString::fromUtf8("😀😀");
  EXPECT_EQ(cutText(pair, 63), QString(61, QLatin1Char('a')) + QChar(0x2026));
  EXPECT_EQ(escapeMarkup(QStringLiteral("<b>a & b</b>")),
            QStringLiteral("&lt;b&gt;a &amp; b&lt;/b&gt;"));

}

TEST(NotifyTexts, TheOpenTargetIsTheFirstPayloadOrBareLink) {
  const QString link = QStringLiteral("https://h.example:8443/s/Ab9");
  struct Case {
    QStringList args;
    std::optional<QString> target;
  } cases[] = {
      {{"--open=", "--open=c1", "--open=c2"}, QStringLiteral("c1")},
      {{"--background", "--open="}, std::nullopt},
      // A desktop hands a link over as it is, before or after the flags.
      {{link}, link},
      {{"--background", link, "--open=c1"}, link},
      {{"--open=c1", link}, QStringLiteral("c1")},
      {{"HTTP://h/s/x"}, QStringLiteral("HTTP://h/s/x")},
      {{"--open=" + link}, link},
      // Neither a bare scheme nor other schemes or words are links.
      {{"https://", "file:///etc/passwd", "h.example/s/x", "chat-1"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(findOpenArgument(c.args), c.target) << c.args.join(' ').toStdString();
}

class NotifyChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
      GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_FALSE(bus.address.isEmpty());
  }
  void TearDown() override { notices.reset(); }

  DesktopNotices& install(const QStringList& args = {}) {
    notices.reset(installNotifyChannel(channels, args, bus.connect()));
    return *notices;
  }

  PrivateBus bus;
  platform::MethodChannels channels;
  std::unique_ptr<DesktopNotices> notices;
};

TEST_F(NotifyChannel, ShowsReplacesAndOpensOnClick) {
  StandInService service(bus.connect());
  ASSERT_TRUE(service.start());
  Told told(channels);
  QMainWindow window;
  auto& n = install();

  EXPECT_EQ(call(channels, "show",
                 Json{{"title", ""},
                      {"body", "a<b>&"},
                      {"project", "p1"},
                      {"quiet", true},
                      {"urgency", "critical"}}),
            Json(true));
  ASSERT_EQ(service.shown.size(), 1u);
  const auto& first = service.shown[0];
  EXPECT_EQ(first.replaces, 0u);
  EXPECT_EQ(first.summary, "Velmora");
  EXPECT_EQ(first.body, "a&lt;b&gt;&amp;");
  EXPECT_EQ(first.actions, (QStringList{"default", "Открыть"}));
  EXPECT_EQ(first.hints.value("suppress-sound"), QVariant(true));
  // Named as the program's, with its icon as raw RGBA rows.
  EXPECT_EQ(first.hints.value("desktop-entry"), QVariant(QStringLiteral("velmora")));
  ASSERT_TRUE(first.hints.value("image-data").canConvert<QDBusArgument>());
  const QDBusArgument image = first.hints.value("image-data").value<QDBusArgument>();
  EXPECT_EQ(image.currentSignature(), QStringLiteral("(iiibiiay)"));
  int width = 0, height = 0, stride = 0, bits = 0, planes = 0;
  bool alpha = false;
  QByteArray data;
  image.beginStructure();
  image >> width >> height >> stride >> alpha >> bits >> planes >> data;
  image.endStructure();
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 64);
  EXPECT_TRUE(alpha);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(planes, 4);
  EXPECT_GE(stride, width * 4);
  EXPECT_EQ(data.size(), stride * height);
  EXPECT_EQ(n.clickTarget(), "project:p1");

  // Wrong shapes take defaults; the next one replaces the first.
  EXPECT_EQ(call(channels, "show",
                 Json{{"title", "Готово"}, {"thread", "c1"}, {"quiet", "yes"}, {"body", 5}}),
            Json(true));
  ASSERT_EQ(service.shown.size(), 2u);
  EXPECT_EQ(service.shown[1].replaces, n.shownId());
  EXPECT_EQ(service.shown[1].body, "Готово");
  EXPECT_FALSE(service.shown[1].hints.contains("suppress-sound"));
  EXPECT_EQ(n.clickTarget(), "c1");
  EXPECT_EQ(call(channels, "show", Json::array({1, 2})), Json(true));
  EXPECT_EQ(service.shown[2].summary, "Velmora");
  EXPECT_EQ(n.clickTarget(), "");

  // Another notification's click and other actions do nothing; the signals
  // come before the answer to the next show.
  service.invoke(n.shownId() + 1, QStringLiteral("default"));
  service.invoke(n.shownId(), QStringLiteral("other"));
  call(channels, "show", Json{{"thread", "c1"}});
  EXPECT_TRUE(told.calls.empty());
  EXPECT_FALSE(window.isVisible());
  service.invoke(n.shownId(), QStringLiteral("default"));
  ASSERT_TRUE(vtest::spinUntil([&] { return !told.calls.empty(); }));
  EXPECT_EQ(told.calls.size(), 1u);
  EXPECT_EQ(told.calls[0].first, "open");
  EXPECT_EQ(told.calls[0].second, Json("c1"));
  EXPECT_TRUE(window.isVisible());
}

TEST_F(NotifyChannel, CancelAllClosesAndForgets) {
  StandInService service(bus.connect());
  ASSERT_TRUE(service.start());
  Told told(channels);
  auto& n = install();
  call(channels, "show", Json{{"title", "t"}, {"thread", "c1"}});
  const uint id = n.shownId();
  EXPECT_EQ(call(channels, "cancelAll"), Json(nullptr));
  ASSERT_TRUE(vtest::spinUntil([&] { return !service.closed.empty(); }));
  EXPECT_EQ(service.closed, std::vector<uint>{id});
  EXPECT_EQ(n.clickTarget(), "");

  // A click on the closed one opens nothing; the next show starts afresh.
  service.invoke(id, QStringLiteral("default"));
  call(channels, "show", Json{{"title", "t2"}});
  EXPECT_EQ(service.shown.back().replaces, 0u);
  EXPECT_TRUE(told.calls.empty());
}

TEST_F(NotifyChannel, SmallMethodsAndTheStartTarget) {
  install({QStringLiteral("--background"), QStringLiteral("--open=project:p1")});
  EXPECT_EQ(call(channels, "permit"), Json(true));
  EXPECT_EQ(call(channels, "status"), (Json{{"authorization", "authorized"}}));
  EXPECT_EQ(call(channels, "take"), Json("project:p1"));
  EXPECT_EQ(call(channels, "take"), Json(nullptr));
  EXPECT_THROW(call(channels, "open"), platform::NotImplemented);
  EXPECT_EQ(call(channels, "cancelAll"), Json(nullptr));
}

// The bus opens at the first notification, not at the start; clicks are
// followed from then on.
TEST_F(NotifyChannel, TheBusOpensAtTheFirstNotification) {
  StandInService service(bus.connect());
  ASSERT_TRUE(service.start());
  Told told(channels);
  int opened = 0;
  notices = std::make_unique<DesktopNotices>(
      channels, [&] { ++opened; return bus.connect(); }, std::nullopt);
  call(channels, "status");
  call(channels, "take");
  call(channels, "cancelAll");
  EXPECT_EQ(opened, 0);

  EXPECT_EQ(call(channels, "show", Json{{"title", "t"}}), Json(true));
  EXPECT_EQ(call(channels, "show", Json{{"title", "t2"}, {"thread", "c1"}}), Json(true));
  EXPECT_EQ(opened, 1);
  ASSERT_EQ(service.shown.size(), 2u);
  service.invoke(notices->shownId(), QStringLiteral("default"));
  ASSERT_TRUE(vtest::spinUntil([&] { return !told.calls.empty(); }));
  EXPECT_EQ(told.calls[0].second, Json("c1"));
}

TEST_F(NotifyChannel, NoServiceFailsWithAPlainPlatformError) {
  install();
  try {
    call(channels, "show", Json{{"title", "t"}});
    FAIL() << "show succeeded without a service";
  } catch (const platform::PlatformError& e) {
    EXPECT_EQ(e.code, "notify_failed");
  }
}

// ---- dunst ----------------------------------------------------------------------

// Runs dunstctl on the private bus; its output.
QByteArray dunstctl(const QString& address, const QStringList& args) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("dunstctl"), args);
  p.waitForFinished(20000);
  return p.readAllStandardOutput();
}

// The summaries and bodies in dunst's history, oldest first.
std::vector<std::pair<QString, QString>> history(const QString& address) {
  std::vector<std::pair<QString, QString>> out;
  const QByteArray raw = dunstctl(address, {QStringLiteral("history")});
  const Json doc = Json::parse(raw.begin(), raw.end(), nullptr, false);
  if (!doc.is_object() || !jsonIsList(doc, "data") || doc["data"].empty() ||
      !doc["data"][0].is_array())
    return out;
  for (const Json& e : doc["data"][0]) {
    auto text = [&](const char* key) {
      return e.is_object() && jsonIsMap(e, key) ? jsonString(e[key], "data").value_or(QString())
                                                : QString();
    };
    out.insert(out.begin(), {text("summary"), text("body")});  // newest come first
  }
  return out;
}

class NotifyDunst : public NotifyChannel {
 protected:
  void SetUp() override {
    NotifyChannel::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"Xvfb", "dunst", "dunstctl"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
        GTEST_SKIP() << tool << " is not installed";
    // Xvfb picks a free display and writes its number.
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("640x480x24")});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    ASSERT_TRUE(vtest::spinUntil([&] { return xvfb.canReadLine(); }, 30s));
    const QString display = QStringLiteral(":") + QString::fromUtf8(xvfb.readLine()).trimmed();

    ASSERT_TRUE(config.isValid());
    const QString rc = config.filePath(QStringLiteral("dunstrc"));
    QFile f(rc);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "[global]\nidle_threshold = 0\n[urgency_low]\ntimeout = 0\n[urgency_normal]\ntimeout = "
        "0\n");
    f.close();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    dunst.setProcessEnvironment(env);
    dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), rc});
    ASSERT_TRUE(dunst.waitForStarted(10000));
    QDBusConnection watch = bus.connect();
    ASSERT_TRUE(vtest::spinUntil(
        [&] { return watch.interface()->isServiceRegistered(kService).value(); }, 30s));
  }
  void TearDown() override {
    NotifyChannel::TearDown();
    for (QProcess* p : {&dunst, &xvfb}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(10000)) p->kill();
      p->waitForFinished(10000);
    }
  }
  int displayed() {
    return dunstctl(bus.address, {QStringLiteral("count"), QStringLiteral("displayed")})
        .trimmed()
        .toInt();
  }
  int inHistory() {
    return dunstctl(bus.address, {QStringLiteral("count"), QStringLiteral("history")})
        .trimmed()
        .toInt();
  }

  QProcess xvfb;
  QProcess dunst;
  QTemporaryDir config;
};

TEST_F(NotifyDunst, RealServiceShowsCutTextsReplacesAndInvokes) {
  Told told(channels);
  QMainWindow window;
  auto& n = install();

  const QString title = QString(70, QChar(0x0416));  // "Ж"
  const QString body = QStringLiteral("<b>x</b> & ") + QString(10000, QLatin1Char('y'));
  EXPECT_EQ(
      call(channels, "show", Json{{"title", title.toStdString()}, {"body", body.toStdString()}}),
      Json(true));
  ASSERT_TRUE(vtest::spinUntil([&] { return displayed() == 1; }, 30s));
  dunstctl(bus.address, {QStringLiteral("close-all")});
  ASSERT_TRUE(vtest::spinUntil([&] { return inHistory() == 1; }, 30s));
  auto h = history(bus.address);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].first, QString(62, QChar(0x0416)) + QChar(0x2026));
  EXPECT_EQ(h[0].second, escapeMarkup(body.left(254)) + QChar(0x2026));

  // Two more: the second takes the first one's place.
  call(channels, "show", Json{{"title", "Первое"}, {"body", "один"}});
  const uint first = n.shownId();
  call(channels, "show", Json{{"title", "Второе"}, {"body", "два"}, {"thread", "c1"}});
  EXPECT_EQ(n.shownId(), first);
  ASSERT_TRUE(vtest::spinUntil([&] { return displayed() == 1; }, 30s));

  dunstctl(bus.address, {QStringLiteral("action"), QStringLiteral("0")});
  ASSERT_TRUE(vtest::spinUntil([&] { return !told.calls.empty(); }, 30s));
  EXPECT_EQ(told.calls[0].first, "open");
  EXPECT_EQ(told.calls[0].second, Json("c1"));
  EXPECT_TRUE(window.isVisible());

  dunstctl(bus.address, {QStringLiteral("close-all")});
  ASSERT_TRUE(vtest::spinUntil([&] { return inHistory() == 2; }, 30s));
  h = history(bus.address);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1], (std::pair<QString, QString>{"Второе", "два"}));
}

}  // namespace

#include "notify_channel_test.moc"
