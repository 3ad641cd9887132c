// Calls about machine agents: the release manifest and files of the agent
// program, the grant catalogue, registering this computer, and per-device
// actions.

#include "api/api.h"
#include "core/url_path.h"
#include "crypto/release_signature.h"

namespace {

Json textList(const QStringList& items) {
  Json list = Json::array();
  for (const QString& s : items) list.push_back(s.toStdString());
  return list;
}

QString devicePath(const QString& id, const char* action) {
  return QStringLiteral("/v1/devices/") + pathSegment(id) + QLatin1String(action);
}

}  // namespace

QCoro::Task<Json> Api::agentManifest() {
  const Json answer =
      co_await call(QStringLiteral("GET"), QStringLiteral("/v1/machine-agent/manifest"));
  co_return jsonMap(answer);
}

QCoro::Task<QString> Api::downloadAgentFile(QString name, QString file) {
  co_return co_await downloadTo(QStringLiteral("/v1/machine-agent/files/") + pathSegment(name),
                                std::move(file));
}

QCoro::Task<std::vector<Json>> Api::grantCatalog(std::optional<QString> platform) {
  QString path = QStringLiteral("/v1/machine-agent/grants");
  if (platform) path += QStringLiteral("?platform=") + queryComponent(*platform);
  const Json answer = co_await call(QStringLiteral("GET"), path);
  std::vector<Json> grants;
  if (answer.is_null()) co_return grants;
  const Json map = jsonMap(answer);
  auto it = map.find("grants");
  if (it == map.end()) co_return grants;
  // A "grants" that is not a list is a type error too.
  for (const Json& item : it->get_ref<const Json::array_t&>())
    if (item.is_object()) grants.push_back(item);
  co_return grants;
}

QCoro::Task<Json> Api::registerLocal(QString name, QStringList grants,
                                     std::optional<QString> device) {
  Json body = Json::object();
  body["name"] = name.toStdString();
  // This computer registers under the platform its agent is built for.
  body["platform"] = crypto::releasePlatformName().toStdString();
  body["grants"] = textList(grants);
  if (device) body["device"] = device->toStdString();
  const Json answer =
      co_await call(QStringLiteral("POST"), QStringLiteral("/v1/machines/local"), body);
  co_return jsonMap(answer);
}

QCoro::Task<Json> Api::wizardAction(QString id, QString action, std::optional<QStringList> names) {
  Json body = Json::object();
  body["action"] = action.toStdString();
  if (names) body["names"] = textList(*names);
  const Json answer = co_await call(QStringLiteral("POST"), devicePath(id, "/wizard"), body);
  co_return jsonMap(answer);
}

QCoro::Task<Json> Api::setGrants(QString id, QStringList grants, bool ask) {
  Json body = Json::object();
  body["grants"] = textList(grants);
  body["ask"] = ask;
  const Json answer = co_await call(QStringLiteral("PUT"), devicePath(id, "/grants"), body);
  co_return jsonMap(answer);
}

QCoro::Task<Json> Api::updateAgent(QString id) {
  const Json answer = co_await call(QStringLiteral("POST"), devicePath(id, "/agent/update"));
  co_return jsonMap(answer);
}
