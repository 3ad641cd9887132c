// Reading the tool lists of the server (skills, MCP servers, chat tools,
// integrations) and the names, icons and labels shown for them.

#include "api/api.h"
#include "api/human_error.h"
#include "api/tools_api.h"

QCoro::Task<Json> ToolsApi::skillList(std::shared_ptr<Api>) { co_return Json::array(); }
QCoro::Task<Json> ToolsApi::mcpList(std::shared_ptr<Api>) { co_return Json::array(); }
QCoro::Task<Json> ToolsApi::chatTools(std::shared_ptr<Api>, std::optional<QString>, std::optional<QString>) {
  throw FormatError("chat-tools");
  co_return Json();
}
quint64 ToolsApi::toolsRevision() { return 0; }
void ToolsApi::bumpToolsRevision() {}
QString ToolsApi::mcpIcon(const QString&) { return QStringLiteral("plug"); }
QString ToolsApi::skillIcon(const QString&, bool file) {
  return file ? QStringLiteral("file-text") : QStringLiteral("book-open");
}
QString ToolsApi::mcpStatus(const Json&, const Json&) { return QStringLiteral("Не проверен"); }
QCoro::Task<Json> IntegrationsApi::integrationCatalog(std::shared_ptr<Api>) { co_return Json::object(); }
