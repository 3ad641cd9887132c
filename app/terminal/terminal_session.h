#pragma once

// One terminal tab's session: it owns one socket at a time, the emulator
// model, the streaming UTF-8 decoder and the two one-shot modifier latches;
// it reconnects after 1, 2, 4, 8 and then 15 seconds, twelve times, and
// ignores every callback of a connection that is no longer current.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <memory>
#include <optional>

#include "machines/link_clock.h"
#include "terminal/term_model.h"
#include "terminal/terminal_api.h"
#include "terminal/utf8_stream.h"

namespace terminal {

enum class LinkState { connecting, live, reconnecting, lost, exited, closed, replaced };

struct TermKeys {
  // The byte Ctrl gives a one-character text; none for others.
  static std::optional<char> ctrl(const QString& character);
};

class TerminalSession : public QObject {
  Q_OBJECT

 public:
  TerminalSession(std::shared_ptr<TerminalApi> api, TerminalTarget target, TerminalInfo info,
                  std::shared_ptr<machines::LinkClock> clock = machines::LinkClock::system());
  ~TerminalSession() override;

  std::shared_ptr<TerminalApi> api;
  TerminalTarget target;
  TerminalInfo info;
  TermModel terminal;
  static constexpr std::array<int, 12> delays{1, 2, 4, 8, 15, 15, 15, 15, 15, 15, 15, 15};
  bool ctrlLatch = false;
  bool altLatch = false;
  QString title;
  LinkState state = LinkState::connecting;
  std::optional<qint64> exitCode;
  std::optional<QString> notice;
  int attempts = 0;
  bool disposed = false;
  quint64 generation = 0;
  int lastCols = 0, lastRows = 0;

  QCoro::Task<> _open();
  void sendBytes(const QByteArray& bytes);
  void retry();
  QString selectedText(const std::optional<TermRange>& range) const;
  QCoro::Task<> shutdown();
  void dispose();

  void setCtrlLatch(bool on);
  void setAltLatch(bool on);
  bool hasSocket() const { return bool(_socket); }

  void _onOutput(const QString& text);
  void _sendResize(int cols, int rows);

 Q_SIGNALS:
  void changed();

 private:
  void _notify();
  void _listen(quint64 gen);
  void _frameBinary(quint64 gen, const QByteArray& bytes);
  void _frameText(quint64 gen, const QString& text);
  void _dropped(quint64 gen, std::exception_ptr failure);
  QCoro::Task<> _closeSocket();
  void _clearScreen();
  void _cancelSubscription();

  std::shared_ptr<machines::LinkClock> _clock;
  std::shared_ptr<TerminalSocket> _socket;
  QList<QMetaObject::Connection> _subscription;
  std::optional<Utf8Stream> _decoder;
  std::shared_ptr<void> _reconnectTimer;
};

}  // namespace terminal
