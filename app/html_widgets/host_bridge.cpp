#include "html_widgets/host_bridge.h"

#include <QUrl>
#include <cmath>

#include "api/api_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.widgets")

namespace html_widgets {

namespace {

Json errorObject(int code, const QString& message) {
  Json e = Json::object();
  e["code"] = code;
  e["message"] = message.toStdString();
  return e;
}

}  // namespace

std::optional<QString> HostBridge::_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString t = jsTrim(QString::fromStdString(value.get<std::string>()));
  if (t.isEmpty()) return std::nullopt;
  return t;
}

void HostBridge::_run(const Json& message) const {
  if (!runScript) return;
  const QString json = QString::fromStdString(message.dump(-1, ' ', false, Json::error_handler_t::replace));
  runScript(QStringLiteral("window.__velmoraRecv(") + json + QStringLiteral(")"));
}

void HostBridge::_reply(const Json& id, std::optional<Json> result, std::optional<Json> error) const {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  if (error)
    m["error"] = std::move(*error);
  else
    m["result"] = result ? std::move(*result) : Json::object();
  _run(m);
}

void HostBridge::_note(const char* method, Json params) const {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["method"] = method;
  m["params"] = std::move(params);
  _run(m);
}

Json HostBridge::initializeResult() const {
  Json r = Json::object();
  r["protocolVersion"] = "2026-01-26";
  r["hostInfo"] = Json{{"name", "Velmora"}, {"version", "1"}};
  Json caps = Json::object();
  caps["openLinks"] = Json::object();
  caps["serverTools"] = Json::object();
  if (send) caps["message"] = Json{{"text", Json::object()}};
  r["hostCapabilities"] = std::move(caps);
  Json ctx = Json::object();
  ctx["theme"] = theme.toStdString();
  ctx["locale"] = "ru-RU";
  ctx["displayMode"] = "inline";
  ctx["availableDisplayModes"] = Json::array({"inline"});
  ctx["platform"] = "desktop";
  ctx["containerDimensions"] = Json{{"maxHeight", 900}};
  if (app && app->toolInfo) ctx["toolInfo"] = *app->toolInfo;
  r["hostContext"] = std::move(ctx);
  return r;
}

void HostBridge::onMessage(const QString& text) { platform::quietly(handle(text)); }

void HostBridge::deliver(std::shared_ptr<HostBridge> bridge, const QString& text) {
  platform::quietly([](std::shared_ptr<HostBridge> b, QString t) -> QCoro::Task<> {
    auto handling = b->handle(std::move(t));
    co_await std::move(handling);
  }(std::move(bridge), text));
}

QCoro::Task<> HostBridge::handle(QString text) {
  if (text.size() > kMaxMessage) co_return;
  Json message = jsonParseOrDiscarded(text);
  if (!message.is_object()) co_return;
  auto m = message.find("method");
  if (m == message.end() || !m->is_string()) co_return;
  const QString method = QString::fromStdString(m->get<std::string>());
  const auto idIt = message.find("id");
  const bool hasId = idIt != message.end();
  const Json id = hasId ? *idIt : Json();
  Json params = Json::object();
  if (auto p = message.find("params"); p != message.end() && p->is_object()) params = *p;
  const auto param = [&params](const char* key) -> Json {
    auto it = params.find(key);
    return it == params.end() ? Json() : *it;
  };
  try {
    if (method == QLatin1String("ui/resize") || method == QLatin1String("ui/size-change") ||
        method == QLatin1String("ui/notifications/size-changed")) {
      const Json h = param("height");
      if (h.is_number() && std::isfinite(h.get<double>()) && resize)
        resize(std::clamp(h.get<double>(), 120.0, 900.0));
    } else if (method == QLatin1String("ui/openLink") || method == QLatin1String("ui/open-link")) {
      if (const auto url = _text(param("url"))) {
        const QUrl u(*url);
        const QString scheme = u.scheme().toLower();
        if (u.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
            !u.host().isEmpty() && openLink)
          openLink(QString::fromUtf8(u.toEncoded()));
      }
      if (hasId) _reply(id, Json::object());
    } else if (method == QLatin1String("ui/copy")) {
      if (const auto t = _text(param("text")); t && copy) {
        auto copying = copy(t->left(kMaxCopy));
        co_await std::move(copying);
      }
      if (hasId) _reply(id, Json::object());
    } else if (method == QLatin1String("ui/send") || method == QLatin1String("ui/message")) {
      std::optional<QString> t = _text(param("text"));
      const Json content = param("content");
      if (!t && content.is_array()) {
        QStringList parts;
        for (const Json& item : content)
          if (item.is_object() && jsonText(item, "type") == QLatin1String("text")) {
            auto ti = item.find("text");
            if (ti != item.end() && ti->is_string()) parts << QString::fromStdString(ti->get<std::string>());
          }
        t = _text(Json(parts.join(QLatin1Char('\n')).toStdString()));
      } else if (!t && content.is_object()) {
        auto ti = content.find("text");
        if (ti != content.end()) t = _text(*ti);
      }
      bool sent = false;
      if (t && send) {
        auto sending = send(t->left(kMaxSend));
        sent = co_await std::move(sending);
      }
      if (hasId) _reply(id, Json{{"isError", !sent}});
    } else if (method == QLatin1String("ui/initialize")) {
      _reply(id, initializeResult());
    } else if (method == QLatin1String("ui/notifications/initialized")) {
      if (app) {
        _note("ui/notifications/tool-input", Json{{"arguments", app->input}});
        _note("ui/notifications/tool-result", app->result);
      }
    } else if (method.startsWith(QLatin1String("storage.")) &&
               (method == QLatin1String("storage.get") || method == QLatin1String("storage.set") ||
                method == QLatin1String("storage.keys") || method == QLatin1String("storage.clear"))) {
      if (hasId) {
        auto calling = _storageCall(method, id, params);
        co_await std::move(calling);
      }
    } else if (method == QLatin1String("tools/call")) {
      const std::optional<QString> name = _text(param("name"));
      if (!name || !toolCall) {
        if (hasId) _reply(id, std::nullopt, errorObject(-32601, QStringLiteral("tools/call is not available")));
        co_return;
      }
      const Json args = param("arguments").is_object() ? param("arguments") : Json::object();
      try {
        auto calling = toolCall(*name, args);
        Json answer = co_await std::move(calling);
        _reply(id, std::move(answer));
      } catch (const CallRefused&) {
        _reply(id, std::nullopt, errorObject(-32000, QStringLiteral("call refused")));
      } catch (const ApiError& e) {
        _reply(id, std::nullopt, errorObject(-32000, e.message));
      } catch (...) {
        logDropped(lcArea(), "tools/call");
        _reply(id, std::nullopt, errorObject(-32000, QStringLiteral("call failed")));
      }
    } else if (hasId) {
      _reply(id, std::nullopt, errorObject(-32601, QStringLiteral("unknown method")));
    }
  } catch (...) {
    logDropped(lcArea(), "a widget message");
  }
}

QCoro::Task<> HostBridge::_storageCall(QString method, Json id, Json params) {
  if (!storage) {
    _reply(id, std::nullopt, errorObject(-32601, QStringLiteral("storage is not available")));
    co_return;
  }
  std::shared_ptr<WidgetStorage> keep = storage;
  const Json key = params.contains("key") ? params["key"] : Json();
  try {
    if (method == QLatin1String("storage.get")) {
      auto getting = keep->get(key);
      Json value = co_await std::move(getting);
      _reply(id, Json{{"value", std::move(value)}});
    } else if (method == QLatin1String("storage.set")) {
      if (!params.contains("value")) throw StorageError(QStringLiteral("value is missing"), -32602);
      auto setting = keep->set(key, params["value"]);
      co_await std::move(setting);
      _reply(id, Json::object());
    } else if (method == QLatin1String("storage.keys")) {
      auto listing = keep->keys();
      const std::vector<QString> keys = co_await std::move(listing);
      Json list = Json::array();
      for (const QString& k : keys) list.push_back(k.toStdString());
      _reply(id, Json{{"keys", std::move(list)}});
    } else {
      auto clearing = keep->clear();
      co_await std::move(clearing);
      _reply(id, Json::object());
    }
  } catch (const StorageError& e) {
    _reply(id, std::nullopt, errorObject(e.code, e.message));
  } catch (...) {
    logDropped(lcArea(), "a storage call");
    _reply(id, std::nullopt, errorObject(-32000, QStringLiteral("storage failed")));
  }
}

}  // namespace html_widgets
