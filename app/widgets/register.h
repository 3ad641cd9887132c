#pragma once

// Gives the reply layer the widget cards ("velmora-html", "html", "svg"),
// the calculator ("velmora-ui") and the MCP app views under replies.

namespace widgets {

void registerWidgets();

}  // namespace widgets
