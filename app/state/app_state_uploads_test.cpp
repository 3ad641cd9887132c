// Attachments against the fake server: files read and sent in one request
// or resumably, four at a time, retried with back-offs that the test ends,
// kept in attach order, held for a posted message, cancelled, replaced.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>

#include <sys/stat.h>

#include "app_state_test_fixture.h"
#include "fake_attachments.h"
#include "fake_sending.h"
#include "fake_turns.h"
#include "platform/async.h"
#include "run_task.h"

namespace apptest {
namespace {

using vtest::FakeAttachments;
using Ms = std::chrono::milliseconds;

class AttachmentsTest : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    files = std::make_unique<FakeAttachments>(server, *auth);
  }
  void TearDown() override {
    files->releaseAll();
    AppStateSendingTest::TearDown();
    files.reset();
  }

  // Back-offs end at once unless `holdPauses`; their lengths are kept.
  AppState& started() {
    auto& s = AppStateSendingTest::started();
    AppStatePeer::uploadPauseHook(s) = [this](Ms length, std::function<void()> end) {
      pauses.push_back(length);
      if (!holdPauses) end();
    };
    return s;
  }

  static std::shared_ptr<platform::Completion> start(QCoro::Task<> task) {
    return platform::Completion::start(std::move(task));
  }

  std::size_t count(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path == path;
    return n;
  }

  static QStringList names(const Json& records) {
    QStringList out;
    for (const Json& r : records) out << jsonString(r, "name").value_or(QStringLiteral("?"));
    return out;
  }

  QString fileOf(const QString& name, qint64 size, char fill = 'x') {
    const QString path = folder.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    if (size <= 1'000'000)
      f.write(QByteArray(size, fill));
    else
      f.resize(size);
    return path;
  }

  std::string postedId(const std::string& name) const {
    for (const auto& p : files->posted())
      if (p.name == name) return p.id;
    return {};
  }

  bool flushed(AppState& s) {
    return eventually([&] { return s.outbox().unsent.empty() && !s.sending(); });
  }

  QTemporaryDir folder;
  std::vector<Ms> pauses;
  bool holdPauses = false;
  std::unique_ptr<FakeAttachments> files;
};

TEST_F(AttachmentsTest, TwentyFiveFilesGiveTwentyUploadsAndOneNotice) {
  auto& s = started();
  QStringList paths;
  for (int i = 0; i < 25; ++i) paths << fileOf(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')), 10);
  const int serial = s.noticeSerial;
  int most = 0;
  QObject::connect(&s, &AppState::changed,
                   [&] { most = std::max(most, AppStatePeer::choosingCount(s)); });
  runTask(s.attachPaths(paths));
  EXPECT_EQ(files->posted().size(), 20u);
  ASSERT_EQ(s.composerAttachments.size(), 20u);
  EXPECT_EQ(names(s.composerAttachments).front(), QStringLiteral("f00.txt"));
  EXPECT_EQ(names(s.composerAttachments).back(), QStringLiteral("f19.txt"));
  EXPECT_EQ(s.noticeSerial, serial + 1);
  EXPECT_EQ(s.notice, QStringLiteral("Можно приложить до 20 файлов к одному сообщению"));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(AppStatePeer::choosingCount(s), 0);
  EXPECT_EQ(s.uploading(), 0);
}

TEST_F(AttachmentsTest, TheSizeChoosesTheTransport) {
  struct Case {
    qint64 size;
    int failures;  // 503 answers to the first request
    std::size_t posts, resumable;
  };
  const Case cases[] = {
      {850'000, 0, 1, 0},
      {850'001, 0, 0, 1},
      {300'000, 1, 1, 1},  // the retry goes resumably
      {100'000, 1, 2, 0},
  };
  auto& s = started();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::size_t posts = count("POST", "/v1/attachments"), opens = count("POST", "/v1/uploads");
    if (c.failures) files->failRoute(FakeAttachments::kPost, 503, "busy", c.failures);
    runTask(s.attach(QStringLiteral("c.bin"), QByteArray(c.size, 'c')));
    EXPECT_EQ(count("POST", "/v1/attachments") - posts, c.posts);
    EXPECT_EQ(count("POST", "/v1/uploads") - opens, c.resumable);
    ASSERT_FALSE(s.composerAttachments.empty());
    EXPECT_EQ(jsonWhole(s.composerAttachments.back(), "size"), c.size);
    EXPECT_TRUE(jsonString(s.composerAttachments.back(), "created_at"));
  }
  EXPECT_TRUE(s.composerUploads.empty());
}

TEST_F(AttachmentsTest, APictureSentInPiecesKeepsItsPictureLikeOneSentWhole) {
  auto& s = started();
  for (const qint64 size : {400'000LL, 900'000LL}) {
    SCOPED_TRACE(size);
    runTask(s.attach(QStringLiteral("photo.jpg"), QByteArray(size, 'p')));
    ASSERT_FALSE(s.composerAttachments.empty());
    const Json& record = s.composerAttachments.back();
    EXPECT_EQ(jsonString(record, "kind"), QStringLiteral("image"));
    const std::optional<QByteArray> kept = s.keptThumb(jsonString(record, "id").value_or(QString()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), size);
  }
}

TEST_F(AttachmentsTest, TransientFailuresWaitTwoSixAndEighteenSeconds) {
  struct Case {
    int status;
    const char* detail;
    int times;
    std::vector<Ms> pauses;
    bool fails, retryable;
  };
  const Case cases[] = {
      {503, "busy", 4, {Ms(2000), Ms(6000), Ms(18000)}, true, true},
      {503, "busy", 3, {Ms(2000), Ms(6000), Ms(18000)}, false, false},
      {400, "bad_request", 1, {}, true, false},
      {409, "too_many_uploads", 1, {Ms(2000)}, false, false},
      {409, "conflict", 1, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.detail + " x" + std::to_string(c.times));
    auto& s = started();
    pauses.clear();
    files->failRoute(FakeAttachments::kPost, c.status, c.detail, c.times);
    runTask(s.attach(QStringLiteral("a.txt"), QByteArray("A")));
    EXPECT_EQ(pauses, c.pauses);
    if (!c.fails) {
      EXPECT_EQ(s.composerAttachments.size(), 1u);
      EXPECT_EQ(AppStatePeer::uploadsFailed(s), 0);
      continue;
    }
    ASSERT_EQ(s.composerUploads.size(), 1u);
    const UploadPtr u = s.composerUploads[0];
    EXPECT_TRUE(u->failed);
    EXPECT_EQ(u->retryable, c.retryable);
    EXPECT_TRUE(s.notice.startsWith(QStringLiteral("«a.txt» не загружен. "))) << s.notice.toStdString();
    EXPECT_TRUE(s.noticeBad);
    EXPECT_EQ(AppStatePeer::uploadsFailed(s), 1);
    EXPECT_EQ(s.uploading(), 0);
  }
}

TEST_F(AttachmentsTest, AttachmentsKeepTheOrderTheyWereAttachedIn) {
  auto& s = started();
  files->holdNextBefore(FakeAttachments::kPost);
  auto a = start(s.attach(QStringLiteral("a.txt"), QByteArray("A")));
  ASSERT_TRUE(eventually([&] { return files->held(FakeAttachments::kPost) == 1; }));
  runTask(s.attach(QStringLiteral("b.txt"), QByteArray("B")));
  EXPECT_EQ(names(s.composerAttachments), QStringList{QStringLiteral("b.txt")});
  files->release(FakeAttachments::kPost);
  ASSERT_TRUE(eventually([&] { return a->finished(); }));
  EXPECT_EQ(names(s.composerAttachments), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
}

// Kept rows carry numbers of an earlier process, where uploads had counted
// further than this one has.
TEST_F(AttachmentsTest, RestoredAttachmentsStayBeforeNewOnes) {
  auto& s = started();
  s.restoreMediaAttachments(Json::array({{{"id", "f1"}, {"name", "kept1.txt"}, {"_rowSeq", 1'000'000}},
                                         {{"id", "f2"}, {"name", "kept2.txt"}, {"_rowSeq", 1'000'001}},
                                         {{"id", "f3"}, {"name", "kept3.txt"}}}));
  runTask(s.attach(QStringLiteral("new.txt"), QByteArray("N")));
  EXPECT_EQ(names(s.composerAttachments),
            (QStringList{QStringLiteral("kept1.txt"), QStringLiteral("kept2.txt"), QStringLiteral("kept3.txt"),
                         QStringLiteral("new.txt")}));
}

TEST_F(AttachmentsTest, AttachmentsTakenBackFromAKeptMessageTakeFreshNumbers) {
  auto& s = started();
  // A message kept by an earlier process, whose uploads had counted further.
  s.outbox().load(QStringLiteral(R"([{"id": "o1", "thread": "new:", "text": "вот", "error": "Ошибка",
    "attachments": [{"id": "f1", "name": "kept1.txt", "_rowSeq": 1000000}, {"id": "f2", "name": "kept2.txt", "_rowSeq": 1000001}]}])"));
  ASSERT_TRUE(s.takeFromOutbox(QStringLiteral("o1")));
  runTask(s.attach(QStringLiteral("new1.txt"), QByteArray("1")));
  runTask(s.attach(QStringLiteral("new2.txt"), QByteArray("2")));
  s.unattach(s.composerAttachments[0]);
  EXPECT_EQ(names(s.composerAttachments),
            (QStringList{QStringLiteral("kept2.txt"), QStringLiteral("new1.txt"), QStringLiteral("new2.txt")}));
  QSet<qint64> numbers;
  for (const Json& a : s.composerAttachments) numbers.insert(jsonWhole(a, "_rowSeq").value_or(-1));
  EXPECT_EQ(numbers.size(), 3) << "no two rows share a number";
}

TEST_F(AttachmentsTest, AFifthUploadWaitsForAFreeSlot) {
  auto& s = started();
  for (int i = 0; i < 4; ++i) files->holdNextBefore(FakeAttachments::kPost);
  std::vector<AppState::PickedItem> items;
  for (int i = 0; i < 5; ++i)
    items.push_back({QByteArray(10, 'p'), QStringLiteral("p%1.txt").arg(i), std::nullopt, nullptr});
  auto run = start(s.attachPicked(items));
  ASSERT_TRUE(eventually([&] { return files->held(FakeAttachments::kPost) == 4; }));
  ASSERT_EQ(s.composerUploads.size(), 5u);
  EXPECT_EQ(AppStatePeer::uploadSlotsInUse(s), 4);
  EXPECT_TRUE(s.composerUploads[4]->waitingSlot);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(s.composerUploads[i]->waitingSlot);
  EXPECT_EQ(count("POST", "/v1/attachments"), 4u);
  EXPECT_EQ(s.uploading(), 5);

  files->release(FakeAttachments::kPost);
  ASSERT_TRUE(eventually([&] { return run->finished(); }));
  EXPECT_EQ(s.composerAttachments.size(), 5u);
  EXPECT_EQ(AppStatePeer::uploadSlotsInUse(s), 0);
  EXPECT_TRUE(AppStatePeer::uploadSlotWaiters(s).empty());
}

TEST_F(AttachmentsTest, DisposingEndsUploadsThatWaitForASlotOrSend) {
  auto& s = started();
  for (int i = 0; i < 4; ++i) files->holdNextBefore(FakeAttachments::kPost);
  std::vector<AppState::PickedItem> items;
  for (int i = 0; i < 6; ++i)
    items.push_back({QByteArray(10, 'p'), QStringLiteral("p%1.txt").arg(i), std::nullopt, nullptr});
  auto run = start(s.attachPicked(items));
  ASSERT_TRUE(eventually([&] { return files->held(FakeAttachments::kPost) == 4; }));
  const auto uploads = s.composerUploads;
  s.dispose();
  ASSERT_TRUE(eventually([&] { return run->finished(); }));
  for (const UploadPtr& u : uploads) {
    EXPECT_TRUE(u->stopped);
    EXPECT_TRUE(u->record.is_null());
  }
}

TEST_F(AttachmentsTest, CancellingEndsEachWaitAndDeletesARecordThatStillCame) {
  auto& s = started();
  // During the back-off.
  holdPauses = true;
  files->failRoute(FakeAttachments::kPost, 503, "busy", 1);
  auto first = start(s.attach(QStringLiteral("a.txt"), QByteArray("A")));
  ASSERT_TRUE(eventually([&] { return pauses.size() == 1; }));
  ASSERT_EQ(s.composerUploads.size(), 1u);
  s.cancelUpload(s.composerUploads[0]);
  EXPECT_TRUE(first->finished());
  EXPECT_TRUE(s.composerUploads.empty());
  EXPECT_EQ(count("POST", "/v1/attachments"), 1u);

  // During a single request: it is aborted.
  files->holdNextBefore(FakeAttachments::kPost);
  auto second = start(s.attach(QStringLiteral("b.txt"), QByteArray("B")));
  ASSERT_TRUE(eventually([&] { return files->held(FakeAttachments::kPost) == 1; }));
  s.cancelUpload(s.composerUploads.at(0));
  ASSERT_TRUE(eventually([&] { return second->finished(); }));
  files->release(FakeAttachments::kPost);

  // While the resumable upload finishes: the record still comes and goes.
  files->holdNextBefore(FakeAttachments::kFinish);
  auto third = start(s.attach(QStringLiteral("c.bin"), QByteArray(850'001, 'c')));
  ASSERT_TRUE(eventually([&] { return files->held(FakeAttachments::kFinish) == 1; }));
  const UploadPtr c = s.composerUploads.at(0);
  s.cancelUpload(c);
  files->release(FakeAttachments::kFinish);
  ASSERT_TRUE(eventually([&] { return third->finished(); }));
  ASSERT_TRUE(eventually([&] { return files->deleted().size() == 1; }));
  EXPECT_EQ(files->deleted()[0].rfind("file-", 0), 0u);
  EXPECT_TRUE(s.composerAttachments.empty());
  EXPECT_TRUE(c->record.is_null());
  EXPECT_EQ(AppStatePeer::uploadSlotsInUse(s), 0);
}

TEST_F(AttachmentsTest, RetryUploadsNowEndsABackoffAtOnce) {
  auto& s = started();
  holdPauses = true;
  files->failRoute(FakeAttachments::kPost, 503, "busy", 1);
  auto run = start(s.attach(QStringLiteral("a.txt"), QByteArray("A")));
  ASSERT_TRUE(eventually([&] { return pauses.size() == 1; }));
  EXPECT_FALSE(s.composerUploads.at(0)->progress);
  AppStatePeer::retryUploadsNow(s);
  ASSERT_TRUE(eventually([&] { return run->finished(); }));
  EXPECT_EQ(s.composerAttachments.size(), 1u);
  EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(AttachmentsTest, APostedMessageLeavesOnceItsUploadsAreUp) {
  auto& s = started();
  runTask(s.openThread(chatRow("c1")));
  files->holdNextBefore(FakeAttachments::kPost);
  files->holdNextBefore(FakeAttachments::kPost);
  auto a = start(s.attach(QStringLiteral("a.txt"), QByteArray("A")));
  auto b = start(s.attach(QStringLiteral("b.txt"), QByteArray("B")));
  ASSERT_TRUE(eventually([&] { return files->held(FakeAttachments::kPost) == 2; }));
  ASSERT_TRUE(s.post(QStringLiteral("Смотри")));
  ASSERT_EQ(s.outbox().unsent.size(), 1u);
  EXPECT_EQ(s.outbox().unsent.front().missing, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
  EXPECT_TRUE(s.composerUploads.empty());

  files->release(FakeAttachments::kPost);
  ASSERT_TRUE(flushed(s));
  EXPECT_TRUE(AppStatePeer::heldUploads(s).isEmpty());
  const auto sent = sending->messagesOf("c1");
  ASSERT_EQ(sent.size(), 1u);
  FakeJson body;
  for (const auto& r : server.requests())
    if (r.method == "POST" && r.path == "/v1/threads/c1/messages") body = FakeJson::parse(r.body, nullptr, false);
  EXPECT_EQ(body["attachments"], (FakeJson{postedId("a.txt"), postedId("b.txt")}));
  EXPECT_TRUE(s.composerAttachments.empty());
}

TEST_F(AttachmentsTest, AHeldUploadThatFailsForGood) {
  struct Case {
    int status;  // 500: the link is up; 503: offline
    bool offline;
  };
  for (const Case c : {Case{500, false}, Case{503, true}}) {
    SCOPED_TRACE(c.status);
    auto& s = started();
    runTask(s.openThread(chatRow("c1")));
    files->holdNextBefore(FakeAttachments::kPost);
    auto run = start(s.attach(QStringLiteral("a.txt"), QByteArray("A")));
    ASSERT_TRUE(eventually([&] { return files->held(FakeAttachments::kPost) == 1; }));
    files->failRoute(FakeAttachments::kPost, c.status, "boom", 4);
    const int serial = s.noticeSerial;
    ASSERT_TRUE(s.post(QStringLiteral("Смотри")));
    files->release(FakeAttachments::kPost);
    ASSERT_TRUE(eventually([&] { return run->finished(); }));
    ASSERT_EQ(s.outbox().unsent.size(), 1u);
    const OutboxItem& item = s.outbox().unsent.front();
    const UploadPtr u = AppStatePeer::heldUploads(s).value(item.id).at(0);
    EXPECT_TRUE(u->failed);
    EXPECT_TRUE(u->retryable);
    EXPECT_EQ(AppStatePeer::uploadsFailed(s), 0) << "not a composer upload";
    if (c.offline) {
      EXPECT_FALSE(item.error);
      EXPECT_EQ(s.noticeSerial, serial);
      EXPECT_TRUE(s.linkIsDown);
      AppStatePeer::retryUploadsNow(s);
    } else {
      EXPECT_EQ(item.error, QStringLiteral("upload_failed"));
      EXPECT_TRUE(s.notice.startsWith(QStringLiteral("«a.txt» не загружен. "))) << s.notice.toStdString();
      s.retryUpload(u);
    }
    ASSERT_TRUE(flushed(s));
    EXPECT_EQ(sending->messagesOf("c1").size(), c.offline ? 2u : 1u);
  }
}

TEST_F(AttachmentsTest, AShrunkPhotoLeavesTheMessageThatListedItsOldName) {
  auto& s = started();
  runTask(s.openThread(chatRow("c1")));
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  struct Opener {
    std::promise<void>& p;
    bool done = false;
    void open() {
      if (!std::exchange(done, true)) p.set_value();
    }
    ~Opener() { open(); }
  } opener{go};
  std::atomic<bool> packing{false};
  AppStatePeer::uploadPacker(s) =
      [gate, &packing](const QString&,
                       const QByteArray&) -> std::optional<photo_pack::ShrinkResult> {
    packing = true;
    gate.wait();
    return photo_pack::ShrinkResult{QByteArray(1000, 'j'), QStringLiteral("scan.jpg")};
  };
  auto run = start(s.attach(QStringLiteral("scan.png"), QByteArray(1'300'000, 'p')));
  ASSERT_TRUE(eventually([&] { return packing.load(); }));
  ASSERT_TRUE(s.post(QStringLiteral("Скан")));
  EXPECT_EQ(s.outbox().unsent.front().missing, QStringList{QStringLiteral("scan.png")});
  opener.open();
  ASSERT_TRUE(flushed(s));
  ASSERT_EQ(files->posted().size(), 1u);
  EXPECT_EQ(files->posted()[0].name, "scan.jpg");
  EXPECT_EQ(files->posted()[0].bytes.size(), 1000u);
  EXPECT_EQ(sending->messagesOf("c1").size(), 1u);
}

TEST_F(AttachmentsTest, TheFailedCountFallsWhenAFailedFileGoesOrIsRemoved) {
  auto& s = started();
  files->failRoute(FakeAttachments::kPost, 400, "bad_request", 2);
  runTask(s.attach(QStringLiteral("a.txt"), QByteArray("A")));
  runTask(s.attach(QStringLiteral("b.txt"), QByteArray("B")));
  EXPECT_EQ(AppStatePeer::uploadsFailed(s), 2);
  ASSERT_EQ(s.composerUploads.size(), 2u);
  const UploadPtr a = s.composerUploads[0], b = s.composerUploads[1];

  s.retryUpload(a);
  ASSERT_TRUE(eventually([&] { return a->run->finished(); }));
  EXPECT_TRUE(a->record.is_object());
  EXPECT_EQ(AppStatePeer::uploadsFailed(s), 1);

  // Failing again still counts the file once.
  files->failRoute(FakeAttachments::kPost, 400, "bad_request", 1);
  AppStatePeer::retryFailedUploads(s);
  ASSERT_TRUE(eventually([&] { return b->run->finished(); }));
  EXPECT_TRUE(b->failed);
  EXPECT_EQ(AppStatePeer::uploadsFailed(s), 1);

  s.cancelUpload(b);
  EXPECT_EQ(AppStatePeer::uploadsFailed(s), 0);
  EXPECT_TRUE(AppStatePeer::failedUploadCounts(s).isEmpty());
  EXPECT_EQ(s.uploading(), 0);
}

TEST_F(AttachmentsTest, ReplacingAPictureKeepsItsPlaceAndDeletesTheOldOne) {
  auto& s = started();
  for (const char* name : {"a.png", "b.png", "c.png"}) runTask(s.attach(QString::fromLatin1(name), QByteArray(name)));
  ASSERT_EQ(s.composerAttachments.size(), 3u);
  const Json old = s.composerAttachments[1];
  const QString oldId = *jsonString(old, "id");
  EXPECT_TRUE(AppStatePeer::thumbs(s).contains(oldId))
      << "a finished picture is kept as its thumbnail";
  runTask(s.reattach(old, QStringLiteral("b2.png"), QByteArray("BB")));
  EXPECT_EQ(names(s.composerAttachments),
            (QStringList{QStringLiteral("a.png"), QStringLiteral("b2.png"), QStringLiteral("c.png")}));
  ASSERT_TRUE(eventually([&] { return !files->deleted().empty(); }));
  EXPECT_EQ(files->deleted(), std::vector<std::string>{oldId.toStdString()});
  EXPECT_FALSE(AppStatePeer::thumbs(s).contains(oldId));

  AppStatePeer::clearAttachments(s);
  EXPECT_TRUE(s.composerAttachments.empty());
  ASSERT_TRUE(eventually([&] { return files->deleted().size() == 4; }));
}

TEST_F(AttachmentsTest, ReadingAFileByPath) {
  const QString sub = folder.filePath(QStringLiteral("sub"));
  ASSERT_TRUE(QDir().mkpath(sub));
  const QString fifo = folder.filePath(QStringLiteral("pipe"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString link = folder.filePath(QStringLiteral("dangling"));
  ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("gone")), link));
  struct Case {
    QString path;
    std::optional<QString> error;
    bool inMemory;
  };
  const Case cases[] = {
      {sub, QStringLiteral("«sub» — папка; можно приложить только файлы"), false},
      {folder.filePath(QStringLiteral("nope.txt")), QStringLiteral("«nope.txt» не прочитан"), false},
      // Never opened: a pipe would block the read, a device never ends.
      {fifo, QStringLiteral("«pipe» не прочитан"), false},
      {QStringLiteral("/dev/zero"), QStringLiteral("«zero» не прочитан"), false},
      {link, QStringLiteral("«dangling» не прочитан"), false},
      {fileOf(QStringLiteral("exact.bin"), 20'000'000), std::nullopt, true},
      {fileOf(QStringLiteral("over.bin"), 20'000'001), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const AppStatePeer::UploadRead read = runTask(AppStatePeer::readPathForUpload(c.path));
    EXPECT_EQ(read.error, c.error);
    if (c.error) {
      EXPECT_FALSE(read.upload);
      continue;
    }
    ASSERT_TRUE(read.upload);
    EXPECT_EQ(read.upload->name, QFileInfo(c.path).fileName());
    EXPECT_EQ(read.upload->bytes.has_value(), c.inMemory);
    EXPECT_EQ(read.upload->file.has_value(), !c.inMemory);
    if (c.inMemory) {
      EXPECT_EQ(read.upload->bytes->size(), 20'000'000);
    }
  }
}

TEST_F(AttachmentsTest, OversizedPicksAreRefusedWithTheirNotices) {
  auto& s = started();
  auto dropped = std::make_shared<PickedFile>();
  dropped->name = QStringLiteral("disk.iso");
  dropped->size = 4'294'967'297;
  runTask(s.attachXFiles({dropped}));
  EXPECT_EQ(s.notice, QStringLiteral("«disk.iso» больше 4 ГБ"));
  runTask(s.attachPicked({{QByteArray(20'000'001, 'b'), QStringLiteral("big.jpg"), std::nullopt, nullptr}}));
  EXPECT_EQ(s.notice, QStringLiteral("«big.jpg» больше 20 МБ"));
  auto unreadable = std::make_shared<PickedFile>();
  unreadable->size = 5;
  unreadable->read = []() -> QCoro::Task<QByteArray> {
    throw std::runtime_error("gone");
    co_return QByteArray();
  };
  runTask(s.attachXFiles({unreadable}));
  EXPECT_EQ(s.notice, QStringLiteral("«file» не прочитан"));
  EXPECT_TRUE(s.composerUploads.empty());
  EXPECT_EQ(count("POST", "/v1/attachments") + count("POST", "/v1/uploads"), 0u);
}

TEST_F(AttachmentsTest, FilesOnDiskAndPickedFilesAreStreamed) {
  auto& s = started();
  const QString path = fileOf(QStringLiteral("disk.bin"), 300'000, 'd');
  auto onDisk = std::make_shared<Upload>(QStringLiteral("disk.bin"));
  onDisk->file = path;
  auto picked = std::make_shared<Upload>(QStringLiteral("picked.bin"));
  picked->xfile = std::make_shared<PickedFile>();
  picked->xfile->openRange = fileRanges(path);
  picked->xfileSize = 300'000;
  for (const UploadPtr& u : {onDisk, picked}) {
    SCOPED_TRACE(u->name.toStdString());
    AppStatePeer::_upload(s, u);
    ASSERT_TRUE(eventually([&] { return u->run->finished(); }));
    ASSERT_TRUE(u->record.is_object()) << u->record.dump();
    const std::string session = files->uploads().lastSession();
    EXPECT_EQ(files->uploads().assembled(session), std::string(300'000, 'd'));
    EXPECT_EQ(files->uploads().finishedName(session), u->name.toStdString());
  }
  EXPECT_EQ(count("POST", "/v1/attachments"), 0u);
  EXPECT_EQ(s.composerAttachments.size(), 2u);
}

}  // namespace
}  // namespace apptest
