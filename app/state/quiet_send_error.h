#pragma once

// Thrown by a media send step that has told the user already, or that the
// user cancelled or left: the direct send passes it on without a notice.

#include <stdexcept>

class QuietSendError : public std::runtime_error {
 public:
  QuietSendError() : std::runtime_error("quiet send error") {}
};
