// Resident memory over a session of repeated visits: each kind of visit
// (plain chats, rich chats, the chat with video cards, the PDF viewer, the
// side browser, the settings) is made 20 times in a row in one app process,
// and what its resident set grew per visit after the first is held against
// 1 MiB; what the process holds after all of them, above a bare window's,
// against 200 MB. The first visit of a kind is a first use: it may keep
// what later visits reuse. What the first visits of the rich chats, the video
// chat and the side browser keep once they are left (the resident set then,
// against before them) is held against 10 MiB each. Each side is a
// fresh process of this program; the local server runs in the parent, as in
// memory_bench.
//
//   visits_bench            both sides and the figures
//   visits_bench --side app|bare     one side (the parent starts these)
//
// VISITS_BENCH_ONLY=rich-chats,settings makes only those kinds of visit;
// VISITS_BENCH_WRAP=heaptrack starts the app side under that program; the
// side then exits at its figures, so what it holds shows as not freed.

#include "app_side.h"
#include "bench_report.h"

#include <malloc.h>

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_chats.h"
#include "fake_files.h"
#include "fake_files_view.h"
#include "fake_limits.h"
#include "fake_seed_blocks.h"
#include "fake_seed_cards.h"
#include "fake_seed_charts.h"
#include "fake_seed_tables.h"
#include "fake_server.h"

namespace {

using namespace appside;

constexpr int kVisits = 20;
constexpr double kGrowthMib = 1.0;  // per visit after the first
constexpr double kFirstKeptMib = 10.0;  // kept by a kind's first visits once left
constexpr double kTotalMb = 200.0;  // above a bare window, after every kind

// VISITS_BENCH_TIMES sets the visits of each kind (at least 2), for a profile.
int visitsOfEachKind() {
  const int asked = qEnvironmentVariableIntValue("VISITS_BENCH_TIMES");
  return asked >= 2 ? asked : kVisits;
}

struct Kind {
  const char* name;
  int firstUses;                   // the visits before every target of the kind was seen once
  std::function<bool(int)> visit;  // the visit's number from 0
  std::function<bool()> leave = {};  // leaves what the visit shows, for what it keeps (none: it leaves by itself)
  bool kept = false;               // what its first visits keep is measured
};

int runApp(const QString& server) {
  AppSide side;
  if (!side.start(server)) return 2;
  int code = 0;
  {
    AppState s(side.api, false, side.wiring);
    side.begin(s, server);
    Session x(s, side.pages.url("/"));
    frame().fill(0);  // the benchmark's own picture, not the first kind's to keep
    idle(200);
    std::printf("RSS start %ld\n", rssKib());

    std::vector<std::string> plain;
    for (const Json& r : s.threads()) {
      const std::string id = jsonString(r, "id").value_or(QString()).toStdString();
      if (id.rfind("c-", 0) == 0 && id != vtest::DemoFilesChat::id && plain.size() < 5) plain.push_back(id);
    }
    const std::vector<std::string> rich = {vtest::DemoChartsChat::id, vtest::DemoCardsChat::id,
                                           vtest::DemoBlocksChat::id, vtest::DemoTablesChat::id};
    const QByteArray pdf = QByteArray::fromStdString(vtest::demoPdf(12, {2, 5, 7, 11}));
    const bool browsing = browser::webEngineBuilt() && browser::browserPanelOf(x.chat)->engines();
    const std::string home = plain.empty() ? std::string("c-none") : plain.front();

    const std::vector<Kind> kinds = {
        {"chats", int(std::max<std::size_t>(plain.size(), 1)),
         [&](int i) { return !plain.empty() && x.openChat(plain[std::size_t(i) % plain.size()]); }},
        {"rich-chats", int(rich.size()), [&](int i) { return x.openChat(rich[std::size_t(i) % rich.size()]); },
         [&] { return x.openChat(home); }, true},
        {"video-chat", 1,
         [&](int) {
           const int asked = videosAsked;
           const bool ok = x.openChat(vtest::DemoFilesChat::id, [&] { watchVideos(*x.chat->feedRows()->viewport()); });
           // Leaving it for a plain chat; a visit where no video played measures nothing.
           return x.openChat(home) && ok && videosAsked > asked;
         },
         {}, true},
        {"pdf-viewer", 1, [&](int) { return pdfVisit(x, pdf); }},
        {"side-browser", 1, [&](int) { return browsing && browserVisit(x); }, {}, true},
        {"settings", 1, [&](int) { return settingsVisit(x); }},
    };
    const QString only = qEnvironmentVariable("VISITS_BENCH_ONLY");
    const int visits = visitsOfEachKind();
    for (const Kind& kind : kinds) {
      if (!only.isEmpty() && !only.split(u',').contains(QLatin1String(kind.name))) continue;
      // The first visit of each target is a first use: growth counts from the visits after.
      bool ok = true;
      const long before = rssKib();
      for (int i = 0; i < kind.firstUses && ok; ++i) ok = kind.visit(i);
      idle(200);
      const long first = rssKib();
      if (kind.kept && ok) {
        ok = !kind.leave || kind.leave();
        idle(1000);  // what is given back on leaving has gone
        if (ok) {
          const struct mallinfo2 left = mallinfo2();
          std::printf("KEPT %s %ld %.1f %.1f\n", kind.name, rssKib() - before,
                      double(left.uordblks + left.hblkhd) / (1 << 20), double(left.fordblks) / (1 << 20));
          if (qEnvironmentVariableIsSet("VISITS_BENCH_SMAPS")) printResidentByMapping(kind.name);
        }
      }
      const struct mallinfo2 atFirst = mallinfo2();
      for (int i = kind.firstUses; i < visits && ok; ++i) ok = kind.visit(i);
      idle(200);
      const long last = rssKib();
      const struct mallinfo2 m = mallinfo2();
      std::printf("RSS %s %ld %ld %d %.1f %.1f %.1f %d\n", kind.name, first, last, ok ? 1 : 0,
                  double(atFirst.uordblks + atFirst.hblkhd) / (1 << 20), double(m.uordblks + m.hblkhd) / (1 << 20),
                  double(m.fordblks) / (1 << 20), visits - kind.firstUses);
      std::fflush(stdout);
    }
    std::printf("RSS total %ld\n", rssKib());
    std::printf("videos asked to play %d, started %d, failed %d\n", videosAsked, videosReady, videosFailed);
    std::fflush(stdout);
    // Under a heap profiler the side ends here: what it holds shows as not freed.
    if (qEnvironmentVariableIsSet("VISITS_BENCH_WRAP")) std::_Exit(0);
    std::fflush(stdout);
    s.dispose();
  }
  side.end(code);  // Chromium's own exit is not under measure
}

struct Seen {
  long first = 0, last = 0;
  long keptKib = -1;  // kept by the first visits once left, when measured
  bool ok = false;
  double firstLiveMb = 0, liveMb = 0, freedMb = 0;  // the heap's live bytes after the first uses and the last
  int repeats = 0;                                   // the visits after the first uses
};

// Starts this program as one side and reads what it prints.
std::map<std::string, Seen> runVisits(const char* name, vtest::FakeAuth* auth, const std::string& server) {
  std::map<std::string, Seen> out;
  const bool good = runSide(name, auth, server, [&out](const std::string& line) {
    if (line.rfind("videos ", 0) == 0) {
      std::printf("%s\n", line.c_str());
    } else if (line.rfind("KEPT ", 0) == 0) {
      char kind[64] = {};
      long kept = 0;
      double live = 0, freed = 0;
      if (std::sscanf(line.c_str() + 5, "%63s %ld %lf %lf", kind, &kept, &live, &freed) >= 2) {
        Seen& seen = out[std::string("kept:") + kind];
        seen.keptKib = kept;
        seen.liveMb = live;
        seen.freedMb = freed;
      }
    } else if (line.rfind("RSS ", 0) == 0) {
      char kind[64] = {};
      Seen seen;
      int ok = 1;
      const int n = std::sscanf(line.c_str() + 4, "%63s %ld %ld %d %lf %lf %lf %d", kind, &seen.first, &seen.last,
                                &ok, &seen.firstLiveMb, &seen.liveMb, &seen.freedMb, &seen.repeats);
      if (n >= 2) {
        if (n < 3) seen.last = seen.first;
        seen.ok = ok == 1;
        out[kind] = seen;
      }
    }
  }, qEnvironmentVariable("VISITS_BENCH_WRAP"));
  if (!good) out.erase("total");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int side = sideMain(argc, argv, runApp); side >= 0) return side;
  QCoreApplication app(argc, argv);
  RichDemoServer demo;
  vtest::FakeServer& server = demo.server;
  vtest::FakeAuth& auth = demo.auth;

  const auto bare = runVisits("bare", nullptr, server.baseUrl());
  const auto app_ = runVisits("app", &auth, server.baseUrl());
  server.stop();

  const double bareMb = bare.count("bare") ? bare.at("bare").first / 1024.0 : 0;
  std::printf("resident: bare window %.1f MB; the app before its visits %.1f MB\n", bareMb,
              app_.count("start") ? app_.at("start").first / 1024.0 : 0.0);
  for (const char* kind : {"chats", "rich-chats", "video-chat", "pdf-viewer", "side-browser", "settings"}) {
    const auto it = app_.find(kind);
    if (it == app_.end()) {
      reportRatio((std::string("visits-") + kind + "-growth/1MiB").c_str(), 0, kGrowthMib, Want::AtMost, 1.0);
      continue;
    }
    const Seen& seen = it->second;
    const double perVisit = seen.repeats > 0 ? double(seen.last - seen.first) / 1024.0 / seen.repeats : 0;
    std::printf("%s: %.1f MB after the first uses, %.1f MB after %d visits more; %+.2f MiB a visit%s; heap live "
                "%.1f then %.1f MB, freed in the arenas %.1f MB\n",
                kind, seen.first / 1024.0, seen.last / 1024.0, seen.repeats, perVisit,
                seen.ok ? "" : " (a visit failed)", seen.firstLiveMb, seen.liveMb, seen.freedMb);
    // A visit that failed leaves the figure unmeasured; a shrink counts as none.
    reportRatio((std::string("visits-") + kind + "-growth/1MiB").c_str(), seen.ok ? std::max(perVisit, 1e-3) : 0,
                kGrowthMib, Want::AtMost, 1.0);
  }
  for (const char* kind : {"rich-chats", "video-chat", "side-browser"}) {
    const auto it = app_.find(std::string("kept:") + kind);
    const double kept = it == app_.end() ? 0 : double(it->second.keptKib) / 1024.0;
    if (it != app_.end())
      std::printf("%s: its first visits keep %+.1f MiB once left; heap live then %.1f MB, freed in the arenas %.1f MB\n",
                  kind, kept, it->second.liveMb, it->second.freedMb);
    // A kind that keeps nothing or less counts as 0.01 MiB.
    reportRatio((std::string("visits-") + kind + "-first-kept/10MiB").c_str(),
                it == app_.end() ? 0 : std::max(kept, 0.01), kFirstKeptMib, Want::AtMost, 1.0);
  }
  const double total = app_.count("total") ? app_.at("total").first / 1024.0 : 0;
  std::printf("resident after all visits %.1f MB, %.1f MB above the bare window\n", total, total - bareMb);
  reportRatio("visits-total-above-bare/200MB", total > 0 && bareMb > 0 ? total - bareMb : 0, kTotalMb,
              Want::AtMost, 1.0);
  return 0;
}
