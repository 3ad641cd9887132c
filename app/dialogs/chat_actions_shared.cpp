#include "dialogs/chat_actions_shared.h"

#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "state/app_state.h"
#include "state/federation.h"
#include "state/project_tree.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/sheet.h"
#include "dialogs/project_icon.h"
#include "core/failures.h"

namespace chat_actions {

namespace {

void closeWith(const QPointer<AppModalHost>& host, const QString& answer) {
  if (host && !host->closing()) host->close(answer);
}

// A single-line field shows a title with line breaks as one line.
QString oneLine(QString text) {
  for (QChar& c : text)
    if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) c = u' ';
  return text;
}

}  // namespace

MenuItem menuRow(const QString& label, const QString& value, const QString& icon) {
  MenuItem item;
  item.label = label;
  item.value = value;
  item.icon = icon;
  return item;
}

MenuItem dangerRow(const QString& label, const QString& value, const QString& icon) {
  MenuItem item = menuRow(label, value, icon);
  item.destructive = true;
  return item;
}

MenuItem notifyModeRow(const QString& mode) {
  MenuItem item = menuRow(QStringLiteral("Уведомления…"), QStringLiteral("notify_mode"), QStringLiteral("bell"));
  if (mode == QLatin1String("off")) {
    item.icon = QStringLiteral("bell-off");
    item.hint = QStringLiteral("Выкл.");
  } else if (mode == QLatin1String("sound")) {
    item.icon = QStringLiteral("bell-ring");
    item.hint = QStringLiteral("Со звуком");
  } else {
    item.hint = QStringLiteral("Без звука");
  }
  return item;
}

MenuItem readRow(const AppState& state, const Json& chat) {
  if (state.isThreadUnread(chat))
    return menuRow(QStringLiteral("Отметить прочитанным"), QStringLiteral("mark_read"), QStringLiteral("circle-check"));
  return menuRow(QStringLiteral("Не прочитано"), QStringLiteral("mark_unread"), QStringLiteral("circle-dot"));
}

int shareCountOf(const Json& record) {
  const std::optional<qint64> n = jsonWhole(record, "share_count");
  if (!n) return 0;
  return int(std::clamp<qint64>(*n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool isMirrorProject(const Json& project) { return isMirrorChat(project); }

bool isSharedProject(const Json& project) { return jsonTrue(project, "shared") || isMirrorProject(project); }

std::vector<Json> ownProjects(const AppState& state) {
  const AssistantHub* hub = state.assistantIfMade();
  std::vector<Json> out;
  const Json& all = state.projects();
  if (!all.is_array()) return out;
  for (const Json& p : all) {
    if (!p.is_object() || !jsonString(p, "id") || jsonTrue(p, "archived") || isSharedProject(p)) continue;
    if (hub && hub->isTasksProject(jsonString(p, "id"))) continue;
    out.push_back(p);
  }
  return out;
}

QList<MenuItem> projectTreeRows(const std::vector<Json>& projects,
                                const std::function<bool(const QString& id)>& enabled) {
  QList<MenuItem> rows;
  for (const project_tree::TreeRow& r : project_tree::flattenTree(projects)) {
    const std::optional<QString> id = jsonString(r.project, "id");
    if (!id) continue;
    MenuItem item = menuRow(QString(4 * r.depth, u' ') + jsonString(r.project, "title").value_or(QString()), *id,
                            QStringLiteral("folder"));
    const Json project = r.project;
    item.leading = [project] { return new ProjectIcon(project, 16); };
    item.enabled = !enabled || enabled(*id);
    rows << item;
  }
  return rows;
}

QCoro::Task<std::optional<TitleAnswer>> askChatTitle(QWidget* context, QString title, bool withAuto) {
  auto text = std::make_shared<QString>(oneLine(title));
  AppModalBuilder build = [text, withAuto](AppModalHost* modal) -> QWidget* {
    QPointer<AppModalHost> host(modal);
    auto field = std::make_shared<QPointer<AppTextField>>();
    // The text as it stands when the dialog closes.
    const auto answer = [host, field, text](const QString& value) {
      if (*field) *text = (*field)->text();
      closeWith(host, value);
    };
    AppTextField::Options o;
    o.maxLines = 1;
    o.autofocus = true;
    o.onChanged = [text](const QString& typed) { *text = typed; };
    o.onSubmitted = [answer](const QString&) { answer(QStringLiteral("save")); };
    auto* input = new AppTextField(o, modal);
    *field = input;
    input->setObjectName(QStringLiteral("chat-rename-field"));
    input->lineEdit()->setAccessibleName(QStringLiteral("Название чата"));
    input->setText(*text);
    // After the host has taken focus for itself.
    QTimer::singleShot(0, input, [input] { input->focusSelected(); });

    QList<QWidget*> actions;
    if (withAuto) {
      auto* autoTitle = new AppButton(
          QStringLiteral("По сути (ИИ)"), [answer] { answer(QStringLiteral("auto")); }, AppButtonKind::tonal,
          AppButtonSize::lg);
      autoTitle->setIcon(QStringLiteral("sparkles"));
      autoTitle->setObjectName(QStringLiteral("chat-rename-auto"));
      actions << autoTitle;
    }
    auto* cancel = new AppButton(
        QStringLiteral("Отмена"), [answer] { answer(QStringLiteral("cancel")); }, AppButtonKind::text,
        AppButtonSize::lg);
    cancel->setObjectName(QStringLiteral("chat-rename-cancel"));
    auto* save = new AppButton(
        QStringLiteral("Сохранить"), [answer] { answer(QStringLiteral("save")); }, AppButtonKind::primary,
        AppButtonSize::lg);
    save->setObjectName(QStringLiteral("chat-rename-save"));
    actions << cancel << save;

    AppDialog::Options d;
    d.title = QStringLiteral("Название чата");
    d.content = input;
    d.actions = actions;
    d.width = 400;
    auto* dialog = new AppDialog(std::move(d), modal);
    dialog->setObjectName(QStringLiteral("chat-rename-dialog"));
    return dialog;
  };
  std::optional<QString> answer;
  try {
    auto shown = showAppDialog<QString>(context, std::move(build));
    answer = co_await std::move(shown);
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
  if (!answer || (*answer != QLatin1String("save") && *answer != QLatin1String("auto"))) co_return std::nullopt;
  co_return TitleAnswer{*answer == QLatin1String("auto"), jsTrim(*text)};
}

QCoro::Task<bool> confirmDeleteChat(QWidget* context, QString title) {
  auto ask = AppDialog::confirm(context, QStringLiteral("Чат и всё, что Velmora из него запомнил, удалится без возможности вернуть."),
                                QStringLiteral("Удалить навсегда"),
                                QStringLiteral("Удалить «") + title + QStringLiteral("» навсегда?"),
                                QStringLiteral("Отмена"), true);
  co_return co_await std::move(ask);
}

QCoro::Task<> revokeChatShares(std::shared_ptr<Api> api, QString chatId) {
  auto call = api->call(QStringLiteral("DELETE"),
                        QStringLiteral("/v1/collab/shares?kind=thread&target_id=") + queryComponent(chatId));
  co_await std::move(call);
}

QCoro::Task<> leaveShare(std::shared_ptr<Api> api, QString shareId) {
  auto call = api->call(QStringLiteral("DELETE"), QStringLiteral("/v1/collab/shares/") + pathSegment(shareId));
  co_await std::move(call);
}

QCoro::Task<> leaveFedChat(std::shared_ptr<Api> api, QString chatId) {
  auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/leave"));
  co_await std::move(call);
}

QCoro::Task<> leaveFedProject(std::shared_ptr<Api> api, QString projectId) {
  auto call =
      api->call(QStringLiteral("POST"), QStringLiteral("/v1/projects/") + pathSegment(projectId) + QStringLiteral("/leave"));
  co_await std::move(call);
}

QCoro::Task<> confirmThenCall(QWidget* view, AppState& state, ConfirmText ask, std::function<QCoro::Task<>()> call,
                              std::function<void()> after, QString done,
                              std::function<QString(std::exception_ptr)> failed, std::function<bool()> alive) {
  QPointer<AppState> ref(&state);
  auto question = AppDialog::confirm(view, ask.message, ask.confirm, ask.title, QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(question);
  if (!yes || !ref || !alive()) co_return;
  std::exception_ptr failure;
  try {
    auto run = call();
    co_await std::move(run);
    if (!ref || !alive()) co_return;
    if (after) after();
    auto reload = ref->refreshLists();
    co_await std::move(reload);
    if (!ref || !alive()) co_return;
    if (!done.isEmpty()) ref->say(done);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !ref || !alive()) co_return;
  ref->say(failed ? failed(failure) : QStringLiteral("Не получилось. ") + humanError(failure),
           failure);
}

}  // namespace chat_actions
