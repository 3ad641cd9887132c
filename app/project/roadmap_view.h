#pragma once

// A project's roadmap: a checklist whose task lines tick, a plain-text
// editor, saves against the server's change stamp, and the optional mirror
// of the text in a markdown file on this computer.
//
//   co_await openRoadmap(window, state, project);   // a 720 x 640 dialog

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/roadmap_text.h"
#include "state/session_face.h"

class QVBoxLayout;
class AppTextField;
namespace platform {
class Completion;
}

namespace project {

// The file's whole text as UTF-8; none when there is no file. Throws for a
// folder, a FIFO or device, a read failure and text that is not UTF-8.
std::optional<QString> readRoadmapFile(const QString& path);
// Replaces the file at once through a temporary beside it; the old file and
// its mode bits stay when anything fails. Throws on failure.
void writeRoadmapFile(const QString& path, const QString& text);

class RoadmapView : public QWidget {
  Q_OBJECT
 public:
  RoadmapView(SessionFace session, QString projectId, QWidget* parent = nullptr);
  ~RoadmapView() override;

  // The mirror's file dialogs: `create` asks for a new name. None: cancelled.
  // Empty: the system's dialogs (tests put their own).
  std::function<std::optional<QString>(QWidget* context, bool create)> chooseFileDialog;

  const std::optional<Json>& record() const { return _record; }
  const std::optional<QString>& error() const { return _error; }
  QString body() const;
  bool editing() const { return _editing; }
  bool saving() const { return _saving; }
  bool changedElsewhere() const { return _changedElsewhere; }
  const std::optional<QString>& filePath() const { return _filePath; }
  const std::optional<QString>& fileText() const { return _fileText; }
  std::optional<FileSync> fileRelation() const { return _fileRelation; }

  QCoro::Task<> load();
  // Reads the roadmap again without the loading bar, while the checklist is
  // shown (not editing, not saving): another device may have changed it.
  // Runs when the window becomes active and every kRefreshEvery.
  QCoro::Task<> refresh();
  static constexpr int kRefreshEveryMs = 30'000;
  QCoro::Task<bool> save(QString text);
  QCoro::Task<bool> toggle(int line);
  void edit();
  void cancelEdit();
  QString editorText() const;
  void setEditorText(const QString& text);
  void syncFile(bool force = false);
  QCoro::Task<> chooseFile(bool create = false);
  void forgetFile();
  QCoro::Task<> takeFile();
  // The first load; tests wait on it.
  std::shared_ptr<platform::Completion> loading() const { return _loading; }

 private:
  QString _fileKey() const;
  QString _syncedKey() const;
  void _redraw();
  void changeEvent(QEvent* event) override;
  QWidget* _list();
  QWidget* _controls();

  SessionFace _session;
  QString _projectId;
  std::optional<Json> _record;
  std::optional<QString> _error;
  bool _editing = false;
  bool _saving = false;
  bool _changedElsewhere = false;
  QString _editor;
  std::optional<QString> _filePath, _fileText;
  std::optional<FileSync> _fileRelation;
  std::shared_ptr<platform::Completion> _loading;
  bool _refreshing = false;
  QVBoxLayout* _col = nullptr;
  AppTextField* _field = nullptr;
  platform::TaskSet _tasks;  // the view's loads; they are aborted with it
};

// The roadmap in a dialog titled "План · " and the project's title.
QCoro::Task<> openRoadmap(QWidget* context, SessionFace session, Json project);

}  // namespace project
