#pragma once

// Pairing with another server by a one-time code: the chooser, the code
// dialog with its 15-minute countdown and the two-step code entry.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/task_set.h"
#include "state/federation.h"
#include "state/federation_face.h"

class AppTextField;
class KitLabel;
class AppButton;
class QVBoxLayout;

namespace sharing {

// "Код действует ещё 14:59", or "Срок действия кода истёк".
QString codeTimerText(std::chrono::milliseconds left);

// The content of "Код для связи"; makes one code when made.
class CodeDialogBody : public QWidget {
  Q_OBJECT
 public:
  using Clock = std::function<QDateTime()>;
  CodeDialogBody(FedApi& api, Clock now = {}, QWidget* parent = nullptr);

  QCoro::Task<> make();
  // Recomputes what is left; the one-second timer calls it.
  void tick();
  void copy();
  const std::optional<QString>& code() const { return _code; }
  const std::optional<QString>& error() const { return _error; }
  std::chrono::milliseconds left() const { return _left; }
  bool expired() const { return _left.count() <= 0; }

 private:
  void _rebuild();

  FedApi* _api;
  Clock _now;
  std::optional<QString> _code;
  std::optional<QDateTime> _expiresAt;
  std::optional<QString> _error;
  bool _copied = false;
  std::chrono::milliseconds _left{900000};
  QTimer _ticker;
  QVBoxLayout* _column = nullptr;
  QWidget* _content = nullptr;
  platform::TaskSet _tasks;  // the code's making; it is aborted with the dialog
};

// The content of the code entry: step 1 the code, step 2 the preview and policy.
class PairDialogBody : public QWidget {
  Q_OBJECT
 public:
  explicit PairDialogBody(FedApi& api, QWidget* parent = nullptr);

  QCoro::Task<> check();
  QCoro::Task<> link();
  AppTextField* codeField() const { return _code; }
  AppTextField* mbField() const { return _mb; }
  AppTextField* shadowsField() const { return _shadows; }
  const std::optional<FedPreview>& preview() const { return _preview; }
  const std::optional<QString>& error() const { return _error; }
  bool busy() const { return _busy; }
  void setPolicy(FedPolicy policy) { _policy = std::move(policy); }
  // Closes the dialog with the new peer.
  std::function<void(FedPeer)> done;
  // The dialog follows the step and the busy flag.
  std::function<void()> onState;

 private:
  void _rebuild();

  FedApi* _api;
  AppTextField* _code = nullptr;
  AppTextField* _mb = nullptr;
  AppTextField* _shadows = nullptr;
  std::optional<FedPreview> _preview;
  FedPolicy _policy;
  bool _busy = false;
  std::optional<QString> _error;
  QVBoxLayout* _column = nullptr;
  QWidget* _content = nullptr;
};

QCoro::Task<> showCodeDialog(QPointer<QWidget> context, FedApi& api);
QCoro::Task<std::optional<FedPeer>> showPairDialog(QPointer<QWidget> context, FedApi& api);
// "Связать сервер" of the federation page.
QCoro::Task<> linkServer(QWidget* page, FederationFace state);

}  // namespace sharing
