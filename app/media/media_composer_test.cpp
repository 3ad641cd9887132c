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
#include "held_route.h"
#include "run_task.h"
#include "state/drafts.h"

struct MediaComposerPeer {
  static void edit(MediaComposer& c, const Json& changes) { c._edit(changes); }
  static Json pending(MediaComposer& c) { return c._space()->pending; }
  static qint64 revision(MediaComposer& c) { return c._space()->revision; }
  static bool loaded(MediaComposer& c) { return c._space()->loaded && !c._space()->loading; }
  static bool unsupported(MediaComposer& c) { return c._space()->unsupported; }
  static Json unconfirmed(MediaComposer& c) { return c._space()->unconfirmed; }
  static QStringList applied(const MediaComposer& c, const Json& options, std::optional<QString> lyrics = {},
                             std::optional<QString> style = {}) {
    return c._formatAppliedOptions(options, lyrics, style);
  }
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

TEST_F(MediaComposerTest, SetValuesIsOneEditWithOneNotification) {
  composer->bind(QStringLiteral("new:p"), QStringLiteral("abc"));
  int told = 0;
  QObject::connect(composer.get(), &MediaComposer::changed, [&told] { ++told; });
  // Text mode has no studio profile to edit.
  composer->setValues(Json{{"stage", "lyrics"}});
  EXPECT_EQ(told, 0);
  EXPECT_TRUE(Peer::pending(*composer).empty());

  Peer::setKind(*composer, QStringLiteral("audio"));
  const quint64 gen = composer->generation();
  composer->setValues(Json{{"text_model", "m1"}, {"stage", "lyrics"}});
  EXPECT_EQ(told, 1);
  EXPECT_EQ(Peer::pending(*composer).dump(), R"({"audio":{"text_model":"m1","stage":"lyrics"}})");
  EXPECT_EQ(composer->generation(), gen);
  composer->setValues(Json{{"draft", "la"}, {"stage", "lyrics"}});
  EXPECT_EQ(told, 2);
  EXPECT_EQ(composer->generation(), gen + 1);  // a new draft refills the field
  EXPECT_EQ(composer->draft(), "la");
  composer->setValues(Json::array({1, 2}));
  EXPECT_EQ(told, 2);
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

TEST_F(MediaComposerTest, AHeldReadGoesWhenLetOnlyForTheChatStillBound) {
  std::vector<std::function<void()>> held;
  composer->hooks.afterPaint = [&held](std::function<void()> load) { held.push_back(std::move(load)); };
  composer->bind(QStringLiteral("c1"));
  ASSERT_EQ(held.size(), 1u);
  settle();
  EXPECT_EQ(count("GET", "/v1/threads/c1/media/workspace"), 0);
  held[0]();
  ASSERT_TRUE(vtest::spinUntil([&] { return Peer::loaded(*composer); }));
  EXPECT_EQ(count("GET", "/v1/threads/c1/media/workspace"), 1);

  // A chat left before its read was let go is not read.
  composer->bind(QStringLiteral("c2"));
  composer->bind(QStringLiteral("c1"));
  ASSERT_EQ(held.size(), 3u);
  held[1]();
  settle();
  EXPECT_EQ(count("GET", "/v1/threads/c2/media/workspace"), 0);
  composer->hooks = {};
}

// A read in flight when the session lets its composer go is aborted at the
// transport: nothing waits on the server for an answer nobody reads.
TEST_F(MediaComposerTest, DisposeAbortsAReadInFlightAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/threads/c1/media/workspace");
  composer->bind(QStringLiteral("c1"));
  ASSERT_TRUE(vtest::spinUntil([&] { return held.arrived(); }));
  composer->dispose();
  EXPECT_TRUE(vtest::spinUntil([&] { return held.hungUp(); }));
  EXPECT_FALSE(Peer::loaded(*composer));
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

// The text mode's draft belongs to the session's drafts: the server's copy
// replaces it only when made at a later revision, the local one is saved
// over an older copy, and a draft typed before the read is no conflict with
// an older copy from elsewhere.
TEST_F(MediaComposerTest, TheTextDraftGoesByItsRevisionNotByWhereItLies) {
  struct Case {
    const char* name;
    long long theirRevision;
    bool typedBeforeRead;
    const char* shown;
  } cases[] = {
      {"an older copy on the server", 3, false, "мой"},
      {"a newer copy on the server", 9, false, "с телефона"},
      {"typed before the read, an older copy", 3, true, "мой, дописан"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drafts drafts;
    for (const char* typed : {"м", "мо", "мой", "мо", "мой"}) drafts.put(QStringLiteral("c1"), QString::fromUtf8(typed));
    ASSERT_EQ(drafts.revision(QStringLiteral("c1")), 5);
    composer->hooks.draftRevision = [&drafts](const QString& key) { return drafts.revision(key); };
    composer->hooks.adoptDraft = [&drafts](const QString& key, const QString& text, qint64 revision) {
      return drafts.adopt(key, text, revision);
    };
    media->setWorkspace("c1", {{"revision", 4},
                               {"active", "text"},
                               {"profiles", {{"text", {{"draft", "с телефона"}, {"draft_revision", c.theirRevision}}}}}});
    composer->forget(QStringLiteral("c1"));
    composer->bind(QStringLiteral("new:"));
    const size_t before = saves().size();
    if (c.typedBeforeRead) {
      composer->bind(QStringLiteral("c1"), QStringLiteral("мой"));
      drafts.put(QStringLiteral("c1"), QStringLiteral("мой, дописан"));
      composer->capture(QStringLiteral("мой, дописан"), Json::array());
      ASSERT_TRUE(vtest::spinUntil([&] { return Peer::loaded(*composer) || composer->conflicted(); }));
    } else {
      bound("мой");
    }
    EXPECT_FALSE(composer->conflicted());
    EXPECT_EQ(composer->draft(), QString::fromUtf8(c.shown));
    EXPECT_EQ(drafts.get(QStringLiteral("c1")), QString::fromUtf8(c.shown));
    if (c.theirRevision == 9) {
      EXPECT_EQ(drafts.revision(QStringLiteral("c1")), 9);
      continue;
    }
    // The local draft goes up with its own revision.
    ASSERT_TRUE(savedTimes(before + 1));
    settle();
    FakeJson text = media->workspace("c1")["profiles"]["text"];
    EXPECT_EQ(text["draft"], c.shown);
    EXPECT_EQ(text["draft_revision"], drafts.revision(QStringLiteral("c1")));
  }
  composer->hooks = {};
}

// A studio prompt is the session's draft as the text mode's is: the
// server's copy of the shown kind, with no revision or an older one, gives
// way to it, a newer one is taken, and a sent prompt in a kind not shown is
// cleared.
TEST_F(MediaComposerTest, AStudioPromptGoesByTheSessionsDraft) {
  struct Case {
    const char* kind;
    FakeJson theirs;  // the shown kind's profile on the server
    const char* shown;
  } cases[] = {
      {"image", {{"draft", "кот"}}, "мой"},
      {"video", {{"draft", "кот"}, {"draft_revision", 3}}, "мой"},
      {"audio", {{"draft", "с телефона"}, {"draft_revision", 9}}, "с телефона"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Drafts drafts;
    drafts.put(QStringLiteral("c1"), QStringLiteral("кот"));
    drafts.sending(QStringLiteral("c1"), QStringLiteral("кот"));
    drafts.sent(QStringLiteral("c1"), QStringLiteral("c1"), QStringLiteral("c1"), QStringLiteral("кот"));
    for (const char* typed : {"м", "мой"}) drafts.put(QStringLiteral("c1"), QString::fromUtf8(typed));
    ASSERT_EQ(drafts.revision(QStringLiteral("c1")), 5);
    composer->hooks.draftRevision = [&drafts](const QString& key) { return drafts.revision(key); };
    composer->hooks.adoptDraft = [&drafts](const QString& key, const QString& text, qint64 revision) {
      return drafts.adopt(key, text, revision);
    };
    composer->hooks.draftSent = [&drafts](const QString& key, const QString& text) {
      return drafts.sentTexts.value(key).contains(text);
    };
    const std::string other = std::string(c.kind) == "image" ? "video" : "image";
    media->setWorkspace("c1", {{"revision", 4},
                               {"active", c.kind},
                               {"profiles", {{c.kind, c.theirs}, {other, {{"draft", "кот"}}}}}});
    composer->forget(QStringLiteral("c1"));
    composer->bind(QStringLiteral("new:"));
    const size_t before = saves().size();
    bound("мой");
    EXPECT_FALSE(composer->conflicted());
    EXPECT_EQ(composer->kind(), QString::fromUtf8(c.kind));
    EXPECT_EQ(composer->draft(), QString::fromUtf8(c.shown));
    EXPECT_EQ(drafts.get(QStringLiteral("c1")), QString::fromUtf8(c.shown));
    ASSERT_TRUE(savedTimes(before + 1));
    settle();
    FakeJson doc = media->workspace("c1");
    EXPECT_EQ(doc["profiles"][c.kind]["draft"], c.shown);
    EXPECT_EQ(doc["profiles"][other]["draft"], "");
  }
  composer->hooks = {};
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

// ---- Request body, quotes and submission safety ---------------------------------------

namespace {

class MediaQuoteTest : public MediaComposerTest {
 protected:
  void SetUp() override {
    MediaComposerTest::SetUp();
    clock.setMs(kNowMs);
    media->setNow(kNowMs / 1000.0);
    runTask(composer->refresh());
    ASSERT_TRUE(composer->catalog());
  }
  MediaMode task(const char* id) const {
    auto m = composer->catalog()->mode(QString::fromLatin1(id));
    EXPECT_TRUE(m) << id;
    return m.value_or(MediaMode());
  }
  int quotes() const { return count("POST", "/v1/threads/c1/media/quote"); }
  bool answered() {
    return vtest::spinUntil([&] { return !composer->quoting() && (composer->currentQuote() || composer->quoteError()); });
  }
  static constexpr qint64 kNowMs = 1'800'000'000'000;
};

}  // namespace

TEST_F(MediaComposerTest, BodyChecksTheOptionsPerKind) {
  struct Case {
    const char* kind;
    const char* task;
    const char* caps;
    const char* options;
    const char* expected;
  };
  const Case cases[] = {
      {"image", "image.create", R"({})", R"({})", R"({"use_context":true})"},
      {"image", "image.create", R"({"res":["1k"]})", R"({"resolution":"2k","use_context":false})",
       R"({"use_context":false})"},
      {"image", "image.create", R"({})", R"({"resolution":"1k","transparent":true,"style_preset":""})",
       R"({"use_context":true})"},
      {"image", "image.create", R"({"res":"1k","transparent":true})", R"({"resolution":"1k","transparent":true})",
       R"({"transparent":true,"use_context":true})"},
      {"video", "video.text", R"({})", R"({"resolution":"4k","duration":7,"end_frame":true,"camera_motion":""})",
       R"({"resolution":"4k","duration":7})"},
      {"video", "video.text", R"({"dur":[4,8],"res":["720p"]})", R"({"resolution":"4k","duration":1e9})", R"({})"},
      {"video", "video.text", R"({"dur":[4,8],"has_last_frame":true})", R"({"duration":"8.5","end_frame":true})",
       R"({"duration":"8.5","end_frame":true})"},
      {"audio", "audio.speech", R"({"speed":true})", R"({"speed":1.0})", R"({})"},
      {"audio", "audio.speech", R"({"speed":true})", R"({"speed":1.25})", R"({"speed":1.25})"},
      {"audio", "audio.speech", R"({})", R"({"speed":1.25})", R"({})"},
      {"audio", "audio.transcribe", R"({"timestamps":true})", R"({"timestamps":true,"speed":2})",
       R"({"timestamps":true})"},
      {"audio", "audio.speech", R"({"timestamps":true})", R"({"timestamps":true,"style_preset":""})", R"({})"},
      {"audio", "audio.song", R"({"speed":true})", R"({"speed":1.5})", R"({"lyrics":"","style":""})"},
  };
  composer->bind(QStringLiteral("new:"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.task) + " " + c.caps + " " + c.options);
    const MediaMode mode = modeOf(c.task, c.kind, Json::array({{{"id", "m"}, {"capabilities", Json::parse(c.caps)}}}));
    ASSERT_TRUE(composer->pick(SendingFace(), mode, QStringLiteral("new:"), std::nullopt, QStringLiteral("m")));
    // The options exactly as given.
    Json options = composer->options();
    for (auto it = options.begin(); it != options.end(); ++it) it.value() = Json();
    const Json given = Json::parse(c.options);
    for (auto it = given.begin(); it != given.end(); ++it) options[it.key()] = it.value();
    composer->setValue(QStringLiteral("options"), options);
    const Json body = composer->body(QStringLiteral("кот"), Json::array({{{"id", "f1"}}, {{"name", "x"}}, {{"id", 2}}}));
    EXPECT_EQ(body["options"].dump(), Json::parse(c.expected).dump());
    EXPECT_EQ(body["attachments"].dump(), R"(["f1",2])");
  }
  // Keys in order; the profile is not shared with the body.
  Json body = composer->body(QStringLiteral("кот"), Json::array());
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "mode", "text", "attachments", "model", "options", "source",
                                            "confirm_usd"}));
  body["options"]["lyrics"] = "x";
  EXPECT_FALSE(composer->options().contains("lyrics"));
}

TEST_F(MediaComposerTest, BodySourcesOneManyOrTheProfilesOwn) {
  composer->bind(QStringLiteral("new:"));
  ASSERT_TRUE(composer->pick(SendingFace(), modeOf("image.edit", "image", Json::array()), QStringLiteral("new:")));
  EXPECT_TRUE(composer->body(QString(), Json::array())["source"].is_null());
  EXPECT_FALSE(composer->body(QString(), Json::array()).contains("sources"));
  composer->setValue(QStringLiteral("source"), Json{{"job", ""}, {"n", 1}});
  EXPECT_EQ(composer->body(QString(), Json::array())["source"].dump(), R"({"job":"","n":1})");
  composer->setValue(QStringLiteral("sources"), Json::array({{{"job", "a"}, {"n", "2"}}}));
  composer->setValue(QStringLiteral("source"), Json{{"job", "a"}, {"n", 2}});
  Json body = composer->body(QString(), Json::array());
  EXPECT_EQ(body["source"].dump(), R"({"job":"a","n":2})");
  EXPECT_FALSE(body.contains("sources"));
  composer->setValue(QStringLiteral("sources"), Json::array({{{"job", "a"}, {"n", 2}}, {{"job", "b"}, {"n", 0}}}));
  body = composer->body(QString(), Json::array());
  EXPECT_TRUE(body["source"].is_null());
  EXPECT_EQ(body["sources"].dump(), R"([{"job":"a","n":2},{"job":"b","n":0}])");
}

TEST_F(MediaQuoteTest, ChangesAskOneQuote450msAfterTheLastAndItsPriceFollows) {
  bound();
  ASSERT_TRUE(composer->pick(SendingFace(), task("image.create"), QStringLiteral("c1"), std::nullopt,
                             QStringLiteral("flux:schnell")));
  // A picture task without a text asks nothing.
  clock.advance(1000);
  settle();
  EXPECT_EQ(quotes(), 0);
  EXPECT_EQ(composer->priceLabel(), "Точный расчёт перед отправкой");
  composer->capture(QStringLiteral("м"), Json::array());
  clock.advance(100);
  composer->setOption(QStringLiteral("n"), 2);
  clock.advance(100);
  composer->capture(QStringLiteral("маяк"), Json::array());
  clock.advance(449);
  settle();
  EXPECT_EQ(quotes(), 0);
  clock.advance(1);
  const qint64 at = clock.ms();
  media->setNow(double(at) / 1000.0);
  ASSERT_TRUE(answered());
  EXPECT_EQ(quotes(), 1);
  const FakeJson sent = media->bodies(FakeMedia::kQuote).back();
  EXPECT_FALSE(sent.contains("id"));
  EXPECT_EQ(sent["text"], "маяк");
  EXPECT_EQ(sent["options"]["n"], 2);
  EXPECT_EQ(composer->priceLabel(), "≈$0,04 за всё задание");
  EXPECT_EQ(composer->estimate(), 0.04);
  // Fresh until 5 s before its 60 s are up.
  clock.advance(at + 54'999 - clock.ms());
  EXPECT_EQ(composer->estimate(), 0.04);
  clock.advance(1);
  EXPECT_EQ(composer->estimate(), std::nullopt);
  EXPECT_EQ(composer->priceLabel(), "Точный расчёт перед отправкой");
  EXPECT_TRUE(composer->currentQuote());

  // A subscription model says so before and after its quote.
  composer->setModel(QStringLiteral("chatgpt:gpt-image"));
  EXPECT_FALSE(composer->currentQuote());
  EXPECT_EQ(composer->priceLabel(), "Без доплаты по подписке");
  clock.advance(MediaComposer::kQuoteDelayMs);
  ASSERT_TRUE(answered());
  EXPECT_EQ(composer->priceLabel(), "Без доплаты по подписке");
}

TEST_F(MediaQuoteTest, WhereNoQuoteIsAskedAndWhatAFailureSays) {
  // A chat not made yet asks nothing.
  composer->bind(QStringLiteral("new:p"));
  ASSERT_TRUE(composer->pick(SendingFace(), task("image.create"), QStringLiteral("new:p"), std::nullopt,
                             QStringLiteral("flux:schnell")));
  composer->capture(QStringLiteral("маяк"), Json::array());
  clock.advance(1000);
  settle();
  EXPECT_EQ(count("POST", "/v1/threads/new%3Ap/media/quote") + quotes(), 0);
  EXPECT_EQ(composer->priceLabel(), "Точный расчёт перед отправкой");

  // A task that needs a picture asks even with a blank draft, and hears why.
  bound();
  ASSERT_TRUE(composer->pick(SendingFace(), task("image.edit"), QStringLiteral("c1")));
  clock.advance(MediaComposer::kQuoteDelayMs);
  ASSERT_TRUE(answered());
  EXPECT_EQ(composer->quoteError(), "Приложите фото");
  EXPECT_FALSE(composer->currentQuote());
  EXPECT_EQ(composer->blocked(false, false, false), "Приложите фото");
  EXPECT_EQ(composer->blocked(false, true, false), std::nullopt);

  struct Case {
    std::function<void()> raise;
    const char* text;
  };
  auto api = [](const char* code, Json extra = Json()) {
    return [code, extra] {
      throw ApiError(422, QString::fromLatin1(code), extra.is_null() ? std::nullopt : std::optional<Json>(extra));
    };
  };
  const Case cases[] = {
      {api("media_needs_video"), "Приложите видео"},
      {api("media_needs_audio"), "Приложите одну запись до 30 МБ и 30 минут"},
      {api("media_lyrics"), "Добавьте слова песни в «Слова песни»"},
      {api("media_lyrics", {{"reason", "Слишком длинный припев"}}), "Слишком длинный припев"},
      {api("media_options"), "Параметры не подходят модели. Откройте «Модель и параметры»"},
      {api("media_text"), "Добавьте описание задания (до 4000 знаков)"},
      {api("media_pricing_unknown"), "Для этих параметров цена неизвестна — выберите другую модель"},
      {api("media_no_gateway"), "Нет доступной модели. Причины указаны в выборе моделей"},
      {api("media_model_unavailable", {{"reason", 5}}), "5"},
      {api("media_model_unavailable", {{"reason", "  "}}), "Модель недоступна через это подключение"},
      {api("internal"), "Не удалось рассчитать задание. Проверьте соединение и повторите"},
      {[] { throw std::runtime_error("reset"); }, "Нет связи. Черновик сохранён"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
    } catch (...) {
      EXPECT_EQ(MediaComposer::quoteFailureText(std::current_exception()), QString::fromUtf8(c.text));
    }
  }
}

TEST_F(MediaQuoteTest, AnAnswerForAnotherChatOrGenerationIsDropped) {
  bound();
  ASSERT_TRUE(composer->pick(SendingFace(), task("image.create"), QStringLiteral("c1"), std::nullopt,
                             QStringLiteral("flux:schnell")));
  composer->capture(QStringLiteral("маяк"), Json::array());
  clock.advance(MediaComposer::kQuoteDelayMs);
  ASSERT_TRUE(composer->quoting());
  // The user moves to another chat before the answer lands.
  composer->bind(QStringLiteral("c2"));
  EXPECT_FALSE(composer->quoting());
  ASSERT_TRUE(vtest::spinUntil([&] { return !media->bodies(FakeMedia::kQuote).empty(); }));
  settle();
  EXPECT_FALSE(composer->currentQuote());
  EXPECT_FALSE(composer->quoteError());

  // A second request supersedes the first one's answer. The clock stays put, so no timer's
  // quote is in flight while the server's count is read.
  composer->bind(QStringLiteral("c1"));
  const quint64 gen = composer->quoteGeneration();
  runTask(composer->refreshQuote());
  EXPECT_GT(composer->quoteGeneration(), gen);
  EXPECT_TRUE(composer->currentQuote());
  // A disposed composer asks nothing, neither at once nor when its timer is due.
  const int before = quotes();
  composer->dispose();
  runTask(composer->refreshQuote());
  clock.advance(MediaComposer::kQuoteDelayMs);
  settle();
  EXPECT_EQ(quotes(), before);
}

TEST_F(MediaQuoteTest, BlockedGivesTheFirstReasonWithTheMarkerFirst) {
  composer->bind(QStringLiteral("new:"));
  composer->armSubmission(QStringLiteral("c9"), Json{{"id", "s1"}});
  composer->bind(QStringLiteral("c9"), QString(), Json::array(), false);
  EXPECT_EQ(composer->blocked(true, true, true), std::nullopt);  // text mode
  ASSERT_TRUE(composer->pick(SendingFace(), modeOf("image.gone", "image", Json::array()), QStringLiteral("c9")));
  composer->setValue(QStringLiteral("mode"), "image.unknown");
  ASSERT_FALSE(composer->mode());
  EXPECT_EQ(composer->blocked(false, false, false),
            "Сначала проверьте предыдущую отправку — повтор может списать деньги дважды");
  composer->settleSubmission(QStringLiteral("c9"), QStringLiteral("other"));
  EXPECT_TRUE(composer->uncertain());
  composer->settleSubmission(QStringLiteral("c9"), QStringLiteral("s1"));
  EXPECT_EQ(composer->blocked(false, false, false), "Режим пока недоступен");

  struct Case {
    const char* task;
    const char* profile;
    bool audio, picture, video;
    const char* expected;
  };
  const Case cases[] = {
      {"image.create", R"({"chat_mode":"dialog","model":"sd:local"})", false, false, false, ""},
      {"image.create", R"({"chat_mode":"direct","model":"sd:local"})", false, false, false,
       "Выберите доступную модель"},
      {"image.create", R"({"model":"flux:schnell"})", true, true, true, ""},
      {"image.edit", R"({"model":"rembg:local"})", false, false, false, "Приложите фото"},
      {"image.edit", R"({"model":"rembg:local","sources":[{"job":"j","n":0}]})", false, false, false, ""},
      {"video.extend", R"({})", false, true, false, "Приложите видео"},
      {"audio.song", R"({"stage":"lyrics","text_model":null})", false, false, false,
       "Выберите автора слов или вставьте свои в «Слова песни»"},
      {"audio.song", R"({"stage":"lyrics","text_model":"gpt"})", false, false, false, ""},
      {"audio.song", R"({"stage":"lyrics","text_model":"gpt"})", false, true, false,
       "Слова песни пишутся по тексту: уберите файлы из этого режима"},
      {"audio.song", R"({"stage":"render","lyrics":"  "})", false, false, false, "Добавьте слова песни"},
      {"audio.song", R"({"stage":"render","lyrics":"ля"})", false, false, false, ""},
      {"audio.speech", R"({})", true, false, false,
       "Этот сценарий не использует файлы — уберите их или выберите расшифровку"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.task) + " " + c.profile);
    ASSERT_TRUE(composer->pick(SendingFace(), task(c.task), QStringLiteral("c9")));
    const Json p = Json::parse(c.profile);
    for (auto it = p.begin(); it != p.end(); ++it) composer->setValue(QString::fromStdString(it.key()), it.value());
    EXPECT_EQ(composer->blocked(c.audio, c.picture, c.video).value_or(QString()), QString::fromUtf8(c.expected));
  }
  // A marker wins over every other reason.
  composer->armSubmission(QStringLiteral("c9"), Json{{"id", "s2"}});
  EXPECT_EQ(composer->blocked(true, false, false),
            "Сначала проверьте предыдущую отправку — повтор может списать деньги дважды");
}

TEST_F(MediaQuoteTest, RecoverFindsTheSubmissionOrKeepsTheMarker) {
  std::vector<QString> after;
  composer->hooks.afterSubmit = [&after](QString chat) -> QCoro::Task<> {
    after.push_back(chat);
    throw std::runtime_error("reload failed");
    co_return;
  };
  bound();
  ASSERT_TRUE(composer->pick(SendingFace(), task("image.create"), QStringLiteral("c1")));
  composer->armSubmission(QStringLiteral("c1"), Json{{"id", "sub-1"}, {"mode", "image.create"}});
  runTask(composer->recoverSubmission());
  EXPECT_TRUE(composer->uncertain());
  EXPECT_EQ(composer->quoteError(), "Подтверждения ещё нет. Новая генерация не запускалась; проверьте позже");
  EXPECT_TRUE(after.empty());

  media->setSubmission("c1", "sub-1", {{"id", "job-1"}, {"status", "queued"}, {"mode", "image.create"}});
  runTask(composer->recoverSubmission());
  EXPECT_FALSE(composer->uncertain());
  EXPECT_EQ(composer->quoteError(), "Задание принято. Его результат — в истории чата");
  EXPECT_EQ(after, std::vector<QString>{"c1"});
  EXPECT_EQ(count("GET", "/v1/threads/c1/media/submissions/sub-1"), 2);

  composer->armSubmission(QStringLiteral("c1"), Json{{"id", "sub-2"}});
  runTask(composer->allowSeparateSubmission());
  EXPECT_FALSE(composer->uncertain());
  EXPECT_EQ(composer->quoteError(), "Следующая отправка будет новым заданием");
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(count("GET", "/v1/threads/c1/media/submissions/sub-2"), 0);
}

TEST_F(MediaQuoteTest, MarkersGoWithTheSessionAndComeBackAtStart) {
  composer->armSubmission(QStringLiteral("c1"), Json{{"id", "sub-1"}, {"text", "маяк"}});
  composer->armRepeat(QStringLiteral("c1"), QStringLiteral("job-1#kling"), Json{{"request_id", "r1"}});
  composer->armRepeat(QStringLiteral("c1"), QStringLiteral("job-2"), Json{{"request_id", "r2"}});
  composer->settleRepeat(QStringLiteral("c1"), QStringLiteral("job-2"));
  composer->settleRepeat(QStringLiteral("c7"), QStringLiteral("job-2"));
  EXPECT_FALSE(composer->repeatRequest(QStringLiteral("c1"), QStringLiteral("job-2")));
  EXPECT_FALSE(composer->repeatRequest(QStringLiteral("c7"), QStringLiteral("job-1#kling")));
  const Json saved = composer->saved();

  auto next = std::make_shared<MediaComposer>(client, clock);
  next->restoreMarkers(saved);
  EXPECT_TRUE(next->uncertainIn(QStringLiteral("c1")));
  ASSERT_TRUE(next->repeatRequest(QStringLiteral("c1"), QStringLiteral("job-1#kling")));
  EXPECT_EQ((*next->repeatRequest(QStringLiteral("c1"), QStringLiteral("job-1#kling")))["request_id"], "r1");
  // Drafts still come from the server: the space reads its workspace on bind.
  EXPECT_EQ(next->kindFor(QStringLiteral("c1"), QStringLiteral("none")), "none");

  // Hostile records: wrong types, markers without an id, too many or too large.
  Json hostile = Json::object();
  hostile["x1"] = "text";
  hostile["x2"] = {{"uncertain", Json::array()}, {"repeats", "no"}};
  hostile["x3"] = {{"uncertain", {{"text", "no id"}}}};
  hostile["x4"] = {{"uncertain", {{"id", "s"}, {"text", std::string(2 * 1024 * 1024, 'x')}}}};
  for (int i = 0; i < 1000; ++i) hostile["m" + std::to_string(i)] = {{"uncertain", {{"id", "s"}}}};
  next->restoreMarkers(hostile);
  next->restoreMarkers(Json::array());
  for (const char* k : {"x1", "x2", "x3", "x4"}) EXPECT_FALSE(next->uncertainIn(QString::fromLatin1(k))) << k;
  EXPECT_TRUE(next->uncertainIn(QStringLiteral("m0")));
  EXPECT_FALSE(next->uncertainIn(QStringLiteral("m999")));
  EXPECT_LE(next->saved().size(), size_t(MediaComposer::kMaxRestoredSpaces) + 1);
  next->dispose();
}

TEST_F(MediaQuoteTest, RestoreRequestFillsTheTasksProfile) {
  composer->bind(QStringLiteral("new:"));
  EXPECT_FALSE(composer->restoreRequest(Json{{"mode", "image.nothing"}}, QStringLiteral("new:")));
  bool allow = false;
  composer->hooks.changeGuard = [&allow] { return allow; };
  const Json song = {{"mode", "audio.song"},
                     {"model", "eleven:music"},
                     {"text", "песня о море"},
                     {"files", Json::array({{{"id", 5}, {"name", "demo.mp3"}}, "bad"})},
                     {"attachments", Json::array({5})},
                     {"options", {{"lyrics", "Волна"}, {"style", "джаз"}, {"duration", 30}}}};
  EXPECT_FALSE(composer->restoreRequest(song, QStringLiteral("new:")));
  EXPECT_EQ(composer->kind(), "text");
  allow = true;
  EXPECT_FALSE(composer->hasRequestDraftConflict(song, QStringLiteral("new:")));
  const quint64 gen = composer->generation();
  ASSERT_TRUE(composer->restoreRequest(song, QStringLiteral("new:")));
  EXPECT_GT(composer->generation(), gen);
  EXPECT_EQ(composer->mode()->id, "audio.song");
  EXPECT_EQ(composer->model(), "eleven:music");
  EXPECT_EQ(composer->draft(), "песня о море");
  EXPECT_EQ(composer->options().dump(), R"({"duration":30})");
  EXPECT_EQ(composer->lyrics(), "Волна");
  EXPECT_EQ(jsonMemberText(composer->profile(), "style"), "джаз");
  EXPECT_EQ(jsonMemberText(composer->profile(), "stage"), "render");
  EXPECT_EQ(composer->files().dump(), R"([{"id":5,"name":"demo.mp3"}])");
  EXPECT_TRUE(composer->hasRequestDraftConflict(song, QStringLiteral("new:")));

  // A draft that is only spaces is no work; one letter is.
  composer->setValue(QStringLiteral("draft"), "   ");
  composer->setValue(QStringLiteral("attachments"), Json::array());
  for (const char* k : {"lyrics", "style"}) composer->setValue(QString::fromLatin1(k), "");
  EXPECT_FALSE(composer->hasRequestDraftConflict(song, QStringLiteral("new:")));
  composer->setValue(QStringLiteral("draft"), " a ");
  EXPECT_TRUE(composer->hasRequestDraftConflict(song, QStringLiteral("new:")));
  EXPECT_FALSE(composer->hasRequestDraftConflict(song, QStringLiteral("c404")));
}

// ---- Prompt improvement ----------------------------------------------------------------

TEST_F(MediaComposerTest, AppliedLabelsFollowTheTablesInTheirOrder) {
  composer->bind(QStringLiteral("new:"));
  struct Case {
    const char* kind;
    const char* task;
    const char* options;
    std::vector<const char*> labels;
  };
  const Case cases[] = {
      {"video", "video.text", R"({"camera_motion":"orbit","sound":true,"duration":8,"aspect":"16:9"})",
       {"16:9", "8 с", "со звуком", "Облет 360°"}},
      {"audio", "audio.speech", R"({"speed":1.5,"style_preset":"whisper"})", {"1,5×", "Шёпот"}},
      {"audio", "audio.speech", R"({"speed":2})", {"2×"}},
      {"audio", "audio.speech", R"({"speed":1.005,"voice":"Анна"})", {"голос: Анна"}},
      {"audio", "audio.song", R"({"style_preset":"whisper"})", {"whisper"}},
      {"audio", "audio.effect", R"({"style_preset":"scifi","sound":false})", {"без звука", "Sci-Fi"}},
      {"image", "image.create", R"({"aspect":"auto","resolution":"2k","transparent":true,"style_preset":"3d"})",
       {"2k", "прозрачный фон", "3D / Хром"}},
      {"video", "video.text", R"({"duration":"1e9","camera_motion":"spin","style_preset":"3d"})",
       {"1000000000 с", "spin", "3D / CGI"}},
      {"image", "image.create", R"({"duration":-3,"speed":"fast","sound":"yes","aspect":7})", {"7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_TRUE(composer->pick(SendingFace(), modeOf(c.task, c.kind, Json::array()), QStringLiteral("new:")));
    QStringList expected;
    for (const char* l : c.labels) expected << QString::fromUtf8(l);
    EXPECT_EQ(Peer::applied(*composer, Json::parse(c.options)), expected);
  }
  EXPECT_EQ(Peer::applied(*composer, Json::object(), QStringLiteral("ля"), QStringLiteral("джаз")),
            (QStringList{"слова песни", "стиль"}));
  EXPECT_TRUE(Peer::applied(*composer, Json::array({1})).isEmpty());
}

TEST_F(MediaQuoteTest, ImprovementAppliesSuggestionsAndUndoGivesTheProfileBack) {
  composer->bind(QStringLiteral("new:"));
  ASSERT_TRUE(composer->pick(SendingFace(), task("video.text"), QStringLiteral("new:")));
  composer->setOptions(Json{{"duration", 5}});
  const Json before = composer->options();
  ChatMediaHooks::EngineerRequest request;
  request.chatId = QStringLiteral("new:");
  request.text = QStringLiteral("  Закат  ");
  request.restore = QStringLiteral("Закат");
  request.pictures = 0;
  request.chatModel = QStringLiteral("gpt-5");
  // A second press while the first runs does nothing.
  media->holdNext(FakeMedia::kEnhanceNew);
  auto first = composer->engineerPrompt(SendingFace(), request);
  ASSERT_TRUE(vtest::spinUntil([&] { return media->held(FakeMedia::kEnhanceNew) == 1; }));
  EXPECT_TRUE(composer->enhancing());
  EXPECT_FALSE(runTask(composer->engineerPrompt(SendingFace(), request)));
  media->release(FakeMedia::kEnhanceNew);
  const auto result = runTask(std::move(first));
  ASSERT_TRUE(result);
  EXPECT_FALSE(composer->enhancing());
  const FakeJson sent = media->bodies(FakeMedia::kEnhanceNew).at(0);
  EXPECT_EQ(media->bodies(FakeMedia::kEnhanceNew).size(), 1u);
  EXPECT_EQ(sent.dump(), FakeJson({{"text", "Закат"},
                                   {"mode", "video.text"},
                                   {"style_preset", ""},
                                   {"has_images", false},
                                   {"model", "gpt-5"},
                                   {"target_model", "kling:2.1"},
                                   {"current_options", {{"duration", 5}, {"resolution", "720p"}}}})
                             .dump());
  EXPECT_EQ(result->text, "Закат, мягкий свет, высокая детализация");
  EXPECT_EQ(composer->promptBanner(), "Уточнены свет и детали");
  EXPECT_EQ(composer->promptApplied(), (QStringList{"16:9", "Наезд"}));
  EXPECT_EQ(composer->options().dump(), R"({"duration":5,"resolution":"720p","aspect":"16:9","camera_motion":"dolly_in"})");
  EXPECT_TRUE(composer->canUndoPrompt());

  // Undo in another kind answers none until the user is back.
  ASSERT_TRUE(composer->pick(SendingFace(), task("image.create"), QStringLiteral("new:")));
  EXPECT_FALSE(composer->canUndoPrompt());
  EXPECT_EQ(composer->undoEngineeredPrompt(), std::nullopt);
  ASSERT_TRUE(composer->pick(SendingFace(), task("video.text"), QStringLiteral("new:")));
  EXPECT_EQ(composer->undoEngineeredPrompt(), "Закат");
  EXPECT_EQ(composer->options().dump(), before.dump());
  EXPECT_FALSE(composer->promptBanner());
  EXPECT_FALSE(composer->canUndoPrompt());

  // An answer after a kind switch changes nothing; an empty one is none.
  media->holdNext(FakeMedia::kEnhanceNew);
  auto late = composer->engineerPrompt(SendingFace(), request);
  ASSERT_TRUE(vtest::spinUntil([&] { return media->held(FakeMedia::kEnhanceNew) == 1; }));
  ASSERT_TRUE(composer->pick(SendingFace(), task("image.create"), QStringLiteral("new:")));
  media->release(FakeMedia::kEnhanceNew);
  EXPECT_FALSE(runTask(std::move(late)));
  EXPECT_FALSE(composer->promptBanner());
  EXPECT_FALSE(composer->options().contains("style_preset"));
  request.text = QStringLiteral("   ");
  EXPECT_FALSE(runTask(composer->engineerPrompt(SendingFace(), request)));
}

TEST_F(MediaQuoteTest, ImprovementAnswersOfWrongShapeAndTheSongsStage) {
  composer->bind(QStringLiteral("new:"));
  ASSERT_TRUE(composer->pick(SendingFace(), task("audio.song"), QStringLiteral("new:")));
  ChatMediaHooks::EngineerRequest request;
  request.text = QStringLiteral("О море");
  request.restore = QString();
  // Suggestions of wrong types, a 5 MB prompt: read leniently and cut.
  media->answerNextEnhance(FakeJson{{"prompt", std::string(5 * 1024 * 1024, 'p')},
                             {"suggested_lyrics", 5},
                             {"suggested_style", "  "},
                             {"summary_ru", ""},
                             {"suggested_options", FakeJson::array({1})}}
                                .dump());
  const auto odd = runTask(composer->engineerPrompt(SendingFace(), request));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->text.size(), 20000);
  EXPECT_TRUE(odd->changes.isEmpty());
  EXPECT_EQ(composer->promptBanner(), "Промпт собран для Eleven Music");
  EXPECT_EQ(jsonMemberText(composer->profile(), "stage"), "lyrics");
  EXPECT_EQ(composer->undoEngineeredPrompt(), "");
  // Words suggested for a song take it to the music; undo of a profile
  // without a stage sets "lyrics".
  composer->setValue(QStringLiteral("stage"), Json());
  const auto song = runTask(composer->engineerPrompt(SendingFace(), request));
  ASSERT_TRUE(song);
  EXPECT_EQ(song->changes, (QStringList{"слова песни", "стиль"}));
  EXPECT_EQ(jsonMemberText(composer->profile(), "stage"), "render");
  EXPECT_EQ(jsonMemberText(composer->profile(), "style"), "инди-поп, 100 BPM");
  composer->undoEngineeredPrompt();
  EXPECT_EQ(jsonMemberText(composer->profile(), "stage"), "lyrics");
  EXPECT_EQ(composer->lyrics(), "");
  media->answerNextEnhance(R"({"prompt":" ","suggested_options":{"aspect":"1:1"}})");
  EXPECT_FALSE(runTask(composer->engineerPrompt(SendingFace(), request)));
  EXPECT_FALSE(composer->options().contains("aspect"));
}

// ---- Inputs, chat modes and sent texts ---------------------------------------------------

TEST_F(MediaQuoteTest, AddSourceSwitchesToAPictureTaskOrAppendsOnce) {
  int told = 0;
  composer->listen([&told] { ++told; });
  composer->bind(QStringLiteral("new:"));
  composer->addSource(QStringLiteral("job-1"), 2, QStringLiteral("new:"));
  EXPECT_EQ(composer->mode()->id, "image.edit");
  EXPECT_EQ(composer->sources().dump(), R"([{"job":"job-1","n":2}])");
  EXPECT_EQ(composer->source()->dump(), R"({"job":"job-1","n":2})");
  composer->leave(SendingFace());
  composer->addSource(QStringLiteral("job-2"), 0, QStringLiteral("new:"), false);
  EXPECT_EQ(composer->mode()->id, "image.create");
  EXPECT_EQ(composer->sources().dump(), R"([{"job":"job-2","n":0}])");

  // In a picture task the file joins the inputs once, up to 14.
  told = 0;
  composer->addSource(QStringLiteral("job-2"), 0, QStringLiteral("new:"));
  EXPECT_EQ(told, 0);
  for (int i = 1; i < 20; ++i) composer->addSource(QStringLiteral("job-3"), i, QStringLiteral("new:"));
  const Json all = composer->sources();
  ASSERT_EQ(all.size(), size_t(MediaComposer::kMaxSources));
  EXPECT_EQ(all.back().dump(), R"({"job":"job-3","n":13})");
  EXPECT_EQ(composer->source()->dump(), R"({"job":"job-2","n":0})");
  EXPECT_EQ(composer->body(QString(), Json::array())["sources"].size(), size_t(MediaComposer::kMaxSources));

  // Another chat's key binds it without sync; a refused guard changes nothing.
  composer->hooks.changeGuard = [] { return false; };
  composer->addSource(QStringLiteral("job-4"), 0, QStringLiteral("c5"));
  EXPECT_EQ(composer->thread(), "new:");
  composer->hooks.changeGuard = nullptr;
  composer->addSource(QStringLiteral("job-4"), 0, QStringLiteral("c5"));
  EXPECT_EQ(composer->thread(), "c5");
  EXPECT_EQ(count("GET", "/v1/threads/c5/media/workspace"), 0);
}

TEST_F(MediaQuoteTest, ChatModesAndTheOpeners) {
  // A catalogue that offers no transcription and no video editing.
  vtest::FakeJson catalogue = vtest::FakeMedia::demoCatalogue();
  auto& modes = catalogue["modes"];
  modes.erase(std::remove_if(modes.begin(), modes.end(),
                             [](const vtest::FakeJson& m) {
                               const std::string id = m.value("id", "");
                               return id == "audio.transcribe" || id == "video.edit";
                             }),
              modes.end());
  media->setCatalogue(catalogue);
  composer->dispose();
  composer = std::make_shared<MediaComposer>(client, clock);
  runTask(composer->refresh());
  composer->bind(QStringLiteral("new:"));
  ASSERT_TRUE(composer->pick(SendingFace(), task("audio.speech"), QStringLiteral("new:")));
  composer->setAudioChatMode(QStringLiteral("chat"));
  EXPECT_EQ(composer->audioChatMode(), "direct");
  composer->setPhotoChatMode(QStringLiteral("dialog"));
  EXPECT_TRUE(composer->isAudioDialog());
  EXPECT_TRUE(composer->isMediaDialog());
  EXPECT_FALSE(composer->isPhotoDialog());

  // Already in audio: another task id keeps the task and only adds the file.
  composer->openAudioDialog(QStringLiteral("new:"), QStringLiteral("audio.song"), QStringLiteral("job-s"), 1);
  EXPECT_EQ(composer->mode()->id, "audio.speech");
  EXPECT_EQ(composer->sources().dump(), R"([{"job":"job-s","n":1}])");
  EXPECT_EQ(composer->audioChatMode(), "dialog");

  composer->leave(SendingFace());
  composer->openVideoDialog(QStringLiteral("new:"), QStringLiteral("job-v"), 0);
  EXPECT_EQ(composer->mode()->id, "video.text");
  EXPECT_EQ(composer->sources().dump(), R"([{"job":"job-v","n":0}])");
  EXPECT_TRUE(composer->isVideoDialog());

  // No transcription in the catalogue: nothing changes.
  composer->startAudioTranscribe(QStringLiteral("new:"), QStringLiteral("job-a"), 0);
  EXPECT_EQ(composer->kind(), "video");
  composer->startAudioSpeech(QStringLiteral("Добрый вечер"), QStringLiteral("new:"));
  EXPECT_EQ(composer->mode()->id, "audio.speech");
  EXPECT_EQ(composer->draft(), "Добрый вечер");
  EXPECT_EQ(composer->audioChatMode(), "direct");
  composer->insertPrompt(QStringLiteral("тише"));
  EXPECT_EQ(composer->draft(), "Добрый вечер\nтише");
}

TEST_F(MediaQuoteTest, TextModeFilesThatFitTheTask) {
  auto file = [](const std::string& id, const char* name, const char* mime, const char* kind = "") {
    Json f{{"id", id}, {"name", name}, {"mime", mime}};
    if (*kind) f["kind"] = kind;
    return f;
  };
  Json pictures = Json::array();
  for (int i = 0; i < 9; ++i) pictures.push_back(file("p" + std::to_string(i), "a.png", i ? "image/png" : "", "image"));
  struct Case {
    const char* task;
    Json files;
    size_t reused;
  };
  const Case cases[] = {
      {"image.edit", Json(pictures.begin(), pictures.begin() + 8), 8},
      {"image.edit", pictures, 0},
      {"video.extend", Json::array({file("v1", "a.webm", ""), file("v2", "b.bin", "video/mp4")}), 0},
      {"video.extend", Json::array({file("v1", "a.webm", ""), file("t", "a.txt", "text/plain")}), 1},
      {"audio.speech", Json::array({file("c", "CLIP.MP4", "")}), 0},  // the task needs nothing
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.task) + " " + c.files.dump());
    const QString key = QStringLiteral("new:%1").arg(n++);
    composer->bind(key, QStringLiteral("текст"), c.files);
    ASSERT_TRUE(composer->pick(SendingFace(), task(c.task), key));
    composer->setValue(QStringLiteral("attachments"), Json::array());
    EXPECT_EQ(composer->reusableTextFiles().size(), c.reused);
  }
  // A sound task takes one video whose name is in capitals.
  const MediaMode transcribe = modeOf("audio.transcribe", "audio", Json::array(), Json{{"needs", "audio"}});
  composer->bind(QStringLiteral("new:a"), QString(), Json::array({file("c", "CLIP.MP4", "")}));
  ASSERT_TRUE(composer->pick(SendingFace(), transcribe, QStringLiteral("new:a")));
  composer->setValue(QStringLiteral("attachments"), Json::array());
  ASSERT_EQ(composer->reusableTextFiles().size(), 1u);
  composer->reuseTextFiles();
  EXPECT_EQ(composer->files().dump(), R"([{"id":"c","name":"CLIP.MP4","mime":""}])");
  int told = 0;
  composer->listen([&told] { ++told; });
  composer->reuseTextFiles();  // nothing fits now: its files are in use
  EXPECT_EQ(told, 0);
}

TEST_F(MediaQuoteTest, SentTextsClearOnlyTheSpaceStillHoldingThem) {
  composer->bind(QStringLiteral("new:p"), QStringLiteral("потом"));
  composer->bind(QStringLiteral("c1"), QStringLiteral("привет"), Json::array({{{"id", "f"}}}), false);
  composer->textSent(QStringLiteral("new:p"), QStringLiteral("c1"), QStringLiteral("привет"));
  EXPECT_EQ(composer->profileOf(QStringLiteral("text")).dump(), R"({"draft":"","attachments":[],"source":null})");
  composer->bind(QStringLiteral("new:p"));
  EXPECT_EQ(composer->draft(), "потом");

  // Lyrics already approved stay; a song still being written loses its request.
  composer->bind(QStringLiteral("c2"), QString(), Json::array(), false);
  ASSERT_TRUE(composer->pick(SendingFace(), task("audio.song"), QStringLiteral("c2")));
  composer->setValue(QStringLiteral("draft"), "про море");
  composer->setValue(QStringLiteral("stage"), "render");
  composer->lyricsSent(QStringLiteral("c2"), QStringLiteral("c2"), QStringLiteral("про море"));
  EXPECT_EQ(composer->draft(), "про море");
  composer->setValue(QStringLiteral("stage"), "lyrics");
  const quint64 gen = composer->generation();
  composer->lyricsSent(QStringLiteral("new:x"), QStringLiteral("c2"), QStringLiteral("про море"));
  EXPECT_EQ(composer->draft(), "");
  EXPECT_GT(composer->generation(), gen);
}
