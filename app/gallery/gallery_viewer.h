#pragma once

// The gallery's own viewer: the gallery screen's items one page each, with
// the selection circle, the four editing tools and the add bar. It holds no
// list of its own: it reads and changes the screen's state.

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QTransform>
#include <QWidget>
#include <functional>
#include <optional>

#include "gallery/gallery_screen.h"
#include "platform/task_set.h"

class QVariantAnimation;
class KitLabel;
namespace zoom {
class ZoomController;
}

namespace gallery {

// A zoomable picture: 1 to 5 times, a double click animates to 2.5 times about
// the clicked point or back to fit; it pans only while zoomed.
class GalleryZoom : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kMaxZoom = 5;
  static constexpr int kAnimationMs = 220;
  GalleryZoom(QImage image, std::function<void(bool)> onZoom, QWidget* parent = nullptr);
  zoom::ZoomController* controller() const { return _controller; }
  bool zoomed() const { return _zoomed; }
  QVariantAnimation* animation() const { return _anim; }
  // Where a point of the unzoomed page shows now.
  QPointF shownAt(QPointF p) const;
  void doubleTap(QPointF at);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  QImage _image;
  std::function<void(bool)> _onZoom;
  zoom::ZoomController* _controller;
  QVariantAnimation* _anim;
  QTransform _from, _to;
  QPointF _tap;
  QPointF _drag;
  bool _zoomed = false;
};

class GalleryViewer : public QWidget {
  Q_OBJECT
 public:
  GalleryViewer(QPointer<GalleryScreen> screen, int start, std::function<void()> close, QWidget* parent = nullptr);

  int at() const { return _at; }
  bool zoomed() const { return _zoomed; }
  GalleryItemPtr it() const;
  QWidget* page() const { return _page; }
  QWidget* tools() const { return _tools; }
  // Turns to index i as a swipe does (not while zoomed).
  bool swipeTo(int i);
  QCoro::Task<> add();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  enum class Shown { pending, picture, missing, notShown };
  struct PageState {
    Shown kind = Shown::pending;
    QImage image;
  };
  void _rebuild();
  void _rebuildTools();
  void _file(const GalleryItemPtr& item);
  void _showFile(const GalleryItemPtr& item, const QString& file);
  void _rendition(const GalleryItemPtr& item);
  int _width() const;
  void _close();

  QPointer<GalleryScreen> _screen;
  std::function<void()> _closeFn;
  bool _closed = false;
  int _at = 0;
  QHash<QString, std::optional<std::optional<QString>>> _files;  // none: pending
  QHash<QString, bool> _renditionAsked;
  QSet<QString> _decoding;
  bool _building = false;  // answers that come at once are read by the build itself
  QHash<QString, PageState> _shown;
  bool _zoomed = false;
  std::optional<QPointF> _pressAt;

  QWidget* _pages = nullptr;
  QWidget* _page = nullptr;
  QWidget* _tools = nullptr;
  KitLabel* _edited = nullptr;
  QWidget* _pick = nullptr;
  platform::TaskSet _tasks;  // its file and picture loads; they are aborted with it
};

}  // namespace gallery
