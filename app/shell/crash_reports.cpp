#include "shell/crash_reports.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <future>
#include <typeinfo>

#include "api/api.h"
#include "api/device_proof.h"
#include "core/failures.h"

Q_LOGGING_CATEGORY(lcCrash, "velmora.crash")

// Posts in flight, shared with the tasks that run them so that they may end
// after their reporter.
struct CrashReports::Posts {
  int inFlight = 0;
  std::vector<std::function<void()>> onIdle;

  void done() {
    if (--inFlight > 0) return;
    auto waiting = std::move(onIdle);
    onIdle.clear();
    for (auto& f : waiting) f();
  }
};

namespace {

bool onAppThread() {
  auto* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

QString demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  QString out = QString::fromUtf8(status == 0 && plain ? plain : name);
  std::free(plain);
  return out;
}

// One post, not awaited by the reporter; every failure ends here.
QCoro::Task<> postReport(std::weak_ptr<Api> weak, Json body, std::function<void()> done) {
  try {
    auto api = weak.lock();
    if (!api) throw std::runtime_error("no client");
    auto call =
        api->call(QStringLiteral("POST"), QStringLiteral("/v1/app/report"), std::move(body));
    co_await std::move(call);
  } catch (...) {
    qCDebug(lcCrash).noquote() << "crash report not sent: " +
                                      CrashReports::errorText(std::current_exception());
  }
  done();
}

// Names of the error types of network failures: the HTTP client's (socket,
// TLS, protocol and connection failures) and the time limits'.
const QStringList& noiseNames() {
  static const QStringList names = {QStringLiteral("HttpError"), QStringLiteral("TimeoutError")};
  return names;
}

}  // namespace

CrashReports::CrashReports(Clock clock)
    : _clock(std::move(clock)), _posts(std::make_shared<Posts>()) {
  if (!_clock) _clock = [] { return std::chrono::steady_clock::now(); };
}

CrashReports& CrashReports::shared() {
  static CrashReports reports;
  return reports;
}

int CrashReports::postsInFlight() const { return _posts->inFlight; }

void CrashReports::attach(std::shared_ptr<Api> api) {
  _api = api;
  _bound = bool(api);
  if (_bound) {
    auto queued = std::move(_pending);
    _pending.clear();
    for (auto& body : queued) _post(std::move(body));
  }
  if (!_exitsSent) {
    _exitsSent = true;
    _sendExits();
  }
}

void CrashReports::dartError(const QString& error, const QString& stack) {
  try {
    if (onAppThread()) {
      _report(error, stack);
    } else {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [this, error, stack] { _report(error, stack); },
          Qt::QueuedConnection);
    }
  } catch (...) {
    logDropped(lcCrash(), "reporting an error");
  }
}

void CrashReports::reportError(std::exception_ptr error, const QString& context) {
  try {
    QString stack = currentTrace();
    if (!context.isEmpty()) stack = QStringLiteral("caught in ") + context + u'\n' + stack;
    dartError(errorText(error), stack);
  } catch (...) {
    logDropped(lcCrash(), "reporting a caught error");
  }
}

void CrashReports::reportFatal(const QString& error, const QString& stack) {
  try {
    auto* app = QCoreApplication::instance();
    if (!app) {
      _report(error, stack);
      return;
    }
    if (onAppThread()) {
      _report(error, stack);
      if (_posts->inFlight == 0) return;
      QEventLoop loop;
      QTimer cap;
      cap.setSingleShot(true);
      QObject::connect(&cap, &QTimer::timeout, &loop, &QEventLoop::quit);
      auto alive = std::make_shared<bool>(true);
      _posts->onIdle.push_back([alive, &loop] {
        if (*alive) loop.quit();
      });
      cap.start(fatalWait);
      loop.exec();
      *alive = false;
      return;
    }
    // Another thread: the app's thread reports and posts while this one waits.
    auto idle = std::make_shared<std::promise<void>>();
    auto finished = idle->get_future();
    QMetaObject::invokeMethod(
        app,
        [this, error, stack, idle] {
          _report(error, stack);
          if (_posts->inFlight == 0) {
            idle->set_value();
          } else {
            _posts->onIdle.push_back([idle] { idle->set_value(); });
          }
        },
        Qt::QueuedConnection);
    finished.wait_for(fatalWait);
  } catch (...) {
    logDropped(lcCrash(), "sending the fatal report");
  }
}

void CrashReports::_report(const QString& error, const QString& stack) {
  try {
    if (crashNoise(error)) return;
    const auto now = _clock();
    if (_count >= kMaxReports) return;
    if (_last && now - *_last < kSpacing) return;
    ++_count;
    _last = now;
    Json body = crashReportBody(_cut(_scrub(error), kMessageCut), _scrub(stack));
    if (!_bound) {
      if (_pending.size() < kMaxPending) _pending.push_back(std::move(body));
      return;
    }
    _post(std::move(body));
  } catch (...) {
    logDropped(lcCrash(), "posting a report");
  }
}

void CrashReports::_post(Json body) {
  auto posts = _posts;
  ++posts->inFlight;
  postReport(_api, std::move(body), [posts] { posts->done(); });
}

// No credential goes out in a report: the bound client's token, bearer
// headers and token-shaped texts are masked.
QString CrashReports::_scrub(QString text) const {
  if (auto api = _api.lock(); api && api->accessToken && !api->accessToken->isEmpty())
    text.replace(*api->accessToken, QStringLiteral("[token]"));
  static const QRegularExpression bearer(QStringLiteral(R"((?i)\bbearer\s+[^\s"',;]+)"));
  static const QRegularExpression jwt(
      QStringLiteral(R"(\beyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)"));
  static const QRegularExpression param(QStringLiteral(
      R"((?i)\b(access_token|refresh_token|token|ticket|secret|password|key)=[^&\s"']+)"));
  text.replace(bearer, QStringLiteral("Bearer [token]"));
  text.replace(jwt, QStringLiteral("[token]"));
  text.replace(param, QStringLiteral("\\1=[hidden]"));
  return text;
}

Json CrashReports::crashReportBody(const QString& message, const QString& trace) {
  Json body = Json::object();
  body["platform"] = appinfo::platformName().toStdString();
  body["build"] = appinfo::kBuild;
  body["stage"] = "dart";
  body["message"] = _cut(message, kBodyMessageCut).toStdString();
  const QString cutTrace = _cut(trace, kTraceCut);
  if (!cutTrace.isEmpty()) body["trace"] = cutTrace.toStdString();
  // Device facts of mobile systems; none here.
  body["manufacturer"] = "";
  body["model"] = "";
  body["android"] = "";
  body["sdk"] = 0;
  return body;
}

bool CrashReports::crashNoise(const QString& text) {
  for (const QString& name : noiseNames()) {
    if (text.contains(name)) return true;
  }
  return text.contains(QLatin1String("Connection closed")) ||
         text.contains(QLatin1String("Connection reset"));
}

QString CrashReports::_cut(const std::optional<QString>& value, qsizetype length) {
  if (!value) return {};
  return value->size() > length ? value->left(length) : *value;
}

QString CrashReports::errorText(std::exception_ptr error) {
  if (!error) return QStringLiteral("unknown error");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const QString type = demangled(typeid(e).name());
    const QString what = QString::fromUtf8(e.what());
    const qsizetype scope = type.lastIndexOf(QLatin1String("::"));
    const QString shortType = scope < 0 ? type : type.mid(scope + 2);
    // Some errors name their type in their message already ("ApiError(401, ...)").
    if (what.startsWith(shortType)) return what;
    return type + QStringLiteral(": ") + what;
  } catch (const QString& s) {
    return s;
  } catch (const std::string& s) {
    return QString::fromStdString(s);
  } catch (const char* s) {
    return QString::fromUtf8(s ? s : "");
  } catch (...) {
    // A thrown value of another kind has no text of its own.
    return QStringLiteral("unknown exception");
  }
}

QString CrashReports::currentTrace() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  QString out;
  // The first frame is this function.
  for (int i = 1; i < n; ++i) {
    if (!out.isEmpty()) out += u'\n';
    out += names ? QString::fromLocal8Bit(names[i])
                 : QStringLiteral("0x%1").arg(quintptr(frames[i]), 0, 16);
  }
  std::free(names);
  return out;
}

namespace {

std::atomic<bool> dying{false};
QtMessageHandler keptMessageHandler = nullptr;
std::terminate_handler keptTerminate = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (keptMessageHandler) keptMessageHandler(type, context, message);
  if (type != QtFatalMsg || dying.exchange(true)) return;
  CrashReports::shared().reportFatal(message, CrashReports::currentTrace());
}

[[noreturn]] void onTerminate() {
  if (!dying.exchange(true)) {
    try {
      const std::exception_ptr error = std::current_exception();
      const QString text = error ? CrashReports::errorText(error)
                                 : QStringLiteral("terminate called without an active exception");
      CrashReports::shared().reportFatal(text, CrashReports::currentTrace());
    } catch (...) {
      logDropped(lcCrash(), "reporting the terminate");
    }
  }
  if (keptTerminate) keptTerminate();
  std::abort();
}

}  // namespace

void installErrorReports() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  keptMessageHandler = qInstallMessageHandler(&onQtMessage);
  keptTerminate = std::set_terminate(&onTerminate);
}
