#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "fake_attachments.h"
#include "fake_speech.h"
#include "platform/async.h"
#include "chat/chat_screen_test_fixture.h"
#include "chat/chat_voice.h"
#include "chat/composer_box.h"
#include "composer/quoting.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "chat_state_peer.h"
#include "chat/text_only_media_test_util.h"

namespace {

using chattest::ChatScreenTest;
using namespace std::chrono_literals;
using vtest::runTask;

// A recorder that answers as the test says; start and stop may be held.
class ScriptedVoice : public Voice {
 public:
  struct Script {
    std::optional<bool> started = true;  // none: start fails
    std::optional<QByteArray> bytes = QByteArray("m4a-voice");
    bool stopFails = false;
    std::vector<double> levels{-60, -25, 0};
    bool holdStart = false, holdStop = false;
  };
  explicit ScriptedVoice(Script s) : script(std::move(s)) {}

  QCoro::Task<bool> start() override {
    ++starts;
    if (script.holdStart) co_await startGate.wait();
    if (!script.started) throw std::runtime_error("устройство занято");
    if (*script.started) _levels = script.levels;
    co_return *script.started;
  }
  QCoro::Task<std::optional<QByteArray>> stop() override {
    ++stops;
    if (script.holdStop) co_await stopGate.wait();
    if (script.stopFails) throw std::runtime_error("сбой");
    co_return script.bytes;
  }
  QCoro::Task<> cancel() override {
    ++cancels;
    co_return;
  }
  void dispose() override { ++disposes; }

  Script script;
  platform::Latch startGate, stopGate;
  int starts = 0, stops = 0, cancels = 0, disposes = 0;
};

class ChatVoiceTest : public ChatScreenTest {
 protected:
  void SetUp() override {
    ChatScreenTest::SetUp();
    files = std::make_unique<vtest::FakeAttachments>(server, *auth);
    speech = std::make_unique<vtest::FakeSpeech>(*auth);
    // The voice message waits in the outbox for its upload.
    files->holdNext(vtest::FakeAttachments::kPost);
  }
  void TearDown() override {
    for (auto& v : made) {
      v->startGate.set();
      v->stopGate.set();
    }
    files->releaseAll();
    speech->releaseAll();
    ChatScreenTest::TearDown();
    files.reset();
    speech.reset();
  }

  AppState& opened(const char* id = "c1", ChatHooks hooks = {}) {
    AppState& s = started();
    AppStatePeer::uploadPauseHook(s) = [](std::chrono::milliseconds, std::function<void()> end) {
      end();
    };
    AppStatePeer::clock(s) = [this] { return now; };
    show(s, std::move(hooks));
    screen->clock = [this] { return now; };
    screen->makeVoice = [this] {
      auto v = std::make_shared<ScriptedVoice>(script);
      made.push_back(v);
      return v;
    };
    runTask(s.openThread(apptest::chatRow(id)));
    vtest::spin(0ms);
    screen->build();
    return s;
  }

  ChatVoice& voice() const { return *ChatStatePeer::_voice(*screen); }
  VoiceMicPart* mic() const { return voice().mic; }
  VoiceMicControl* control() const { return mic()->control(); }
  SendButton* done() const { return mic()->doneButton(); }
  VoiceRecordingStrip* strip() const { return voice().strip; }
  ComposerBox* box() const { return screen->composerView()->box(); }
  QPoint centre() const { return control()->rect().center(); }

  void press(Qt::MouseButton button = Qt::LeftButton) { QTest::mousePress(control(), button, {}, centre()); }
  void moveBy(int dx, int dy) {
    QMouseEvent move(QEvent::MouseMove, QPointF(centre() + QPoint(dx, dy)), control()->mapToGlobal(QPointF(centre() + QPoint(dx, dy))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(control(), &move);
  }
  void release() { QTest::mouseRelease(control(), Qt::LeftButton, {}, centre()); }
  void advance(std::chrono::milliseconds d) { now = now.addMSecs(d.count()); }
  void settle() {
    vtest::spin(0ms);
    screen->build();
  }

  // The voice message queued for the chat, with its upload.
  std::vector<UploadPtr> voiceUploads(AppState& s, const char* chat = "c1") {
    std::vector<UploadPtr> out;
    for (const auto& item : s.outbox().of(QString::fromUtf8(chat)))
      if (item.text == QStringLiteral("Голосовое сообщение."))
        for (const auto& u : AppStatePeer::heldUploads(s).value(item.id)) out.push_back(u);
    return out;
  }
  void shoot(const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    settle();
    EXPECT_TRUE(screen->composerView()->grab().save(uitest::artifactDir() + "/voice_" + name + ".png"));
  }

  std::unique_ptr<vtest::FakeAttachments> files;
  std::unique_ptr<vtest::FakeSpeech> speech;
  ScriptedVoice::Script script;
  std::vector<std::shared_ptr<ScriptedVoice>> made;
  QDateTime now = QDateTime(QDate(2026, 5, 4), QTime(9, 7, 3));
};

TEST_F(ChatVoiceTest, HoldingOneSecondSendsAVoiceMessageOfOneSecond) {
  AppState& s = opened();
  press();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(ChatStatePeer::_recording(*screen));
  EXPECT_EQ(ChatStatePeer::_recordChatId(*screen), QStringLiteral("c1"));
  settle();
  EXPECT_FALSE(box()->field()->isVisible()) << "the strip stands over the hidden field";
  EXPECT_TRUE(strip()->isVisible());
  EXPECT_TRUE(mic()->floatView()->isVisible());
  EXPECT_DOUBLE_EQ(mic()->floatView()->scale(), 1.25);
  advance(1000ms);
  release();
  settle();
  EXPECT_FALSE(ChatStatePeer::_recording(*screen));
  EXPECT_EQ(made[0]->stops, 1);
  EXPECT_EQ(made[0]->disposes, 1);
  const auto uploads = voiceUploads(s);
  ASSERT_EQ(uploads.size(), 1u) << s.notice.toStdString();
  EXPECT_DOUBLE_EQ(uploads[0]->voiceSeconds.value_or(-1), 1.0);
  ASSERT_TRUE(uploads[0]->voiceBars.is_array());
  ASSERT_EQ(uploads[0]->voiceBars.size(), 48u);
  EXPECT_EQ(uploads[0]->voiceBars[0], 0);
  EXPECT_EQ(uploads[0]->voiceBars[47], 31);
  ASSERT_TRUE(eventually([&] { return files->held(vtest::FakeAttachments::kPost) == 1; }));
  files->release(vtest::FakeAttachments::kPost);
  ASSERT_TRUE(eventually([&] { return sending->messagesOf("c1").size() == 1; }));
  ASSERT_EQ(files->posted().size(), 1u);
  EXPECT_EQ(files->posted()[0].bytes, "m4a-voice");
  EXPECT_EQ(files->posted()[0].name, "Голосовое 2026-05-04 09.07.04.m4a");
  EXPECT_TRUE(box()->field()->isVisible());
  EXPECT_FALSE(mic()->floatView()->isVisible());
}

TEST_F(ChatVoiceTest, SlidingLeftFadesTheHintAndCancelsSilentlyAt100) {
  AppState& s = opened();
  press();
  advance(2s);
  struct Step {
    int dx;
    qreal opacity;
    QPointF shift;
  } steps[] = {{-40, 0.6, {-40, 0}}, {-80, 0.2, {-60, 0}}, {-99, 0.2, {-60, 0}}};
  for (const auto& st : steps) {
    moveBy(st.dx, 10);
    EXPECT_NEAR(strip()->cancelHintOpacity(), st.opacity, 1e-9) << st.dx;
    EXPECT_EQ(mic()->floatView()->shift(), st.shift) << st.dx << " (never below, at most 60 left)";
  }
  moveBy(-100, 0);
  settle();
  EXPECT_FALSE(ChatStatePeer::_recording(*screen));
  EXPECT_EQ(made[0]->cancels, 1);
  EXPECT_EQ(made[0]->stops, 0);
  EXPECT_EQ(made[0]->disposes, 1);
  EXPECT_TRUE(s.notice.isEmpty()) << s.notice.toStdString();
  EXPECT_TRUE(voiceUploads(s).empty());
}

TEST_F(ChatVoiceTest, SlidingUpLocksAndTheReleaseThenDoesNothing) {
  AppState& s = opened();
  press();
  moveBy(-10, -30);
  EXPECT_EQ(mic()->floatView()->shift(), QPointF(-10, -30));
  moveBy(-10, -60);
  advance(3s);
  release();
  settle();
  EXPECT_EQ(voice().gesture.phase, VoicePhase::locked);
  EXPECT_EQ(made[0]->stops + made[0]->cancels, 0);
  EXPECT_TRUE(done()->isVisible());
  EXPECT_FALSE(control()->isVisible());
  EXPECT_EQ(strip()->hintText(), QStringLiteral("Говорите — нажмите отправить"));
  // "Отмена" drops it.
  QTest::mouseClick(strip()->cancelButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(made[0]->cancels, 1);
  EXPECT_TRUE(voiceUploads(s).empty());
  EXPECT_TRUE(control()->isVisible());
}

TEST_F(ChatVoiceTest, AQuickClickRecordsHandsFreeUntilTheDoneButton) {
  AppState& s = opened();
  press();
  advance(300ms);
  release();
  settle();
  EXPECT_EQ(voice().gesture.phase, VoicePhase::locked);
  ASSERT_TRUE(done()->isVisible());
  EXPECT_EQ(done()->objectName(), QStringLiteral("voice-done"));
  EXPECT_EQ(done()->semantics().name, QStringLiteral("Отправить голосовое"));
  EXPECT_TRUE(done()->active());
  shoot("locked");
  advance(4700ms);
  QTest::mouseClick(done(), Qt::LeftButton);
  settle();
  const auto uploads = voiceUploads(s);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_DOUBLE_EQ(uploads[0]->voiceSeconds.value_or(-1), 5.0);
  EXPECT_FALSE(ChatStatePeer::_recording(*screen));
}

TEST_F(ChatVoiceTest, TheStripShowsTheClockAndBlinks) {
  opened();
  script.holdStart = true;
  press();
  settle();
  EXPECT_DOUBLE_EQ(strip()->dotOpacity(), 0.3) << "not started yet";
  EXPECT_EQ(strip()->clockLabel()->text(), "0:00");
  release();  // before the recorder started: hands-free
  settle();
  EXPECT_TRUE(done()->isVisible());
  EXPECT_FALSE(done()->active()) << "disabled until recording runs";
  made[0]->startGate.set();
  settle();
  EXPECT_TRUE(done()->active());
  struct Case {
    std::chrono::milliseconds at;
    const char* clock;
    qreal dot;
  } cases[] = {{599ms, "0:00", 1.0}, {600ms, "0:00", 0.3}, {7100ms, "0:07", 1.0}, {750s + 999ms, "12:30", 0.3}};
  const QDateTime start = now;
  for (const auto& c : cases) {
    now = start.addMSecs(c.at.count());
    chattest::ChatScreenTest::fire(voice().tick);
    EXPECT_EQ(strip()->clockLabel()->text(), c.clock) << c.at.count();
    EXPECT_DOUBLE_EQ(strip()->dotOpacity(), c.dot) << c.at.count();
  }
}

TEST_F(ChatVoiceTest, FifteenMinutesSendByThemselves) {
  AppState& s = opened();
  press();
  release();
  const QDateTime start = now;
  now = start.addMSecs(899'800);
  fire(voice().tick);
  EXPECT_TRUE(ChatStatePeer::_recording(*screen));
  now = start.addSecs(900);
  fire(voice().tick);
  settle();
  EXPECT_FALSE(ChatStatePeer::_recording(*screen));
  const auto uploads = voiceUploads(s);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_DOUBLE_EQ(uploads[0]->voiceSeconds.value_or(-1), 900.0);
  EXPECT_FALSE(voice().tick->isActive());
}

TEST_F(ChatVoiceTest, OpeningAnotherChatCancelsTheRecording) {
  AppState& s = opened();
  press();
  advance(2s);
  runTask(s.openThread(apptest::chatRow("c2")));
  settle();
  EXPECT_FALSE(ChatStatePeer::_recording(*screen));
  EXPECT_EQ(s.notice, QStringLiteral("Запись отменена: открыт другой чат"));
  EXPECT_EQ(made[0]->cancels, 1);
  EXPECT_TRUE(voiceUploads(s, "c1").empty());
  EXPECT_TRUE(voiceUploads(s, "c2").empty());
}

TEST_F(ChatVoiceTest, AStartThatEndsAfterTheStopCancelsItsOwnRecorder) {
  AppState& s = opened();
  script.holdStart = true;
  press();
  release();
  QTest::mouseClick(strip()->cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(ChatStatePeer::_recording(*screen));
  EXPECT_EQ(made[0]->cancels, 0) << "nothing to cancel yet";
  made[0]->startGate.set();
  settle();
  EXPECT_EQ(made[0]->cancels, 1);
  EXPECT_EQ(made[0]->disposes, 1);
  EXPECT_EQ(voice().gesture.phase, VoicePhase::idle);
  EXPECT_FALSE(voice().startedAt);
  EXPECT_TRUE(s.notice.isEmpty());
  // The next press gets a recorder of its own.
  script.holdStart = false;
  press();
  EXPECT_EQ(made.size(), 2u);
  EXPECT_EQ(voice().recorder, made[1]);
}

TEST_F(ChatVoiceTest, StopsAtOnceSendOnce) {
  AppState& s = opened();
  script.holdStop = true;
  press();
  release();
  advance(2s);
  // The tick at the limit, the button and a pointer release at once.
  bool a = false, b = false, c = false;
  auto track = [](QCoro::Task<> t, bool* flag) -> QCoro::Task<> {
    co_await std::move(t);
    *flag = true;
  };
  track(ChatStatePeer::_voiceStop(*screen, true), &a);
  track(ChatStatePeer::_voiceStop(*screen, true), &b);
  track(ChatStatePeer::_voiceStop(*screen, false), &c);
  EXPECT_TRUE(b && c) << "the later stops found nothing";
  EXPECT_FALSE(a);
  made[0]->stopGate.set();
  ASSERT_TRUE(vtest::spinUntil([&] { return a; }));
  EXPECT_EQ(made[0]->stops, 1);
  EXPECT_EQ(made[0]->cancels, 0);
  EXPECT_EQ(voiceUploads(s).size(), 1u);
}

TEST_F(ChatVoiceTest, FailuresSayWhy) {
  struct Case {
    const char* name;
    std::optional<bool> started;
    std::optional<QByteArray> bytes;
    bool stopFails;
    QString notice;
  } cases[] = {
      {"permission refused", false, QByteArray("x"), false,
       QStringLiteral("Нет доступа к микрофону: разрешите его Velmora в настройках системы")},
      {"start fails", std::nullopt, QByteArray("x"), false, QStringLiteral("Не удалось начать запись: устройство занято")},
      {"nothing recorded", true, std::nullopt, false, QStringLiteral("Запись не получилась: попробуйте ещё раз")},
      {"empty bytes", true, QByteArray(), false, QStringLiteral("Запись не получилась: попробуйте ещё раз")},
      {"stop fails", true, QByteArray("x"), true, QStringLiteral("Запись не получилась: попробуйте ещё раз")},
  };
  AppState& s = opened();
  // Said beside the microphone: the chat's notice line (and its «Обновить») stays out of it.
  auto* lines = screen->findChild<DictationLines*>();
  ASSERT_TRUE(lines);
  for (const auto& c : cases) {
    s.notice.clear();
    script.started = c.started;
    script.bytes = c.bytes;
    script.stopFails = c.stopFails;
    made.clear();
    press();
    if (c.started == true) {
      EXPECT_TRUE(voice().problem.isEmpty()) << c.name << ": a recording clears the last failure";
    }
    advance(1500ms);
    release();
    settle();
    EXPECT_EQ(lines->problemText()->text(), c.notice) << c.name;
    EXPECT_TRUE(lines->problemLine()->isVisibleTo(screen)) << c.name;
    EXPECT_TRUE(s.notice.isEmpty()) << c.name;
    EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("notice-refresh-btn"))->isVisibleTo(screen)) << c.name;
    EXPECT_EQ(voice().gesture.phase, VoicePhase::idle) << c.name;
    EXPECT_FALSE(ChatStatePeer::_recording(*screen)) << c.name;
    ASSERT_EQ(made.size(), 1u) << c.name;
    EXPECT_EQ(made[0]->disposes, 1) << c.name;
    EXPECT_TRUE(voiceUploads(s).empty()) << c.name;
    if (QByteArray(c.name) == "start fails") shoot("start_failed");
  }
  uitest::click(lines->findChild<QWidget*>(QStringLiteral("mic-problem-close")));
  EXPECT_FALSE(lines->problemLine()->isVisibleTo(screen));
  // A failure said in one chat is not carried into the next.
  script.started = false;
  press();
  release();
  settle();
  ASSERT_TRUE(lines->problemLine()->isVisibleTo(screen));
  runTask(s.openThread(apptest::chatRow("c2")));
  settle();
  EXPECT_FALSE(screen->findChild<DictationLines*>()->problemLine()->isVisibleTo(screen));
}

TEST_F(ChatVoiceTest, OnlyThePrimaryButtonRecords) {
  opened();
  for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
    press(b);
    QTest::mouseRelease(control(), b, {}, centre());
  }
  EXPECT_TRUE(made.empty());
  // A left press while the right is held is not the primary button alone.
  press(Qt::RightButton);
  press();
  EXPECT_TRUE(made.empty());
  QTest::mouseRelease(control(), Qt::LeftButton, {}, centre());
  QTest::mouseRelease(control(), Qt::RightButton, {}, centre());
  EXPECT_FALSE(ChatStatePeer::_recording(*screen));
  EXPECT_EQ(control()->toolTip(),
            QStringLiteral("Голосовое сообщение: зажмите и говорите, или нажмите для записи без рук"));
}

TEST_F(ChatVoiceTest, AResizeWhileHoldingIsNotADrag) {
  opened();
  press();
  moveBy(-30, 0);
  window.resize(1000, 700);
  vtest::spin(0ms);
  // The pointer stays, the button moved: the first move keeps the drag.
  moveBy(-230, 50);
  EXPECT_EQ(voice().gesture.phase, VoicePhase::holding);
  EXPECT_DOUBLE_EQ(voice().gesture.left, 30);
}

// The media composer in a media mode, for the dictation path.
class MediaOn : public TextOnlyMedia {
 public:
  bool active() const override { return true; }
};

TEST_F(ChatVoiceTest, InMediaModeTheRecordingIsDictatedIntoTheField) {
  ChatHooks hooks;
  hooks.media = std::make_shared<MediaOn>();
  AppState& s = opened("c1", hooks);
  ASSERT_TRUE(ChatStatePeer::_mediaOn(*screen));
  EXPECT_EQ(control()->toolTip(), QStringLiteral("Диктовка: нажмите и говорите, текст появится в поле"));
  speech->hearText("привет из микрофона");
  speech->holdNext(vtest::FakeSpeech::kHear);
  press();
  release();
  settle();
  EXPECT_EQ(done()->semantics().name, QStringLiteral("Готово: текст в поле"));
  EXPECT_EQ(strip()->hintText(), QStringLiteral("Говорите — текст появится в поле"));
  advance(2s);
  QTest::mouseClick(done(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(voiceUploads(s).empty());
  ASSERT_EQ(s.dictationsOf(QStringLiteral("c1")).size(), 1u);
  auto* lines = voice().lines.data();
  ASSERT_EQ(lines->lines().size(), 1u);
  EXPECT_TRUE(lines->isVisible());
  EXPECT_EQ(lines->lines()[0]->caption()->text(), QStringLiteral("Распознаю речь…"));
  EXPECT_EQ(lines->lines()[0]->dropButton()->semantics().name, QStringLiteral("Отменить распознавание"));
  shoot("dictating");
  speech->release(vtest::FakeSpeech::kHear);
  ASSERT_TRUE(eventually([&] {
    settle();
    return box()->field()->toPlainText().contains(QStringLiteral("привет из микрофона"));
  }));
  EXPECT_FALSE(lines->isVisible());
}

TEST_F(ChatVoiceTest, AFailedDictationOffersRetryAndRemoval) {
  AppState& s = opened();
  auto failed = std::make_shared<AppState::Dictation>();
  failed->audio = "audio";
  failed->key = QStringLiteral("c1");
  failed->error = QStringLiteral("сервер недоступен");
  auto other = std::make_shared<AppState::Dictation>(*failed);
  other->key = QStringLiteral("c2");
  AppStatePeer::dictations(s) = {failed, other};
  s.notifyListeners();
  settle();
  auto* lines = voice().lines.data();
  ASSERT_EQ(lines->lines().size(), 1u) << "only the composer's key";
  DictationLine* line = lines->lines()[0];
  EXPECT_EQ(line->caption()->text(), QStringLiteral("Речь не распознана: сервер недоступен"));
  EXPECT_TRUE(line->retryButton()->isVisible());
  EXPECT_EQ(line->dropButton()->semantics().name, QStringLiteral("Удалить запись"));
  shoot("dictation_failed");
  QTest::mouseClick(line->dropButton(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(failed->cancelled);
  EXPECT_TRUE(s.dictationsOf(QStringLiteral("c1")).empty());
  EXPECT_TRUE(lines->lines().empty());
  EXPECT_FALSE(lines->isVisible());
}

// The screen in the assistant's chat.
class AssistantOn : public ChatAssistantHooks {
 public:
  bool assistantMode(const AppState&) const override { return true; }
};

TEST_F(ChatVoiceTest, OnlyTheAssistantsChatSendsTheHeldReplyTarget) {
  AppState& s = opened();
  for (const bool assistant : {false, true}) {
    if (assistant) {
      screen->hooks().assistant = std::make_shared<AssistantOn>();
      files->holdNext(vtest::FakeAttachments::kPost);
      settle();
    }
    ReplyTarget target{.id = QStringLiteral("c1-m2"), .seq = 2, .role = QStringLiteral("assistant"), .snippet = "ответ"};
    screen->quotes()->setReply(QStringLiteral("c1"), target);
    press();
    advance(1s);
    release();
    settle();
    const auto items = s.outbox().of(QStringLiteral("c1"));
    ASSERT_EQ(items.size(), assistant ? 2u : 1u) << assistant;
    EXPECT_EQ(items.back().replyTo.is_object(), assistant);
    EXPECT_EQ(items.back().replyToId, assistant ? std::optional<QString>(QStringLiteral("c1-m2")) : std::nullopt);
    // Sent with the voice, the quote bar is cleared; else it stays for the text.
    EXPECT_EQ(screen->quotes()->replyOf(QStringLiteral("c1")).has_value(), !assistant);
  }
}

TEST_F(ChatVoiceTest, OpeningAVoiceBringsItsMessageIntoView) {
  window.resize(900, 330);  // the oldest message is out of view
  opened();
  settle();
  feed::FeedView* view = screen->feedRows();
  ASSERT_TRUE(view);
  qint64 ms = 0;
  view->setAnimationClock([&] { return ms; });
  ChatStatePeer::_openVoice(*screen, feed::VoiceItem{.attachmentId = "a", .name = "v.m4a", .messageId = QStringLiteral("nope")});
  ChatStatePeer::_openVoice(*screen, feed::VoiceItem{.attachmentId = "a", .name = "v.m4a"});
  EXPECT_FALSE(view->animating()) << "no row, or no message named";
  const QString key = QStringLiteral("c1-m1");
  ASSERT_TRUE(view->laidOut(key));
  const auto rect = view->rowRect(key);
  ASSERT_TRUE(rect);
  const auto wanted = view->offsetShowing(key, 0, rect->height(), 0.3);
  ASSERT_TRUE(wanted);
  EXPECT_GT(std::abs(*wanted - view->offset()), 20);
  ChatStatePeer::_openVoice(*screen, feed::VoiceItem{.attachmentId = "a", .name = "v.m4a", .messageId = key});
  ms += 300;
  view->layoutNow();
  EXPECT_NEAR(view->offset(), *wanted, 0.5);
  EXPECT_FALSE(view->animating());
}

TEST_F(ChatVoiceTest, TheHoldingStripLooksRight) {
  opened();
  press();
  advance(3400ms);
  moveBy(-50, -20);
  fire(voice().tick);
  shoot("holding");
  // The enlarged microphone follows the drag over the screen.
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(window.grab().save(uitest::artifactDir() + "/voice_holding_window.png"));
  EXPECT_EQ(strip()->clockLabel()->text(), "0:03");
  // Narrow: the hints fade out at their ends rather than push the clock away.
  window.resize(420, 700);
  settle();
  shoot("holding_narrow");
  EXPECT_EQ(voice().gesture.phase, VoicePhase::holding);
  EXPECT_GE(strip()->clockLabel()->geometry().left(), 0);
  EXPECT_LE(strip()->geometry().right(), box()->width());
}

}  // namespace
