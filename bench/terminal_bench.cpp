// Terminal output end to end: recorded colour output through a loopback
// WebSocket relay, the session's decoder and the emulator model, with a
// painted frame per mebibyte, against the same bytes written straight into
// a bare libvterm screen.

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QThread>

#include "bench_report.h"
#include "fake_ws_server.h"
#include "run_task.h"
#include "terminal/terminal_session.h"
#include "api/terminal_socket.h"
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
  // The relay is a peer of its own: it frames and sends on its own thread.
  QThread relayThread;
  auto* anchor = new QObject;
  anchor->moveToThread(&relayThread);
  relayThread.start();
  for (auto _ : state) {
    vtest::FakeWsServer* relayPtr = nullptr;
    QMetaObject::invokeMethod(
        anchor,
        [&relayPtr, &bytes] {
          auto* r = new vtest::FakeWsServer();
          QObject::connect(r, &vtest::FakeWsServer::connected, r, [r, &bytes] {
            r->sendText(QStringLiteral(R"({"type":"ready"})"));
            for (qsizetype at = 0; at < bytes.size(); at += kFrame) r->sendBinary(bytes.mid(at, kFrame));
            r->sendText(QStringLiteral(R"({"type":"exit","code":0})"));
          });
          relayPtr = r;
        },
        Qt::BlockingQueuedConnection);
    vtest::FakeWsServer& relay = *relayPtr;
    auto api = std::make_shared<terminal::TerminalApi>(nullptr);
    api->_connector = [&relay](QString path) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
      co_return co_await connectTerminalSocket(relay.url(path).toEncoded(), {});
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
    QMetaObject::invokeMethod(relayPtr, [relayPtr] { delete relayPtr; }, Qt::BlockingQueuedConnection);
  }
  QMetaObject::invokeMethod(anchor, [anchor] { delete anchor; }, Qt::BlockingQueuedConnection);
  relayThread.quit();
  relayThread.wait();
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

// The size in cells the painted side's view gives its emulator.
std::pair<int, int> viewCells() {
  static const std::pair<int, int> size = [] {
    terminal::TermModel model;
    terminal::TerminalView view(&model);
    view.resize(820, 420);
    return std::pair{model.cols(), model.rows()};
  }();
  return size;
}

void BM_BareVterm(benchmark::State& state) {
  const QByteArray& bytes = recorded();
  const auto [cols, rows] = viewCells();
  for (auto _ : state) {
    VTerm* vt = vterm_new(rows, cols);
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
