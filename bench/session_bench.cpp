// A session of mixed use, compressed in time: one app process against the
// local server does, round after round, what half an hour of use does: the
// four chats of big replies opened again and again, a message sent and its
// streamed reply of rich blocks followed, the files chat with its videos
// played and left, a local page in the side browser then the panel closed,
// the media studio making a picture, the assistant asked and answering, the
// 12-page PDF paged through and the settings opened and closed. The resident
// set is sampled every 50 ms and after each step. It reports:
//  - the peak resident set over the session, against 300 MB;
//  - the resident set at the end, 6 s after the side browser and the video
//    were closed and a plain chat shown, against 250 MB;
//  - the anonymous memory's growth from the end of the second round (every
//    screen seen) to the end of the last, against 10 MiB;
//  - the heap's live bytes at the rounds' ends from the second: their
//    least-squares slope over a 30-minute session (kRoundsIn30Min), against
//    10 MiB; the anonymous memory's slope is printed beside it.
// The figures above a bare window's resident set are printed beside them.
//
//   session_bench            both sides and the figures
//   SESSION_BENCH_ROUNDS=N   rounds of the session (at least 3; 8 unless set)
//   SESSION_BENCH_WRAP=heaptrack starts the app side under that program
//   SESSION_BENCH_SMAPS=1    prints each step's peak and the resident set by mapping and the heap's arenas at the end

#include "app_side.h"
#include "bench_report.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "chat_state_peer.h"
#include "chat/composer_box.h"
#include "fake_chats.h"
#include "fake_files.h"
#include "fake_files_view.h"
#include "fake_assistant.h"
#include "fake_home.h"
#include "fake_limits.h"
#include "fake_media.h"
#include "fake_replies.h"
#include "fake_seed_blocks.h"
#include "fake_seed_cards.h"
#include "fake_seed_charts.h"
#include "fake_seed_tables.h"
#include "fake_sending.h"
#include "fake_server.h"
#include "fake_turns.h"
#include "media/media_composer.h"

namespace {

using namespace appside;

constexpr double kPeakMb = 300.0;    // the resident set at its highest
constexpr double kEndMb = 250.0;     // once the side browser and the video are closed
constexpr double kCreepMib = 10.0;   // growth from the second round's end
constexpr int kRounds = 8;
// Half an hour of the session at about 18 s a round, the pace of a 60-round
// run here.
constexpr int kRoundsIn30Min = 100;

int rounds() {
  const int asked = qEnvironmentVariableIntValue("SESSION_BENCH_ROUNDS");
  return asked >= 3 ? asked : kRounds;
}

long anonKib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long kib = 0;
  while (in >> key) {
    if (key == "Anonymous:") {
      in >> kib;
      return kib;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// The least-squares slope of `y` over its index: growth a round.
double slope(const std::vector<double>& y) {
  const double n = double(y.size());
  if (y.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double x = double(i);
    sx += x;
    sy += y[i];
    sxx += x * x;
    sxy += x * y[i];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

std::string loadNow() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

// The highest resident set seen, sampled by a timer and after each step.
struct Peak {
  long kib = 0;
  long stepKib = 0;  // since the step began
  QTimer timer;
  Peak() {
    QObject::connect(&timer, &QTimer::timeout, [this] { sample(); });
    timer.start(50);
  }
  void sample() {
    const long now = rssKib();
    kib = std::max(kib, now);
    stepKib = std::max(stepKib, now);
  }
};

// Sends `text` through the open chat's composer and follows its reply to the end.
bool sendAndFollow(Session& x, const QString& text) {
  ComposerField* field = x.chat->composerView() ? x.chat->composerView()->box()->field() : nullptr;
  if (!field) return false;
  const std::size_t before = x.s.messages.size();
  field->setValue(text);
  vtest::runTask(ChatStatePeer::_send(*x.chat), std::chrono::minutes(1));
  const bool ended = spinUntil([&] { return x.s.liveTurn.is_null() && x.s.messages.size() >= before + 2; },
                               std::chrono::seconds(60));
  feed::FeedView* view = x.chat->feedRows();
  if (view) {
    view->layoutNow();
    view->viewport()->render(&frame());
  }
  idle(150);
  return ended;
}

// A picture made in the studio: the mode picked, the prompt sent, the job's
// card on screen while it is polled to its end and its pictures load.
bool studioPicture(Session& x, int n) {
  const std::shared_ptr<MediaComposer> studio = MediaComposer::of(x.s.api);
  if (!studio->catalogAnswered()) {
    studio->refresh(x.s);
    spinUntil([&] { return studio->catalogAnswered(); });
  }
  const auto mode = studio->catalog() ? studio->catalog()->mode(QStringLiteral("image.create")) : std::nullopt;
  if (!mode || !studio->pick(x.s, *mode, ChatStatePeer::_draftKey(*x.chat))) return false;
  idle(50);
  const std::size_t before = x.s.messages.size();
  x.chat->composerView()->box()->field()->setValue(QStringLiteral("Кот в шляпе, вариант %1").arg(n));
  vtest::runTask(ChatStatePeer::_send(*x.chat), std::chrono::minutes(1));
  const bool sent = spinUntil([&] { return x.s.messages.size() >= before + 2; });
  feed::FeedView* view = x.chat->feedRows();
  for (int i = 0; i < 20 && view; ++i) {
    view->jumpTo(view->maxOffset());
    view->layoutNow();
    idle(200);
    view->viewport()->render(&frame());
  }
  studio->leave(x.s);
  idle(50);
  return sent;
}

// The assistant's chat opened and asked.
bool assistantTurn(Session& x, int n) {
  std::string id;
  try {
    id = vtest::runTask(x.s.assistant().thread(), std::chrono::minutes(1)).toStdString();
  } catch (...) {
    return false;
  }
  return !id.empty() && x.openChat(id) && sendAndFollow(x, QStringLiteral("Что у меня сегодня, %1?").arg(n));
}

struct Step {
  const char* name;
  std::function<bool(int round)> run;
};

int runApp(const QString& server) {
  AppSide side;
  if (!side.start(server)) return 2;
  {
    AppState s(side.api, false, side.wiring);
    side.begin(s, server);
    Session x(s, side.pages.url("/"));
    idle(200);
    Peak peak;
    std::printf("RSS start %ld\n", rssKib());

    std::vector<std::string> plain;
    for (const Json& r : s.threads()) {
      const std::string id = jsonString(r, "id").value_or(QString()).toStdString();
      if (id.rfind("c-", 0) == 0 && id != vtest::DemoFilesChat::id && plain.size() < 5) plain.push_back(id);
    }
    if (plain.empty()) return 3;
    const std::vector<std::string> rich = {vtest::DemoChartsChat::id, vtest::DemoCardsChat::id,
                                           vtest::DemoBlocksChat::id, vtest::DemoTablesChat::id};
    const QByteArray pdf = QByteArray::fromStdString(vtest::demoPdf(12, {2, 5, 7, 11}));
    const bool browsing = browser::webEngineBuilt() && browser::browserPanelOf(x.chat)->engines();
    // The rounds end in a chat nobody writes to, so what they read is not the
    // shown chat's new messages; the others take the sent ones in turn.
    const std::string home = plain.front();
    if (plain.size() > 1) plain.erase(plain.begin());
    const auto plainOf = [&](int round) { return plain[std::size_t(round) % plain.size()]; };

    const std::vector<Step> steps = {
        {"rich-chats",
         [&](int) {
           bool ok = true;
           for (const std::string& id : rich) ok = x.openChat(id) && ok;
           return ok;
         }},
        {"send", [&](int r) { return x.openChat(plainOf(r)) && sendAndFollow(x, QStringLiteral("Покажи блоки, круг %1").arg(r)); }},
        {"video",
         [&](int) {
           const int asked = videosAsked;
           const bool ok = x.openChat(vtest::DemoFilesChat::id, [&] { watchVideos(*x.chat->feedRows()->viewport()); });
           return x.openChat(home) && ok && videosAsked > asked;
         }},
        {"side-browser", [&](int) { return browsing && browserVisit(x); }},
        {"studio", [&](int r) { return x.openChat(plainOf(r + 1)) && studioPicture(x, r); }},
        {"assistant", [&](int r) { return assistantTurn(x, r); }},
        {"pdf-viewer", [&](int) { return pdfVisit(x, pdf); }},
        {"settings", [&](int) { return settingsVisit(x); }},
    };
    const int total = rounds();
    const bool bySteps = qEnvironmentVariableIsSet("SESSION_BENCH_SMAPS");
    long anonSeen = 0;
    std::vector<std::string> failed;
    for (int r = 0; r < total; ++r) {
      for (const Step& step : steps) {
        peak.stepKib = 0;
        if (!step.run(r) && std::find(failed.begin(), failed.end(), step.name) == failed.end())
          failed.push_back(step.name);
        peak.sample();
        if (bySteps) {
          const struct mallinfo2 heap = mallinfo2();
          std::fprintf(stderr, "STEP %d %s peak %ld after %ld anon %ld live %zu\n", r + 1, step.name, peak.stepKib,
                       rssKib(), anonKib(), (heap.uordblks + heap.hblkhd) >> 10);
        }
      }
      x.openChat(home);
      idle(1000);  // what leaving gives back has gone
      peak.sample();
      const long anon = anonKib();
      if (r == 1) anonSeen = anon;
      const struct mallinfo2 heap = mallinfo2();
      std::printf("ROUND %d %ld %ld %ld %zu\n", r + 1, rssKib(), anon, peak.kib, (heap.uordblks + heap.hblkhd) >> 10);
      std::fflush(stdout);
    }
    idle(5000);  // "a minute after" the side browser and the video were closed, compressed
    const long end = rssKib();
    if (qEnvironmentVariableIsSet("SESSION_BENCH_SMAPS")) {
      printResidentByMapping("end");
      malloc_info(0, stderr);
      platform::giveBackFreedHeap();
      std::fprintf(stderr, "RSS after a give-back %ld\n", rssKib());
    }
    std::printf("SESSION %ld %ld %ld %ld %d\n", peak.kib, end, anonSeen, anonKib(), total);
    for (const std::string& name : failed) std::printf("FAILED %s\n", name.c_str());
    std::printf("videos asked to play %d, started %d, failed %d\n", videosAsked, videosReady, videosFailed);
    std::fflush(stdout);
    if (qEnvironmentVariableIsSet("SESSION_BENCH_WRAP")) std::_Exit(0);
    s.dispose();
  }
  side.end(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (const int side = sideMain(argc, argv, runApp); side >= 0) return side;
  QCoreApplication app(argc, argv);
  RichDemoServer demo;
  vtest::FakeServer& server = demo.server;
  vtest::FakeAuth& auth = demo.auth;
  vtest::FakeChats& chats = demo.chats;
  vtest::FakeHome homeRoutes(auth, chats);
  homeRoutes.serveAssistant({{"enabled", true}, {"name", "Помощник"}, {"avatar", vtest::demoAvatarKind()}});
  vtest::FakeMedia media(auth, chats);
  vtest::FakeTurns turns(auth);
  vtest::FakeSending sending(server, auth, chats);
  vtest::FakeReplies replies(chats, turns, sending);
  const std::string load = loadNow();

  long bareKib = 0;
  runSide("bare", nullptr, server.baseUrl(), [&](const std::string& line) {
    std::sscanf(line.c_str(), "RSS bare %ld", &bareKib);
  });
  long peakKib = 0, endKib = 0, anonSeen = 0, anonEnd = 0, startKib = 0;
  int done = 0;
  std::vector<std::string> failed;
  std::vector<double> anonAt, liveAt;  // MiB at each round's end from the second
  const bool good = runSide("app", &auth, server.baseUrl(), [&](const std::string& line) {
    if (line.rfind("ROUND ", 0) == 0 || line.rfind("videos ", 0) == 0) std::printf("%s\n", line.c_str());
    int round = 0;
    long rss = 0, anon = 0, top = 0, live = 0;
    if (std::sscanf(line.c_str(), "ROUND %d %ld %ld %ld %ld", &round, &rss, &anon, &top, &live) == 5 && round >= 2) {
      anonAt.push_back(anon / 1024.0);
      liveAt.push_back(live / 1024.0);
    }
    std::sscanf(line.c_str(), "RSS start %ld", &startKib);
    std::sscanf(line.c_str(), "SESSION %ld %ld %ld %ld %d", &peakKib, &endKib, &anonSeen, &anonEnd, &done);
    if (line.rfind("FAILED ", 0) == 0) failed.push_back(line.substr(7));
  }, qEnvironmentVariable("SESSION_BENCH_WRAP"));
  server.stop();

  const double bare = bareKib / 1024.0, peak = peakKib / 1024.0, end = endKib / 1024.0;
  const double creep = (anonEnd - anonSeen) / 1024.0;
  std::printf("load %s then %s; bare window %.1f MB; the app before the session %.1f MB\n", load.c_str(),
              loadNow().c_str(), bare, startKib / 1024.0);
  std::printf("%d rounds: peak %.1f MB (%.1f above the bare window), end %.1f MB (%.1f above); anonymous "
              "%.1f MiB after the second round, %.1f at the end (%+.1f)\n",
              done, peak, peak - bare, end, end - bare, anonSeen / 1024.0, anonEnd / 1024.0, creep);
  const double anonSlope = slope(anonAt), liveSlope = slope(liveAt);
  const int ahead = kRoundsIn30Min - 2;
  std::printf("from the second round, a round (least squares): anonymous %+.2f MiB, the heap's live bytes %+.2f MiB; "
              "over a 30-minute session (%d rounds): %+.1f and %+.1f MiB\n",
              anonSlope, liveSlope, kRoundsIn30Min, anonSlope * ahead, liveSlope * ahead);
  for (const std::string& name : failed) std::printf("a step failed: %s\n", name.c_str());
  // A session that failed a step or ended badly leaves every figure unmeasured.
  const bool whole = good && failed.empty() && done > 0;
  reportRatio("session-peak-rss/300MB", whole ? peak : 0, kPeakMb, Want::AtMost, 1.0);
  reportRatio("session-end-rss/250MB", whole ? end : 0, kEndMb, Want::AtMost, 1.0);
  // A shrink counts as 0.01 MiB.
  reportRatio("session-anon-growth/10MiB", whole ? std::max(creep, 0.01) : 0, kCreepMib, Want::AtMost, 1.0);
  // What the live heap's slope comes to over half an hour: a holder that
  // grows a little each round shows in eight rounds, where the anonymous
  // memory's own swings of several MiB between rounds hide it.
  reportRatio("session-heap-creep/10MiB", whole ? std::max(liveSlope * ahead, 0.01) : 0, kCreepMib, Want::AtMost,
              1.0);
  return 0;
}
