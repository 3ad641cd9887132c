// The chat's "more" menu: the text size, the chat's tools, sharing and
// export, and the management of the chat.

#include <QPointer>
#include <cmath>
#include <limits>

#include "api/api.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "state/project_tree.h"
#include "dialogs/chat_actions_shared.h"
#include "chat/chat_state.h"
#include "dialogs/files_dialog.h"
#include "dialogs/project_dialog.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "dialogs/project_icon.h"
#include "files/file_viewer.h"
#include "dialogs/text_scale_control.h"

namespace {

using Item = MacMenuItem<QString>;

using chat_actions::dangerRow;
using chat_actions::menuRow;
using chat_actions::readRow;
using chat_actions::shareCountOf;

Item row(const QString& label, const QString& value, const QString& icon) { return menuRow(label, value, icon); }
Item danger(const QString& label, const QString& value, const QString& icon) { return dangerRow(label, value, icon); }

bool hasAllowed(const Json& chat) {
  const Json* list = jsonFind(chat, "agent_allowed");
  if (!list || !list->is_array()) return false;
  for (const Json& v : *list)
    if (v.is_string()) return true;
  return false;
}

// What the menu reads of the open chat, once per opening.
struct Facts {
  Json chat;  // null for a new chat
  bool open = false;
  std::optional<QString> id;
  QString title;
  bool shared = false;
  int shareCount = 0;
  std::optional<QString> shareId;
  bool allowed = false;
  bool pinned = false;
  bool archived = false;
  bool local = false;
  std::optional<QString> projectId;
};

Facts readFacts(const Json& chat) {
  Facts f;
  f.open = chat.is_object();
  if (!f.open) return f;
  f.chat = chat;
  f.id = jsonString(chat, "id");
  f.title = jsonString(chat, "title").value_or(QString());
  f.shared = jsonTrue(chat, "shared");
  f.shareCount = shareCountOf(chat);
  f.shareId = jsonNonEmpty(chat, "share_id");
  f.allowed = hasAllowed(chat);
  f.pinned = jsonPresent(chat, "pinned_at");
  f.archived = jsonTrue(chat, "archived");
  f.local = jsonTrue(chat, "local");
  f.projectId = jsonNonEmpty(chat, "project_id");
  return f;
}

Item notifyRow(const AppState& state, const Json& chat) { return chat_actions::notifyModeRow(state.threadNotifyMode(&chat)); }

bool isTasksProject(const AppState& state, const std::optional<QString>& id) {
  const AssistantHub* hub = state.assistantIfMade();
  return hub && hub->isTasksProject(id);
}

// What the rows depend on besides the chat record.
struct RowsFor {
  const AppState& state;
  const Chat& view;
  bool withSearch = true;
  bool telegram = false;
  bool hasMessages = false;
};

Item refreshRow() { return row(QStringLiteral("Обновить чат"), QStringLiteral("refresh"), QStringLiteral("refresh-cw")); }
Item searchRow() { return row(QStringLiteral("Поиск в чате"), QStringLiteral("search"), QStringLiteral("search")); }
Item bookmarksRow() { return row(QStringLiteral("Закладки"), QStringLiteral("bookmarks"), QStringLiteral("bookmark")); }
Item tasksRow() {
  return row(QStringLiteral("Саммари задач чата"), QStringLiteral("tasks"), QStringLiteral("list-checks"));
}
Item artifactsRow() {
  return row(QStringLiteral("Артефакты чата"), QStringLiteral("artifacts"), QStringLiteral("file-code"));
}
Item filesRow() { return row(QStringLiteral("Файлы проекта"), QStringLiteral("files"), QStringLiteral("folder")); }
Item factsRow() {
  return row(QStringLiteral("Факты проекта (летопись)"), QStringLiteral("facts"), QStringLiteral("book-open"));
}
Item permissionsRow() { return row(QStringLiteral("Доступ агента"), QStringLiteral("permissions"), QStringLiteral("shield")); }
Item terminalRow() { return row(QStringLiteral("Открыть терминал"), QStringLiteral("terminal"), QStringLiteral("terminal")); }
Item telegramRow() { return row(QStringLiteral("Открыть в Telegram"), QStringLiteral("telegram"), QStringLiteral("send")); }

bool showsReadState(const Facts& f) { return f.open && !f.archived && !f.local; }

void newChatRows(QList<Item>& items, const RowsFor& r) {
  items << Item::header(QStringLiteral("Инструменты и проект")) << filesRow();
  if (r.view.onFacts) items << factsRow();
  items << terminalRow();
}

void guestRows(QList<Item>& items, const Facts& f, const RowsFor& r) {
  items << Item::header(QStringLiteral("Инструменты и проект")) << refreshRow();
  if (showsReadState(f)) items << readRow(r.state, f.chat);
  if (r.withSearch) items << searchRow();
  items << bookmarksRow();
  if (r.hasMessages) items << tasksRow();
  items << artifactsRow() << filesRow();
  if (r.view.onFacts) items << factsRow();
  items << permissionsRow() << terminalRow();
  if (r.telegram) items << telegramRow();
  items << Item::divider()
        << row(QStringLiteral("Действия с чатом…"), QStringLiteral("chat"), QStringLiteral("ellipsis"));
}

void shareRows(QList<Item>& items, const Facts& f) {
  items << Item::header(QStringLiteral("Поделиться и экспорт"));
  Item collab = f.shared ? row(QStringLiteral("Участники и доступ…"), QStringLiteral("collab"), QStringLiteral("users"))
                         : row(QStringLiteral("Поделиться и доступ…"), QStringLiteral("collab"), QStringLiteral("users"));
  if (f.shareCount >= 1) collab.hint = QString::number(f.shareCount);
  items << collab << row(QStringLiteral("Поделиться ссылкой…"), QStringLiteral("share"), QStringLiteral("link"));
  if (!f.shared && f.shareCount > 0)
    items << danger(QStringLiteral("Отключить общий доступ"), QStringLiteral("revoke_all"), QStringLiteral("user-x"));
  if (f.shared && f.shareId)
    items << danger(QStringLiteral("Покинуть общий чат"), QStringLiteral("leave_shared"), QStringLiteral("log-out"));
  items << row(QStringLiteral("Экспорт в Markdown"), QStringLiteral("export_md"), QStringLiteral("file-text"))
        << row(QStringLiteral("Экспорт в PDF"), QStringLiteral("export_pdf"), QStringLiteral("file-down"));
}

void toolRows(QList<Item>& items, const Facts& f, const RowsFor& r) {
  items << Item::header(QStringLiteral("Инструменты и проект")) << refreshRow();
  if (r.withSearch) items << searchRow();
  items << bookmarksRow();
  if (r.hasMessages) items << tasksRow();
  items << artifactsRow() << filesRow();
  if (r.view.onFacts) items << factsRow();
  if (f.projectId)
    items << row(QStringLiteral("Инструкции проекта…"), QStringLiteral("instructions"),
                 QStringLiteral("sliders-horizontal"));
  items << permissionsRow();
  if (f.allowed)
    items << row(QStringLiteral("Сбросить разрешения чата"), QStringLiteral("forget"), QStringLiteral("shield-off"));
  items << terminalRow();
  if (r.telegram) items << telegramRow();
  if (r.view.onOpenWindow && r.view.canOpenWindow && r.view.canOpenWindow(f.chat))
    items << row(QStringLiteral("Открыть в отдельном окне"), QStringLiteral("window"), QStringLiteral("external-link"));
}

void manageRows(QList<Item>& items, const Facts& f, const RowsFor& r) {
  items << Item::header(QStringLiteral("Управление чатом"))
        << row(QStringLiteral("Назвать по сути (ИИ)"), QStringLiteral("auto_title"), QStringLiteral("sparkles"))
        << row(QStringLiteral("Переименовать"), QStringLiteral("rename"), QStringLiteral("pencil"))
        << notifyRow(r.state, f.chat);
  if (f.shared) return;
  if (!f.archived) {
    items << (f.pinned ? row(QStringLiteral("Открепить чат"), QStringLiteral("unpin"), QStringLiteral("pin-off"))
                       : row(QStringLiteral("Закрепить чат"), QStringLiteral("pin"), QStringLiteral("pin")))
          << row(QStringLiteral("Перенести в проект…"), QStringLiteral("move"), QStringLiteral("folder-input"));
  }
  items << (f.archived ? row(QStringLiteral("Вернуть из архива"), QStringLiteral("unarchive"), QStringLiteral("rotate-ccw"))
                       : row(QStringLiteral("В архив"), QStringLiteral("archive"), QStringLiteral("archive")))
        << danger(QStringLiteral("Удалить навсегда…"), QStringLiteral("delete"), QStringLiteral("trash-2"));
}

// The view rows, then those of the situation: a new chat, a chat window, an
// ordinary open chat.
QList<Item> menuRows(const Facts& f, const RowsFor& r) {
  QList<Item> items;
  items << Item::header(QStringLiteral("Вид")) << TextScaleMenuSlider::menuItem<QString>(r.state.prefs);
  if (!f.open) {
    newChatRows(items, r);
  } else if (r.state.guest) {
    guestRows(items, f, r);
  } else {
    if (showsReadState(f)) items << readRow(r.state, f.chat) << Item::divider();
    shareRows(items, f);
    toolRows(items, f, r);
    manageRows(items, f, r);
  }
  return items;
}

}  // namespace

// The facts read once per opening; the actions target this record.
struct ChatState::MenuFacts : Facts {
  MenuFacts(Facts f, QPointer<AppState> from) : Facts(std::move(f)), state(std::move(from)) {}
  QPointer<AppState> state;  // the session they were read from
};

QCoro::Task<> ChatState::_moreMenu(QWidget* anchor, bool withSearch) {
  QPointer<ChatState> self(this);
  QPointer<QWidget> button(anchor);
  if (!anchor) co_return;
  const QPointF at = macMenuBelow(anchor);

  auto check = _telegramLinked();
  const bool telegram = co_await std::move(check);
  if (!self || !self->_mounted() || !button) co_return;
  QPointer<AppState> state = self->state();
  if (!state || state->disposed) co_return;

  const MenuFacts f(readFacts(state->currentThread), state);
  const bool hasMessages = state->messages.is_array() && !state->messages.empty();
  QList<Item> items = menuRows(f, RowsFor{*state, self->_view, withSearch, telegram, hasMessages});

  std::optional<QString> picked;
  try {
    auto menu = showMacMenu<QString>(self, at, std::move(items));
    picked = co_await std::move(menu);
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
  if (!picked || !self || !self->_mounted() || !state || state->disposed) co_return;

  try {
    auto act = self->_moreMenuAction(*picked, f, at, button);
    co_await std::move(act);
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
}

// The chosen row's action; the screen and the session exist on entry.
QCoro::Task<> ChatState::_moreMenuAction(QString value, MenuFacts f, QPointF at, QPointer<QWidget> button) {
  QPointer<ChatState> self(this);
  AppState& s = *f.state;
  ChatHooks& hooks = _hooks;
  const Chat& view = _view;

  if (value == QLatin1String("refresh")) {
    auto run = s.refreshChat();
    co_await std::move(run);
  } else if (value == QLatin1String("collab")) {
    if (f.id) hooks.sharing->showCollabShareDialog(self, s, QStringLiteral("thread"), *f.id, f.title, !f.shared);
  } else if (value == QLatin1String("share")) {
    if (f.id) hooks.sharing->showShareDialog(self, s, *f.id);
  } else if (value == QLatin1String("export_md") || value == QLatin1String("export_pdf")) {
    if (f.id)
      hooks.sharing->exportChat(self, s, *f.id, value == QLatin1String("export_md") ? QStringLiteral("md") : QStringLiteral("pdf"),
                                f.title);
  } else if (value == QLatin1String("revoke_all")) {
    auto run = _revokeAllShares(f);
    co_await std::move(run);
  } else if (value == QLatin1String("leave_shared")) {
    auto run = _leaveSharedChat(f);
    co_await std::move(run);
  } else if (value == QLatin1String("search")) {
    _openSearch();
  } else if (value == QLatin1String("bookmarks")) {
    hooks.panels->showBookmarks(self, s);
  } else if (value == QLatin1String("tasks")) {
    hooks.panels->openChatTasksSheet(self, s);
  } else if (value == QLatin1String("artifacts")) {
    _openArtifacts();
  } else if (value == QLatin1String("files")) {
    // A file opens where the chat opens project files: beside it or over it.
    ShowProjectFile show = [self, session = QPointer<AppState>(&s)](const QString& path,
                                                                   const std::optional<QString>& chatId) {
      if (self && session)
        self->_tasks.start([&] { return files::openProjectFile(QPointer<QWidget>(self.data()), FilesFace(session), path, chatId); });
    };
    auto dialog = filesDialog(self, s, std::move(show));
    co_await std::move(dialog);
  } else if (value == QLatin1String("facts")) {
    if (view.onFacts) {
      const auto onFacts = view.onFacts;
      onFacts();
    }
  } else if (value == QLatin1String("instructions")) {
    if (const Json* project = f.projectId ? jsonRowWithId(s.projects(), *f.projectId) : nullptr) {
      auto dialog = projectDialog(self, s, *project);
      co_await std::move(dialog);
    }
  } else if (value == QLatin1String("permissions")) {
    hooks.panels->permissions(self, s);
  } else if (value == QLatin1String("forget")) {
    if (!f.open) co_return;
    Json changes = Json::object();
    changes["forget_allowed"] = true;
    auto patch = s.patchThread(f.chat, std::move(changes), QStringLiteral("Разрешения этого чата сброшены"));
    co_await std::move(patch);
  } else if (value == QLatin1String("terminal")) {
    hooks.panels->openTerminal(self, s, f.open && s.agentOn());
  } else if (value == QLatin1String("telegram")) {
    auto open = _openInTelegram();
    co_await std::move(open);
  } else if (value == QLatin1String("window")) {
    if (view.onOpenWindow) {
      const auto onOpenWindow = view.onOpenWindow;
      onOpenWindow();
    }
  } else if (value == QLatin1String("chat")) {
    if (f.open && view.onChatMenu) {
      const auto onChatMenu = view.onChatMenu;
      onChatMenu(at);
    }
  } else if (f.open) {
    auto run = _manageChat(value, f, at, button);
    co_await std::move(run);
  }
}

// The rows that manage the open chat: name, notifications, read state, pin,
// project, archive, delete.
QCoro::Task<> ChatState::_manageChat(QString value, MenuFacts f, QPointF at, QPointer<QWidget> button) {
  QPointer<ChatState> self(this);
  AppState& s = *f.state;
  if (value == QLatin1String("auto_title")) {
    auto run = _autoTitle(f.chat);
    co_await std::move(run);
  } else if (value == QLatin1String("rename")) {
    auto run = _renameChatDialog(self, f.chat);
    co_await std::move(run);
  } else if (value == QLatin1String("notify_mode")) {
    QWidget* context = button ? button.data() : self.data();
    auto run = _pickNotifyMode(context, f.chat, at);
    co_await std::move(run);
  } else if (value == QLatin1String("mark_unread")) {
    auto run = _markUnread(f.chat);
    co_await std::move(run);
  } else if (value == QLatin1String("mark_read")) {
    auto run = s.markThreadRead(f.chat);
    co_await std::move(run);
  } else if (value == QLatin1String("pin") || value == QLatin1String("unpin")) {
    Json changes = Json::object();
    changes["pin"] = value.toStdString();
    auto patch = s.patchThread(f.chat, std::move(changes),
                               value == QLatin1String("pin") ? QStringLiteral("Чат закреплён") : QStringLiteral("Чат откреплён"));
    co_await std::move(patch);
  } else if (value == QLatin1String("move")) {
    if (!button) co_return;
    auto run = _moveToProject(f, at);
    co_await std::move(run);
  } else if (value == QLatin1String("archive") || value == QLatin1String("unarchive")) {
    const bool archive = value == QLatin1String("archive");
    Json changes = Json::object();
    changes["archived"] = archive;
    auto patch = s.patchThread(f.chat, std::move(changes),
                               archive ? QStringLiteral("Чат перенесён в архив") : QStringLiteral("Чат возвращён"));
    co_await std::move(patch);
  } else if (value == QLatin1String("delete")) {
    auto run = _deleteFromMenu(f);
    co_await std::move(run);
  }
}

bool ChatState::_menuAlive(const QPointer<ChatState>& self, const QPointer<AppState>& state) {
  return self && self->_mounted() && state && !state->disposed;
}

QCoro::Task<> ChatState::_revokeAllShares(MenuFacts f) {
  if (!f.id) co_return;
  QPointer<ChatState> self(this);
  QPointer<AppState> state = f.state;
  auto api = state->api;
  const QString id = *f.id;
  auto run = chat_actions::confirmThenCall(
      self, *state,
      {QStringLiteral("Все участники потеряют доступ к чату «") + f.title + QStringLiteral("»."),
       QStringLiteral("Отключить"), QStringLiteral("Отключить общий доступ?")},
      [api, id] { return chat_actions::revokeChatShares(api, id); }, {}, QStringLiteral("Общий доступ отключён"),
      {}, [self, state] { return _menuAlive(self, state); });
  co_await std::move(run);
}

QCoro::Task<> ChatState::_leaveSharedChat(MenuFacts f) {
  if (!f.shareId) co_return;
  QPointer<ChatState> self(this);
  QPointer<AppState> state = f.state;
  auto api = state->api;
  const QString shareId = *f.shareId;
  auto run = chat_actions::confirmThenCall(
      self, *state,
      {QStringLiteral("Вы потеряете доступ к «") + f.title + QStringLiteral("»."), QStringLiteral("Покинуть"),
       QStringLiteral("Покинуть общий чат?")},
      [api, shareId] { return chat_actions::leaveShare(api, shareId); }, [state] { state->newChat(); }, QString(),
      {}, [self, state] { return _menuAlive(self, state); });
  co_await std::move(run);
}

// A second menu at the same place: no project, or one of the projects the
// chat may move to.
QCoro::Task<> ChatState::_moveToProject(MenuFacts f, QPointF at) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = f.state;
  std::vector<Json> candidates;
  for (const Json& p : state->projects()) {
    if (!p.is_object() || !jsonNonEmpty(p, "id") || jsonTrue(p, "archived") || jsonTrue(p, "shared")) continue;
    if (isTasksProject(*state, jsonNonEmpty(p, "id"))) continue;
    candidates.push_back(p);
  }
  QList<Item> moves;
  Item none = row(QStringLiteral("Без проекта"), QString(), QStringLiteral("message-square"));
  none.enabled = f.projectId.has_value();
  moves << none << Item::divider();
  const std::optional<QString> current = f.projectId;
  moves << chat_actions::projectTreeRows(candidates, [current](const QString& id) { return current != id; });
  auto menu = showMacMenu<QString>(self, at, std::move(moves));
  const std::optional<QString> choice = co_await std::move(menu);
  if (!choice || !_menuAlive(self, state)) co_return;
  const std::optional<QString> target = choice->isEmpty() ? std::nullopt : std::optional<QString>(*choice);
  if (target == f.projectId) co_return;
  Json changes = Json::object();
  changes["move"] = true;
  changes["project_id"] = target ? Json(target->toStdString()) : Json();
  QString notice = QStringLiteral("Чат вынесен из проекта");
  if (target) {
    const Json* project = nullptr;
    for (const Json& p : candidates)
      if (jsonString(p, "id") == target) project = &p;
    notice = QStringLiteral("Чат перенесён в «") +
             (project ? jsonString(*project, "title").value_or(QString()) : QString()) + QStringLiteral("»");
  }
  auto patch = state->patchThread(f.chat, std::move(changes), notice);
  co_await std::move(patch);
}

QCoro::Task<> ChatState::_deleteFromMenu(MenuFacts f) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = f.state;
  auto ask = chat_actions::confirmDeleteChat(self, f.title);
  const bool yes = co_await std::move(ask);
  if (!yes || !_menuAlive(self, state)) co_return;
  auto remove = state->deleteThread(f.chat);
  co_await std::move(remove);
}
