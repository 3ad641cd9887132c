#pragma once

// The in-app gallery's sources: the device's photo library (a facility this
// desktop does not have, so asking for access fails), the camera and the
// system's own file picker, turned into the gallery's items, albums and picks.
// Uses the core layer for module loading and the platform layer's file dialog.
//
//   PhotoGallery g(nullptr);                     // Linux: no photo library
//   GalleryAccess a = co_await g.access();       // throws
//   std::vector<GalleryPick> p = co_await pickSystemMedia(window);

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QSize>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

enum class GalleryAccess { all, some, none };

struct GalleryAlbum {
  QString id;
  QString name;
  bool isAll = false;
  bool operator==(const GalleryAlbum&) const = default;
};

// One picture or video of the gallery.
class GalleryItem {
 public:
  virtual ~GalleryItem() = default;
  virtual QString id() const = 0;
  virtual bool isVideo() const = 0;
  virtual std::chrono::milliseconds duration() const = 0;
  // A small preview; throws when there is none.
  virtual QCoro::Task<QByteArray> thumb(int size) = 0;
  // A re-encoded full picture, or none.
  virtual QCoro::Task<std::optional<QByteArray>> decoded() = 0;
  // The item's file on this device, or none when it is not kept here.
  virtual QCoro::Task<std::optional<QString>> file() = 0;
};
using GalleryItemPtr = std::shared_ptr<GalleryItem>;

// One item handed to the caller: a device file, or after an edit a name and bytes.
struct GalleryPick {
  std::optional<QString> path;
  std::optional<QString> name;
  std::optional<QByteArray> bytes;
  bool operator==(const GalleryPick&) const = default;
};

// ---- The photo library facility -------------------------------------------------------

// A record of the library: an album, or one of its assets.
struct LibraryAlbum {
  QString id, name;
  bool isAll = false;
  std::optional<int> count;  // none: the library does not know
};
struct LibraryAsset {
  QString id, title;
  bool video = false;
  std::chrono::milliseconds duration{0};
  QSize size;  // after orientation
};
enum class RenditionFormat { jpeg, png };

// What the gallery asks of a device's photo library. Every call may throw.
class PhotoLibrary {
 public:
  virtual ~PhotoLibrary() = default;
  virtual QCoro::Task<GalleryAccess> requestAccess() = 0;
  // Albums ordered newest first; `onlyAll`: the all-items albums only.
  virtual QCoro::Task<std::vector<LibraryAlbum>> albums(bool onlyAll) = 0;
  virtual QCoro::Task<LibraryAlbum> refresh(LibraryAlbum album) = 0;
  // Page `index` of `size` pictures and videos, newest first.
  virtual QCoro::Task<std::vector<LibraryAsset>> page(LibraryAlbum album, int index, int size) = 0;
  virtual QCoro::Task<QByteArray> thumb(QString asset, QSize size, int quality) = 0;
  virtual QCoro::Task<std::optional<QByteArray>> rendition(QString asset, QSize size, RenditionFormat format,
                                                           int quality) = 0;
  virtual QCoro::Task<std::optional<QString>> file(QString asset) = 0;
  // The app's page of the system settings; false where there is none.
  virtual bool openSettings() = 0;
  virtual QCoro::Task<> extendLimited() = 0;
};

// ---- The access object ------------------------------------------------------------------

inline constexpr int kGalleryPageSize = 90;
inline constexpr int kGalleryThumbSide = 300;
inline constexpr int kGalleryThumbQuality = 85;
inline constexpr int kGalleryRenditionQuality = 95;
inline constexpr int kCameraMaxWidth = 3000;
inline constexpr int kCameraQuality = 90;

// The size `decoded` renders a w × h picture at: within 8192 px a side and
// 40 000 000 pixels, never enlarged; empty for a side below 1.
QSize galleryRenditionSize(QSize size);

// The camera: a photo's file, none when cancelled; throws when it fails.
using GalleryCamera = std::function<QCoro::Task<std::optional<QString>>(QWidget* context)>;
// The camera of this computer (velmora-camera beside the app).
QCoro::Task<std::optional<QString>> deviceCamera(QWidget* context);

// One gallery screen's access to the library: no library (null) is this
// desktop's case, where `access` fails.
class PhotoGallery {
 public:
  explicit PhotoGallery(std::shared_ptr<PhotoLibrary> library, GalleryCamera camera = &deviceCamera);

  QCoro::Task<GalleryAccess> access();
  QCoro::Task<std::vector<GalleryAlbum>> albums();
  QCoro::Task<int> count(GalleryAlbum album);
  QCoro::Task<std::vector<GalleryItemPtr>> page(int index, int size, std::optional<GalleryAlbum> album);
  QCoro::Task<std::optional<QString>> camera(QWidget* context);
  bool hasSettings() const;
  bool openSettings();
  QCoro::Task<> extendLimited();

 private:
  PhotoLibrary& _lib();
  std::shared_ptr<PhotoLibrary> _shared() const;
  // What the awaits learn: shared with the calls in flight, which may end
  // after this object.
  struct Known {
    std::optional<LibraryAlbum> allPath;
    QHash<QString, LibraryAlbum> paths;
  };
  std::shared_ptr<PhotoLibrary> _library;
  GalleryCamera _camera;
  std::shared_ptr<Known> _known = std::make_shared<Known>();
};

// The system's picker for several pictures and videos; one path pick per file,
// none when cancelled.
QCoro::Task<std::vector<GalleryPick>> pickSystemMedia(QWidget* context);
QString galleryFileName(const QString& file);
// The whole file; throws when it cannot be read or is over 256 MB.
QByteArray readGalleryFileBytes(const QString& file);
// A photo just taken: "camera-" and the number.
GalleryItemPtr makeShotItem(QString file, int number);
