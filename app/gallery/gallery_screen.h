#pragma once

// The in-app gallery picker: asks for the photo library first (a refusal, or
// a device without one, shows the way to the system's picker), then a grid of
// the library, newest first, loaded 90 at a time, with the camera tile, an
// ordered selection kept across albums, the albums sheet and its own viewer
// whose tools edit a picture on the way. Uses the kit, the platform's file
// dialog and the photo editor.
//
//   std::optional<GalleryResult> r = co_await showGallery(window);
//   // r->lost items could not be taken; r->picks go to the composer

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gallery/gallery_platform.h"
#include "photo_editor/photo_editor.h"
#include "platform/task_set.h"

class AppButton;
class KitLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;

struct GalleryResult {
  int lost = 0;
  std::vector<GalleryPick> picks;
};

// Opens the gallery over context's window; none when left without adding.
QCoro::Task<std::optional<GalleryResult>> showGallery(QWidget* context,
                                                      std::shared_ptr<PhotoLibrary> library = nullptr);

// floor(width / 135), 3 to 8.
int galleryColumnCount(qreal width);
// False for GIFs.
bool galleryEditable(const QString& name);
// "1:15", "0:03", "61:40".
QString galleryDuration(std::chrono::milliseconds d);

namespace gallery {

class GalleryGrid;

// A preview: asked once per id; decoded at 300 px off the UI thread.
struct Thumb {
  bool done = false;
  QImage image;  // null: none (a failed preview)
  // Its middle cut and scaled to the grid's cell in device pixels, made at
  // its first paint at that size: a frame draws it unscaled.
  QImage cell{};
};

class GalleryScreen : public QWidget {
  Q_OBJECT
 public:
  GalleryScreen(std::shared_ptr<PhotoGallery> gallery, std::function<void(std::optional<GalleryResult>)> finish,
                QWidget* parent = nullptr);
  ~GalleryScreen() override;

  const std::optional<GalleryAccess>& access() const { return _access; }
  const std::vector<GalleryItemPtr>& items() const { return _items; }
  const std::vector<QString>& selected() const { return _selected; }
  const QHash<QString, EditedPhoto>& edits() const { return _edits; }
  const std::optional<GalleryAlbum>& album() const { return _album; }
  bool ended() const { return _ended; }
  bool loadingPage() const { return _loadingPage; }
  bool busy() const { return _busy; }
  int generation() const { return _generation; }
  int shotsShown() const { return _shotsShown; }
  const QString& notice() const { return _notice; }
  GalleryGrid* grid() const { return _grid; }
  // The preview of an item, asked for the first time here.
  Thumb& thumbOf(const GalleryItemPtr& item);
  // The 1-based place of an id in the selection; 0 when not selected.
  int numberOf(const QString& id) const;

  void toggle(const GalleryItemPtr& item);
  QCoro::Task<> more();
  QCoro::Task<> add();
  QCoro::Task<> edit(QPointer<QWidget> viewer, GalleryItemPtr item, PhotoMode mode);
  QCoro::Task<> camera();
  QCoro::Task<> system();
  QCoro::Task<> albums();
  QCoro::Task<> showAlbum(std::optional<GalleryAlbum> album);
  QCoro::Task<> open(GalleryItemPtr item);
  QCoro::Task<> reload();
  // The add bar: the key prefix, on a dark look in the viewer.
  AppButton* bar(const QString& prefix, std::function<void()> action, bool dark, QWidget* parent);

 Q_SIGNALS:
  void changed();  // the selection, items, edits or busy flag moved

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> _start();
  QWidget* _buildAppBar();
  QWidget* _buildRefused();
  QWidget* _buildBrowsing();
  void _restart();
  void _say(const QString& text);
  void _sync();
  void _setBusy(bool busy);
  void _finish(std::optional<GalleryResult> result);

  std::shared_ptr<PhotoGallery> _gallery;
  std::function<void(std::optional<GalleryResult>)> _finishFn;
  bool _closed = false;

  std::optional<GalleryAccess> _access;
  std::vector<GalleryItemPtr> _items;
  bool _loadingPage = false;
  bool _ended = false;
  QHash<QString, Thumb> _thumbs;
  std::vector<QString> _selected;
  QHash<QString, EditedPhoto> _edits;
  bool _busy = false;
  std::optional<GalleryAlbum> _album;
  std::vector<GalleryItemPtr> _shots;
  int _shotCount = 0;
  int _shotsShown = 0;
  int _generation = 0;
  QHash<QString, GalleryItemPtr> _remembered;
  QString _notice;

  KitLabel* _title = nullptr;
  AppButton* _albumsButton = nullptr;
  KitLabel* _count = nullptr;
  QStackedWidget* _body = nullptr;
  QWidget* _banner = nullptr;
  QScrollArea* _scroll = nullptr;
  GalleryGrid* _grid = nullptr;
  AppButton* _add = nullptr;
  KitLabel* _empty = nullptr;
  QWidget* _toast = nullptr;
  KitLabel* _toastLabel = nullptr;
  QTimer* _toastTimer = nullptr;
  friend class GalleryGrid;
  platform::TaskSet _tasks;  // its library loads; they are aborted with it
};

// The grid: one painted widget; cell 0 is the camera tile with all items shown.
class GalleryGrid : public QWidget {
 public:
  explicit GalleryGrid(GalleryScreen* screen);
  int columns() const;
  qreal cellSide() const;
  bool cameraTile() const { return !_screen->_album; }
  int cellCount() const;
  QRectF cellRect(int cell) const;
  QRectF pickRect(int cell) const;
  // The item of a cell; none for the camera tile.
  GalleryItemPtr itemOf(int cell) const;
  // What a tap at `p` does (tests tap through it too).
  void tapAt(QPointF p);
  void relayout();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  GalleryScreen* _screen;
};

// The gallery's own viewer over its items, at `start`.
QCoro::Task<> showGalleryViewer(QPointer<GalleryScreen> screen, int start);

}  // namespace gallery
