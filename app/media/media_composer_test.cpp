// The media composer: spaces and binding, edits by JSON text, merges,
// moving and dropping spaces, the catalogue, and the workspace kept on the
// fake server with its revisions, debounced saves, merges and conflicts.
// Time moves only with the test's clock.

#include "media/media_composer.h"

#include <gtest/gtest.h>

#include "api/api.h"
#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "fake_chats.h"
#include "fake_media.h"
#include "run_task.h"

struct MediaComposerPeer {
  static void edit(MediaComposer& c, const Json& changes) { c._edit(changes); }
  static Json pending(MediaComposer& c) { return c._space()->pending; }
  static qint64 revision(MediaComposer& c) { return c._space()->revision; }
  static bool loaded(MediaComposer& c) { return c._space()->loaded && !c._space()->loading; }
  static bool unsupported(MediaComposer& c) { return c._space()->unsupported; }
  static Json unconfirmed(MediaComposer& c) { return c._space()->unconfirmed; }
  static void setKind(MediaComposer& c, const QString& kind) {
    c._space()->active = kind;
    c._space()->pendingActive = kind;
  }
};

namespace {

using vtest::FakeJson;
using vtest::FakeMedia;
using vtest::runTask;
using Peer = MediaComposerPeer;

class MediaComposerTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    chats = std::make_unique<vtest::FakeChats>(server, *auth);
    media = std::make_unique<FakeMedia>(*auth, *chats);
    client = std::shared_ptr<Api>(makeApi());
    signIn(*client);
    composer = std::make_shared<MediaComposer>(client, clock);
  }
  void TearDown() override {
    composer->dispose();
    composer.reset();
    MediaComposer::disposeOf(client.get());
    media->releaseAll();
    client.reset();
    server.stop();
    media.reset();
    chats.reset();
    ApiFixture::TearDown();
  }
  // Requests of a route, by method and path.
  int count(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path == path;
    return n;
  }
  std::vector<FakeJson> saves() const { return media->bodies(FakeMedia::kSaveWorkspace); }
  // Binds c1 and waits for its first read.
  void bound(const char* text = "") {
    const int before = count("GET", "/v1/threads/c1/media/workspace");
    composer->bind(QStringLiteral("c1"), QString::fromUtf8(text));
    ASSERT_TRUE(vtest::spinUntil([&] { return count("GET", "/v1/threads/c1/media/workspace") > before; }));
    ASSERT_TRUE(vtest::spinUntil([&] { return Peer::loaded(*composer); }));
  }
  // Lets answers land.
  void settle() {
    vtest::spin(std::chrono::milliseconds(30));
  }
  // Moves the clock on and waits until the saves number `n`.
  bool savedTimes(size_t n) {
    clock.advance(MediaComposer::kSaveDelayMs);
    return vtest::spinUntil([&] { return saves().size() == n; }, std::chrono::seconds(10));
  }
  void image() {
    Peer::setKind(*composer, QStringLiteral("image"));
  }

  core::ManualClock clock;
  std::unique_ptr<vtest::FakeChats> chats;
  std::unique_ptr<FakeMedia> media;
  std::shared_ptr<Api> client;
  std::shared_ptr<MediaComposer> composer;
};

// ---- Spaces, binding and edits ----------------------------------------------------

TEST_F(MediaComposerTest, OnePerApiAndFreshAfterDispose) {
  auto a = MediaComposer::of(client);
  EXPECT_EQ(a, MediaComposer::of(client));
  a->bind(QStringLiteral("new:"), QStringLiteral("x"));
  MediaComposer::disposeOf(client.get());
  EXPECT_TRUE(a->disposed());
  auto b = MediaComposer::of(client);
  EXPECT_NE(a, b);
  EXPECT_TRUE(b->saved().empty());
}

TEST_F(MediaComposerTest, BindCaptureAndEditsCountOnlyChangedJsonText) {
  const Json files = Json::array({Json{{"id", 7}, {"name", "a.png"}}});
  composer->bind(QStringLiteral("new:p"), QStringLiteral("abc"), files);
  EXPECT_EQ(composer->profileOf(QStringLiteral("text")).dump(), R"({"draft":"abc","attachments":[7]})");
  EXPECT_EQ(composer->files().dump(), files.dump());
  const quint64 gen = composer->generation();
  composer->bind(QStringLiteral("new:p"), QStringLiteral("other"));
  EXPECT_EQ(composer->draft(), "abc");
  EXPECT_EQ(composer->generation(), gen);

  // The same text and ids change nothing; a "new:" key never goes to the server.
  composer->capture(QStringLiteral("abc"), files);
  EXPECT_TRUE(Peer::pending(*composer).empty());
  composer->capture(QStringLiteral("abd"), files);
  EXPECT_EQ(Peer::pending(*composer).dump(), R"({"text":{"draft":"abd"}})");
  EXPECT_EQ(composer->generation(), gen);
  Peer::edit(*composer, Json{{"draft", "abd"}, {"attachments", Json::array({7})}});
  EXPECT_EQ(Peer::pending(*composer).dump(), R"({"text":{"draft":"abd"}})");
  clock.advance(5000);
  settle();
  EXPECT_EQ(count("GET", "/v1/threads/new%3Ap/media/workspace") + saves().size(), 0u);

  // An empty text on a profile without "draft" is stored.
  composer->bind(QStringLiteral("new:q"), QString(), Json::array());
  composer->forget(QStringLiteral("new:q"));
  image();
  EXPECT_FALSE(composer->hasDraft());
  composer->capture(QString(), Json::array());
  EXPECT_TRUE(composer->hasDraft());
}

TEST_F(MediaComposerTest, MergeDropsModeBoundKeysAndNullOptions) {
  composer->bind(QStringLiteral("new:"));
  image();
  Peer::edit(*composer, Json{{"mode", "image.create"}, {"model", "m"}, {"stage", "s"},
                             {"options", {{"aspect", "1:1"}, {"n", 2}}}});
  Peer::edit(*composer, Json{{"options", {{"n", nullptr}, {"q", "hd"}}}});
  EXPECT_EQ(composer->profile().dump(),
            R"({"mode":"image.create","model":"m","stage":"s","options":{"aspect":"1:1","q":"hd"}})");
  Peer::edit(*composer, Json{{"mode", "image.edit"}});
  EXPECT_EQ(composer->profile().dump(), R"({"mode":"image.edit"})");
  Peer::edit(*composer, Json{{"mode", "image.create"}, {"model", "k"}});
  EXPECT_EQ(composer->profile().dump(), R"({"mode":"image.create","model":"k"})");
  // Getters hand out copies.
  Json copy = composer->profile();
  copy["mode"] = "x";
  EXPECT_EQ(jsonMemberText(composer->profile(), "mode"), "image.create");
}

TEST_F(MediaComposerTest, ClearRekeyForgetAndKinds) {
  composer->bind(QStringLiteral("new:"), QStringLiteral("hi"));
  int refused = 0;
  composer->hooks.changeGuard = [&refused] { return ++refused > 1; };
  image();
  composer->clear();
  EXPECT_EQ(composer->kind(), "image");  // the guard refused
  composer->clear();
  EXPECT_EQ(composer->kind(), "text");
  EXPECT_EQ(composer->kindFor(QStringLiteral("new:"), QStringLiteral("video")), "text");
  EXPECT_EQ(composer->kindFor(QStringLiteral("nope"), QStringLiteral("video")), "video");

  composer->rekey(QStringLiteral("nope"), QStringLiteral("c9"));
  EXPECT_FALSE(composer->saved().contains("c9"));
  composer->rekey(QStringLiteral("new:"), QStringLiteral("c1"));
  EXPECT_EQ(composer->thread(), "c1");
  ASSERT_TRUE(savedTimes(1));
  const FakeJson sent = saves()[0];
  EXPECT_EQ(sent["expected_revision"], 0);
  EXPECT_EQ(sent["active"], "text");
  EXPECT_EQ(sent["profiles"]["text"]["draft"], "hi");

  const Json kept = composer->saved()["c1"];
  std::vector<std::string> keys;
  for (auto it = kept.begin(); it != kept.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "profiles", "files", "repeats", "uncertain", "pending",
                                            "pending_active", "revision", "seen", "lenient", "unconfirmed"}));
  EXPECT_EQ(kept["lenient"], false);
  composer->forget(QStringLiteral("c1"));
  EXPECT_TRUE(composer->saved().empty());
}

TEST_F(MediaComposerTest, RefreshNotifiesOnlyOnANewCatalogue) {
  int told = 0;
  QObject::connect(composer.get(), &MediaComposer::changed, [&told] { ++told; });
  runTask(composer->refresh());
  ASSERT_TRUE(composer->catalog());
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(composer->knownModes().count(QStringLiteral("image.create")));
  runTask(composer->refresh());
  EXPECT_EQ(told, 1);
  media->setCatalogueText(R"({"modes": {"id": "x"}})");
  runTask(composer->refresh());
  EXPECT_TRUE(composer->catalog());  // the last good one stays
  EXPECT_FALSE(composer->catalogFailed());
}

// ---- The workspace on the server ------------------------------------------------------------

TEST_F(MediaComposerTest, EditsSaveOnce650msAfterTheLastOne) {
  bound();
  image();
  Peer::edit(*composer, Json{{"draft", "cat"}});
  clock.advance(300);
  Peer::edit(*composer, Json{{"mode", "image.create"}});
  clock.advance(600);
  settle();
  EXPECT_TRUE(saves().empty());
  ASSERT_TRUE(savedTimes(1));
  EXPECT_EQ(saves()[0].dump(),
            R"({"expected_revision":0,"profiles":{"image":{"draft":"cat","mode":"image.create"}},"active":"image"})");
  ASSERT_TRUE(vtest::spinUntil([&] { return Peer::revision(*composer) == 1; }));
  EXPECT_TRUE(Peer::pending(*composer).empty());

  // The same chat in another window (a second composer) shows the same draft.
  auto other = std::make_shared<MediaComposer>(client, clock);
  other->bind(QStringLiteral("c1"));
  ASSERT_TRUE(vtest::spinUntil([&] { return other->kind() == QLatin1String("image"); }));
  EXPECT_EQ(other->draft(), "cat");
  EXPECT_EQ(jsonMemberText(other->profile(), "mode"), "image.create");
  other->dispose();
}

TEST_F(MediaComposerTest, AnEditDuringASaveGoesInASecondSaveAfterTheAnswer) {
  bound();
  EXPECT_EQ(composer->kindFor(QStringLiteral("c1"), QStringLiteral("video")), "text");
  image();
  Peer::edit(*composer, Json{{"draft", "one"}});
  media->holdNext(FakeMedia::kSaveWorkspace);
  ASSERT_TRUE(savedTimes(1));
  ASSERT_TRUE(vtest::spinUntil([&] { return media->held(FakeMedia::kSaveWorkspace) == 1; }));
  Peer::edit(*composer, Json{{"draft", "two"}});
  clock.advance(MediaComposer::kSaveDelayMs);  // the timer finds the save running
  settle();
  EXPECT_EQ(saves().size(), 1u);
  EXPECT_EQ(Peer::pending(*composer).dump(), R"({"image":{"draft":"two"}})");
  media->release(FakeMedia::kSaveWorkspace);
  ASSERT_TRUE(vtest::spinUntil([&] { return Peer::revision(*composer) == 1; }));
  EXPECT_EQ(composer->draft(), "two");  // the answer does not undo the edit
  ASSERT_TRUE(savedTimes(2));
  EXPECT_EQ(saves()[1].dump(), R"({"expected_revision":1,"profiles":{"image":{"draft":"two"}}})");
}

TEST_F(MediaComposerTest, OtherFieldsChangedElsewhereMergeAndSaveAgain) {
  bound();
  image();
  Peer::edit(*composer, Json{{"draft", "cat"}});
  ASSERT_TRUE(savedTimes(1));
  settle();
  ASSERT_TRUE(media->editWorkspace("c1", {{"profiles", {{"image", {{"options", {{"aspect", "3:2"}}}}}}}}));
  Peer::edit(*composer, Json{{"draft", "cat in a hat"}});
  // Refused for its revision: reread, merged without a notice, saved again.
  ASSERT_TRUE(savedTimes(2));
  ASSERT_TRUE(vtest::spinUntil([&] { return Peer::revision(*composer) == 2 && Peer::loaded(*composer); }));
  clock.advance(MediaComposer::kSaveDelayMs);
  ASSERT_TRUE(vtest::spinUntil([&] { return saves().size() == 3; }));
  EXPECT_EQ(saves()[2]["expected_revision"], 2);
  EXPECT_FALSE(composer->syncError());
  EXPECT_FALSE(composer->conflicted());
  settle();
  EXPECT_EQ(composer->draft(), "cat in a hat");
  EXPECT_EQ(composer->options().dump(), R"({"aspect":"3:2"})");
  EXPECT_EQ(media->workspace("c1")["profiles"]["image"]["draft"], "cat in a hat");
}

TEST_F(MediaComposerTest, TheSameFieldChangedElsewhereIsAConflictResolvedEitherWay) {
  for (const bool keepMine : {true, false}) {
    SCOPED_TRACE(keepMine ? "mine" : "theirs");
    media->setWorkspace("c1", {{"revision", 0}, {"active", "text"}, {"profiles", FakeJson::object()}});
    composer->forget(QStringLiteral("c1"));
    composer->bind(QStringLiteral("new:"));
    bound();
    image();
    Peer::edit(*composer, Json{{"draft", "a"}});
    ASSERT_TRUE(savedTimes(saves().size() + 1));
    settle();
    ASSERT_TRUE(media->editWorkspace("c1", {{"profiles", {{"image", {{"draft", "theirs"}}}}}}));
    const size_t before = saves().size();
    Peer::edit(*composer, Json{{"draft", "mine"}});
    ASSERT_TRUE(savedTimes(before + 1));
    ASSERT_TRUE(vtest::spinUntil([&] { return composer->conflicted(); }));
    EXPECT_EQ(composer->syncError(), "Черновик изменён на другом устройстве. Ваш вариант сохранён здесь");
    EXPECT_EQ(composer->draft(), "mine");
    // No saves and no retry while conflicted.
    runTask(composer->retrySync());
    clock.advance(5000);
    settle();
    EXPECT_EQ(saves().size(), before + 1);

    runTask(composer->resolveConflict(keepMine));
    EXPECT_FALSE(composer->conflicted());
    EXPECT_EQ(composer->draft(), keepMine ? "mine" : "theirs");
    settle();
    EXPECT_EQ(media->workspace("c1")["profiles"]["image"]["draft"], keepMine ? "mine" : "theirs");
  }
}

TEST_F(MediaComposerTest, ATimedOutSaveFoundOnTheServerIsNoConflict) {
  bound();
  image();
  Peer::edit(*composer, Json{{"draft", "a"}});
  ASSERT_TRUE(savedTimes(1));
  settle();
  // The answer is lost (504) after the server applied the save.
  media->holdNextBefore(FakeMedia::kSaveWorkspace);
  Peer::edit(*composer, Json{{"draft", "b"}});
  clock.advance(MediaComposer::kSaveDelayMs);
  ASSERT_TRUE(vtest::spinUntil([&] { return media->held(FakeMedia::kSaveWorkspace) == 1; }));
  ASSERT_TRUE(media->editWorkspace("c1", {{"profiles", {{"image", {{"draft", "b"}}}}}}));
  media->failRoute(FakeMedia::kSaveWorkspace, 504, "gateway_timeout", 1);
  media->release(FakeMedia::kSaveWorkspace);
  ASSERT_TRUE(vtest::spinUntil([&] { return Peer::unconfirmed(*composer).size() == 1; }));
  EXPECT_EQ(composer->syncError(), "Не удалось сохранить на сервере. Ваш черновик остался на устройстве");
  // Typed on meanwhile: the server's "b" is this client's own unconfirmed save.
  Peer::edit(*composer, Json{{"draft", "c"}});
  runTask(composer->retrySync());
  EXPECT_FALSE(composer->conflicted());
  EXPECT_FALSE(composer->syncError());
  EXPECT_EQ(Peer::revision(*composer), 2);
  ASSERT_TRUE(savedTimes(saves().size() + 1));
  ASSERT_TRUE(vtest::spinUntil([&] { return Peer::revision(*composer) == 3; }));
  EXPECT_EQ(media->workspace("c1")["profiles"]["image"]["draft"], "c");
}

TEST_F(MediaComposerTest, ANotFoundReadStopsSavesUntilAReadAnswers) {
  media->failRoute(FakeMedia::kWorkspace, 404, "not_found", 1);
  composer->bind(QStringLiteral("c1"));
  ASSERT_TRUE(vtest::spinUntil([&] { return composer->syncError().has_value(); }));
  EXPECT_EQ(composer->syncError(), "Сервер пока не поддерживает сохранение медиа-режимов");
  EXPECT_TRUE(Peer::unsupported(*composer));
  image();
  Peer::edit(*composer, Json{{"draft", "x"}});
  clock.advance(5000);
  settle();
  EXPECT_TRUE(saves().empty());
  runTask(composer->retrySync());
  EXPECT_FALSE(Peer::unsupported(*composer));
  EXPECT_FALSE(composer->syncError());
  ASSERT_TRUE(savedTimes(1));
}

TEST_F(MediaComposerTest, UploadsHoldBackADocumentThatWouldChangeTheField) {
  bool settled = false;
  composer->hooks.filesSettled = [&settled] { return settled; };
  bound();
  image();
  Peer::edit(*composer, Json{{"draft", "typed"}});
  ASSERT_TRUE(savedTimes(1));
  settle();
  ASSERT_TRUE(media->editWorkspace("c1", {{"profiles", {{"video", {{"draft", "clip"}}}}}}));
  runTask(composer->retrySync());  // another kind only: taken at once
  EXPECT_FALSE(composer->syncError());
  EXPECT_EQ(composer->profileOf(QStringLiteral("video"))["draft"], "clip");

  ASSERT_TRUE(media->editWorkspace("c1", {{"profiles", {{"image", {{"draft", "elsewhere"}}}}}}));
  const quint64 gen = composer->generation();
  runTask(composer->retrySync());
  EXPECT_EQ(composer->syncError(), "Изменения другого устройства применятся после загрузки файлов");
  EXPECT_EQ(composer->draft(), "typed");
  composer->applyDeferred();
  EXPECT_EQ(composer->draft(), "typed");
  settled = true;
  composer->applyDeferred();
  EXPECT_EQ(composer->draft(), "elsewhere");
  EXPECT_GT(composer->generation(), gen);
  EXPECT_FALSE(composer->syncError());
}

TEST_F(MediaComposerTest, HostileDocumentsKeepTheLastGoodState) {
  bound();
  image();
  Peer::edit(*composer, Json{{"draft", "kept"}});
  ASSERT_TRUE(savedTimes(1));
  settle();
  media->setWorkspace("c1", {{"revision", "abc"}, {"active", "image"}, {"profiles", FakeJson::array({1})}});
  runTask(composer->retrySync());
  EXPECT_EQ(Peer::revision(*composer), 0);
  // The local profile the server lacks goes up with the next save.
  EXPECT_EQ(composer->draft(), "kept");
  EXPECT_EQ(Peer::pending(*composer)["image"]["draft"], "kept");

  media->setWorkspace("c1", {{"revision", 5},
                             {"active", "image"},
                             {"profiles", {{"image", {{"draft", std::string(5 * 1024 * 1024, 'x')}}}}}});
  runTask(composer->retrySync());
  EXPECT_EQ(composer->syncError(), "Нет связи. Черновик сохранён на устройстве");
  EXPECT_EQ(composer->draft(), "kept");
}

}  // namespace
