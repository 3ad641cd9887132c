#pragma once

// Pieces the chat screen's menu and the main window's menus share: menu
// rows, the own projects and the project tree of a move submenu, the title
// dialog, the delete confirmation, the sharing and federation calls, and a
// change that asks first. Uses the state, the kit and the project icon.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "ui/kit/mac_menu.h"

class Api;
class AppState;

namespace chat_actions {

using MenuItem = MacMenuItem<QString>;

MenuItem menuRow(const QString& label, const QString& value, const QString& icon = QString());
MenuItem dangerRow(const QString& label, const QString& value, const QString& icon = QString());
// "Уведомления…" with the mode's icon and its word at the right.
MenuItem notifyModeRow(const QString& mode);
// "Отметить прочитанным" for an unread chat, else "Не прочитано".
MenuItem readRow(const AppState& state, const Json& chat);

// "share_count" as a whole number held within int; 0 for anything else.
int shareCountOf(const Json& record);

// A project shared with this user: "shared", or a mirror of a project
// hosted on another server.
bool isMirrorProject(const Json& project);
bool isSharedProject(const Json& project);

// The projects a chat or a project can move into: live, own, not the
// assistant's tasks project, each with a text id.
std::vector<Json> ownProjects(const AppState& state);
// The projects as one indented tree: four spaces per depth, the title, the
// id as value, the project's icon in front; `enabled` decides each row.
QList<MenuItem> projectTreeRows(const std::vector<Json>& projects,
                                const std::function<bool(const QString& id)>& enabled);

// The chat title dialog: the title selected in a one-line field.
struct TitleAnswer {
  bool autoTitle = false;  // "По сути (ИИ)" was pressed
  QString text;            // the field's text, trimmed
};
// None when cancelled; `withAuto` adds "По сути (ИИ)".
QCoro::Task<std::optional<TitleAnswer>> askChatTitle(QWidget* context, QString title, bool withAuto);

// "Удалить «title» навсегда?"; true only when confirmed.
QCoro::Task<bool> confirmDeleteChat(QWidget* context, QString title);

// DELETE of every share of a chat, and of one share.
QCoro::Task<> revokeChatShares(std::shared_ptr<Api> api, QString chatId);
QCoro::Task<> leaveShare(std::shared_ptr<Api> api, QString shareId);
// Leaving a chat or a project hosted on another server.
QCoro::Task<> leaveFedChat(std::shared_ptr<Api> api, QString chatId);
QCoro::Task<> leaveFedProject(std::shared_ptr<Api> api, QString projectId);

// A change that asks first: the danger confirmation, then `call`, then
// `after` (may be empty), a reload of the lists and the notice `done` (none
// when empty). A failure is said as `failed` gives it ("Не получилось. " and
// its text when empty). Nothing more happens once `alive` answers false.
struct ConfirmText {
  QString message, confirm, title;
};
QCoro::Task<> confirmThenCall(QWidget* view, AppState& state, ConfirmText ask, std::function<QCoro::Task<>()> call,
                              std::function<void()> after, QString done,
                              std::function<QString(std::exception_ptr)> failed, std::function<bool()> alive);

}  // namespace chat_actions
