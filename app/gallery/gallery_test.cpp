// The gallery on an in-memory library: its sizes and texts, the library's
// paging, access, the grid's pages under a generation, the camera, the
// selection across albums, adding with lost items, and the viewer's paging
// and double tap.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "gallery/camera_file.h"
#include "gallery/fake_library_test_util.h"
#include "gallery/gallery_screen.h"
#include "gallery/gallery_viewer.h"
#include "photo_editor/photo_editor_page.h"
#include "platform/async.h"
#include "run_task.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lightbox_zoom.h"

namespace {

using gallery::GalleryScreen;
using vtest::runTask;
using vtest::spinUntil;

TEST(GalleryRules, ColumnsDurationsRenditionsAndEditableNames) {
  for (const auto& [width, columns] : std::vector<std::pair<qreal, int>>{{600, 4}, {300, 3}, {2000, 8}, {135, 3}, {945, 7}})
    EXPECT_EQ(galleryColumnCount(width), columns) << width;
  for (const auto& [seconds, text] : std::vector<std::pair<int, const char*>>{{75, "1:15"}, {3, "0:03"}, {3700, "61:40"}})
    EXPECT_EQ(galleryDuration(std::chrono::seconds(seconds)), QString::fromLatin1(text));
  struct Case {
    QSize in, out;
  };
  for (const Case& c : {Case{{4000, 3000}, {4000, 3000}}, Case{{10000, 8000}, {7071, 5656}}, Case{{20000, 100}, {8192, 40}},
                        Case{{0, 300}, {}}, Case{{1, 1}, {1, 1}}})
    EXPECT_EQ(galleryRenditionSize(c.in), c.out) << c.in.width() << "x" << c.in.height();
  EXPECT_FALSE(galleryEditable(QStringLiteral("cat.GIF")));
  EXPECT_TRUE(galleryEditable(QStringLiteral("cat.gif.png")));
}

TEST(PhotoGalleryPaging, ReusesTheAllItemsRecordAndAsksTheLibraryAsThePartSays) {
  auto lib = FakeLibrary::withItems(200);
  lib->albumList.push_back({{QStringLiteral("trip"), QStringLiteral("Поездка"), false, std::nullopt}, {}});
  PhotoGallery g(lib);
  EXPECT_EQ(runTask(g.page(0, 90, std::nullopt)).size(), 90u);
  EXPECT_EQ(runTask(g.page(1, 90, std::nullopt)).size(), 90u);
  EXPECT_EQ(runTask(g.page(0, 90, std::nullopt)).size(), 90u);
  EXPECT_EQ(std::count(lib->log.begin(), lib->log.end(), QStringLiteral("albums:all")), 2) << "page 0 fetches anew";
  // Albums: all-items first, named "Все фото"; an unknown album counts 0 and pages all items.
  const std::vector<GalleryAlbum> albums = runTask(g.albums());
  ASSERT_EQ(albums.size(), 2u);
  EXPECT_EQ(albums[0], (GalleryAlbum{QStringLiteral("all"), QStringLiteral("Все фото"), true}));
  EXPECT_EQ(runTask(g.count(albums[0])), 200);
  EXPECT_EQ(runTask(g.count(albums[1])), 0) << "the library does not know";
  EXPECT_EQ(runTask(g.count(GalleryAlbum{QStringLiteral("nope"), {}, false})), 0);
  lib->log.clear();
  EXPECT_TRUE(runTask(g.page(0, 90, albums[1])).empty());
  EXPECT_EQ(lib->log, (std::vector<QString>{QStringLiteral("refresh:trip"), QStringLiteral("page:trip:0")}));
  // Previews are one size; renditions keep PNG in any case of the name.
  auto items = runTask(g.page(0, 90, std::nullopt));
  lib->log.clear();
  runTask(items[0]->thumb(64));
  lib->albumList[0].assets[1].title = QStringLiteral("Shot.PnG");
  lib->albumList[0].assets[1].size = QSize(10000, 8000);
  items = runTask(g.page(0, 90, std::nullopt));
  runTask(items[1]->decoded());
  EXPECT_EQ(lib->log[0], QStringLiteral("thumb:a0:300x300:85"));
  EXPECT_EQ(lib->log.back(), QStringLiteral("rendition:a1:7071x5656:png:95"));

  auto bare = FakeLibrary::withItems(5, false);
  EXPECT_TRUE(runTask(PhotoGallery(bare).page(0, 90, std::nullopt)).empty()) << "no all-items album";
  EXPECT_THROW(runTask(PhotoGallery(nullptr).access()), std::exception) << "no photo library here";
}

// A library that answers only when let go.
struct HeldLibrary : FakeLibrary {
  platform::Latch go;
  QCoro::Task<std::vector<LibraryAlbum>> albums(bool onlyAll) override {
    co_await go.wait();
    auto asked = FakeLibrary::albums(onlyAll);
    std::vector<LibraryAlbum> out = co_await std::move(asked);
    co_return out;
  }
};

// The screen that asked may be gone when the library answers: the answer
// is taken without touching the gallery object.
TEST(PhotoGalleryPaging, AnAnswerAfterTheGalleryIsGoneIsSafe) {
  auto lib = std::make_shared<HeldLibrary>();
  lib->albumList = FakeLibrary::withItems(3)->albumList;
  auto gallery = std::make_unique<PhotoGallery>(lib);
  auto page = gallery->page(0, 90, std::nullopt);
  auto albums = gallery->albums();
  gallery.reset();
  lib->go.set();
  EXPECT_EQ(runTask(std::move(page)).size(), 3u);
  EXPECT_EQ(runTask(std::move(albums)).size(), 1u);
}

void shoot(QWidget* w, const char* name) {
  const QString screens = QStringLiteral(VELMORA_BIN_DIR) + QStringLiteral("/../screens");
  QDir().mkpath(screens);
  w->grab().save(screens + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

struct Screen {
  std::shared_ptr<FakeLibrary> lib;
  std::shared_ptr<PhotoGallery> gallery;
  std::unique_ptr<GalleryScreen> screen;
  std::optional<std::optional<GalleryResult>> result;
  std::vector<std::optional<QString>> shots;  // what the camera gives, in turn; empty: it fails
  int shotFiles = 0;

  explicit Screen(std::shared_ptr<FakeLibrary> library) : lib(std::move(library)) {
    GalleryCamera camera = [this](QWidget*) -> QCoro::Task<std::optional<QString>> {
      if (shots.empty()) throw std::runtime_error("no camera");
      std::optional<QString> next = shots.front();
      shots.erase(shots.begin());
      if (next) {
        QFile f(lib->dir.filePath(*next));
        f.open(QIODevice::WriteOnly);
        f.write(FakeLibrary::png({20, 20}));
        next = f.fileName();
      }
      co_return next;
    };
    gallery = std::make_shared<PhotoGallery>(lib, camera);
    screen = std::make_unique<GalleryScreen>(gallery, [this](std::optional<GalleryResult> r) { result = std::move(r); });
    screen->resize(600, 800);
    screen->show();
  }
  GalleryScreen* operator->() const { return screen.get(); }
  QString id(int i) const { return (*this)->items()[std::size_t(i)]->id(); }
  int cellOf(const QString& id) const {
    auto* grid = screen->grid();
    for (int c = 0; c < grid->cellCount(); ++c)
      if (grid->itemOf(c) && grid->itemOf(c)->id() == id) return c;
    return -1;
  }
  void tapPick(const QString& id) { screen->grid()->tapAt(screen->grid()->pickRect(cellOf(id)).center()); }
};

// A camera shot is the user's alone, whatever the umask and the cache
// folder's mode; a link or a file in the folder's place takes no shot.
TEST(CameraShotFile, OnlyTheUserReadsAShot) {
  QTemporaryDir root;
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  const mode_t kept = ::umask(022);
  const QString cache = root.filePath(QStringLiteral("cache/Velmora/camera"));
  const auto first = gallery::saveShotFile(image, cache, QStringLiteral("IMG_1.jpg"), 90);
  ASSERT_TRUE(first);
  EXPECT_EQ(QFileInfo(*first).dir().absolutePath(), QFileInfo(cache).absoluteFilePath());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(*first).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(QImage(*first).isNull());
  // A folder left open by an older build is closed; a name taken is not overwritten.
  ::chmod(QFile::encodeName(cache).constData(), 0755);
  ASSERT_TRUE(gallery::saveShotFile(image, cache, QStringLiteral("IMG_2.jpg"), 90));
  ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(gallery::saveShotFile(image, cache, QStringLiteral("IMG_2.jpg"), 90));
  const QString link = root.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(cache, link));
  EXPECT_FALSE(gallery::saveShotFile(image, link, QStringLiteral("IMG_3.jpg"), 90));
  EXPECT_FALSE(QFile::exists(cache + QStringLiteral("/IMG_3.jpg")));
  ::umask(kept);
}

TEST(GalleryScreen, AFailedAccessRequestShowsTheRefusalPage) {
  PhotoGallery none(nullptr);
  auto gallery = std::make_shared<PhotoGallery>(nullptr);
  GalleryScreen screen(gallery, [](std::optional<GalleryResult>) {});
  screen.resize(600, 800);
  screen.show();
  ASSERT_TRUE(spinUntil([&] { return screen.access().has_value(); }));
  EXPECT_EQ(screen.access(), GalleryAccess::none);
  QWidget* refused = screen.findChild<QWidget*>(QStringLiteral("gallery-refused"));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->isVisible());
  EXPECT_TRUE(screen.findChild<QWidget*>(QStringLiteral("gallery-refused-system")));
  EXPECT_FALSE(screen.findChild<QWidget*>(QStringLiteral("gallery-settings"))) << "no settings page here";
  EXPECT_TRUE(screen.items().empty());
  shoot(&screen, "gallery-refused");
}

TEST(GalleryScreen, PagesOfNinetyGoOnAndAShortOneEnds) {
  for (const auto& [count, endsAfterFirst] : std::vector<std::pair<int, bool>>{{90, false}, {89, true}, {0, true}}) {
    Screen s(FakeLibrary::withItems(count));
    ASSERT_TRUE(spinUntil([&] { return !s->loadingPage() && s->access(); }));
    ASSERT_TRUE(spinUntil([&] { return s->items().size() == std::size_t(count); }));
    EXPECT_EQ(s->ended(), endsAfterFirst) << count;
    if (count == 0) {
      EXPECT_EQ(s->grid()->cellCount(), 1) << "only the camera tile";
      EXPECT_FALSE(s->grid()->itemOf(0));
    }
  }
  Screen failing(FakeLibrary::withItems(300));
  ASSERT_TRUE(spinUntil([&] { return failing->items().size() == 90; }));
  failing.lib->pagesFail = true;
  runTask(failing->more());
  EXPECT_TRUE(failing->ended()) << "a failed page ends paging";
  EXPECT_FALSE(failing->loadingPage());
}

TEST(GalleryScreen, CameraShotsComeFirstAreSelectedAndDoNotShiftPages) {
  Screen s(FakeLibrary::withItems(200));
  s.lib->albumList.push_back({{QStringLiteral("trip"), QStringLiteral("Поездка"), false, 1},
                              {s.lib->albumList[0].assets[7]}});
  ASSERT_TRUE(spinUntil([&] { return s->items().size() == 90; }));
  s.shots = {QStringLiteral("IMG_cam0.jpg"), QStringLiteral("IMG_cam1.jpg")};
  runTask(s->camera());
  runTask(s->camera());
  EXPECT_EQ(s.id(0), QStringLiteral("camera-1"));
  EXPECT_EQ(s->selected(), (std::vector<QString>{QStringLiteral("camera-0"), QStringLiteral("camera-1")}));
  s.lib->log.clear();
  runTask(s->more());
  EXPECT_EQ(s.lib->log.back(), QStringLiteral("page:all:1")) << "(items - shots) / 90";
  EXPECT_EQ(s->items().size(), 182u);
  // In an album a shot is selected but not listed; back in all items it leads.
  runTask(s.gallery->albums());
  runTask(s->showAlbum(GalleryAlbum{QStringLiteral("trip"), QStringLiteral("Поездка"), false}));
  s.shots = {QStringLiteral("IMG_cam2.jpg")};
  runTask(s->camera());
  EXPECT_EQ(s->items().size(), 1u);
  EXPECT_EQ(s->selected().back(), QStringLiteral("camera-2"));
  runTask(s->showAlbum(std::nullopt));
  EXPECT_EQ(s.id(0), QStringLiteral("camera-2"));
  EXPECT_EQ(s->shotsShown(), 3);
  // A camera that fails says so; a cancel changes nothing.
  s.shots = {std::nullopt};
  runTask(s->camera());
  EXPECT_EQ(s->selected().size(), 3u);
  runTask(s->camera());
  EXPECT_EQ(s->notice(), QStringLiteral("Камера не открылась"));
}

TEST(GalleryScreen, TheSelectionSurvivesAlbumsAndAddCountsWhatIsLost) {
  Screen s(FakeLibrary::withItems(20));
  s.lib->albumList.push_back({{QStringLiteral("trip"), QStringLiteral("Поездка"), false, 1},
                              {s.lib->albumList[0].assets[0]}});
  ASSERT_TRUE(spinUntil([&] { return s->ended(); }));
  for (const char* id : {"a2", "a1", "a3"}) s.tapPick(QString::fromLatin1(id));
  EXPECT_EQ(s->numberOf(QStringLiteral("a1")), 2);
  EXPECT_EQ(s.screen->findChild<AppButton*>(QStringLiteral("gallery-add"))->label(),
            QStringLiteral("Добавить в сообщение · 3"));
  ASSERT_TRUE(spinUntil([&] { return s->thumbOf(s->items()[0]).done; }));
  shoot(s.screen.get(), "gallery-grid");
  // A video's tap toggles it instead of opening it.
  runTask(s->open(s->items()[4]));
  EXPECT_EQ(s->selected().back(), QStringLiteral("a4"));
  runTask(s->open(s->items()[4]));
  runTask(s.gallery->albums());
  runTask(s->showAlbum(GalleryAlbum{QStringLiteral("trip"), QStringLiteral("Поездка"), false}));
  ASSERT_TRUE(spinUntil([&] { return s->ended(); }));
  EXPECT_EQ(s->items().size(), 1u);
  EXPECT_EQ(s->numberOf(QStringLiteral("a3")), 3) << "numbers kept across albums";
  s.lib->missing = {QStringLiteral("a1")};
  runTask(s->add());
  ASSERT_TRUE(s.result && *s.result);
  EXPECT_EQ((*s.result)->lost, 1);
  ASSERT_EQ((*s.result)->picks.size(), 2u);
  EXPECT_EQ(galleryFileName(*(*s.result)->picks[0].path), QStringLiteral("IMG_2.jpg"));
  EXPECT_EQ(galleryFileName(*(*s.result)->picks[1].path), QStringLiteral("IMG_3.jpg"));

  Screen lost(FakeLibrary::withItems(3));
  ASSERT_TRUE(spinUntil([&] { return lost->ended(); }));
  lost.lib->missing = {QStringLiteral("a0"), QStringLiteral("a1"), QStringLiteral("a2")};
  for (int i = 0; i < 3; ++i) lost->toggle(lost->items()[std::size_t(i)]);
  runTask(lost->add());
  EXPECT_FALSE(lost.result) << "nothing taken: the gallery stays";
  EXPECT_EQ(lost->notice(), QStringLiteral("Не удалось взять выбранное — оно в iCloud или удалено?"));
  EXPECT_FALSE(lost->busy());
}

// Edited in the viewer's tools, an item goes as the editor's name and bytes,
// even once its file is gone.
TEST(GalleryScreen, AnEditedItemIsHandedOverAsItsBytes) {
  Screen s(FakeLibrary::withItems(3));
  ASSERT_TRUE(spinUntil([&] { return s->ended(); }));
  gallery::GalleryViewer viewer(s.screen.get(), 0, [] {});
  viewer.resize(700, 700);
  viewer.show();
  bool edited = false;
  platform::quietly([](GalleryScreen* screen, QWidget* over, GalleryItemPtr item, bool* done) -> QCoro::Task<> {
    auto editing = screen->edit(over, item, PhotoMode::draw);
    co_await std::move(editing);
    *done = true;
  }(s.screen.get(), &viewer, s->items()[0], &edited));
  photo::PhotoEditorPage* page = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    return (page = viewer.findChild<photo::PhotoEditorPage*>()) && page->state().layersDone();
  }));
  auto dot = std::make_shared<photo::Mark>();
  dot->points = {QPointF(10, 10)};
  dot->color = Qt::red;
  page->state().marks = {dot};
  runTask(page->done());
  ASSERT_TRUE(spinUntil([&] { return edited; }));
  ASSERT_TRUE(s->edits().contains(QStringLiteral("a0")));
  EXPECT_EQ(s->selected(), std::vector<QString>{QStringLiteral("a0")}) << "an edit selects its item";
  s.lib->missing = {QStringLiteral("a0")};
  runTask(s->add());
  ASSERT_TRUE(s.result && *s.result);
  EXPECT_EQ((*s.result)->lost, 0);
  ASSERT_EQ((*s.result)->picks.size(), 1u);
  const GalleryPick& pick = (*s.result)->picks[0];
  EXPECT_FALSE(pick.path);
  EXPECT_EQ(pick.name, s->edits()[QStringLiteral("a0")].name);
  EXPECT_FALSE(QImage::fromData(*pick.bytes).isNull());
}

TEST(GalleryViewer, TurningNearTheEndAsksForMoreAndADoubleTapKeepsItsPoint) {
  Screen s(FakeLibrary::withItems(400));
  ASSERT_TRUE(spinUntil([&] { return s->items().size() == 90; }));
  runTask(s->more());
  ASSERT_EQ(s->items().size(), 180u);
  gallery::GalleryViewer viewer(s.screen.get(), 169, [] {});
  viewer.resize(600, 800);
  viewer.show();
  s.lib->log.clear();
  EXPECT_TRUE(viewer.swipeTo(170));
  EXPECT_TRUE(std::none_of(s.lib->log.begin(), s.lib->log.end(), [](const QString& l) { return l.startsWith("page:"); }));
  EXPECT_TRUE(viewer.swipeTo(171));
  ASSERT_TRUE(spinUntil([&] { return s->items().size() == 270; })) << "fewer than 10 left asks for the next page";

  // The picture of a file shows zoomable; a double tap at (100, 40) ends at 2.5 times there.
  viewer.swipeTo(172);
  ASSERT_TRUE(spinUntil([&] { return qobject_cast<gallery::GalleryZoom*>(viewer.page()) != nullptr; }));
  auto* zoomPage = static_cast<gallery::GalleryZoom*>(viewer.page());
  zoomPage->doubleTap(QPointF(100, 40));
  ASSERT_TRUE(spinUntil([&] { return zoomPage->animation()->state() == QAbstractAnimation::Stopped; }));
  EXPECT_NEAR(zoom::largestScale(zoomPage->controller()->value()), 2.5, 1e-9);
  EXPECT_NEAR(QLineF(zoomPage->shownAt(QPointF(100, 40)), QPointF(100, 40)).length(), 0, 1e-9);
  EXPECT_TRUE(viewer.zoomed());
  EXPECT_FALSE(viewer.swipeTo(173)) << "a zoomed picture does not swipe";
  ASSERT_TRUE(viewer.tools()->findChild<QWidget*>(QStringLiteral("viewer-edit-crop")));
  zoomPage->doubleTap(QPointF(100, 40));
  ASSERT_TRUE(spinUntil([&] { return !viewer.zoomed(); }));
  EXPECT_TRUE(viewer.swipeTo(174)) << "a video";
  EXPECT_FALSE(viewer.tools()->findChild<QWidget*>(QStringLiteral("viewer-edit-crop")));
  // Adding with nothing selected adds the item shown.
  EXPECT_TRUE(viewer.swipeTo(173));
  runTask(viewer.add());
  ASSERT_TRUE(s.result && *s.result);
  ASSERT_EQ((*s.result)->picks.size(), 1u);
  EXPECT_EQ(galleryFileName(*(*s.result)->picks[0].path), QStringLiteral("IMG_173.jpg"));
}

}  // namespace
