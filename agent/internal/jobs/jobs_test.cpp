// Jobs on disk: states derived from the field files, the wrapper process,
// stops, scopes, lists, purging and damaged folders.

#include "internal/jobs/jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "internal/jobs/fields.h"
#include "internal/proc/proc.h"
#include "internal/testutil/temp_dir.h"

namespace jobs {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kScopeA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kScopeB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

template <class F>
bool Eventually(F pred, std::chrono::milliseconds wait = 30s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::New(tmp / "jobs");
    ASSERT_TRUE(s) << s.error().message();
    store = std::move(*s);
    store->Exe = VELMORA_AGENT_EXE;
    fs::create_directories(work);
  }
  void TearDown() override {
    // No job of a test may outlive it.
    if (store) store->StopAll();
  }

  std::string File(const std::string& id, const std::string& name) {
    return Slurp(store->Root + "/" + id + "/" + name);
  }
  void Put(const std::string& id, const std::string& name, const std::string& value) {
    std::ofstream(store->Root + "/" + id + "/" + name, std::ios::binary | std::ios::trunc) << value;
  }
  // A job folder as an earlier agent (or a damaged disk) left it.
  void Fake(const std::string& id, const std::map<std::string, std::string>& fields) {
    fs::create_directories(store->Root + "/" + id);
    for (const auto& [name, value] : fields) Put(id, name, value);
  }
  // The state once the job has left "running".
  std::string Ended(const std::string& id) {
    std::string state;
    EXPECT_TRUE(Eventually([&] { return (state = store->State(id)) != "running"; })) << id;
    return state;
  }
  std::string Start(const std::string& command, const info::EnvList& env = {}) {
    auto id = store->StartSandboxed(command, work, env, "", "");
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : std::string();
  }
  pid_t Pgid(const std::string& id) {
    return static_cast<pid_t>(ReadInt(store->Root + "/" + id + "/pgid").value_or(0));
  }

  testutil::TempDir tmp;
  const std::string work = tmp / "work";
  std::unique_ptr<Store> store;
};

TEST_F(JobsTest, CommandsEndDoneOrFailedWithTheirExitCode) {
  struct Case {
    const char* command;
    const char* state;
    int code;
  } cases[] = {{"echo out; echo err >&2; exit 0", "done", 0}, {"exit 5", "failed", 5}};
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string id = Start(c.command);
    ids.push_back(id);
    ASSERT_TRUE(ValidID(id));
    EXPECT_TRUE(id.starts_with("j-") && id.size() == 24) << id;
    EXPECT_EQ(Ended(id), c.state);
    auto st = store->Status(id);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["exit_code"], c.code);
    EXPECT_TRUE((*st)["finished"].is_number_integer());
    EXPECT_EQ(File(id, "command"), c.command);
    // The ended wrapper is collected, not left as a zombie.
    const pid_t pgid = Pgid(id);
    ASSERT_GT(pgid, 0);
    EXPECT_TRUE(Eventually([&] {
      store->State(id);
      return !fs::exists("/proc/" + std::to_string(pgid));
    }));
  }
  EXPECT_EQ(store->ListScoped("").size(), 2u);
  EXPECT_EQ(store->Tail(ids[0]), "out\nerr\n");
}

TEST_F(JobsTest, TheCommandRunsInItsFolderWithoutAgentVariables) {
  const std::string id = Start("echo \"$FOO-${VELMORA_SECRET:-none}\"; pwd",
                               {"FOO=bar", "VELMORA_SECRET=1", "velmora_token=x"});
  EXPECT_EQ(Ended(id), "done");
  EXPECT_EQ(File(id, "log"), "bar-none\n" + work + "\n");
  struct stat st;
  ASSERT_EQ(::stat((store->Root + "/" + id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* name : {"command", "log", "pgid", "pgid_start", "finished", "exit_code"}) {
    ASSERT_EQ(::stat((store->Root + "/" + id + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(JobsTest, StopEndsTheWholeGroupAndStopAllTheRest) {
  const std::string a = Start("sleep 600 & sleep 600");
  const std::string b = Start("sleep 600");
  for (const std::string& id : {a, b}) {
    ASSERT_TRUE(Eventually([&] { return Pgid(id) > 0 && proc::GroupAlive(Pgid(id)); }));
    EXPECT_EQ(store->State(id), "running");
  }
  EXPECT_EQ(store->Stop(a, 5s), "stopped");
  EXPECT_NE(File(a, "finished"), "<none>");
  EXPECT_TRUE(Eventually([&] { return !proc::GroupAlive(Pgid(a)); }));
  // A late exit code does not undo the stop.
  Put(a, "exit_code", "0");
  EXPECT_EQ(store->State(a), "stopped");
  EXPECT_EQ(store->Stop(a, 5s), "stopped");

  EXPECT_EQ(store->State(b), "running");
  EXPECT_EQ(store->StopAll(), 1);
  EXPECT_EQ(store->State(b), "stopped");
  EXPECT_TRUE(Eventually([&] { return !proc::GroupAlive(Pgid(b)); }));
}

TEST_F(JobsTest, StopOfAnEndedJobChangesNothing) {
  Fake("x-done", {{"started", "100"}, {"exit_code", "0"}, {"finished", "101"}});
  Fake("x-failed", {{"started", "100"}, {"exit_code", "3"}, {"finished", "101"}});
  EXPECT_EQ(store->Stop("x-done", 5s), "done");
  EXPECT_EQ(store->Stop("x-failed", 5s), "failed");
  for (const char* id : {"x-done", "x-failed"}) {
    EXPECT_EQ(File(id, "state"), "<none>");
    EXPECT_EQ(File(id, "finished"), "101");
  }
}

TEST_F(JobsTest, AJobWithoutProcessIdRunsOnlyItsFirstTenSeconds) {
  const int64_t started = UnixNow();
  Fake("j-new", {{"started", std::to_string(started)}, {"scope", ""}});
  store->Now = [&] { return started + 9; };
  EXPECT_EQ(store->State("j-new"), "running");
  EXPECT_EQ(File("j-new", "finished"), "<none>");
  store->Now = [&] { return started + 10; };
  EXPECT_EQ(store->State("j-new"), "failed");
  EXPECT_EQ(File("j-new", "state"), "failed");
  EXPECT_EQ(File("j-new", "finished"), std::to_string(started + 10));
  // A start time far ahead of the clock does not keep it running either.
  Fake("j-ahead", {{"started", std::to_string(started + 100000)}});
  EXPECT_EQ(store->State("j-ahead"), "failed");
}

TEST_F(JobsTest, JobsFromBeforeTheBootHaveEnded) {
  const auto boot = proc::BootTime();
  if (!boot) GTEST_SKIP() << "no boot time";
  const int64_t before =
      std::chrono::duration_cast<std::chrono::seconds>(boot->time_since_epoch()).count() - 100;
  const std::string me = std::to_string(::getpid());
  Fake("x-old", {{"started", std::to_string(before)}, {"pgid", me}});
  Fake("x-old-done", {{"started", std::to_string(before)}, {"pgid", me}, {"exit_code", "0"}});
  EXPECT_EQ(store->State("x-old"), "failed");
  EXPECT_NE(File("x-old", "finished"), "<none>");
  EXPECT_EQ(store->State("x-old-done"), "done");
}

TEST_F(JobsTest, AReusedProcessIdNeverReadsRunning) {
  const auto mine = proc::StartTicks(::getpid());
  ASSERT_TRUE(mine);
  const std::string me = std::to_string(::getpid());
  const std::string now = std::to_string(UnixNow());
  Fake("x-same", {{"started", now}, {"pgid", me}, {"pgid_start", std::to_string(*mine)}});
  Fake("x-legacy", {{"started", now}, {"pgid", me}});
  EXPECT_EQ(store->State("x-same"), "running");
  EXPECT_EQ(store->State("x-legacy"), "running");
  // Gone before anything could stop them: they name this process.
  fs::remove_all(store->Root + "/x-same");
  fs::remove_all(store->Root + "/x-legacy");
  int n = 0;
  for (const std::string& kept : {std::to_string(*mine + 1), std::string("x"), std::string("-1")}) {
    SCOPED_TRACE(kept);
    const std::string id = "x-reused" + std::to_string(n++);
    Fake(id, {{"started", now}, {"pgid", me}, {"pgid_start", kept}});
    EXPECT_EQ(store->State(id), "failed");
  }
  // Owned, it reads running, and stopping it must not signal this process.
  Fake("x-owned", {{"started", now}, {"pgid", me}, {"pgid_start", std::to_string(*mine + 1)}});
  store->Own("x-owned");
  EXPECT_EQ(store->State("x-owned"), "running");
  EXPECT_EQ(store->Stop("x-owned", 100ms), "stopped");
}

TEST_F(JobsTest, AnAdoptedRunFollowsItsProcess) {
  proc::Cmd cmd;
  cmd.Args = {"sleep", "600"};
  cmd.NewGroup = true;
  ASSERT_TRUE(cmd.Start());
  ASSERT_TRUE(
      store->AdoptScoped("x-live", "sleep 600", work, cmd.Pid(), UnixNow(), "so far\n", ""));
  EXPECT_EQ(File("x-live", "log"), "so far\n");
  EXPECT_EQ(File("x-live", "pgid"), std::to_string(cmd.Pid()));
  EXPECT_EQ(store->State("x-live"), "running");
  EXPECT_EQ(store->Stop("x-live", 5s), "stopped");
  ASSERT_TRUE(cmd.Wait());
  EXPECT_EQ(proc::ExitCode(cmd), -1);  // ended by the signal
  // Adopted once its process was collected, it never reads running.
  ASSERT_TRUE(store->AdoptScoped("x-gone", "sleep 600", work, cmd.Pid(), UnixNow(), "", ""));
  EXPECT_EQ(store->State("x-gone"), "failed");
}

TEST_F(JobsTest, ScopesSeeOnlyTheirJobs) {
  ASSERT_TRUE(store->AdoptScoped("x-none", "a", work, 0, 100, "", ""));
  ASSERT_TRUE(store->AdoptScoped("x-a", "b", work, 0, 101, "", kScopeA));
  ASSERT_TRUE(store->AdoptScoped("x-b", "c", work, 0, 102, "", kScopeB));
  Fake("x-noscope", {{"started", "103"}});
  struct Case {
    const char* id;
    const char* scope;
    bool visible;
  } cases[] = {
      {"x-none", "", true},
      {"x-none", kScopeA, false},
      {"x-a", kScopeA, true},
      {"x-a", "", false},
      {"x-a", kScopeB, false},
      {"x-noscope", "", true},
      {"x-noscope", kScopeA, false},
      {"x-missing", "", false},
      {"x-a", "0F8FAD5B-D9CB-469F-A165-70867728950E", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(store->Visible(c.id, c.scope), c.visible) << c.id << " " << c.scope;

  const auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& rec : list) out.push_back(rec["job"]);
    return out;
  };
  EXPECT_EQ(ids(store->ListScoped("")), (std::vector<std::string>{"x-noscope", "x-none"}));
  EXPECT_EQ(ids(store->ListScoped(kScopeA)), (std::vector<std::string>{"x-a"}));
  EXPECT_TRUE(store->ListScoped("not-a-scope").empty());

  for (const char* bad :
       {"ABC", "0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950",
        "0f8fad5bxd9cb-469f-a165-70867728950e"}) {
    auto r = store->AdoptScoped("x-bad", "a", work, 0, 100, "", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "bad job scope");
    auto s = store->StartSandboxed("true", work, {}, bad, "");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "bad job scope");
  }
  EXPECT_FALSE(store->Exists("x-bad"));
}

TEST_F(JobsTest, CreatingAnExistingJobLeavesItUntouched) {
  ASSERT_TRUE(store->AdoptScoped("x-1", "echo one", work, 0, 100, "one\n", ""));
  auto again = store->AdoptScoped("x-1", "echo two", work, 0, 200, "two\n", kScopeA);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "job already exists");
  EXPECT_EQ(File("x-1", "command"), "echo one");
  EXPECT_EQ(File("x-1", "started"), "100");
  EXPECT_EQ(File("x-1", "log"), "one\n");
  EXPECT_EQ(File("x-1", "scope"), "");
  for (const auto& e : fs::directory_iterator(store->Root))
    EXPECT_EQ(e.path().filename(), "x-1") << "left behind: " << e.path();
}

TEST_F(JobsTest, BadIdsReachNoFolder) {
  for (const std::string& id : {std::string(""), std::string("a/b"), std::string(".."),
                               std::string("../escape"), std::string(".hidden"), std::string("-x"),
                               std::string("a b"), std::string("a\\b"), std::string(129, 'a')}) {
    SCOPED_TRACE(id);
    auto path = store->Path(id);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "bad job id");
    EXPECT_FALSE(store->Exists(id));
    EXPECT_FALSE(store->Visible(id, ""));
    auto st = store->Status(id);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "unknown job");
    auto r = store->AdoptScoped(id, "a", work, 0, 100, "", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "bad job id");
    EXPECT_EQ(store->State(id), "failed");
    store->Finish(id, 0);
    store->MarkReported(id);
    EXPECT_EQ(store->Tail(id), "");
  }
  EXPECT_TRUE(ValidID(std::string(128, 'a')));
  EXPECT_FALSE(fs::exists(tmp / "escape"));
  EXPECT_TRUE(fs::is_empty(store->Root));
}

TEST(JobsIds, ExecJobIDs) {
  struct Case {
    std::string request, job;
  } cases[] = {
      {"abc", "x-abc"},
      {std::string(126, 'r'), "x-" + std::string(126, 'r')},
      {std::string(200, 'r'), "x-06331deab75c7b95584d207a3bab5a55"},
      {"a b", "x-c8687a08aa5d6ed2044328fa6a697ab8"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExecJobID(c.request), c.job) << c.request;
  EXPECT_EQ(ExecJobID(std::string(127, 'r')).size(), 34u);
  EXPECT_EQ(ExecJobID("a/b").size(), 34u);
}

TEST_F(JobsTest, PurgeRemovesJobsEndedAWeekAgo) {
  const int64_t now = UnixNow();
  const auto ago = [&](int64_t days) { return std::to_string(now - days * 86400); };
  Fake("x-eight", {{"started", ago(9)}, {"finished", ago(8)}, {"exit_code", "0"}});
  Fake("x-six", {{"started", ago(9)}, {"finished", ago(6)}, {"exit_code", "0"}});
  Fake("x-started", {{"started", ago(8)}, {"state", "stopped"}});
  Fake("x-running", {{"started", ago(30)}});
  store->Own("x-running");
  EXPECT_EQ(store->Purge(now), 2);
  EXPECT_FALSE(store->Exists("x-eight"));
  EXPECT_FALSE(store->Exists("x-started"));
  EXPECT_TRUE(store->Exists("x-six"));
  EXPECT_TRUE(store->Exists("x-running"));
  EXPECT_EQ(store->Purge(INT64_MIN), 0);
  fs::remove_all(store->Root + "/x-running");
}

TEST_F(JobsTest, ListsAreNewestFirstAndBounded) {
  for (int i = 0; i < 250; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "x-%03d", i);
    Fake(id, {{"started", std::to_string(1000 + i)}, {"exit_code", "0"}, {"command", "c"}});
  }
  // Equal start seconds keep the order of the ids.
  Fake("x-b", {{"started", "1249"}, {"exit_code", "0"}});
  Fake("x-a", {{"started", "1249"}, {"exit_code", "0"}});
  Fake("x-run", {{"started", "5000"}});
  store->Own("x-run");

  const Json list = store->ListScoped("");
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list[0]["job"], "x-run");
  EXPECT_EQ(list[0]["state"], "running");
  EXPECT_EQ(list[1]["job"], "x-249");
  EXPECT_EQ(list[2]["job"], "x-a");
  EXPECT_EQ(list[3]["job"], "x-b");
  EXPECT_EQ(list[199]["job"], "x-053");
  EXPECT_EQ(list[1]["command"], "c");
  EXPECT_EQ(list[1]["exit_code"], 0);
  EXPECT_TRUE(list[0]["exit_code"].is_null());

  store->MarkReported("x-249");
  const Json unreported = store->Unreported();
  ASSERT_EQ(unreported.size(), 50u);
  EXPECT_EQ(unreported[0]["job"], "x-run");
  EXPECT_EQ(unreported[1]["job"], "x-a");
  EXPECT_EQ(unreported[0].size(), 3u);
  fs::remove_all(store->Root + "/x-run");
}

TEST_F(JobsTest, CommandsInListsAreCutToAThousandCharacters) {
  std::string command;
  for (int i = 0; i < 1500; ++i) command += "é";
  ASSERT_TRUE(store->AdoptScoped("x-long", command, work, 0, 100, "", ""));
  const Json list = store->ListScoped("");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["command"].get<std::string>(), command.substr(0, 2000));
}

TEST_F(JobsTest, TailAndReadsOfALongLog) {
  // One byte, then 3-byte characters: the last 65536 bytes begin inside one.
  std::string log = "a";
  for (int i = 0; i < 33333; ++i) log += "€";
  ASSERT_EQ(log.size(), 100000u);
  ASSERT_TRUE(store->AdoptScoped("x-log", "cat big", work, 0, UnixNow(), log, ""));
  std::string want;
  for (int i = 0; i < 21845; ++i) want += "€";
  EXPECT_EQ(store->Tail("x-log"), want);
  EXPECT_EQ(store->LogSize("x-log"), 100000);
  EXPECT_EQ(store->ReadLog("x-log", 99990, 100), log.substr(99990));
  EXPECT_EQ(store->ReadLog("x-log", 100000, 10), "");
  EXPECT_EQ(store->ReadLog("x-log", -1, 10), "");
  EXPECT_EQ(store->ReadLog("x-log", 0, INT64_MAX), log);
  EXPECT_EQ(store->ReadLog("x-log", INT64_MAX, INT64_MAX), "");
  auto st = store->Status("x-log");
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["out"], want);
  EXPECT_EQ(store->LogSize("x-missing"), 0);
}

TEST_F(JobsTest, DamagedFieldFilesCountAsAbsent) {
  const std::string started = std::to_string(UnixNow() - 20);
  const std::string values[] = {"9223372036854775808",
                                "-9223372036854775809",
                                std::string("\0\xff\x01", 3),
                                std::string(5000, '1'),
                                "12abc",
                                "+5",
                                "",
                                " ",
                                "1e300",
                                "0x10"};
  int n = 0;
  for (const std::string& v : values) {
    SCOPED_TRACE(v.substr(0, 20));
    const std::string id = "x-bad" + std::to_string(n++);
    Fake(id, {{"started", started}, {"pgid", v}, {"exit_code", v}, {"finished", v}});
    EXPECT_EQ(store->State(id), "failed");
    auto st = store->Status(id);
    ASSERT_TRUE(st);
    EXPECT_TRUE((*st)["exit_code"].is_null());
    EXPECT_TRUE((*st)["finished"].is_number_integer());  // rewritten by the finish
  }
  // A group id no process can have.
  Fake("x-negative", {{"started", started}, {"pgid", "-1"}});
  EXPECT_EQ(store->State("x-negative"), "failed");
  Fake("x-huge", {{"started", started}, {"command", std::string((1 << 20) + 1, 'c')}});
  EXPECT_EQ(store->State("x-huge"), "failed");

  // Special files are never read, so nothing waits on a FIFO.
  Fake("x-fifo", {{"started", started}});
  for (const char* name : {"pgid", "exit_code", "command", "log", "scope", "state"})
    ASSERT_EQ(::mkfifo((store->Root + "/x-fifo/" + name).c_str(), 0600), 0) << name;
  EXPECT_EQ(store->State("x-fifo"), "failed");
  EXPECT_EQ(store->Tail("x-fifo"), "");
  EXPECT_EQ(store->LogSize("x-fifo"), 0);
  EXPECT_FALSE(store->Visible("x-fifo", ""));
  EXPECT_EQ(store->Unreported().size(), n + 3u);
  const Json list = store->ListScoped("");
  for (const auto& rec : list) EXPECT_NE(rec["job"], "x-fifo");
}

TEST_F(JobsTest, StartFailuresLeaveAFailedJob) {
  struct Case {
    std::string exe, cwd, command, error;
  } cases[] = {
      {tmp / "missing-program", work, "true", "the job did not start: exec "},
      {VELMORA_AGENT_EXE, tmp / "missing-folder", "true", "the job did not start: chdir "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    store->Exe = c.exe;
    auto r = store->StartSandboxed(c.command, c.cwd, {}, "", "");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
  const auto list = store->ListScoped("");
  ASSERT_EQ(list.size(), 2u);
  for (const auto& rec : list) {
    EXPECT_EQ(rec["state"], "failed");
    EXPECT_TRUE(rec["finished"].is_number_integer());
  }
  // A command the wrapper would not read makes no job at all.
  auto r = store->StartSandboxed(std::string((1 << 20) + 1, 'x'), work, {}, "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(std::distance(fs::directory_iterator(store->Root), fs::directory_iterator()), 2);
}

TEST_F(JobsTest, TheWrapperRecordsWhyACommandCouldNotRun) {
  // No command: nothing is run or recorded.
  Fake("x-nocommand", {{"cwd", work}});
  EXPECT_EQ(RunWrapper(store->Root + "/x-nocommand"), 2);
  EXPECT_EQ(File("x-nocommand", "exit_code"), "<none>");
  // A log that cannot be opened.
  Fake("x-nolog", {{"command", "true"}});
  fs::create_directories(store->Root + "/x-nolog/log");
  EXPECT_EQ(RunWrapper(store->Root + "/x-nolog"), 2);
  // A working folder that is not one: 127 and the reason in the log.
  Fake("x-nocwd", {{"command", "true"}, {"cwd", "  " + tmp / "work/../file\n"}});
  std::ofstream(tmp / "file") << "x";
  EXPECT_EQ(RunWrapper(store->Root + "/x-nocwd"), 0);
  EXPECT_EQ(File("x-nocwd", "exit_code"), "127");
  EXPECT_TRUE(File("x-nocwd", "log").starts_with("job: chdir ")) << File("x-nocwd", "log");
  EXPECT_TRUE(File("x-nocwd", "log").ends_with(": not a directory\n"));
  EXPECT_EQ(store->State("x-nocwd"), "failed");
}

TEST(JobsStartTicks, ReadsTheStartTimePastAnOddName) {
  testutil::TempDir tmp;
  // A name with ") " and blanks, as the kernel shows it in /proc/<pid>/stat.
  const std::string odd = tmp / "x) 1 2 3";
  ASSERT_EQ(::symlink("/bin/sleep", odd.c_str()), 0);
  proc::Cmd cmd;
  cmd.Args = {odd, "600"};
  ASSERT_TRUE(cmd.Start());
  const auto self = proc::StartTicks(::getpid());
  const auto child = proc::StartTicks(cmd.Pid());
  proc::KillGroup(cmd.Pid(), true);
  ASSERT_TRUE(cmd.Wait());
  ASSERT_TRUE(self && child);
  EXPECT_GE(*child, *self);
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  EXPECT_LE(*child, static_cast<uint64_t>((uptime + 1) * ::sysconf(_SC_CLK_TCK)));
  // Collected, the process is gone.
  EXPECT_FALSE(proc::StartTicks(cmd.Pid()));
  for (pid_t none : {0, -1, INT_MIN}) EXPECT_FALSE(proc::StartTicks(none));
}

}  // namespace
}  // namespace jobs
