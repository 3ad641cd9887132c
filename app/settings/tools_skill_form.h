#pragma once

// The form "Добавить навык": a skill from a repository folder's link or from
// a file, read by the server first ("Разобрать"), one of the skills found
// chosen, then stored ("Добавить").

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "settings/tools_skill_add.h"
#include "settings_kit/key_picker.h"

class Api;
class AppButton;
class AppSegmented;
class AppTextField;
class KitLabel;
class QVBoxLayout;

namespace settings {

// "3 файла · 1,5 КБ · есть скрипты".
QString skillMeta(const Json& skill);
// The warnings of a found skill, the scripts one added when none speaks of scripts.
QStringList skillWarnings(const Json& skill);

class SkillAddForm : public QWidget {
  Q_OBJECT
 public:
  using PickFile = std::function<std::optional<SkillFile>(QWidget*)>;
  // `done` gets the added record, or null when the form is left without one.
  SkillAddForm(std::shared_ptr<Api> api, std::function<void(Json)> done, PickFile pick, QWidget* parent = nullptr);
  ~SkillAddForm() override;

  AppTextField* linkField() const { return _link; }
  TokenInput* tokenInput() const { return _token; }
  AppButton* mainButton() const { return _main; }
  void setLinkMode(bool on);
  void setVault(bool on);
  void setKey(std::optional<QString> key);
  void choose(const QString& path);
  void chooseFile();
  // The progress line's "Отменить".
  void cancel();

  bool busy() const { return _busy; }
  const Json& preview() const { return _preview; }
  QList<Json> items() const;
  std::optional<Json> picked() const;
  const std::optional<QString>& generalError() const { return _error; }
  const std::optional<QString>& linkError() const { return _linkError; }

  QCoro::Task<> parse();
  QCoro::Task<> add();

 private:
  void _reset();
  void _fail(std::exception_ptr error);
  bool _ready() const;
  std::optional<QString> _secret() const;
  void _sync();

  std::shared_ptr<Api> _api;
  std::function<void(Json)> _done;
  PickFile _pick;
  bool _linkMode = true, _busy = false, _adding = false, _vault = false;
  std::optional<QString> _key;
  std::optional<SkillFile> _file;
  Json _preview;
  std::optional<QString> _path;
  std::optional<QString> _error, _linkError, _tokenError;
  quint64 _generation = 0;

  AppSegmented* _mode;
  QWidget* _linkBox;
  QWidget* _fileBox;
  AppTextField* _link;
  TokenInput* _token;
  AppButton* _fileButton;
  QVBoxLayout* _found;
  KitLabel* _errorLine;
  QWidget* _progress;
  KitLabel* _progressText;
  AppButton* _main;
  platform::TaskSet _tasks;
};

// Opens the form in the small form window; the added record or none.
QCoro::Task<std::optional<Json>> addSkill(QWidget* context, std::shared_ptr<Api> api);

}  // namespace settings
