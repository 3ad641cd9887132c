// The main window's menus: one chat, one project, the projects section and
// an archived project.

#include <QPointer>
#include <QStringList>
#include <vector>

#include "api/api.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/url_path.h"
#include "dialogs/chat_actions_shared.h"
#include "dialogs/notify_mode_menu.h"
#include "dialogs/project_dialog.h"
#include "dialogs/project_look_picker.h"
#include "home/home_menus.h"
#include "machines/machine_chips.h"
#include "platform/async.h"
#include "sharing/fed_captions.h"
#include "state/federation.h"
#include "state/lists_face.h"
#include "state/project_tree.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"

VELMORA_LOG_AREA("velmora.home")

namespace home {

namespace {

using chat_actions::dangerRow;
using chat_actions::MenuItem;
using chat_actions::menuRow;

QString titleOf(const Json& record) { return jsonString(record, "title").value_or(QString()); }


// The tools the agent may use unasked, in order, without "mem:".
QStringList allowedTools(const Json& chat) {
  QStringList out;
  const Json* list = jsonFind(chat, "agent_allowed");
  if (!list || !list->is_array()) return out;
  for (const Json& v : *list) {
    if (!v.is_string()) continue;
    QString tool = QString::fromStdString(v.get<std::string>());
    if (tool.startsWith(QLatin1String("mem:"))) tool.remove(0, 4);
    out << tool;
  }
  return out;
}

MenuItem divider() { return MenuItem::divider(); }

// The word or count at the right of a row.
MenuItem trailing(MenuItem item) {
  item.trailing = item.hint;
  item.hint.reset();
  return item;
}

// Shows a menu over the home view; none when dismissed or when it fails.
QCoro::Task<std::optional<QString>> pickFrom(QWidget* view, QPoint global, QList<MenuItem> items) {
  std::optional<QString> picked;
  if (items.isEmpty()) co_return picked;
  try {
    auto menu = showMacMenu<QString>(view, QPointF(global), std::move(items));
    picked = co_await std::move(menu);
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
  co_return picked;
}

// What the chat menu reads of its chat, once per opening.
struct ChatFacts {
  std::optional<QString> id;
  QString title;
  bool local = false;
  bool mirror = false;
  bool own = true;
  int shareCount = 0;
  std::optional<QString> shareId;
  QStringList allowed;
  bool pinned = false;
  bool pinnedTop = false;
  std::optional<QString> projectId;
  bool leaveFed = false;     // "Покинуть чат"
  bool leaveShared = false;  // "Покинуть общий чат"
};

ChatFacts chatFacts(const ListsFace& lists, const Json& chat) {
  ChatFacts f;
  f.id = jsonString(chat, "id");
  f.title = titleOf(chat);
  f.local = jsonTrue(chat, "local");
  f.mirror = isMirrorChat(chat);
  f.own = !jsonTrue(chat, "shared") && !f.mirror;
  f.shareCount = chat_actions::shareCountOf(chat);
  f.shareId = jsonString(chat, "share_id");
  f.allowed = allowedTools(chat);
  f.pinned = jsonPresent(chat, "pinned_at");
  f.pinnedTop = jsonTrue(chat, "pinned_top");
  f.projectId = jsonNonEmpty(chat, "project_id");
  const Json* project = f.projectId ? jsonRowWithId(lists.projects(), *f.projectId) : nullptr;
  // Inside a mirror project the project is left as a whole.
  f.leaveFed = f.mirror && !(project && chat_actions::isMirrorProject(*project));
  f.leaveShared = !f.leaveFed && !f.own && f.shareId.has_value();
  return f;
}

QList<MenuItem> chatMenuItems(HomeMenuHost& host, const Json& chat, const ChatFacts& f,
                              bool inArchive, bool top) {
  QList<MenuItem> items;
  if (inArchive) {
    if (f.own)
      items << menuRow(QStringLiteral("Вернуть из архива"), QStringLiteral("unarchive"), QStringLiteral("rotate-ccw"))
            << dangerRow(QStringLiteral("Удалить навсегда…"), QStringLiteral("delete"), QStringLiteral("trash-2"));
    return items;
  }
  if (!f.local) items << chat_actions::readRow(host.state(), chat) << divider();

  items << MenuItem::header(QStringLiteral("Поделиться и экспорт"));
  MenuItem collab = menuRow(f.own ? QStringLiteral("Поделиться и доступ…") : QStringLiteral("Участники и доступ…"),
                            QStringLiteral("collab"), QStringLiteral("users"));
  if (f.shareCount >= 1) collab.trailing = QString::number(f.shareCount);
  items << collab << menuRow(QStringLiteral("Поделиться ссылкой…"), QStringLiteral("share"), QStringLiteral("link"));
  if (f.own && f.shareCount > 0)
    items << dangerRow(QStringLiteral("Отключить общий доступ"), QStringLiteral("revoke_all"), QStringLiteral("user-x"));
  if (f.leaveFed)
    items << dangerRow(QStringLiteral("Покинуть чат"), QStringLiteral("leave_fed"), QStringLiteral("log-out"));
  else if (f.leaveShared)
    items << dangerRow(QStringLiteral("Покинуть общий чат"), QStringLiteral("leave_shared"), QStringLiteral("log-out"));
  items << menuRow(QStringLiteral("Экспорт в Markdown"), QStringLiteral("export_md"), QStringLiteral("file-text"))
        << menuRow(QStringLiteral("Экспорт в PDF"), QStringLiteral("export_pdf"), QStringLiteral("file-down")) << divider();

  items << MenuItem::header(QStringLiteral("Управление чатом"))
        << menuRow(QStringLiteral("Назвать по сути (ИИ)"), QStringLiteral("auto_title"),
                   QStringLiteral("sparkles"))
        << menuRow(QStringLiteral("Переименовать"), QStringLiteral("rename"),
                   QStringLiteral("pencil"))
        << trailing(chat_actions::notifyModeRow(host.lists().threadNotifyMode(&chat)));
  if (f.own) {
    const MenuItem pin = menuRow(QStringLiteral("Закрепить"), QStringLiteral("pin"), QStringLiteral("pin"));
    if (top) {
      items << menuRow(QStringLiteral("Открепить сверху"), QStringLiteral("unpin_top"), QStringLiteral("pin-off"))
            << menuRow(QStringLiteral("Открепить везде"), QStringLiteral("unpin"), QStringLiteral("pin-off"));
    } else if (!f.pinned) {
      items << pin;
    } else {
      items << menuRow(QStringLiteral("Открепить"), QStringLiteral("unpin"), QStringLiteral("pin-off"));
      if (!f.pinnedTop)
        items << menuRow(QStringLiteral("Закрепить над проектами"), QStringLiteral("pin"), QStringLiteral("pin"));
    }
    items << menuRow(QStringLiteral("Перенести в проект…"), QStringLiteral("move"), QStringLiteral("folder-input"));
  }
  if (f.projectId)
    items << menuRow(QStringLiteral("Инструкции проекта…"), QStringLiteral("instructions"),
                     QStringLiteral("sliders-horizontal"));
  if (host.canOpenWindow(chat))
    items << menuRow(QStringLiteral("Открыть в отдельном окне"), QStringLiteral("window"), QStringLiteral("external-link"));
  if (!f.allowed.isEmpty())
    items << menuRow(QStringLiteral("Снова спрашивать: ") + f.allowed.join(QStringLiteral(", ")), QStringLiteral("forget"),
                     QStringLiteral("shield-off"));
  if (f.own)
    items << divider() << menuRow(QStringLiteral("В архив"), QStringLiteral("archive"), QStringLiteral("archive"))
          << dangerRow(QStringLiteral("Удалить навсегда…"), QStringLiteral("delete"), QStringLiteral("trash-2"));
  return items;
}

Json change(const char* key, Json value) {
  Json body = Json::object();
  body[key] = std::move(value);
  return body;
}

}  // namespace

QList<MacMenuItem<QString>> projectMenuItems(HomeMenuHost& host, const Json& project) {
  const ListsFace lists = host.lists();
  const std::optional<QString> id = jsonString(project, "id");
  const bool mirror = chat_actions::isMirrorProject(project);
  const bool own = !chat_actions::isSharedProject(project);
  bool hasSubprojects = false;
  for (const Json& p : allProjects(lists))
    if (id && jsonString(p, "parent_id") == id) hasSubprojects = true;
  const bool separate = jsonTrue(project, "separate_children");
  const bool fullAccess = jsonString(project, "default_access") == QStringLiteral("full");
  const QString mode = lists.projectNotifyMode(&project);

  QList<MenuItem> items;
  items << menuRow(QStringLiteral("Редактировать"), QStringLiteral("page"), QStringLiteral("pencil")) << divider();
  if (!mirror)
    items << menuRow(QStringLiteral("Новый чат в проекте"), QStringLiteral("new"), QStringLiteral("message-square-plus"));
  if (own) items << menuRow(QStringLiteral("Новый подпроект…"), QStringLiteral("sub"), QStringLiteral("folder"));
  if (!mirror)
    items << menuRow(QStringLiteral("Название и инструкции…"), QStringLiteral("edit"), QStringLiteral("sliders-horizontal"));
  if (own)
    items << menuRow(QStringLiteral("Иконка и цвет…"), QStringLiteral("look"), QStringLiteral("palette"))
          << menuRow(QStringLiteral("Переместить в…"), QStringLiteral("move"), QStringLiteral("folder-input"));
  items << menuRow(QStringLiteral("План…"), QStringLiteral("roadmap"), QStringLiteral("map"))
        << trailing(chat_actions::notifyModeRow(mode)) << divider();
  if (mirror) {
    items << dangerRow(QStringLiteral("Покинуть проект"), QStringLiteral("leave_fed_project"), QStringLiteral("log-out"));
  } else {
    MenuItem collab = menuRow(own ? QStringLiteral("Поделиться и доступ…") : QStringLiteral("Участники и доступ…"),
                              QStringLiteral("collab"), QStringLiteral("users"));
    const int shares = chat_actions::shareCountOf(project);
    if (shares >= 1) collab.trailing = QString::number(shares);
    items << collab;
  }
  if (own && (hasSubprojects || separate)) {
    MenuItem item = menuRow(QStringLiteral("Подпроекты — отдельные дела"), QStringLiteral("separate"), QStringLiteral("layers"));
    item.checked = separate;
    items << divider() << item;
  }
  if (own && jsonFind(project, "default_access")) {
    MenuItem item = menuRow(QStringLiteral("Новые чаты — полный доступ"), QStringLiteral("access"), QStringLiteral("shield"));
    item.checked = fullAccess;
    item.destructive = !fullAccess;
    items << divider() << item;
  }
  if (own) items << divider() << menuRow(QStringLiteral("Убрать проект в архив"), QStringLiteral("archive"), QStringLiteral("archive"));

  return items;
}

QList<MacMenuItem<QString>> threadMenuItems(HomeMenuHost& host, const Json& chat, bool inArchive, bool top) {
  return chatMenuItems(host, chat, chatFacts(host.lists(), chat), inArchive, top);
}

QCoro::Task<> threadMenu(HomeMenuHost& host, Json chat, QPoint global, bool inArchive, bool top) {
  QPointer<QWidget> view(host.view());
  const ListsFace lists = host.lists();
  if (!view || lists.disposed() || !chat.is_object()) co_return;
  const auto alive = [&] { return view && !lists.disposed(); };
  const ChatFacts f = chatFacts(lists, chat);

  auto menu = pickFrom(view, global, chatMenuItems(host, chat, f, inArchive, top));
  const std::optional<QString> picked = co_await std::move(menu);
  if (!picked || !alive()) co_return;
  auto act = threadAction(host, std::move(chat), *picked, global);
  co_await std::move(act);
}

bool threadMenuOffers(HomeMenuHost& host, const Json& chat, const QString& value, bool inArchive) {
  if (!chat.is_object()) return false;
  for (const auto& item : threadMenuItems(host, chat, inArchive))
    if (item.enabled && item.value == value) return true;
  return false;
}

// Ends the chat's sharing for all, or leaves a chat shared with the user, once confirmed.
QCoro::Task<> leaveOrRevoke(HomeMenuHost& host, ChatFacts f, QString value) {
  QPointer<QWidget> view(host.view());
  const ListsFace lists = host.lists();
  const auto alive = [&] { return view && !lists.disposed(); };
  const auto is = [&value](const char* v) { return value == QLatin1String(v); };
  AppState& s = host.state();
  const QString id = f.id.value_or(QString());
  if (is("revoke_all")) {
    if (!f.id) co_return;
    auto api = lists.api();
    auto run = chat_actions::confirmThenCall(
        view, s,
        {QStringLiteral("Все участники потеряют доступ к чату «") + f.title + QStringLiteral("»."),
         QStringLiteral("Отключить всем"), QStringLiteral("Отключить общий доступ?")},
        [api, id] { return chat_actions::revokeChatShares(api, id); }, {}, QStringLiteral("Общий доступ отключён"),
        {}, alive);
    co_await std::move(run);
  } else if (is("leave_fed")) {
    if (!f.id) co_return;
    auto api = lists.api();
    auto run = chat_actions::confirmThenCall(
        view, s,
        {QStringLiteral("Вы потеряете доступ к чату «") + f.title +
             QStringLiteral("» на другом сервере."),
         QStringLiteral("Покинуть"), QStringLiteral("Покинуть чат?")},
        [api, id] { return chat_actions::leaveFedChat(api, id); },
        [lists, id] { lists.removeClosedChat(id, false); }, QStringLiteral("Вы покинули чат"),
        [](std::exception_ptr e) { return sharing::fedError(e); }, alive);
    co_await std::move(run);
  } else if (is("leave_shared")) {
    if (!f.shareId) co_return;
    auto api = lists.api();
    const QString shareId = *f.shareId;
    const std::optional<QString> chatId = f.id;
    auto run = chat_actions::confirmThenCall(
        view, s,
        {QStringLiteral("Вы потеряете доступ к чату «") + f.title + QStringLiteral("»."),
         QStringLiteral("Покинуть"), QStringLiteral("Покинуть общий чат?")},
        [api, shareId] { return chat_actions::leaveShare(api, shareId); },
        [lists, chatId] {
          if (chatId && lists.openChatId() == chatId) lists.newChat();
        },
        QStringLiteral("Вы покинули общий чат"), {}, alive);
    co_await std::move(run);
  }
}

QCoro::Task<> threadAction(HomeMenuHost& host, Json chat, QString value, QPoint global) {
  QPointer<QWidget> view(host.view());
  const ListsFace lists = host.lists();
  if (!view || lists.disposed() || !chat.is_object()) co_return;
  const auto alive = [&] { return view && !lists.disposed(); };
  const ChatFacts f = chatFacts(lists, chat);
  const auto is = [&value](const char* v) { return value == QLatin1String(v); };
  // The sharing and confirming dialogs take the whole session.
  AppState& s = host.state();
  const QString id = f.id.value_or(QString());

  try {
    if (is("pin") || is("unpin") || is("unpin_top")) {
      const QString notice = is("pin")         ? QStringLiteral("Чат закреплён")
                             : is("unpin_top") ? QStringLiteral("Чат откреплён сверху, в проекте остался закреплённым")
                                               : QStringLiteral("Чат откреплён");
      auto patch = lists.patchThread(chat, change("pin", value.toStdString()), notice);
      co_await std::move(patch);
    } else if (is("window")) {
      auto open = host.openInWindow(chat);
      co_await std::move(open);
    } else if (is("auto_title")) {
      if (!f.id) co_return;
      std::exception_ptr failure;
      try {
        std::shared_ptr<Api> api = lists.api();
        auto call = api->call(QStringLiteral("POST"),
                              QStringLiteral("/v1/threads/") + pathSegment(id) + QStringLiteral("/auto-title"));
        co_await std::move(call);
        if (!alive()) co_return;
        auto reload = lists.refreshLists();
        co_await std::move(reload);
        if (!alive()) co_return;
        lists.say(QStringLiteral("Название обновлено"));
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure && alive())
        lists.say(QStringLiteral("Не получилось. ") + humanError(failure), failure);
    } else if (is("rename")) {
      auto ask = chat_actions::askChatTitle(view, f.title, false);
      const std::optional<chat_actions::TitleAnswer> answer = co_await std::move(ask);
      if (!answer || answer->text.isEmpty() || !alive()) co_return;
      auto patch = lists.patchThread(chat, change("title", answer->text.toStdString()),
                                     QStringLiteral("Чат переименован"));
      co_await std::move(patch);
    } else if (is("notify_mode")) {
      const QString mode = lists.threadNotifyMode(&chat);
      auto ask = showNotifyModeMenu(view, mode, QPointF(global));
      const std::optional<QString> chosen = co_await std::move(ask);
      if (!chosen || *chosen == mode || !alive()) co_return;
      auto set = lists.setThreadNotifyMode(*chosen, chat);
      co_await std::move(set);
    } else if (is("mark_unread")) {
      auto mark = lists.markThreadUnread(chat, true);
      co_await std::move(mark);
    } else if (is("mark_read")) {
      auto mark = lists.markThreadRead(chat);
      co_await std::move(mark);
    } else if (is("instructions")) {
      const Json* project = f.projectId ? jsonRowWithId(lists.projects(), *f.projectId) : nullptr;
      if (!project) co_return;
      auto dialog = projectDialog(view, lists, *project);
      co_await std::move(dialog);
    } else if (is("forget")) {
      auto patch = lists.patchThread(chat, change("forget_allowed", true),
                                     QStringLiteral("Разрешения этого чата сброшены"));
      co_await std::move(patch);
    } else if (is("share")) {
      if (!f.id) co_return;
      // An own chat's link tab sits in the sharing dialog.
      if (f.own)
        host.sharing()->showCollabShareDialog(view, s, QStringLiteral("thread"), id, f.title, true, 1);
      else
        host.sharing()->showShareDialog(view, s, id);
    } else if (is("collab")) {
      if (f.id) host.sharing()->showCollabShareDialog(view, s, QStringLiteral("thread"), id, f.title, f.own);
    } else if (is("export_md") || is("export_pdf")) {
      if (f.id) host.sharing()->exportChat(view, s, id, is("export_md") ? QStringLiteral("md") : QStringLiteral("pdf"), f.title);
    } else if (is("revoke_all") || is("leave_fed") || is("leave_shared")) {
      auto run = leaveOrRevoke(host, f, value);
      co_await std::move(run);
    } else if (is("archive") || is("unarchive")) {
      const bool archive = is("archive");
      auto patch = lists.patchThread(
          chat, change("archived", archive),
          archive ? QStringLiteral("Чат перенесён в архив") : QStringLiteral("Чат возвращён"));
      co_await std::move(patch);
    } else if (is("delete")) {
      auto ask = chat_actions::confirmDeleteChat(view, f.title);
      const bool yes = co_await std::move(ask);
      if (!yes || !alive()) co_return;
      auto remove = lists.deleteThread(chat);
      co_await std::move(remove);
    } else if (is("move")) {
      QList<MenuItem> moves;
      MenuItem none = menuRow(QStringLiteral("Без проекта"), QString(), QStringLiteral("message-square"));
      none.enabled = f.projectId.has_value();
      const std::optional<QString> current = f.projectId;
      moves << none << divider()
            << chat_actions::projectTreeRows(chat_actions::ownProjects(s),
                                             [current](const QString& pid) { return current != pid; });
      auto sub = pickFrom(view, global, std::move(moves));
      const std::optional<QString> choice = co_await std::move(sub);
      if (!choice || !alive()) co_return;
      auto move = moveThread(host, chat, choice->isEmpty() ? std::nullopt : std::optional<QString>(*choice));
      co_await std::move(move);
    }
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
}

QCoro::Task<> projectMenu(HomeMenuHost& host, Json project, QPoint global) {
  QPointer<QWidget> view(host.view());
  const ListsFace lists = host.lists();
  if (!view || lists.disposed() || !project.is_object()) co_return;
  const std::optional<QString> id = jsonString(project, "id");
  if (!id) co_return;
  const auto alive = [&] { return view && !lists.disposed(); };

  const QString title = titleOf(project);
  const bool own = !chat_actions::isSharedProject(project);
  const std::vector<Json> all = allProjects(lists);
  const bool separate = jsonTrue(project, "separate_children");
  const bool fullAccess = jsonString(project, "default_access") == QStringLiteral("full");
  const QString mode = lists.projectNotifyMode(&project);

  QList<MenuItem> items = projectMenuItems(host, project);
  auto menu = pickFrom(view, global, std::move(items));
  const std::optional<QString> picked = co_await std::move(menu);
  if (!picked || !alive()) co_return;
  const QString& value = *picked;
  const auto is = [&value](const char* v) { return value == QLatin1String(v); };

  try {
    if (is("page")) {
      host.openProjectPage(*id);
    } else if (is("new")) {
      host.newChat(*id);
    } else if (is("sub")) {
      host.expand(*id);
      auto dialog = projectDialog(view, lists, Json(), project);
      co_await std::move(dialog);
    } else if (is("edit")) {
      auto dialog = projectDialog(view, lists, project);
      co_await std::move(dialog);
    } else if (is("look")) {
      auto pick = showProjectLookPicker(
          view,
          [lists, project](std::optional<QString> icon, QString color) {
            if (!lists.disposed())
              platform::quietly(lists.setProjectLook(project, std::move(icon), std::move(color)));
          },
          project);
      co_await std::move(pick);
    } else if (is("move")) {
      const std::vector<Json> listed = chat_actions::ownProjects(host.state());
      const std::optional<QString> parent = jsonString(project, "parent_id");
      MenuItem topLevel = menuRow(QStringLiteral("Верхний уровень"), QString());
      topLevel.enabled = parent.has_value();
      const QString self = *id;
      QList<MenuItem> moves;
      moves << topLevel << divider()
            << chat_actions::projectTreeRows(listed, [&listed, parent, self](const QString& pid) {
                 return pid != parent && project_tree::canMoveInto(listed, self, pid);
               });
      auto sub = pickFrom(view, global, std::move(moves));
      const std::optional<QString> choice = co_await std::move(sub);
      if (!choice || !alive()) co_return;
      auto move = moveProject(host, project, choice->isEmpty() ? std::nullopt : std::optional<QString>(*choice));
      co_await std::move(move);
    } else if (is("roadmap")) {
      host.openRoadmap(project);
    } else if (is("notify_mode")) {
      auto ask = showNotifyModeMenu(view, mode, QPointF(global));
      const std::optional<QString> chosen = co_await std::move(ask);
      if (!chosen || *chosen == mode || !alive()) co_return;
      auto set = lists.setProjectNotifyMode(*id, *chosen);
      co_await std::move(set);
    } else if (is("collab")) {
      host.sharing()->showCollabShareDialog(view, host.state(), QStringLiteral("project"), *id,
                                            title, own);
    } else if (is("leave_fed_project")) {
      auto api = lists.api();
      const QString projectId = *id;
      auto run = chat_actions::confirmThenCall(
          view, host.state(),
          {QStringLiteral("Вы потеряете доступ к проекту «") + title +
               QStringLiteral("» на другом сервере и ко всем его чатам."),
           QStringLiteral("Покинуть"), QStringLiteral("Покинуть проект?")},
          [api, projectId] { return chat_actions::leaveFedProject(api, projectId); },
          [lists, projectId] {
            if (jsonNonEmpty(lists.openChat(), "project_id") == projectId) lists.newChat();
          },
          QStringLiteral("Вы покинули проект"),
          [](std::exception_ptr e) { return sharing::fedError(e, true); }, alive);
      co_await std::move(run);
    } else if (is("separate")) {
      auto patch = patchProject(host, project, change("separate_children", !separate),
                                separate ? QStringLiteral("Подпроекты снова видят друг друга")
                                         : QStringLiteral("Подпроекты теперь отдельные дела: соседей не вспоминают"));
      co_await std::move(patch);
    } else if (is("access")) {
      if (fullAccess) {
        auto patch = patchProject(host, project, change("default_access", "limited"),
                                  QStringLiteral("Новые чаты «") + title + QStringLiteral("» — с ограниченным доступом"));
        co_await std::move(patch);
      } else {
        auto ask = machines::confirmFullAccess(view, title);
        const bool yes = co_await std::move(ask);
        if (!yes || !alive()) co_return;
        auto patch = patchProject(host, project, change("default_access", "full"),
                                  QStringLiteral("Новые чаты «") + title +
                                      QStringLiteral("» — с полным доступом (уже открытые не меняются)"));
        co_await std::move(patch);
      }
    } else if (is("archive")) {
      const qsizetype below = project_tree::descendantsOf(all, *id).size();
      if (below > 0) {
        auto ask = AppDialog::confirm(view,
                                      QStringLiteral("В архив уйдут и подпроекты: ") + QString::number(below) +
                                          QStringLiteral(". Вернуть можно из «Архива» внизу списка — вернутся вместе."),
                                      QStringLiteral("В архив"), QStringLiteral("Убрать «") + title + QStringLiteral("» в архив?"),
                                      QStringLiteral("Отмена"), false);
        const bool yes = co_await std::move(ask);
        if (!yes || !alive()) co_return;
      }
      auto patch = patchProject(host, project, change("archived", true), QStringLiteral("Проект убран в архив"));
      co_await std::move(patch);
      if (alive() && host.archiveOpen()) {
        auto reload = reloadArchive(lists);
        co_await std::move(reload);
      }
    }
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
}

QCoro::Task<> projectsMenu(HomeMenuHost& host, QPoint global) {
  QPointer<QWidget> view(host.view());
  const ListsFace lists = host.lists();
  if (!view || lists.disposed()) co_return;
  QList<MenuItem> items;
  items << menuRow(QStringLiteral("Новый проект"), QStringLiteral("new")) << divider()
        << menuRow(QStringLiteral("Свернуть все проекты"), QStringLiteral("fold"))
        << menuRow(QStringLiteral("Развернуть все"), QStringLiteral("unfold"));
  auto menu = pickFrom(view, global, std::move(items));
  const std::optional<QString> picked = co_await std::move(menu);
  if (!picked || !view || lists.disposed()) co_return;
  try {
    if (*picked == QLatin1String("new")) {
      auto dialog = projectDialog(view, lists, Json());
      co_await std::move(dialog);
    } else if (*picked == QLatin1String("fold")) {
      host.collapseAllProjects();
      host.setShowAllProjects(false);
      host.syncThreadProjects();
    } else if (*picked == QLatin1String("unfold")) {
      host.setShowAllProjects(true);
      host.expandAllProjects();
      host.syncThreadProjects();
    }
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
}

QCoro::Task<> archivedProjectMenu(HomeMenuHost& host, Json project, QPoint global) {
  QPointer<QWidget> view(host.view());
  const ListsFace lists = host.lists();
  if (!view || lists.disposed()) co_return;
  QList<MenuItem> items;
  items << menuRow(QStringLiteral("Вернуть из архива"), QStringLiteral("unarchive"));
  auto menu = pickFrom(view, global, std::move(items));
  const std::optional<QString> picked = co_await std::move(menu);
  if (!picked || !view || lists.disposed()) co_return;
  try {
    auto patch = patchProject(host, std::move(project), change("archived", false),
                              QStringLiteral("Проект возвращён вместе с подпроектами"));
    co_await std::move(patch);
    // The list comes back even after a failed restore.
    auto reload = reloadArchive(lists);
    co_await std::move(reload);
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
}

ListsFace HomeMenuHost::lists() { return ListsFace(state()); }

QCoro::Task<> reloadArchive(ListsFace lists) {
  if (lists.disposed()) co_return;
  try {
    auto load = lists.loadArchived();
    co_await std::move(load);
  } catch (...) {
    logDropped(lcArea(), "loadArchived");
  }
}

}  // namespace home
