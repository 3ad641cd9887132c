// The composer's draft has one owner, the session's drafts: the copy in the
// chat's media workspace on the server replaces it only when it is newer,
// and the clear a send makes is written with the message's record. Each
// case is killed 300 ms after Enter (before the workspace's clear is sent,
// 650 ms after the last change): the session and its screen go without
// their shutdown, the files are as the disk held them, and a new session
// starts over them.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <QVBoxLayout>

#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "core/clock.h"
#include "fake_media.h"
#include "fake_sending.h"
#include "media/media_composer.h"
#include "media_studio/chat_studio.h"
#include "media_studio/workspace_sync_notice.h"
#include "platform/prefs.h"
#include "platform/worker.h"
#include "state/drafts_file.h"
#include "state/outbox_file.h"
#include "state/session_companions.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/ui_test_util.h"

namespace chattest {
namespace {

using vtest::FakeMedia;
using vtest::FakeJson;
using vtest::FakeSending;

QString q(const char* s) { return QString::fromUtf8(s); }

bool copyTree(const QString& from, const QString& to) {
  if (QFileInfo(from).isFile()) {
    QFile::remove(to);
    return QFile::copy(from, to);
  }
  if (!QFileInfo(from).isDir()) return true;
  if (!QDir().mkpath(to)) return false;
  QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!copyTree(path, QDir(to).filePath(it.fileName()))) return false;
  }
  return true;
}

void removeTree(const QString& path) {
  if (QFileInfo(path).isDir())
    QDir(path).removeRecursively();
  else
    QFile::remove(path);
}

class DraftOwnerTest : public ChatScreenTest {
 protected:
  void SetUp() override {
    ChatScreenTest::SetUp();
    media = std::make_unique<FakeMedia>(*auth, *chats);
    path = dir.filePath(QStringLiteral("prefs.json"));
    // The session reaches its media composer as the app's wiring does.
    MediaSessionFace& face = wiring->fill<MediaSessionFace>();
    face.textSent = [this](const std::shared_ptr<Api>&, const QString& draftKey, const QString& chatKey,
                           const QString& text) {
      if (studio) studio->textSent(draftKey, chatKey, text);
    };
    face.saved = [this](const std::shared_ptr<Api>&) { return studio ? studio->saved() : Json(); };
    face.rekey = [this](const std::shared_ptr<Api>&, const QString& from, const QString& to) {
      if (studio) studio->rekey(from, to);
    };
    // The markers are read at start, before the screen makes its studio.
    face.restore = [this](const std::shared_ptr<Api>&, const Json& saved) { keptMarkers = saved; };
    new QVBoxLayout(&window);
    window.layout()->setContentsMargins(0, 0, 0, 0);
  }
  void TearDown() override {
    sending->releaseAll();
    media->releaseAll();
    if (studio) studio->dispose();
    ChatScreenTest::TearDown();
    studio.reset();
    file.reset();
    platform::Worker::disk().drain();
    media.reset();
  }

  // A session over the preference file, its screen on `chat` (none: a new
  // chat) and the chat's media workspace read.
  AppState& begin(const std::optional<QString>& chat = q("c1")) {
    file = std::make_shared<platform::FilePrefs>(path);
    runTask(file->whenLoaded());
    statesPrefs = file.get();
    AppState& s = started();
    statesPrefs = nullptr;
    clock = std::make_unique<core::ManualClock>();
    studio = std::make_shared<MediaComposer>(s.api, *clock);
    studio->restoreMarkers(std::exchange(keptMarkers, Json()));
    screen = new ChatState(Chat{.state = &s}, chattest::testHooks({.media = studio, .studio = std::make_shared<ChatStudio>(studio)}), &window);
    window.layout()->addWidget(screen);
    QObject::connect(&s, &AppState::changed, screen, [this, &s] { screen->setView(Chat{.state = &s}); });
    window.show();
    QApplication::setActiveWindow(&window);
    vtest::spin(0ms);
    if (chat)
      runTask(s.openThread(apptest::chatRow(chat->toStdString())));
    else
      s.newChat();
    vtest::spin(0ms);
    screen->build();
    // A new chat has no workspace on the server to read.
    if (chat) {
      EXPECT_TRUE(eventually([&] { return studio->kindFor(*chat, q("?")) != q("?") || studio->conflicted(); }));
    }
    vtest::spin(0ms);
    return s;
  }

  ComposerField* field() const { return screen->composerView()->box()->field(); }

  // One change per character, as typing makes them.
  void type(const char* text) {
    for (const QChar c : q(text)) field()->insertPlainText(QString(c));
    vtest::spin(0ms);
  }
  // The workspace save 650 ms after the last change.
  void saveWorkspace() {
    const size_t before = media->bodies(FakeMedia::kSaveWorkspace).size();
    clock->advance(MediaComposer::kSaveDelayMs);
    ASSERT_TRUE(eventually([&] { return media->bodies(FakeMedia::kSaveWorkspace).size() > before; }));
    ASSERT_TRUE(eventually([&] { return !studio->syncError(); }));
    vtest::spin(0ms);
  }
  std::string serverDraft() const {
    FakeJson doc = media->workspace("c1");
    return doc["profiles"].value("text", FakeJson::object()).value("draft", "");
  }

  // The files of the session as they are now.
  QString snapshot(const char* name) {
    platform::Worker::disk().drain();
    const QString to = dir.filePath(QString::fromUtf8(name));
    removeTree(to);
    EXPECT_TRUE(QDir().mkpath(to));
    for (const QString& part : parts()) EXPECT_TRUE(copyTree(part, QDir(to).filePath(QFileInfo(part).fileName())));
    return to;
  }
  QStringList parts() const { return {path, DraftsFile::rootFor(path), OutboxFile::rootFor(path)}; }

  // The session dies: no shutdown writes reach the files, which then hold
  // the preferences and drafts of `session` and the outbox of `outbox`.
  void kill(AppState& s, const QString& session, const QString& outbox) {
    auto nowhere = std::make_shared<platform::MemoryPrefs>();
    s.prefs = nowhere.get();  // held until the session is gone
    file.reset();
    studio->dispose();
    delete screen;
    // Gone, not only disposed: nothing of it writes after the kill (an
    // aborted send resuming would save its outbox over the files put back).
    s.dispose();
    std::erase_if(states, [&s](const std::unique_ptr<AppState>& kept) { return kept.get() == &s; });
    studio.reset();
    clock.reset();
    platform::Worker::disk().drain();
    // Only now may the waiting message go: the dead session sends nothing more.
    sending->releaseAll();
    for (const char* route : {FakeSending::kMessages, FakeSending::kQueue}) sending->clearFailure(route);
    for (const QString& part : parts()) removeTree(part);
    const QString drafts = QFileInfo(DraftsFile::rootFor(path)).fileName();
    const QString box = QFileInfo(OutboxFile::rootFor(path)).fileName();
    const std::pair<QString, QString> taken[] = {
        {session, QFileInfo(path).fileName()}, {session, drafts}, {outbox, box}};
    for (const auto& [from, name] : taken)
      ASSERT_TRUE(copyTree(QDir(from).filePath(name), dir.filePath(name))) << name.toStdString();
  }

  std::unique_ptr<FakeMedia> media;
  std::unique_ptr<core::ManualClock> clock;
  std::shared_ptr<MediaComposer> studio;
  std::shared_ptr<platform::FilePrefs> file;
  QString path;
  Json keptMarkers;
};

TEST_F(DraftOwnerTest, ASentTextNeverComesBackAndANewerDraftWins) {
  enum class After { nothing, sessionSaved, typed };
  struct Case {
    const char* name;
    After after;            // what happened between Enter and the kill
    bool sessionBeforeEnter;  // the session record on disk is the one from before Enter
    bool otherDevice;       // another device changed the draft since
    const char* field;      // the composer at the next start
    const char* server;     // the workspace's draft once the next start saved
  } cases[] = {
      {"the session record missed the clear", After::nothing, true, false, "", ""},
      {"the session record has the clear", After::sessionSaved, false, false, "", ""},
      {"a newer draft was typed after the send", After::typed, false, false, "дальше", "дальше"},
      {"another device wrote a newer draft", After::nothing, true, true, "с телефона", "с телефона"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& part : parts()) removeTree(part);
    media->setWorkspace("c1", {{"revision", 0}, {"active", "text"}, {"profiles", FakeJson::object()}});
    AppState& s = begin();
    type("привет");
    saveWorkspace();
    ASSERT_EQ(serverDraft(), "привет");
    runTask(s.saveSession());
    const QString beforeEnter = snapshot("before-enter");

    // The message waits in the outbox; the workspace's clear is 650 ms away.
    for (const char* route : {FakeSending::kMessages, FakeSending::kQueue}) sending->failRoute(route, 503);
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return field()->toPlainText().isEmpty(); }));
    ASSERT_EQ(s.outbox().unsent.size(), 1u);
    ASSERT_TRUE(runTask(AppStatePeer::_outboxOnDisk(s)));  // the message's record is written
    clock->advance(300);
    if (c.after == After::typed) type("дальше");
    if (c.after != After::nothing) runTask(s.saveSession());
    const QString atKill = snapshot("at-kill");
    ASSERT_EQ(QDir(OutboxFile::folderFor(atKill + QStringLiteral("/prefs.json"), api->server, QStringLiteral("anna")))
                  .entryList(QDir::Files)
                  .size(),
              1);  // the waiting message's record
    ASSERT_EQ(serverDraft(), "привет");  // the clear never left
    kill(s, c.sessionBeforeEnter ? beforeEnter : atKill, atKill);
    if (c.otherDevice) {
      std::string why;
      ASSERT_TRUE(media->editWorkspace(
          "c1", {{"profiles", {{"text", {{"draft", "с телефона"}, {"draft_revision", 1000}}}}}}, &why));
    }

    AppState& next = begin();
    EXPECT_EQ(field()->toPlainText(), q(c.field));
    EXPECT_EQ(next.drafts.get(q("c1")), q(c.field));
    EXPECT_FALSE(studio->conflicted());
    if (!c.otherDevice) saveWorkspace();
    EXPECT_EQ(serverDraft(), c.server);
    EXPECT_EQ(field()->toPlainText(), q(c.field));
    // What the next start keeps is the same.
    runTask(next.saveSession());
    const Json record = Json::parse(file->getString(QStringLiteral("kavri.session")).value_or("{}").toStdString());
    EXPECT_EQ(jsonMemberText(record["drafts"], "c1"), q(c.field));
    const QString end = snapshot("end");
    kill(next, end, end);
  }
}

// A studio prompt has the same owner: killed after Enter, with the quote,
// the job post on its way or answered and the workspace still holding the prompt,
// the next start never shows the prompt again nor lets the server's copy
// replace a text typed after Enter, a post whose answer was lost blocks the
// next job until it is checked, and every submission is posted once.
TEST_F(DraftOwnerTest, AStudioPromptIsPostedOnceAcrossAKill) {
  enum class Kill { quoting, postInFlight, answered };
  const QString blockedText = q("Сначала проверьте предыдущую отправку — повтор может списать деньги дважды");
  struct Case {
    const char* mode;
    Kill kill;
    const char* typed;  // typed after Enter, kept by the drafts' save
  } cases[] = {
      {"image.create", Kill::quoting, ""}, {"image.create", Kill::quoting, "ещё одна"},
      {"image.create", Kill::postInFlight, ""}, {"image.create", Kill::answered, ""},
      {"image.create", Kill::postInFlight, "ещё одна"}, {"image.create", Kill::answered, "ещё одна"},
      {"video.text", Kill::postInFlight, ""}, {"video.text", Kill::answered, "ещё одна"},
      {"audio.speech", Kill::postInFlight, "ещё одна"}, {"audio.speech", Kill::answered, ""},
  };
  int enters = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " kill " << int(c.kill) << " typed «" << c.typed << "»");
    for (const QString& part : parts()) removeTree(part);
    media->setWorkspace("c1", {{"revision", 0}, {"active", "text"}, {"profiles", FakeJson::object()}});
    AppState& s = begin();
    runTask(studio->refresh());
    const auto mode = studio->catalog() ? studio->catalog()->mode(q(c.mode)) : std::nullopt;
    ASSERT_TRUE(mode);
    ASSERT_TRUE(studio->pick(s, *mode, q("c1")));
    vtest::spin(0ms);
    type("Кот на крыше");
    saveWorkspace();
    const std::string kind = std::string(c.mode).substr(0, std::string(c.mode).find('.'));
    ASSERT_EQ(media->workspace("c1")["profiles"][kind].value("draft", ""), "Кот на крыше");
    runTask(s.saveSession());

    const size_t posted = media->bodies(FakeMedia::kSubmit).size();
    const char* held = c.kill == Kill::quoting ? FakeMedia::kQuote : FakeMedia::kSubmit;
    if (c.kill != Kill::answered) media->holdNextBefore(held);  // released after the kill
    QTest::keyClick(field(), Qt::Key_Return);
    if (c.kill != Kill::quoting) ++enters;  // killed while quoting, it posts nothing
    if (c.kill == Kill::quoting) {
      ASSERT_TRUE(eventually([&] { return media->held(held) == 1; }));
      EXPECT_FALSE(studio->uncertainIn(q("c1")));
    } else if (c.kill == Kill::postInFlight) {
      ASSERT_TRUE(eventually([&] { return media->held(FakeMedia::kSubmit) == 1; }))
          << s.notice.toStdString() << " modal " << bool(uitest::openModal(window)) << " sending " << s.sending()
          << " posted " << media->bodies(FakeMedia::kSubmit).size() << " quotes " << media->bodies(FakeMedia::kQuote).size()
          << " field " << field()->toPlainText().toStdString() << " kind " << studio->kind().toStdString();
      EXPECT_TRUE(studio->uncertainIn(q("c1")));
    } else {
      ASSERT_TRUE(eventually([&] { return media->bodies(FakeMedia::kSubmit).size() > posted && !s.sending(); }));
      EXPECT_FALSE(studio->uncertainIn(q("c1")));
    }
    EXPECT_TRUE(field()->toPlainText().isEmpty());
    if (*c.typed) type(c.typed);
    runTask(s.saveDrafts());  // what a pause in typing writes
    // The workspace's clear never left: the server still holds the prompt.
    ASSERT_EQ(media->workspace("c1")["profiles"][kind].value("draft", ""), "Кот на крыше");
    const QString atKill = snapshot("at-kill");
    kill(s, atKill, atKill);
    if (c.kill != Kill::answered) media->release(held);  // it reaches the server after the kill
    if (c.kill == Kill::quoting) {
      // Nothing was posted: the prompt comes back before what was typed since,
      // and the next Enter posts it once.
      AppState& next = begin();
      runTask(studio->refresh());
      EXPECT_EQ(field()->toPlainText(), *c.typed ? q("Кот на крыше\n\nещё одна") : q("Кот на крыше"));
      EXPECT_FALSE(studio->uncertain());
      QTest::keyClick(field(), Qt::Key_Return);
      ++enters;
      ASSERT_TRUE(eventually([&] { return media->bodies(FakeMedia::kSubmit).size() > posted && !next.sending(); }));
      EXPECT_TRUE(field()->toPlainText().isEmpty());
      for (const auto& [id, posts] : media->jobPosts()) EXPECT_EQ(posts, 1) << id;
      EXPECT_EQ(media->jobPosts().size(), size_t(enters));
      const QString end = snapshot("end");
      kill(next, end, end);
      continue;
    }
    ASSERT_TRUE(eventually([&] { return media->bodies(FakeMedia::kSubmit).size() > posted; }));

    AppState& next = begin();
    runTask(studio->refresh());
    EXPECT_EQ(field()->toPlainText(), q(c.typed));
    EXPECT_EQ(next.drafts.get(q("c1")), q(c.typed));
    EXPECT_EQ(studio->kind(), QString::fromStdString(kind));
    saveWorkspace();
    EXPECT_EQ(media->workspace("c1")["profiles"][kind].value("draft", ""), c.typed);
    EXPECT_EQ(field()->toPlainText(), q(c.typed));
    if (c.kill == Kill::postInFlight) {
      // The lost answer is checked without paying; Enter meanwhile posts nothing.
      EXPECT_EQ(studio->blocked(false, false, false), blockedText);
      QTest::keyClick(field(), Qt::Key_Return);
      vtest::spin(0ms);
      EXPECT_EQ(media->bodies(FakeMedia::kSubmit).size(), posted + 1);
      runTask(studio->recoverSubmission());
      EXPECT_FALSE(studio->uncertain());
      EXPECT_EQ(studio->quoteError(), q("Задание принято. Его результат — в истории чата"));
    } else if (!*c.typed) {
      QTest::keyClick(field(), Qt::Key_Return);  // nothing in the field: nothing goes
      vtest::spin(0ms);
    }
    for (const auto& [id, posts] : media->jobPosts()) EXPECT_EQ(posts, 1) << id;
    EXPECT_EQ(media->jobPosts().size(), size_t(enters));
    const QString end = snapshot("end");
    kill(next, end, end);
  }
}

// A prompt sent from a new chat and killed before its job was armed comes
// back once: in the chat that was made for it, or in the new chat when
// none was made yet.
TEST_F(DraftOwnerTest, AHeldPromptOfANewChatComesBackWhereItWent) {
  const QString prompt = q("Кот на крыше");
  // First: the session's kill lets every held request of the chats go for good.
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "killed while quoting in the chat made" : "killed while the chat is made");
    for (const QString& part : parts()) removeTree(part);
    AppState& s = begin(std::nullopt);
    runTask(studio->refresh());
    ASSERT_TRUE(eventually([&] { return studio->catalog().has_value(); }));  // a load the screen began
    const auto mode = studio->catalog() ? studio->catalog()->mode(q("image.create")) : std::nullopt;
    ASSERT_TRUE(mode);
    ASSERT_TRUE(studio->pick(s, *mode, q("new:")));
    vtest::spin(0ms);
    type("Кот на крыше");
    runTask(s.saveSession());

    const size_t posted = media->bodies(FakeMedia::kSubmit).size();
    const size_t made0 = chats->threads().size();
    if (made)
      media->holdNextBefore(FakeMedia::kQuote);
    else
      sending->holdNextBefore(FakeSending::kCreate);
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] {
      return made ? media->held(FakeMedia::kQuote) == 1 : sending->held(FakeSending::kCreate) == 1;
    })) << s.notice.toStdString() << " kind " << studio->kind().toStdString() << " field "
        << field()->toPlainText().toStdString() << " quotes " << media->bodies(FakeMedia::kQuote).size();
    const std::optional<QString> chat = s.currentThreadId();
    EXPECT_EQ(chat.has_value(), made);
    vtest::spin(0ms);
    runTask(s.saveDrafts());  // what a pause in typing writes
    const QString atKill = snapshot("at-kill");
    kill(s, atKill, atKill);
    if (made)
      media->release(FakeMedia::kQuote);
    else
      sending->release(FakeSending::kCreate);
    // The chat's request reached the server: it is made, though the app never heard.
    ASSERT_TRUE(eventually([&] { return chats->threads().size() == made0 + 1; }));

    AppState& next = begin(chat);
    runTask(studio->refresh());
    EXPECT_EQ(field()->toPlainText(), prompt);
    const QString key = Drafts::keyFor(chat, std::nullopt);
    EXPECT_EQ(next.drafts.get(key), prompt);
    int shown = 0;  // in no other composer
    for (const QString& text : std::as_const(next.drafts.texts)) shown += text.contains(prompt);
    EXPECT_EQ(shown, 1);
    if (studio->kind() != q("image")) {
      ASSERT_TRUE(studio->pick(next, *mode, key));
    }
    vtest::spin(0ms);
    EXPECT_EQ(field()->toPlainText(), prompt);
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return media->bodies(FakeMedia::kSubmit).size() > posted && !next.sending(); }));
    EXPECT_TRUE(field()->toPlainText().isEmpty());
    for (const auto& [id, posts] : media->jobPosts()) EXPECT_EQ(posts, 1) << id;
    EXPECT_EQ(media->bodies(FakeMedia::kSubmit).size(), posted + 1);
    const QString end = snapshot("end");
    kill(next, end, end);
  }
}

// In text mode the composer shows the workspace's sync notice over the
// field only for a conflict of the chat's space (a plain sync error is the
// studio's to show), and its choice ends the conflict and saves again.
TEST_F(DraftOwnerTest, InTextModeAConflictShowsTheSyncNoticeOverTheField) {
  media->setWorkspace("c1", {{"revision", 0}, {"active", "text"}, {"profiles", FakeJson::object()}});
  AppState& s = begin();
  auto notice = [&] {
    screen->build();
    vtest::spin(0ms);
    return screen->findChild<WorkspaceSyncNotice*>(QStringLiteral("media-sync-notice"));
  };
  media->failRoute(FakeMedia::kSaveWorkspace, 500, "failed", 1);
  type("мой");
  clock->advance(MediaComposer::kSaveDelayMs);
  ASSERT_TRUE(eventually([&] { return studio->syncError().has_value(); }));
  EXPECT_FALSE(studio->conflicted());
  EXPECT_FALSE(notice() && notice()->isVisible());

  // Another device wrote the draft meanwhile; the next save finds it.
  ASSERT_TRUE(media->editWorkspace("c1", {{"profiles", {{"text", {{"draft", "чужой"}, {"draft_revision", 1000}}}}}}));
  type(" текст");
  clock->advance(MediaComposer::kSaveDelayMs);
  ASSERT_TRUE(eventually([&] { return studio->conflicted(); }));
  WorkspaceSyncNotice* shown = notice();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->text(), q("Черновик изменён на другом устройстве. Ваш вариант сохранён здесь"));
  EXPECT_EQ(field()->toPlainText(), q("мой текст"));
  // Over the field, in the composer's column.
  EXPECT_LT(shown->mapTo(screen, QPoint(0, 0)).y(), field()->mapTo(screen, QPoint(0, 0)).y());
  auto* mine = shown->findChild<AppButton*>(QStringLiteral("media-sync-mine"));
  ASSERT_TRUE(mine && mine->isVisible());
  EXPECT_TRUE(shown->findChild<AppButton*>(QStringLiteral("media-sync-theirs"))->isVisible());
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(screen->composerView()->grab().save(uitest::artifactDir() + "/text_mode_sync_conflict.png"));

  uitest::click(mine);
  ASSERT_TRUE(eventually([&] { return !studio->conflicted() && serverDraft() == "мой текст"; }));
  EXPECT_FALSE(notice()->isVisible());
  EXPECT_EQ(field()->toPlainText(), q("мой текст"));
  // The kept draft is the newest now: a device that held the other text takes it.
  FakeJson doc = media->workspace("c1");
  EXPECT_GT(doc["profiles"]["text"].value("draft_revision", 0LL), 1000);
  EXPECT_GT(s.drafts.revision(q("c1")), 1000);
}

// A waiting message that cannot be read back is set aside at start, long
// before any screen shows: its notice, with where the file went, stays over
// the composer until it is read, through other notices and a restart.
TEST_F(DraftOwnerTest, ADamagedWaitingMessageIsShownUntilRead) {
  const QString folder = OutboxFile::folderFor(path, api->server, QStringLiteral("anna"));
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    QFile cut(QDir(folder).filePath(OutboxFile::fileName(QStringLiteral("m-cut"))));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write("{\"id\": \"m-cut\", \"thread\": \"c1\", \"te");
  }
  auto shown = [&]() -> QString {
    screen->build();
    vtest::spin(0ms);
    auto* text = screen->findChild<KitLabel*>(QStringLiteral("kept-notice-text"));
    return text && text->isVisible() ? text->text() : QString();
  };
  AppState& s = begin();
  const QStringList aside = QDir(folder).entryList({QStringLiteral("*.damaged-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  const QString said =
      q("Одно неотправленное сообщение повреждено и отложено: ") + QDir(folder).filePath(aside.front());
  EXPECT_EQ(shown(), said);
  s.say(q("Сохранено"));
  EXPECT_EQ(shown(), said);

  // Not read before the app went: the next start shows it again.
  kill(s, snapshot("unread"), snapshot("unread"));
  AppState& again = begin();
  EXPECT_EQ(shown(), said);
  auto* read = screen->findChild<AppButton*>(QStringLiteral("kept-notice-read"));
  ASSERT_TRUE(read);
  uitest::click(read);
  EXPECT_TRUE(again.keptNotices.isEmpty());
  EXPECT_EQ(shown(), QString());
  runTask(again.prefs->flush());
  const QString end = snapshot("read");
  kill(again, end, end);
  begin();
  EXPECT_EQ(shown(), QString());
}

// However many notices wait to be read, the newest few show over the
// composer and the rest fold into one line; opened, they scroll inside a
// third of the chat and the messages stay in sight.
TEST_F(ChatScreenTest, KeptNoticesStayWithinAThirdOfTheChat) {
  AppState& s = started();
  window.resize(900, 900);
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  const auto stack = [&] { return screen->findChild<QWidget*>(QStringLiteral("kept-notices-scroll")); };
  const auto shownTexts = [&] {
    int n = 0;
    for (auto* label : screen->findChildren<KitLabel*>(QStringLiteral("kept-notice-text"))) n += label->isVisibleTo(screen);
    return n;
  };
  for (int n : {2, 20, 10000}) {
    SCOPED_TRACE(n);
    s.keptNotices.clear();
    for (int i = 0; i < n; ++i) s.keptNotices << QStringLiteral("Уведомление %1: ").arg(i) + QString(200, u'ж');
    screen->build();
    vtest::spin(0ms);
    ASSERT_TRUE(stack() && stack()->isVisible());
    EXPECT_EQ(shownTexts(), std::min(n, 3));
    KitLabel* folded = nullptr;
    for (auto* label : screen->findChildren<KitLabel*>(QStringLiteral("kept-notices-folded")))
      if (label->isVisibleTo(screen)) folded = label;
    if (n > 3) {
      ASSERT_TRUE(folded);
      EXPECT_EQ(folded->text(), QStringLiteral("Ещё %1").arg(n - 3));
    }
    EXPECT_LE(stack()->height(), screen->height() / 3 + 1);
    EXPECT_GT(stack()->height(), 40);  // the notices themselves, not an empty strip
  }
  // Opened: every notice, scrolled within the same third.
  s.keptNotices = s.keptNotices.mid(0, 20);
  screen->build();
  vtest::spin(0ms);
  AppButton* toggle = nullptr;
  for (auto* b : screen->findChildren<AppButton*>(QStringLiteral("kept-notices-toggle")))
    if (b->isVisibleTo(screen)) toggle = b;
  ASSERT_TRUE(toggle);
  uitest::click(toggle);
  vtest::spin(0ms);
  EXPECT_EQ(shownTexts(), 20);
  EXPECT_LE(stack()->height(), screen->height() / 3 + 1);
  EXPECT_GT(stack()->height(), 0);
}

}  // namespace
}  // namespace chattest
