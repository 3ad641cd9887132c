#pragma once

// The reminders under the notification settings: the pending reminders,
// listed and cancelled; and how the settings open links and ask to be sure.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/session_face.h"

class AppState;
class QVBoxLayout;

namespace platform {
class Completion;
}

namespace settings {

// Opens a link in the system browser.
using LinkOpener = std::function<bool(const QString&)>;
bool openInBrowser(const QString& url);

// A yes/no question in the danger style; true for the action.
using SureAsk =
    std::function<QCoro::Task<bool>(QWidget*, QString title, QString message, QString action)>;
QCoro::Task<bool> askSure(QWidget* context, QString title, QString message, QString action);

// "время · чат «…»", leaving out missing or empty parts.
QString reminderSubtitle(const Json& reminder);

class RemindersPage : public QWidget {
  Q_OBJECT
 public:
  // `notifications`: the notification settings shown above the reminders.
  RemindersPage(AppState* state, QWidget* parent = nullptr, QWidget* notifications = nullptr);
  // How questions are asked; the app's own unless set.
  void setSureAsk(SureAsk ask);

  std::shared_ptr<platform::Completion> work() const { return _work; }
  const std::optional<QList<Json>>& reminders() const { return _reminders; }
  const std::optional<QString>& error() const { return _error; }
  void reload();
  QCoro::Task<> cancel(Json reminder);

 private:
  QCoro::Task<> _load();
  void _say(const QString& text);
  void _rebuild();

  SessionFace _session;
  std::optional<QList<Json>> _reminders;
  std::optional<QString> _error;
  QWidget* _column = nullptr;  // the scrolled column
  QVBoxLayout* _box = nullptr;
  std::shared_ptr<platform::Completion> _work;
  SureAsk _sure = &askSure;
  platform::TaskSet _tasks;  // its loads; they are aborted with it
};

}  // namespace settings
