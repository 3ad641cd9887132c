// The forms and pages the tools page opens in the app.

#include "settings/tools_page.h"

namespace settings {

ToolsScreens defaultToolsScreens() {
  ToolsScreens s;
  return s;
}

}  // namespace settings
