#pragma once

// Who may reach the assistant from outside: the trusted-contacts block
// (people who write to the owner's Telegram bot by a one-time code, and
// their requests) and the webhooks block (incoming addresses with a secret)
// of the assistant settings page, with the pieces both share. One-time
// codes, links and secrets live only in the dialog that shows them.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "assistant_settings/assistant_trusted_texts.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "ui/kit/field.h"

class Api;
class AppButton;
class QVBoxLayout;

namespace assistant_settings {

// Puts the text on the system clipboard as plain text.
void defaultCopy(const QString& text);

// The body of a dialog with one text field of its own: the field is made
// with the body and goes with it; `setSync` runs now and after every change
// of the text, so that buttons depending on it follow as the user types.
class WithController : public QWidget {
  Q_OBJECT
 public:
  explicit WithController(AppTextField::Options field, QWidget* parent = nullptr);
  AppTextField* field() const { return _field; }
  QString text() const;
  QVBoxLayout* column() const { return _column; }
  void setSync(std::function<void(const QString&)> sync);

 private:
  AppTextField* _field;
  QVBoxLayout* _column;
  std::function<void(const QString&)> _sync;
};

// One value to copy: its label, the value as selectable monospace text
// (key base + "-value") and "Копировать" (key base + "-copy"), which reads
// "Скопировано" once the value is copied, for as long as it is shown.
class SecretView : public QWidget {
  Q_OBJECT
 public:
  SecretView(const QString& label, const QString& value, const QString& keyBase,
             std::function<void(const QString&)> copy, QWidget* parent = nullptr);
};

// What the two blocks use of the session.
struct TrustedSession {
  std::function<std::shared_ptr<Api>()> api;
  std::function<void(const QString&)> copy = defaultCopy;
  std::function<QDateTime()> now;
};

class AssistantContacts : public QWidget {
  Q_OBJECT
 public:
  explicit AssistantContacts(TrustedSession session, QWidget* parent = nullptr);

  const std::optional<std::vector<Json>>& contacts() const { return _contacts; }
  const std::vector<Json>& requests() const { return _requests; }
  const std::optional<QString>& error() const { return _error; }
  bool deciding(const QString& requestId) const { return _deciding.contains(requestId); }
  void load();
  // A load of the list has not answered yet.
  bool loading() const { return _loads.size() > 0; }

 private:
  void _later();
  void _rebuild();
  QWidget* _contactRow(const Json& contact);
  QWidget* _requestRow(const Json& request);
  static QCoro::Task<> _load(QPointer<AssistantContacts> self);
  static QCoro::Task<> _decide(QPointer<AssistantContacts> self, QString id, bool accept);
  static QCoro::Task<> _revoke(QPointer<AssistantContacts> self, QString id, QString name);
  static QCoro::Task<> _add(QPointer<AssistantContacts> self);
  static QCoro::Task<> _reveal(QPointer<AssistantContacts> self, Json made);

  TrustedSession _session;
  std::optional<std::vector<Json>> _contacts;
  std::vector<Json> _requests;
  std::optional<QString> _error;
  QSet<QString> _deciding;
  bool _gone = false;  // the server has no contacts feature
  bool _queued = false;
  QVBoxLayout* _column;
  QWidget* _body = nullptr;
  platform::TaskSet _loads;
  platform::TaskSet _tasks;
};

class AssistantHooks : public QWidget {
  Q_OBJECT
 public:
  explicit AssistantHooks(TrustedSession session, QWidget* parent = nullptr);

  const std::optional<std::vector<Json>>& hooks() const { return _hooks; }
  const std::optional<QString>& error() const { return _error; }
  void load();
  // Switches a webhook; requests go one after another in the order asked.
  void toggle(const QString& id, bool enabled);
  bool switching() const { return _switching; }

 private:
  void _later();
  void _rebuild();
  QWidget* _row(const Json& hook);
  static QCoro::Task<> _load(QPointer<AssistantHooks> self);
  static QCoro::Task<> _switch(QPointer<AssistantHooks> self);
  static QCoro::Task<> _remove(QPointer<AssistantHooks> self, QString id, QString name);
  static QCoro::Task<> _rotate(QPointer<AssistantHooks> self, QString id);
  static QCoro::Task<> _events(QPointer<AssistantHooks> self, QString id, QString name);
  static QCoro::Task<> _add(QPointer<AssistantHooks> self);
  static QCoro::Task<> _showSecret(QPointer<AssistantHooks> self, Json hook, bool rotated);

  TrustedSession _session;
  std::optional<std::vector<Json>> _hooks;
  std::optional<QString> _error;
  std::deque<std::pair<QString, bool>> _switches;  // asked, not yet sent
  bool _switching = false;
  bool _gone = false;
  bool _queued = false;
  QVBoxLayout* _column;
  QWidget* _body = nullptr;
  platform::TaskSet _tasks;
};

}  // namespace assistant_settings
