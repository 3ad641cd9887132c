#pragma once

// The screen of a child chat window: one chat of the main window's session
// in a process of its own. It borrows the access token and the preferences
// of the main window, hands other chats and its unsent messages to it, and
// closes when the main window says so.

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "api/api.h"
#include "platform/task_set.h"
#include "shell/chat_windows.h"
#include "shell/lent_prefs.h"
#include "shell/plugin_link.h"

class AppState;
class ChatState;
namespace core {
class Wiring;
}
class QStackedWidget;

class ChatWindowApp final : public QMainWindow {
  Q_OBJECT

 public:
  using MakeApi = std::function<std::shared_ptr<Api>(const QString& server)>;
  // Lends the process's preference store, the one the wiring hands down (LentPrefs::lend).
  using Lend = std::function<bool(LentPrefs::Forward)>;
  enum class Phase { opening, open, gone, failed, closed };

  // Without a link, one to the window of the request over the process's
  // facility and channels.
  // `wiring`: the app's features, handed to the window's state.
  ChatWindowApp(WindowAsk ask, MakeApi makeApi, Lend lend, std::shared_ptr<const core::Wiring> wiring,
                std::shared_ptr<PluginLink> link = nullptr, QWidget* parent = nullptr);
  ~ChatWindowApp() override;

  const WindowAsk& ask() const { return _ask; }
  PluginLink& link() { return *_link; }
  AppState* state() const { return _state.get(); }
  const std::shared_ptr<Api>& api() const { return _api; }
  Phase phase() const { return _phase; }
  // The failure page's reason, after "Чат не открылся. ".
  const QString& errorText() const { return _error; }
  // The title last set through the link.
  const QString& title() const { return _title; }
  int looks() const { return _looks; }
  bool looking() const { return _looking; }
  // The page shown now: "window-loading", "window-chat", "window-gone" or "window-failed".
  QWidget* page() const;
  ChatState* chatScreen() const;

  QCoro::Task<> _open();
  QCoro::Task<LendRecord> _lend(std::optional<QString> stale);
  void _forward(const QString& key, const Json& value);
  QCoro::Task<Json> _told(QString method, Json argument);
  QCoro::Task<> _close();
  // One tick of the 5-second timer; every third runs the look-over.
  void _tick();
  QCoro::Task<> _look();
  // The window menu at a screen position.
  QCoro::Task<> _menu(QPointF at);
  QTimer& lookTimer() { return _timer; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _applyTheme();
  void _changed();
  void _gone();
  void _show(QWidget* page);
  void _showChat();
  void _showFailed();
  void _askMain(const QString& method, Json argument);
  bool _key(int key, Qt::KeyboardModifiers modifiers);
  // The process's preferences as the wiring hands them: the lent ones once lent.
  platform::Prefs& _store() const;

  WindowAsk _ask;
  MakeApi _makeApi;
  Lend _lendPrefs;
  std::shared_ptr<const core::Wiring> _wiring;
  std::shared_ptr<PluginLink> _link;
  std::shared_ptr<Api> _api;
  std::unique_ptr<AppState> _state;
  Phase _phase = Phase::opening;
  QString _error;
  QString _title;
  bool _prepared = false;
  bool _closing = false;
  bool _shownOnce = false;
  bool _looking = false;
  int _ticks = 0;
  int _looks = 0;
  QTimer _timer;
  QStackedWidget* _pages = nullptr;
  QWidget* _loading = nullptr;
  QPointer<QWidget> _chatView;  // the ChatState
  QPointer<QWidget> _goneView, _failedView;
  platform::TaskSet _tasks;  // its opening and looks; they are aborted with it
};
