#pragma once

// The dialog in which the user types a code or a short answer the agent waits
// for, declines it, or puts it away. It counts the time down to the request's
// deadline, reloads the waiting inputs every fourth tick (unless the reply
// stream carries the action), and closes by itself once the input, seen
// waiting, stops waiting.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "core/json.h"
#include "state/live_face.h"

class AppButton;
class AppModalHost;
class AppTextField;
class KitLabel;
class LucideIcon;

namespace agentask {

struct UserInputSpec {
  QString kind, title, prompt, placeholder, icon;
  std::optional<QDateTime> deadline;
  // The spec of an action record; `now` turns "timeout_s" into a deadline.
  static UserInputSpec fromAction(const Json& action, const QDateTime& now);
};

// "4:05" under an hour, "1:02:03" from one on.
QString formatRemaining(std::chrono::seconds remaining);

class UserInputModal : public QWidget {
  Q_OBJECT
 public:
  // The tick's period; tests call tick() themselves.
  static inline std::chrono::milliseconds tickPeriod{1000};

  UserInputModal(LiveFace state, Json action, AppModalHost* host,
                 std::function<void(QString chatId)> onOpenThread = {}, QWidget* parent = nullptr);
  ~UserInputModal() override;

  const UserInputSpec& spec() const { return _spec; }
  // What the dialog shows around its field; built once, placed by the dialog.
  QWidget* header() const { return _header; }
  QList<QWidget*> actions() const;
  AppTextField* field() const { return _field; }
  KitLabel* countdown() const { return _countdown; }
  KitLabel* chatLine() const { return _chatLine; }
  AppButton* sendButton() const { return _send; }
  AppButton* cancelButton() const { return _cancelButton; }
  AppButton* collapseButton() const { return _collapse; }
  std::optional<std::chrono::milliseconds> remaining() const { return _remaining; }
  int ticks() const { return _ticks; }
  bool submitting() const { return _submitting; }
  bool closed() const { return _closed; }
  bool stillWaiting() const;
  bool hasLiveSse() const;

  void tick();
  QCoro::Task<> submit();
  QCoro::Task<> cancel();
  void paste();
  void openThread();

 private:
  void _updateRemaining(bool init);
  void _showRemaining();
  void _onStateChanged();
  void _sync();
  void _closeModal();
  void _failed(std::exception_ptr error);
  QDateTime _now() const;

  LiveFace _state;
  Json _action;
  QPointer<AppModalHost> _host;
  std::function<void(QString)> _onOpenThread;
  UserInputSpec _spec;
  QTimer _timer;
  int _ticks = 0;
  std::optional<std::chrono::milliseconds> _remaining;
  bool _submitting = false, _closed = false, _seenWaiting = false;
  std::optional<QString> _error;

  QWidget* _header = nullptr;
  KitLabel* _chatLine = nullptr;
  AppButton* _openChat = nullptr;
  KitLabel* _countdown = nullptr;
  LucideIcon* _clock = nullptr;
  AppTextField* _field = nullptr;
  AppButton* _pasteButton = nullptr;
  AppButton* _collapse = nullptr;
  AppButton* _cancelButton = nullptr;
  AppButton* _send = nullptr;
};

// Shows the modal over `context`'s window ("velmora-decision"); completes when
// it has closed, however it closed.
QCoro::Task<> showUserInputModal(QWidget* context, Json action, LiveFace state,
                                 std::function<void(QString chatId)> onOpenThread = {});

}  // namespace agentask
