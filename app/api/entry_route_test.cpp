#include "net/entry_route.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "api/api.h"
#include "fake_server.h"
#include "platform/prefs.h"
#include "run_task.h"

using namespace std::chrono_literals;
using net::EntryMode;
using net::EntryRoute;
using net::HttpError;
using net::HttpErrorKind;
using net::HttpRequest;
using net::RoutedClient;
using platform::MemoryPrefs;
using platform::Prefs;
using vtest::FakeServer;
using vtest::Reply;
using vtest::runTask;

namespace {

const QString kHost = platform::kDefaultServerHost.toString();
const QUrl kOfficial(QStringLiteral("https://api.velmora.app/v1/x"));

struct Got {
  int status = 0;
  QByteArray body;
};

// Holds the answers of a server route until opened; a guard opens it at the
// end of the test, so the server can stop.
class Held {
 public:
  void close() {
    std::lock_guard lock(_mu);
    _open = false;
  }
  void open() {
    {
      std::lock_guard lock(_mu);
      _open = true;
    }
    _cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(_mu);
    _cv.wait(lock, [&] { return _open; });
  }

 private:
  std::mutex _mu;
  std::condition_variable _cv;
  bool _open = false;
};

// A Held that opens when the test ends.
struct OpenAtEnd {
  std::shared_ptr<Held> held = std::make_shared<Held>();
  ~OpenAtEnd() { held->open(); }
};

QCoro::Task<Got> fetch(std::shared_ptr<net::HttpTransport> client, HttpRequest req) {
  auto res = co_await client->send(std::move(req));
  Got got;
  got.status = res->status();
  got.body = co_await res->readAll();
  co_return got;
}

Got get(const std::shared_ptr<RoutedClient>& client, const QUrl& url = kOfficial) {
  return runTask(fetch(client, HttpRequest{.url = url}));
}

Reply text(std::string body, vtest::HeaderList headers = {}) {
  return Reply{.headers = std::move(headers), .contentType = "text/plain", .body = std::move(body)};
}

const Reply kHealthy{.body = R"({"status":"ok"})"};
const Reply kMissing{.status = 404, .body = "{}"};
const vtest::HeaderList kEdge{{"X-Kavri-Edge", "cn-1"}};

// The label as std::string, for readable failures.
std::string labelOf(const EntryRoute& route) { return route.describe().toStdString(); }

// Forwards TCP connections to a port on 127.0.0.1 and counts them.
class ConnectionCounter {
 public:
  explicit ConnectionCounter(int target) {
    _server.listen(QHostAddress::LocalHost);
    QObject::connect(&_server, &QTcpServer::newConnection, [this, target] {
      while (QTcpSocket* in = _server.nextPendingConnection()) {
        ++connections;
        auto* out = new QTcpSocket(in);
        QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
        QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        QObject::connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        QObject::connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
        out->connectToHost(QHostAddress::LocalHost, quint16(target));
      }
    });
  }
  int port() const { return _server.serverPort(); }
  int connections = 0;

 private:
  QTcpServer _server;
};

}  // namespace

TEST(EntryRoute, TraceCountry) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<QString> country;
  };
  const Case cases[] = {
      {"upper case", "fl=1\nloc=DE\nip=1.2.3.4\n", QStringLiteral("DE")},
      {"lower case, spaces, CRLF", "h=x\r\nloc= cn \r\n", QStringLiteral("CN")},
      {"first loc line wins", "loc=RU\nloc=DE\n", QStringLiteral("RU")},
      {"three letters", "loc=RUS\n", std::nullopt},
      {"digits", "loc=R1\n", std::nullopt},
      {"empty value", "loc=\n", std::nullopt},
      {"first loc line is bad", "loc=XXX\nloc=DE\n", std::nullopt},
      {"indented key is no loc line", " loc=DE\n", std::nullopt},
      {"no loc line", "fl=1\nip=1.2.3.4\n", std::nullopt},
      {"empty body", "", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EntryRoute::traceCountry(QString::fromUtf8(c.body)), c.country) << c.name;
}

TEST(EntryRoute, ModeNames) {
  struct Case {
    const char* value;
    EntryMode mode;
  };
  const Case cases[] = {{"direct", EntryMode::Direct}, {" Moscow\n", EntryMode::Moscow},
                        {"CHINA", EntryMode::China},   {"auto", EntryMode::Auto},
                        {"gateway", EntryMode::Auto},  {"", EntryMode::Auto}};
  for (const Case& c : cases) {
    EXPECT_EQ(EntryRoute::modeOf(QString::fromUtf8(c.value)), c.mode) << c.value;
  }
  for (EntryMode m : {EntryMode::Direct, EntryMode::Moscow, EntryMode::China, EntryMode::Auto})
    EXPECT_EQ(EntryRoute::modeOf(net::entryModeName(m)), m);
}

TEST(EntryRoute, OnlyTheOfficialHostOverHttpsOrWssIsRouted) {
  struct Case {
    const char* url;
    bool official;
  };
  const Case cases[] = {
      {"https://api.velmora.app/v1/x", true},        {"wss://api.velmora.app/term", true},
      {"https://API.Velmora.app:8443/", true},       {"http://api.velmora.app/v1/x", false},
      {"ws://api.velmora.app/term", false},          {"https://velmora.app/", false},
      {"https://api.velmora.app.evil.test/", false}, {"https://127.0.0.1/", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EntryRoute::official(QUrl(QString::fromUtf8(c.url))), c.official) << c.url;
}


namespace {
class EntryRouteTest : public ::testing::Test {
 protected:
  FakeServer direct{vtest::TlsOptions{.hostName = kHost.toStdString()}};
  FakeServer gateway{vtest::TlsOptions{.hostName = kHost.toStdString()}};
  FakeServer china{vtest::TlsOptions{.hostName = "127.0.0.1"}};
  // The routes' store, which a restart replaces; a check that outlives the
  // test writes into this one, never into the next test's.
  std::shared_ptr<std::shared_ptr<Prefs>> kept =
      std::make_shared<std::shared_ptr<Prefs>>(std::make_shared<MemoryPrefs>());
  Prefs* prefs() const { return kept->get(); }
  EntryRoute::Settings settings;
  std::chrono::seconds skew{0};  // how far the route's clock runs ahead
  std::shared_ptr<EntryRoute> route;

  void SetUp() override {
    settings.prefs = [kept = kept] { return kept->get(); };
    settings.gatewayAddress = QStringLiteral("127.0.0.1");
    settings.gatewayPort = gateway.port();
    settings.chinaAddress = QStringLiteral("127.0.0.1");
    settings.chinaPort = china.port();
    settings.directAddress = QStringLiteral("127.0.0.1");
    settings.directPort = direct.port();
    settings.connectBudget = 300ms;
    // Requests wait for the whole check, and a probe ends only when its server
    // answers or a connection fails: a busy machine changes no outcome.
    settings.checkWait = 1h;
    settings.probeStep = 1h;
    settings.trustedCertificates =
        QByteArray::fromStdString(direct.caPem() + gateway.caPem() + china.caPem());
    settings.clock = [this] { return EntryRoute::Clock::now() + skew; };
    EntryRoute::startForProcess(settings);

    direct.route("GET", "/v1/x", text("direct"));
    gateway.route("GET", "/v1/x", text("gateway"));
    china.route("GET", "/v1/x", text("china", kEdge));
    for (FakeServer* s : {&direct, &gateway, &china}) {
      s->route("GET", "/cdn-cgi/trace", kMissing);
      s->route("GET", "/v1/health", kMissing);
    }
    route = std::make_shared<EntryRoute>(settings);
  }

  void TearDown() override {
    // A check still running would write into the next test's preferences.
    settle();
    EntryRoute::startForProcess();
  }

  // Waits until the route's check, if any, has ended.
  void settle() {
    EXPECT_TRUE(vtest::spinUntil([&] { return !route->checking(); })) << "the check hangs";
  }

  void change(const std::function<void(EntryRoute::Settings&)>& edit) {
    edit(settings);
    route->setSettings(settings);
    EntryRoute::instance().setSettings(settings);
  }

  // A new route that has loaded these preferences.
  void restart(const QString& mode, const QString& hint) {
    settle();
    *kept = std::make_shared<MemoryPrefs>();
    if (!mode.isEmpty()) prefs()->setString("kavri.entry_mode", mode);
    if (!hint.isEmpty()) prefs()->setString("kavri.entry_auto_hint", hint);
    route = std::make_shared<EntryRoute>(settings);
    runTask(route->loadSavedMode());
  }

  void clearLogs() {
    for (FakeServer* s : {&direct, &gateway, &china}) s->clearRequests();
  }

  std::size_t healthChecks(const FakeServer& s) const {
    std::size_t n = 0;
    for (const auto& r : s.requests()) n += r.path == "/v1/health";
    return n;
  }
};
}  // namespace

TEST_F(EntryRouteTest, OtherServersGoDirectWithoutAnyProbe) {
  FakeServer other;
  other.route("GET", "/v1/x", text("other"));
  auto client = route->client();
  const Got got = get(client, QUrl(QString::fromStdString(other.baseUrl()) + "/v1/x"));
  EXPECT_EQ(got.body, "other");
  EXPECT_FALSE(route->checking());
  EXPECT_EQ(direct.requestCount() + gateway.requestCount() + china.requestCount(), 0u);
}

// A route's settings are its own: a route made with other authorities trusts
// only those, and the one made before keeps its own.
TEST_F(EntryRouteTest, EachRouteTrustsOnlyTheAuthoritiesItWasMadeWith) {
  FakeServer other{vtest::TlsOptions{.hostName = "127.0.0.1"}};
  other.route("GET", "/v1/x", text("other"));
  const QUrl url(QString::fromStdString(other.baseUrl()) + "/v1/x");
  EntryRoute::Settings own = settings;
  own.trustedCertificates = QByteArray::fromStdString(other.caPem());
  auto mine = std::make_shared<EntryRoute>(own);
  EXPECT_EQ(get(mine->client(), url).body, "other");
  EXPECT_ANY_THROW(get(route->client(), url));
  EXPECT_EQ(other.requestCount(), 1u);
  EXPECT_EQ(route->settings().trustedCertificates, settings.trustedCertificates);
}

TEST_F(EntryRouteTest, DescribeLabels) {
  struct Case {
    const char* name;
    const char* mode;
    const char* hint;
    const char* label;
  };
  const Case cases[] = {
      {"auto, nothing known", "", "", "Напрямую (?)"},
      {"direct mode", "direct", "", "Напрямую"},
      {"moscow mode", "moscow", "", "Москва"},
      {"china mode", "china", "", "Китай (ГЖ→ГК)"},
      {"country known", "", R"({"country":"DE"})", "Напрямую (DE)"},
      {"trace failed", "", R"({"trace_failed":true})", "Напрямую (страна не ответила)"},
      {"gateway, no country", "", R"({"gateway":true})", "Москва (страна не ответила)"},
      {"gateway, country", "", R"({"country":" ru","gateway":true})", "Москва (RU)"},
      {"china, no country", "", R"({"china":true})", "Китай (ГЖ→ГК)"},
      {"china outside CN", "", R"({"country":"DE","china":true})", "Напрямую (DE)"},
      {"bad country", "", R"({"country":"Deu"})", "Напрямую (?)"},
      {"broken hint", "", R"({"country":)", "Напрямую (?)"},
      {"hint is no object", "", R"(["DE"])", "Напрямую (?)"},
      {"hint ignored in a fixed mode", "moscow", R"({"country":"DE"})", "Москва"},
  };
  for (const Case& c : cases) {
    restart(QString::fromUtf8(c.mode), QString::fromUtf8(c.hint));
    EXPECT_EQ(labelOf(*route), c.label) << c.name;
  }
}

TEST_F(EntryRouteTest, ModeAssignment) {
  static QStringList lines;
  lines.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
        if (ctx.category && QByteArrayView(ctx.category) == "net") lines.push_back(msg);
      });
  QLoggingCategory::setFilterRules(QStringLiteral("net.debug=true"));

  const quint64 gen = route->wayGen();
  route->setMode(EntryMode::Moscow);
  EXPECT_TRUE(route->viaGateway()) << "a chosen fixed way is trusted at once";
  EXPECT_EQ(route->wayGen(), gen + 1);
  route->setMode(EntryMode::Moscow);
  EXPECT_EQ(route->wayGen(), gen + 1);
  route->setMode(EntryMode::China);
  EXPECT_TRUE(route->viaChina());
  EXPECT_FALSE(route->viaGateway());
  route->setMode(EntryMode::Direct);
  EXPECT_EQ(lines, (QStringList{"вход к серверу: Москва — режим: moscow",
                                "вход к серверу: Китай (ГЖ→ГК) — режим: china",
                                "вход к серверу: Напрямую — режим: direct"}));

  // Assigning the current mode during a check drops the check's result.
  route->setMode(EntryMode::Auto);
  lines.clear();
  direct.route("GET", "/cdn-cgi/trace", [](const vtest::RecordedRequest&) {
    Reply r = text("loc=DE\n");
    r.delayBefore = 150ms;
    return r;
  });
  auto waiting = route->ensure(kOfficial);
  EXPECT_TRUE(route->checking());
  route->setMode(EntryMode::Auto);
  runTask(std::move(waiting));
  settle();
  EXPECT_EQ(route->country(), std::nullopt);
  EXPECT_EQ(labelOf(*route), "Напрямую (?)");
  EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();

  // Nothing was marked done, so the next request checks again.
  runTask(route->ensure(kOfficial));
  EXPECT_EQ(route->country(), QStringLiteral("DE"));
  EXPECT_EQ(lines, QStringList{"вход к серверу: Напрямую (DE)"});

  QLoggingCategory::setFilterRules(QString());
  qInstallMessageHandler(previous);
}

TEST_F(EntryRouteTest, SavedModeAndRoutinesOfTheServerClient) {
  apiSetEntryMode(QStringLiteral(" Moscow "));
  EXPECT_EQ(apiEntryMode(), "moscow");
  EXPECT_EQ(prefs()->getString("kavri.entry_mode"), QStringLiteral("moscow"));
  for (const char* official : {"https://api.velmora.app/", "https://velmora.app"}) {
    const std::optional<ApiRoute> route = apiRoute(QString::fromUtf8(official));
    ASSERT_TRUE(route) << official;
    EXPECT_EQ(route->label, QStringLiteral("Москва"));
    EXPECT_EQ(route->way, net::EntryRoute::Way::Gateway);
  }
  EXPECT_FALSE(apiRoute(QStringLiteral("https://my.server.test")));

  struct Case {
    const char* address;
    bool canChoose;
  };
  for (const Case& c :
       {Case{"https://api.velmora.app", true}, Case{" https://velmora.app/ ", true},
        Case{"http://api.velmora.app", false}, Case{"https://my.server.test", false},
        Case{"", false}, Case{"::not a url", false}})
    EXPECT_EQ(apiCanChooseEntryMode(QString::fromUtf8(c.address)), c.canChoose) << c.address;

  // The saved mode comes back at the next start.
  EntryRoute::startForProcess(settings);
  EXPECT_EQ(apiEntryMode(), "auto");
  runTask(apiLoadEntryMode());
  EXPECT_EQ(apiEntryMode(), "moscow");

  // Every Api client is a routed one.
  EXPECT_NE(dynamic_cast<RoutedClient*>(createDefaultHttpClient().get()), nullptr);
  EXPECT_NE(dynamic_cast<RoutedClient*>(createDefaultStreamClient().get()), nullptr);

  // A store that cannot save: the mode holds for this run all the same.
  struct Broken : platform::JsonPrefs {
    bool commit(const Json&) override { return false; }
  };
  *kept = std::make_shared<Broken>();
  apiSetEntryMode(QStringLiteral("china"));
  EXPECT_EQ(apiEntryMode(), "china");
}

TEST_F(EntryRouteTest, AutoOutsideRussiaAndChinaGoesDirectAndSavesTheHint) {
  restart({}, {});
  direct.route("GET", "/cdn-cgi/trace", text("fl=1\nloc=DE\n"));
  auto client = route->client();
  EXPECT_EQ(get(client).body, "direct");
  EXPECT_EQ(labelOf(*route), "Напрямую (DE)");
  EXPECT_EQ(
      prefs()->getString("kavri.entry_auto_hint"),
      QStringLiteral(R"({"country":"DE","china":false,"gateway":false,"trace_failed":false})"));
  EXPECT_EQ(gateway.requestCount() + china.requestCount(), 0u) << "no detour was probed";
  const auto log = direct.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/cdn-cgi/trace");
  EXPECT_EQ(log[0].header("host"), kHost.toStdString());
}

TEST_F(EntryRouteTest, AutoWithoutDirectTrace) {
  struct Case {
    const char* name;
    std::optional<Reply> chinaTrace;
    bool gatewayHealthy;
    const char* label;
    const char* way;
    const char* hint;
  };
  const Case cases[] = {
      {"relay trace RU, gateway healthy", text("loc=RU\n", kEdge), true, "Москва (RU)", "gateway",
       R"({"country":"RU","china":false,"gateway":true,"trace_failed":false})"},
      {"no trace, gateway healthy", std::nullopt, true, "Москва (страна не ответила)", "gateway",
       R"({"country":null,"china":false,"gateway":true,"trace_failed":true})"},
      {"no trace, gateway not healthy", std::nullopt, false, "Напрямую (страна не ответила)",
       "direct", R"({"country":null,"china":false,"gateway":false,"trace_failed":true})"},
      {"relay trace without edge header", text("loc=RU\n"), true, "Москва (страна не ответила)",
       "gateway", R"({"country":null,"china":false,"gateway":true,"trace_failed":true})"},
  };
  for (const Case& c : cases) {
    restart({}, {});
    china.route("GET", "/cdn-cgi/trace", c.chinaTrace.value_or(kMissing));
    gateway.route("GET", "/v1/health", c.gatewayHealthy ? kHealthy : kMissing);
    auto client = route->client();
    EXPECT_EQ(get(client).body, c.way) << c.name;
    EXPECT_EQ(labelOf(*route), c.label) << c.name;
    EXPECT_EQ(prefs()->getString("kavri.entry_auto_hint"), QString::fromUtf8(c.hint)) << c.name;
    if (!c.gatewayHealthy) {
      EXPECT_TRUE(route->lastLine().endsWith(QStringLiteral(" — московский шлюз не ответил")));
    }
  }
}

TEST_F(EntryRouteTest, AutoInChina) {
  struct Case {
    const char* name;
    Reply directTrace;
    Reply chinaTrace;
    Reply chinaHealth;
    std::size_t healthChecks;
    const char* label;
    const char* way;
  };
  const Case cases[] = {
      {"relay trace CN proves the relay", kMissing, text("loc=CN\n", kEdge), kMissing, 0,
       "Китай (ГЖ→ГК)", "china"},
      {"direct trace CN, relay healthy", text("loc=CN\n"), kMissing,
       Reply{.headers = kEdge, .body = R"({"status":"ok"})"}, 1, "Китай (ГЖ→ГК)", "china"},
      {"direct trace CN, relay answers without edge", text("loc=CN\n"), kMissing, kHealthy, 1,
       "Напрямую (CN)", "direct"},
  };
  for (const Case& c : cases) {
    restart({}, {});
    clearLogs();
    direct.route("GET", "/cdn-cgi/trace", c.directTrace);
    china.route("GET", "/cdn-cgi/trace", c.chinaTrace);
    china.route("GET", "/v1/health", c.chinaHealth);
    auto client = route->client();
    EXPECT_EQ(get(client).body, c.way) << c.name;
    EXPECT_EQ(labelOf(*route), c.label) << c.name;
    EXPECT_EQ(healthChecks(china), c.healthChecks) << c.name;
    if (std::string(c.way) == "china") {
      // TLS names the relay's address; the request still names the official host.
      EXPECT_EQ(china.requests().back().header("host"), kHost.toStdString()) << c.name;
    } else {
      EXPECT_TRUE(route->lastLine().endsWith(QStringLiteral(" — китайский релей не ответил")));
    }
  }
}

TEST_F(EntryRouteTest, SavedHintAtStart) {
  struct Case {
    const char* name;
    const char* hint;
    const char* way;
    bool waits;
    const char* line;  // told when the hint was applied
  };
  const Case cases[] = {
      {"gateway, no country", R"({"country":null,"gateway":true})", "gateway", false,
       "вход к серверу: Москва (страна не ответила) — авто-кэш: gateway"},
      {"china", R"({"country":"CN","china":true,"gateway":true})", "china", false,
       "вход к серверу: Китай (ГЖ→ГК) — авто-кэш: china"},
      {"DE, no detour", R"({"country":"DE","china":false,"gateway":false})", "direct", false,
       "вход к серверу: Напрямую (DE) — авто-кэш: direct (DE)"},
      {"RU, no detour: only the country", R"({"country":"RU"})", "direct", true, ""},
  };
  // The check hangs on the trace until the test lets it answer.
  OpenAtEnd opened;
  const auto held = opened.held;
  direct.route("GET", "/cdn-cgi/trace", [held](const vtest::RecordedRequest&) {
    held->wait();
    return text("loc=RU\n");
  });
  auto traceAsked = [&] {
    for (const auto& r : direct.requests())
      if (r.path == "/cdn-cgi/trace") return true;
    return false;
  };
  for (const Case& c : cases) {
    held->close();
    direct.clearRequests();
    restart({}, QString::fromUtf8(c.hint));
    EXPECT_EQ(route->lastLine(), QString::fromUtf8(c.line)) << c.name;
    auto client = route->client();
    auto answer = fetch(client, HttpRequest{.url = kOfficial});
    if (c.waits) {
      ASSERT_TRUE(vtest::spinUntil(traceAsked)) << c.name;
      QCoreApplication::processEvents();
      EXPECT_FALSE(answer.isReady()) << c.name << ": waits for the check";
      held->open();
    }
    // Past runTask's limit the request would still wait for the held check.
    EXPECT_EQ(runTask(std::move(answer)).body, c.way) << c.name;
    held->open();
    settle();  // before the trace is held again
  }

  // A request gives up waiting for a check after checkWait.
  change([](auto& s) { s.checkWait = 150ms; });
  held->close();
  restart({}, QString::fromUtf8(cases[3].hint));
  auto client = route->client();
  EXPECT_EQ(get(client).body, "direct");
  EXPECT_TRUE(route->checking()) << "the check goes on";
  held->open();
}

TEST_F(EntryRouteTest, FixedModeIsTrustedThenRecheckedInTheBackground) {
  route->setMode(EntryMode::Moscow);
  gateway.route("GET", "/v1/health", kHealthy);
  auto client = route->client();
  EXPECT_EQ(get(client).body, "gateway");
  EXPECT_EQ(healthChecks(gateway), 0u) << "a newly chosen way is not probed";

  skew = 599s;
  EXPECT_EQ(get(client).body, "gateway");
  EXPECT_FALSE(route->checking());

  skew = 600s;
  // The health check hangs until the request is answered.
  OpenAtEnd opened;
  const auto held = opened.held;
  gateway.route("GET", "/v1/health", [held](const vtest::RecordedRequest&) {
    held->wait();
    return kHealthy;
  });
  EXPECT_EQ(get(client).body, "gateway") << "requests never wait in a fixed mode";
  EXPECT_TRUE(route->checking());
  held->open();
  settle();
  EXPECT_EQ(healthChecks(gateway), 1u);
  EXPECT_TRUE(route->viaGateway());

  // A failed fixed way is probed again once 60 seconds have passed.
  route->gatewayFailed(QStringLiteral("test"));
  EXPECT_EQ(get(client).body, "direct");
  skew = 659s;
  get(client);
  EXPECT_FALSE(route->checking());
  skew = 660s;
  held->close();
  get(client);
  EXPECT_TRUE(route->checking());
  held->open();
}

TEST_F(EntryRouteTest, DetourConnectFailuresFallBackToDirect) {
  vtest::SilentServer silent;
  FakeServer wrongName{vtest::TlsOptions{.hostName = "other.test"}};
  change([&](auto& s) {
    s.trustedCertificates += QByteArray::fromStdString(wrongName.caPem());
    s.connectBudget = 200ms;
  });
  struct Case {
    const char* name;
    EntryMode mode;
    int port;
    int requestsToFail;  // requests that fall back before the way is declared failed
    const char* line;
  };
  const Case cases[] = {
      {"gateway refuses", EntryMode::Moscow, vtest::unusedPort(), 1,
       "вход к серверу: Напрямую (?) — шлюз: сбой (refused)"},
      {"gateway has another name", EntryMode::Moscow, wrongName.port(), 1,
       "вход к серверу: Напрямую (?) — шлюз: сбой (tls)"},
      {"gateway times out twice", EntryMode::Moscow, silent.port(), 2,
       "вход к серверу: Напрямую (?) — шлюз: сбой (connect_timeout)"},
      {"relay refuses", EntryMode::China, vtest::unusedPort(), 1,
       "вход к серверу: Напрямую (?) — китайский релей: сбой (refused)"},
      {"relay times out twice", EntryMode::China, silent.port(), 2,
       "вход к серверу: Напрямую (?) — китайский релей: сбой (connect_timeout)"},
  };
  for (const Case& c : cases) {
    route = std::make_shared<EntryRoute>(settings);
    route->setMode(c.mode);
    change([&](auto& s) { s.gatewayPort = s.chinaPort = c.port; });
    auto client = route->client();
    for (int i = 1; i <= c.requestsToFail; ++i) {
      EXPECT_EQ(get(client).body, "direct") << c.name << " #" << i;
      const bool declared = i == c.requestsToFail;
      EXPECT_EQ(route->viaGateway() || route->viaChina(), !declared) << c.name << " #" << i;
    }
    EXPECT_EQ(route->lastLine(), QString::fromUtf8(c.line)) << c.name;
    // The failed way is no longer tried: a silent one would now hang.
    change([](auto& s) { s.connectBudget = 1h; });
    EXPECT_EQ(get(client).body, "direct") << c.name;
    change([](auto& s) { s.connectBudget = 300ms; });
  }
}

TEST_F(EntryRouteTest, OnlyConsecutiveTimeoutsCount) {
  vtest::SilentServer silent;
  route->setMode(EntryMode::Moscow);
  auto client = route->client();
  const auto gatewayAt = [&](int port) { change([&](auto& s) { s.gatewayPort = port; }); };

  gatewayAt(silent.port());
  EXPECT_EQ(get(client).body, "direct");
  gatewayAt(gateway.port());
  EXPECT_EQ(get(client).body, "gateway");
  gatewayAt(silent.port());
  EXPECT_EQ(get(client).body, "direct");
  EXPECT_TRUE(route->viaGateway()) << "a success in between resets the count";
  EXPECT_EQ(get(client).body, "direct");
  EXPECT_FALSE(route->viaGateway());
}

TEST_F(EntryRouteTest, DetourAnswersPassUnchanged) {
  struct Case {
    const char* name;
    EntryMode mode;
    int status;
    vtest::HeaderList headers;
    bool declared;
  };
  const Case cases[] = {
      {"gateway 502 from openresty", EntryMode::Moscow, 502, {{"Server", "openresty"}}, true},
      {"gateway 504 from openresty",
       EntryMode::Moscow,
       504,
       {{"Server", "openresty/1.25.3"}},
       true},
      {"gateway 503 from openresty", EntryMode::Moscow, 503, {{"Server", "openresty"}}, false},
      {"gateway 502 from another server", EntryMode::Moscow, 502, {{"Server", "nginx"}}, false},
      {"relay 503, server unreachable", EntryMode::China, 503, {{"X-Kavri-Edge-Fail", "1"}}, true},
      {"relay 502 of the server itself", EntryMode::China, 502, {}, false},
  };
  for (const Case& c : cases) {
    route = std::make_shared<EntryRoute>(settings);
    route->setMode(c.mode);
    clearLogs();
    FakeServer& detour = c.mode == EntryMode::China ? china : gateway;
    detour.route("GET", "/v1/x", Reply{.status = c.status, .headers = c.headers, .body = "bad"});
    auto client = route->client();
    const Got got = get(client);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, "bad") << c.name;
    EXPECT_EQ(detour.requestCount(), 1u) << c.name;
    EXPECT_EQ(direct.requestCount(), 0u) << c.name << ": an answer is never retried";
    EXPECT_EQ(route->viaGateway() || route->viaChina(), !c.declared) << c.name;
    if (c.declared) {
      EXPECT_TRUE(route->lastLine().endsWith(QStringLiteral("сбой (ответ %1)").arg(c.status)))
          << route->lastLine().toStdString();
    }
  }
}

TEST_F(EntryRouteTest, FailureDuringACheckVoidsItsProbe) {
  restart({}, R"({"country":"RU","gateway":true})");
  direct.route("GET", "/cdn-cgi/trace", text("loc=RU\n"));
  OpenAtEnd opened;
  const auto held = opened.held;
  gateway.route("GET", "/v1/health", [held](const vtest::RecordedRequest&) {
    held->wait();
    return kHealthy;
  });
  gateway.route("GET", "/v1/x", Reply{.status = 502, .headers = {{"Server", "openresty"}}});
  auto client = route->client();
  EXPECT_EQ(get(client).status, 502);
  EXPECT_TRUE(route->checking());
  held->open();
  settle();
  EXPECT_EQ(healthChecks(gateway), 1u);
  EXPECT_EQ(labelOf(*route), "Напрямую (RU)");
  EXPECT_EQ(route->lastLine(), "вход к серверу: Напрямую (RU) — московский шлюз не ответил");
}

TEST_F(EntryRouteTest, AbortedDetourIsNotRetried) {
  vtest::SilentServer silent;
  change([&](auto& s) {
    s.gatewayPort = silent.port();
    s.connectBudget = 1h;  // only the abort ends the request in time
  });
  route->setMode(EntryMode::Moscow);
  auto client = route->client();
  HttpRequest req{.url = kOfficial};
  req.abort = std::make_shared<net::AbortTrigger>();
  QTimer::singleShot(50ms, [abort = req.abort] { abort->fire(); });
  try {
    runTask(fetch(client, req));
    ADD_FAILURE() << "the request was aborted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Aborted);
  }
  EXPECT_EQ(direct.requestCount(), 0u);
  EXPECT_TRUE(route->viaGateway());
}

TEST_F(EntryRouteTest, WayChangeReplacesThePlatformClient) {
  ConnectionCounter counted(gateway.port());
  change([&](auto& s) { s.gatewayPort = counted.port(); });
  route->setMode(EntryMode::Moscow);
  auto client = route->client();
  EXPECT_EQ(get(client).body, "gateway");
  EXPECT_EQ(get(client).body, "gateway");
  EXPECT_EQ(counted.connections, 1) << "pooled while the way holds";
  route->setMode(EntryMode::Direct);
  EXPECT_EQ(get(client).body, "direct");
  route->setMode(EntryMode::Moscow);
  EXPECT_EQ(get(client).body, "gateway");
  EXPECT_EQ(counted.connections, 2) << "a new platform client after the way changed";
}

TEST_F(EntryRouteTest, ClosedClientTakesNoRequests) {
  FakeServer other;
  auto client = route->client();
  client->close();
  EXPECT_TRUE(client->isClosed());
  for (const QUrl& url : {kOfficial, QUrl(QString::fromStdString(other.baseUrl()) + "/v1/x")}) {
    try {
      get(client, url);
      ADD_FAILURE() << "a closed client sends nothing";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::ClientClosed);
      EXPECT_EQ(e.message(), QStringLiteral("HTTP request failed. Client is already closed."));
    }
  }
  EXPECT_EQ(other.requestCount(), 0u);
  for (const auto& r : direct.requests()) EXPECT_NE(r.path, "/v1/x");
}
