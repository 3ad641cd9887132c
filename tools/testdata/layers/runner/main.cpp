#include "chat/chat_entry.h"
#include "runner_util.h"

int main() { return chatEntry() + runnerCode(); }
