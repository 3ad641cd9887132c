// The forms and pages the tools page opens in the app.

#include "settings/tools_mcp_form.h"
#include "settings/tools_mcp_page.h"
#include "settings/tools_page.h"
#include "settings/tools_skill_form.h"
#include "settings/tools_skill_page.h"
#include "settings_kit/page_stack.h"

namespace settings {

ToolsScreens defaultToolsScreens() {
  ToolsScreens s;
  s.addSkill = [](QWidget* context, std::shared_ptr<Api> api) { return addSkill(context, std::move(api)); };
  s.addServer = [](QWidget* context, std::shared_ptr<Api> api, Json machines) {
    return addMcpServer(context, std::move(api), std::move(machines));
  };
  s.openSkill = [](QWidget* context, AppState* state, Json record) -> QCoro::Task<> {
    auto* page = new SkillPage(state, std::move(record));
    PageStack::over(context->window())->push(page);
    auto closed = untilPopped(page);
    co_await std::move(closed);
  };
  s.openServer = [](QWidget* context, AppState* state, Json record) -> QCoro::Task<> {
    auto* page = new McpPage(state, std::move(record));
    PageStack::over(context->window())->push(page);
    auto closed = untilPopped(page);
    co_await std::move(closed);
  };
  return s;
}

}  // namespace settings
