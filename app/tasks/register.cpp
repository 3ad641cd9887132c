#include "tasks/register.h"

#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"
#include "reply/reply_slots.h"
#include "tasks/next_block.h"
#include "tasks/read_aloud.h"
#include "tasks/summary_panel.h"

namespace tasks {

void registerTasks(rich::ReplyRegistry& registry) {
  registry.setKind(QStringLiteral("velmora-next"), &buildNextBlock);
  rich::ReplyExtras& extras = registry.extras;
  extras.taskSummaryTool = &taskSummaryToolFor;
  extras.openChatTasks = &openChatTasksSheet;
  extras.liveSummaryLink = &taskSummaryLiveLink;
  extras.readAloudTool = &readAloudToolFor;
  extras.readAloudPlayer = &readAloudPlayerFor;
}

}  // namespace tasks
