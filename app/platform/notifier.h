#pragma once

// Desktop notifications: the notifier the notices pass and the reminders
// check hand their notices to, the four local notification switches, and
// the native notice service, which the desktop does not have.
//
//   auto notifier = Notifier::instance();
//   auto showing = notifier->show(title, body, id, quiet, threadId,
//                                 {.projectId = project, .kind = QStringLiteral("done")});
//   bool shown = co_await std::move(showing);

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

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

// One notification as a caller asked for it.
struct ShownNotice {
  QString title;
  QString body;
  qint64 id = 0;
  bool quiet = false;
  std::optional<QString> threadId;
  NoticeExtras extras;
};

class Notifier {
 public:
  virtual ~Notifier() = default;

  // True when the notification was accepted. Never throws.
  virtual QCoro::Task<bool> show(QString title, QString body, qint64 id, bool quiet,
                                 std::optional<QString> threadId, NoticeExtras extras = {}) = 0;

  // The process's notifier: a RecordingNotifier unless another was set.
  static std::shared_ptr<Notifier> instance();
  static void setInstance(std::shared_ptr<Notifier> notifier);

  // The desktop polls the server for notices itself. Off under the test
  // harness unless a test turns it on.
  static bool isDesktopOther() { return !underTestHarness || desktopOtherInTests; }
  static inline bool underTestHarness = false;
  static inline bool desktopOtherInTests = false;
};

// Keeps what it is asked to show and logs one line per notification; it
// shows nothing on the screen.
class RecordingNotifier : public Notifier {
 public:
  QCoro::Task<bool> show(QString title, QString body, qint64 id, bool quiet,
                         std::optional<QString> threadId, NoticeExtras extras = {}) override;

  QList<ShownNotice> shown;
  // What show answers.
  bool accept = true;
};

// The four local notification switches; each is on when unset.
struct NoticePrefs {
  bool on = true;
  bool done = true;
  bool card = true;
  bool reminder = true;

  static NoticePrefs from(const platform::Prefs& prefs);
  void save(platform::Prefs& prefs) const;
};

// The native notice service of other platforms: never running here.
struct NoticeKit {
  static bool running() { return false; }
  static void ensure() {}
};
