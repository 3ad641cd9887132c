// The forms and pages the tools page opens in the app.

#include "settings/tools_mcp_form.h"
#include "settings/tools_page.h"
#include "settings/tools_skill_form.h"

namespace settings {

ToolsScreens defaultToolsScreens() {
  ToolsScreens s;
  s.addSkill = [](QWidget* context, std::shared_ptr<Api> api) { return addSkill(context, std::move(api)); };
  s.addServer = [](QWidget* context, std::shared_ptr<Api> api, Json machines) {
    return addMcpServer(context, std::move(api), std::move(machines));
  };
  return s;
}

}  // namespace settings
