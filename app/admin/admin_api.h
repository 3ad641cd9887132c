#pragma once

// The administrators' server calls: the accounts of the server, one user's
// policy and account actions, and the sharing grants. Ids go into paths as
// path segments.
//
//   const QList<Json> users = co_await AdminApi::users(api);
//   co_await api->call("POST", AdminApi::userPath(id, "/revoke-sessions"), Json::object());

#include <QCoroTask>
#include <QString>
#include <memory>

#include "core/json.h"

class Api;

struct AdminApi {
  static QString usersPath() { return QStringLiteral("/v1/admin/users"); }
  // "/v1/admin/users/<id>" followed by the suffix ("/policy", "/password", …).
  static QString userPath(const QString& userId, const QString& suffix = {});
  static QString sharingPath() { return QStringLiteral("/v1/sharing"); }
  static QString grantPath(const QString& grantId);

  // GET the accounts: the map entries of the list; a format error for an
  // answer that is neither a list nor empty.
  static QCoro::Task<QList<Json>> users(std::shared_ptr<Api> api);
  // POST a new account: the answer when it is a map, else an empty map.
  static QCoro::Task<Json> createUser(std::shared_ptr<Api> api, Json request);
  // GET one user's policy as it came (the page decides what a non-map means).
  static QCoro::Task<Json> policy(std::shared_ptr<Api> api, QString userId);
  // GET the sharing list as it came.
  static QCoro::Task<Json> sharing(std::shared_ptr<Api> api);
};
