// The file operations through a live link: answers, error texts, grants and
// cancelling a command run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "internal/testutil/agent_fixture.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace bridge {
namespace {

using testutil::Json;

class FilesLinkTest : public testutil::AgentFixture {
 protected:
  std::shared_ptr<testutil::ServerConn> Connect() {
    return Connected(server, Runtime(server));
  }
  // The answer to the request, sent with the id and the folder "work".
  Json Ask(testutil::ServerConn& c, const std::string& id, Json req) {
    req["id"] = id;
    if (!req.contains("folder")) req["folder"] = "work";
    c.Send(req);
    auto a = c.Answer(id, std::chrono::seconds(30));
    EXPECT_TRUE(a) << id;
    return a ? *a : Json();
  }
  static Json Ok(const std::string& id, const Json& fields) {
    Json j{{"id", id}, {"ok", true}};
    for (const auto& [k, v] : fields.items()) j[k] = v;
    return j;
  }
  static Json Failed(const std::string& id, const std::string& error) {
    return Json{{"id", id}, {"ok", false}, {"error", error}};
  }

  void Configure(agent::Agent& a) override {
    a.Runs().OnRegister = [this](const std::string& id, pid_t pid, bool added) {
      std::function<void(const std::string&, pid_t, bool)> hook;
      {
        std::lock_guard lock(hookMu_);
        hook = hook_;
      }
      if (hook) hook(id, pid, added);
    };
  }
  void OnRegister(std::function<void(const std::string&, pid_t, bool)> hook) {
    std::lock_guard lock(hookMu_);
    hook_ = std::move(hook);
  }

  testutil::LinkServer server;

 private:
  std::mutex hookMu_;
  std::function<void(const std::string&, pid_t, bool)> hook_;
};

TEST_F(FilesLinkTest, EachOperationAnswersItsKeys) {
  auto c = Connect();
  ASSERT_TRUE(c);
  const struct {
    const char* id;
    Json req;
    Json want;  // the whole message
  } cases[] = {
      {"w1",
       {{"op", "write"}, {"path", "docs/a.md"}, {"content", "one\nNOTE two NOTE\n"}},
       Ok("w1", {{"written", 18}})},
      {"p1", {{"op", "put"}, {"path", "hi.bin"}, {"content", "aGk="}}, Ok("p1", {{"written", 2}})},
      {"e1",
       {{"op", "edit"}, {"path", "docs/a.md"}, {"old", "one"}, {"new", "1"}},
       Ok("e1", {{"replaced", 1}})},
      {"r1",
       {{"op", "read"}, {"path", "docs/a.md"}, {"limit", 1}},
       Ok("r1", {{"raw", "1"}, {"start", 1}, {"lines", 3}, {"truncated", true}})},
      {"l1",
       {{"op", "list"}, {"glob", "*.md"}},
       Ok("l1", {{"files", {"docs/a.md"}}, {"truncated", false}})},
      {"s1",
       {{"op", "search"}, {"pattern", "note"}, {"ignore_case", true}},
       Ok("s1", {{"matches", {"docs/a.md:2: NOTE two NOTE"}}, {"truncated", false}})},
      {"g1", {{"op", "get"}, {"path", "hi.bin"}}, Ok("g1", {{"data", "aGk="}})},
      {"x1",
       {{"op", "read"}, {"path", "..\\other"}},
       Failed("x1", "Refused: path outside the folder")},
      {"x2",
       {{"op", "get"}, {"path", "missing"}},
       Failed("x2", "Refused: not a file, or larger than 20 MB")},
      {"x3",
       {{"op", "edit"}, {"path", "docs/a.md"}, {"old", "NOTE"}, {"new", "0"}},
       Failed("x3", "Refused: old text found 2 times")},
      {"x4",
       {{"op", "run"}, {"command", "true"}},
       Failed("x4", "Refused: native execution requires terminal or admin grant")},
      {"x5",
       {{"op", "open"}, {"path", "hi.bin"}},
       Failed("x5", "Refused: native execution requires terminal or admin grant")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    EXPECT_EQ(Ask(*c, k.id, k.req).dump(), k.want.dump());
  }
  const Json missing = Ask(*c, "m1", {{"op", "read"}, {"path", "missing"}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_TRUE(util::HasPrefix(missing.value("error", ""), "FileNotFoundError: ")) << missing;
  EXPECT_EQ(*util::ReadFile(dir / "work/hi.bin"), "hi");
}

TEST_F(FilesLinkTest, LongErrorsArriveCutToFiveHundredCharacters) {
  auto c = Connect();
  ASSERT_TRUE(c);
  std::ofstream(dir / "work/a.txt") << "x";
  std::string letters;
  for (int i = 0; i < 700; ++i) letters += "ж";
  const Json a = Ask(*c, "long", {{"op", "read"}, {"path", "a.txt"}, {"offset", letters}});
  const std::string prefix = "Refused: invalid literal for int(): \"";
  std::string want = prefix;
  for (size_t i = prefix.size(); i < 500; ++i) want += "ж";
  EXPECT_EQ(a.dump(), Failed("long", want).dump());
}

// Whether the process is gone or only waits to be reaped.
bool Dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'Z';
}

TEST_F(FilesLinkTest, RunNeedsTheTerminalGrantAndStopsOnCancel) {
  auto c = Connect();
  ASSERT_TRUE(c);
  agent_->SetGranted({"terminal"});
  EXPECT_EQ(
      Ask(*c, "run-1", {{"op", "run"}, {"command", "echo hi; echo no >&2; exit 3"}}).dump(),
      Ok("run-1", {{"exit", 3}, {"end", "exited"}, {"stdout", "hi\n"}, {"stderr", "no\n"}}).dump());

  // Cancelled once registered: killed, and answered as it ends.
  OnRegister([&](const std::string& id, pid_t, bool added) {
    if (id == "run-2" && added) c->Send(Json{{"id", "run-2"}, {"op", "cancel"}});
  });
  EXPECT_EQ(Ask(*c, "run-2", {{"op", "run"}, {"command", "sleep 60"}}).dump(),
            Ok("run-2", {{"exit", -1}, {"end", "exited"}, {"stdout", ""}, {"stderr", ""}}).dump());

  // Cancelled after its start but before it registered: the cancel is kept,
  // the command killed as it registers, and the request ends unanswered.
  std::promise<void> held, go, added;
  std::shared_future<void> goes = go.get_future().share();
  pid_t pid = 0;
  OnRegister([&](const std::string& id, pid_t p, bool isAdded) {
    if (id != "run-3") return;
    if (isAdded) {
      added.set_value();
      return;
    }
    pid = p;
    held.set_value();
    goes.wait();
  });
  c->Send(Json{{"id", "run-3"}, {"op", "run"}, {"folder", "work"}, {"command", "sleep 60"}});
  held.get_future().wait();
  c->Send(Json{{"id", "run-3"}, {"op", "cancel"}});
  // Messages are handled in order: the pong says the cancel went through.
  c->Send(Json{{"type", "ping"}});
  ASSERT_TRUE(c->Wait([](const Json& j) { return j.value("type", "") == "pong"; }));
  go.set_value();
  added.get_future().wait();
  EXPECT_TRUE(Eventually([&] { return Dead(pid); }));
  ASSERT_TRUE(Eventually([&] { return agent_->Inflight("long") == 0; }));
  OnRegister(nullptr);
  // The id is free again, and the kept cancel went with its request.
  EXPECT_EQ(Ask(*c, "run-3", {{"op", "run"}, {"command", "echo again"}}).dump(),
            Ok("run-3", {{"exit", 0}, {"end", "exited"}, {"stdout", "again\n"}, {"stderr", ""}})
                .dump());
}

}  // namespace
}  // namespace bridge
