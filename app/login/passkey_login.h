#pragma once

// Approving with a passkey on a phone: the poll loop every passkey flow waits
// with, the QR panel it shows, and the passkey step of the login screen.

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/api.h"
#include "platform/task_set.h"

class AppButton;
class KitLabel;
class QVBoxLayout;

// Runs an asynchronous step every `interval` and at once when the app comes
// back to the foreground; never two steps at a time.
class PasskeyPoller : public QObject {
  Q_OBJECT
 public:
  using Step = std::function<QCoro::Task<>()>;

  PasskeyPoller(Step step, std::chrono::milliseconds interval, QObject* parent = nullptr);

  // Restarts the timer; the first step comes one interval later.
  void start();
  void stop();
  // One step now, unless one runs or the poller is stopped; rethrows the
  // step's failure.
  QCoro::Task<> now();
  void appStateChanged(Qt::ApplicationState state);

  bool running() const { return _timer.isActive(); }
  bool busy() const { return _busy; }

 private:
  void _tick();

  Step _step;
  QTimer _timer;
  QMetaObject::Connection _lifecycle;
  bool _busy = false;
  platform::TaskSet _tasks;  // its polls; they are aborted with it
};

// Paints a module matrix on white with a quiet zone of two modules.
struct QrPainter {
  int size = 0;
  QString modules;

  void paint(QPainter& p, qreal width) const;
  bool shouldRepaint(const QrPainter& old) const {
    return old.size != size || old.modules != modules;
  }
};

// The square picture of a code.
class PasskeyQrView : public QWidget {
  Q_OBJECT
 public:
  explicit PasskeyQrView(const PasskeyQr& qr, int side = 200, QWidget* parent = nullptr);

  void setQr(const PasskeyQr& qr);
  const QrPainter& painter() const { return _painter; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QrPainter _painter;
};

// Whether a passkey link may be opened in a browser on this computer: https,
// or http to this computer only; never with user information.
bool safePasskeyUrl(const QString& link);

// The code to scan, and the same link to open in a browser here instead.
class PasskeyConfirmPanel : public QWidget {
  Q_OBJECT
 public:
  using Opener = std::function<QCoro::Task<bool>(QString link)>;

  explicit PasskeyConfirmPanel(const PasskeyQr& qr, QWidget* parent = nullptr);

  // What opens the link; the system browser unless set.
  Opener opener;

  bool openFailed() const { return _openFailed; }

 private:
  static QCoro::Task<> _open(QPointer<PasskeyConfirmPanel> self, QString link);

  PasskeyQr _qr;
  bool _openFailed = false;
  KitLabel* _failed = nullptr;
};

// The passkey step of the login screen: shows the code, polls until the
// phone approves or rejects or the code expires, offers a new code after
// expiry and reports the outcome.
class PasskeyLoginStep : public QWidget {
  Q_OBJECT
 public:
  using Done = std::function<QCoro::Task<>()>;
  using Back = std::function<void(std::optional<QString> message)>;

  PasskeyLoginStep(std::shared_ptr<Api> api, SecondFactor factor, Done onDone, Back onBack,
                   std::chrono::milliseconds interval, QWidget* parent = nullptr);
  ~PasskeyLoginStep() override;

  PasskeyPoller& poller();
  const std::optional<PasskeyQr>& qr() const { return _qr; }
  bool expired() const { return _expired; }
  bool refreshing() const { return _refreshing; }
  bool finished() const { return _finished; }
  const std::optional<QString>& error() const { return _error; }

 private:
  static QCoro::Task<> _poll(QPointer<PasskeyLoginStep> self);
  void _refresh();
  static QCoro::Task<> _refreshTask(QPointer<PasskeyLoginStep> self);
  // Polls again at once, after a new code or a code approved meanwhile.
  void _resume();
  void _rebuild();

  std::shared_ptr<Api> _api;
  SecondFactor _factor;
  Done _onDone;
  Back _onBack;
  std::chrono::milliseconds _interval;
  std::unique_ptr<PasskeyPoller> _poller;
  std::optional<PasskeyQr> _qr;
  bool _expired = false;
  bool _refreshing = false;
  bool _finished = false;
  std::optional<QString> _error;

  QVBoxLayout* _column = nullptr;
  PasskeyConfirmPanel* _panel = nullptr;
  KitLabel* _expiredNote = nullptr;
  AppButton* _newCode = nullptr;
  KitLabel* _noKey = nullptr;
  KitLabel* _errorLabel = nullptr;
  platform::TaskSet _tasks;  // its code refreshes and polls; they are aborted with it
};
