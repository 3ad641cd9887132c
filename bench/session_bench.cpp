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
//   SESSION_BENCH_ROUNDS=N   rounds of the session (at least 3; 20 unless set)
//   SESSION_BENCH_WRAP=heaptrack starts the app side under that program
//   SESSION_BENCH_SMAPS=1    prints each step's peak and the resident set by mapping and the heap's arenas at the end
//   SESSION_BENCH_DUMP=dir   writes the mappings, the heap's arenas and the main heap's pages by use at each
//                            round's end to dir/round-N.*
//   SESSION_BENCH_TRIM=1     gives the freed heap back before each round's reading

#include "app_side.h"
#include "bench_report.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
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
// Enough rounds that the bounded caches' first filling (the first five to ten
// rounds) is not what the live heap's slope projects over half an hour.
constexpr int kRounds = 20;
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

// The least-squares slope of `y` over its index, growth a round, with each
// phase of a `period`-round turn on its own level: the rounds write to the
// plain chats in turn, and a reading differs by which chat was written last,
// which a plain line through a few rounds would take for growth.
double slope(const std::vector<double>& y, std::size_t period) {
  if (period == 0 || y.size() < 2 * period) period = 1;
  double sxx = 0, sxy = 0;
  for (std::size_t phase = 0; phase < period; ++phase) {
    double n = 0, mx = 0, my = 0;
    for (std::size_t i = phase; i < y.size(); i += period) n += 1, mx += double(i), my += y[i];
    if (n < 2) continue;
    mx /= n;
    my /= n;
    for (std::size_t i = phase; i < y.size(); i += period) {
      sxx += (double(i) - mx) * (double(i) - mx);
      sxy += (double(i) - mx) * (y[i] - my);
    }
  }
  return sxx > 0 ? sxy / sxx : 0;
}

// An array in memory of its own mapping, beside the heap it looks at.
template <typename T>
struct Mapped {
  T* at = nullptr;
  std::size_t capacity = 0, size = 0;
  explicit Mapped(std::size_t n) : capacity(n) {
    void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) at = static_cast<T*>(p);
  }
  ~Mapped() {
    if (at) munmap(at, capacity * sizeof(T));
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  T& operator[](std::size_t i) const { return at[i]; }
};

// The main heap's live blocks, from glibc's chunk headers: each chunk's
// size, its successor's low bit telling whether it is in use. The heap must
// be quiet (the UI thread between steps). Its arrays are mappings of their
// own: from the heap, they would take (and leave resident) what they count.
struct HeapWalk {
  struct Block {
    unsigned long at, size;
  };
  static constexpr unsigned long kPage = 4096;
  unsigned long from, to;
  std::size_t pages;
  Mapped<Block> blocks;  // a chunk is at least 32 bytes
  Mapped<std::uint32_t> live;  // bytes by page
  Mapped<std::uint64_t> map;   // the pagemap's entries

  HeapWalk(unsigned long from, unsigned long to)
      : from(from), to(to), pages((to - from) / kPage), blocks((to - from) / 32), live(pages), map(pages) {}

  bool walk() {
    if (!blocks.at || !live.at || !map.at) return false;
    for (unsigned long p = from; p + 16 <= to;) {
      const unsigned long size = *reinterpret_cast<const unsigned long*>(p + 8) & ~7ul;
      const unsigned long next = p + size;
      if (size < 32 || next + 16 > to) break;  // the top chunk, or a torn read
      if (*reinterpret_cast<const unsigned long*>(next + 8) & 1) {
        blocks[blocks.size++] = {p, size};
        for (unsigned long a = p; a < next;) {
          const unsigned long e = std::min((a / kPage + 1) * kPage, next);
          live[(a - from) / kPage] += std::uint32_t(e - a);
          a = e;
        }
      }
      p = next;
    }
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool read = pread(fd, map.at, pages * 8, off_t(from / kPage * 8)) == ssize_t(pages * 8);
    ::close(fd);
    return read;
  }

  bool resident(std::size_t page) const { return (map[page] >> 63) != 0; }
};

// The bounds of the main heap's mapping, none when it has none.
std::pair<unsigned long, unsigned long> heapBounds() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  unsigned long from = 0, to = 0;
  while (std::getline(maps, line))
    if (line.find("[heap]") != std::string::npos) std::sscanf(line.c_str(), "%lx-%lx", &from, &to);
  return {from, to};
}

// What a live block is, as far as its first bytes tell: the symbol its first
// word points to (a vtable names the class), or the text of a QArrayData
// (QString, QByteArray), else "?".
std::string blockName(const HeapWalk::Block& b) {
  Dl_info info{};
  const void* first = *reinterpret_cast<void* const*>(b.at + 16);
  if (dladdr(first, &info) && info.dli_fname)
    return info.dli_sname ? info.dli_sname : std::string("in ") + info.dli_fname;
  // QArrayData: ref, flags, alloc, then the payload.
  const auto* d = reinterpret_cast<const std::int32_t*>(b.at + 16);
  const long alloc = *reinterpret_cast<const long*>(b.at + 24);
  if (d[0] < 1 || d[0] >= 10000 || unsigned(d[1]) >= 0x100 || alloc <= 0 || alloc >= long(b.size)) return "?";
  const long room = long(b.size) - 32;
  const auto* u = reinterpret_cast<const char16_t*>(b.at + 32);
  std::string text;
  for (long i = 0; i < std::min<long>(room / 2, 48) && u[i]; ++i) {
    if (u[i] >= 0x20 && u[i] < 0x7f) text += char(u[i]);
    else if (u[i] >= 0x400 && u[i] < 0x500) text += '~';  // Cyrillic
    else return "bytes " + std::string(reinterpret_cast<const char*>(b.at + 32), std::size_t(std::min<long>(room, 24)));
  }
  return "string " + text;
}

// A block's size and first 48 bytes, in hex and as text.
std::string firstBytes(const HeapWalk::Block& b) {
  const auto* c = reinterpret_cast<const unsigned char*>(b.at + 16);
  const int n = int(std::min<unsigned long>(48, b.size - 16));
  std::string hex, text;
  for (int i = 0; i < n; ++i) {
    char t[4];
    std::snprintf(t, sizeof t, "%02x", c[i]);
    hex += t;
    if (i % 8 == 7) hex += ' ';
    text += (c[i] >= 0x20 && c[i] < 0x7f) ? char(c[i]) : '.';
  }
  return std::to_string(b.size) + " " + hex + " |" + text + "|";
}

// The main heap's resident pages by the live bytes on them, and the live
// blocks of the sparse ones (a quarter used or less) by name and by size,
// the first bytes of those without a name.
// Its own allocations move the heap's figures: for the search, not the rows.
void dumpPins(const std::string& path) {
  const auto [from, to] = heapBounds();
  if (!from) return;
  HeapWalk heap(from, to);
  if (!heap.walk()) return;
  long resident = 0, empty = 0, sparse = 0, half = 0;
  std::vector<bool> isSparse(heap.pages, false);
  for (std::size_t i = 0; i < heap.pages; ++i) {
    if (!heap.resident(i)) continue;
    ++resident;
    const std::uint32_t bytes = heap.live[i];
    empty += bytes == 0;
    isSparse[i] = bytes > 0 && bytes <= HeapWalk::kPage / 4;
    sparse += isSparse[i];
    half += bytes > HeapWalk::kPage / 4 && bytes <= HeapWalk::kPage / 2;
  }
  std::map<std::string, std::pair<long, long>> who;  // count, bytes
  std::map<unsigned long, long> sizes;
  std::vector<std::string> raw;
  for (std::size_t i = 0; i < heap.blocks.size; ++i) {
    const HeapWalk::Block& b = heap.blocks[i];
    const std::size_t page = (b.at + 16 - heap.from) / HeapWalk::kPage;
    if (page >= isSparse.size() || !isSparse[page]) continue;
    ++sizes[b.size];
    const std::string name = blockName(b);
    if (name == "?" && raw.size() < 2000) raw.push_back(firstBytes(b));
    auto& w = who[name];
    ++w.first;
    w.second += long(b.size);
  }
  std::ofstream out(path);
  out << "resident " << resident << " empty " << empty << " sparse " << sparse << " half " << half << " blocks "
      << heap.blocks.size << "\n";
  std::vector<std::pair<long, std::string>> order;
  for (const auto& [name, counts] : who) order.push_back({counts.first, name});
  std::sort(order.rbegin(), order.rend());
  for (std::size_t i = 0; i < order.size() && i < 150; ++i)
    out << "who " << order[i].first << " " << who[order[i].second].second << " " << order[i].second << "\n";
  for (const auto& [size, n] : sizes)
    if (n >= 20) out << "size " << size << " " << n << "\n";
  for (const std::string& r : raw) out << "raw " << r << "\n";
}

// The mappings and the heap's arenas at a round's end, to files in `dir`.
void dumpRound(const std::string& dir, int round) {
  const std::string base = dir + "/round-" + std::to_string(round);
  {
    std::ifstream in("/proc/self/smaps");
    std::ofstream out(base + ".smaps");
    out << in.rdbuf();
  }
  if (FILE* f = std::fopen((base + ".heap").c_str(), "w")) {
    malloc_info(0, f);
    std::fclose(f);
  }
  dumpPins(base + ".pins");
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
    std::printf("TURN %zu\n", plain.size());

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
    const bool trimEach = qEnvironmentVariableIsSet("SESSION_BENCH_TRIM");
    const std::string dumpDir = qEnvironmentVariable("SESSION_BENCH_DUMP").toStdString();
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
      if (trimEach) platform::giveBackFreedHeap();
      peak.sample();
      const long anon = anonKib();
      if (r == 1) anonSeen = anon;
      const struct mallinfo2 heap = mallinfo2();
      std::printf("ROUND %d %ld %ld %ld %zu\n", r + 1, rssKib(), anon, peak.kib, (heap.uordblks + heap.hblkhd) >> 10);
      std::fflush(stdout);
      if (!dumpDir.empty()) dumpRound(dumpDir, r + 1);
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
  std::size_t turn = 1;  // rounds before the same plain chat is written to again
  const bool good = runSide("app", &auth, server.baseUrl(), [&](const std::string& line) {
    if (line.rfind("ROUND ", 0) == 0 || line.rfind("videos ", 0) == 0) std::printf("%s\n", line.c_str());
    int round = 0;
    long rss = 0, anon = 0, top = 0, live = 0;
    if (std::sscanf(line.c_str(), "ROUND %d %ld %ld %ld %ld", &round, &rss, &anon, &top, &live) == 5 && round >= 2) {
      anonAt.push_back(anon / 1024.0);
      liveAt.push_back(live / 1024.0);
    }
    std::sscanf(line.c_str(), "RSS start %ld", &startKib);
    std::sscanf(line.c_str(), "TURN %zu", &turn);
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
  const double anonSlope = slope(anonAt, turn), liveSlope = slope(liveAt, turn);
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
