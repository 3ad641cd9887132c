// The service calls of the integrations: one service, its rights, its
// journal, connecting and disconnecting it, and the Apple calendar.

#include "api/api.h"
#include "api/tools_api.h"
#include "core/url_path.h"

namespace {

const QString kBase = QStringLiteral("/v1/integrations/");

Json mapAnswer(Json answer) {
  if (!answer.is_object()) throw FormatError("integrations");
  return answer;
}

}  // namespace

Json IntegrationsApi::_mapsOf(const Json& list) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& entry : list) {
    if (out.size() >= ToolsApi::kMaxToolEntries) break;
    if (entry.is_object()) out.push_back(entry);
  }
  return out;
}

Json IntegrationsApi::_patchBody(const Changes& c) {
  Json body = Json::object();
  if (c.enabled) body["enabled"] = *c.enabled;
  if (c.read) body["read"] = jsonValue(*c.read);
  if (c.dailyLimit) body["daily_limit"] = *c.dailyLimit;
  if (c.drafts) body["drafts"] = *c.drafts;
  if (c.labels) body["labels"] = *c.labels;
  if (c.mailFilter) body["mail_filter"] = jsonValue(*c.mailFilter);
  if (c.filterLabel) body["filter_label"] = jsonValue(*c.filterLabel);
  return body;
}

QCoro::Task<Json> IntegrationsApi::integrationCard(std::shared_ptr<Api> api, QString id) {
  auto call = api->call(QStringLiteral("GET"), kBase + pathSegment(id));
  co_return mapAnswer(co_await std::move(call));
}

QCoro::Task<Json> IntegrationsApi::integrationConnect(std::shared_ptr<Api> api, QString id) {
  auto call = api->call(QStringLiteral("POST"), kBase + pathSegment(id) + QStringLiteral("/connect"));
  co_return mapAnswer(co_await std::move(call));
}

QCoro::Task<Json> IntegrationsApi::integrationPatch(std::shared_ptr<Api> api, QString id, Changes changes) {
  auto call = api->call(QStringLiteral("PATCH"), kBase + pathSegment(id), _patchBody(changes));
  co_return mapAnswer(co_await std::move(call));
}

QCoro::Task<Json> IntegrationsApi::integrationEvents(std::shared_ptr<Api> api, QString id) {
  auto call = api->call(QStringLiteral("GET"), kBase + pathSegment(id) + QStringLiteral("/events?limit=30"));
  const Json answer = co_await std::move(call);
  co_return _mapsOf(answer);
}

QCoro::Task<Json> IntegrationsApi::integrationDisconnect(std::shared_ptr<Api> api, QString id) {
  auto call = api->call(QStringLiteral("DELETE"), kBase + pathSegment(id));
  co_return co_await std::move(call);
}

QCoro::Task<Json> IntegrationsApi::appleCalendarConnect(std::shared_ptr<Api> api, QString appleId, QString password) {
  Json body = Json::object();
  body["apple_id"] = jsonValue(appleId);
  body["password"] = jsonValue(password);
  auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/apple-calendar/connect"), std::move(body));
  co_return mapAnswer(co_await std::move(call));
}

QCoro::Task<Json> IntegrationsApi::appleCalendarCalendars(std::shared_ptr<Api> api) {
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/apple-calendar/calendars"));
  const Json answer = co_await std::move(call);
  co_return _mapsOf(answer.is_object() ? answer.value("calendars", Json()) : Json());
}
