// Terminal output end to end: recorded colour output through a loopback
// WebSocket relay, the session's decoder and the emulator model, with a
// painted frame per mebibyte, against the same bytes written straight into
// a bare libvterm screen.

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "bench_report.h"
#include "fake_ws_server.h"
#include "run_task.h"
#include "terminal/terminal_session.h"
#include "terminal/terminal_socket.h"
#include "terminal/terminal_view.h"

namespace {

constexpr qsizetype kTotal = 32 * 1024 * 1024;
constexpr qsizetype kFrame = 64 * 1024;

// Lines as a build log or `ls --color` would print them.
const QByteArray& recorded() {
  static const QByteArray bytes = [] {
    QByteArray out;
    out.reserve(kTotal + 256);
    for (int i = 0; out.size() < kTotal; ++i) {
      out += "\x1b[" + QByteArray::number(31 + i % 7) + "m" + QByteArray::number(i) + "\x1b[0m ";
      out += "\x1b[1;34msrc/terminal/file_" + QByteArray::number(i % 97) + ".cpp\x1b[0m ";
      out += "компиляция \xe2\x9c\x93 ok " + QByteArray(i % 40, '.') + "\r\n";
    }
    out.truncate(kTotal);
    return out;
  }();
  return bytes;
}

void BM_RelaySessionEmulator(benchmark::State& state) {
  const QByteArray& bytes = recorded();
  for (auto _ : state) {
    vtest::FakeWsServer relay;
    QObject::connect(&relay, &vtest::FakeWsServer::connected, &relay, [&relay, &bytes] {
      relay.sendText(QStringLiteral(R"({"type":"ready"})"));
      for (qsizetype at = 0; at < bytes.size(); at += kFrame) relay.sendBinary(bytes.mid(at, kFrame));
      relay.sendText(QStringLiteral(R"({"type":"exit","code":0})"));
    });
    auto api = std::make_shared<terminal::TerminalApi>(nullptr);
    api->_connector = [&relay](QString path) -> QCoro::Task<std::shared_ptr<terminal::TerminalSocket>> {
      co_return co_await terminal::connectTerminalSocket(relay.url(path).toEncoded(), {});
    };
    terminal::TerminalSession session(api, {}, terminal::TerminalInfo{"b", "b", "/ws"});
    terminal::TerminalView view(&session.terminal);
    view.resize(820, 420);
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    qsizetype seen = 0, painted = 0;
    QObject::connect(&session.terminal, &terminal::TermModel::changed, &view, [&] {
      seen += kFrame;
      if (seen - painted >= 1024 * 1024) {
        painted = seen;
        view.render(&frame);
      }
    });
    platform::quietly(session._open());
    if (!vtest::spinUntil([&] { return session.state == terminal::LinkState::exited; }, std::chrono::minutes(5)))
      state.SkipWithError("no exit");
    view.render(&frame);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_BareVterm(benchmark::State& state) {
  const QByteArray& bytes = recorded();
  for (auto _ : state) {
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    for (qsizetype at = 0; at < bytes.size(); at += kFrame) {
      vterm_input_write(vt, bytes.constData() + at, size_t(std::min(kFrame, bytes.size() - at)));
      vterm_screen_flush_damage(screen);
    }
    vterm_free(vt);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

BENCHMARK(BM_RelaySessionEmulator)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BareVterm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  recorded();
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double full = reporter.of("BM_RelaySessionEmulator").bytesPerSecond;
    const double bare = reporter.of("BM_BareVterm").bytesPerSecond;
    std::printf("relay+session+emulator %.1f MiB/s; bare libvterm %.1f MiB/s\n", full / 1048576.0,
                bare / 1048576.0);
    reportRatio("terminal/bare-vterm", full, bare, Want::AtLeast, 0.5);
  });
}
