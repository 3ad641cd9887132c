#pragma once

// The main window's menus of chats and projects and the moves they share
// with drag and drop. They act through HomeMenuHost, which the home screen
// implements; each completes when the chosen action has finished.

#include <QCoroTask>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "chat/chat_hooks.h"
#include "core/json.h"
#include "state/lists_face.h"
#include "ui/kit/mac_menu.h"

class AppState;
class QWidget;

namespace home {

class HomeMenuHost {
 public:
  virtual ~HomeMenuHost() = default;
  // The whole session, for the sharing and confirming dialogs.
  virtual AppState& state() = 0;
  // The chat and project lists the menus act on; empty once the session is gone.
  virtual ListsFace lists();
  // The home view: menus and dialogs open over its window; null once gone.
  virtual QWidget* view() = 0;
  virtual void expand(const QString& projectId, bool open = true) = 0;
  // "Свернуть все проекты": empties the unfolded set and the unfolded chat
  // lists; "Развернуть все": unfolds every live project. Both store the set.
  virtual void collapseAllProjects() = 0;
  virtual void expandAllProjects() = 0;
  virtual void setShowAllProjects(bool all) = 0;
  virtual void openProjectPage(const QString& projectId) = 0;
  virtual void newChat(const std::optional<QString>& projectId) = 0;
  virtual void openThread(const Json& chat) = 0;
  virtual void openThreadById(const QString& chatId) = 0;
  // Whether this chat can move into a window of its own, and doing it.
  virtual bool canOpenWindow(const Json& chat) const = 0;
  virtual QCoro::Task<> openInWindow(Json chat) = 0;
  virtual void syncThreadProjects() = 0;
  // The archive section is unfolded (an archived project reloads it).
  virtual bool archiveOpen() const { return false; }
  // Sharing and export dialogs, as the chat screen has them.
  virtual std::shared_ptr<ChatSharingHooks> sharing() { return std::make_shared<SharingScreens>(); }
  // Opens a project's roadmap.
  virtual void openRoadmap(const Json& project) { (void)project; }
};

// The chat menu at a global position (the sidebar's rows pass both flags).
QCoro::Task<> threadMenu(HomeMenuHost& host, Json chat, QPoint global, bool inArchive = false, bool top = false);
// Runs one of the chat menu's actions by its value, as picking it would.
QCoro::Task<> threadAction(HomeMenuHost& host, Json chat, QString value, QPoint global);
// Whether the chat menu offers that action (enabled) for the chat.
bool threadMenuOffers(HomeMenuHost& host, const Json& chat, const QString& value, bool inArchive = false);
// Files a chat into a project (none: out of its project).
QCoro::Task<> moveThread(HomeMenuHost& host, Json chat, std::optional<QString> projectId);

QCoro::Task<> projectMenu(HomeMenuHost& host, Json project, QPoint global);
// The entries those two menus show.
QList<MacMenuItem<QString>> threadMenuItems(HomeMenuHost& host, const Json& chat, bool inArchive = false, bool top = false);
QList<MacMenuItem<QString>> projectMenuItems(HomeMenuHost& host, const Json& project);
QCoro::Task<> projectsMenu(HomeMenuHost& host, QPoint global);
QCoro::Task<> archivedProjectMenu(HomeMenuHost& host, Json project, QPoint global);
// Never throws: failures become a notice.
QCoro::Task<bool> patchProject(HomeMenuHost& host, Json project, Json body, QString notice);
QCoro::Task<> moveProject(HomeMenuHost& host, Json project, std::optional<QString> parentId);
// The project records of the lists (maps only), in list order.
std::vector<Json> allProjects(const ListsFace& lists);
// Reloads the archive list; its failure shows in the list itself.
QCoro::Task<> reloadArchive(ListsFace lists);

}  // namespace home
