// Taking the server's signed grants into grants.json: each message's
// signature verified, its names normalised, the record sealed and saved.
// Beside it, in the same process, the floor: writing the same bytes with
// the owner-only writer alone. The medians of five runs of each in turns.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_report.h"
#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/grants/grants.h"
#include "internal/testutil/temp_dir.h"

namespace {

constexpr int kMessages = 200;

struct Message {
  int64_t ts;
  std::vector<std::string> names;
  std::string sig;
};

struct Fixture {
  Fixture() {
    (void)server.EnsureSeed();
    (void)device.EnsureSeed();
    key = *server.PublicKeyString();
    seed = *device.Seed();
    const std::vector<std::vector<std::string>> lists = {
        {"files", "terminal"}, {"Terminal", " browser"}, {"admin", "files", "camera"}};
    for (int i = 0; i < kMessages; ++i) {
      Message m{1700000000 + i, lists[i % lists.size()], ""};
      m.sig = *server.Sign(grants::ServerText("dev-1", m.ts, m.names));
      messages.push_back(std::move(m));
    }
    // The bytes the other side saves for the first message.
    grants::Saved s;
    s.Grants = {"files", "terminal"};
    s.Updated = 1700000000;
    s.DeviceID = "dev-1";
    s.SignedAt = messages[0].ts;
    s.ServerSig = messages[0].sig;
    s.LocalMAC = grants::LocalMAC(seed, s.Updated, s.Grants);
    bytes = grants::Encode(s);
  }
  config::Credentials server, device;
  std::string key, seed, bytes;
  std::vector<Message> messages;
  testutil::TempDir dir;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_SignedGrants(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    for (const Message& m : f.messages) {
      if (!grants::VerifyServerSig(f.key, "dev-1", m.ts, m.names, m.sig)) {
        state.SkipWithError("a signature did not verify");
        return;
      }
      auto [known, other] = grants::Normalize(m.names);
      grants::Saved s;
      s.Grants = std::move(known);
      s.DeviceID = "dev-1";
      s.SignedAt = m.ts;
      s.ServerSig = m.sig;
      if (!grants::SaveSigned(f.dir.path(), f.seed, std::move(s))) {
        state.SkipWithError("grants.json was not written");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_SignedGrants)->Unit(benchmark::kMillisecond);

void BM_PlainWriteSecret(benchmark::State& state) {
  Fixture& f = F();
  const std::string path = f.dir / "plain.json";
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      if (!config::WriteSecret(path, f.bytes)) {
        state.SkipWithError("the file was not written");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_PlainWriteSecret)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The disk's pace drifts: both run in turns, five times, medians compared.
  return runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& r) {
    const auto grants = medianOf(r, "BM_SignedGrants");
    const auto plain = medianOf(r, "BM_PlainWriteSecret");
    std::printf("signed grants: %.1f ms per 200, plain writes: %.1f ms per 200\n", grants.realTime,
                plain.realTime);
    reportRatio("grants-save/plain-write", grants.realTime, plain.realTime, Want::AtMost, 1.5);
  });
}
