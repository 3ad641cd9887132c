// The file operations through a live link: answers, error texts, grants and
// cancelling a command run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

  testutil::LinkServer server;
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

TEST_F(FilesLinkTest, RunNeedsTheTerminalGrantAndStopsOnCancel) {
  auto c = Connect();
  ASSERT_TRUE(c);
  agent_->SetGranted({"terminal"});
  EXPECT_EQ(
      Ask(*c, "run-1", {{"op", "run"}, {"command", "echo hi; echo no >&2; exit 3"}}).dump(),
      Ok("run-1", {{"exit", 3}, {"end", "exited"}, {"stdout", "hi\n"}, {"stderr", "no\n"}}).dump());

  c->Send(Json{
      {"id", "run-2"}, {"op", "run"}, {"folder", "work"}, {"command", "touch started; sleep 60"}});
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir / "work/started"); },
                         std::chrono::seconds(30)));
  c->Send(Json{{"id", "run-2"}, {"op", "cancel"}});
  auto a = c->Answer("run-2", std::chrono::seconds(30));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->dump(),
            Ok("run-2", {{"exit", -1}, {"end", "exited"}, {"stdout", ""}, {"stderr", ""}}).dump());
}

}  // namespace
}  // namespace bridge
