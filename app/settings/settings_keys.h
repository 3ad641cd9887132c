#pragma once

// The keys and passwords section: the vault's entries by name, a form to add one, and per entry
// a sheet that shows the value (after the device or the password), switches "ask" and removes.

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/session_face.h"

class AppButton;
class AppTextField;
class QVBoxLayout;

namespace platform {
class Completion;
}

namespace settings {

struct VaultKind {
  const char* kind;
  const char* label;
  const char* icon;
  bool offered;     // a chip of the form
  bool multiLine;   // the value field takes up to 5 lines
  bool revealable;  // "Показать значение"
};
// The kinds in the form's order; unknown kinds give none.
const QList<VaultKind>& vaultKinds();
const VaultKind* vaultKind(const QString& kind);

// The sites field split at runs of commas, semicolons and white space, empty pieces dropped.
QStringList vaultOrigins(const QString& text);

struct VaultDraft {
  QString name, kind, value, note, origins;
  bool totp = false;
};
// The POST body: trimmed name and note, the value as typed, "totp" only for a text with the
// switch on, "origins" only when there are sites.
Json vaultBody(const VaultDraft& draft);

// "токен · использован 3 мая" or "… · не использовался".
QString vaultSubtitle(const Json& entry);

class KeysPage : public QWidget {
  Q_OBJECT
 public:
  explicit KeysPage(SessionFace session, QWidget* parent = nullptr);
  ~KeysPage() override;

  bool formOpen() const { return _adding; }
  void openForm();
  void cancelForm();
  void chooseKind(const QString& kind);
  void setTotp(bool on);
  AppTextField* nameField() const { return _name; }
  AppTextField* valueField() const { return _value; }
  AppTextField* noteField() const { return _note; }
  AppTextField* originsField() const { return _origins; }
  AppButton* saveButton() const { return _saveButton; }
  void save();
  std::shared_ptr<platform::Completion> work() const { return _work; }
  const std::optional<QList<Json>>& items() const { return _items; }

  // The sheet's actions. `confirm` answers the question before "ask" goes off, or the removal's.
  using Confirm = std::function<QCoro::Task<bool>(QWidget*, QString title, QString message, QString action)>;
  Confirm confirm;
  // True when "ask" is now `on` on the server.
  QCoro::Task<bool> setAsk(Json entry, bool on);
  QCoro::Task<bool> remove(Json entry);
  QCoro::Task<> details(Json entry);

 private:
  QCoro::Task<> _load();
  QCoro::Task<> _saveEntry();
  void _reload();
  void _rebuild();
  void _syncForm();
  QWidget* _form();

  SessionFace _session;
  std::optional<QList<Json>> _items;
  bool _adding = false;
  QString _kind = QStringLiteral("token");
  bool _totp = false;
  std::optional<QString> _error;
  bool _saving = false;
  AppTextField* _name = nullptr;
  AppTextField* _value = nullptr;
  AppTextField* _valueHidden = nullptr;
  AppTextField* _note = nullptr;
  AppTextField* _origins = nullptr;
  AppButton* _saveButton = nullptr;
  QWidget* _formBox = nullptr;
  QWidget* _totpRow = nullptr;
  QList<QWidget*> _chips;
  QVBoxLayout* _column = nullptr;
  QWidget* _listBox = nullptr;
  std::shared_ptr<platform::Completion> _work;
  platform::TaskSet _tasks;  // its loads and sheets; they are aborted with it
};

}  // namespace settings
