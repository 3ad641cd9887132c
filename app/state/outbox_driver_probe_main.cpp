// Sends messages through a session's outbox until it is empty, keeping the
// outbox in a preference file; the outbox's crash test kills it at every
// step of a flush and starts it again on the same file.
//
//   outbox_driver <server> <preference file> [--post | --upload | --big]
//
// It prints "key <public key>" and reads the line "token <access token>".
// With --post it writes three messages into a new chat and three into each
// of the chats "c1" and "c2" (the first of "c1" with the uploaded file
// "kept.txt"), prints "posted <new chat> <ids in order>" once they are on
// the disk, and sends them; with --upload it writes one message with a
// file into "c1" and one without into "c2" and prints "posted <ids>" while
// the file is still on its way; with --big it writes one message of 17 MB
// into "c1" and prints "posted <id>"; without any, it sends what the disk
// holds. At the end it prints "done <left> <failed>" and exits.

#include <QCoreApplication>
#include <QTimer>
#include <QCoroTimer>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "api/api.h"
#include "api/device_proof.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "state/app_state.h"
#include "app_state_peer.h"

namespace {

using platform::quietly;

enum class Mode { send, post, upload, big };

QCoro::Task<> tick() {
  QTimer timer;
  timer.start(std::chrono::milliseconds(5));
  co_await qCoro(timer).waitForTimeout();
}

// Prints the device key and takes the access token; false without one.
QCoro::Task<bool> signIn(std::shared_ptr<Api> api) {
  auto load = api->deviceProof->ensureLoaded();
  co_await std::move(load);
  std::printf("key %s\n", api->deviceProof->publicKey().toStdString().c_str());
  std::fflush(stdout);
  std::string line;
  if (!std::getline(std::cin, line) || line.rfind("token ", 0) != 0) co_return false;
  api->signedIn(QString::fromStdString(line.substr(6)));
  co_return true;
}

QCoro::Task<> postBig(AppState& s) {
  s.currentThread = Json{{"id", "c1"}};
  s.post(QString(17 * 1024 * 1024 / 2, QChar(0x044F)));
  auto saved = AppStatePeer::_outboxOnDisk(s);
  co_await std::move(saved);
  std::printf("posted %s\n", s.outbox().unsent.back().id.toStdString().c_str());
  std::fflush(stdout);
}

QCoro::Task<> postWithUpload(AppState& s) {
  QStringList ids;
  s.currentThread = Json{{"id", "c1"}};
  quietly(s.attach(QStringLiteral("kept.txt"), QByteArray("K")));
  while (s.composerUploads.empty()) co_await tick();
  s.post(QStringLiteral("c1: с файлом"));
  ids << s.outbox().unsent.back().id;
  s.currentThread = Json{{"id", "c2"}};
  s.post(QStringLiteral("c2: без файла"));
  ids << s.outbox().unsent.back().id;
  auto saved = AppStatePeer::_outboxOnDisk(s);
  co_await std::move(saved);
  std::printf("posted %s\n", ids.join(u' ').toStdString().c_str());
  std::fflush(stdout);
}

QCoro::Task<> postMany(AppState& s) {
  QStringList ids;
  auto collect = [&] { ids << s.outbox().unsent.back().id; };
  s.newChat();
  const auto chat = s.post(QStringLiteral("Новый чат: первое"));
  collect();
  s.post(QStringLiteral("Новый чат: второе"));
  collect();
  s.post(QStringLiteral("Новый чат: третье"));
  collect();
  for (const char* id : {"c1", "c2"}) {
    s.currentThread = Json{{"id", id}};
    if (std::string_view(id) == "c1") {
      // Its upload ends before the message is written.
      quietly(s.attach(QStringLiteral("kept.txt"), QByteArray("kept file")));
      while (!s.composerUploads.empty() || s.composerAttachments.empty()) co_await tick();
    }
    for (int i = 1; i <= 3; ++i) {
      s.post(QStringLiteral("%1: сообщение %2").arg(QString::fromLatin1(id)).arg(i));
      collect();
    }
  }
  auto saved = AppStatePeer::_outboxOnDisk(s);
  co_await std::move(saved);
  std::printf("posted %s %s\n", chat.value_or(QString()).toStdString().c_str(),
              ids.join(u' ').toStdString().c_str());
  std::fflush(stdout);
}

// Flushes until a flush sends nothing more, then reports what is left.
QCoro::Task<> sendAll(AppState& s) {
  for (;;) {
    const std::size_t before = s.outbox().unsent.size();
    auto run = s.flushOutbox();
    co_await run->settle();
    if (s.outbox().unsent.empty() || s.outbox().unsent.size() == before) break;
  }
  auto saved = AppStatePeer::_outboxOnDisk(s);
  co_await std::move(saved);
  int failed = 0;
  for (const OutboxItem& item : s.outbox().unsent) failed += bool(item.error);
  std::printf("done %d %d\n", int(s.outbox().unsent.size()), failed);
  for (const OutboxItem& item : s.outbox().unsent)
    std::printf("left %s %s\n", item.id.toStdString().c_str(), item.error.value_or(QString()).toStdString().c_str());
  std::fflush(stdout);
}

QCoro::Task<> run(std::shared_ptr<Api> api, std::shared_ptr<platform::Prefs> prefs, Mode mode) {
  auto signing = signIn(api);
  if (!co_await std::move(signing)) {
    QCoreApplication::exit(2);
    co_return;
  }

  auto state = new AppState(api);
  AppState& s = *state;
  s.prefs = prefs.get();
  AppStatePeer::keepNothing(s);
  s.me = Json{{"id", "anna"}};
  s.setThreads(Json::array({Json{{"id", "c1"}, {"title", "Один"}}, Json{{"id", "c2"}, {"title", "Два"}}}));
  s.modelsMissing = false;
  s.composerModel = QStringLiteral("m1");
  auto loading = AppStatePeer::_loadOutbox(s);
  co_await std::move(loading);
  if (mode == Mode::big) {
    auto posting = postBig(s);
    co_await std::move(posting);
  } else if (mode == Mode::upload) {
    auto posting = postWithUpload(s);
    co_await std::move(posting);
  } else if (mode == Mode::post) {
    auto posting = postMany(s);
    co_await std::move(posting);
  } else {
    AppStatePeer::_localChats(s);
    quietly(AppStatePeer::_retryOutbox(s));
  }
  auto sending = sendAll(s);
  co_await std::move(sending);
  s.dispose();
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fputs("usage: outbox_driver <server> <preference file> [--post | --upload]\n", stderr);
    return 2;
  }
  std::shared_ptr<platform::Prefs> prefs = std::make_shared<platform::FilePrefs>(QString::fromLocal8Bit(argv[2]));
  auto api = std::make_shared<Api>(QString::fromLocal8Bit(argv[1]), platform::Secrets::inMemory());
  const std::string flag = argc > 3 ? argv[3] : "";
  const Mode mode = flag == "--post"     ? Mode::post
                    : flag == "--upload" ? Mode::upload
                    : flag == "--big"    ? Mode::big
                                         : Mode::send;
  QTimer::singleShot(0, [api, prefs, mode] { quietly(run(api, prefs, mode)); });
  return app.exec();
}
