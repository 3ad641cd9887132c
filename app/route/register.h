#pragma once

// The route card of replies: the "velmora-route" fence's view, plugged into
// the reply registry. Uses the maps layer's map view and outside-app links.

namespace rich {
struct ReplyRegistry;
}

namespace route {

void registerRoute(rich::ReplyRegistry& registry);

}  // namespace route
