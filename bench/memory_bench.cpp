// Memory of the chat screen after the big chat (10,000 messages) was loaded
// and scrolled from its newest end to its oldest, screen by screen, against
// a bare Qt window. Each side is a fresh process of this program, started
// the same way; each prints its proportional set size (Pss) once done. The
// local server runs here, in the parent: the app side signs in with a
// device key of its own (it prints the key, the parent answers with a
// session bound to it).
//
//   memory_bench            both sides and the figure
//   memory_bench --side app|bare     one side (the parent starts these)
//
// MEMORY_BENCH_WRAP=heaptrack starts the app side under that program; the
// side then exits at its figure, so what it holds shows as not freed.

#include "bench_report.h"

#include <malloc.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "api/api.h"
#include "api/device_proof.h"
#include "chat/chat_state.h"
#include "chat/chat_test_hooks.h"
#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_limits.h"
#include "fake_seed.h"
#include "fake_server.h"
#include "platform/file_shelf.h"
#include "platform/heap.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "state/app_state.h"
#include "ui/blocks/feed_view.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr int kWidth = 900, kHeight = 800;

// Pss of this process in KiB (0 when unknown).
long pssKib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

// The heap's live bytes (chunks in use, mmapped ones too) and the freed
// bytes its arenas keep, over all arenas.
struct Heap {
  double liveMb = 0, freedMb = 0;
};

Heap heapNow() {
  const struct mallinfo2 m = mallinfo2();
  return {double(m.uordblks + m.hblkhd) / (1 << 20), double(m.fordblks) / (1 << 20)};
}

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

int bareSide() {
  QWidget window;
  window.resize(kWidth, kHeight);
  window.show();
  settle();
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  window.render(&frame);
  std::printf("PSS %ld\n", pssKib());
  return 0;
}

int appSide(const QString& server) {
  platform::boundHeapArenas();  // as the app's entry does
  QTemporaryDir dir;
  const QString support = dir.path();
  AppTheme::install(kavriTheme(Brightness::light));

  auto api = std::make_shared<Api>(server, platform::Secrets::inMemory());
  vtest::runTask(api->deviceProof->ensureLoaded());
  std::printf("KEY %s\n", api->deviceProof->publicKey().toStdString().c_str());
  std::fflush(stdout);
  std::string access;
  if (!std::getline(std::cin, access) || access.empty()) return 2;
  api->signedIn(QString::fromStdString(access));

  int code = 0;
  {
    AppState s(api);
    s.shelfFor = [support](const QString& srv, const QString& user) {
      return FileShelf::of(srv, user, support);
    };
    s.me = Json{{"id", "u-anna"}, {"chat_bundle", 1}};
    s.shelf = FileShelf::of(server, QStringLiteral("u-anna"), support);
    vtest::runTask(s.refreshLists(), std::chrono::minutes(1));
    // The image the screens are rendered into is the benchmark's own.
    QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::white);
    settle();
    const Heap before = heapNow();
    Json row;
    for (const Json& r : s.threads())
      if (jsonString(r, "id") == QLatin1String(vtest::DemoLongChat::id)) row = r;
    if (row.is_null()) return 3;
    vtest::runTask(s.openThread(row), std::chrono::minutes(1));
    for (std::size_t before = 0; s.moreOlder && s.messages.size() > before;) {
      before = s.messages.size();
      vtest::runTask(s.loadOlder(), std::chrono::minutes(1));
    }
    const std::size_t loaded = s.messages.size();
    settle();
    const Heap records = heapNow();

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* screen = new ChatState(Chat{.state = &s}, chattest::testHooks(), &window);
    layout->addWidget(screen);
    window.resize(kWidth, kHeight);
    window.show();
    settle();
    screen->build();
    settle();
    feed::FeedView* view = screen->feedRows();
    if (!view) return 4;
    view->layoutNow();
    int screens = 0;
    for (qreal at = 0;; at += kHeight * 0.9) {
      view->jumpTo(std::min(at, view->maxOffset()));
      view->layoutNow();
      view->viewport()->render(&frame);
      QCoreApplication::processEvents();
      ++screens;
      if (view->offset() >= view->maxOffset()) break;
    }
    settle();
    const Heap after = heapNow();
    // Per loaded message: what the chat's records and its screen hold over
    // the state before the chat was opened.
    std::printf("HEAP %.1f %.1f %.1f %.1f %.1f %.1f %zu %d\n", before.liveMb, before.freedMb, records.liveMb,
                records.freedMb, after.liveMb, after.freedMb, loaded, screens);
    std::printf("PSS %ld\n", pssKib());
    std::fflush(stdout);
    if (qEnvironmentVariableIsSet("MEMORY_BENCH_WRAP")) std::exit(0);
    delete screen;
    s.dispose();
  }
  vtest::runTask(FileShelf::wipeAll(support), std::chrono::minutes(1));
  FileShelf::finishWrites();
  return code;
}

struct Side {
  long pssKib = 0;
  Heap before, records, after;  // the app side's heap before the chat, with its records, scrolled
  std::size_t messages = 0;
  int screens = 0;
};

// Starts this program as one side and reads what it prints.
Side runSide(const char* name, vtest::FakeAuth* auth, const std::string& server) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList args{QStringLiteral("--side"), QString::fromLatin1(name), QString::fromStdString(server)};
  QString program = QCoreApplication::applicationFilePath();
  if (const QString wrap = qEnvironmentVariable("MEMORY_BENCH_WRAP"); !wrap.isEmpty() && auth) {
    args.prepend(program);
    program = wrap;
  }
  p.start(program, args);
  Side out;
  while (p.state() != QProcess::NotRunning || p.canReadLine()) {
    if (!p.canReadLine() && !p.waitForReadyRead(600'000)) break;
    while (p.canReadLine()) {
      const std::string line = p.readLine().trimmed().toStdString();
      if (line.rfind("KEY ", 0) == 0 && auth) {
        const auto tokens = auth->mintSession(vtest::DemoAccount::login, line.substr(4));
        p.write((tokens.access + "\n").c_str());
      } else if (line.rfind("HEAP ", 0) == 0) {
        std::sscanf(line.c_str() + 5, "%lf %lf %lf %lf %lf %lf %zu %d", &out.before.liveMb, &out.before.freedMb,
                    &out.records.liveMb, &out.records.freedMb, &out.after.liveMb, &out.after.freedMb,
                    &out.messages, &out.screens);
      } else if (line.rfind("PSS ", 0) == 0) {
        out.pssKib = std::stol(line.substr(4));
      }
    }
  }
  p.waitForFinished(600'000);
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) out.pssKib = 0;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--side") {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (std::string(argv[2]) == "bare") return bareSide();
    if (argc >= 4 && std::string(argv[2]) == "app") return appSide(QString::fromLocal8Bit(argv[3]));
    return 2;
  }
  QCoreApplication app(argc, argv);
  vtest::FakeServer server;
  vtest::FakeAuth auth(server, vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
  vtest::FakeChats chats(server, auth);
  vtest::seedDemo(auth, chats, vtest::DemoOptions{.longChat = true});
  vtest::FakeLimits limits(auth);
  vtest::seedDemoAttachments(limits);

  const Side bare = runSide("bare", nullptr, server.baseUrl());
  const Side chat = runSide("app", &auth, server.baseUrl());
  server.stop();
  std::printf("Pss: bare window %.1f MB; the big chat (%zu messages) scrolled end to end (%d screens) %.1f MB\n",
              bare.pssKib / 1024.0, chat.messages, chat.screens, chat.pssKib / 1024.0);
  std::printf("heap, live / freed in the arenas: before the chat %.1f / %.1f MB; its records loaded %.1f / %.1f MB; "
              "scrolled end to end %.1f / %.1f MB\n",
              chat.before.liveMb, chat.before.freedMb, chat.records.liveMb, chat.records.freedMb, chat.after.liveMb,
              chat.after.freedMb);
  const double perMessage =
      chat.messages ? (chat.after.liveMb - chat.before.liveMb) * 1024.0 / double(chat.messages) : 0;
  const double recordsPerMessage =
      chat.messages ? (chat.records.liveMb - chat.before.liveMb) * 1024.0 / double(chat.messages) : 0;
  std::printf("live heap per loaded message: %.2f KB, of which its records %.2f KB (target under 4 KB)\n",
              perMessage, recordsPerMessage);
  const double above = chat.pssKib && bare.pssKib ? (chat.pssKib - bare.pssKib) / 1024.0 : 0;
  std::printf("above the bare window: %.1f MB (target under 100 MB)\n", above);
  reportRatio("memory-big-chat-pss-above-bare/100MB", above, 100.0, Want::AtMost, 1.0);
  reportRatio("memory-big-chat-heap-per-message/4KB", perMessage, 4.0, Want::AtMost, 1.0);
  return 0;
}
