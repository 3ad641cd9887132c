#include "ui/kit/screen_put.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <cmath>
#include <cstdlib>

#include <xcb/xcb.h>

namespace {

constexpr qsizetype kMaxBytes = 64 * 1024;

// What a window takes: checked once per native window.
class XTarget : public QObject {
 public:
  XTarget(QWindow* window, xcb_connection_t* c, xcb_window_t id) : QObject(window), id(id), _c(c) {
    setObjectName(QLatin1String(kName));
    ok = _fits();
    if (!ok) return;
    gc = xcb_generate_id(c);
    const uint32_t noExposures = 0;
    xcb_create_gc(c, gc, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  }
  ~XTarget() override {
    // A connection that is going takes its graphics contexts with it.
    if (gc && qApp && !QCoreApplication::closingDown() && !xcb_connection_has_error(_c)) xcb_free_gc(_c, gc);
  }

  static constexpr const char* kName = "kit-screen-put";
  const xcb_window_t id;
  xcb_gcontext_t gc = 0;
  bool ok = false;

 private:
  // Depth 24 true colour, 32 bits a pixel in the order of QImage::Format_RGB32.
  bool _fits() const {
    const xcb_setup_t* setup = xcb_get_setup(_c);
    if (!setup || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool format = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == 24) format = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    if (!format) return false;
    xcb_get_window_attributes_reply_t* attrs =
        xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, id), nullptr);
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(_c, xcb_get_geometry(_c, id), nullptr);
    const bool deep = geo && geo->depth == 24;
    const xcb_visualid_t visual = attrs ? attrs->visual : 0;
    std::free(attrs);
    std::free(geo);
    if (!deep) return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
      for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 24) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
          if (v.data->visual_id == visual)
            return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000 &&
                   v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
      }
    return false;
  }

  xcb_connection_t* _c;
};

// Asked once per application: the look-up is a dynamic cast and a logging check.
xcb_connection_t* xConnection() {
  static const bool x = QGuiApplication::platformName() == QLatin1String("xcb");
  if (!x || !qApp) return nullptr;
  static QPointer<QCoreApplication> asked;
  static xcb_connection_t* connection = nullptr;
  if (asked != qApp) {
    asked = qApp;
    auto* native = qApp->nativeInterface<QNativeInterface::QX11Application>();
    connection = native ? native->connection() : nullptr;
  }
  return connection;
}

// The target of the window last put to, kept so that a frame finds it without a search.
XTarget* targetOf(QWindow* window, xcb_connection_t* c, xcb_window_t id) {
  static QPointer<XTarget> last;
  XTarget* target = last && last->parent() == window ? last.data() : nullptr;
  if (!target)
    target = static_cast<XTarget*>(window->findChild<QObject*>(QLatin1String(XTarget::kName), Qt::FindDirectChildrenOnly));
  if (target && target->id != id) {
    delete target;
    target = nullptr;
  }
  if (!target) target = new XTarget(window, c, id);
  last = target;
  return target;
}

// Nothing stacked above `w` covers `box` (in `w`), and all of it shows through
// every parent up to the window.
bool uncovered(const QWidget& w, const QRect& box) {
  for (const QObject* o : w.children()) {
    const auto* c = qobject_cast<const QWidget*>(o);
    if (c && !c->isWindow() && c->isVisible() && c->geometry().intersects(box)) return false;
  }
  const QWidget* at = &w;
  QRect r = box;
  while (!at->isWindow()) {
    if (at->graphicsEffect() || at->internalWinId()) return false;
    if (!at->rect().contains(r)) return false;
    const QWidget* parent = at->parentWidget();
    if (!parent) return false;
    r.translate(at->pos());
    const QObjectList& siblings = parent->children();
    for (qsizetype k = siblings.indexOf(const_cast<QWidget*>(at)) + 1; k > 0 && k < siblings.size(); ++k) {
      const auto* s = qobject_cast<const QWidget*>(siblings[k]);
      if (s && !s->isWindow() && s->isVisible() && s->geometry().intersects(r)) return false;
    }
    at = parent;
  }
  return !at->graphicsEffect() && at->rect().contains(r);
}

}  // namespace

namespace kit {

bool putOnScreen(QWidget& w, QPoint at, const QImage& picture) {
  xcb_connection_t* c = xConnection();
  if (!c || picture.isNull() || picture.format() != QImage::Format_RGB32 || picture.sizeInBytes() > kMaxBytes)
    return false;
  if (!w.isVisible()) return false;
  QWidget* top = w.window();
  QWindow* window = top->windowHandle();
  if (!window || !window->isExposed() || top->testAttribute(Qt::WA_TranslucentBackground)) return false;
  const qreal dpr = w.devicePixelRatioF();
  if (dpr != std::round(dpr) || picture.devicePixelRatio() != dpr) return false;
  const QSize logical = picture.deviceIndependentSize().toSize();
  if (QSizeF(logical) != picture.deviceIndependentSize()) return false;
  if (!uncovered(w, QRect(at, logical))) return false;

  const xcb_window_t id = xcb_window_t(window->winId());
  XTarget* target = targetOf(window, c, id);
  if (!target->ok) return false;

  const QPoint px = w.mapTo(top, at) * int(dpr);
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, target->gc, uint16_t(picture.width()), uint16_t(picture.height()),
                int16_t(px.x()), int16_t(px.y()), 0, 24, uint32_t(picture.sizeInBytes()), picture.constBits());
  xcb_flush(c);
  return true;
}

}  // namespace kit
