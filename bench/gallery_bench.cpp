// A fling through the gallery grid over 2,700 items (30 pages of 90, previews
// decoded at 300 px off the UI thread): per frame the grid scrolls 90 px and
// paints, against the 16.7 ms of one 60 Hz frame. Mean and 99th percentile
// are printed as ratios to the frame.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_report.h"
#include "frame_spread.h"
#include "gallery/gallery_screen.h"
#include "platform/async.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr int kItems = 2700;
constexpr int kStep = 90;
constexpr double kFrameMs = 1000.0 / 60;

// A library whose previews are ready-made photos of 300 × 225.
struct BenchLibrary : PhotoLibrary {
  QByteArray preview;
  BenchLibrary() {
    QImage image(300, 225, QImage::Format_RGB32);
    QPainter p(&image);
    for (int y = 0; y < 225; y += 15)
      for (int x = 0; x < 300; x += 15) p.fillRect(x, y, 15, 15, QColor::fromHsv((x + y) % 360, 160, 200));
    p.end();
    QBuffer buffer(&preview);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
  }
  QCoro::Task<GalleryAccess> requestAccess() override { co_return GalleryAccess::all; }
  QCoro::Task<std::vector<LibraryAlbum>> albums(bool) override {
    co_return std::vector<LibraryAlbum>{{QStringLiteral("all"), QStringLiteral("Recents"), true, kItems}};
  }
  QCoro::Task<LibraryAlbum> refresh(LibraryAlbum album) override { co_return album; }
  QCoro::Task<std::vector<LibraryAsset>> page(LibraryAlbum, int index, int size) override {
    std::vector<LibraryAsset> out;
    for (int i = index * size; i < std::min(kItems, (index + 1) * size); ++i)
      out.push_back(LibraryAsset{QStringLiteral("a%1").arg(i), QStringLiteral("IMG_%1.jpg").arg(i), i % 7 == 3,
                                 std::chrono::milliseconds(i % 7 == 3 ? 42000 : 0), QSize(4000, 3000)});
    co_return out;
  }
  QCoro::Task<QByteArray> thumb(QString, QSize, int) override { co_return QByteArray(preview); }
  QCoro::Task<std::optional<QByteArray>> rendition(QString, QSize, RenditionFormat, int) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> file(QString) override { co_return std::nullopt; }
  bool openSettings() override { return false; }
  QCoro::Task<> extendLimited() override { co_return; }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  auto gallery = std::make_shared<PhotoGallery>(std::make_shared<BenchLibrary>());
  gallery::GalleryScreen screen(gallery, [](std::optional<GalleryResult>) {});
  screen.resize(600, 900);
  screen.show();
  for (int guard = 0; !screen.ended() && guard < 100; ++guard) {
    platform::quietly(screen.more());
    QCoreApplication::processEvents();
  }
  QScrollArea* scroll = screen.findChild<QScrollArea*>();
  if (!scroll || screen.items().size() != std::size_t(kItems)) {
    std::printf("the grid did not fill: %zu items\n", screen.items().size());
    return 1;
  }
  QCoreApplication::processEvents();
  QImage frame(scroll->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  QScrollBar* bar = scroll->verticalScrollBar();
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass asks for the previews; their decodes land between frames.
    for (int y = 0; y <= bar->maximum(); y += kStep) {
      QElapsedTimer timer;
      timer.start();
      bar->setValue(y);
      scroll->viewport()->render(&frame);
      if (pass == 1 || y > 0) ms.push_back(double(timer.nsecsElapsed()) / 1e6);
      QCoreApplication::processEvents();
    }
  }
  const auto [mean, p99, max, count] = spreadOf(ms);
  std::printf("fling through a gallery of %d items (%zu frames of %d px): mean %.2f ms, p99 %.2f ms per frame\n",
              kItems, ms.size(), kStep, mean, p99);
  reportRatio("gallery-fling-mean/frame", mean, kFrameMs, Want::AtMost, 0.5);
  reportRatio("gallery-fling-p99/frame", p99, kFrameMs, Want::AtMost, 0.5);
  return 0;
}
