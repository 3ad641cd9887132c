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
#include "chat/chat_actions_shared.h"
#include "chat/chat_state.h"
#include "dialogs/files_dialog.h"
#include "dialogs/project_dialog.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "dialogs/project_icon.h"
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

}  // namespace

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

  const Facts f = readFacts(state->currentThread);
  const bool hasMessages = state->messages.is_array() && !state->messages.empty();
  const Chat& view = self->_view;

  QList<Item> items;
  items << Item::header(QStringLiteral("Вид")) << TextScaleMenuSlider::menuItem<QString>();
  const Item refresh = row(QStringLiteral("Обновить чат"), QStringLiteral("refresh"), QStringLiteral("refresh-cw"));
  const Item search = row(QStringLiteral("Поиск в чате"), QStringLiteral("search"), QStringLiteral("search"));
  const Item bookmarks = row(QStringLiteral("Закладки"), QStringLiteral("bookmarks"), QStringLiteral("bookmark"));
  const Item tasks = row(QStringLiteral("Саммари задач чата"), QStringLiteral("tasks"), QStringLiteral("list-checks"));
  const Item artifacts = row(QStringLiteral("Артефакты чата"), QStringLiteral("artifacts"), QStringLiteral("file-code"));
  const Item files = row(QStringLiteral("Файлы проекта"), QStringLiteral("files"), QStringLiteral("folder"));
  const Item facts = row(QStringLiteral("Факты проекта (летопись)"), QStringLiteral("facts"), QStringLiteral("book-open"));
  const Item permissions = row(QStringLiteral("Доступ агента"), QStringLiteral("permissions"), QStringLiteral("shield"));
  const Item terminal = row(QStringLiteral("Открыть терминал"), QStringLiteral("terminal"), QStringLiteral("terminal"));
  const Item inTelegram = row(QStringLiteral("Открыть в Telegram"), QStringLiteral("telegram"), QStringLiteral("send"));
  const bool readState = f.open && !f.archived && !f.local;

  if (!f.open) {
    items << Item::header(QStringLiteral("Инструменты и проект")) << files;
    if (view.onFacts) items << facts;
    items << terminal;
  } else if (state->guest) {
    items << Item::header(QStringLiteral("Инструменты и проект")) << refresh;
    if (readState) items << readRow(*state, f.chat);
    if (withSearch) items << search;
    items << bookmarks;
    if (hasMessages) items << tasks;
    items << artifacts << files;
    if (view.onFacts) items << facts;
    items << permissions << terminal;
    if (telegram) items << inTelegram;
    items << Item::divider()
          << row(QStringLiteral("Действия с чатом…"), QStringLiteral("chat"), QStringLiteral("ellipsis"));
  } else {
    if (readState) items << readRow(*state, f.chat) << Item::divider();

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

    items << Item::header(QStringLiteral("Инструменты и проект")) << refresh;
    if (withSearch) items << search;
    items << bookmarks;
    if (hasMessages) items << tasks;
    items << artifacts << files;
    if (view.onFacts) items << facts;
    if (f.projectId)
      items << row(QStringLiteral("Инструкции проекта…"), QStringLiteral("instructions"),
                   QStringLiteral("sliders-horizontal"));
    items << permissions;
    if (f.allowed)
      items << row(QStringLiteral("Сбросить разрешения чата"), QStringLiteral("forget"), QStringLiteral("shield-off"));
    items << terminal;
    if (telegram) items << inTelegram;
    if (view.onOpenWindow && view.canOpenWindow && view.canOpenWindow(f.chat))
      items << row(QStringLiteral("Открыть в отдельном окне"), QStringLiteral("window"), QStringLiteral("external-link"));

    items << Item::header(QStringLiteral("Управление чатом"))
          << row(QStringLiteral("Назвать по сути (ИИ)"), QStringLiteral("auto_title"), QStringLiteral("sparkles"))
          << row(QStringLiteral("Переименовать"), QStringLiteral("rename"), QStringLiteral("pencil"))
          << notifyRow(*state, f.chat);

    if (!f.shared) {
      if (!f.archived) {
        items << (f.pinned ? row(QStringLiteral("Открепить чат"), QStringLiteral("unpin"), QStringLiteral("pin-off"))
                           : row(QStringLiteral("Закрепить чат"), QStringLiteral("pin"), QStringLiteral("pin")))
              << row(QStringLiteral("Перенести в проект…"), QStringLiteral("move"), QStringLiteral("folder-input"));
      }
      items << (f.archived ? row(QStringLiteral("Вернуть из архива"), QStringLiteral("unarchive"), QStringLiteral("rotate-ccw"))
                           : row(QStringLiteral("В архив"), QStringLiteral("archive"), QStringLiteral("archive")))
            << danger(QStringLiteral("Удалить навсегда…"), QStringLiteral("delete"), QStringLiteral("trash-2"));
    }
  }

  std::optional<QString> picked;
  try {
    auto menu = showMacMenu<QString>(self, at, std::move(items));
    picked = co_await std::move(menu);
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
  if (!picked || !self || !self->_mounted() || !state || state->disposed) co_return;
  const QString& value = *picked;
  const auto alive = [&] { return self && self->_mounted() && state && !state->disposed; };
  AppState& s = *state;
  ChatHooks& hooks = self->_hooks;

  try {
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
      if (!f.id) co_return;
      auto api = s.api;
      const QString id = *f.id;
      auto run = chat_actions::confirmThenCall(
          self, s,
          {QStringLiteral("Все участники потеряют доступ к чату «") + f.title + QStringLiteral("»."),
           QStringLiteral("Отключить"), QStringLiteral("Отключить общий доступ?")},
          [api, id] { return chat_actions::revokeChatShares(api, id); }, {}, QStringLiteral("Общий доступ отключён"),
          {}, alive);
      co_await std::move(run);
    } else if (value == QLatin1String("leave_shared")) {
      if (!f.shareId) co_return;
      auto api = s.api;
      const QString shareId = *f.shareId;
      auto run = chat_actions::confirmThenCall(
          self, s,
          {QStringLiteral("Вы потеряете доступ к «") + f.title + QStringLiteral("»."), QStringLiteral("Покинуть"),
           QStringLiteral("Покинуть общий чат?")},
          [api, shareId] { return chat_actions::leaveShare(api, shareId); }, [state] { state->newChat(); }, QString(),
          {}, alive);
      co_await std::move(run);
    } else if (value == QLatin1String("search")) {
      self->_openSearch();
    } else if (value == QLatin1String("bookmarks")) {
      hooks.panels->showBookmarks(self, s);
    } else if (value == QLatin1String("tasks")) {
      hooks.panels->openChatTasksSheet(self, s);
    } else if (value == QLatin1String("artifacts")) {
      self->_openArtifacts();
    } else if (value == QLatin1String("files")) {
      auto dialog = filesDialog(self, s);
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
      auto open = self->_openInTelegram();
      co_await std::move(open);
    } else if (value == QLatin1String("window")) {
      if (view.onOpenWindow) {
        const auto onOpenWindow = view.onOpenWindow;
        onOpenWindow();
      }
    } else if (value == QLatin1String("auto_title")) {
      if (!f.open) co_return;
      auto run = self->_autoTitle(f.chat);
      co_await std::move(run);
    } else if (value == QLatin1String("rename")) {
      if (!f.open) co_return;
      auto run = self->_renameChatDialog(self, f.chat);
      co_await std::move(run);
    } else if (value == QLatin1String("notify_mode")) {
      if (!f.open) co_return;
      QWidget* context = button ? button.data() : self.data();
      auto run = self->_pickNotifyMode(context, f.chat, at);
      co_await std::move(run);
    } else if (value == QLatin1String("mark_unread")) {
      if (!f.open) co_return;
      auto run = self->_markUnread(f.chat);
      co_await std::move(run);
    } else if (value == QLatin1String("mark_read")) {
      if (!f.open) co_return;
      auto run = s.markThreadRead(f.chat);
      co_await std::move(run);
    } else if (value == QLatin1String("pin") || value == QLatin1String("unpin")) {
      if (!f.open) co_return;
      Json changes = Json::object();
      changes["pin"] = value.toStdString();
      auto patch = s.patchThread(f.chat, std::move(changes),
                                 value == QLatin1String("pin") ? QStringLiteral("Чат закреплён") : QStringLiteral("Чат откреплён"));
      co_await std::move(patch);
    } else if (value == QLatin1String("move")) {
      if (!f.open || !button) co_return;
      std::vector<Json> candidates;
      for (const Json& p : s.projects()) {
        if (!p.is_object() || !jsonNonEmpty(p, "id") || jsonTrue(p, "archived") || jsonTrue(p, "shared")) continue;
        if (isTasksProject(s, jsonNonEmpty(p, "id"))) continue;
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
      if (!choice || !alive()) co_return;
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
    } else if (value == QLatin1String("archive") || value == QLatin1String("unarchive")) {
      if (!f.open) co_return;
      const bool archive = value == QLatin1String("archive");
      Json changes = Json::object();
      changes["archived"] = archive;
      auto patch = s.patchThread(f.chat, std::move(changes),
                                 archive ? QStringLiteral("Чат перенесён в архив") : QStringLiteral("Чат возвращён"));
      co_await std::move(patch);
    } else if (value == QLatin1String("delete")) {
      if (!f.open) co_return;
      auto ask = chat_actions::confirmDeleteChat(self, f.title);
      const bool yes = co_await std::move(ask);
      if (!yes || !alive()) co_return;
      auto remove = state->deleteThread(f.chat);
      co_await std::move(remove);
    } else if (value == QLatin1String("chat")) {
      if (f.open && view.onChatMenu) {
        const auto onChatMenu = view.onChatMenu;
        onChatMenu(at);
      }
    }
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
}
