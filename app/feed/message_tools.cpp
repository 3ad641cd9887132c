#include "feed/message_tools.h"

#include "api/api_error.h"
#include "api/human_error.h"
#include "api/message_extras_api.h"
#include "feed/content_report.h"
#include "feed/message_rows.h"
#include "platform/async.h"

namespace feed {

namespace {

// The open chat's id and the message's, or none when either is missing.
struct Target {
  QString chatId, messageId;
};

std::optional<Target> targetOf(const OpenChatFace& chat, const Json& message) {
  const auto chatId = chat.chatId();
  const auto id = jsonString(message, "id");
  if (!chatId || !id) return std::nullopt;
  return Target{*chatId, *id};
}

}  // namespace

std::vector<ToolEntry> messageTools(const OpenChatFace& chat, const Json& message,
                                    std::function<void()> refresh, QWidget* context) {
  std::vector<ToolEntry> out;
  if (!onServer(message)) return out;
  const OpenChatFace held = chat;
  QPointer<QWidget> view(context);
  const bool marked = isMarked(chat, message);
  out.push_back({QStringLiteral("bookmark"), marked ? QStringLiteral("Убрать из закладок") : QStringLiteral("В закладки"),
                 [held, message, refresh] {
                   if (!held) return;
                   [](OpenChatFace held, Json message,
                      std::function<void()> refresh) -> QCoro::Task<> {
                     auto toggle = toggleMark(held, message);
                     co_await platform::quietly(std::move(toggle));
                     if (refresh) refresh();
                   }(held, message, refresh);
                 }});
  out.push_back({QStringLiteral("git-branch"), forkLabel(message), [held, message] {
                   if (held) platform::quietly(forkFrom(held, message));
                 }});
  if (jsonString(message, "role") == QStringLiteral("assistant"))
    out.push_back({QStringLiteral("triangle-alert"), QStringLiteral("Пожаловаться на ответ"),
                   [held, view, message] {
                     if (held && view) platform::quietly(showContentReport(view, held, message));
                   }});
  return out;
}

QString forkLabel(const Json& message) {
  return jsonString(message, "role") == QStringLiteral("assistant") ? QStringLiteral("Ответить отсюда по-другому")
                                                                    : QStringLiteral("Новый чат отсюда");
}

bool isMarked(const OpenChatFace& chat, const Json& message) {
  const auto chatId = chat.chatId();
  auto api = chat.api();
  if (!chatId || !api) return false;
  return MessageExtrasApi::of(api).isMarked(*chatId, messageIdOf(message));
}

QCoro::Task<> toggleMark(OpenChatFace chat, Json message) {
  const auto target = targetOf(chat, message);
  auto api = chat.api();
  if (!target || !api) co_return;
  const bool on = !isMarked(chat, message);
  try {
    auto mark = MessageExtrasApi::of(api).mark(target->chatId, target->messageId, on);
    co_await std::move(mark);
  } catch (...) {
    chat.say(QStringLiteral("Не получилось. ") + humanError(std::current_exception()),
             std::current_exception());
    co_return;
  }
  chat.say(on ? QStringLiteral("Добавлено в закладки") : QStringLiteral("Убрано из закладок"));
}

QCoro::Task<> forkFrom(OpenChatFace chat, Json message) {
  const auto target = targetOf(chat, message);
  auto api = chat.api();
  if (!target || !api) co_return;
  Json made;
  try {
    auto fork = MessageExtrasApi::of(api).fork(target->chatId, target->messageId);
    made = co_await std::move(fork);
  } catch (...) {
    const auto error = std::current_exception();
    if (!chat) co_return;
    if (apiStatus(error) == 404)
      chat.say(QStringLiteral("Не удалось создать чат — сообщение не найдено"), FailureKind::other);
    else
      chat.say(QStringLiteral("Не удалось создать чат. ") + humanError(error), error);
    co_return;
  }
  if (!chat) co_return;
  auto refresh = chat.refreshLists();
  co_await platform::quietly(std::move(refresh));
  if (!chat) co_return;
  auto open = chat.openThread(std::move(made));
  co_await std::move(open);
}

QCoro::Task<> loadMarks(OpenChatFace chat, std::function<void()> done) {
  const auto chatId = chat.chatId();
  auto api = chat.api();
  if (!chatId || !api) co_return;
  try {
    auto load = MessageExtrasApi::of(api).bookmarks(*chatId);
    co_await std::move(load);
  } catch (...) {
    co_return;  // the tools show what was known before
  }
  if (done) done();
}

}  // namespace feed
