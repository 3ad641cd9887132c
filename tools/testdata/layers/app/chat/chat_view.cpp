#include "chat_entry.h"

#include "api/api.h"
#include "ui/blocks/block.h"

int chatEntry() { return 0; }
