// An idle minute of a signed-in client on the demo account after ten chats
// were opened and left: the four list refreshes of the home screen's poll
// (one every 15 s on a driven clock), each with the background chat sync pass
// it schedules. Counts the requests the server got against the schedule: per
// refresh the projects, the chat list and the notices check; the models and
// the machines once a minute; no chat that did not change.

#include "bench_report.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <string>

#include "api/api.h"
#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_seed.h"
#include "fake_server.h"
#include "platform/file_shelf.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "state/app_state.h"
#include "app_state_peer.h"

namespace {

constexpr int kSeen = 10;
constexpr int kRefreshes = 4;  // one every 15 s
// Per refresh: projects, chat list, notices check; once a minute: models, machines.
constexpr int kScheduled = kRefreshes * 3 + 2;

// "/v1/threads/<id>/bundle" and the like become "/v1/threads/*/bundle".
std::string kindOf(const vtest::RecordedRequest& r) {
  const std::string prefix = "/v1/threads/";
  if (r.path.rfind(prefix, 0) == 0) {
    const auto slash = r.path.find('/', prefix.size());
    if (slash != std::string::npos) return prefix + "*" + r.path.substr(slash);
  }
  return r.path;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString support = dir.path();

  int asked = 0;
  std::map<std::string, int> kinds;
  {
    vtest::FakeServer server;
    vtest::FakeAuth auth(server, vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
    vtest::FakeChats chats(server, auth);
    vtest::seedDemo(auth, chats, vtest::DemoOptions{.longChat = false}, std::chrono::system_clock::now());

    auto api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), platform::Secrets::inMemory());
    vtest::runTask(api->deviceProof->ensureLoaded());
    auto tokens = auth.mintSession(vtest::DemoAccount::login, api->deviceProof->publicKey().toStdString());
    api->signedIn(QString::fromStdString(tokens.access));

    AppState s(api);
    s.shelfFor = [support](const QString& server, const QString& user) {
      return FileShelf::of(server, user, support);
    };
    AppStatePeer::chatSyncEnabled(s) = false;
    QDateTime now = QDateTime::currentDateTimeUtc();
    AppStatePeer::clock(s) = [&now] { return now; };
    s.me = Json{{"id", "u-anna"}, {"chat_bundle", 1}};
    s.shelf = FileShelf::of(QString::fromStdString(server.baseUrl()), QStringLiteral("u-anna"), support);
    vtest::runTask(s.refreshLists(), std::chrono::minutes(1));
    int opened = 0;
    const Json rows = s.threads();
    for (const Json& row : rows) {
      if (opened == kSeen) break;
      if (!row.is_object() || jsonTrue(row, "archived")) continue;
      vtest::runTask(s.openThread(row), std::chrono::minutes(1));
      ++opened;
    }
    s.newChat();
    vtest::runTask(AppStatePeer::_syncChatCache(s), std::chrono::minutes(1));

    server.clearRequests();
    for (int i = 0; i < kRefreshes; ++i) {
      now = now.addSecs(15);
      vtest::runTask(s.refreshLists(), std::chrono::minutes(1));
      vtest::runTask(AppStatePeer::_syncChatCache(s), std::chrono::minutes(1));
    }
    for (const auto& r : server.requests()) {
      ++asked;
      ++kinds[kindOf(r)];
    }
    s.dispose();
    vtest::runTask(FileShelf::wipeAll(support), std::chrono::minutes(1));
    server.stop();
  }

  std::printf("idle minute after %d chats seen: %d requests (schedule %d)\n", kSeen, asked, kScheduled);
  for (const auto& [kind, n] : kinds) std::printf("  %3d  %s\n", n, kind.c_str());
  reportRatio("idle-requests/schedule", asked, kScheduled, Want::AtMost, 1.0);
  return 0;
}
