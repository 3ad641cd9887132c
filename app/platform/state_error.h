#pragma once

// A failure whose message is a finished sentence for the user, shown as it
// stands.

#include <QString>
#include <stdexcept>

namespace platform {

class StateError : public std::runtime_error {
 public:
  explicit StateError(const QString& message)
      : std::runtime_error(message.toStdString()), _message(message) {}
  QString message() const { return _message; }

 private:
  QString _message;
};

}  // namespace platform
