#pragma once

// The app's full-screen picture viewer: pages through a list of pictures,
// loading each when it is about to be seen and decoding it at screen size off
// the UI thread; zooms a page up to 6 times (a zoomed page does not swipe),
// copies, saves and asks about the picture shown, and shows the caller's
// extra actions as pills.
//
//   co_await files::showPictures(widget, pictures, save, /*at=*/2);

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/task_set.h"
#include "reply/pictures.h"

class QLabel;
class QTimer;
class QVariantAnimation;
class KitLabel;
class AppIconButton;
namespace zoom {
class ZoomController;
class DoubleTapZoom;
}  // namespace zoom

namespace files {

inline constexpr qint64 kPictureMaxPixels = 64LL * 1024 * 1024;

// The decoded picture; none for bytes that are no picture or claim too much.
std::optional<QImage> decodePicture(const QByteArray& bytes);

// A picture fitted into its view, zoomed with the wheel up to 8 times and
// panned by dragging (the file viewer's picture pane).
class PictureCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit PictureCanvas(QImage image, QWidget* parent = nullptr);
  qreal zoom() const { return _zoom; }  // 1: fitted
  void setZoom(qreal zoom, std::optional<QPointF> around = std::nullopt);

 protected:
  void paintEvent(QPaintEvent*) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QRectF fitted() const;
  QImage _image;
  qreal _zoom = 1;
  QPointF _pan;
  QPointF _drag;
};

using SavePicture = std::function<QCoro::Task<>(QString name, QByteArray bytes)>;
using AskPicture = std::function<QCoro::Task<>(QString name, QByteArray bytes)>;

// An extra action under the picture; `onTap` gets the index shown, after the
// viewer has closed.
struct PictureAction {
  QString label, icon, key;
  std::function<void(int index)> onTap;
};

// A screen's "ask about this picture": a chat screen holds one while it is
// up; a viewer opened from inside that screen offers it.
struct PictureAsk {
  // Held by `screen` until released or the screen goes.
  static void hold(QWidget* screen, AskPicture ask);
  static void release(QWidget* screen);
  // The nearest one from `context` up through its parents; none outside a screen that holds one.
  static AskPicture near(const QWidget* context);
};

// Puts the picture on the clipboard as an image; throws when the bytes are no
// picture.
QCoro::Task<> copyPictureBytes(QByteArray bytes);

// The viewer over context's window; completes when it closes. `pictures` is
// not empty; `at` is clamped into the list.
QCoro::Task<> showPictures(QPointer<QWidget> context, QList<feed::ShownPicture> pictures, SavePicture onSave,
                           int at = 0, QList<PictureAction> actions = {});
// One picture already in memory; the viewer's save calls `save`.
QCoro::Task<> showPicture(QPointer<QWidget> context, QString name, QByteArray bytes, std::function<void()> save);

// The viewer screen. `close` ends it (the page's host dismisses).
class PictureView : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kMaxZoom = 6;
  static constexpr int kNoticeMs = 1600;
  static constexpr int kTurnMs = 220;

  PictureView(QList<feed::ShownPicture> pictures, int at, SavePicture onSave, QList<PictureAction> actions,
              std::function<void()> close, QWidget* parent = nullptr, AskPicture ask = {});
  ~PictureView() override;

  int count() const { return int(_pictures.size()); }
  int at() const { return _at; }
  const feed::ShownPicture& shown() const { return _pictures[_at]; }
  bool isLoaded(int i) const { return _loaded.contains(i); }
  bool isLoading(int i) const { return _loading.contains(i); }
  bool isFailed(int i) const { return _failed.contains(i); }
  bool zoomed() const { return _zoomed; }
  const std::optional<QString>& notice() const { return _notice; }
  QTimer* noticeTimer() const { return _noticeTimer; }
  // The page's zoom controller, made at identity the first time.
  zoom::ZoomController* zoomOf(int i);
  // The built page of i, if any.
  QWidget* pageOf(int i) const { return _built.value(i); }
  // The decoded picture of a loaded page.
  QImage imageOf(int i) const { return _loaded.value(i).image; }
  // Where the pages stand, in pages (at() between turns).
  qreal offset() const { return _offset; }

  void go(int i);
  QCoro::Task<> save();
  QCoro::Task<> copy();
  QCoro::Task<> ask();
  // "Повторить" of a failed page.
  void retry(int i);
  // The context menu at a global position.
  QCoro::Task<> menu(QPointF global);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Loaded {
    QByteArray bytes;
    QImage image;
  };
  QCoro::Task<> _load(int i);
  void _near(int i);
  QWidget* _page(int i);
  void _turned(int i);
  std::optional<QByteArray> _bytes();
  void _say(const QString& text);
  void _arrow(int step);
  void _close();
  void _rebuild(int i);
  void _place();
  void _sync();
  void _animateTo(qreal to);
  QSize _decodeSize() const;
  // Pointer handling shared by the view and its zoomed pages (positions in the view).
  bool _press(QMouseEvent* event, QPointF at);
  bool _move(QPointF at);
  bool _release(QPointF at);
  void _wheel(QPointF at, qreal steps);

  QList<feed::ShownPicture> _pictures;
  SavePicture _onSave;
  QList<PictureAction> _actions;
  std::function<void()> _closeFn;
  AskPicture _ask;
  bool _closed = false;

  std::optional<QString> _notice;
  QTimer* _noticeTimer = nullptr;
  int _at = 0;
  QHash<int, Loaded> _loaded;
  QSet<int> _loading;
  QSet<int> _failed;
  QHash<int, zoom::ZoomController*> _zooms;
  bool _zoomed = false;

  QHash<int, QWidget*> _built;
  qreal _offset = 0;
  QVariantAnimation* _slide = nullptr;
  QTimer* _tapTimer = nullptr;
  std::optional<QPointF> _pressAt;
  QPointF _last;
  bool _dragging = false;

  QWidget* _prev = nullptr;
  QWidget* _next = nullptr;
  KitLabel* _counter = nullptr;
  QWidget* _buttons = nullptr;
  QWidget* _actionBar = nullptr;
  QWidget* _toast = nullptr;
  KitLabel* _toastLabel = nullptr;
  QVariantAnimation* _toastFade = nullptr;
  platform::TaskSet _tasks;  // its pictures' loads; they are aborted with it
};

// The picture viewer open over a window, if any (tests).
PictureView* openPictureViewOf(QWidget* window);

}  // namespace files
