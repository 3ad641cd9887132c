#include "chat/chat_entry.h"

int main() { return chatEntry(); }
