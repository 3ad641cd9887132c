#include "admin/admin_api.h"

#include "admin/admin_rules.h"
#include "api/api.h"
#include "core/url_path.h"

QString AdminApi::userPath(const QString& userId, const QString& suffix) {
  return usersPath() + QLatin1Char('/') + pathSegment(userId) + suffix;
}

QString AdminApi::grantPath(const QString& grantId) { return sharingPath() + QLatin1Char('/') + pathSegment(grantId); }

QCoro::Task<QList<Json>> AdminApi::users(std::shared_ptr<Api> api) {
  auto get = api->call(QStringLiteral("GET"), usersPath());
  const Json answer = co_await std::move(get);
  co_return admin::readUserList(answer);
}

QCoro::Task<Json> AdminApi::createUser(std::shared_ptr<Api> api, Json request) {
  auto post = api->call(QStringLiteral("POST"), usersPath(), std::move(request));
  Json answer = co_await std::move(post);
  co_return answer.is_object() ? answer : Json::object();
}

QCoro::Task<Json> AdminApi::policy(std::shared_ptr<Api> api, QString userId) {
  auto get = api->call(QStringLiteral("GET"), userPath(userId, QStringLiteral("/policy")));
  Json answer = co_await std::move(get);
  co_return answer;
}

QCoro::Task<Json> AdminApi::sharing(std::shared_ptr<Api> api) {
  auto get = api->call(QStringLiteral("GET"), sharingPath());
  Json answer = co_await std::move(get);
  co_return answer;
}
