#include "api/service_models_api.h"

#include <QSet>

#include "api/api.h"
#include "api/human_error.h"

namespace {

Json mapOrThrow(Json answer) {
  if (!answer.is_object()) throw FormatError("service models");
  return answer;
}

}  // namespace

QCoro::Task<Json> ServiceModelsApi::get() {
  std::shared_ptr<Api> api = _api;
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/service-models"));
  Json answer = co_await std::move(call);
  co_return mapOrThrow(std::move(answer));
}

QCoro::Task<Json> ServiceModelsApi::set(QString role, QString modelId) {
  std::shared_ptr<Api> api = _api;
  Json body = Json::object();
  body["role"] = jsonValue(role);
  body["model"] = jsonValue(modelId);
  auto call = api->call(QStringLiteral("PUT"), QStringLiteral("/v1/service-models"), std::move(body));
  Json answer = co_await std::move(call);
  co_return mapOrThrow(std::move(answer));
}

namespace service_models_api {

Json serviceRoles(const Json& answer) {
  Json out = Json::array();
  const Json* roles = jsonFind(answer, "roles");
  if (!roles || !roles->is_array()) return out;
  for (const Json& r : *roles)
    if (r.is_object()) out.push_back(r);
  return out;
}

Json modelsForRole(const Json& models, const Json& role) {
  if (!models.is_array()) return Json::array();
  const Json* allowed = jsonFind(role, "providers");
  if (!allowed || !allowed->is_array() || allowed->empty()) return models;
  QSet<QString> words;
  for (const Json& p : *allowed)
    if (!p.is_null()) words.insert(jsonTextForm(p));
  Json out = Json::array();
  for (const Json& m : models) {
    const Json* provider = jsonFind(m, "provider");
    if (provider && !provider->is_null() && words.contains(jsonTextForm(*provider))) out.push_back(m);
  }
  return out;
}

}  // namespace service_models_api
