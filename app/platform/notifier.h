#pragma once

// Desktop notifications through the runner's "kavri/notify" channel: the
// notifier a session's notices pass and reminders check hand their notices
// to, quiet hours, the four local notification switches, the click routing
// to the home shell's openers, and the native notice service, which the
// desktop does not have.
//
//   auto showing = notifier->show(title, body, id, quiet, threadId,
//                                 {.projectId = project, .kind = QStringLiteral("done")});
//   bool shown = co_await std::move(showing);
//   auto token = notifier->chatOpener.set([this](QString id) { open(id); });
//   ...
//   notifier->chatOpener.clear(token);  // only if still ours

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/failures.h"
#include "core/json.h"

Q_DECLARE_LOGGING_CATEGORY(lcNotify)

namespace platform {
class Prefs;
}

// The named extras of one notification.
struct NoticeExtras {
  std::optional<QString> projectId;
  QString kind = QStringLiteral("reminder");
  std::optional<QString> avatar;
  QString urgency = QStringLiteral("normal");
};

// One notification as it goes out; `quiet` is the final answer.
struct ShownNotice {
  QString title;
  QString body;
  qint64 id = 0;
  bool quiet = false;
  std::optional<QString> threadId;
  NoticeExtras extras;
};

// An observable optional text (the last failure to notify).
class NoticeFailure : public QObject {
  Q_OBJECT
 public:
  const std::optional<QString>& value() const { return _value; }
  void set(std::optional<QString> value) {
    if (value == _value) return;
    _value = std::move(value);
    Q_EMIT changed();
  }
 Q_SIGNALS:
  void changed();

 private:
  std::optional<QString> _value;
};

// One of the home shell's openers. `set` answers a token; `clear` with that
// token removes it only while no other opener has replaced it.
template <typename... Args>
class NoticeOpener {
 public:
  using Fn = std::function<void(Args...)>;
  quint64 set(Fn fn) {
    _fn = std::move(fn);
    return ++_token;
  }
  void clear(quint64 token) {
    if (token == _token) _fn = {};
  }
  bool registered() const { return bool(_fn); }
  // False when none is registered. The opener's own errors are dropped.
  bool operator()(Args... args) const {
    if (!_fn) return false;
    Fn fn = _fn;  // it may clear itself
    try {
      fn(args...);
    } catch (...) {
      logDropped(lcNotify(), "a notice's opener");
    }
    return true;
  }

 private:
  Fn _fn;
  quint64 _token = 0;
};

// Held by a shared pointer: the runner's clicks reach the notifier started
// last, while it lives.
class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  // True when the runner took the notification; a failure lands in
  // failure(). Never throws.
  QCoro::Task<bool> show(QString title, QString body, qint64 id, bool quiet,
                         std::optional<QString> threadId, NoticeExtras extras = {});
  // The Russian text of the last failure to reach the service, or none.
  static NoticeFailure& failure();
  // The text of a failed channel call.
  static QString _error(std::exception_ptr error);
  // Asks the runner for permission; a failure sets failure().
  static QCoro::Task<> permit();
  // Clears failure() and the runner's notification; failures are ignored.
  static QCoro::Task<> cancelAll();
  // The click target that started the app; none on failure.
  static QCoro::Task<std::optional<QString>> takeStarted();
  // Listens for the runner's clicks, asks for permission and opens what
  // the start target names.
  QCoro::Task<> start();

  // Readers of a click target: a map {"thread", "project", "list"} or a
  // text (a chat id, "project:<id>", "list:" or a link "http(s)://…").
  static std::optional<QString> threadOf(const Json& target);
  static std::optional<QString> linkOf(const Json& target);
  static std::optional<QString> projectOf(const Json& target);
  static bool isList(const Json& target);

  static Json macStatus() { return Json::object(); }

  // The session polls the server for notices and reminders itself and
  // hands them to the runner, as the desktop does. Off: no check, no loop,
  // and neither show() nor start() reaches the runner.
  bool polls = true;

  // The home shell's openers: a chat, a project, the chat list, a link.
  NoticeOpener<QString> chatOpener;
  NoticeOpener<QString> linkOpener;
  NoticeOpener<QString> projectOpener;
  NoticeOpener<> listOpener;
  // Shows a notification in the window when the desktop took none (no
  // notification service, or no runner).
  NoticeOpener<ShownNotice> inWindow;

  // The store quiet hours are read from at each notice (the session's); none
  // or null: no quiet hours.
  std::function<const platform::Prefs*()> prefs;
  // The clock of quiet hours (local time).
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

  // Sees each notification as it goes out, after the log line.
  std::function<void(const ShownNotice&)> watcher;

  // The payload of "show".
  static Json _payload(const QString& title, const QString& body,
                       const std::optional<QString>& threadId, const NoticeExtras& extras,
                       bool quiet);

 private:
  static QCoro::Task<Json> _handleFor(std::weak_ptr<Notifier> notifier, QString method,
                                      Json argument);
  QCoro::Task<Json> _handle(QString method, Json argument);
};

// A daily silent period; minutes of the day, the start inside, the end not.
struct QuietHours {
  bool on = false;
  int from = 1380;
  int to = 540;

  // Reads "quiet_on", "quiet_from", "quiet_to"; a minute outside the day
  // reads as its default.
  static QuietHours read(const platform::Prefs& prefs);
  void save(platform::Prefs& prefs) const;

  bool contains(const QTime& time) const;
  // "HH:MM".
  static QString label(int minute);
  QuietHours copyWith(std::optional<bool> on = {}, std::optional<int> from = {},
                      std::optional<int> to = {}) const;
};

// The four local notification switches; each is on when unset.
struct NoticePrefs {
  bool on = true;
  bool done = true;
  bool card = true;
  bool reminder = true;

  static NoticePrefs from(const platform::Prefs& prefs);
  void save(platform::Prefs& prefs) const;
  NoticePrefs copyWith(std::optional<bool> on = {}, std::optional<bool> done = {},
                       std::optional<bool> card = {}, std::optional<bool> reminder = {}) const;
};

// The native notice service of other platforms: never running here.
struct NoticeKit {
  static bool running() { return false; }
  static void ensure() {}
  static Json status() { return Json::object(); }
  static void openChat(const std::optional<QString>&) {}
};
