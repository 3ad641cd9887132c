// Throughput of a whole file moved in 1 MiB Base64 pieces through the
// agent's link over loopback: down with get_chunk and up with put_chunk,
// each piece asked for after the last one was answered, the server hashing
// what it gets and the agent hashing the file at the end. The link offers
// permessage-deflate as the real one does; the pieces travel uncompressed
// both ways, as the agent and a sensible server send them. Beside it, in
// the same process, a bare Beast WebSocket pair without compression (plain
// TCP without Nagle, the same messages) whose client answers the same
// requests from its I/O thread, reading and writing the file itself with
// the same Base64 code and no path policy: the floor the agent is compared
// with. The file holds 256 MiB; --chunk_mib=N moves N MiB instead, and
// --chunk_deflate=0 keeps the agent's link from negotiating compression.
// Each benchmark moves the file once per run; --benchmark_repetitions=N
// with --benchmark_enable_random_interleaving=true compares medians on a
// busy machine.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bare_side.h"
#include "bench_report.h"
#include "internal/agent/agent.h"
#include "internal/agent/protocol.h"
#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/logx/logx.h"
#include "internal/testutil/link_server.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/base64.h"
#include "internal/util/fs.h"
#include "internal/util/json.h"

namespace {

using util::Json;
constexpr int64_t kPiece = 1 << 20;
int64_t fileMiB = 256;
// permessage-deflate negotiated on the agent's link, as the real link offers it.
bool deflate = true;
// Server messages from this size on go out uncompressed.
constexpr size_t kPlainFrom = 64 * 1024;

// --- hashing ---

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void Add(std::string_view b) { EVP_DigestUpdate(ctx_, b.data(), b.size()); }
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    return util::HexLower(std::string_view(reinterpret_cast<const char*>(md), len));
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string HashFd(int fd) {
  Sha256 h;
  std::string buf(kPiece, '\0');
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n <= 0) break;
    h.Add(std::string_view(buf.data(), static_cast<size_t>(n)));
    at += n;
  }
  return h.Hex();
}

// The folder both sides work in, with the file to download.
struct Data {
  testutil::TempDir dir;
  std::string bytes;  // the file's content, the source of uploads
  std::string sha;

  Data() {
    bytes.resize(static_cast<size_t>(fileMiB * kPiece));
    std::mt19937_64 gen(42);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = gen();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    Sha256 h;
    h.Add(bytes);
    sha = h.Hex();
    util::UniqueFd fd(::open((dir / "down.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!fd || util::WriteAll(fd.get(), bytes) != 0) std::abort();
  }
};

std::unique_ptr<Data> data;
Data& TheData() {
  if (!data) data = std::make_unique<Data>();
  return *data;
}

// --- the agent ---

struct Rig {
  testutil::TempDir dir;
  testutil::LinkServer server;
  std::unique_ptr<agent::Agent> agent;
  std::jthread run;
  std::shared_ptr<testutil::ServerConn> conn;

  explicit Rig(const std::string& work) {
    if (!logx::ToFile(dir / "agent.log")) std::abort();
    config::Credentials c;
    c.DeviceID = "bench-1";
    c.ServerPubkey = server.ServerKey();
    if (!config::SaveCredentials(dir / "config/token", c)) std::abort();
    server.AllowDevice("bench-1", *c.PublicKeyString());
    testutil::Plan plan;
    plan.deflate = deflate;
    plan.plainFrom = kPlainFrom;
    server.SetPlans({plan});
    config::Runtime rt;
    rt.URL = *config::WSURL(server.Address());
    rt.ConfigDir = dir / "config";
    rt.StateDir = dir / "state";
    rt.TokenFile = dir / "config/token";
    rt.Folders = {{"work", work}};
    rt.Quick = 8;
    rt.Long = 8;
    agent = std::make_unique<agent::Agent>(rt);
    run = std::jthread([this](std::stop_token st) { agent->RunForever(st); });
    conn = server.Conn(0, std::chrono::seconds(10));
    if (!conn) std::abort();
  }
  ~Rig() {
    run.request_stop();
    run.join();
    agent.reset();
    conn.reset();
    logx::ToFallback();
  }
  void OnMessage(std::function<void(const std::string&)> h) { conn->OnMessage(std::move(h)); }
  void SendText(std::string text) { conn->SendText(std::move(text)); }
};

// --- the bare pair ---

using namespace barews;

// A request's text with its large "data" member lifted out, as the
// agent reads it.
Json ParseMessage(const std::string& text) {
  auto j = agent::ParseFrame(text);
  if (!j) std::abort();
  return std::move(*j);
}

// The bare peer's answer to one chunk request, made with plain file calls
// and written by hand.
std::string BareAnswer(const std::string& folder, const std::string& text) {
  const Json req = ParseMessage(text);
  const std::string path = folder + "/" + req["path"].get<std::string>();
  const int64_t offset = req["offset"].get<int64_t>();
  const std::string head = "{\"id\":" + util::CompactJSON(req["id"]) + ",\"ok\":true";
  if (req["op"] == "get_chunk") {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    ::fstat(fd.get(), &st);
    std::string buf(static_cast<size_t>(std::min<int64_t>(kPiece, st.st_size - offset)), '\0');
    const ssize_t n = ::pread(fd.get(), buf.data(), buf.size(), offset);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const bool eof = offset + static_cast<int64_t>(buf.size()) >= st.st_size;
    std::string a = head + ",\"data\":\"" + util::Base64Encode(buf, util::B64::kStd) +
                    "\",\"size\":" + std::to_string(st.st_size) +
                    (eof ? ",\"eof\":true" : ",\"eof\":false");
    if (eof) a += ",\"sha256\":\"" + HashFd(fd.get()) + "\"";
    return a + "}";
  }
  const std::string part = path + ".part";
  const std::string piece = *util::Base64Decode(req["data"].get<std::string>(), util::B64::kStd);
  util::UniqueFd fd(
      ::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0), 0600));
  if (::pwrite(fd.get(), piece.data(), piece.size(), offset) !=
          static_cast<ssize_t>(piece.size()) ||
      ::ftruncate(fd.get(), offset + static_cast<off_t>(piece.size())) != 0)
    std::abort();
  if (req.value("final", false)) {
    if (HashFd(fd.get()) != req["sha256"].get<std::string>()) std::abort();
    ::rename(part.c_str(), path.c_str());
  }
  return head + ",\"written\":" + std::to_string(piece.size()) +
         ",\"size\":" + std::to_string(offset + static_cast<int64_t>(piece.size())) + "}";
}

struct BareRig {
  std::function<void(const std::string&)> hook;
  std::mutex mu;
  std::string folder;
  Side server{[this](Side&, std::string text) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lock(mu);
      h = hook;
    }
    if (h) h(text);
  }};
  Side client{[this](Side& self, std::string text) { self.Send(BareAnswer(folder, text)); }};

  explicit BareRig(std::string work) : folder(std::move(work)) {
    OpenPair(server, client, false, agent::kReadLimit);
  }
  void OnMessage(std::function<void(const std::string&)> h) {
    std::lock_guard lock(mu);
    hook = std::move(h);
  }
  void SendText(std::string text) { server.Send(std::move(text)); }
};

std::unique_ptr<Rig> rig;
std::unique_ptr<BareRig> bare;

// One request after another: each is sent when the last was answered.
template <class Server>
class Driver {
 public:
  explicit Driver(Server& s) : s_(s) {
    // Answers begin with their id; other messages (pings, status) pass by.
    s_.OnMessage([this](const std::string& text) {
      std::lock_guard lock(mu_);
      if (want_.empty() || text.compare(0, want_.size(), want_) != 0) return;
      answer_ = text;
      cv_.notify_all();
    });
  }
  ~Driver() { s_.OnMessage(nullptr); }
  // `text` is the request `id` as JSON text.
  Json Ask(const std::string& id, std::string text) {
    std::unique_lock lock(mu_);
    answer_.reset();
    want_ = "{\"id\":" + util::CompactJSON(Json(id)) + ",";
    lock.unlock();
    s_.SendText(std::move(text));
    lock.lock();
    cv_.wait(lock, [&] { return answer_.has_value(); });
    auto a = agent::ParseFrame(*answer_);
    if (!a || !(*a)["ok"].get<bool>()) {
      std::fprintf(stderr, "failed: %s\n", answer_->substr(0, 300).c_str());
      std::abort();
    }
    return std::move(*a);
  }

 private:
  Server& s_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> answer_;
  std::string want_;  // how the awaited answer begins
};

uint64_t seq = 0;

template <class Server>
void Download(Server& s) {
  Driver d(s);
  Sha256 h;
  for (int64_t off = 0;;) {
    const std::string id = "d" + std::to_string(seq++);
    Json a =
        d.Ask(id, util::CompactJSON(Json{
                      {"id", id}, {"op", "get_chunk"}, {"path", "down.bin"}, {"offset", off}}));
    const std::string piece = *util::Base64Decode(a["data"].get<std::string>(), util::B64::kStd);
    h.Add(piece);
    off += static_cast<int64_t>(piece.size());
    if (a["eof"].get<bool>()) {
      if (a["sha256"] != h.Hex() || off != fileMiB * kPiece) std::abort();
      return;
    }
  }
}

template <class Server>
void Upload(Server& s, const std::string& name) {
  Driver d(s);
  const Data& src = TheData();
  const int64_t total = static_cast<int64_t>(src.bytes.size());
  for (int64_t off = 0; off < total;) {
    const std::string_view piece = std::string_view(src.bytes).substr(off, kPiece);
    const bool last = off + static_cast<int64_t>(piece.size()) == total;
    const std::string id = "u" + std::to_string(seq++);
    Json head = {{"id", id}, {"op", "put_chunk"}, {"path", name}, {"offset", off}, {"final", last}};
    if (last) head["sha256"] = src.sha;
    // The data member by hand: a generic dump would walk the whole text.
    std::string text = util::CompactJSON(head);
    text.pop_back();
    text += ",\"data\":\"" + util::Base64Encode(piece, util::B64::kStd) + "\"}";
    const Json a = d.Ask(id, std::move(text));
    off = a["size"].template get<int64_t>();
  }
}

Rig& TheRig() {
  if (!rig) rig = std::make_unique<Rig>(TheData().dir.path());
  return *rig;
}
BareRig& TheBare() {
  if (!bare) bare = std::make_unique<BareRig>(TheData().dir.path());
  return *bare;
}

void Bytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * fileMiB * kPiece);
}

void BM_AgentDownload(benchmark::State& state) {
  Rig& r = TheRig();
  for (auto _ : state) Download(r);
  Bytes(state);
}
void BM_BareDownload(benchmark::State& state) {
  BareRig& b = TheBare();
  for (auto _ : state) Download(b);
  Bytes(state);
}
void BM_AgentUpload(benchmark::State& state) {
  Rig& r = TheRig();
  for (auto _ : state) Upload(r, "up-agent.bin");
  Bytes(state);
}
void BM_BareUpload(benchmark::State& state) {
  BareRig& b = TheBare();
  for (auto _ : state) Upload(b, "up-bare.bin");
  Bytes(state);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--chunk_mib=")) {
      fileMiB = std::max<int64_t>(1, std::atoll(a.c_str() + 12));
      continue;
    }
    if (a == "--chunk_deflate=0") {
      deflate = false;
      continue;
    }
    args.push_back(argv[i]);
  }
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> all[] = {{"BM_AgentDownload", BM_AgentDownload},
                                            {"BM_BareDownload", BM_BareDownload},
                                            {"BM_AgentUpload", BM_AgentUpload},
                                            {"BM_BareUpload", BM_BareUpload}};
  for (const auto& [name, fn] : all) {
    benchmark::RegisterBenchmark(name, fn)
        ->Arg(fileMiB)
        ->ArgName("mib")
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The median when there were repetitions, else the one run.
  const auto rate = [&](const std::string& name) {
    return medianOf(reporter, name + "/mib:" + std::to_string(fileMiB) + "/iterations:1/real_time").bytesPerSecond;
  };
  // Agent throughput over that of the bare pair.
  for (const char* dir : {"Download", "Upload"}) {
    const std::string name = std::string("agent/bare-chunk-") + dir;
    reportRatio(name.c_str(), rate(std::string("BM_Agent") + dir),
                rate(std::string("BM_Bare") + dir), Want::AtLeast, 0.5);
  }
  benchmark::Shutdown();
  rig.reset();
  bare.reset();
  data.reset();
  return 0;
}
