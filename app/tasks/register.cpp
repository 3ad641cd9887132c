#include "tasks/register.h"

#include "reply/rich_blocks.h"
#include "tasks/next_block.h"

namespace tasks {

void registerTasks() { rich::setRichKindBuilder(QStringLiteral("velmora-next"), &buildNextBlock); }

}  // namespace tasks
