#pragma once

// Puts the follow-up pills, the task summary tools and panel, and reading
// aloud into the reply registries and the chat's hooks. Called once at start.

namespace rich {
struct ReplyRegistry;
}

namespace tasks {

void registerTasks(rich::ReplyRegistry& registry);

}  // namespace tasks
