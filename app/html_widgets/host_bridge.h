#pragma once

// The app's side of a widget page's JSON-RPC 2.0 messages: resizing, links,
// copy and send, the MCP app handshake, tool calls of the app's server and
// the widget's storage. Answers go back into the page as a script
// "window.__velmoraRecv(<json>)".
//
//   HostBridge bridge;
//   bridge.runScript = [view](const QString& js) { view->runScript(js); };
//   bridge.onMessage(text);

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/json.h"
#include "html_widgets/widget_storage.h"

namespace html_widgets {

// Thrown by a tool-call action the user did not allow.
struct CallRefused : std::runtime_error {
  CallRefused() : std::runtime_error("call refused") {}
};

struct AppRecord {
  Json input = Json::object();
  Json result = Json::object();
  std::optional<Json> toolInfo;
};

class HostBridge {
 public:
  static constexpr qsizetype kMaxMessage = 262144;
  static constexpr int kMaxCopy = 100000;
  static constexpr int kMaxSend = 4000;

  std::shared_ptr<WidgetStorage> storage;
  std::function<void(const QString& script)> runScript;
  std::function<void(double height)> resize;
  std::function<void(const QString& url)> openLink;
  std::function<QCoro::Task<>(QString text)> copy;
  std::function<QCoro::Task<bool>(QString text)> send;  // none: sending is not offered
  std::function<QCoro::Task<Json>(QString tool, Json arguments)> toolCall;  // none: not an app
  std::optional<AppRecord> app;
  QString theme = QStringLiteral("light");

  // Handles one message of the page; the work runs as its own task.
  void onMessage(const QString& text);
  // The same, keeping the bridge alive until the message is handled.
  static void deliver(std::shared_ptr<HostBridge> bridge, const QString& text);
  // The same, completing when the message has been handled (tests).
  QCoro::Task<> handle(QString text);

  Json initializeResult() const;
  // The value trimmed when it is a text that is not blank.
  static std::optional<QString> _text(const Json& value);

 private:
  void _reply(const Json& id, std::optional<Json> result, std::optional<Json> error = std::nullopt) const;
  void _note(const char* method, Json params) const;
  void _run(const Json& message) const;
  QCoro::Task<> _storageCall(QString method, Json id, Json params);
};

}  // namespace html_widgets
