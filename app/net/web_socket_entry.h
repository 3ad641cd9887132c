#pragma once

// The WebSocket client behind a small interface. Qt WebSockets (with Qt
// Network and its TLS stack) lives in the library velmora-sockets beside the
// app, loaded at the first socket, so a start never pays for it.
//
// Events reach the callbacks on the thread that made the socket, from its
// event loop; a socket being destroyed calls nothing.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <utility>
#include <vector>

namespace net {

class WebSocketBackend {
 public:
  struct Events {
    std::function<void()> connected;
    std::function<void()> disconnected;
    std::function<void()> error;
    std::function<void(const QString&)> text;
    std::function<void(const QByteArray&)> binary;
    std::function<void()> pong;
  };

  virtual ~WebSocketBackend() = default;
  // `trustedPem`, when not empty, holds the only authorities a wss peer may
  // be signed by.
  virtual void open(const QUrl& url, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                    const QByteArray& trustedPem) = 0;
  // Bytes queued; fewer than the frame's when the socket is not open.
  virtual qint64 sendText(const QString& text) = 0;
  virtual qint64 sendBinary(const QByteArray& bytes) = 0;
  virtual void ping() = 0;
  virtual void close() = 0;
  virtual void abort() = 0;
  virtual bool isOpen() const = 0;
  // The peer's close code; 1006 for a link that dropped without one.
  virtual int closeCode() const = 0;
  virtual QString errorString() const = 0;

  Events events;
};

}  // namespace net

// The library's entry: a new socket the caller owns.
#define VELMORA_SOCKETS_ENTRY_SYMBOL "velmora_sockets_open"
using VelmoraSocketsEntry = net::WebSocketBackend* (*)();
