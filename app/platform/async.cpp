#include "platform/async.h"

#include <stdexcept>

namespace platform {

Q_LOGGING_CATEGORY(lcTasks, "velmora.tasks")

void logDropped(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qCWarning(lcTasks) << "task failed:" << e.what();
  } catch (...) {
    qCWarning(lcTasks) << "task failed with an unknown error";
  }
}

}  // namespace platform
