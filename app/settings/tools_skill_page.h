#pragma once

// The page of one skill: its switch, source, files and warning, the update
// from its repository and deletion; a shared skill read-only. It loads
// nothing: each action's answer is laid over the record it was given.

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "settings/tools_kit.h"
#include "state/session_face.h"

class Api;
class QVBoxLayout;

namespace settings {

class SubScreen;

// The "Файлы" value: the count of the file list, else the size in bytes.
QString skillFilesText(const Json& skill);

class SkillPage : public QWidget {
  Q_OBJECT
 public:
  using Confirm = ToolsConfirm;
  SkillPage(AppState* state, Json skill, QWidget* parent = nullptr);

  const Json& record() const { return _record; }
  bool busy() const { return _busy; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& note() const { return _note; }
  Confirm confirm;
  std::function<void()> onDeleted;

  QCoro::Task<> setEnabled(bool on);
  QCoro::Task<> checkUpdate();
  QCoro::Task<> update();
  QCoro::Task<> remove();

 private:
  QCoro::Task<> _run(std::function<QCoro::Task<Json>(std::shared_ptr<Api>)> action, std::optional<QString> note);
  void _redraw();

  SessionFace _session;
  Json _record;
  QString _id;
  bool _busy = false;
  std::optional<QString> _error, _note;
  SubScreen* _screen = nullptr;
  QVBoxLayout* _column = nullptr;
  platform::TaskSet _tasks;
};

}  // namespace settings
