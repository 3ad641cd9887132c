#pragma once

// The server's sign-in to one provider account: the state of the sign-in,
// its start (signed by this device's approval key when it holds one), the
// code handed back from the provider's page and the cancel, under
// "/v1/admin/login/<provider>". A server that only knows the older Gemini
// paths gets them for "gemini", from its first 404 on.
//
//   LoginApi login(api, QStringLiteral("kimi"));
//   const Json answer = co_await login.start(std::nullopt);

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "core/json.h"

class Api;

class LoginApi {
 public:
  // Copies share the client, the provider and the legacy flag.
  LoginApi(std::shared_ptr<Api> api, QString provider);

  const QString& provider() const;
  // "/v1/admin/login/<provider>", the provider as one path segment.
  QString path() const;
  QString challengePath() const { return path() + QStringLiteral("/challenge"); }
  // Set for good once the older Gemini paths answer instead.
  bool legacy() const;

  QCoro::Task<Json> status() const;
  // {"approval": approval} with one, else {}.
  QCoro::Task<Json> start(std::optional<Json> approval) const;
  QCoro::Task<Json> code(QString code) const;
  // DELETE of the path, never the older one; every failure is dropped.
  QCoro::Task<> cancel() const;

  enum class Call { status, start, code };
  struct Shared;

 private:
  std::shared_ptr<Shared> _s;
};

// An answer of the older Gemini paths as the current ones give it: "connected"
// reads "done" with "connected" true, "error" reads "failed", and a status
// without "state" reads "idle".
Json legacyLoginAnswer(Json answer, bool status);
