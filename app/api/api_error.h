#pragma once

// The error every server failure in the app is thrown as.

#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/json.h"

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, QString message, std::optional<Json> extra = std::nullopt)
      : std::runtime_error(QStringLiteral("ApiError(%1, %2)").arg(status).arg(message).toStdString()),
        status(status),
        message(std::move(message)),
        extra(std::move(extra)) {}

  int status;
  QString message;            // the server's "detail" text, or a local code
  std::optional<Json> extra;  // the whole error body when it is a JSON object
};

// The status of an ApiError; none for any other failure.
inline std::optional<int> apiStatus(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    return e.status;
  } catch (...) {
    // Any other failure has no status; the caller keeps it.
    return std::nullopt;
  }
}
