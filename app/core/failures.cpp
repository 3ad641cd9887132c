#include "core/failures.h"

#include <atomic>
#include <exception>

Q_LOGGING_CATEGORY(lcCheck, "velmora.check")

namespace {
std::atomic<SoftCheckHandler> softCheckHandler{nullptr};
}

QString currentFailure() { return failureText(std::current_exception()); }

QString failureText(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (const QString& text) {
    return text;
  } catch (...) {
    // A thrown value of another kind has no text of its own.
    return QStringLiteral("unknown failure");
  }
}

void logDropped(const QLoggingCategory& category, const char* what) {
  qCInfo(category).noquote() << what << "failed:" << currentFailure();
}

void softCheckFailed(const char* expr, const char* file, int line) {
  if (const SoftCheckHandler handler = softCheckHandler.load()) handler(expr, file, line);
  qCWarning(lcCheck, "check failed: %s (%s:%d)", expr, file, line);
}

void setSoftCheckHandler(SoftCheckHandler handler) { softCheckHandler.store(handler); }
