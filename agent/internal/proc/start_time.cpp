#include "internal/proc/proc.h"

namespace proc {

std::optional<uint64_t> StartTicks(pid_t) { return std::nullopt; }

}  // namespace proc
