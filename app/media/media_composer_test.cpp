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

// ---- Model choice and options -------------------------------------------------------

namespace {

MediaMode modeOf(const char* id, const char* kind, Json models, Json extra = Json::object()) {
  Json j = extra;
  j["id"] = id;
  j["kind"] = kind;
  j["models"] = std::move(models);
  return MediaMode::fromJson(j);
}

}  // namespace

TEST_F(MediaComposerTest, SetModelFitsTheOptionsToTheModel) {
  struct Case {
    const char* kind;
    const char* options;
    const char* caps;
    const char* expected;
  };
  const Case cases[] = {
      {"video", R"({"duration":6})", R"({"dur":[8,4]})", R"({"duration":8})"},
      {"video", R"({"duration":10})", R"({"dur":[4,8]})", R"({"duration":8})"},
      {"video", R"({"duration":10})", R"({"dur":[]})", R"({"duration":10})"},
      {"video", R"({"duration":1e9})", R"({"dur":[4,8]})", R"({"duration":8})"},
      {"video", R"({"duration":"4"})", R"({"dur":[4,8]})", R"({"duration":"4"})"},
      {"image", R"({"resolution":"1k"})", R"({})", R"({})"},
      {"image", R"({"resolution":"1k"})", R"({"res":"1k"})", R"({})"},  // a text is no list
      {"video", R"({"resolution":"1k"})", R"({})", R"({"resolution":"1k"})"},
      {"image", R"({"resolution":"1k"})", R"({"res":["2k","4k"]})", R"({"resolution":"2k"})"},
      {"image", R"({"n":4,"transparent":true})", R"({"nmax":2})", R"({"n":2})"},
      {"image", R"({"n":2,"transparent":true})", R"({"nmax":3,"transparent":true})", R"({"n":2,"transparent":true})"},
      {"video", R"({"sound":false})", R"({"always_audio":true})", R"({"sound":true})"},
      {"video", R"({"sound":true})", R"({"audio":false})", R"({})"},
      {"video", R"({"sound":true})", R"({})", R"({"sound":true})"},
      {"video", R"({"end_frame":true})", R"({})", R"({})"},
      {"video", R"({"end_frame":true})", R"({"has_last_frame":true})", R"({"end_frame":true})"},
      {"video", R"({"aspect":"1:1"})", R"({"aspects":["16:9","9:16"]})", R"({"aspect":"16:9"})"},
      {"video", R"({"aspect":"auto"})", R"({"aspects":["16:9"]})", R"({"aspect":"auto"})"},
      {"audio", R"({"voice":"b","speed":1.5,"timestamps":true})", R"({"voices":["a"]})", R"({})"},
      {"audio", R"({"voice":"a","speed":1.5})", R"({"voices":["a"],"speed":true})", R"({"voice":"a","speed":1.5})"},
  };
  composer->bind(QStringLiteral("new:"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.options + " " + c.caps);
    // A task of its own each time, so the options start empty.
    const std::string id = std::string(c.kind) + ".t" + std::to_string(n++);
    const MediaMode mode = modeOf(id.c_str(), c.kind,
                                  Json::array({{{"id", "m"}, {"capabilities", Json::parse(c.caps)}}}));
    ASSERT_TRUE(composer->pick(SendingFace(), mode, QStringLiteral("new:")));
    composer->setOptions(Json::parse(c.options));
    composer->setModel(QStringLiteral("m"));
    EXPECT_EQ(composer->options().dump(), Json::parse(c.expected).dump());
    EXPECT_EQ(composer->model(), "m");
  }
  // An id the task does not list is stored without touching the options.
  composer->setOptions(Json{{"voice", "zz"}});
  composer->setModel(QStringLiteral("gone"));
  EXPECT_EQ(composer->model(), "gone");
  EXPECT_EQ(jsonMemberText(composer->options(), "voice"), "zz");
  EXPECT_FALSE(composer->chosen());
  EXPECT_EQ(composer->modelLabel(), "gone");
}

TEST_F(MediaComposerTest, RecentModelsKeepEightNewestFirst) {
  composer->bind(QStringLiteral("new:"));
  ASSERT_TRUE(composer->pick(SendingFace(), modeOf("image.create", "image", Json::array()), QStringLiteral("new:")));
  for (int i = 1; i <= 9; ++i) composer->setModel(QStringLiteral("m%1").arg(i));
  composer->setModel(QStringLiteral("auto"));
  EXPECT_EQ(composer->recentModels(), (QStringList{"m9", "m8", "m7", "m6", "m5", "m4", "m3", "m2"}));
  composer->setModel(QStringLiteral("m5"));
  EXPECT_EQ(composer->recentModels(), (QStringList{"m5", "m9", "m8", "m7", "m6", "m4", "m3", "m2"}));
}

TEST_F(MediaComposerTest, OptionSettersAndGetters) {
  composer->bind(QStringLiteral("new:"));
  ASSERT_TRUE(composer->pick(SendingFace(), modeOf("video.text", "video", Json::array()), QStringLiteral("new:")));
  EXPECT_TRUE(composer->useContext());
  composer->setStylePreset(QStringLiteral("cinematic"));
  EXPECT_EQ(composer->stylePreset(), "cinematic");
  composer->setStylePreset(QStringLiteral("cinematic"));
  composer->setCameraMotion(QStringLiteral("pan"));
  composer->setCameraMotion(QStringLiteral("pan"));
  composer->setEndFrame(true);
  composer->setUseContext(false);
  composer->setSound(false);
  EXPECT_EQ(composer->options().dump(), R"({"end_frame":true,"use_context":false,"sound":false})");
  EXPECT_FALSE(composer->useContext());
  composer->setEndFrame(false);
  composer->setSound(std::nullopt);
  composer->setResolution(QStringLiteral("720p"));
  int notified = 0;
  composer->listen([&notified] { ++notified; });
  composer->setResolution(QStringLiteral("720p"));  // no change, nobody told
  composer->setTransparent(false);
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(composer->options().dump(), R"({"use_context":false,"resolution":"720p"})");

  ASSERT_TRUE(composer->pick(SendingFace(), modeOf("audio.tts", "audio", Json::array()), QStringLiteral("new:")));
  composer->setOption(QStringLiteral("use_context"), true);
  EXPECT_FALSE(composer->useContext());
  composer->setAudioSpeed(1.005);
  EXPECT_FALSE(composer->options().contains("speed"));
  composer->setAudioSpeed(1.01);
  EXPECT_DOUBLE_EQ(composer->audioSpeed(), 1.01);
  composer->setOption(QStringLiteral("speed"), "1.25");
  EXPECT_DOUBLE_EQ(composer->audioSpeed(), 1.25);
  composer->setOption(QStringLiteral("speed"), "fast");
  EXPECT_DOUBLE_EQ(composer->audioSpeed(), 1.0);
  composer->setAudioLanguage(QStringLiteral("ru"));
  EXPECT_EQ(composer->audioLanguage(), "ru");
  composer->setAudioLanguage(QStringLiteral("auto"));
  EXPECT_EQ(composer->audioLanguage(), "");
  composer->setAudioTimestamps(true);
  composer->setAudioVoice(QStringLiteral("v1"));
  EXPECT_TRUE(composer->audioTimestamps());
  EXPECT_EQ(composer->audioVoice(), "v1");
}

TEST_F(MediaComposerTest, SuggestedOptionsForACandidate) {
  composer->bind(QStringLiteral("new:"));
  ASSERT_TRUE(composer->pick(SendingFace(), modeOf("video.text", "video", Json::array()), QStringLiteral("new:")));
  composer->setOptions(Json{{"duration", 7}, {"aspect", "auto"}, {"resolution", "1080p"}, {"n", 6}});
  const auto candidate = [](const char* caps) {
    return std::optional<MediaModel>(MediaModel::fromJson(Json{{"id", "c"}, {"capabilities", Json::parse(caps)}}));
  };
  EXPECT_EQ(composer->suggestedOptions(std::nullopt).dump(), "{}");
  EXPECT_EQ(composer->suggestedOptions(candidate(R"({"dur":[5,10,15]})")).dump(), R"({"duration":10})");
  EXPECT_EQ(composer->suggestedOptions(candidate(R"({"dur":["5","10"]})")).dump(), R"({"duration":"5"})");
  EXPECT_EQ(composer->suggestedOptions(candidate(R"({"dur":[3,5]})")).dump(), R"({"duration":5})");
  EXPECT_EQ(composer->suggestedOptions(candidate(R"({"dur":[7.0],"aspects":["1:1"],"res":["1080p"]})")).dump(),
            "{}");
  EXPECT_EQ(composer->suggestedOptions(candidate(R"({"res":["4k"],"nmax":2.5,"voices":"x"})")).dump(),
            R"({"resolution":"4k","n":2.5})");
}

TEST_F(MediaComposerTest, PickKeepsTheTaskOrStartsFromItsDefaults) {
  composer->bind(QStringLiteral("new:"));
  const Json models = Json::array({{{"id", "fast"}, {"title", "Fast"}, {"effective", {{"duration", 5}}}},
                                   {{"id", "slow"}, {"title", "Slow"}, {"ready", false}},
                                   {{"id", "best"}, {"title", "Best"}, {"capabilities", {{"refs", 2}}}}});
  const Json lists = {{"options", {{"aspect", {"16:9", "1:1"}}, {"duration", {4, 8}}, {"sound", true}}},
                      {"recommended_model", "best"}};
  const MediaMode text = modeOf("video.text", "video", models, lists);
  const MediaMode frames = modeOf("video.frames", "video", models, lists);
  const MediaMode bare = modeOf("video.bare", "video", Json::array({{{"id", "x"}}}));

  ASSERT_TRUE(composer->pick(SendingFace(), text, QStringLiteral("new:")));
  EXPECT_EQ(composer->model(), "best");
  EXPECT_EQ(composer->options().dump(), R"({"aspect":"16:9","duration":4,"sound":true})");
  composer->setModel(QStringLiteral("fast"));
  composer->setOption(QStringLiteral("aspect"), "1:1");
  // The same task again keeps model and options.
  ASSERT_TRUE(composer->pick(SendingFace(), text, QStringLiteral("new:")));
  EXPECT_EQ(composer->model(), "fast");
  EXPECT_EQ(jsonMemberText(composer->options(), "aspect"), "1:1");
  EXPECT_EQ(composer->modelLabel(), "Fast");
  // Another task: defaults, with the ready kept model and its effective duration.
  ASSERT_TRUE(composer->pick(SendingFace(), frames, QStringLiteral("new:")));
  EXPECT_EQ(composer->model(), "fast");
  EXPECT_EQ(composer->options().dump(), R"({"aspect":"16:9","duration":5,"sound":true})");
  // A kept model that is not ready gives way to the best concrete one.
  composer->setModel(QStringLiteral("slow"));
  ASSERT_TRUE(composer->pick(SendingFace(), text, QStringLiteral("new:")));
  EXPECT_EQ(composer->model(), "best");
  ASSERT_TRUE(composer->pick(SendingFace(), text, QStringLiteral("new:"), QStringLiteral("noir"),
                             QStringLiteral("auto")));
  EXPECT_EQ(composer->model(), "auto");
  EXPECT_EQ(composer->stylePreset(), "noir");
  EXPECT_EQ(composer->modelLabel(), "Fast");  // the task's default model
  // Without a recommendation the fallback is "auto".
  ASSERT_TRUE(composer->pick(SendingFace(), bare, QStringLiteral("new:")));
  EXPECT_EQ(composer->model(), "auto");
  EXPECT_EQ(composer->options().dump(), "{}");
  EXPECT_EQ(composer->compatibleEditModel(), std::nullopt);
  ASSERT_TRUE(composer->pick(SendingFace(), text, QStringLiteral("new:")));
  ASSERT_TRUE(composer->compatibleEditModel());
  EXPECT_EQ(composer->compatibleEditModel()->id, "best");

  const MediaMode empty = modeOf("video.none", "video", Json::array());
  ASSERT_TRUE(composer->pick(SendingFace(), empty, QStringLiteral("new:")));
  EXPECT_EQ(composer->modelLabel(), "Выбрать модель");
}

TEST_F(MediaComposerTest, SourcesAreDeduplicatedCutAndRemoved) {
  composer->bind(QStringLiteral("new:"));
  ASSERT_TRUE(composer->pick(SendingFace(), modeOf("image.edit", "image", Json::array()), QStringLiteral("new:")));
  EXPECT_FALSE(composer->hasAnySource());
  Json stored = Json::array({{{"job", "j1"}, {"n", 1}}, {{"job", "j1"}, {"n", "1.0"}}, {{"job", ""}, {"n", 2}},
                             "j9", {{"job", 7}, {"n", "x"}}, {{"job", "j2"}, {"n", 2.7}}});
  composer->setValue(QStringLiteral("sources"), stored);
  composer->setValue(QStringLiteral("source"), Json{{"job", "j2"}, {"n", 2}});
  EXPECT_EQ(composer->sources().dump(), R"([{"job":"j1","n":1},{"job":"7","n":0},{"job":"j2","n":2}])");
  ASSERT_TRUE(composer->source());
  EXPECT_EQ(composer->source()->dump(), R"({"job":"j2","n":2})");

  composer->removeSource(QStringLiteral("j1"), 1);
  EXPECT_EQ(composer->sources().dump(), R"([{"job":"7","n":0},{"job":"j2","n":2}])");
  EXPECT_EQ(composer->source()->dump(), R"({"job":"7","n":0})");
  composer->clearSources();
  EXPECT_FALSE(composer->hasAnySource());
  EXPECT_FALSE(composer->source());

  Json many = Json::array();
  for (int i = 0; i < 1000; ++i) many.push_back({{"job", "j"}, {"n", i}});
  composer->setValue(QStringLiteral("sources"), many);
  const Json cut = composer->sources();
  ASSERT_EQ(cut.size(), size_t(MediaComposer::kMaxSources));
  EXPECT_EQ(cut.back()["n"], 13);
}
