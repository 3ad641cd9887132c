#pragma once

// The notifications section's page: which notice kinds reach the user, the
// server's quiet hours (mirrored to this device) or device-only quiet hours
// when the server has no preferences, the time zone and the test notice.
// Each change is sent alone and shown at once; a refusal rolls it back.

#include <QCoroTask>
#include <QPointer>
#include <QTime>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "platform/notifier.h"
#include "platform/task_set.h"
#include "state/account_face.h"

class QVBoxLayout;

namespace settings {

class NotificationsPage : public QWidget {
  Q_OBJECT
 public:
  explicit NotificationsPage(AccountFace account, QWidget* parent = nullptr);
  ~NotificationsPage() override;

  // The 24-hour time picker: the chosen time, or none.
  using TimePicker = std::function<QCoro::Task<std::optional<QTime>>(QWidget* context, QTime at, QString help)>;
  // The clock of the freshness rule and of the waits between the test's
  // reloads, and the time picker; the system's and the dialog unless set.
  void setClock(core::Clock& clock) { _clock = &clock; }
  void setTimePicker(TimePicker pick) { _pickTime = std::move(pick); }
  // The dialog with the 24-hour picker, for other pages' time choices.
  static TimePicker pickTime();

  const std::optional<Json>& prefs() const { return _prefs; }
  bool loaded() const { return _loaded; }
  bool saving() const { return _saving; }
  bool testing() const { return _testing; }
  bool unsupported() const { return _unsupported; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QuietHours>& deviceQuiet() const { return _local; }
  const std::optional<QString>& testText() const { return _testText; }
  const std::optional<QString>& detectText() const { return _detectText; }

  QCoro::Task<> load(bool useFresh = false);
  QCoro::Task<> put(Json change);

  static QTime parse(const QString& text, QTime fallback);
  static QString hhmm(const QTime& t);
  static std::optional<QuietHours> quietFromPrefs(const Json& prefs);
  static Json merge(const Json& base, const Json& change);
  static QString timezoneLabel(const Json& value);
  static QString formatUtcOffset(qint64 minutes);

 private:
  static QCoro::Task<> _load(QPointer<NotificationsPage> self, bool useFresh);
  static QCoro::Task<> _put(QPointer<NotificationsPage> self, Json change);
  static QCoro::Task<> _test(QPointer<NotificationsPage> self);
  static QCoro::Task<> _detectGeo(QPointer<NotificationsPage> self);
  static QCoro::Task<> _pick(QPointer<NotificationsPage> self, bool start);
  static QCoro::Task<> _pickLocal(QPointer<NotificationsPage> self, bool start);
  void _syncLocalQuietFromPrefs(const Json& prefs);
  void _setLocalQuiet(QuietHours hours);
  bool _on(const char* key) const;
  QString _quietText(const char* key, const char* fallback) const;
  void _rebuild();
  void _buildLocalQuiet(QVBoxLayout* col);
  void _buildTimezone(QVBoxLayout* col, const QString& from, const QString& to);

  AccountFace _account;
  core::Clock* _clock = &core::systemClock();
  TimePicker _pickTime;
  std::optional<Json> _prefs;
  bool _unsupported = false;
  bool _loaded = false;
  bool _saving = false;
  bool _testing = false;
  bool _detecting = false;
  std::optional<QuietHours> _local;
  std::optional<QString> _error, _testText, _detectText;
  // `_error` is the load's: shown with its retry.
  bool _loadFailed = false;
  // Raised by each save: a load begun before it is dropped when it ends.
  quint64 _saveGen = 0;
  QVBoxLayout* _column;
  QWidget* _content = nullptr;
  QWidget* _switches = nullptr;
  platform::TaskSet _tasks;  // the page's loads; they are aborted with it
};

}  // namespace settings
