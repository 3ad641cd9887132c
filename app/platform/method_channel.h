#pragma once

// Named method channels between the app and the runner that hosts it in the
// same process ("kavri/notify", "kavri/background", "kavri/window",
// "kavri/approval"). The runner serves the calls the app makes; the app
// listens for the few calls the runner makes into it ("open" on
// "kavri/notify"). Handlers run on the UI thread.
//
//   auto& channels = platform::MethodChannels::instance();
//   channels.serve("kavri/notify", handler);                  // runner side
//   Json answer = co_await channels.call("kavri/notify", "show", payload);
//
// Everything here is inline: the runner does not link the app library and
// reaches the one instance through the exported `velmora_channels`.

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/json.h"

// Header-only, as the runner takes this header without the app's libraries.
inline const QLoggingCategory& lcChannels() {
  static const QLoggingCategory category("velmora.channels");
  return category;
}

namespace platform {

// Nobody serves the channel.
class MissingChannel : public std::runtime_error {
 public:
  explicit MissingChannel(QString name)
      : std::runtime_error("no handler for channel " + name.toStdString()), channel(std::move(name)) {}
  QString channel;
};

// The handler does not know the method.
class NotImplemented : public std::runtime_error {
 public:
  explicit NotImplemented(QString name)
      : std::runtime_error("unknown method: " + name.toStdString()), method(std::move(name)) {}
  QString method;
};

// The platform refused the call; `code` says why ("denied", "unavailable", ...).
class PlatformError : public std::runtime_error {
 public:
  PlatformError(QString errorCode, const QString& message)
      : std::runtime_error(message.toStdString()), code(std::move(errorCode)) {}
  QString code;
};

// Answers one call. A method it does not know throws NotImplemented.
using MethodHandler = std::function<QCoro::Task<Json>(QString method, Json argument)>;

class MethodChannels {
 public:
  // The process's channels (inside the app library).
  static MethodChannels& instance();

  // The runner's side: answers the app's calls. An empty handler removes it.
  void serve(const QString& channel, MethodHandler handler) { _set(_served, channel, std::move(handler)); }
  bool served(const QString& channel) const { return _served.count(channel) > 0; }

  // The app calls the runner. MissingChannel when nobody serves it; the
  // handler's own errors pass through.
  QCoro::Task<Json> call(QString channel, QString method, Json argument = nullptr) {
    MethodHandler handler = _find(_served, channel);
    if (!handler) throw MissingChannel(channel);
    auto task = handler(std::move(method), std::move(argument));
    Json answer = co_await std::move(task);
    co_return answer;
  }

  // The app's side: answers the runner's calls. An empty handler removes it.
  void listen(const QString& channel, MethodHandler handler) { _set(_listening, channel, std::move(handler)); }
  bool listening(const QString& channel) const { return _listening.count(channel) > 0; }

  // The runner calls the app without waiting for an answer; failures are dropped.
  void tell(const QString& channel, const QString& method, Json argument = nullptr) {
    MethodHandler handler = _find(_listening, channel);
    if (!handler) return;
    _drop(handler(method, std::move(argument)));
  }

 private:
  using Table = std::map<QString, MethodHandler>;
  static void _set(Table& table, const QString& channel, MethodHandler handler) {
    if (handler)
      table[channel] = std::move(handler);
    else
      table.erase(channel);
  }
  static MethodHandler _find(const Table& table, const QString& channel) {
    auto it = table.find(channel);
    return it == table.end() ? MethodHandler{} : it->second;
  }
  static QCoro::Task<> _drop(QCoro::Task<Json> task) {
    try {
      co_await std::move(task);
    } catch (const std::exception& e) {
      logDroppedCall(e.what());
    } catch (...) {
      logDroppedCall(nullptr);
    }
  }
  // Outside the coroutine: the logging macro's holder has internal linkage and
  // must not become a field of a frame declared in a header.
  static void logDroppedCall(const char* why) {
    if (why)
      qCInfo(lcChannels()).noquote() << "a method call nobody waits for failed:" << why;
    else
      qCInfo(lcChannels()) << "a method call nobody waits for failed";
  }

  Table _served;
  Table _listening;
};

}  // namespace platform

// Exported by velmora-app for the runner.
#define VELMORA_CHANNELS_SYMBOL "velmora_channels"
using VelmoraChannelsEntry = platform::MethodChannels* (*)();
