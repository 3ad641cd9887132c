// The hidden "__job" command: runs a job's command into its log.

#include "internal/jobs/jobs.h"

namespace jobs {

int RunWrapper(const std::string&) { return 2; }

}  // namespace jobs
