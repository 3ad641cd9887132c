#pragma once

// A project's home page over the chat pane: who the project is, a new chat
// field, instructions, the start of the brief, the roadmap, notifications,
// machine and access, sub-projects and chats. A view of the session's lists; the only
// thing it loads itself is the brief.
//
//   auto* page = new ProjectPage(config);   // home: page->setConfig(next) on every rebuild

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/lists_face.h"
#include "ui/kit/kit_accessible.h"

class AppTextField;
class QScrollArea;
class QVBoxLayout;
namespace platform {
class Completion;
}

namespace project {

struct ProjectPageConfig {
  ListsFace state;
  QString projectId;
  std::function<void(QString chatId)> onOpenChat;
  std::function<void()> onNewChat;
  std::function<void()> onBack;         // narrow layouts
  std::function<void()> onShowSidebar;  // wide layouts with the sidebar hidden
  std::function<void(QString projectId)> onOpenProject;
  std::function<void(QWidget* context, Json project, QPoint at)> onProjectMenu;
  std::function<void(QWidget* context, Json chat, QPoint at, bool inArchive, bool top)> onChatMenu;
  // The list footer of a scope when paging is on (built by the home).
  std::function<QWidget*(QString scope, QWidget* parent)> footer;
  bool narrow = false;
};

// The first six lines of a brief, or none when it is blank.
std::optional<QString> briefPreview(const QString& brief);

class ProjectPage : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  explicit ProjectPage(ProjectPageConfig config, QWidget* parent = nullptr);
  ~ProjectPage() override;

  // A new project id clears the brief and loads it afresh.
  void setConfig(ProjectPageConfig config);
  const ProjectPageConfig& config() const { return _c; }
  const std::optional<QString>& brief() const { return _brief; }
  // The brief sheet; completes when it closes and the reload has started.
  QCoro::Task<> openBrief();
  // Tests wait on the last brief load.
  std::shared_ptr<platform::Completion> briefLoad() const { return _briefLoad; }
  int chatRowsBuilt() const { return _chatsBuilt; }
  // Puts the focus on the page's first stop, as when the page is opened.
  void focusFirst();
  // A reader hears the page as a group named for its project when the focus comes in.
  KitSemantics semantics() const override;

 private:
  void _redraw();
  void _build();
  Json _pageModel(const Json* found, std::vector<Json>& rows) const;
  void _buildTopBar(const Json* found);
  void _buildHeading(QVBoxLayout* col, QWidget* column, const Json& project, const Json& model);
  QWidget* _newChatPill(QWidget* column, const Json& project);
  void _buildProjectRows(QVBoxLayout* col, const Json& project, const Json* found, const Json& model);
  void _buildSubprojects(QVBoxLayout* col, QWidget* column, const Json& model);
  void _startBrief();
  QCoro::Task<> _loadBrief(quint64 gen, QString projectId, std::shared_ptr<platform::Completion> after);
  QWidget* _chatRow(const Json& item, QWidget* parent);
  void _moreChatRows(int count);

  ProjectPageConfig _c;
  ListsFace _state;
  std::optional<QString> _brief;
  quint64 _briefGen = 0;
  std::shared_ptr<platform::Completion> _briefLoad;
  // The save of an open or closed brief sheet still running.
  std::shared_ptr<platform::Completion> _briefSave;
  QMetaObject::Connection _listen;
  QScrollArea* _scroll = nullptr;
  QWidget* _top = nullptr;
  QWidget* _body = nullptr;
  QString _shownKey;
  Json _chatItems;
  int _chatsBuilt = 0;
  QVBoxLayout* _chatCol = nullptr;
  platform::TaskSet _tasks;  // the page's loads; they are aborted with it
};

// The sheet with the whole brief, its editor and save. `saving` holds the
// running save so the page can wait for it.
class BriefSheet : public QWidget {
  Q_OBJECT
 public:
  BriefSheet(ListsFace state, QString projectId, QString text,
             std::function<void(std::shared_ptr<platform::Completion>)> saving,
             QWidget* parent = nullptr);

  const QString& text() const { return _text; }
  bool editing() const { return _editing; }
  bool saving() const { return _saving; }

 private:
  void _redraw();
  QCoro::Task<> _save();

  ListsFace _state;
  QString _projectId;
  QString _text;
  std::optional<QString> _buffer;
  bool _editing = false;
  bool _saving = false;
  std::function<void(std::shared_ptr<platform::Completion>)> _onSaving;
  QVBoxLayout* _col = nullptr;
  AppTextField* _field = nullptr;
};

}  // namespace project
