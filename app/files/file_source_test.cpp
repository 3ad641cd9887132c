// Downloads through the busy set, their notices and dialogs, the error texts
// and the copies of a source, against the fake server's file area.

#include "files/file_source.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

#include "api/api_error.h"
#include "files/file_block.h"
#include "files/picture_view.h"
#include "ui/kit/lightbox_zoom.h"
#include "api/human_error.h"
#include "fake_files.h"
#include "fake_limits.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "ui/kit/buttons.h"
#include "state/app_state_test_fixture.h"

namespace {

using apptest::AppStateTest;
using vtest::runTask;

class FileSourceTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    area = std::make_unique<vtest::FakeFileArea>(*auth);
    limits = std::make_unique<vtest::FakeLimits>(*auth);
    ASSERT_TRUE(out.isValid());
    desktop.pickSavePath = [this](QString suggested) -> QCoro::Task<std::optional<QString>> {
      dialogs.push_back(suggested);
      co_return answer ? std::optional(out.filePath(*answer)) : std::nullopt;
    };
    context = std::make_unique<QWidget>();
  }
  void TearDown() override {
    area->releaseAll();
    limits->releaseAll();
    AppStateTest::TearDown();
    area.reset();
    limits.reset();
  }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }

  std::unique_ptr<vtest::FakeFileArea> area;
  std::unique_ptr<vtest::FakeLimits> limits;
  QTemporaryDir out;
  std::optional<QString> answer = QStringLiteral("saved.bin");
  std::vector<QString> dialogs;
  std::unique_ptr<QWidget> context;
};

TEST_F(FileSourceTest, TwoTapsOneDownloadOneDialog) {
  auto& state = makeState();
  limits->putAttachment("a1", "hello");
  limits->holdNext(vtest::FakeLimits::kAttachment);
  const int serial = state.noticeSerial;
  auto first = files::downloadAttachedFile(context.get(), state, QStringLiteral("a1"), QStringLiteral("a.txt"));
  runTask(files::downloadAttachedFile(context.get(), state, QStringLiteral("a1"), QStringLiteral("a.txt")));
  EXPECT_TRUE(files::busyDownloads().contains(QStringLiteral("att|a1")));
  ASSERT_TRUE(eventually([&] { return limits->held(vtest::FakeLimits::kAttachment) == 1; }));
  limits->release(vtest::FakeLimits::kAttachment);
  runTask(std::move(first));
  EXPECT_EQ(dialogs, std::vector<QString>{QStringLiteral("a.txt")});
  EXPECT_EQ(requestsTo("/v1/attachments/a1"), 1u);
  EXPECT_EQ(state.noticeSerial, serial + 2);  // "Загружаю", then "Сохранено"
  EXPECT_EQ(state.notice, QStringLiteral("Сохранено: saved.bin"));
  EXPECT_TRUE(files::busyDownloads().isEmpty());
  QFile saved(out.filePath(QStringLiteral("saved.bin")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("hello"));
}

TEST_F(FileSourceTest, FailuresGoneViewsAndCancelledDialogs) {
  auto& state = makeState();
  // A missing attachment: the bad notice with the fixed text; the key is freed.
  runTask(files::downloadAttachedFile(context.get(), state, QStringLiteral("nope"), QStringLiteral("b.txt")));
  EXPECT_TRUE(state.noticeBad);
  EXPECT_EQ(state.notice, QStringLiteral("Не сохранилось «b.txt». Файл не найден. Возможно, его уже удалили"));
  EXPECT_TRUE(files::busyDownloads().isEmpty());

  // The calling view went away meanwhile: no dialog, no further notice.
  limits->putAttachment("a2", "x");
  limits->holdNext(vtest::FakeLimits::kAttachment);
  auto task = files::downloadAttachedFile(context.get(), state, QStringLiteral("a2"), QStringLiteral("c.txt"));
  context.reset();
  ASSERT_TRUE(eventually([&] { return limits->held(vtest::FakeLimits::kAttachment) == 1; }));
  limits->release(vtest::FakeLimits::kAttachment);
  runTask(std::move(task));
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(state.notice, QStringLiteral("Загружаю «c.txt»…"));

  // A cancelled dialog says nothing after "Загружаю".
  context = std::make_unique<QWidget>();
  answer.reset();
  runTask(files::downloadAttachedFile(context.get(), state, QStringLiteral("a2"), QStringLiteral("c.txt")));
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(state.notice, QStringLiteral("Загружаю «c.txt»…"));
  EXPECT_FALSE(state.noticeBad);
}

TEST_F(FileSourceTest, HostileNamesStayInTheirPlace) {
  auto& state = makeState();
  const QString hostile = QStringLiteral("-rf &|;$()\u202Egpj.exe") + QChar(0) + QStringLiteral("a\\b..txt");
  limits->putAttachment("h1", "x");
  runTask(files::downloadAttachedFile(context.get(), state, QStringLiteral("h1"), hostile));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0], safeFileName(hostile));
  EXPECT_FALSE(dialogs[0].contains(QChar(0)));
  EXPECT_FALSE(dialogs[0].contains(u'\\'));

  // The notice carries no direction override or NUL; a 10,000-character
  // name is shortened there.
  limits->holdNext(vtest::FakeLimits::kAttachment);
  auto t = files::downloadAttachedFile(context.get(), state, QStringLiteral("h1"), hostile);
  EXPECT_FALSE(state.notice.contains(QChar(0x202E)));
  EXPECT_FALSE(state.notice.contains(QChar(0)));
  EXPECT_TRUE(state.notice.contains(QStringLiteral("-rf &|;$()")));
  ASSERT_TRUE(eventually([&] { return limits->held(vtest::FakeLimits::kAttachment) == 1; }));
  limits->release(vtest::FakeLimits::kAttachment);
  runTask(std::move(t));
  runTask(files::downloadAttachedFile(context.get(), state, QStringLiteral("nope"), QString(10000, u'я')));
  EXPECT_LT(state.notice.size(), 300);

  // An id that would step out of its path goes as one encoded segment.
  runTask(files::downloadAttachedFile(context.get(), state, QStringLiteral("../x"), QStringLiteral("x")));
  bool encoded = false;
  for (const auto& r : server.requests()) encoded |= r.path.rfind("/v1/attachments/..%2Fx", 0) == 0;
  EXPECT_TRUE(encoded);
}

TEST_F(FileSourceTest, ProjectFilesPicturesAndKeys) {
  auto& state = makeState();
  const QString project = filesProjectOf(state, QStringLiteral("c1"));
  area->put({project.toStdString(), "c1", "project"}, "img/shot.png", "PNGDATA");
  area->put({project.toStdString(), "c1", "work"}, "notes.txt", "notes");
  std::vector<std::pair<QString, QByteArray>> shown;
  files::ShowPicture show = [&](QPointer<QWidget>, QString name, QByteArray bytes,
                                std::function<void()>) -> QCoro::Task<> {
    shown.emplace_back(name, bytes);
    co_return;
  };
  // A picture is shown even when saving is asked for.
  runTask(files::downloadProjectFile(context.get(), state, QStringLiteral("/project/img/shot.png"),
                                     QStringLiteral("c1"), true, show));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], std::pair(QStringLiteral("shot.png"), QByteArray("PNGDATA")));
  EXPECT_TRUE(dialogs.empty());
  runTask(files::downloadProjectFile(context.get(), state, QStringLiteral("notes.txt"), QStringLiteral("c1"), false, show));
  EXPECT_EQ(dialogs, std::vector<QString>{QStringLiteral("notes.txt")});
  EXPECT_EQ(shown.size(), 1u);

  // The chat is part of the key; a path leaving its root is refused.
  EXPECT_NE(files::projectBusyKey(state, QStringLiteral("a.md"), QStringLiteral("c1")),
            files::projectBusyKey(state, QStringLiteral("a.md"), QStringLiteral("c2")));
  EXPECT_EQ(files::projectBusyKey(state, QStringLiteral("/project/d/a.md"), QStringLiteral("c1")),
            QStringLiteral("file|") + project + QStringLiteral("|c1|project|d/a.md"));
  const auto before = server.requests().size();
  runTask(files::downloadProjectFile(context.get(), state, QStringLiteral("../../etc/passwd"), QStringLiteral("c1")));
  EXPECT_TRUE(state.noticeBad);
  EXPECT_TRUE(state.notice.startsWith(QStringLiteral("Не открыто «passwd». ")));
  EXPECT_EQ(server.requests().size(), before);
}

// A fetched picture opens in the picture viewer over the window: zoomable,
// its save saving the same bytes, Escape closing it; bytes claiming
// 100000 × 100000 fail to load and offer nothing to save.
TEST_F(FileSourceTest, PicturesOpenInThePictureViewerOverTheWindow) {
  auto& state = makeState();
  const QString project = filesProjectOf(state, QStringLiteral("c1"));
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // A PNG header claiming 100000 × 100000 with no pixels behind it.
  QByteArray huge = png.left(33);
  const uchar side[4] = {0x00, 0x01, 0x86, 0xA0};
  huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  area->put({project.toStdString(), "c1", "project"}, "img/shot.png", png.toStdString());
  area->put({project.toStdString(), "c1", "project"}, "img/huge.png", huge.toStdString());
  context->resize(900, 600);
  context->show();

  auto open = files::downloadProjectFile(context.get(), state, QStringLiteral("/project/img/shot.png"),
                                         QStringLiteral("c1"));
  auto done = std::make_shared<bool>(false);
  platform::quietly([](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
    co_await std::move(t);
    *d = true;
  }(std::move(open), done));
  ASSERT_TRUE(vtest::spinUntil([&] { return files::openPictureViewOf(context.get()) != nullptr; }));
  files::PictureView* viewer = files::openPictureViewOf(context.get());
  ASSERT_TRUE(vtest::spinUntil([&] { return viewer->isLoaded(0); }));
  EXPECT_EQ(viewer->imageOf(0).size(), QSize(40, 30));
  viewer->zoomOf(0)->setValue(QTransform::fromScale(3, 3));
  EXPECT_TRUE(viewer->zoomed());
  const QString screens = QStringLiteral(VELMORA_BIN_DIR) + QStringLiteral("/../screens");
  QDir().mkpath(screens);
  context->grab().save(screens + QStringLiteral("/picture-viewer.png"));
  auto* save = viewer->findChild<AppIconButton*>(QStringLiteral("picture-save"));
  ASSERT_TRUE(save);
  answer = QStringLiteral("shot.png");
  QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
  ASSERT_TRUE(vtest::spinUntil([&] { return QFile::exists(out.filePath(QStringLiteral("shot.png"))); }));
  QFile saved(out.filePath(QStringLiteral("shot.png")));
  ASSERT_TRUE(vtest::spinUntil([&] { return saved.size() == png.size(); }));
  EXPECT_FALSE(*done) << "the open lasts while the viewer is up";
  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_TRUE(vtest::spinUntil([&] { return *done && !files::openPictureViewOf(context.get()); }));

  platform::quietly(files::downloadProjectFile(context.get(), state, QStringLiteral("/project/img/huge.png"),
                                               QStringLiteral("c1")));
  ASSERT_TRUE(vtest::spinUntil([&] { return files::openPictureViewOf(context.get()) != nullptr; }));
  viewer = files::openPictureViewOf(context.get());
  ASSERT_TRUE(vtest::spinUntil([&] { return viewer->isFailed(0); }));
  const auto dialogsBefore = dialogs.size();
  runTask(viewer->save());
  EXPECT_EQ(viewer->notice(), QStringLiteral("Картинка не загрузилась"));
  EXPECT_EQ(dialogs.size(), dialogsBefore);
  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_TRUE(vtest::spinUntil([&] { return !files::openPictureViewOf(context.get()); }));
}

TEST(FileSource, ErrorTextsAndCopies) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {404, "Файл не найден. Возможно, его уже удалили"},
      {413, "Файл слишком большой для просмотра. Его можно скачать"},
      {422, "Не удалось подготовить просмотр этого файла. Его можно скачать"},
      {503, "Сервер сейчас занят подготовкой других файлов. Попробуйте через минуту"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files::viewErrorText(std::make_exception_ptr(ApiError(c.status, QStringLiteral("x")))),
              QString::fromUtf8(c.text));
  const auto e500 = std::make_exception_ptr(ApiError(500, QStringLiteral("boom")));
  EXPECT_EQ(files::viewErrorText(e500), humanError(e500));

  files::FileSource src;
  src.name = QStringLiteral("a.pdf");
  src.page = 3;
  src.search = QStringLiteral("old");
  EXPECT_EQ(src.at(QStringLiteral("   "), 0).search, std::nullopt);
  EXPECT_EQ(src.at(QStringLiteral("   "), 0).page, 1);
  EXPECT_EQ(src.at(std::nullopt, -5).page, 1);
  const auto same = src.at();
  EXPECT_EQ(same.page, 3);
  EXPECT_EQ(same.search, QStringLiteral("old"));
  EXPECT_EQ(src.at(QStringLiteral("  ") + QString(300, u'x')).search->size(), 200);
  EXPECT_TRUE(files::isOfficeName(QStringLiteral("a.DOCX")));
  EXPECT_FALSE(files::isOfficeName(QStringLiteral("a.pdf")));
}

}  // namespace

namespace {

TEST_F(FileSourceTest, FileBlocksReadTheirPathsAndRefuseEscapes) {
  auto& state = makeState();
  const QString project = filesProjectOf(state, QStringLiteral("c1"));
  area->put({project.toStdString(), "c1", "project"}, "docs/a.pdf", "12345");
  feed::RichBlockContext env;
  env.appState = &state;
  env.threadId = QStringLiteral("c1");
  EXPECT_FALSE(files::buildFileBlock(env, QStringLiteral(R"({"path":""})")));
  EXPECT_FALSE(files::buildFileBlock(env, QStringLiteral("not json")));

  auto block = files::buildFileBlock(env, QStringLiteral(R"({"path":"/project/docs/a.pdf","name":"  "})"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->shownName(), QStringLiteral("a.pdf"));
  ASSERT_TRUE(eventually([&] { return block->meta().has_value(); }));
  EXPECT_EQ(block->metaLine(), QStringLiteral("PDF · 5 Б"));
  EXPECT_TRUE(files::buildFileBlock(env, QStringLiteral(R"({"path":"/work/tour.mp4"})"))->isVideo());
  // A link's text names the card; the kind comes from the file when the text has no extension.
  struct Named {
    const char* body;
    const char* label;
    bool video;
  } named[] = {
      {R"({"path":"/project/logs/worker.log","name":"Журнал"})", "LOG", false},
      {R"({"path":"/project/media/tour.mp4","name":"Тур по складу"})", "MP4", true},
      {R"({"path":"/project/docs/a.pdf","name":"отчёт.docx"})", "DOCX", false},
      {R"({"path":"/project/README","name":"Описание"})", "Файл", false},
  };
  for (const Named& n : named) {
    auto b = files::buildFileBlock(env, QString::fromUtf8(n.body));
    ASSERT_TRUE(b) << n.body;
    EXPECT_EQ(b->metaLine().section(QStringLiteral(" · "), 0, 0), QString::fromUtf8(n.label)) << n.body;
    EXPECT_EQ(b->isVideo(), n.video) << n.body;
  }

  // A path out of the folders: refused with a notice, nothing asked, nothing read.
  auto escape = files::buildFileBlock(env, QStringLiteral(R"({"path":"../../etc/passwd","name":"passwd"})"));
  ASSERT_TRUE(escape);
  EXPECT_FALSE(escape->filePath());
  const auto before = server.requests().size();
  escape->open();
  EXPECT_TRUE(state.noticeBad);
  escape->download();
  vtest::spin(std::chrono::milliseconds(50));
  const auto all = server.requests();
  for (std::size_t i = before; i < all.size(); ++i)
    EXPECT_EQ((all[i].path + all[i].query).find("passwd"), std::string::npos) << all[i].path;
  EXPECT_TRUE(dialogs.empty());
}

}  // namespace
