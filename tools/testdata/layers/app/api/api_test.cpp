#include "api.h"
#include "fake_server.h"

int main() { return 0; }
