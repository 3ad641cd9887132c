// The media strip's choice of cards and the versions switch against the fake
// server.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <QDir>
#include <QLayout>

#include "agentask/card_block.h"
#include "fake_reply.h"
#include "reply_extras/reply_media.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/ui_test_util.h"

namespace {

using namespace apptest;

enum class Shown { none, voice, video, file };

Shown shownAs(const Json& a) {
  if (reply_extras::stripAttachments(Json{{"attachments", Json::array({a})}}, QString()).empty()) return Shown::none;
  const QString name = jsonText(a, "name");
  if (reply_extras::isAudioName(name)) return Shown::voice;
  return reply_extras::isVideoAttachment(a) ? Shown::video : Shown::file;
}

TEST(ReplyMediaTest, EachAttachmentGetsItsCardAndPicturesAndBrokenEntriesNone) {
  struct Case {
    Json entry;
    Shown shown;
  };
  const std::vector<Case> cases{
      {{{"id", "a1"}, {"name", "clip.MP4"}}, Shown::video},
      {{{"id", "a2"}, {"name", "note.OGG"}}, Shown::voice},
      {{{"id", "a3"}, {"name", "recording"}, {"mime", "Video/webm"}}, Shown::video},
      {{{"id", "a4"}, {"name", "recording"}}, Shown::file},
      {{{"id", "a5"}, {"name", "report.pdf"}, {"size", 1200}}, Shown::file},
      {{{"id", "a/6"}, {"name", "x.weba"}}, Shown::voice},
      {{{"id", "a7"}, {"name", "photo.png"}, {"kind", "image"}}, Shown::none},
      {{{"id", 8}, {"name", "n.pdf"}}, Shown::none},
      {{{"id", "a9"}}, Shown::none},
      {Json("a10"), Shown::none},
  };
  for (const Case& c : cases) EXPECT_EQ(shownAs(c.entry), c.shown) << c.entry.dump();
}

TEST(ReplyMediaTest, AReplyWithOnlyPicturesOrNoListHasNoStrip) {
  rich::ReplyInfo info;
  info.message = Json{{"attachments", Json::array({{{"id", "p"}, {"name", "a.png"}, {"kind", "image"}}})}};
  EXPECT_EQ(reply_extras::replyMedia(nullptr, info), nullptr);
  info.message = Json{{"attachments", "no"}};
  EXPECT_EQ(reply_extras::replyMedia(nullptr, info), nullptr);
  info.message = Json{{"attachments", Json::array({{{"id", "f"}, {"name", "a.pdf"}}})}};
  EXPECT_NE(reply_extras::replyMedia(nullptr, info), nullptr);
}

class VersionsSwitchTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    vtest::FakeChat chat;
    chat.messages = FakeJson::array({{{"id", "m1"}, {"seq", 1}, {"role", "user"}},
                                     {{"id", "r1"}, {"seq", 2}, {"role", "assistant"}, {"versions_count", 3}}});
    chats->putChat("c1", chat);
    auth->protectedRoute("GET", "/v1/threads/*/messages/*/versions",
                         [this](const vtest::RecordedRequest&, const std::string&) {
                           std::lock_guard lock(mu);
                           ++listed;
                           FakeJson list = FakeJson::array();
                           for (int i = 0; i < 3; ++i)
                             list.push_back({{"id", "v" + std::to_string(i + 1)}, {"current", i == current}});
                           return vtest::jsonReply(200, {{"versions", list}});
                         });
    auth->protectedRoute("POST", "/v1/threads/*/messages/*/versions/*/use",
                         [this](const vtest::RecordedRequest& r, const std::string&) {
                           if (useStatus != 200) return vtest::jsonReply(useStatus, {{"detail", "failed"}});
                           std::lock_guard lock(mu);
                           const auto cut = r.path.find("/versions/v");
                           current = std::stoi(r.path.substr(cut + 11)) - 1;
                           return vtest::jsonReply(200, FakeJson::object());
                         });
  }

  AppState& opened() {
    auto& s = makeState();
    runTask(s.identify());
    s.currentThread = chatRow("c1");
    return s;
  }

  std::mutex mu;
  int current = 1;
  int listed = 0;
  std::atomic<int> useStatus{200};
};

TEST_F(VersionsSwitchTest, OfferedOnlyUnderTheLastReplyOfAnIdleOpenChat) {
  auto& s = opened();
  rich::ReplyInfo info;
  info.appState = &s;
  info.message = Json{{"id", "r1"}, {"versions_count", 3}};
  info.last = true;
  info.idle = true;
  auto block = reply_extras::replyVersions(nullptr, info);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reply_extras::replyVersions(nullptr, info), block) << "a rebuilt row keeps its switch";
  for (auto change : std::vector<std::function<void(rich::ReplyInfo&)>>{
           [](rich::ReplyInfo& i) { i.last = false; }, [](rich::ReplyInfo& i) { i.idle = false; },
           [](rich::ReplyInfo& i) { i.message["versions_count"] = 1; },
           [](rich::ReplyInfo& i) { i.message.erase("versions_count"); }}) {
    rich::ReplyInfo other = info;
    change(other);
    EXPECT_EQ(reply_extras::replyVersions(nullptr, other), nullptr);
  }
  s.currentThread["archived"] = true;
  EXPECT_EQ(reply_extras::replyVersions(nullptr, info), nullptr);
}

TEST_F(VersionsSwitchTest, ArrowsStepBothWaysAndTheListIsAskedAgainAfterEachSwitch) {
  auto& s = opened();
  runTask(s.loadMessages());
  reply_extras::VersionsSwitch sw(&s, Json{{"id", "r1"}});
  ASSERT_TRUE(eventually([&] { return sw.at() == 1; }));
  EXPECT_EQ(sw.positionText(), QStringLiteral("2 / 3"));
  EXPECT_TRUE(sw.previous()->active());
  EXPECT_TRUE(sw.next()->active());
  // The position stands on the arrows' middle line.
  sw.resize(sw.sizeHint());
  sw.layout()->activate();
  auto* position = sw.findChild<KitLabel*>();
  ASSERT_TRUE(position);
  EXPECT_NEAR(position->geometry().center().y(), sw.previous()->geometry().center().y(), 1);
  EXPECT_LT(position->height(), sw.previous()->height());
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  sw.grab().save(uitest::artifactDir() + "/versions_switch.png");

  sw.go(2);
  EXPECT_TRUE(sw.busy());
  EXPECT_FALSE(sw.previous()->active());
  EXPECT_FALSE(sw.next()->active()) << "both arrows are off while a switch runs";
  sw.go(0);  // ignored while busy
  ASSERT_TRUE(eventually([&] { return sw.at() == 2 && !sw.busy(); }));
  EXPECT_EQ(sw.positionText(), QStringLiteral("3 / 3"));
  EXPECT_TRUE(sw.previous()->active());
  EXPECT_FALSE(sw.next()->active()) << "the last version";

  sw.go(1);
  ASSERT_TRUE(eventually([&] { return sw.at() == 1 && !sw.busy(); }));
  sw.go(0);
  ASSERT_TRUE(eventually([&] { return sw.at() == 0 && !sw.busy(); }));
  EXPECT_FALSE(sw.previous()->active()) << "the first version";
  EXPECT_TRUE(sw.next()->active());
  std::lock_guard lock(mu);
  EXPECT_EQ(listed, 4);
}

TEST_F(VersionsSwitchTest, ARefusedSwitchFreesTheArrowsAndKeepsThePosition) {
  auto& s = opened();
  runTask(s.loadMessages());
  reply_extras::VersionsSwitch sw(&s, Json{{"id", "r1"}});
  ASSERT_TRUE(eventually([&] { return sw.at() == 1; }));
  useStatus = 500;
  bool answered = false, ok = true;
  QObject::connect(&sw, &reply_extras::VersionsSwitch::switched, [&](bool r) {
    answered = true;
    ok = r;
  });
  sw.go(0);
  ASSERT_TRUE(eventually([&] { return answered; }));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(sw.busy());
  EXPECT_EQ(sw.positionText(), QStringLiteral("2 / 3"));
  EXPECT_TRUE(sw.previous()->active());
}

}  // namespace
