#pragma once

// The service-model roles: which model does background jobs such as
// summaries, titles and reviews.
//
//   ServiceModelsApi service(api);
//   Json answer = co_await service.get();
//   for (const Json& role : service_models_api::serviceRoles(answer)) ...

#include <QCoroTask>
#include <QString>
#include <memory>

#include "core/json.h"

class Api;

// Both calls complete with the answer map and let the ApiError of a failed
// request through; an answer that is not a map throws FormatError.
class ServiceModelsApi {
 public:
  explicit ServiceModelsApi(std::shared_ptr<Api> api) : _api(std::move(api)) {}

  // GET /v1/service-models.
  QCoro::Task<Json> get();
  // PUT /v1/service-models with {"role": role, "model": modelId}.
  QCoro::Task<Json> set(QString role, QString modelId);

 private:
  std::shared_ptr<Api> _api;
};

namespace service_models_api {

// The answer's "roles" that are maps, in order.
Json serviceRoles(const Json& answer);

// The models whose "provider" is one of the role's "providers"; all models
// when the role names none.
Json modelsForRole(const Json& models, const Json& role);

}  // namespace service_models_api
