#pragma once

// One WebSocket of a terminal tab or of a live voice talk: the frames in
// arrival order, sending a frame, closing, and the close code. Opened along
// the entry route with a 15-second handshake limit and a 30-second ping
// watchdog, both on a clock tests drive.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "net/http_client.h"
#include "platform/link_clock.h"

namespace net {
class WebSocket;
}


class TerminalSocket : public QObject {
  Q_OBJECT

 public:
  ~TerminalSocket() override = default;
  virtual void addBinary(const QByteArray& bytes) = 0;
  virtual void addText(const QString& text) = 0;
  // Closes without a close code; completes once closed.
  virtual QCoro::Task<> close() = 0;
  // The code of a closed connection; none while open or when it had none.
  virtual std::optional<int> closeCode() const = 0;
  // The frames ended (closed, dropped or failed).
  virtual bool ended() const = 0;

 Q_SIGNALS:
  void binaryFrame(const QByteArray& bytes);
  void textFrame(const QString& text);
  // Once, after the last frame; `error` is empty for a plain close.
  void done(const QString& error);
};

struct SocketTimes {
  std::chrono::milliseconds handshake{15000};
  std::chrono::milliseconds ping{30000};
};

class IoTerminalSocket final : public TerminalSocket {
  Q_OBJECT

 public:
  // Takes over an open socket.
  IoTerminalSocket(net::WebSocket* socket, std::shared_ptr<platform::LinkClock> clock, std::chrono::milliseconds ping);
  ~IoTerminalSocket() override;
  void addBinary(const QByteArray& bytes) override;
  void addText(const QString& text) override;
  QCoro::Task<> close() override;
  std::optional<int> closeCode() const override { return _closeCode; }
  bool ended() const override { return _ended; }

 private:
  void _ping();
  void _end(const QString& error);

  QPointer<net::WebSocket> _ws;
  std::shared_ptr<platform::LinkClock> _clock;
  std::chrono::milliseconds _every;
  std::shared_ptr<void> _pingTimer;
  bool _pongDue = false;
  bool _ended = false;
  std::optional<int> _closeCode;
};

// Opens the socket; failures (time-out, refused upgrade as ApiError with its
// status, network error as net::HttpError) reach the caller.
QCoro::Task<std::shared_ptr<TerminalSocket>> connectTerminalSocket(
    QByteArray url, net::HttpHeaders headers,
    std::shared_ptr<platform::LinkClock> clock = platform::LinkClock::system(), SocketTimes times = {});

