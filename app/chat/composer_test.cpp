#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QMimeData>
#include <QTest>

#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "model_picker/model_choice.h"
#include "composer/composer_part.h"
#include "composer/agent_switch.h"
#include "composer/quoting.h"
#include "platform/prefs.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "chat_state_peer.h"

namespace {

using chattest::ChatScreenTest;
using namespace std::chrono_literals;
using vtest::runTask;

TEST(ComposerSizes, FollowTheBodyHeight) {
  struct Case {
    qreal body, window, box, strip, field;
  } cases[] = {
      {200, 800, 150, 56, 74},
      {1000, 800, 620, 120, 544},
      {qInf(), 500, 310, 85.5, 234},
      {0, 800, 150, 56, 74},
  };
  for (const auto& c : cases) {
    const ComposerSizes s = composerSizes(c.body, c.window);
    EXPECT_DOUBLE_EQ(s.maxHeight, c.box) << c.body;
    EXPECT_DOUBLE_EQ(s.stripSize, c.strip) << c.body;
    EXPECT_DOUBLE_EQ(s.fieldMaxHeight, c.field) << c.body;
  }
}

class ComposerTest : public ChatScreenTest {
 protected:
  ComposerBox* box() const { return screen->composerView()->box(); }
  ComposerChipRow* row() const { return box()->chipRow(); }
  ComposerField* field() const { return box()->field(); }

  void open(AppState& s, const char* id) {
    runTask(s.openThread(apptest::chatRow(id)));
    vtest::spin(0ms);
    screen->build();
  }
  // The drafts kept in a preference file in `disk`, c1 open with a typing
  // pause that never elapses here; the file's path.
  // The session's preference file; it writes its last change as it goes.
  std::shared_ptr<platform::FilePrefs> diskPrefs;
  void closeDisk(AppState& s) {
    s.prefs = prefs.get();
    diskPrefs.reset();
  }
  QString openWithDraftsOnDisk(AppState& s, const QTemporaryDir& disk) {
    const QString path = disk.filePath(QStringLiteral("prefs.json"));
    diskPrefs = std::make_shared<platform::FilePrefs>(path);
    s.prefs = diskPrefs.get();
    show(s);
    open(s, "c1");
    screen->draftPause = std::chrono::hours(1);
    return path;
  }
  // Key presses carrying each character, as a keyboard would type them.
  void type(const QString& text) { typeInto(field(), text); }
  static void typeInto(QWidget* w, const QString& text) {
    w->setFocus();
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(w, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(w, &release);
    }
  }
  // Saves the composer area as it looks now.
  void shoot(const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    screen->build();
    vtest::spin(0ms);
    EXPECT_TRUE(screen->composerView()->grab().save(uitest::artifactDir() + "/composer_" + name + ".png"));
  }
  MacMenuPopover* popover() { return window.findChild<MacMenuPopover*>(); }
  // Runs a task nobody awaits; `done` turns true when it ends.
  static void detach(QCoro::Task<> task, bool* done) {
    [](QCoro::Task<> t, bool* d) -> QCoro::Task<> {
      co_await std::move(t);
      *d = true;
    }(std::move(task), done);
  }
  static QStringList labels(MacMenuPopover* menu) {
    QStringList out;
    if (!menu) return out;
    for (QWidget* w : menu->rowViews())
      if (auto* a = w ? dynamic_cast<KitAccessible*>(w) : nullptr) out << a->semantics().name;
    return out;
  }
  bool pick(MacMenuPopover* menu, const QString& label) {
    const QList<QWidget*> rows = menu ? menu->rowViews() : QList<QWidget*>();
    for (int i = 0; i < rows.size(); ++i)
      if (auto* a = rows[i] ? dynamic_cast<KitAccessible*>(rows[i]) : nullptr; a && a->semantics().name == label) {
        menu->pick(i);
        vtest::spin(0ms);
        return true;
      }
    return false;
  }
};

TEST_F(ComposerTest, EnterSendsAndShiftOrKeypadEnterBreakTheLine) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  type(QStringLiteral("первая"));
  QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
  typeInto(field(), QStringLiteral("вторая"));
  QTest::keyClick(field(), Qt::Key_Enter, Qt::KeypadModifier);
  typeInto(field(), QStringLiteral("третья"));
  EXPECT_EQ(field()->toPlainText(), "первая\nвторая\nтретья");
  // Ctrl does not change what Enter does.
  const int before = field()->height();
  QTest::keyClick(field(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(field()->toPlainText().isEmpty());
  EXPECT_LE(field()->height(), before);
  ASSERT_TRUE(eventually([&] { return sending->messagesOf("c1").size() >= 1; })) << s.notice.toStdString();
  EXPECT_TRUE(s.drafts.get(QStringLiteral("c1")).isEmpty());
  // Enter in an empty field sends nothing (the first may still be on its way).
  const auto waiting = s.outbox().of(QStringLiteral("c1")).size();
  QTest::keyClick(field(), Qt::Key_Return);
  EXPECT_LE(s.outbox().of(QStringLiteral("c1")).size(), waiting);
}

TEST_F(ComposerTest, TheFieldGrowsFromTwoToTwelveLinesWithinTheBox) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  const int line = field()->lineHeight();
  const int two = field()->height();
  EXPECT_GE(two, 48);
  EXPECT_GE(two, 2 * line);
  field()->setPlainText(QString(QStringLiteral("строка\n")).repeated(5));
  EXPECT_GT(field()->height(), two);
  field()->setPlainText(QString(QStringLiteral("строка\n")).repeated(40));
  const int twelve = field()->height();
  EXPECT_LE(twelve, std::max(48, int(box()->maxHeight() - 76)));
  EXPECT_LE(twelve, 12 * line + 16);
  // A short window: the box keeps its 150 px floor, the field 74 px.
  screen->composerView()->setBodyHeight(200);
  EXPECT_EQ(field()->maxFieldHeight(), 74);
  EXPECT_LE(field()->height(), 74);
  screen->composerView()->setBodyHeight(1000);
  EXPECT_EQ(field()->maxFieldHeight(), 544);
}

TEST_F(ComposerTest, DraftsFollowTheChatAndANewChatsDraftMovesToTheChatItBecomes) {
  AppState& s = started();
  show(s);
  s.newChat();
  vtest::spin(0ms);
  type(QStringLiteral("план на неделю"));
  open(s, "c1");
  EXPECT_TRUE(field()->toPlainText().isEmpty());
  if (window.isActiveWindow()) {
    EXPECT_TRUE(field()->hasFocus()) << "the next chat's composer takes the typing";
  }
  EXPECT_EQ(s.drafts.get(QStringLiteral("new:")), "план на неделю");
  type(QStringLiteral("ответ"));
  open(s, "c2");
  EXPECT_EQ(s.drafts.get(QStringLiteral("c1")), "ответ");
  s.newChat();
  vtest::spin(0ms);
  EXPECT_EQ(field()->toPlainText(), "план на неделю");
  // The chat made from the new-chat draft keeps the composer's text.
  s.drafts.created(QStringLiteral("new:"), QStringLiteral("c2"));
  open(s, "c2");
  EXPECT_EQ(field()->toPlainText(), "план на неделю");
  EXPECT_TRUE(s.drafts.get(QStringLiteral("new:")).isEmpty());
  // The session record keeps the drafts for the next start.
  ChatStatePeer::_flush(*screen);
  const Json saved = s.drafts.saved();
  EXPECT_EQ(saved.value("c2", ""), "план на неделю");
  EXPECT_EQ(saved.value("c1", ""), "ответ");
}

// The draft of c1 as the session record in the preference file holds it.
QString draftOnDisk(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const Json all = Json::parse(file.readAll().toStdString(), nullptr, false);
  if (!all.is_object() || !all.value("kavri.session", Json()).is_string()) return {};
  const Json record = Json::parse(all["kavri.session"].get<std::string>(), nullptr, false);
  if (!record.is_object() || !record.value("drafts", Json()).is_object()) return {};
  return QString::fromStdString(record["drafts"].value("c1", std::string()));
}

// The next chat's draft comes without the last chat's edits to undo, even
// when both texts are empty; the drafts reach the disk once it has painted.
TEST_F(ComposerTest, ASwitchLeavesNoUndoOfTheLastChatAndWritesTheDrafts) {
  AppState& s = started();
  QTemporaryDir disk;
  const QString path = openWithDraftsOnDisk(s, disk);
  type(QStringLiteral("черновик"));
  open(s, "c2");
  EXPECT_TRUE(field()->toPlainText().isEmpty());
  EXPECT_FALSE(field()->document()->isUndoAvailable());
  EXPECT_TRUE(eventually([&] { return draftOnDisk(path) == QStringLiteral("черновик"); }));

  type(QStringLiteral("x"));
  QTest::keyClick(field(), Qt::Key_Backspace);
  ASSERT_TRUE(field()->toPlainText().isEmpty());
  ASSERT_TRUE(field()->document()->isUndoAvailable());
  s.newChat();
  vtest::spin(0ms);
  EXPECT_TRUE(field()->toPlainText().isEmpty());
  EXPECT_FALSE(field()->document()->isUndoAvailable()) << "an undo here would bring back c2's typing";
  QTest::keySequence(field(), QKeySequence::Undo);
  EXPECT_TRUE(field()->toPlainText().isEmpty());

  open(s, "c1");
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("черновик"));
  closeDisk(s);
}

// Typing waits for its pause; leaving the field, the app going inactive and
// a send attempt (even a refused one) write the draft at once.
TEST_F(ComposerTest, TheDraftReachesTheDiskWithoutThePauseWhenTheTypingStops) {
  AppState& s = started();
  QTemporaryDir disk;
  const QString path = openWithDraftsOnDisk(s, disk);

  type(QStringLiteral("только набрано"));
  ASSERT_TRUE(ChatStatePeer::_draftSave(*screen) && ChatStatePeer::_draftSave(*screen)->isActive());
  runTask(diskPrefs->flush());
  EXPECT_TRUE(draftOnDisk(path).isEmpty()) << "typing alone waits for its pause";

  struct Case {
    const char* name;
    std::function<void()> leave;
  } cases[] = {
      {"the field loses focus", [&] { field()->clearFocus(); }},
      {"the app goes inactive",
       [&] {
         QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                                   Q_ARG(Qt::ApplicationState, Qt::ApplicationInactive));
       }},
      {"another window takes the focus",
       [&] {
         auto* other = new QWidget;
         other->setAttribute(Qt::WA_DeleteOnClose);
         other->show();
         QApplication::setActiveWindow(other);
         ASSERT_TRUE(QTest::qWaitForWindowActive(other));
         other->close();
         QApplication::setActiveWindow(screen->window());
         ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));
       }},
      {"the app quits",
       [&] { QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection); }},
      {"a refused send",
       [&] {
         AppStatePeer::choosingCount(s) = 1;  // files still being read: the send is refused
         QTest::keyClick(field(), Qt::Key_Return);
         AppStatePeer::choosingCount(s) = 0;
       }},
  };
  for (const auto& c : cases) {
    field()->clear();
    const QString text = QStringLiteral("черновик: ") + QString::fromUtf8(c.name);
    type(text);
    c.leave();
    EXPECT_TRUE(eventually([&] { return draftOnDisk(path) == text; })) << c.name;
    EXPECT_EQ(field()->toPlainText(), text) << c.name;
  }
  EXPECT_EQ(s.outbox().of(QStringLiteral("c1")).size(), 0u) << "nothing went out";
  closeDisk(s);
}

TEST_F(ComposerTest, DictationsAndInsertsFindTheirSpaces) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  struct Case {
    const char* text;
    int start, end;
    const char* result;
    int caret;
  } cases[] = {
      {"Привет", 6, 6, "Привет мир", 10},
      {"Привет", 0, 0, "мир Привет", 3},
      {"", 0, 0, "мир", 3},
      {"один два три", 5, 8, "один мир три", 8},
      {"строка\n", 7, 7, "строка\nмир", 10},
      {"abc", 99, 99, "abc мир", 7},
  };
  for (const auto& c : cases) {
    field()->setPlainText(QString::fromUtf8(c.text));
    QTextCursor cursor = field()->textCursor();
    const int size = int(field()->toPlainText().size());
    cursor.setPosition(std::min(c.start, size));
    cursor.setPosition(std::min(c.end, size), QTextCursor::KeepAnchor);
    field()->setTextCursor(cursor);
    AppStatePeer::dictated(s).insert(QStringLiteral("c1"), QStringLiteral("мир"));
    ChatStatePeer::_takeDictated(*screen);
    EXPECT_EQ(field()->toPlainText(), QString::fromUtf8(c.result)) << c.text;
    EXPECT_EQ(field()->textCursor().position(), c.caret) << c.text;
  }
  // An insert replaces blank text and follows other text after one line break.
  field()->setPlainText(QStringLiteral("   "));
  AppStatePeer::insertText(s, QStringLiteral("из браузера"));
  EXPECT_EQ(field()->toPlainText(), "из браузера");
  AppStatePeer::insertText(s, QStringLiteral("ещё"));
  EXPECT_EQ(field()->toPlainText(), "из браузера\nещё");
  EXPECT_EQ(field()->textCursor().position(), field()->toPlainText().size());
  // No camera here: the compose action ends in the notice.
  s.compose(QStringLiteral("camera"));
  ASSERT_TRUE(eventually([&] { return s.notice.startsWith(QStringLiteral("Не получилось приложить. ")); }));
  EXPECT_TRUE(s.noticeBad);
}

TEST_F(ComposerTest, ASlowDirectSendLeavesWhatWasTypedMeanwhileAndTheOtherChatAlone) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  // Typing during the send: the new text stays.
  sending->holdNextBefore(vtest::FakeSending::kMessages);
  type(QStringLiteral("первое"));
  bool done = false;
  detach(ChatStatePeer::_send(*screen), &done);
  ASSERT_TRUE(eventually([&] { return sending->held(vtest::FakeSending::kMessages) == 1; })) << s.notice.toStdString();
  EXPECT_TRUE(field()->toPlainText().isEmpty());  // shown in the feed: the field empties
  type(QStringLiteral("второе"));
  sending->release(vtest::FakeSending::kMessages);
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(field()->toPlainText(), "второе");

  // A failed send after a chat switch: the text stays the draft of its own
  // chat and never lands in the other one.
  ASSERT_TRUE(eventually([&] { return s.liveTurn.is_null(); }));
  field()->clear();
  sending->holdNextBefore(vtest::FakeSending::kMessages);
  sending->failRoute(vtest::FakeSending::kMessages, 500, "failed", 1);
  type(QStringLiteral("не ушло"));
  done = false;
  detach(ChatStatePeer::_send(*screen), &done);
  ASSERT_TRUE(eventually([&] { return sending->held(vtest::FakeSending::kMessages) == 1; }));
  open(s, "c2");
  sending->release(vtest::FakeSending::kMessages);
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_TRUE(field()->toPlainText().isEmpty());
  EXPECT_EQ(s.drafts.get(QStringLiteral("c1")), "не ушло");
  // In its own chat it comes back into the field.
  open(s, "c1");
  EXPECT_EQ(field()->toPlainText(), "не ушло");
  ASSERT_TRUE(eventually([&] { return s.liveTurn.is_null() && !s.sending(); }));
  sending->holdNextBefore(vtest::FakeSending::kMessages);
  sending->failRoute(vtest::FakeSending::kMessages, 500, "failed", 1);
  done = false;
  detach(ChatStatePeer::_send(*screen), &done);
  ASSERT_TRUE(eventually([&] { return sending->held(vtest::FakeSending::kMessages) == 1; }));
  sending->release(vtest::FakeSending::kMessages);
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(field()->toPlainText(), "не ушло");
}

TEST_F(ComposerTest, QuotesGoWithTheMessageAndATakeBackJoinsWithABlankLine) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  screen->quotes()->set(QStringLiteral("c1"), QStringLiteral("цитата"));
  screen->build();
  EXPECT_TRUE(box()->quoteBar()->isVisibleTo(screen));
  // A quote alone is something to send.
  sending->holdNextBefore(vtest::FakeSending::kMessages);
  ChatStatePeer::_post(*screen, std::nullopt);
  ASSERT_EQ(s.outbox().of(QStringLiteral("c1")).size(), 1u);
  const OutboxItem sent = s.outbox().of(QStringLiteral("c1")).front();
  EXPECT_EQ(sent.text, "> цитата");
  EXPECT_FALSE(screen->quotes()->of(QStringLiteral("c1")));

  struct Case {
    const char* item;
    const char* field;
    const char* result;
  } cases[] = {
      {"Старый текст", "новый", "Старый текст\n\nновый"},
      {"Старый текст", "  ", "Старый текст"},
      {"Посмотри вложения.", "новый", "новый"},
      {"Голосовое сообщение.", "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    OutboxItem item;
    item.id = QStringLiteral("back-%1").arg(++n);
    item.thread = QStringLiteral("c1");
    item.text = QString::fromUtf8(c.item);
    item.error = QStringLiteral("failed");
    s.outbox().add(item);
    field()->setPlainText(QString::fromUtf8(c.field));
    ChatStatePeer::_takeBack(*screen, item);
    EXPECT_EQ(field()->toPlainText(), QString::fromUtf8(c.result)) << c.item;
  }
  sending->release(vtest::FakeSending::kMessages);
}

// Whether a message without text goes and waits for the composer's uploads
// is one rule, whether the screen posts it or the state is asked directly.
TEST_F(ComposerTest, APostWaitsForTheSameUploadsFromTheScreenAndTheState) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  sending->holdNextBefore(vtest::FakeSending::kMessages);
  struct Case {
    const char* name;
    bool failed, retryable, stopped, held;
  } cases[] = {
      {"идёт.txt", false, false, false, true},
      {"сбой-сети.txt", true, true, false, true},
      {"отказ.txt", true, false, false, false},
      {"отменён.txt", false, false, true, false},
  };
  for (const bool fromScreen : {true, false})
    for (const auto& c : cases) {
      auto u = std::make_shared<Upload>(QString::fromUtf8(c.name));
      u->bytes = QByteArray("x");
      u->failed = c.failed;
      u->retryable = c.retryable;
      u->stopped = c.stopped;
      s.composerUploads = {u};
      const auto before = s.outbox().of(QStringLiteral("c1")).size();
      if (fromScreen)
        ChatStatePeer::_post(*screen, std::nullopt);
      else
        s.post(QString());
      const auto items = s.outbox().of(QStringLiteral("c1"));
      ASSERT_EQ(items.size() - before, c.held ? 1u : 0u) << c.name << (fromScreen ? " screen" : " state");
      if (c.held) {
        EXPECT_EQ(items.back().missing, QStringList{u->name}) << c.name;
      }
      // A held upload went with its message; one not taken stays.
      EXPECT_EQ(s.composerUploads.empty(), c.held) << c.name;
      s.composerUploads.clear();
    }
}

TEST_F(ComposerTest, TheBudgetQuestionIsAskedOnce) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  s.fedBudgetPrompt = FedBudgetPrompt{false, std::nullopt, QStringLiteral("c1"), std::nullopt};
  ChatStatePeer::_askBudget(*screen);
  ChatStatePeer::_askBudget(*screen);
  s.say(QStringLiteral("перестройка"));
  vtest::spin(0ms);
  ASSERT_TRUE(eventually([&] { return window.findChildren<AppDialog*>().size() == 1; }));
  vtest::spin(0ms);
  EXPECT_EQ(window.findChildren<AppDialog*>().size(), 1);
  auto* dialog = window.findChildren<AppDialog*>().front();
  EXPECT_EQ(dialog->title(), "Бюджет хозяина исчерпан");
  // "Понятно" answers no: the question is over, the text stays.
  field()->setPlainText(QStringLiteral("моё"));
  for (auto* b : dialog->findChildren<AppButton*>())
    if (b->label() == QStringLiteral("Понятно")) QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return !s.fedBudgetPrompt; }));
  EXPECT_EQ(field()->toPlainText(), "моё");
  EXPECT_FALSE(ChatStatePeer::_budgetAsking(*screen));
}

TEST_F(ComposerTest, WhileAReplyRunsEnterAsksAndTheAnswerTravelsAsSteer) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  s.liveTurn = Json{{"id", "t1"}, {"thread_id", "c1"}};
  screen->build();
  // Busy and empty: stop, no steer.
  EXPECT_TRUE(row()->sendButton()->running());
  EXPECT_FALSE(row()->steerButton()->isVisibleTo(screen));
  shoot(QStringLiteral("busy"));
  type(QStringLiteral("и ещё учти"));
  EXPECT_TRUE(row()->steerButton()->isVisibleTo(screen));

  // A dismissed menu sends nothing and keeps the text.
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return popover() != nullptr; }));
  EXPECT_EQ(labels(popover()), (QStringList{"Уточнение к текущей", "Новая задача"}));
  QTest::keyClick(popover(), Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return popover() == nullptr; }));
  EXPECT_TRUE(s.outbox().of(QStringLiteral("c1")).empty());
  EXPECT_EQ(field()->toPlainText(), "и ещё учти");

  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return popover() != nullptr; }));
  ASSERT_TRUE(pick(popover(), QStringLiteral("Уточнение к текущей")));
  ASSERT_TRUE(eventually([&] { return !sending->queuedItems("c1").empty(); }));
  EXPECT_EQ(sending->queuedItems("c1").front().steer, true);
  EXPECT_TRUE(field()->toPlainText().isEmpty());
}

// Escape in the chat stops the running reply as the stop button does; the open search goes first.
TEST_F(ComposerTest, EscapeStopsTheRunningReplyOnceTheSearchIsClosed) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  auto stops = [&] {
    int n = 0;
    for (const auto& r : server.requests())
      if (r.method == "POST" && r.path == "/v1/turns/t1/stop") ++n;
    return n;
  };
  // Idle: Escape asks nothing.
  field()->setFocus();
  QTest::keyClick(field(), Qt::Key_Escape);
  vtest::spin(50ms);
  EXPECT_EQ(stops(), 0);
  s.liveTurn = Json{{"id", "t1"}, {"thread_id", "c1"}};
  screen->build();
  ASSERT_TRUE(row()->sendButton()->running());
  ChatStatePeer::_openSearch(*screen);
  vtest::spin(0ms);
  ASSERT_TRUE(ChatStatePeer::_searchOpen(*screen));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  vtest::spin(50ms);
  EXPECT_FALSE(ChatStatePeer::_searchOpen(*screen));
  EXPECT_EQ(stops(), 0);
  field()->setFocus();
  QTest::keyClick(field(), Qt::Key_Escape);
  EXPECT_TRUE(eventually([&] { return stops() == 1; }));
  EXPECT_EQ(field()->toPlainText(), "");
}

TEST_F(ComposerTest, TheSendControlsFollowContentWidthAndRecording) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  // Wide and empty: the microphone and a disabled send button.
  EXPECT_TRUE(row()->micButton()->isVisibleTo(screen));
  EXPECT_TRUE(row()->sendButton()->isVisibleTo(screen));
  EXPECT_FALSE(row()->sendButton()->active());
  EXPECT_EQ(row()->sendButton()->toolTip(), "Отправить (Enter)");
  shoot(QStringLiteral("empty"));
  type(QStringLiteral("Сравни два тарифа"));
  EXPECT_TRUE(row()->sendButton()->active());
  EXPECT_EQ(row()->sendButton()->toolTip(), "Отправить");
  shoot(QStringLiteral("typed"));

  // Narrow: only the microphone until something is typed.
  window.resize(480, 800);
  field()->clear();
  vtest::spin(0ms);
  screen->build();
  EXPECT_TRUE(row()->micButton()->isVisibleTo(screen)) << window.width() << " " << screen->window()->width();
  EXPECT_FALSE(row()->sendButton()->isVisibleTo(screen)) << ChatStatePeer::_composerFlags(*screen).narrow;
  shoot(QStringLiteral("narrow_empty"));
  type(QStringLiteral("a"));
  EXPECT_FALSE(row()->micButton()->isVisibleTo(screen));
  EXPECT_TRUE(row()->sendButton()->isVisibleTo(screen));
  shoot(QStringLiteral("narrow_typed"));

  // Recording: the field hides with its text and takes no keys; the chips
  // dim and the attach button is off.
  window.resize(1200, 800);
  vtest::spin(0ms);
  field()->setPlainText(QStringLiteral("держу"));
  QTextCursor cursor = field()->textCursor();
  cursor.setPosition(2);
  field()->setTextCursor(cursor);
  ChatStatePeer::_recording(*screen) = true;
  screen->build();
  EXPECT_FALSE(field()->isVisibleTo(screen));
  EXPECT_TRUE(box()->recordingStrip()->isVisibleTo(screen));
  EXPECT_FALSE(row()->attachButton()->active());
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  EXPECT_TRUE(ChatStatePeer::_composerKey(*screen, &key));
  ChatStatePeer::_recording(*screen) = false;
  screen->build();
  EXPECT_TRUE(field()->isVisibleTo(screen));
  EXPECT_EQ(field()->toPlainText(), "держу");
  EXPECT_EQ(field()->textCursor().position(), 2);
}

TEST_F(ComposerTest, FederatedChatsShowTheirStates) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  ComposerArea* area = screen->composerView();
  struct Case {
    const char* name;
    Json federated;
    bool box, suspended, switchRow, noAiHint, model;
  } cases[] = {
      {"suspended", Json{{"side", "mirror"}, {"state", "suspended"}}, false, true, false, false, false},
      {"mirror_no_ai", Json{{"side", "mirror"}, {"state", "active"}}, true, false, false, true, false},
      {"mirror_ai", Json{{"side", "mirror"}, {"state", "active"}, {"ai", true}, {"ai_own", true}}, true, false,
       true, false, true},
      {"host", Json{{"side", "host"}, {"state", "active"}}, true, false, false, false, true},
      {"not_a_map", Json("federated"), true, false, false, false, true},
  };
  for (const auto& c : cases) {
    s.currentThread["federated"] = c.federated;
    screen->build();
    EXPECT_EQ(area->box()->isVisibleTo(screen), c.box) << c.name;
    EXPECT_EQ(area->suspendedNotice()->isVisibleTo(screen), c.suspended) << c.name;
    EXPECT_EQ(area->fedRow()->isVisibleTo(screen), c.switchRow) << c.name;
    EXPECT_EQ(area->noAiHint()->isVisibleTo(screen), c.noAiHint) << c.name;
    if (c.box) {
      EXPECT_EQ(row()->modelArea()->isVisibleTo(screen), c.model) << c.name;
    }
    shoot(QStringLiteral("fed_") + c.name);
  }
  s.currentThread["federated"] = cases[2].federated;
  screen->build();
  EXPECT_EQ(area->fedHint()->text(), "Ответит ваша модель; ответ сохранится у хозяина чата");
  s.setFedNoAi(true);
  screen->build();
  EXPECT_EQ(area->fedHint()->text(), "Сообщение уйдёт без ИИ — только переписка");
}

TEST_F(ComposerTest, TheAgentAndAutopilotChipsSendTheirChanges) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  ASSERT_TRUE(row()->agentSwitch()->isVisibleTo(screen));
  server.clearRequests();
  QTest::mouseClick(row()->agentSwitch(), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return s.agentOn(); }));
  screen->build();
  ASSERT_TRUE(row()->autopilotButton()->isVisibleTo(screen));
  QTest::mouseClick(row()->autopilotButton(), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return s.autopilotOn(); }));
  QStringList bodies;
  for (const auto& r : server.requests())
    if (r.method == "PATCH" && r.path == "/v1/threads/c1") bodies << QString::fromStdString(r.body);
  ASSERT_EQ(bodies.size(), 2);
  EXPECT_EQ(bodies[0], R"({"agent":true})");
  EXPECT_EQ(Json::parse(bodies[1].toStdString()).value("autopilot_hours", 0.0), 24.0);
}

TEST_F(ComposerTest, PasteAndTheMenuTakeTextOnlyAndOfferFiles) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  // A megabyte of text pastes as plain text.
  const QString big = QString(QStringLiteral("абв ")).repeated(262144);
  QGuiApplication::clipboard()->setText(big);
  field()->setFocus();
  QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field()->toPlainText().size(), big.size());
  EXPECT_LE(field()->height(), int(box()->maxHeight()));
  field()->clear();

  // A picture on the clipboard: the empty field's menu offers "Вставить" first.
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QGuiApplication::clipboard()->setImage(picture);
  ChatStatePeer::_refreshClipboardAvailability(*screen);
  EXPECT_TRUE(ChatStatePeer::_clipboardHasFile(*screen));
  bool done = false;
  detach(ChatStatePeer::_fieldMenu(*screen, field()->mapToGlobal(QPoint(10, 10))), &done);
  ASSERT_TRUE(eventually([&] { return popover() != nullptr; }));
  const QStringList items = labels(popover());
  ASSERT_FALSE(items.isEmpty());
  EXPECT_EQ(items.front(), "Вставить");
  QTest::keyClick(popover(), Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return done; }));
}

TEST(EffortChoice, ReadsHostileModelsLeniently) {
  struct Case {
    const char* name;
    Json model;
    std::optional<QString> current;
    QStringList efforts;
    QString selected;
  } cases[] = {
      {"rising order", Json{{"efforts", {"high", "low", "medium"}}}, std::nullopt, {"low", "medium", "high"}, "medium"},
      {"default", Json{{"efforts", {"low", "medium", "high"}}, {"default_effort", "high"}}, std::nullopt,
       {"low", "medium", "high"}, "high"},
      {"default not listed", Json{{"efforts", {"low", "high"}}, {"default_effort", "ultra"}}, std::nullopt,
       {"low", "high"}, "low"},
      {"chat effort wins", Json{{"efforts", {"low", "medium", "high"}}, {"default_effort", "high"}},
       QStringLiteral("low"), {"low", "medium", "high"}, "low"},
      {"mixed types", Json{{"efforts", Json::array({"low", 3, nullptr, Json::object(), "high", "low"})}},
       std::nullopt, {"low", "high"}, "low"},
      {"unknown between medium and high", Json{{"efforts", {"turbo", "high", "low", "off", "medium"}}}, std::nullopt,
       {"off", "low", "medium", "turbo", "high"}, "medium"},
  };
  for (const auto& c : cases) {
    const auto got = effortChoiceOf(c.model, c.current);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->efforts, c.efforts) << c.name;
    EXPECT_EQ(got->selected, c.selected) << c.name;
  }
  for (const Json& none : {Json{{"efforts", "low,high"}}, Json{{"efforts", {"low"}}}, Json(), Json("model"),
                           Json{{"efforts", Json::array({1, 2, 3})}}})
    EXPECT_FALSE(effortChoiceOf(none, std::nullopt)) << none.dump();
}

TEST_F(ComposerTest, HostileModelLabelsStayOnOneLineInThePill) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  const QString bidi = QStringLiteral("\u202Eevil\u202C ") + QString(QStringLiteral("Модель ")).repeated(1500);
  Json models = Json::array();
  models.push_back(Json{{"id", "m1"}, {"label", bidi.toStdString()}, {"efforts", "low"}});
  models.push_back(Json{{"id", "m2"}, {"label", 42}, {"efforts", {"low", 7, "high"}}});
  for (int i = 0; i < 5000; ++i) models.push_back(Json{{"id", "x" + std::to_string(i)}, {"label", "Модель " + std::to_string(i)}});
  AppStatePeer::setModelsData(s, Json{{"models", models}});
  s.composerModel = QStringLiteral("m1");
  screen->build();
  auto* pill = row()->modelPill();
  ASSERT_TRUE(pill->isVisibleTo(screen));
  EXPECT_LE(pill->width(), 220);
  EXPECT_LE(window.width(), 1200);  // nothing widens the window
  shoot(QStringLiteral("hostile_label"));
  // A numeric label reads as none; the depth button needs two efforts.
  s.composerModel = QStringLiteral("m2");
  screen->build();
  EXPECT_TRUE(pill->isVisibleTo(screen));
}

TEST_F(ComposerTest, WaitingBubblesSayWhyTheyHaveNotGone) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  s.linkIsDown = true;
  OutboxItem item;
  item.id = QStringLiteral("w1");
  item.thread = QStringLiteral("c1");
  item.text = QStringLiteral("Отправь потом");
  sending->holdNextBefore(vtest::FakeSending::kMessages);
  s.outbox().add(item);
  s.currentThread["queued"] = "В очереди";
  s.currentThread["queued_count"] = 22;
  s.currentThread["queued_kind"] = "task";
  screen->build();
  vtest::spin(0ms);
  feed::Block* row = screen->feedRows()->rowBlock(QStringLiteral("waiting"));
  ASSERT_TRUE(row);
  const QString text = row->plainText();
  EXPECT_TRUE(text.contains(QStringLiteral("Новая задача — в план, после текущей · 22 сообщения"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Нет связи — отправится само")) ||
              text.contains(QStringLiteral("Отправляется…")))
      << text.toStdString();
  sending->release(vtest::FakeSending::kMessages);
}

}  // namespace
