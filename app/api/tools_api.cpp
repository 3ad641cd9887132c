#include "api/tools_api.h"

#include "api/api.h"
#include "api/human_error.h"
#include "core/url_path.h"

QCoro::Task<Json> ToolsApi::chatToolsSet(std::shared_ptr<Api> api, QString chatId, Json mcp, Json skills) {
  Json body = Json::object();
  if (!mcp.is_null()) body["mcp"] = std::move(mcp);
  if (!skills.is_null()) body["skills"] = std::move(skills);
  auto put = api->call(QStringLiteral("PUT"), QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/tools"),
                       std::move(body));
  Json answer = co_await std::move(put);
  if (!answer.is_object()) throw FormatError("tools answer");
  co_return answer;
}
