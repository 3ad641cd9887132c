// Command runs with real processes: streaming, outcomes, time limits,
// cancels, and runs that go on as jobs when the link drops.

#include "internal/execrun/execrun.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "internal/proc/proc.h"
#include "internal/testutil/temp_dir.h"

namespace execrun {
namespace {

using namespace std::chrono_literals;
using RunPtr = std::shared_ptr<execrun::Run>;

template <class F>
bool Eventually(F pred, std::chrono::milliseconds wait = 20s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

size_t OpenFds() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// The link's side: records every message; `ok` false models a closed link.
class Link {
 public:
  std::atomic<bool> ok{true};
  // Runs before a message is recorded; may block to model a slow link.
  std::function<void(const Json&)> hook;

  Sender sender() {
    return [this](const Json& m) {
      if (hook) hook(m);
      std::lock_guard lock(mu_);
      msgs_.push_back(m);
      return ok.load();
    };
  }
  std::vector<Json> Messages() {
    std::lock_guard lock(mu_);
    return msgs_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    msgs_.clear();
  }
  std::vector<Json> Chunks() {
    std::vector<Json> out;
    for (const Json& m : Messages()) {
      if (m.contains("chunk")) out.push_back(m);
    }
    return out;
  }
  std::string Streamed(const char* key) {
    std::string s;
    for (const Json& m : Chunks()) s += m["chunk"][key].get<std::string>();
    return s;
  }

 private:
  std::mutex mu_;
  std::vector<Json> msgs_;
};

class ExecRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = jobs::Store::New(dir_ / "jobs");
    ASSERT_TRUE(store) << store.error().message();
    jobs_ = std::move(*store);
  }
  void TearDown() override {
    for (auto& r : runs_) r->Wait();
  }

  RunPtr Make(const std::string& id, const std::string& command,
              std::chrono::milliseconds timeout = 60s) {
    auto run = execrun::Run::New(id, command, dir_.path(), timeout, link_.sender(), jobs_,
                                 {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    runs_.push_back(run);
    return run;
  }
  RunPtr Started(const std::string& id, const std::string& command,
                 std::chrono::milliseconds timeout = 60s) {
    auto run = Make(id, command, timeout);
    auto r = run->Start();
    EXPECT_TRUE(r) << r.error().message();
    return run;
  }
  void Touch(const std::string& name) { std::ofstream(dir_ / name) << ""; }
  // A shell loop that waits until the file exists in the working folder.
  static std::string Until(const std::string& name) {
    return "while [ ! -e " + name + " ]; do sleep 0.02; done";
  }
  // Every chunk names the run, carries both texts, and is never empty.
  void CheckChunks(const std::string& id) {
    for (const Json& m : link_.Chunks()) {
      EXPECT_EQ(m["id"], id);
      ASSERT_TRUE(m["chunk"].contains("out") && m["chunk"].contains("err")) << m.dump();
      EXPECT_TRUE(m["chunk"]["out"].is_string() && m["chunk"]["err"].is_string());
      EXPECT_FALSE(m["chunk"]["out"] == "" && m["chunk"]["err"] == "") << m.dump();
    }
  }

  testutil::TempDir dir_;
  std::shared_ptr<jobs::Store> jobs_;
  Link link_;
  std::vector<RunPtr> runs_;
};

TEST_F(ExecRun, OutcomesOfEndedCommands) {
  struct Case {
    const char* command;
    int code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"exit 3", 3, "", ""},
      {"echo hi; echo oops >&2; exit 1", 1, "hi\n", "oops\n"},
      {"printf 'caf\\303'", 0, "caf\xEF\xBF\xBD", ""},  // an unfinished character at the end
      {"kill -9 $$", -1, "", ""},
  };
  const size_t fds = OpenFds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto run = Started("r1", c.command);
    auto rec = run->Outcome();
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["ok"], true);
    EXPECT_EQ((*rec)["exit_code"], c.code);
    EXPECT_EQ((*rec)["out"], c.out);
    EXPECT_EQ((*rec)["err"], c.err);
    EXPECT_EQ((*rec)["timed_out"], false);
    EXPECT_EQ(link_.Streamed("out"), c.out);
    EXPECT_EQ(link_.Streamed("err"), c.err);
    EXPECT_TRUE(run->Deliver(*rec));
    EXPECT_EQ(link_.Messages().back(), *rec);
    CheckChunks("r1");
    run->Wait();
    link_.Clear();
  }
  EXPECT_EQ(OpenFds(), fds);
}

TEST_F(ExecRun, SilentCommandSendsNothingButItsOutcome) {
  auto run = Started("quiet", "true");
  auto rec = run->Outcome();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->dump(), R"({"id":"quiet","ok":true,"exit_code":0,"out":"","err":"",)"
                         R"("truncated":false,"timed_out":false})");
  EXPECT_TRUE(link_.Messages().empty());
}

TEST_F(ExecRun, RunsInItsFolderWithExactlyItsEnvironment) {
  auto run = Started("env", "pwd; env; cat; echo end");
  auto rec = run->Outcome();
  ASSERT_TRUE(rec);
  const std::string out = (*rec)["out"];
  EXPECT_EQ(out.substr(0, out.find('\n')), dir_.path());
  EXPECT_NE(out.find("\nLANG=C.UTF-8\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("HOME="), std::string::npos) << out;
  // Standard input is empty, so cat ends at once.
  EXPECT_TRUE(out.ends_with("\nend\n")) << out;
}

TEST_F(ExecRun, StartFailureLeavesNothingRunning) {
  const size_t fds = OpenFds();
  auto run =
      execrun::Run::New("bad", "true", dir_ / "missing", 60s, link_.sender(), jobs_, {});
  EXPECT_FALSE(run->Start());
  run->Cancel();
  run->Detach();
  EXPECT_EQ(run->Job(), "");
  run->Wait();
  EXPECT_EQ(OpenFds(), fds);
}

TEST_F(ExecRun, SplitCharacterStaysWhole) {
  // A clock that jumps ahead makes every tick with waiting bytes due.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  auto run = Make("utf", R"(printf '\320'; sleep 0.3; printf '\264')");
  run->Clock = [ticks] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(++*ticks));
  };
  ASSERT_TRUE(run->Start());
  auto rec = run->Outcome();
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["out"], "д");
  EXPECT_EQ(link_.Streamed("out"), "д");
  CheckChunks("utf");
}

TEST_F(ExecRun, SlowLinkDropsOnlyWhatDoesNotFit) {
  // The first chunk ("s") lets the command go on and is taken by the link
  // only after all output was printed, so more than the pending cap waits.
  std::atomic<bool> first{true};
  link_.hook = [&](const Json&) {
    if (!first.exchange(false)) return;
    Touch("go");
    Eventually([&] { return std::filesystem::exists(dir_ / "written"); }, 60s);
  };
  auto run = Started("big", "printf s; " + Until("go") +
                                "; head -c 400000 /dev/zero | tr '\\0' a"
                                "; head -c 70000 /dev/zero | tr '\\0' b >&2; touch written");
  auto rec = run->Outcome();
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["out"], std::string(65536, 'a'));
  EXPECT_EQ((*rec)["err"], std::string(65536, 'b'));
  EXPECT_EQ((*rec)["truncated"], true);

  // One marker, and what it counts plus what was streamed is all of it.
  std::string text = link_.Streamed("out");
  const std::string open = "\n[… ", close = " bytes skipped …]\n";
  const size_t at = text.find(open);
  ASSERT_NE(at, std::string::npos) << text.substr(0, 100);
  const size_t end = text.find(close, at);
  ASSERT_NE(end, std::string::npos);
  const int64_t skipped = std::stoll(text.substr(at + open.size(), end - at - open.size()));
  text.erase(at, end + close.size() - at);
  EXPECT_EQ(text.find(open), std::string::npos);
  EXPECT_EQ(text[0], 's');
  EXPECT_EQ(text.find_first_not_of('a', 1), std::string::npos);
  EXPECT_EQ(static_cast<int64_t>(text.size()) + skipped, 400001);
  EXPECT_EQ(link_.Streamed("err"), std::string(70000, 'b'));
  CheckChunks("big");
}

// The leader's id, printed by the command as its first line.
pid_t LeaderOf(Link& link) {
  pid_t pid = 0;
  Eventually([&] {
    const std::string out = link.Streamed("out");
    const size_t nl = out.find('\n');
    if (nl != std::string::npos) pid = static_cast<pid_t>(std::stol(out.substr(0, nl)));
    return nl != std::string::npos;
  });
  return pid;
}

TEST_F(ExecRun, TimeLimitEndsTheWholeGroup) {
  auto run = Started("slow", "echo $$; sleep 600 & sleep 600", 1s);
  auto rec = run->Outcome();
  ASSERT_TRUE(rec);
  const pid_t pgid = LeaderOf(link_);
  ASSERT_GT(pgid, 4);
  EXPECT_EQ((*rec)["ok"], true);
  EXPECT_EQ((*rec)["timed_out"], true);
  EXPECT_TRUE((*rec)["exit_code"].is_null());
  EXPECT_EQ((*rec)["out"], std::to_string(pgid) + "\n");
  // Orphaned zombies count as gone: not every init reaps them at once.
  EXPECT_TRUE(Eventually([&] { return ::kill(-pgid, 0) != 0 || !proc::GroupAlive(pgid); }));
}

TEST_F(ExecRun, CancelStopsARunningCommandOnly) {
  auto run = Started("c1", "echo $$; sleep 600 & sleep 600");
  const pid_t pgid = LeaderOf(link_);
  ASSERT_GT(pgid, 4);
  run->Cancel();
  auto rec = run->Outcome();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->dump(), R"({"id":"c1","ok":false,"error":"cancelled"})");
  EXPECT_TRUE(Eventually([&] { return ::kill(-pgid, 0) != 0 || !proc::GroupAlive(pgid); }));

  auto ended = Started("c2", "exit 5");
  auto first = ended->Outcome();
  ended->Cancel();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["exit_code"], 5);
  EXPECT_EQ(ended->Outcome(), first);
}

TEST_F(ExecRun, BackgroundChildDoesNotHoldTheOutcome) {
  auto run = Started("bg", "echo $$; (sleep 30; echo late) &");
  auto outcome = std::async(std::launch::async, [&] { return run->Outcome(); });
  const bool arrived = outcome.wait_for(30s) == std::future_status::ready;
  const pid_t pgid = LeaderOf(link_);
  if (pgid > 4) ::kill(-pgid, SIGKILL);
  ASSERT_TRUE(arrived);
  auto rec = outcome.get();
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["exit_code"], 0);
  EXPECT_EQ((*rec)["out"], std::to_string(pgid) + "\n");
}

TEST_F(ExecRun, DroppedLinkContinuesAsARunningJob) {
  auto run = Started("req-1", "echo one; echo warn >&2; " + Until("go") + "; echo two; exit 7");
  ASSERT_TRUE(Eventually(
      [&] { return link_.Streamed("out") == "one\n" && link_.Streamed("err") == "warn\n"; }));
  run->Detach();
  ASSERT_EQ(run->Job(), "x-req-1");
  EXPECT_EQ(jobs_->State("x-req-1"), "running");
  const std::string before = jobs_->ReadLog("x-req-1", 0, 1000);
  EXPECT_TRUE(before == "one\nwarn\n" || before == "warn\none\n") << before;
  const size_t sent = link_.Messages().size();

  Touch("go");
  EXPECT_FALSE(run->Outcome());
  run->Wait();
  EXPECT_EQ(jobs_->ReadLog("x-req-1", 0, 1000), before + "two\n");
  auto st = jobs_->Status("x-req-1");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ((*st)["state"], "failed");
  EXPECT_EQ((*st)["exit_code"], 7);
  EXPECT_FALSE(run->Deliver(Json{{"id", "req-1"}, {"ok", true}}));
  EXPECT_EQ(link_.Messages().size(), sent);
}

TEST_F(ExecRun, UndeliveredOutcomeBecomesAFinishedJob) {
  const std::string id(200, 'r');
  link_.ok = false;
  auto run = Started(id, "echo hi; exit 4");
  auto rec = run->Outcome();
  ASSERT_TRUE(rec);
  EXPECT_FALSE(run->Deliver(*rec));
  run->Detach();
  const std::string job = run->Job();
  EXPECT_TRUE(std::regex_match(job, std::regex("x-[0-9a-f]{32}"))) << job;
  auto st = jobs_->Status(job);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ((*st)["state"], "failed");
  EXPECT_EQ((*st)["exit_code"], 4);
  EXPECT_EQ((*st)["out"], "hi\n");
  EXPECT_FALSE(run->Deliver(*rec));
}

TEST_F(ExecRun, TakenJobIdKeepsTheRunAttached) {
  ASSERT_TRUE(jobs_->AdoptScoped("x-dup", "true", dir_.path(), 0, 0, "old", ""));
  auto run = Started("dup", "echo new; " + Until("go"));
  run->Detach();
  EXPECT_EQ(run->Job(), "");
  Touch("go");
  auto rec = run->Outcome();
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["out"], "new\n");
  EXPECT_TRUE(run->Deliver(*rec));
  EXPECT_EQ(link_.Messages().back(), *rec);
  EXPECT_EQ(jobs_->ReadLog("x-dup", 0, 100), "old");
}

}  // namespace
}  // namespace execrun
