#pragma once

// The page "Телефония (SIP)": the server's account on the user's own
// telephone exchange (form, letter paste, registration check, voice model,
// the switch for agents' calls), the call in progress with its hang-up, the
// last calls and a call's sheet with its transcript. Talks to PhoneApi.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "settings/tools_kit.h"
#include "state/session_face.h"

class AppButton;
class AppRow;
class AppTextField;
class KitLabel;
class QVBoxLayout;

namespace settings {

class SubScreen;
class StatusPill;

struct PhoneStatus {
  QString label;
  Tone tone = Tone::neutral;
  std::optional<QString> text;
};
// The status line of a phone state (null: none yet).
PhoneStatus phoneStatusOf(const Json& state);
// "dd.MM HH:mm" in local time of an ISO 8601 time; none when it does not read as one.
std::optional<QString> phoneLogTime(const Json& value);
// The subtitle of a call's row and the caption of its sheet.
QString phoneCallSubtitle(const Json& call);
QString phoneCallCaption(const Json& call);

class PhonePage : public QWidget {
  Q_OBJECT
 public:
  // The voice picker: the chosen value, none when closed.
  using PickVoice = std::function<QCoro::Task<std::optional<QString>>(QWidget*, QString current)>;
  // The letter asked for when the clipboard has none; none when cancelled.
  using AskText = std::function<QCoro::Task<std::optional<QString>>(QWidget*)>;

  PhonePage(SessionFace session, QWidget* parent = nullptr,
            core::Clock& clock = core::systemClock());
  ~PhonePage() override;

  // The danger question before disconnecting; the app's dialog unless set.
  ToolsConfirm confirm;
  PickVoice pickVoice;
  AskText askText;
  std::function<QString()> clipboardText;

  const Json& state() const { return _state; }
  const QList<Json>& calls() const { return _calls; }
  const std::optional<QString>& loadError() const { return _loadError; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& notice() const { return _notice; }
  const std::optional<QString>& fieldErrorKey() const { return _fieldKey; }
  bool advancedOpen() const { return _advanced; }
  bool callsEnabled() const { return _enabled; }
  const QString& voiceProvider() const { return _voice; }
  bool polling() const { return _polling; }
  bool busy() const { return _saving || _checking || _hanging; }
  AppTextField* field(const QString& bodyKey) const;
  // The first load; the page's running work.
  std::shared_ptr<platform::Completion> loaded() const { return _loading; }
  platform::TaskSet& tasks() { return _tasks; }

  QCoro::Task<> load(bool fill);
  QCoro::Task<> save();
  QCoro::Task<> check();
  QCoro::Task<> disconnectPhone();
  QCoro::Task<> hangup();
  QCoro::Task<> pickVoiceProvider();
  QCoro::Task<> paste();
  QCoro::Task<> openCall(Json call);
  void setCallsEnabled(bool on);
  void setAdvancedOpen(bool open);

 private:
  bool _configured() const;
  Json _active() const;
  void _fill();
  void _schedule();
  void _tick();
  QCoro::Task<> _loadCalls();
  std::optional<int> _minutes() const;
  void _redraw();
  // The parts of a redraw: the wait for the first answer (false while it lasts), the status with a
  // call in progress, the form's fields and lines, the advanced and option rows, and what follows
  // a configured account (check, disconnect, the last calls).
  bool _redrawWait();
  void _redrawHead();
  void _redrawForm();
  void _redrawOptions();
  void _redrawTail();
  void _clearFieldErrors();
  AppRow* _callRow(const Json& call);

  SessionFace _session;
  core::Clock& _clock;
  platform::TaskSet _tasks;
  std::shared_ptr<platform::Completion> _loading;
  Json _state;  // null until the first answer
  QList<Json> _calls;
  std::optional<QString> _loadError, _error, _notice, _fieldKey, _fieldText;
  bool _saving = false, _checking = false, _hanging = false;
  bool _enabled = true, _advanced = false, _loadedOnce = false, _polling = false;
  int _pollGen = 0;
  QString _voice = QStringLiteral("xai");

  SubScreen* _screen = nullptr;
  QWidget* _waitBox = nullptr;  // load error or skeleton
  QWidget* _content = nullptr;
  QVBoxLayout* _head = nullptr;   // status and the call in progress
  QVBoxLayout* _tail = nullptr;   // check, disconnect and calls
  StatusPill* _pill = nullptr;
  KitLabel *_checked = nullptr, *_statusText = nullptr, *_errorLine = nullptr, *_noticeLine = nullptr;
  AppButton *_pasteButton = nullptr, *_saveButton = nullptr;
  AppRow *_advancedRow = nullptr, *_voiceRow = nullptr, *_enabledRow = nullptr;
  QList<QPair<QString, AppTextField*>> _fields;
  QWidget* _authBox = nullptr;
};

// The page inside the settings window, for the catalogue's "phone" item.
QWidget* makePhonePage(SessionFace session, QWidget* parent = nullptr);

}  // namespace settings
