// Voice messages and dictation against the fake server: the voice message
// that leaves once its audio is up, the clips kept for playback, pending
// transcriptions polled through waits the test records, and dictations that
// finish, fail, are retried or dropped.

#include <gtest/gtest.h>

#include "app_state_test_fixture.h"
#include "fake_attachments.h"
#include "fake_limits.h"
#include "fake_sending.h"
#include "fake_speech.h"
#include "fake_turns.h"
#include "platform/async.h"
#include "run_task.h"

namespace apptest {
namespace {

using vtest::FakeAttachments;
using vtest::FakeSpeech;
using Ms = std::chrono::milliseconds;

class VoiceTest : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    files = std::make_unique<FakeAttachments>(server, *auth);
    speech = std::make_unique<FakeSpeech>(*auth);
    downloads = std::make_unique<vtest::FakeLimits>(*auth);
  }
  void TearDown() override {
    holdWaits.set();
    files->releaseAll();
    speech->releaseAll();
    downloads->releaseAll();
    AppStateSendingTest::TearDown();
    files.reset();
    speech.reset();
    downloads.reset();
  }

  // Poll waits are recorded and end at once unless `holding`.
  AppState& started() {
    auto& s = AppStateSendingTest::started();
    runTask(s.assistant().load());  // the start's own load must not land after a test's record
    AppStatePeer::uploadPauseHook(s) = [](Ms, std::function<void()> end) { end(); };
    AppStatePeer::transcribeWait(s) = [this](Ms length) -> QCoro::Task<> {
      waits.push_back(length.count());
      if (holding) co_await holdWaits.wait();
    };
    return s;
  }

  std::vector<const vtest::RecordedRequest*> requests(const std::string& method, const std::string& path) {
    all = server.requests();
    std::vector<const vtest::RecordedRequest*> out;
    for (const auto& r : all)
      if (r.method == method && r.path == path) out.push_back(&r);
    return out;
  }
  std::size_t count(const std::string& method, const std::string& path) { return requests(method, path).size(); }

  static bool done(const std::shared_ptr<platform::Completion>& c) { return c && c->finished(); }

  std::unique_ptr<FakeAttachments> files;
  std::unique_ptr<FakeSpeech> speech;
  std::unique_ptr<vtest::FakeLimits> downloads;
  std::vector<long long> waits;
  bool holding = false;
  platform::Latch holdWaits;
  std::vector<vtest::RecordedRequest> all;
};

const QByteArray kWebm("\x1A\x45\xDF\xA3 webm audio", 15);

QDateTime localAt(int h, int m, int s) { return QDateTime(QDate(2026, 5, 4), QTime(h, m, s), Qt::LocalTime).toUTC(); }

TEST(VoiceNames, AudioNamesSignaturesAndTheLanguageHint) {
  struct {
    const char* name;
    bool audio;
  } names[] = {{"a.m4a", true}, {"b.MP3", true}, {"x.tar.OPUS", true}, {"c.weba", true}, {"d.webm", false},
               {"wav", false},  {"e.", false},   {"f.png", false}};
  for (const auto& c : names)
    EXPECT_EQ(AppStatePeer::isAudio(QString::fromUtf8(c.name)), c.audio) << c.name;
  EXPECT_TRUE(AppStatePeer::isWebmAudio(kWebm));
  EXPECT_FALSE(AppStatePeer::isWebmAudio(kWebm.left(3)));
  EXPECT_FALSE(
      AppStatePeer::isWebmAudio(QByteArray("\x00\x00\x00\x18"
                                           "ftypM4A",
                                           11)));
}

TEST_F(VoiceTest, NamesUseLocalTimeAndTheHintFollowsTheAssistantSetting) {
  auto& s = started();
  AppStatePeer::clock(s) = [] { return localAt(9, 7, 3); };
  EXPECT_EQ(AppStatePeer::_voiceName(s, "aac"), QStringLiteral("Голосовое 2026-05-04 09.07.03.m4a"));
  EXPECT_EQ(AppStatePeer::_voiceName(s, kWebm), QStringLiteral("Голосовое 2026-05-04 09.07.03.weba"));
  EXPECT_EQ(AppStatePeer::_dictationName(s, kWebm), QStringLiteral("Диктовка 2026-05-04 09.07.03.webm"));
  EXPECT_EQ(AppStatePeer::_dictationName(s, "aac"), QStringLiteral("Диктовка 2026-05-04 09.07.03.m4a"));

  EXPECT_EQ(AppStatePeer::speechLang(s), QStringLiteral("ru")) << "no assistant information";
  struct {
    Json lang;
    const char* hint;
  } cases[] = {{"en-US", "en"}, {"ZH-Hans", "zh"}, {"ru", "ru"},    {"auto", "ru"},
               {"de", "auto"},  {"", "auto"},      {Json(), "ru"}, {Json(7), "ru"}};
  for (const auto& c : cases) {
    Json settings = Json::object();
    if (!c.lang.is_null()) settings["listen_lang"] = c.lang;
    s.assistant().set(Json{{"settings", settings}});
    EXPECT_EQ(AppStatePeer::speechLang(s), QString::fromUtf8(c.hint)) << c.lang.dump();
  }
}

TEST_F(VoiceTest, AVoiceMessageLeavesOnceItsAudioIsUpAndPlaysWithoutADownload) {
  auto& s = started();
  AppStatePeer::clock(s) = [] { return localAt(9, 7, 3); };
  s.newChat();
  files->holdNext(FakeAttachments::kPost);
  const Json bars = Json::array({0.1, 0.5, 0.9});
  const auto chatId = s.postVoice("m4a-audio", bars, Json(), std::nullopt, 4.5);
  ASSERT_TRUE(chatId);
  EXPECT_EQ(s.currentThreadId(), chatId) << "a local chat for the new-chat screen";
  ASSERT_EQ(s.outbox().unsent.size(), 1u);
  const OutboxItem item = s.outbox().unsent.front();
  EXPECT_EQ(item.text, QStringLiteral("Голосовое сообщение."));
  EXPECT_EQ(item.thread, *chatId);
  EXPECT_EQ(item.missing, QStringList{QStringLiteral("Голосовое 2026-05-04 09.07.03.m4a")});
  ASSERT_EQ(AppStatePeer::heldUploads(s).value(item.id).size(), 1u);
  const UploadPtr upload = AppStatePeer::heldUploads(s).value(item.id)[0];
  EXPECT_EQ(upload->key, chatId);

  ASSERT_TRUE(eventually([&] { return files->held(FakeAttachments::kPost) == 1; }));
  EXPECT_TRUE(sending->messagesOf(chatId->toStdString()).empty()) << "waits for its audio";
  files->release(FakeAttachments::kPost);
  ASSERT_TRUE(eventually([&] { return s.outbox().unsent.empty() && !s.sending(); }));
  EXPECT_EQ(sending->messagesOf(chatId->toStdString()), std::vector<std::string>{item.id.toStdString()});
  const auto posted = files->posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, "Голосовое 2026-05-04 09.07.03.m4a");
  EXPECT_EQ(posted[0].bytes, "m4a-audio");
  EXPECT_EQ(upload->record["waveform"], bars);
  EXPECT_EQ(upload->record["seconds"], 4.5);

  const auto id = QString::fromStdString(posted[0].id);
  EXPECT_EQ(runTask(s.voice(id)), QByteArray("m4a-audio"));
  EXPECT_EQ(count("GET", "/v1/attachments/" + posted[0].id), 0u);
}

TEST_F(VoiceTest, RefusedVoiceMessagesQueueNothing) {
  auto& s = started();
  runTask(s.openThread(chatRow("c1")));
  EXPECT_FALSE(s.postVoice(QByteArray(), Json()));
  EXPECT_TRUE(s.notice.isEmpty());
  EXPECT_FALSE(s.postVoice(QByteArray(20'000'001, 'a'), Json()));
  EXPECT_EQ(s.notice, QStringLiteral("Голосовое больше 20 МБ"));
  EXPECT_TRUE(s.noticeBad);
  s.composerModel.reset();
  EXPECT_FALSE(s.postVoice("audio", Json())) << "no model chosen";
  EXPECT_TRUE(s.outbox().unsent.empty());
  EXPECT_TRUE(AppStatePeer::heldUploads(s).isEmpty());
  EXPECT_EQ(count("POST", "/v1/attachments"), 0u);
}

TEST_F(VoiceTest, VoiceClipsKeepTheEightMostRecentlyPlayed) {
  auto& s = started();
  for (int i = 1; i <= 9; ++i) downloads->putAttachment("v" + std::to_string(i), "audio" + std::to_string(i));
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(runTask(s.voice(QStringLiteral("v%1").arg(i))));
  EXPECT_EQ(runTask(s.voice(QStringLiteral("v1"))), QByteArray("audio1")) << "held: no download";
  EXPECT_EQ(count("GET", "/v1/attachments/v1"), 1u);
  EXPECT_EQ(runTask(s.voice(QStringLiteral("v9"))), QByteArray("audio9"));
  EXPECT_EQ(AppStatePeer::voiceClips(s).size(), 8u);
  EXPECT_TRUE(AppStatePeer::voiceClips(s).contains(QStringLiteral("v1")))
      << "played again: most recent";
  EXPECT_FALSE(AppStatePeer::voiceClips(s).contains(QStringLiteral("v2")));

  EXPECT_EQ(runTask(s.voice(QStringLiteral("missing"))), std::nullopt);
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Голосовое не загрузилось. "))) << s.notice.toStdString();
  EXPECT_TRUE(s.noticeBad);
  // The next voice asked, held or downloaded, takes the failure's line away; another
  // error keeps its own.
  ASSERT_TRUE(runTask(s.voice(QStringLiteral("v9"))));
  EXPECT_TRUE(s.notice.isEmpty());
  EXPECT_FALSE(s.noticeBad);
  EXPECT_EQ(runTask(s.voice(QStringLiteral("missing"))), std::nullopt);
  s.say(QStringLiteral("Нет сети"), FailureKind::other);
  ASSERT_TRUE(runTask(s.voice(QStringLiteral("v9"))));
  EXPECT_EQ(s.notice, QStringLiteral("Нет сети"));
}

TEST_F(VoiceTest, TranscriptsArePolledWhilePendingAndHeld) {
  auto& s = started();
  speech->transcript("a 1", "привет", 2);
  EXPECT_EQ(runTask(AppStatePeer::transcribe(s, QStringLiteral("a 1"))), QStringLiteral("привет"));
  EXPECT_EQ(waits, (std::vector<long long>{400, 700}));
  const auto polls = requests("POST", "/v1/attachments/a%201/transcribe");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0]->query, "") << "no hint";
  EXPECT_EQ(runTask(AppStatePeer::transcribe(s, QStringLiteral("a 1"))), QStringLiteral("привет"));
  EXPECT_EQ(speech->transcribeHits("a 1"), 3) << "held";

  speech->transcript("quiet", std::nullopt);
  EXPECT_EQ(runTask(AppStatePeer::transcribe(s, QStringLiteral("quiet"))), QString());
  EXPECT_TRUE(AppStatePeer::transcripts(s).contains(QStringLiteral("quiet")));

  speech->failRoute(FakeSpeech::kTranscribe, 500, "broken", 1);
  EXPECT_EQ(runTask(AppStatePeer::transcribe(s, QStringLiteral("x"))), std::nullopt);
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Не удалось распознать речь. "))) << s.notice.toStdString();
  EXPECT_FALSE(AppStatePeer::transcripts(s).contains(QStringLiteral("x")));
}

TEST_F(VoiceTest, APendingTranscriptionTimesOutAfter600Waits) {
  auto& s = started();
  speech->transcript("slow", "never", FakeSpeech::kForever);
  EXPECT_EQ(runTask(AppStatePeer::transcribe(s, QStringLiteral("slow"))), std::nullopt);
  ASSERT_EQ(waits.size(), 600u);
  EXPECT_EQ(std::vector<long long>(waits.begin(), waits.begin() + 10),
            (std::vector<long long>{400, 700, 1000, 1300, 1600, 1900, 2200, 2500, 2800, 3000}));
  EXPECT_EQ(waits.back(), 3000);
  EXPECT_EQ(speech->transcribeHits("slow"), 601);
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Не удалось распознать речь. "))) << s.notice.toStdString();
}

TEST_F(VoiceTest, SmallRecordingsTryTheQuickRecognitionLargerOnesAreTranscribed) {
  auto& s = started();
  AppStatePeer::clock(s) = [] { return localAt(9, 7, 3); };
  s.assistant().set(Json{{"settings", {{"listen_lang", "en-GB"}}}});
  speech->hearText("  hello there ");
  runTask(s.dictate(QByteArray(380'000, 'a'), QStringLiteral("c1"))->wait());
  EXPECT_EQ(s.takeDictated(QStringLiteral("c1")), QStringLiteral("hello there"));
  EXPECT_EQ(s.takeDictated(QStringLiteral("c1")), std::nullopt) << "taken once";
  auto heard = requests("POST", "/v1/speech/hear");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]->query, "lang=en");
  EXPECT_EQ(heard[0]->header("Content-Type"), "audio/mp4");

  runTask(s.dictate(kWebm, QStringLiteral("c1"))->wait());
  EXPECT_EQ(requests("POST", "/v1/speech/hear").back()->header("Content-Type"), "audio/webm");
  s.takeDictated(QStringLiteral("c1"));

  speech->anyTranscript("  long text ", 1);
  runTask(s.dictate(QByteArray(380'001, 'a'), QStringLiteral("c1"))->wait());
  EXPECT_EQ(count("POST", "/v1/speech/hear"), 2u) << "too big for the quick path";
  const auto posted = files->posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, "Диктовка 2026-05-04 09.07.03.m4a");
  EXPECT_EQ(requests("POST", "/v1/attachments/" + posted[0].id + "/transcribe").back()->query, "lang=en");
  EXPECT_EQ(s.takeDictated(QStringLiteral("c1")), QStringLiteral("long text"));
  EXPECT_TRUE(AppStatePeer::dictations(s).empty());
  ASSERT_TRUE(eventually([&] { return files->deleted() == std::vector<std::string>{posted[0].id}; }))
      << "the recording is deleted once heard";

  speech->failRoute(FakeSpeech::kHear, 500, "down", 1);
  runTask(s.dictate("short", QStringLiteral("c1"))->wait());
  EXPECT_EQ(s.takeDictated(QStringLiteral("c1")), QStringLiteral("long text")) << "a failed quick path falls back";
  EXPECT_TRUE(s.notice.isEmpty());
}

TEST_F(VoiceTest, DictatedTextsJoinInTheOrderTheyFinish) {
  auto& s = started();
  speech->hearText("раз");
  speech->holdNext(FakeSpeech::kHear);
  auto first = s.dictate("first", QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return speech->held(FakeSpeech::kHear) == 1; }));
  speech->hearText("два");
  runTask(s.dictate("second", QStringLiteral("c1"))->wait());
  EXPECT_EQ(s.dictationsOf(QStringLiteral("c1")).size(), 1u);
  speech->release(FakeSpeech::kHear);
  runTask(first->wait());
  EXPECT_EQ(s.takeDictated(QStringLiteral("c1")), QStringLiteral("два раз"));
}

TEST_F(VoiceTest, DroppedDictationsDeleteTheirRecordingAndSetNoText) {
  auto& s = started();
  speech->anyTranscript("text", FakeSpeech::kForever);
  holding = true;
  const QByteArray big(380'001, 'a');
  auto pending = s.dictate(big, QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return waits.size() == 1; }));
  auto d = AppStatePeer::dictations(s).at(0);
  const auto id = d->attachmentId;
  ASSERT_TRUE(id);
  s.dropDictation(d);
  EXPECT_TRUE(AppStatePeer::dictations(s).empty());
  ASSERT_TRUE(eventually([&] { return files->deleted() == std::vector<std::string>{id->toStdString()}; }))
      << "deleted while the wait still runs";
  holdWaits.set();
  runTask(pending->wait());
  EXPECT_EQ(speech->transcribeHits(id->toStdString()), 1) << "no poll after the drop";

  files->holdNext(FakeAttachments::kPost);
  auto uploading = s.dictate(big, QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return files->held(FakeAttachments::kPost) == 1; }));
  s.dropDictation(AppStatePeer::dictations(s).at(0));
  files->release(FakeAttachments::kPost);
  runTask(uploading->wait());
  ASSERT_TRUE(eventually([&] { return files->deleted().size() == 2; })) << "deleted once the upload answers";
  EXPECT_EQ(files->deleted()[1], files->posted()[1].id);
  EXPECT_EQ(speech->transcribeHits(files->posted()[1].id), 0);
  EXPECT_FALSE(AppStatePeer::dictated(s).contains(QStringLiteral("c1")));
}

TEST_F(VoiceTest, AFailedDictationRetriedAfterItsUploadOnlyTranscribesAgain) {
  auto& s = started();
  speech->failRoute(FakeSpeech::kHear, 500, "down");
  speech->failRoute(FakeSpeech::kTranscribe, 500, "broken", 1);
  speech->anyTranscript("вот");
  runTask(s.dictate("audio", QStringLiteral("c1"))->wait());
  ASSERT_EQ(AppStatePeer::dictations(s).size(), 1u);
  auto d = AppStatePeer::dictations(s)[0];
  ASSERT_TRUE(d->error);
  EXPECT_FALSE(d->error->isEmpty());
  EXPECT_TRUE(d->attachmentId);

  runTask(s.retryDictation(d)->wait());
  EXPECT_EQ(s.takeDictated(QStringLiteral("c1")), QStringLiteral("вот"));
  EXPECT_EQ(count("POST", "/v1/speech/hear"), 1u);
  EXPECT_EQ(files->posted().size(), 1u);
  EXPECT_EQ(count("POST", "/v1/attachments/" + files->posted()[0].id + "/transcribe"), 2u);
  EXPECT_TRUE(AppStatePeer::dictations(s).empty());
  EXPECT_TRUE(done(s.retryDictation(d))) << "no longer listed: nothing happens";
}

TEST_F(VoiceTest, ASilentRecordingSaysSoAndLeavesNothingListed) {
  auto& s = started();
  speech->hearText("   ");
  runTask(s.dictate("silence", QStringLiteral("c1"))->wait());
  EXPECT_EQ(s.notice, QStringLiteral("Речь не распознана: в записи не слышно слов"));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_TRUE(AppStatePeer::dictations(s).empty());
  EXPECT_FALSE(AppStatePeer::dictated(s).contains(QStringLiteral("c1")));
}

TEST_F(VoiceTest, DictationsFollowANewChatsKey) {
  auto& s = started();
  speech->holdNext(FakeSpeech::kHear);
  speech->hearText("ещё");
  auto running = s.dictate("audio", QStringLiteral("new:"));
  AppStatePeer::dictated(s).insert(QStringLiteral("new:"), QStringLiteral("потом"));
  AppStatePeer::dictated(s).insert(QStringLiteral("c9"), QStringLiteral("сначала"));
  AppStatePeer::_rekeyAttachments(s, QStringLiteral("new:"), QStringLiteral("c9"));
  EXPECT_EQ(AppStatePeer::dictated(s).value(QStringLiteral("c9")), QStringLiteral("сначала потом"));
  EXPECT_FALSE(AppStatePeer::dictated(s).contains(QStringLiteral("new:")));
  EXPECT_EQ(s.dictationsOf(QStringLiteral("c9")).size(), 1u);
  ASSERT_TRUE(eventually([&] { return speech->held(FakeSpeech::kHear) == 1; }));
  speech->release(FakeSpeech::kHear);
  runTask(running->wait());
  EXPECT_EQ(s.takeDictated(QStringLiteral("c9")), QStringLiteral("сначала потом ещё"));
}

}  // namespace
}  // namespace apptest
