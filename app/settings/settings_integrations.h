#pragma once

// Reminders, the Telegram link and the Google access box. The reminders part lists and cancels
// pending reminders under the notification settings; the integrations part links a Telegram
// bot and holds the Google box.

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "state/session_face.h"

class AppState;
class QTimer;
class QVBoxLayout;

namespace platform {
class Completion;
}

namespace settings {

// Opens a link in the system browser.
using LinkOpener = std::function<bool(const QString&)>;
bool openInBrowser(const QString& url);

// A yes/no question in the danger style; true for the action.
using SureAsk = std::function<QCoro::Task<bool>(QWidget*, QString title, QString message, QString action)>;
QCoro::Task<bool> askSure(QWidget* context, QString title, QString message, QString action);

// "время · чат «…»", leaving out missing or empty parts.
QString reminderSubtitle(const Json& reminder);

struct TelegramRow {
  bool linked = false, bot = false, actionable = false;
  QStringList names;
  std::optional<QString> subtitle;
};
TelegramRow telegramRow(const Json& answer);

enum class RemPart { integrations, notifications };

class GoogleBox;

class RemindersPage : public QWidget {
  Q_OBJECT
 public:
  // `notifications`: the notification settings shown above the reminders; none: the reminders alone.
  RemindersPage(AppState* state, RemPart part, QWidget* parent = nullptr, QWidget* notifications = nullptr);
  // How links open and questions are asked; the app's own unless set.
  void setLinkOpener(LinkOpener open);
  void setSureAsk(SureAsk ask);

  std::shared_ptr<platform::Completion> work() const { return _work; }
  const std::optional<QList<Json>>& reminders() const { return _reminders; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& linkMessage() const { return _link; }
  const Json& telegram() const { return _telegram; }
  void reload();
  QCoro::Task<> connectBot(std::optional<QString> name);
  QCoro::Task<> unlink();
  QCoro::Task<> cancel(Json reminder);

 private:
  QCoro::Task<> _load();
  // Pushes a service's page; the block reloads when it closes.
  void _push(QWidget* page);
  void _say(const QString& text);
  void _rebuild();

  SessionFace _session;
  RemPart _part;
  std::optional<QList<Json>> _reminders;
  Json _telegram;  // null until an answer
  std::optional<QString> _link, _error;
  QWidget* _column = nullptr;  // the notifications variant's scrolled column
  bool _busy = false;
  QVBoxLayout* _box = nullptr;
  std::shared_ptr<platform::Completion> _work;
  LinkOpener _open = &openInBrowser;
  SureAsk _sure = &askSure;
};

// The server's access to the user's Google Drive.
class GoogleBox : public QWidget {
  Q_OBJECT
 public:
  // `titled`: with its logo, title and description above the rows.
  explicit GoogleBox(SessionFace session, QWidget* parent = nullptr, bool titled = true);
  ~GoogleBox() override;

  // Draws the box's contents in place of its own rows, on every change.
  using Draw = std::function<void(QVBoxLayout* box)>;
  void setDraw(Draw draw);

  // The clock of the poll's deadline; the system's unless set.
  void setClock(core::Clock& clock) { _clock = &clock; }
  // How links open and questions are asked; the app's own unless set.
  void setLinkOpener(LinkOpener open) { _open = std::move(open); }
  void setSureAsk(SureAsk ask) { _sure = std::move(ask); }

  const Json& status() const { return _status; }
  // The failure of the last connect, pick or disconnect.
  const std::optional<QString>& error() const { return _error; }
  // The failure of the last load.
  const std::optional<QString>& loadError() const { return _loadError; }
  bool busy() const { return _busy; }
  bool polling() const { return _timer != nullptr; }
  bool waitingForFolder() const { return _waitFolder; }
  std::shared_ptr<platform::Completion> work() const { return _work; }
  // One poll tick, as the 3-second timer gives it.
  void tick();
  QCoro::Task<> load();
  QCoro::Task<> connectGoogle();
  QCoro::Task<> pick(bool folder);
  QCoro::Task<> disconnectGoogle();
  // Runs an action of the box as its current work.
  void start(QCoro::Task<> task);
  // Opens a link the way the box does.
  void open(const QString& url) { _open(url); }

 private:
  void _startPoll();
  void _stopPoll();
  void _rebuild();

  SessionFace _session;
  Json _status;
  std::optional<QString> _error, _loadError;
  bool _busy = false;
  QTimer* _timer = nullptr;
  QDateTime _deadline;
  core::Clock* _clock = &core::systemClock();
  std::optional<QString> _folderSeen;
  bool _waitFolder = false;
  QVBoxLayout* _box = nullptr;
  Draw _draw;
  std::shared_ptr<platform::Completion> _work;
  LinkOpener _open = &openInBrowser;
  SureAsk _sure = &askSure;
};

}  // namespace settings
