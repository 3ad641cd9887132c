#pragma once

// Uncaught errors of the app, sent to the server as short reports.
//
// installErrorReports() wires the hooks once at start-up: Qt's fatal
// messages and std::terminate (an exception that escaped everything) are
// reported before the process ends. Code that catches at a slot or a
// detached coroutine hands the failure over itself:
//
//   try { co_await work(); } catch (...) {
//     CrashReports::shared().reportError(std::current_exception(), QStringLiteral("chat send"));
//   }
//
// Reports made before a session exists wait (at most 3) until attach() binds
// an Api. Network failures are not reported; a run sends at most 5 reports,
// at least a minute apart. Reporting never throws.

#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"

class Api;

class CrashReports {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kMaxReports = 5;
  static constexpr std::size_t kMaxPending = 3;
  static constexpr std::chrono::seconds kSpacing{60};
  static constexpr qsizetype kMessageCut = 500;
  static constexpr qsizetype kBodyMessageCut = 2000;
  static constexpr qsizetype kTraceCut = 16000;

  // The clock of the spacing rule; the steady clock when none is given.
  explicit CrashReports(Clock clock = {});
  CrashReports(const CrashReports&) = delete;
  CrashReports& operator=(const CrashReports&) = delete;

  // The process's reporter, the one the hooks report to.
  static CrashReports& shared();

  // Binds the client reports go through (the latest one wins) and sends the
  // queued reports in order. The Api is not kept alive by the reporter: a
  // report made once it is gone is dropped, as one made after sign-out.
  void attach(std::shared_ptr<Api> api);

  // Reports an error by its text form and its stack trace (may be empty).
  // Safe from any thread: the work is done on the app's thread.
  void dartError(const QString& error, const QString& stack);
  // Reports a caught exception; the context names where it was caught.
  void reportError(std::exception_ptr error, const QString& context = {});
  // Reports an error the process dies of: as dartError, then waits up to
  // fatalWait for the posts in flight before returning.
  void reportFatal(const QString& error, const QString& stack);
  static inline std::chrono::milliseconds fatalWait{3000};

  // The report body, keys in the server's order; the trace is left out when
  // empty.
  static Json crashReportBody(const QString& message, const QString& trace);
  // A network failure, known by its error type's name or its text.
  static bool crashNoise(const QString& text);
  // The value ("" for none), its first `length` characters when longer.
  static QString _cut(const std::optional<QString>& value, qsizetype length);
  // The text form of a thrown value: the exception's type and message.
  static QString errorText(std::exception_ptr error);
  // The stack of the calling thread, one frame a line.
  static QString currentTrace();

  // Reports waiting for an Api, reports made in this run, posts not yet
  // answered.
  const std::vector<Json>& pending() const { return _pending; }
  int reportCount() const { return _count; }
  int postsInFlight() const;

 private:
  struct Posts;
  void _report(const QString& error, const QString& stack);
  void _post(Json body);
  QString _scrub(QString text) const;
  // Reports of earlier abnormal exits; this platform keeps none.
  void _sendExits() {}

  Clock _clock;
  std::weak_ptr<Api> _api;
  bool _bound = false;
  std::vector<Json> _pending;
  int _count = 0;
  std::optional<std::chrono::steady_clock::time_point> _last;
  bool _exitsSent = false;
  std::shared_ptr<Posts> _posts;
};

// Wires Qt's message handler (fatal messages) and std::terminate to the
// shared reporter, keeping the handlers that were there; runs once.
void installErrorReports();
