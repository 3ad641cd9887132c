#pragma once

// Gives the reply layer the widget cards ("velmora-html", "html", "svg"),
// the calculator ("velmora-ui") and the MCP app views under replies.

namespace rich {
struct ReplyRegistry;
}

namespace html_widgets {

void registerWidgets(rich::ReplyRegistry& registry);

}  // namespace html_widgets
