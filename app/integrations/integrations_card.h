#pragma once

// The page of one outside service without a page of its own: status and
// account, connecting (a browser sign-in followed by polling, a vault key,
// or the Apple ID form), the agent's rights, what the connection grants,
// the journal of the agent's uses, and disconnecting. Mail shows its own
// header and rights.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "api/tools_api.h"
#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "settings_kit/tools_common.h"
#include "state/session_face.h"

class Api;
class AppButton;
class QVBoxLayout;

namespace integrations {

class AppleConnectForm;

// "07.03 09:05" in local time; none for a missing or unreadable time.
std::optional<QString> logTime(const QString& at);
// A journal entry's action and failure in words: "gmail.search" is «Поиск писем»,
// "rate_limited" «Слишком много запросов»; an unknown action keeps its id, an
// unknown failure reads «Ошибка».
QString journalAction(const QString& tool);
QString journalFailure(const QString& code);
// A sign-in address the browser may get: http(s) with a host.
bool webAddress(const QString& url);
// The daily limit typed into its sheet: 1 to 500, blanks around allowed.
std::optional<int> parseLimit(const QString& text);
// "Все письма", "Только входящие", "Без ярлыка «…»".
QString filterTitle(const QString& mode, const QString& label);

class IntegrationPage : public settings::SubScreen {
  Q_OBJECT
 public:
  IntegrationPage(SessionFace session, QString id, QString title, core::Clock& clock = core::systemClock(),
                  QWidget* parent = nullptr);
  ~IntegrationPage() override;

  // The yes/no question before disconnecting; the new-key form.
  std::function<QCoro::Task<bool>(QWidget*, QString title, QString message, QString action)> ask;
  std::function<QCoro::Task<std::optional<QString>>(QWidget*, std::shared_ptr<Api>, QString)> newKey;
  // The daily-limit and mail-filter sheets: what they close with.
  struct Filter {
    QString mode, label;
  };
  std::function<QCoro::Task<std::optional<int>>(QWidget*, int current)> limitSheet;
  std::function<QCoro::Task<std::optional<Filter>>(QWidget*, Filter current)> filterSheet;

  const Json& record() const { return _record; }
  const Json& events() const { return _events; }
  const Json& calendars() const { return _calendars; }
  const std::optional<QString>& actionError() const { return _actionError; }
  const std::optional<QString>& loadError() const { return _loadError; }
  bool busy() const { return _busy; }
  bool polling() const { return _pollGen != 0; }
  // The last started action or load, for tests to await.
  std::shared_ptr<platform::Completion> work() const { return _work; }

  void reload();
  void connectService();
  void addKey();
  void disconnect();
  void patch(IntegrationsApi::Changes changes);
  void setExtra(const QString& kind, bool value);
  void editLimit();
  void editFilter();
  QCoro::Task<bool> connectApple(QString appleId, QString password);

 private:
  QString _status() const;
  bool _linked() const;
  bool _mail() const { return _id == QLatin1String("gmail"); }
  bool _apple() const { return _id == QLatin1String("apple_calendar"); }
  QCoro::Task<> _load();
  QCoro::Task<> _connect();
  QCoro::Task<> _newKey();
  QCoro::Task<> _disconnect();
  QCoro::Task<> _patch(IntegrationsApi::Changes changes);
  QCoro::Task<> _extra(QString kind, bool value);
  // Opens a sign-in address and polls; throws for one that is not http(s).
  void _signIn(const QString& url);
  void _startPoll();
  void _stop();
  QWidget* _waitingLine(QWidget* parent);
  void _tick(quint64 gen);
  void _redraw();
  // What is granted, the journal and the disconnect row.
  void _tail(QWidget* box, QVBoxLayout* col, bool removable);
  void _run(std::function<QCoro::Task<>()> make);
  QWidget* _rights(QWidget* parent);
  QWidget* _gmailHeader(QWidget* parent);
  QWidget* _gmailRights(QWidget* parent);

  SessionFace _session;
  QString _id, _title;
  core::Clock& _clock;
  Json _record;
  Json _events = Json::array();
  Json _calendars = Json::array();
  std::optional<QString> _actionError, _loadError, _calendarsError;
  bool _busy = false;
  quint64 _pollGen = 0, _pollSerial = 0;
  qint64 _pollDeadline = 0;
  // Raised by every applied change; a load begun before it is dropped.
  quint64 _changes = 0;
  // The newest load's number; an older load still out is dropped.
  quint64 _loads = 0;
  QWidget* _content = nullptr;
  QVBoxLayout* _list = nullptr;
  QWidget* _bottom = nullptr;
  QPointer<AppleConnectForm> _appleForm;
  std::shared_ptr<platform::Completion> _work;
  platform::TaskSet _tasks;
};

}  // namespace integrations
