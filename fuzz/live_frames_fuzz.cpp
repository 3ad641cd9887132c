// The live controller over the frames of a live socket as a server might
// send them: text frames that are not JSON, not objects, of unknown types or
// with members of any type, and binary frames of any length. Input: frames,
// each a kind byte (even: text, odd: binary), a 16-bit little-endian length
// and that many bytes.

#include <cstdint>

#include "api/terminal_socket.h"
#include "fuzz_check.h"
#include "platform/async.h"
#include "talk/live_controller.h"

namespace {

class Socket final : public TerminalSocket {
 public:
  void addBinary(const QByteArray&) override {}
  void addText(const QString&) override {}
  QCoro::Task<> close() override { co_return; }
  std::optional<int> closeCode() const override { return std::nullopt; }
  bool ended() const override { return false; }
  void text(const QString& t) { Q_EMIT textFrame(t); }
  void binary(const QByteArray& b) { Q_EMIT binaryFrame(b); }
};

class Player final : public talk::LivePlayer {
 public:
  QCoro::Task<> start() override { co_return; }
  void feed(QByteArray bytes) override { FUZZ_CHECK(bytes.size() % 2 == 0 && !bytes.isEmpty()); }
  QCoro::Task<> clear() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  void dispose() override {}
};

class Mic final : public talk::LiveMic {
 public:
  QCoro::Task<bool> start(int) override { co_return true; }
  QCoro::Task<> stop() override { co_return; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto socket = std::make_shared<Socket>();
  auto clock = std::make_shared<platform::DrivenClock>();
  talk::LiveDeviceMakers devices;
  devices.player = [] { return std::make_unique<Player>(); };
  devices.mic = [] { return std::make_unique<Mic>(); };
  devices.video = [] { return std::make_unique<talk::IoLiveVideoSource>(); };
  auto c = std::make_unique<talk::LiveController>(
      []() -> QCoro::Task<QString> { co_return QStringLiteral("t"); },
      [socket](QString, int) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
        co_return std::shared_ptr<TerminalSocket>(socket);
      },
      devices, clock);
  platform::quietly(c->start());
  std::size_t at = 0;
  while (at + 3 <= size) {
    const bool binary = data[at] & 1;
    const std::size_t n = std::min<std::size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    const char* body = reinterpret_cast<const char*>(data + at + 3);
    at += 3 + n;
    if (binary)
      socket->binary(QByteArray(body, qsizetype(n)));
    else
      socket->text(QString::fromUtf8(body, qsizetype(n)));
    clock->advance(std::chrono::milliseconds(40));
    FUZZ_CHECK(c->level() >= 0 && c->level() <= 1);
  }
  c->dispose();
  c.reset();
  return 0;
}
