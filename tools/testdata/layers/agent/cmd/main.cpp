#include "internal/paths/paths.h"

int main() { return homeFolder() ? 0 : 1; }
