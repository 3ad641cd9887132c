#include "core/json.h"
#include "fuzz_check.h"
#include "internal/paths/paths.h"

int main() { FUZZ_CHECK(homeFolder()); return 0; }
