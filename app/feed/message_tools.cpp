#include "feed/message_tools.h"

#include "api/api_error.h"
#include "api/human_error.h"
#include "api/message_extras_api.h"
#include "platform/async.h"
#include "state/app_state.h"
#include "feed/content_report.h"
#include "feed/message_rows.h"

namespace feed {

namespace {

// The open chat's id and the message's, or none when either is missing.
struct Target {
  QString chatId, messageId;
};

std::optional<Target> targetOf(const AppState& state, const Json& message) {
  const auto chat = state.currentThreadId();
  const auto id = jsonString(message, "id");
  if (!chat || !id) return std::nullopt;
  return Target{*chat, *id};
}

}  // namespace

std::vector<ToolEntry> messageTools(AppState& state, const Json& message, std::function<void()> refresh,
                                    QWidget* context) {
  std::vector<ToolEntry> out;
  if (!onServer(message)) return out;
  QPointer<AppState> held(&state);
  QPointer<QWidget> view(context);
  const bool marked = isMarked(state, message);
  out.push_back({QStringLiteral("bookmark"), marked ? QStringLiteral("Убрать из закладок") : QStringLiteral("В закладки"),
                 [held, message, refresh] {
                   if (!held) return;
                   [](QPointer<AppState> held, Json message, std::function<void()> refresh) -> QCoro::Task<> {
                     auto toggle = toggleMark(*held, message);
                     co_await platform::quietly(std::move(toggle));
                     if (refresh) refresh();
                   }(held, message, refresh);
                 }});
  out.push_back({QStringLiteral("git-branch"), forkLabel(message), [held, message] {
                   if (held) platform::quietly(forkFrom(*held, message));
                 }});
  if (jsonString(message, "role") == QStringLiteral("assistant"))
    out.push_back({QStringLiteral("triangle-alert"), QStringLiteral("Пожаловаться на ответ"), [held, view, message] {
                     if (held && view) platform::quietly(showContentReport(view, *held, message));
                   }});
  return out;
}

QString forkLabel(const Json& message) {
  return jsonString(message, "role") == QStringLiteral("assistant") ? QStringLiteral("Ответить отсюда по-другому")
                                                                    : QStringLiteral("Новый чат отсюда");
}

bool isMarked(const AppState& state, const Json& message) {
  const auto chat = state.currentThreadId();
  if (!chat || !state.api) return false;
  return MessageExtrasApi::of(state.api).isMarked(*chat, messageIdOf(message));
}

QCoro::Task<> toggleMark(AppState& state, Json message) {
  const auto target = targetOf(state, message);
  if (!target || !state.api) co_return;
  QPointer<AppState> held(&state);
  const bool on = !isMarked(state, message);
  auto api = state.api;
  try {
    auto mark = MessageExtrasApi::of(api).mark(target->chatId, target->messageId, on);
    co_await std::move(mark);
  } catch (...) {
    if (held) held->say(QStringLiteral("Не получилось. ") + humanError(std::current_exception()), true);
    co_return;
  }
  if (held) held->say(on ? QStringLiteral("Добавлено в закладки") : QStringLiteral("Убрано из закладок"));
}

QCoro::Task<> forkFrom(AppState& state, Json message) {
  const auto target = targetOf(state, message);
  if (!target || !state.api) co_return;
  QPointer<AppState> held(&state);
  auto api = state.api;
  Json chat;
  try {
    auto fork = MessageExtrasApi::of(api).fork(target->chatId, target->messageId);
    chat = co_await std::move(fork);
  } catch (...) {
    const auto error = std::current_exception();
    if (!held) co_return;
    if (apiStatus(error) == 404)
      held->say(QStringLiteral("Не удалось создать чат — сообщение не найдено"), true);
    else
      held->say(QStringLiteral("Не удалось создать чат. ") + humanError(error), true);
    co_return;
  }
  if (!held) co_return;
  auto refresh = held->refreshLists();
  co_await platform::quietly(std::move(refresh));
  if (!held) co_return;
  auto open = held->openThread(std::move(chat));
  co_await std::move(open);
}

QCoro::Task<> loadMarks(AppState& state, std::function<void()> done) {
  const auto chat = state.currentThreadId();
  if (!chat || !state.api) co_return;
  auto api = state.api;
  try {
    auto load = MessageExtrasApi::of(api).bookmarks(*chat);
    co_await std::move(load);
  } catch (...) {
    co_return;  // the tools show what was known before
  }
  if (done) done();
}

}  // namespace feed
