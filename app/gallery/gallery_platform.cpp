#include "gallery/gallery_platform.h"

#include <QFile>
#include <QFileInfo>
#include <QCoroSignal>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <stdexcept>

#include "core/module_entry.h"
#include "gallery/camera_entry.h"
#include "platform/file_dialogs.h"

namespace {

constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

// An item of the photo library.
class Asset : public GalleryItem {
 public:
  Asset(std::shared_ptr<PhotoLibrary> library, LibraryAsset asset)
      : _library(std::move(library)), _asset(std::move(asset)) {}
  QString id() const override { return _asset.id; }
  bool isVideo() const override { return _asset.video; }
  std::chrono::milliseconds duration() const override { return _asset.duration; }
  QCoro::Task<QByteArray> thumb(int) override {
    // The library's preview is one size, whatever is asked.
    auto library = _library;
    auto asked = library->thumb(_asset.id, QSize(kGalleryThumbSide, kGalleryThumbSide), kGalleryThumbQuality);
    QByteArray bytes = co_await std::move(asked);
    co_return bytes;
  }
  QCoro::Task<std::optional<QByteArray>> decoded() override {
    const QSize size = galleryRenditionSize(_asset.size);
    if (size.isEmpty()) co_return std::nullopt;
    const RenditionFormat format =
        _asset.title.toLower().endsWith(QStringLiteral(".png")) ? RenditionFormat::png : RenditionFormat::jpeg;
    auto library = _library;
    auto asked = library->rendition(_asset.id, size, format, kGalleryRenditionQuality);
    std::optional<QByteArray> bytes = co_await std::move(asked);
    co_return bytes;
  }
  QCoro::Task<std::optional<QString>> file() override {
    auto library = _library;
    auto asked = library->file(_asset.id);
    std::optional<QString> path = co_await std::move(asked);
    co_return path;
  }

 private:
  std::shared_ptr<PhotoLibrary> _library;
  LibraryAsset _asset;
};

// A photo taken with the camera since the screen opened.
class Shot : public GalleryItem {
 public:
  Shot(QString file, int number) : _file(std::move(file)), _id(QStringLiteral("camera-") + QString::number(number)) {}
  QString id() const override { return _id; }
  bool isVideo() const override { return false; }
  std::chrono::milliseconds duration() const override { return std::chrono::milliseconds(0); }
  QCoro::Task<QByteArray> thumb(int) override { co_return readGalleryFileBytes(_file); }
  QCoro::Task<std::optional<QByteArray>> decoded() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> file() override { co_return std::optional<QString>(_file); }

 private:
  QString _file, _id;
};

}  // namespace

QSize galleryRenditionSize(QSize size) {
  const qint64 w = size.width(), h = size.height();
  if (w < 1 || h < 1) return {};
  const double s = std::min({8192.0 / double(std::max(w, h)), std::sqrt(40'000'000.0 / (double(w) * double(h))), 1.0});
  return QSize(std::max(1, int(std::floor(double(w) * s))), std::max(1, int(std::floor(double(h) * s))));
}

PhotoGallery::PhotoGallery(std::shared_ptr<PhotoLibrary> library, GalleryCamera camera)
    : _library(std::move(library)), _camera(std::move(camera)) {}

PhotoLibrary& PhotoGallery::_lib() { return *_shared(); }

std::shared_ptr<PhotoLibrary> PhotoGallery::_shared() const {
  if (!_library) throw std::runtime_error("no photo library on this device");
  return _library;
}

QCoro::Task<GalleryAccess> PhotoGallery::access() {
  auto asked = _lib().requestAccess();
  const GalleryAccess answer = co_await std::move(asked);
  co_return answer;
}

QCoro::Task<std::vector<GalleryAlbum>> PhotoGallery::albums() {
  // The library and what is known of it outlive this object across the awaits.
  const std::shared_ptr<PhotoLibrary> library = _shared();
  const std::shared_ptr<Known> known = _known;
  auto asked = library->albums(false);
  const std::vector<LibraryAlbum> records = co_await std::move(asked);
  std::vector<GalleryAlbum> all, others;
  known->paths.clear();
  for (const LibraryAlbum& r : records) {
    known->paths.insert(r.id, r);
    if (r.isAll)
      all.push_back(GalleryAlbum{r.id, QStringLiteral("Все фото"), true});
    else
      others.push_back(GalleryAlbum{r.id, r.name, false});
  }
  all.insert(all.end(), others.begin(), others.end());
  co_return all;
}

QCoro::Task<int> PhotoGallery::count(GalleryAlbum album) {
  const auto it = _known->paths.constFind(album.id);
  if (it == _known->paths.constEnd()) co_return 0;
  co_return std::max(0, it->count.value_or(0));
}

QCoro::Task<std::vector<GalleryItemPtr>> PhotoGallery::page(int index, int size, std::optional<GalleryAlbum> album) {
  const std::shared_ptr<PhotoLibrary> library = _shared();
  const std::shared_ptr<Known> known = _known;
  std::optional<LibraryAlbum> record;
  if (album && !album->isAll && known->paths.contains(album->id)) {
    record = known->paths.value(album->id);
    if (index == 0) {
      try {
        auto fresh = library->refresh(*record);
        record = co_await std::move(fresh);
        known->paths.insert(record->id, *record);
      } catch (const std::exception&) {
        // A refresh that fails keeps the record it had.
      }
    }
  }
  if (!record) {
    if (index == 0 || !known->allPath) {
      auto asked = library->albums(true);
      const std::vector<LibraryAlbum> alls = co_await std::move(asked);
      known->allPath = alls.empty() ? std::nullopt : std::optional<LibraryAlbum>(alls.front());
    }
    record = known->allPath;
  }
  std::vector<GalleryItemPtr> out;
  if (!record) co_return out;
  auto asked = library->page(*record, index, size);
  const std::vector<LibraryAsset> assets = co_await std::move(asked);
  out.reserve(assets.size());
  for (const LibraryAsset& a : assets) out.push_back(std::make_shared<Asset>(library, a));
  co_return out;
}

QCoro::Task<std::optional<QString>> PhotoGallery::camera(QWidget* context) {
  if (!_camera) throw std::runtime_error("no camera");
  auto shot = _camera(context);
  std::optional<QString> file = co_await std::move(shot);
  co_return file;
}

bool PhotoGallery::hasSettings() const { return false; }

bool PhotoGallery::openSettings() { return _library && _library->openSettings(); }

QCoro::Task<> PhotoGallery::extendLimited() {
  if (!_library) co_return;
  auto asked = _library->extendLimited();
  co_await std::move(asked);
}

QCoro::Task<std::vector<GalleryPick>> pickSystemMedia(QWidget* context) {
  const QStringList paths = platform::askOpenFiles(
      context, QStringLiteral("Системная галерея"),
      QStringLiteral("Фото и видео (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.heic *.mp4 *.mov *.webm *.mkv)"));
  std::vector<GalleryPick> out;
  for (const QString& p : paths) out.push_back(GalleryPick{p, std::nullopt, std::nullopt});
  co_return out;
}

QString galleryFileName(const QString& file) { return QFileInfo(file).fileName(); }

QByteArray readGalleryFileBytes(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("the file cannot be read");
  if (f.size() > kMaxFileBytes) throw std::runtime_error("the file is too large");
  return f.readAll();
}

GalleryItemPtr makeShotItem(QString file, int number) { return std::make_shared<Shot>(std::move(file), number); }

QCoro::Task<std::optional<QString>> deviceCamera(QWidget* /*context*/) {
  static core::ModuleEntry library(QStringLiteral("velmora-camera"), VELMORA_CAMERA_ENTRY_SYMBOL);
  QString why;
  const auto entry = library.get<VelmoraCameraEntry>(QString(), &why);
  if (!entry) throw std::runtime_error(("camera unavailable: " + why).toStdString());
  std::shared_ptr<gallery::CameraShot> shot(entry());
  // The shot's answer rings this timer; the wait is on its signal.
  auto ring = std::make_shared<QTimer>();
  ring->setSingleShot(true);
  auto answer = std::make_shared<std::pair<std::optional<QString>, QString>>();
  auto answered = std::make_shared<bool>(false);
  shot->start([ring, answer, answered](std::optional<QString> file, QString why) {
    *answer = {std::move(file), std::move(why)};
    *answered = true;
    ring->start(0);
  });
  if (!*answered) co_await qCoro(ring.get(), &QTimer::timeout);
  if (!answer->first) throw std::runtime_error(("camera failed: " + answer->second).toStdString());
  co_return std::optional<QString>(*answer->first);
}
