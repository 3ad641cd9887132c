#pragma once

// Choosing a token from the user's vault of keys and passwords: the picker
// field, the small form that stores a new token, and the token block of the
// add forms (a typed token or a vault key).

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"

class Api;
class AppTextField;
class KitLabel;

namespace settings {

// The entry names of a vault list offered for a token: not servers, not SSH
// keys, in the list's order; anything but a list of maps gives none.
QStringList vaultKeyNames(const Json& list);
// The error of a new entry's trimmed name; none when it passes.
std::optional<QString> vaultNameError(const QString& name);

// "Новый ключ" in the small form window; the stored entry's name, or none.
QCoro::Task<std::optional<QString>> newKeyDialog(QWidget* context, std::shared_ptr<Api> api, QString suggested = {});

// The form inside "Новый ключ".
class NewKeyForm : public QWidget {
  Q_OBJECT
 public:
  NewKeyForm(std::shared_ptr<Api> api, QString suggested, std::function<void(QString)> done, QWidget* parent = nullptr);
  AppTextField* nameField() const { return _name; }
  AppTextField* valueField() const { return _value; }
  AppTextField* noteField() const { return _note; }
  const std::optional<QString>& error() const { return _error; }
  bool busy() const { return _busy; }
  QCoro::Task<> save();

 private:
  void _sync();
  std::shared_ptr<Api> _api;
  std::function<void(QString)> _done;
  AppTextField *_name, *_value, *_note;
  KitLabel* _errorLine;
  QWidget* _button;
  std::optional<QString> _error;
  bool _busy = false;
  platform::TaskSet _tasks;
};

// "Ключ: name" or "Не выбран"; a tap offers "Без ключа", the vault's token
// names and "Новый ключ". The chosen name is the owner's: `onKey` gets the
// new choice (none: no key) and the owner rebuilds the picker.
class KeyPicker : public QWidget {
  Q_OBJECT
 public:
  // What the sheet hands back for "Новый ключ"; no entry name can be it.
  static const QString kNewKey;
  using Choose = std::function<QCoro::Task<std::optional<QString>>(QWidget*, QStringList names, QString chosen)>;
  using MakeKey = std::function<QCoro::Task<std::optional<QString>>(QWidget*, std::shared_ptr<Api>, QString suggested)>;

  KeyPicker(std::shared_ptr<Api> api, std::optional<QString> chosen, std::function<void(std::optional<QString>)> onKey,
            QString suggested = {}, QWidget* parent = nullptr);
  // The names offered; none until the first load has ended.
  const std::optional<QStringList>& names() const { return _names; }
  QCoro::Task<> load();
  QCoro::Task<> open();
  void setSuggested(QString suggested) { _suggested = std::move(suggested); }
  // The sheet and the new key form; the app's unless set.
  Choose choose;
  MakeKey makeKey;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  std::shared_ptr<Api> _api;
  std::optional<QString> _chosen;
  std::function<void(std::optional<QString>)> _onKey;
  QString _suggested;
  std::optional<QStringList> _names;
  bool _loadStarted = false;
  platform::TaskSet _tasks;
};

// The token block of the add forms: "Токен" with "Вставить" and a hidden
// field for a typed token, or a vault key picker; and the link that switches
// between them. Its owner keeps the mode and the key and rebuilds it.
class TokenInput : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::shared_ptr<Api> api{};
    bool vault = false;
    std::optional<QString> key{};
    std::function<void(bool vault)> onMode{};
    std::function<void(std::optional<QString>)> onKey{};
    std::function<void()> onChange{};
    QString help{};
    std::optional<QString> error{};
    QString suggested{};
  };
  explicit TokenInput(Options options, QWidget* parent = nullptr);
  // Shows the owner's state again; the typed text stays.
  void set(bool vault, std::optional<QString> key, std::optional<QString> error, const QString& help,
           const QString& suggested);
  AppTextField* field() const { return _field; }
  KeyPicker* picker() const { return _picker; }
  QString text() const;
  bool vault() const { return _o.vault; }
  // The paste step of "Вставить".
  void paste();
  void toggleMode();

 private:
  void _build();
  Options _o;
  AppTextField* _field = nullptr;
  KeyPicker* _picker = nullptr;
  QWidget* _typed = nullptr;
  QWidget* _vaultBox = nullptr;
  KitLabel* _vaultError = nullptr;
  KitLabel* _modeLink = nullptr;
  QWidget* _mode = nullptr;
};

}  // namespace settings
