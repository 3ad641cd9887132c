#include "state/photo_shrink.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <vector>

#include "platform/async.h"
#include "run_task.h"
#include "core/image_dimensions.h"
#include "core/image_test_bytes.h"

namespace {

using namespace photo_pack;
using namespace imgtest;
using vtest::runTask;

QByteArray formatOf(const QByteArray& bytes) {
  QBuffer buf;
  buf.setData(bytes);
  buf.open(QIODevice::ReadOnly);
  return QImageReader::imageFormat(&buf);
}

QImage decoded(const QByteArray& bytes) {
  QImage img;
  img.loadFromData(bytes);
  return img;
}

bool near(QColor a, QColor b, int tolerance = 48) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

std::optional<ShrinkResult> shrink(std::optional<QByteArray> bytes, const QString& name,
                                   const QString& path = {}, PhotoPacker pack = {}) {
  return runTask(shrinkPhotoForUpload(std::move(bytes), name, path, std::move(pack)));
}

// A packer that answers `size` bytes and counts its calls.
struct FakePacker {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<QByteArray> seen = std::make_shared<QByteArray>();
  PhotoPacker make(qsizetype size) const {
    return [calls = calls, seen = seen, size](const QString&, const QByteArray& in) {
      ++*calls;
      *seen = in;
      return std::optional<ShrinkResult>(
          ShrinkResult{QByteArray(size, 'r'), QStringLiteral("packed.jpg")});
    };
  }
};

TEST(PhotoShrink, ExtensionsAreCutAtTheLastDot) {
  const std::pair<const char*, const char*> exts[] = {{"photo.JPG", "jpg"},
                                                      {"archive.tar.GZ", "gz"},
                                                      {"noext", ""},
                                                      {".hidden", "hidden"},
                                                      {"trailing.", ""}};
  for (const auto& [name, ext] : exts)
    EXPECT_EQ(_extOf(QString::fromUtf8(name)), QString::fromUtf8(ext)) << name;
  const std::array<std::array<const char*, 3>, 5> replaced = {
      {{"scan.png", "jpg", "scan.jpg"},
       {"a.b.webp", "png", "a.b.png"},
       {".png", "jpg", ".png.jpg"},
       {"noext", "jpg", "noext.jpg"},
       {"trailing.", "jpg", "trailing.jpg"}}};
  for (const auto& [name, ext, want] : replaced)
    EXPECT_EQ(_replaceExt(QString::fromUtf8(name), QString::fromUtf8(ext)), QString::fromUtf8(want))
        << name;
}

TEST(PhotoShrink, TakesOnlyResultsUnder85PercentOfFilesFromTheSmallestSize) {
  struct Case {
    qsizetype input, result;
    bool packed, taken;
  };
  const Case cases[] = {
      {1'228'799, 1, false, false},        {1'228'800, 1'044'479, true, true},
      {1'228'800, 1'044'480, true, false}, {6'000'000, 5'100'000, true, false},
      {6'000'000, 5'099'999, true, true},  {6'000'000, 0, true, false},
  };
  for (const auto& c : cases) {
    FakePacker packer;
    const auto out =
        shrink(QByteArray(c.input, 'i'), QStringLiteral("IMG_1.jpg"), {}, packer.make(c.result));
    EXPECT_EQ(*packer.calls, c.packed ? 1 : 0) << c.input << " -> " << c.result;
    ASSERT_EQ(out.has_value(), c.taken) << c.input << " -> " << c.result;
    if (out) {
      EXPECT_EQ(out->bytes.size(), c.result);
      EXPECT_EQ(out->name, QStringLiteral("packed.jpg"));
    }
  }
}

TEST(PhotoShrink, OnlyPhotoExtensionsAreTried) {
  const QByteArray big(1'300'000, 'i');
  const std::pair<const char*, bool> names[] = {
      {"clip.MP4", false}, {"photo.HEIC", false},  {"anim.gif", false},
      {"scan.pdf", false}, {"notes", false},       {"photo.JPEG", true},
      {"scan.PNG", true},  {"sticker.webp", true}, {"IMG.jpg", true}};
  for (const auto& [name, tried] : names) {
    FakePacker packer;
    const auto out = shrink(big, QString::fromUtf8(name), {}, packer.make(10));
    EXPECT_EQ(*packer.calls, tried ? 1 : 0) << name;
    EXPECT_EQ(out.has_value(), tried) << name;
  }
}

TEST(PhotoShrink, ReadsFilesOnDiskWithinTheirLengthLimits) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto write = [&](const QString& name, qint64 size, bool sparse = false) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    if (sparse) {
      EXPECT_TRUE(f.resize(size));
    } else {
      QByteArray data(size, 'd');
      if (size > 0) data[0] = 'D';
      f.write(data);
    }
    return f.fileName();
  };
  const QString exact = write(QStringLiteral("exact.jpg"), kMinShrinkBytes);
  const QString under = write(QStringLiteral("under.jpg"), kMinShrinkBytes - 1);
  const QString over = write(QStringLiteral("over.jpg"), kMaxReadBytes + 1, true);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.jpg")));

  FakePacker packer;
  ASSERT_TRUE(shrink(std::nullopt, QStringLiteral("exact.jpg"), exact, packer.make(10)));
  EXPECT_EQ(packer.seen->size(), kMinShrinkBytes);
  EXPECT_EQ(packer.seen->at(0), 'D');
  for (const QString& path : {under, over, dir.filePath(QStringLiteral("folder.jpg")),
                              dir.filePath(QStringLiteral("missing.jpg")), QString()})
    EXPECT_FALSE(shrink(std::nullopt, QStringLiteral("x.jpg"), path, packer.make(10)))
        << path.toStdString();
  EXPECT_EQ(*packer.calls, 1);
  // Bytes in memory win over the path.
  ASSERT_TRUE(shrink(QByteArray(kMinShrinkBytes + 5, 'm'), QStringLiteral("x.jpg"), exact,
                     packer.make(10)));
  EXPECT_EQ(packer.seen->size(), kMinShrinkBytes + 5);

  EXPECT_EQ(readPhotoBytesForShrink(write(QStringLiteral("empty.jpg"), 0)), std::nullopt);
  EXPECT_EQ(readPhotoBytesForShrink(over), std::nullopt);
  EXPECT_EQ(readPhotoBytesForShrink(under)->size(), kMinShrinkBytes - 1);
  EXPECT_FALSE(nativeShrinkPhoto(exact).handled);
}

TEST(PhotoShrink, AFailingPackerGivesNoResult) {
  PhotoPacker throws = [](const QString&, const QByteArray&) -> std::optional<ShrinkResult> {
    throw std::runtime_error("decoder blew up");
  };
  EXPECT_EQ(shrink(QByteArray(kMinShrinkBytes, 'i'), QStringLiteral("x.png"), {}, throws),
            std::nullopt);
  EXPECT_EQ(photoTasksRunning(), 0);
}

// A picture with a red block in its stored top-left corner.
QImage markedNoise(int w, int h) {
  QImage img = noise(w, h);
  QPainter(&img).fillRect(0, 0, w / 10, h / 10, Qt::red);
  return img;
}

TEST(PhotoShrink, ATurnedJpegComesOutUprightAt2560) {
  const QByteArray jpeg =
      withJpegSegment(encoded(markedNoise(4000, 3000), "jpeg", 75), exifApp1(6));
  ASSERT_GE(jpeg.size(), kMinShrinkBytes);
  const auto out = shrink(jpeg, QStringLiteral("IMG_2041.jpg"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name, QStringLiteral("IMG_2041.jpg"));
  EXPECT_EQ(formatOf(out->bytes), "jpeg");
  EXPECT_LT(out->bytes.size() * 100, jpeg.size() * 85);
  EXPECT_EQ(image_dims::peekImageDimensions(out->bytes), (image_dims::Dimensions{1920, 2560}));
  EXPECT_EQ(image_dims::jpegFrame(out->bytes)->orientation, 1) << "no orientation left";
  // Turned a quarter clockwise: the stored top-left block is now top-right.
  const QImage img = decoded(out->bytes);
  EXPECT_TRUE(near(img.pixelColor(1920 - 96, 128), Qt::red));
  EXPECT_FALSE(near(img.pixelColor(96, 128), Qt::red));
}

QImage withTransparentCorners(int w, int h) {
  QImage img = noise(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      img.setPixel(x, y, 0);
      img.setPixel(w - 1 - x, h - 1 - y, 0);
    }
  return img;
}

TEST(PhotoShrink, PacksPicturesByTheirTransparencyAndSize) {
  QImage opaqueWithAlpha = noise(300, 200, QImage::Format_ARGB32);
  const QByteArray png = encoded(noise(300, 200), "png");
  struct Case {
    const char* what;
    QString name;
    QByteArray bytes;
    std::optional<QString> name2;  // none: no result
    QByteArray format;
    QSize size;
  };
  const Case cases[] = {
      {"opaque png", "scan.png", png, "scan.jpg", "jpeg", {300, 200}},
      {"png with an alpha channel and no transparency",
       "a.png",
       encoded(opaqueWithAlpha, "png"),
       "a.jpg",
       "jpeg",
       {300, 200}},
      {"wide transparent png",
       "Wide.PNG",
       encoded(withTransparentCorners(2600, 100), "png"),
       "Wide.PNG",
       "png",
       {2560, 98}},
      {"tall transparent png",
       "tall.png",
       encoded(withTransparentCorners(100, 3000), "png"),
       "tall.png",
       "png",
       {85, 2560}},
      {"small transparent png",
       "s.png",
       encoded(withTransparentCorners(300, 200), "png"),
       std::nullopt,
       {},
       {}},
      {"opaque webp",
       "pic.webp",
       encoded(noise(300, 200), "webp", 90),
       "pic.jpg",
       "jpeg",
       {300, 200}},
      {"wide transparent webp",
       "pic.webp",
       encoded(withTransparentCorners(2600, 100), "webp", 100),
       "pic.png",
       "png",
       {2560, 98}},
      {"large opaque png",
       "big.png",
       encoded(noise(3000, 1000), "png"),
       "big.jpg",
       "jpeg",
       {2560, 853}},
      {"animated png",
       "a.png",
       withPngChunk(png, pngChunk("acTL", be32(2) + be32(0))),
       std::nullopt,
       {},
       {}},
      {"png bytes named jpg", "a.jpg", png, std::nullopt, {}, {}},
      {"jpeg bytes named png", "a.png", encoded(noise(300, 200), "jpeg"), std::nullopt, {}, {}},
      {"broken png", "b.png", png.left(png.size() / 2), std::nullopt, {}, {}},
      {"other extension", "a.bmp", encoded(noise(300, 200), "bmp"), std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.isEmpty()) << c.what;
    const auto out = packPhoto(c.name, c.bytes);
    ASSERT_EQ(out.has_value(), c.name2.has_value()) << c.what;
    if (!out) continue;
    EXPECT_EQ(out->name, *c.name2) << c.what;
    EXPECT_EQ(formatOf(out->bytes), c.format) << c.what;
    const QImage img = decoded(out->bytes);
    EXPECT_EQ(img.size(), c.size) << c.what;
    if (c.format == "png") {
      EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << c.what;
    }
  }
}

// Four coloured quarters tell every turn and mirror apart.
QImage quarters() {
  QImage img(400, 200, QImage::Format_RGB32);
  QPainter p(&img);
  p.fillRect(0, 0, 200, 100, Qt::red);
  p.fillRect(200, 0, 200, 100, Qt::green);
  p.fillRect(0, 100, 200, 100, Qt::blue);
  p.fillRect(200, 100, 200, 100, Qt::white);
  return img;
}

std::array<QColor, 4> cornersOf(const QImage& img) {
  const int w = img.width(), h = img.height();
  return {img.pixelColor(w / 4, h / 4), img.pixelColor(3 * w / 4, h / 4),
          img.pixelColor(w / 4, 3 * h / 4), img.pixelColor(3 * w / 4, 3 * h / 4)};
}

// The orientation of a PNG's eXIf chunk turns it as the JPEG reader turns a
// JPEG with the same EXIF orientation.
TEST(PhotoShrink, PngOrientationMatchesTheJpegReadersForAllEight) {
  const QByteArray png = encoded(quarters(), "png");
  const QByteArray jpeg = encoded(quarters(), "jpeg", 95);
  for (uint32_t o = 1; o <= 8; ++o) {
    const auto fromPng =
        packPhoto(QStringLiteral("q.png"), withPngChunk(png, pngChunk("eXIf", tiff(o, false))));
    const auto fromJpeg = packPhoto(QStringLiteral("q.jpg"), withJpegSegment(jpeg, exifApp1(o)));
    ASSERT_TRUE(fromPng && fromJpeg) << o;
    const QImage a = decoded(fromPng->bytes), b = decoded(fromJpeg->bytes);
    EXPECT_EQ(a.size(), o >= 5 ? QSize(200, 400) : QSize(400, 200)) << o;
    EXPECT_EQ(a.size(), b.size()) << o;
    const auto ca = cornersOf(a), cb = cornersOf(b);
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(near(ca[i], cb[i])) << "orientation " << o << " quarter " << i;
  }
  // 6 turns a quarter clockwise: the bottom-left (blue) comes to the top-left.
  const QImage six = decoded(
      packPhoto(QStringLiteral("q.png"), withPngChunk(png, pngChunk("eXIf", tiff(6))))->bytes);
  EXPECT_TRUE(near(cornersOf(six)[0], Qt::blue));
  EXPECT_TRUE(near(cornersOf(six)[1], Qt::red));
}

// Headers that declare more pixels than a decode may hold are sent as they
// are, without allocating the picture.
TEST(PhotoShrink, HugeDeclaredPicturesAreNotDecoded) {
  const QByteArray huge = pngHeader(60000, 60000);
  EXPECT_EQ(packPhoto(QStringLiteral("huge.png"), huge), std::nullopt);
  // Grown past the smallest shrunk size with an ancillary chunk.
  const QByteArray padded = withPngChunk(huge, pngChunk("zTXt", QByteArray(1'300'000, 'z')));
  EXPECT_EQ(shrink(padded, QStringLiteral("huge.png")), std::nullopt);
  EXPECT_EQ(
      packPhoto(QStringLiteral("huge.webp"), riff(QByteArray("VP8X") + le32(10) +
                                                  QByteArray(4, '\0') + le24(16383) + le24(16383))),
      std::nullopt);
  EXPECT_EQ(packPhoto(QStringLiteral("huge.jpg"),
                      jpegHeader(60000, 60000, {}, 0xC2) + QByteArray(64, '\x11')),
            std::nullopt);
  // A sequential JPEG decodes at an eighth of its size; this one has no tables.
  EXPECT_EQ(packPhoto(QStringLiteral("huge.jpg"),
                      jpegHeader(60000, 60000) + QByteArray("\xFF\xDA\x00\x02", 4)),
            std::nullopt);
  EXPECT_EQ(packPhoto(QStringLiteral("none.jpg"), QByteArray("\xFF\xD8\xFF\xD9", 4)), std::nullopt);
}

TEST(PhotoShrink, RealAlphaIsACornerOrAGridSampleBelow250) {
  auto argb = [](int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(qRgba(9, 9, 9, 255));
    return img;
  };
  EXPECT_FALSE(_hasRealAlpha(noise(100, 100)));
  EXPECT_FALSE(_hasRealAlpha(QImage()));
  EXPECT_FALSE(_hasRealAlpha(argb(640, 640)));
  for (const QPoint corner : {QPoint(0, 0), QPoint(639, 0), QPoint(0, 479), QPoint(639, 479)}) {
    QImage img = argb(640, 480);
    img.setPixel(corner, qRgba(9, 9, 9, 249));
    EXPECT_TRUE(_hasRealAlpha(img)) << corner.x() << "," << corner.y();
    img.setPixel(corner, qRgba(9, 9, 9, 250));
    EXPECT_FALSE(_hasRealAlpha(img)) << corner.x() << "," << corner.y();
  }
  // 640 × 480: the step is 7; (7, 14) is on the grid, (5, 5) between its points.
  QImage onGrid = argb(640, 480), offGrid = argb(640, 480);
  onGrid.setPixel(7, 14, qRgba(0, 0, 0, 0));
  offGrid.setPixel(5, 5, qRgba(0, 0, 0, 0));
  EXPECT_TRUE(_hasRealAlpha(onGrid));
  EXPECT_FALSE(_hasRealAlpha(offGrid));
  // Sixteen bits: 64249 / 65535 · 255 is just below 250.
  QImage deep(8, 8, QImage::Format_RGBA64);
  deep.fill(QColor::fromRgba64(100, 100, 100, 65535));
  deep.setPixelColor(7, 7, QColor::fromRgba64(100, 100, 100, 64249));
  EXPECT_TRUE(_hasRealAlpha(deep));
  deep.setPixelColor(7, 7, QColor::fromRgba64(100, 100, 100, 64250));
  EXPECT_FALSE(_hasRealAlpha(deep));
}

// Jobs that wait on the test: gates[i] lets job i end.
struct Jobs {
  std::array<std::binary_semaphore, 4> gates{std::binary_semaphore(0), std::binary_semaphore(0),
                                             std::binary_semaphore(0), std::binary_semaphore(0)};
  std::mutex m;
  std::vector<int> started;
  std::atomic<int> inFlight{0};
  std::atomic<int> mostInFlight{0};
  std::vector<int> finished;  // UI thread

  std::size_t startedCount() {
    std::lock_guard lock(m);
    return started.size();
  }
  int startedAt(std::size_t i) {
    std::lock_guard lock(m);
    return started.at(i);
  }
  void openAll() {
    for (auto& g : gates) g.release();
  }
};

QCoro::Task<> photoJob(std::shared_ptr<Jobs> jobs, int i) {
  std::function<int()> job = [jobs, i] {
    {
      std::lock_guard lock(jobs->m);
      jobs->started.push_back(i);
    }
    const int now = ++jobs->inFlight;
    for (int most = jobs->mostInFlight;
         now > most && !jobs->mostInFlight.compare_exchange_weak(most, now);) {
    }
    jobs->gates[i].acquire();
    --jobs->inFlight;
    return i;
  };
  auto task = runPhotoTask(std::move(job));
  const int v = co_await std::move(task);
  jobs->finished.push_back(v);
}

TEST(PhotoTasks, TwoRunAtOnceAndTheRestWaitInArrivalOrder) {
  auto jobs = std::make_shared<Jobs>();
  struct Release {
    std::shared_ptr<Jobs> jobs;
    ~Release() {
      if (jobs->finished.size() < 4) jobs->openAll();  // never leave a photo thread blocked
    }
  } release{jobs};
  std::vector<std::shared_ptr<platform::Completion>> all;
  for (int i = 0; i < 4; ++i) all.push_back(platform::Completion::start(photoJob(jobs, i)));
  ASSERT_TRUE(vtest::spinUntil([&] { return jobs->startedCount() == 2; }));
  EXPECT_EQ(photoTasksRunning(), 2);

  jobs->gates[0].release();
  ASSERT_TRUE(vtest::spinUntil([&] { return jobs->startedCount() == 3; }));
  EXPECT_EQ(jobs->startedAt(2), 2);
  jobs->gates[1].release();
  ASSERT_TRUE(vtest::spinUntil([&] { return jobs->startedCount() == 4; }));
  EXPECT_EQ(jobs->startedAt(3), 3);
  jobs->gates[2].release();
  jobs->gates[3].release();
  runTask(platform::whenAll(all));
  EXPECT_EQ(jobs->mostInFlight, 2);
  EXPECT_EQ(photoTasksRunning(), 0);
  EXPECT_EQ(jobs->finished.size(), 4u);
}

TEST(PhotoTasks, AnErrorReachesTheCallerAndFreesThePlace) {
  std::function<int()> fails = []() -> int { throw std::runtime_error("no"); };
  for (int i = 0; i < 3; ++i) EXPECT_THROW(runTask(runPhotoTask(fails)), std::runtime_error);
  std::function<int()> works = [] { return 5; };
  EXPECT_EQ(runTask(runPhotoTask(works)), 5);
  EXPECT_EQ(photoTasksRunning(), 0);
}

}  // namespace
