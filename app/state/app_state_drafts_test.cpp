// The composer's drafts: keys, switching chats, a new chat's draft following
// the chat, sends, and the copy the session record keeps.

#include "state/drafts.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "log_capture.h"
#include "platform/prefs.h"
#include "platform/worker.h"
#include "state/app_state_test_fixture.h"
#include "state/session_companions.h"
#include "state/drafts_file.h"
#include "state/outbox.h"

namespace {

using namespace apptest;

QString q(const char* s) { return QString::fromUtf8(s); }
std::optional<QString> opt(const char* s) {
  return s ? std::optional<QString>(q(s)) : std::nullopt;
}

TEST(Drafts, KeyFor) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {nullptr, nullptr, "new:"},
      {nullptr, "p1", "new:p1"},
      {"c9", "p1", "c9"},
      {"c9", nullptr, "c9"},
      {"", "p1", "new:p1"},
      {"", nullptr, "new:"},
  };
  for (const auto& [chat, project, key] : cases)
    EXPECT_EQ(Drafts::keyFor(opt(chat), opt(project)), q(key))
        << (chat ? chat : "-") << (project ? project : "-");
}

TEST(Drafts, PutHoldsNoEmptyTextAndSavedCopiesTheTexts) {
  Drafts d;
  d.put(q("c1"), q("привет"));
  d.put(q("new:"), q(" "));
  d.put(q("c2"), q("x"));
  d.put(q("c2"), QString());
  EXPECT_EQ(d.get(q("c1")), q("привет"));
  EXPECT_EQ(d.get(q("c2")), QString());
  EXPECT_FALSE(d.texts.contains(q("c2")));
  EXPECT_EQ(d.saved(), (Json{{"c1", "привет"}, {"new:", " "}}));
  EXPECT_EQ(Drafts().saved(), Json::object());
}

TEST(Drafts, SwitchingChatsKeepsEachChatsText) {
  Drafts d;
  d.put(q("B"), q("текст B"));
  EXPECT_EQ(d.switchTo(q("A"), q("B"), q("текст A")), q("текст B"));
  EXPECT_EQ(d.get(q("A")), q("текст A"));
  EXPECT_EQ(d.switchTo(q("B"), q("A"), q("текст B, дописан")), q("текст A"));
  EXPECT_EQ(d.get(q("B")), q("текст B, дописан"));
  // Leaving with an empty field drops the draft; a chat without one shows "".
  EXPECT_EQ(d.switchTo(q("A"), q("C"), QString()), QString());
  EXPECT_FALSE(d.texts.contains(q("A")));
}

TEST(Drafts, ANewChatsDraftFollowsTheChat) {
  Drafts d;
  const QString key = Drafts::keyFor(std::nullopt, q("p1"));
  d.put(key, q("начало"));
  d.created(key, q("c1"));
  // The composer moves to the chat it made: it keeps its text, now the chat's.
  EXPECT_EQ(d.switchTo(key, q("c1"), q("начало и ещё")), std::nullopt);
  EXPECT_FALSE(d.texts.contains(key));
  EXPECT_EQ(d.get(q("c1")), q("начало и ещё"));
  EXPECT_TRUE(d.origins.isEmpty());
  // Only once: coming back later is an ordinary switch.
  EXPECT_EQ(d.switchTo(q("c2"), q("c1"), QString()), q("начало и ещё"));
}

TEST(Drafts, LeavingTheNewChatElsewhereDropsItsOrigins) {
  Drafts d;
  d.created(q("new:p1"), q("c1"));
  d.created(q("new:p1"), q("c2"));
  d.created(q("new:"), q("c3"));
  EXPECT_EQ(d.switchTo(q("new:p1"), q("c9"), q("черновик")), QString());
  EXPECT_EQ(d.origins.keys(), QList<QString>{q("c3")});
  EXPECT_EQ(d.get(q("new:p1")), q("черновик"));
  EXPECT_EQ(d.switchTo(q("c9"), q("c1"), QString()), QString());  // not taken for its origin
  EXPECT_EQ(d.get(q("new:p1")), q("черновик"));
}

TEST(Drafts, SentRemovesMatchingDraftsAndTellsWhetherTheComposerShowsTheChat) {
  struct Case {
    const char* name;
    const char* sendKey;
    const char* chatKey;
    const char* composerKey;
    std::vector<std::pair<const char*, const char*>> before;
    Json after;
    bool shows;
  };
  const Case cases[] = {
      // The new chat's draft still equals the sent text; the composer is there.
      {"new chat sent", "new:p1", "c1", "new:p1", {{"new:p1", "привет"}}, Json::object(), true},
      // The composer already moved to the chat: both keys settle.
      {"composer at chat",
       "new:p1",
       "c1",
       "c1",
       {{"new:p1", "привет"}, {"c1", "другое"}},
       Json::object(),
       true},
      // Elsewhere: only drafts equal to the sent text go.
      {"composer elsewhere",
       "new:p1",
       "c1",
       "c2",
       {{"new:p1", "дописано"}, {"c1", "привет"}, {"c2", "привет"}},
       Json{{"c2", "привет"}, {"new:p1", "дописано"}},
       false},
      // A key named twice counts once.
      {"same keys", "c1", "c1", "c1", {{"c1", "потом"}}, Json::object(), true},
      {"same keys elsewhere", "c1", "c1", "c2", {{"c1", "потом"}}, Json{{"c1", "потом"}}, false},
  };
  for (const Case& c : cases) {
    Drafts d;
    for (const auto& [k, v] : c.before) d.put(q(k), q(v));
    d.created(q(c.sendKey), q(c.chatKey));
    d.created(q("new:"), q("c7"));
    std::vector<std::tuple<QString, QString, QString>> told;
    d.onSent = [&](const QString& a, const QString& b, const QString& t) {
      told.emplace_back(a, b, t);
    };
    EXPECT_EQ(d.sent(q(c.sendKey), q(c.chatKey), q(c.composerKey), q("привет")), c.shows) << c.name;
    EXPECT_EQ(d.saved(), c.after) << c.name;
    EXPECT_EQ(d.origins.keys(), QList<QString>{q("c7")}) << c.name;
    EXPECT_EQ(told, (std::vector<std::tuple<QString, QString, QString>>{
                        {q(c.sendKey), q(c.chatKey), q("привет")}}))
        << c.name;
  }
  Drafts quiet;  // no listener set
  EXPECT_FALSE(quiet.sent(q("a"), q("b"), q("c"), q("t")));
}

TEST(Drafts, ForgetDropsTheChatsDraftAndOrigin) {
  Drafts d;
  d.put(q("c1"), q("текст"));
  d.put(q("new:"), q("новый"));
  d.created(q("new:"), q("c1"));
  d.forget(q("c1"));
  EXPECT_EQ(d.saved(), (Json{{"new:", "новый"}}));
  EXPECT_TRUE(d.origins.isEmpty());
  EXPECT_EQ(d.switchTo(q("new:"), q("c1"), q("новый")), QString());
}

// Every local change raises the key's revision, a clear too; a copy from
// elsewhere replaces the draft only when it is newer, or the key has no
// local change, and never with a text that went out.
TEST(Drafts, ACopyFromElsewhereReplacesTheDraftOnlyWhenNewer) {
  Drafts d;
  d.put(q("c1"), q("при"));
  d.put(q("c1"), q("привет"));
  d.put(q("c1"), q("привет"));  // no change
  EXPECT_EQ(d.revision(q("c1")), 2);
  const qint64 clear = d.sending(q("c1"), q("привет"));
  EXPECT_EQ(clear, 3);
  d.sent(q("c1"), q("c1"), q("c1"), q("привет"));
  EXPECT_EQ(d.get(q("c1")), QString());
  EXPECT_EQ(d.revision(q("c1")), 4);  // the clear is a change

  struct Case {
    const char* name;
    const char* key;
    const char* text;
    qint64 revision;
    bool taken;
  } cases[] = {
      {"older copy", "c1", "старое", 3, false},
      {"same revision", "c1", "другое", 4, false},
      {"the sent text, even newer", "c1", "привет", 9, false},
      {"newer copy", "c1", "с телефона", 5, true},
      {"key never changed here", "c2", "с телефона", 0, true},
  };
  for (const Case& c : cases) {
    Drafts copy = d;
    EXPECT_EQ(copy.adopt(q(c.key), q(c.text), c.revision), c.taken) << c.name;
    EXPECT_EQ(copy.get(q(c.key)), c.taken ? q(c.text) : d.get(q(c.key))) << c.name;
    if (c.taken) {
      EXPECT_EQ(copy.revision(q(c.key)), c.revision) << c.name;
    }
  }
}

// A send's record read back clears the draft it cleared, unless a later
// change was kept; the revisions and sent texts go with the session record,
// and a record without them (an older version's) still loads.
TEST(Drafts, RevisionsAndSentTextsAreKeptAndSettledBySendRecords) {
  Drafts before;
  before.put(q("c1"), q("привет"));
  before.put(q("c2"), q("x"));
  before.put(q("c2"), QString());
  const Json texts = before.saved(), revisions = before.savedRevisions();
  EXPECT_EQ(revisions, (Json{{"c1", 1}, {"c2", 2}}));

  Drafts kept;
  EXPECT_EQ(kept.restore(texts, &revisions, nullptr), 1);
  EXPECT_EQ(kept.revision(q("c2")), 2);  // the cleared draft's revision came back
  kept.settleSent(q("c1"), 2, q("привет"));  // sent after the record was written
  EXPECT_EQ(kept.get(q("c1")), QString());
  EXPECT_FALSE(kept.adopt(q("c1"), q("привет"), 7));
  kept.settleSent(q("c2"), 1, q("x"));  // older than what was kept: nothing changes
  EXPECT_EQ(kept.revision(q("c2")), 2);

  Drafts later;
  const Json sent = kept.savedSent();
  EXPECT_EQ(sent, (Json{{"c1", Json::array({"привет"})}, {"c2", Json::array({"x"})}}));
  later.put(q("c3"), q("набрано сейчас"));
  const Json old = Json{{"c1", "старый"}, {"c3", "из файла"}, {"c4", 5}};
  const Json badRevisions = Json{{"c1", "7"}, {"c5", -3}, {"c6", 4}};
  EXPECT_EQ(later.restore(old, &badRevisions, &sent), 1);
  EXPECT_EQ(later.get(q("c1")), q("старый"));
  EXPECT_TRUE(later.revisionUnknown(q("c1")));
  EXPECT_EQ(later.get(q("c3")), q("набрано сейчас"));  // held text wins
  EXPECT_EQ(later.revision(q("c5")), 0);
  EXPECT_EQ(later.revision(q("c6")), 4);
  EXPECT_FALSE(later.adopt(q("c2"), q("x"), 9));
  for (int i = 0; i < Drafts::kSentKept + 3; ++i) later.sending(q("c7"), QString::number(i));
  EXPECT_EQ(later.sentTexts.value(q("c7")).size(), Drafts::kSentKept);
}

// The clear rides in the message's record; an older record has none.
TEST(Drafts, TheSendRecordCarriesItsClear) {
  OutboxItem item;
  item.id = q("m1");
  item.thread = q("c1");
  item.text = q("> цитата\n\nпривет");
  item.draftKey = q("c1");
  item.draftRevision = 3;
  item.draftText = q("привет");
  const auto back = OutboxItem::fromJson(item.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->draftKey, q("c1"));
  EXPECT_EQ(back->draftRevision, 3);
  EXPECT_EQ(back->draftText, q("привет"));
  EXPECT_FALSE(item.body().contains("draft"));
  for (const Json& draft : {Json(), Json("c1"), Json{{"key", "c1"}}, Json{{"revision", 3}}}) {
    Json stored = item.toJson();
    if (draft.is_null())
      stored.erase("draft");
    else
      stored["draft"] = draft;
    const auto read = OutboxItem::fromJson(stored);
    ASSERT_TRUE(read) << draft.dump();
    EXPECT_FALSE(read->draftKey) << draft.dump();
  }
}

// A revision that cannot be read, in either store or in a waiting message's
// record, means "unknown": the draft stays the newest against an older
// clear of another text and against the server's copy, and it is logged
// once. Only the very text that went out is cleared.
TEST(Drafts, ADamagedRevisionKeepsTheDraft) {
  const Json damaged[] = {Json("двенадцать"), Json::array({1}), Json("12"), Json(-5),
                          Json(1.5), Json(std::numeric_limits<qint64>::max()), Json(1e300),
                          Json::parse("18446744073709551617"), Json(0), Json(Drafts::kMaxRevision + 1)};
  const Json texts{{"c1", "новый"}};
  for (const Json& bad : damaged) {
    SCOPED_TRACE(bad.dump());
    const Json revisions{{"c1", bad}};
    vtest::LogCapture log("velmora.state");
    Drafts d;
    d.restore(texts, &revisions, nullptr);  // the preference file's record
    d.restore(texts, &revisions, nullptr);  // the drafts' own file
    EXPECT_EQ(d.get(q("c1")), q("новый"));
    EXPECT_TRUE(d.revisionUnknown(q("c1")));
    d.settleSent(q("c1"), 3, q("старый"));  // a waiting message's older clear
    EXPECT_EQ(d.get(q("c1")), q("новый"));
    EXPECT_FALSE(d.adopt(q("c1"), q("с сервера"), 7));
    EXPECT_FALSE(d.adopt(q("c1"), q("с сервера"), 0));
    EXPECT_EQ(d.get(q("c1")), q("новый"));
    EXPECT_EQ(log.lines().size(), 1u);
    Drafts same = d;
    same.settleSent(q("c1"), 3, q("новый"));  // the send of this very text
    EXPECT_EQ(same.get(q("c1")), QString());
    // A change made here has a revision again, above what came before.
    d.put(q("c1"), q("новый!"));
    EXPECT_FALSE(d.revisionUnknown(q("c1")));
    EXPECT_GT(d.revision(q("c1")), 7);
  }
  // Revisions that are no map at all.
  for (const Json& bad : {Json("c1"), Json::array({3})}) {
    Drafts d;
    d.restore(texts, &bad, nullptr);
    d.settleSent(q("c1"), 2, q("старый"));
    EXPECT_EQ(d.get(q("c1")), q("новый")) << bad.dump();
  }
  // A waiting message's clear whose revision cannot be read clears its own text only.
  for (const Json& bad : {Json(1e15), Json("5"), Json(-1)}) {
    SCOPED_TRACE(bad.dump());
    OutboxItem item;
    item.id = q("m1");
    item.thread = q("c1");
    item.text = q("старый");
    Json stored = item.toJson();
    stored["draft"] = Json{{"key", "c1"}, {"revision", bad}, {"text", "старый"}};
    const auto read = OutboxItem::fromJson(stored);
    ASSERT_TRUE(read && read->draftKey);
    Drafts d;
    d.put(q("c1"), q("новый"));
    d.settleSent(*read->draftKey, read->draftRevision, read->draftText);
    EXPECT_EQ(d.get(q("c1")), q("новый"));
    d.put(q("c1"), q("старый"));
    d.settleSent(*read->draftKey, read->draftRevision, read->draftText);
    EXPECT_EQ(d.get(q("c1")), QString());
    // Written back as it was read: still no order to go by.
    const auto again = OutboxItem::fromJson(read->toJson());
    ASSERT_TRUE(again && again->draftKey);
    EXPECT_EQ(again->draftRevision, Drafts::kUnreadRevision);
  }
}

// The edges of the revisions: a clear at the same revision as a kept draft
// of its own text clears it (of another text it does not), the cap survives
// a restart, and of the two stores the newer entry wins.
TEST(Drafts, RevisionEdgesAndTheNewerStoreWin) {
  Drafts d;
  Json revisions{{"c1", 5}};
  d.restore(Json{{"c1", "hello"}}, &revisions, nullptr);
  Drafts other = d;
  d.settleSent(q("c1"), 5, q("hello"));
  EXPECT_EQ(d.get(q("c1")), QString());
  other.settleSent(q("c1"), 5, q("bye"));
  EXPECT_EQ(other.get(q("c1")), q("hello"));
  other.settleSent(q("c1"), 4, q("hello"));
  EXPECT_EQ(other.get(q("c1")), q("hello"));

  Drafts capped;
  capped.revisions.insert(q("c1"), Drafts::kMaxRevision - 1);
  capped.put(q("c1"), q("a"));
  capped.put(q("c1"), q("b"));
  EXPECT_EQ(capped.revision(q("c1")), Drafts::kMaxRevision);
  const Json kept = capped.savedRevisions();
  Drafts back;
  back.restore(capped.saved(), &kept, nullptr);
  EXPECT_EQ(back.revision(q("c1")), Drafts::kMaxRevision);
  EXPECT_FALSE(back.revisionUnknown(q("c1")));

  // The drafts' file was written before the preference file was: its newer
  // entries win whichever store is read first, and a newer clear removes an
  // older text; a change made in this run wins over both.
  const Json olderTexts{{"c1", "250"}, {"c2", "старое"}}, olderRevs{{"c1", 250}, {"c2", 3}};
  const Json newerTexts{{"c1", "251"}}, newerRevs{{"c1", 251}, {"c2", 4}};
  for (bool newerFirst : {false, true}) {
    Drafts two;
    two.put(q("c3"), q("здесь"));
    const Json c3{{"c3", "с диска"}}, c3rev{{"c3", 900}};
    two.restore(c3, &c3rev, nullptr);
    if (newerFirst) {
      two.restore(newerTexts, &newerRevs, nullptr);
      two.restore(olderTexts, &olderRevs, nullptr);
    } else {
      two.restore(olderTexts, &olderRevs, nullptr);
      two.restore(newerTexts, &newerRevs, nullptr);
    }
    EXPECT_EQ(two.get(q("c1")), q("251")) << newerFirst;
    EXPECT_EQ(two.revision(q("c1")), 251);
    EXPECT_EQ(two.get(q("c2")), QString()) << newerFirst;
    EXPECT_EQ(two.get(q("c3")), q("здесь"));
  }
}

// ---- In the session ------------------------------------------------------------

TEST_F(AppStateTest, TheComposerTextIsFlushedIntoTheSessionRecord) {
  auto& s = makeState();
  runTask(s.start());
  QString field = q("не отправлено");
  int flushes = 0;
  s.draftFlush = [&] {
    ++flushes;
    s.drafts.put(Drafts::keyFor(s.currentThreadId(), std::nullopt), field);
  };
  s.drafts.put(q("c1"), q("старый"));
  runTask(s.saveSession());
  EXPECT_EQ(flushes, 1);
  auto text = prefs->getString("kavri.session");
  ASSERT_TRUE(text);
  EXPECT_EQ(Json::parse(text->toStdString())["drafts"],
            (Json{{"c1", "старый"}, {"new:", "не отправлено"}}));

  // A new chat flushes first, so the text typed before it stays.
  field = q("ещё");
  s.newChat();
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(s.drafts.get(q("new:")), q("ещё"));
}

// The next start of the same user and server takes the kept drafts back;
// another user's record and hostile entries are left alone.
TEST_F(AppStateTest, KeptDraftsComeBackAtTheNextStart) {
  auto& first = makeState();
  runTask(first.start());
  first.drafts.put(q("new:"), q("план на выходные"));
  first.drafts.put(q("c1"), q("ответ Ольге"));
  runTask(first.saveSession());

  auto& next = makeState();
  next.drafts.put(q("c1"), q("набрано сейчас"));
  runTask(next.start());
  EXPECT_EQ(next.drafts.get(q("new:")), q("план на выходные"));
  EXPECT_EQ(next.drafts.get(q("c1")), q("набрано сейчас"));  // held text wins
  EXPECT_EQ(next.draftsRestored, 1u);

  struct Case {
    const char* name;
    std::string record;
  } cases[] = {
      {"other user", R"({"user":"boris","server":")" + api->server.toStdString() + R"(","drafts":{"c2":"x"}})"},
      {"other server", R"({"user":"anna","server":"https://elsewhere","drafts":{"c2":"x"}})"},
      {"not json", "{\"user\""},
      {"drafts not a map", R"({"user":"anna","server":")" + api->server.toStdString() + R"(","drafts":["c2"]})"},
  };
  for (const auto& c : cases) {
    prefs->setString("kavri.session", QString::fromStdString(c.record));
    auto& s = makeState();
    runTask(s.start());
    EXPECT_TRUE(s.drafts.get(q("c2")).isEmpty()) << c.name;
    EXPECT_EQ(s.draftsRestored, 0u) << c.name;
  }
  // Texts that are not texts are skipped, the rest come back.
  prefs->setString("kavri.session", QString::fromStdString(R"({"user":"anna","server":")" +
                                                           api->server.toStdString() +
                                                           R"(","drafts":{"c2":5,"c3":"да","":"пусто"}})"));
  auto& mixed = makeState();
  runTask(mixed.start());
  EXPECT_TRUE(mixed.drafts.get(q("c2")).isEmpty());
  EXPECT_EQ(mixed.drafts.get(q("c3")), q("да"));
}

// The media part of the kept record goes to the media composer at start, so
// a send whose answer was lost still marks its chat after a crash.
TEST_F(AppStateTest, KeptMediaMarkersAreHandedOverAtStart) {
  std::vector<Json> handed;
  wiring->fill<MediaSessionFace>().restore = [&handed](const std::shared_ptr<Api>&, const Json& saved) {
    handed.push_back(saved);
  };
  const std::string server = api->server.toStdString();
  const Json markers = {{"c1", {{"uncertain", {{"id", "s1"}}}, {"repeats", Json::object()}}}};
  prefs->setString("kavri.session", QString::fromStdString(
                                        Json{{"user", "anna"}, {"server", server}, {"media_workspace", markers}}.dump()));
  runTask(makeState().start());
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], markers);
  // Another user's record, or a media part that is no map, hands nothing.
  for (const Json& record : {Json{{"user", "boris"}, {"server", server}, {"media_workspace", markers}},
                             Json{{"user", "anna"}, {"server", server}, {"media_workspace", "c1"}}}) {
    prefs->setString("kavri.session", QString::fromStdString(record.dump()));
    runTask(makeState().start());
  }
  EXPECT_EQ(handed.size(), 1u);
}

// A pause in typing writes only the drafts' own file: the session record
// still holds the older text, and the next start takes the newer one.
TEST_F(AppStateTest, APauseInTypingKeepsTheDraftInItsOwnFile) {
  const QString path = dir.filePath(QStringLiteral("prefs.json"));
  auto file = std::make_shared<platform::FilePrefs>(path);
  auto& first = makeState();
  first.prefs = file.get();
  runTask(first.start());
  first.drafts.put(q("c1"), q("старое"));
  runTask(first.saveSession());
  first.drafts.put(q("c1"), q("новое"));
  runTask(first.saveDrafts());
  const Json record = Json::parse(file->getString(QStringLiteral("kavri.session")).value_or("{}").toStdString());
  EXPECT_EQ(jsonMemberText(record["drafts"], "c1"), q("старое"));
  first.dispose();
  file.reset();
  platform::Worker::disk().drain();

  file = std::make_shared<platform::FilePrefs>(path);
  runTask(file->whenLoaded());
  auto& next = makeState();
  next.prefs = file.get();
  runTask(next.start());
  EXPECT_EQ(next.drafts.get(q("c1")), q("новое"));
  next.dispose();
  file.reset();
  platform::Worker::disk().drain();
}

// The drafts live apart from the preferences too: a preference file that is
// damaged (set aside) or emptied still gives them back, and signing out
// removes them.
TEST_F(AppStateTest, DraftsOutliveADamagedPreferenceFile) {
  const QString path = dir.filePath(QStringLiteral("prefs.json"));
  struct Case {
    const char* name;
    QByteArray bytes;  // what the file holds at the next start
  } cases[] = {
      {"cut in the middle", QByteArray("{\"kavri.session\": {\"user\": \"an")},
      {"emptied", QByteArray()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<platform::FilePrefs>(path);
    auto& first = makeState();
    first.prefs = file.get();
    runTask(first.start());
    first.drafts.put(q("c1"), q("ответ, который нельзя потерять"));
    runTask(first.saveSession());
    first.dispose();
    file.reset();
    platform::Worker::disk().drain();
    {
      QFile damaged(path);
      ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
      damaged.write(c.bytes);
    }

    file = std::make_shared<platform::FilePrefs>(path);
    EXPECT_FALSE(file->contains(QStringLiteral("kavri.session")));
    auto& next = makeState();
    next.prefs = file.get();
    runTask(next.start());
    EXPECT_EQ(next.drafts.get(q("c1")), q("ответ, который нельзя потерять"));
    EXPECT_EQ(next.draftsRestored, 1u);

    // A lost session keeps them for the next sign-in; a sign-out removes them.
    runTask(AppState::forgetSession(*file, true));
    EXPECT_TRUE(QFileInfo::exists(DraftsFile::pathFor(path, next.api->server, next.userId())));
    runTask(AppState::forgetSession(*file));
    EXPECT_FALSE(QFileInfo::exists(DraftsFile::rootFor(path)));
    next.dispose();
    file.reset();
    platform::Worker::disk().drain();
    for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("prefs.json*")}, QDir::Files))
      QFile::remove(dir.filePath(name));
  }
}

}  // namespace
