#include "terminal/terminal_api.h"

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/vault_reveal.h"
#include "core/failures.h"
#include "core/server_words.h"
#include "core/url_path.h"
#include "net/http_client.h"
#include "platform/async.h"
#include "api/terminal_socket.h"

VELMORA_LOG_AREA("velmora.terminal")

namespace terminal {

bool safeSocketPath(const QString& path) {
  return path.startsWith(u'/') && !path.contains(QLatin1String("//")) && !path.contains(u'@') &&
         !path.contains(u'\\');
}

TerminalTarget TerminalTarget::fromJson(const Json& j) {
  TerminalTarget t;
  if (jsonPresent(j, "kind")) t.kind = jsonMemberText(j, "kind");
  t.id = jsonMemberText(j, "id");
  t.title = jsonMemberText(j, "title");
  t.subtitle = jsonMemberText(j, "subtitle");
  const Json* online = jsonFind(j, "online");
  t.online = !(online && online->is_boolean() && !online->get<bool>());
  return t;
}

Json TerminalTarget::toJson() const {
  return Json{{"kind", kind.toStdString()}, {"id", id.toStdString()}};
}

bool TerminalTarget::needsProof() const {
  return kind == QLatin1String("machine") || kind == QLatin1String("ssh");
}

TerminalApi::TerminalApi(std::shared_ptr<Api> api, std::shared_ptr<DeviceBiometrics> biometrics)
    : _biometrics(biometrics ? std::move(biometrics) : std::make_shared<DeviceBiometrics>()), _api(std::move(api)) {
  _connector = [this](QString path) { return _connect(std::move(path)); };
}

QCoro::Task<std::vector<TerminalTarget>> TerminalApi::targets() {
  std::shared_ptr<Api> api = _api;
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/terminal/targets"));
  const Json answer = co_await std::move(call);
  std::vector<TerminalTarget> out;
  const Json* list = jsonFind(answer, "targets");
  if (!list || !list->is_array()) co_return out;
  for (const Json& entry : *list)
    if (entry.is_object()) out.push_back(TerminalTarget::fromJson(entry));
  co_return out;
}

QCoro::Task<TerminalInfo> TerminalApi::create(TerminalTarget target) {
  std::shared_ptr<Api> api = _api;
  Json body{{"target", target.toJson()}, {"cols", 80}, {"rows", 24}};
  auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/terminal/sessions"), std::move(body));
  const Json answer = co_await std::move(call);
  TerminalInfo info;
  info.id = jsonMemberText(answer, "id");
  info.title = jsonPresent(answer, "title") ? jsonMemberText(answer, "title") : target.title;
  info.ws = jsonPresent(answer, "ws") ? jsonMemberText(answer, "ws")
                                      : QStringLiteral("/v1/terminal/sessions/") + pathSegment(info.id) +
                                            QStringLiteral("/ws");
  co_return info;
}

QCoro::Task<> TerminalApi::close(QString id) {
  std::shared_ptr<Api> api = _api;
  try {
    auto call = api->call(QStringLiteral("DELETE"), QStringLiteral("/v1/terminal/sessions/") + pathSegment(id));
    co_await std::move(call);
  } catch (...) {
    logDropped(lcArea(), "deleting a terminal session");
  }
}

namespace {
struct Asked {
  platform::Latch settled;
  std::optional<bool> answer;
};

QCoro::Task<> askAvailable(std::shared_ptr<DeviceBiometrics> device, std::shared_ptr<Asked> asked) {
  bool answer = false;
  try {
    auto task = device->available();
    answer = co_await std::move(task);
  } catch (...) {
    logDropped(lcArea(), "asking for device authentication");
    asked->settled.set();
    co_return;
  }
  asked->answer = answer;
  asked->settled.set();
}
}  // namespace

QCoro::Task<bool> TerminalApi::confirmOwner(TerminalTarget target) {
  if (!target.needsProof()) co_return true;
  std::shared_ptr<DeviceBiometrics> device = _biometrics;
  auto clock = clockForTimeouts ? clockForTimeouts : machines::LinkClock::system();
  // A check that fails or does not answer in time refuses.
  auto asked = std::make_shared<Asked>();
  auto timer = clock->after(availableWait, [asked] { asked->settled.set(); });
  platform::quietly(askAvailable(device, asked));
  co_await asked->settled.wait();
  timer.reset();
  if (!asked->answer) co_return false;
  if (!*asked->answer) co_return true;
  try {
    auto confirm = device->confirm(QStringLiteral("Открыть терминал «") + target.title + QStringLiteral("»"));
    co_return co_await std::move(confirm);
  } catch (...) {
    logDropped(lcArea(), "confirming the device owner");
    co_return false;
  }
}

QCoro::Task<std::shared_ptr<TerminalSocket>> TerminalApi::connect(QString path) {
  auto connector = _connector;
  co_return co_await connector(std::move(path));
}

QCoro::Task<std::shared_ptr<TerminalSocket>> TerminalApi::_connect(QString path) {
  std::shared_ptr<Api> api = _api;
  auto clock = clockForTimeouts ? clockForTimeouts : machines::LinkClock::system();
  // A path that could move the credentials to another host is refused.
  if (!safeSocketPath(path)) throw ApiError(404, QStringLiteral("bad_socket_path"));
  try {
    auto warm = api->call(QStringLiteral("GET"), QStringLiteral("/v1/terminal/sessions"));
    co_await std::move(warm);
  } catch (...) {
    logDropped(lcArea(), "the session list before a terminal socket");
  }
  Api::SocketTarget to = api->socketTarget(path);
  co_return co_await connectTerminalSocket(to.url, to.headers, clock);
}

QString terminalError(std::exception_ptr error) {
  if (auto e = failureAs<ApiError>(error)) {
    const int s = e->status;
    const QString& m = e->message;
    const QString limit = QStringLiteral("Открыто слишком много сеансов (не больше 4). Закройте один и попробуйте снова");
    if (s == 403 && m.contains(QLatin1String("terminal_not_allowed")))
      return QStringLiteral("Включите право «Терминал» для машины в Настройки → Машины");
    if (s == 403) return QStringLiteral("Нет доступа к этому устройству");
    if (s == 404) return QStringLiteral("Устройство не найдено");
    if (s == 409 && m.contains(QLatin1String("terminal_limit"))) return limit;
    if (s == 409 && m.contains(serverwords::kMachineAway))
      return QStringLiteral("Машина не в сети. Запустите на ней агента Velmora");
    if (s == 409 || s == 429) return limit;
    if (s == 503) return QStringLiteral("Устройство не отвечает. Проверьте, что оно включено");
  }
  return QStringLiteral("Не получилось открыть терминал. ") + humanError(error);
}

}  // namespace terminal
