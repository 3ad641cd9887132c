#pragma once

// Failures that end where they are caught are still said, and branches that
// cannot happen are checked without taking the app down.

#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

Q_DECLARE_LOGGING_CATEGORY(lcCheck)

// The failure being handled, as text ("" outside a catch block).
QString currentFailure();
// A failure's text: what() of an exception, a thrown text, else "unknown failure".
QString failureText(const std::exception_ptr& error);

// The failure as an `E` (or a type derived from it), if it is one.
template <class E>
std::optional<E> failureAs(const std::exception_ptr& error) {
  static_assert(!std::is_same_v<E, std::exception> && !std::is_same_v<E, std::runtime_error>,
                "a copy of a base exception loses its what(): catch it by reference instead");
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e;
  } catch (...) {
    // Not an E: the caller keeps the failure.
    return std::nullopt;
  }
}

// Logs, under `category`, that `what` failed and why, where the failure
// being handled ends ("loadOlder", "saving the expanded projects"). Call it
// only inside a catch block.
void logDropped(const QLoggingCategory& category, const char* what);

// A logging category of one source file's own, named by its area.
#define VELMORA_LOG_AREA(name) \
  namespace {                  \
  Q_LOGGING_CATEGORY(lcArea, name)  \
  }

// A check of what cannot happen: false and a warning when it does. The test
// suite turns the warning into a failure of the running test.
#define SOFT_CHECK(cond) ((cond) ? true : (::softCheckFailed(#cond, __FILE__, __LINE__), false))

void softCheckFailed(const char* expr, const char* file, int line);
using SoftCheckHandler = void (*)(const char* expr, const char* file, int line);
void setSoftCheckHandler(SoftCheckHandler handler);
