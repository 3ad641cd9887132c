#pragma once

// The older integrations block, shown for a server without the catalogue: the
// Telegram link of the reminders and the row of the Google documents; and the
// Google box, the server's access to the user's Google Drive, that the Google
// documents page draws.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "settings/settings_reminders.h"
#include "state/session_face.h"

class QTimer;
class QVBoxLayout;

namespace platform {
class Completion;
}

namespace settings {

struct TelegramRow {
  bool linked = false, bot = false, actionable = false;
  QStringList names;
  std::optional<QString> subtitle;
};
TelegramRow telegramRow(const Json& answer);

class LegacyIntegrations : public QWidget {
  Q_OBJECT
 public:
  explicit LegacyIntegrations(SessionFace session, QWidget* parent = nullptr);
  // How links open; the app's own unless set.
  void setLinkOpener(LinkOpener open) { _open = std::move(open); }

  std::shared_ptr<platform::Completion> work() const { return _work; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& linkMessage() const { return _link; }
  const Json& telegram() const { return _telegram; }
  void reload();
  QCoro::Task<> connectBot(std::optional<QString> name);
  QCoro::Task<> unlink();

 private:
  QCoro::Task<> _load();
  // Pushes a service's page; the block reloads when it closes.
  void _push(QWidget* page);
  void _rebuild();

  SessionFace _session;
  Json _telegram;  // null until an answer
  std::optional<QString> _link, _error;
  bool _busy = false;
  QVBoxLayout* _box = nullptr;
  std::shared_ptr<platform::Completion> _work;
  LinkOpener _open = &openInBrowser;
  platform::TaskSet _tasks;  // its page watches; they end with it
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
  // Runs a load or an action of the box as its current work; closing the
  // box aborts it.
  void start(std::function<QCoro::Task<>()> make);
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
  platform::TaskSet _tasks;  // its loads and actions; they are aborted with it
};

}  // namespace settings
