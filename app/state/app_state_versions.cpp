// Reply versions and hidden messages of the open chat.

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/url_path.h"
#include "state/app_state.h"

VELMORA_LOG_AREA("velmora.state")

namespace {

// "/v1/threads/<chat>/messages/<message>" and what follows.
// The message's id as text; empty when it has none.
QString messageId(const Json& message) {
  const Json* id = jsonFind(message, "id");
  return id && (id->is_string() || id->is_number_integer()) ? jsonTextForm(*id) : QString();
}

QString messagePath(const QString& chatId, const QString& messageId, const QString& rest) {
  return QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/messages/") +
         pathSegment(messageId) + rest;
}

}  // namespace

QCoro::Task<std::optional<Json>> AppState::replyVersions(Json reply) {
  auto chatId = currentThreadId();
  const QString id = messageId(reply);
  if (disposed || !chatId || id.isEmpty()) co_return std::nullopt;
  auto a = api;
  try {
    auto call = a->call(QStringLiteral("GET"), messagePath(*chatId, id, QStringLiteral("/versions")));
    Json answer = co_await std::move(call);
    const Json* versions = jsonFind(answer, "versions");
    if (!versions || !versions->is_array()) co_return std::nullopt;
    Json out = Json::array();
    for (const auto& v : *versions)
      if (v.is_object()) out.push_back(v);
    co_return out;
  } catch (...) {
    logDropped(lcArea(), "GET /v1/chats/…/versions");
    co_return std::nullopt;
  }
}

QCoro::Task<bool> AppState::useVersion(Json reply, QString versionId) {
  auto chatId = currentThreadId();
  const QString id = messageId(reply);
  if (disposed || !chatId || id.isEmpty() || !liveTurn.is_null()) co_return false;
  QPointer<AppState> self(this);
  const quint64 gen = openGen;
  auto still = [&] { return self && !self->disposed && self->_stillOpen(*chatId, gen); };
  auto a = api;
  try {
    auto call = a->call(QStringLiteral("POST"),
                        messagePath(*chatId, id,
                                    QStringLiteral("/versions/") + pathSegment(versionId) +
                                        QStringLiteral("/use")));
    co_await std::move(call);
    if (!still()) co_return false;
    forceFullLoad = true;
    auto reload = loadMessages();
    co_await std::move(reload);
    co_return still();
  } catch (...) {
    if (still()) say(humanError(std::current_exception()), std::current_exception());
    co_return false;
  }
}

QCoro::Task<bool> AppState::hideMessage(Json message) {
  auto chatId = currentThreadId();
  const QString id = messageId(message);
  if (disposed || !chatId || id.isEmpty()) co_return false;
  QPointer<AppState> self(this);
  const quint64 gen = openGen;
  auto still = [&] { return self && !self->disposed && self->_stillOpen(*chatId, gen); };
  auto a = api;
  try {
    auto call = a->call(QStringLiteral("POST"), messagePath(*chatId, id, QStringLiteral("/hide")));
    co_await std::move(call);
    if (!still()) co_return false;
    auto reload = loadMessages();
    co_await std::move(reload);
    co_return still();
  } catch (const ApiError& e) {
    if (still())
      say(e.message == QLatin1String("forbidden")
              ? QStringLiteral("Скрывать сообщения может только владелец чата")
              : humanError(std::current_exception()),
          std::current_exception());
    co_return false;
  } catch (...) {
    if (still()) say(humanError(std::current_exception()), std::current_exception());
    co_return false;
  }
}

bool AppState::canHideMessages() const {
  if (!currentThread.is_object()) return false;
  if (jsonTrue(currentThread, "shared")) return false;
  if (const Json* fed = jsonFind(currentThread, "federated"); fed && fed->is_object()) {
    const auto side = jsonString(*fed, "side");
    if (side == QLatin1String("mirror")) return false;
    if (side == QLatin1String("host")) return true;
  }
  return jsonWhole(currentThread, "share_count").value_or(0) > 0;
}
