#pragma once

// The Telegram bot page: the user's own bot, connected by its token from
// @BotFather and linked when the user presses Start in it. Before the link:
// the token form and the waiting view, polled every 2 s until the link's
// minutes run out; once linked: the bot and chat, the two-way bot's
// switches, pulse, test message and disconnecting. The header's pill and
// the list of what the bot sends stand under every view.

#include <QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "settings_kit/tools_common.h"
#include "state/session_face.h"

class AppButton;
class AppTextField;
class QTimer;
class QVBoxLayout;

namespace settings {

// Telegram's public link of a user name.
QString telegramLink(const QString& user);

class TelegramPage : public SubScreen {
  Q_OBJECT
 public:
  // `clock`: of the poll's deadline.
  explicit TelegramPage(SessionFace session, QWidget* parent = nullptr, core::Clock& clock = core::systemClock());
  ~TelegramPage() override;

  // Opens a link in the system browser; the app's own unless set.
  using Opener = std::function<bool(const QString&)>;
  void setLinkOpener(Opener open) { _open = std::move(open); }
  // The disconnect question: none when declined, else whether to forget the token.
  using UnlinkAsk = std::function<QCoro::Task<std::optional<bool>>(QWidget*)>;
  void setUnlinkAsk(UnlinkAsk ask) { _ask = std::move(ask); }

  const Json& telegram() const { return _telegram; }
  const Json& linkAnswer() const { return _link; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& loadError() const { return _loadError; }
  bool linked() const;
  bool waiting() const;
  QString bot() const;
  bool changing() const { return _changing; }
  bool busy() const { return _busy; }
  bool polling() const { return _timer != nullptr; }
  QDateTime deadline() const { return _deadline; }
  bool saving(const QString& key) const { return _saving.contains(key); }
  // Tasks of the page still running.
  int running() const { return _tasks.size(); }
  AppTextField* tokenField() const { return _token; }

  // One tick of the poll, as its 2-second timer gives it.
  void tick();
  QCoro::Task<> load();
  QCoro::Task<> connectToken();
  void paste();
  QCoro::Task<> reopen();
  void setChanging(bool on);

  // The linked bot (integrations_telegram_bot.cpp).
  // Moves a switch at once and saves it after the saves before it; a
  // failure puts back that switch alone.
  void toggle(const QString& key, bool value);
  QCoro::Task<> pulse();
  QCoro::Task<> test();
  QCoro::Task<> unlink();
  void openBot();

 private:
  struct Save {
    QString key;
    bool value = false;
    std::optional<bool> kept;  // none: the key was not set
  };

  void _startPoll();
  void _stop();
  void _rebuild();
  void _head(QVBoxLayout* column);
  void _waitingView(QVBoxLayout* column);
  void _sends(QVBoxLayout* column);
  void _syncForm();
  void _connectedView(QVBoxLayout* column);
  void _twoWay(QVBoxLayout* column);
  QCoro::Task<> _saveAll();
  void _setSetting(const QString& key, std::optional<bool> value);

  SessionFace _session;
  Json _telegram;  // null until an answer
  Json _link;      // null: no link answer held
  std::optional<QString> _error, _loadError;
  bool _busy = false, _changing = false, _testing = false, _pulsing = false;
  QSet<QString> _saving;
  std::deque<Save> _queue;
  bool _draining = false;
  QTimer* _timer = nullptr;
  QDateTime _deadline;
  core::Clock* _clock;
  Opener _open;
  UnlinkAsk _ask;
  QVBoxLayout* _column = nullptr;
  QWidget* _form = nullptr;  // kept across rebuilds: it holds the typed token
  AppTextField* _token = nullptr;
  AppButton* _connect = nullptr;
  QWidget* _formError = nullptr;
  platform::TaskSet _tasks;
};

// The page, to push over the settings window.
QWidget* makeTelegramPage(SessionFace session, QWidget* parent = nullptr);

}  // namespace settings
