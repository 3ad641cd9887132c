#include "ui/kit/lucide.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCache>
#include <QHash>
#include <QIconEngine>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QSet>

#include <cmath>
#include <unordered_map>

#include "ui/kit/kit_caches.h"
#include "ui/kit/lucide_table.h"
#include "ui/kit/svg_path.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr char kIconColor[] = "velmoraIconColor";
constexpr qreal kGrid = 24;

const QHash<QString, qsizetype>& tableIndex() {
  static const QHash<QString, qsizetype> index = [] {
    QHash<QString, qsizetype> h;
    const auto table = lucideTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
      h.insert(QString::fromLatin1(table[i].name.data(), qsizetype(table[i].name.size())),
               qsizetype(i));
    }
    return h;
  }();
  return index;
}

QPainterPath buildPath(const QString& name) {
  QPainterPath path;
  const auto it = tableIndex().constFind(name);
  if (it == tableIndex().constEnd()) return path;
  for (std::string_view data : lucideTable()[std::size_t(*it)].paths) {
    const SvgPath sub = parseSvgPath(data);
    if (!sub.ok()) {
      qWarning("icon %s: bad path data at %td", qPrintable(name), sub.errorAt);
    }
    path.addPath(sub.path);
  }
  return path;
}

// Role Graphic with the semantic label; hidden from assistive tools without one.
class LucideAccessible : public QAccessibleWidget {
 public:
  explicit LucideAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return icon()->semanticLabel();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (icon()->semanticLabel().isEmpty()) s.invisible = true;
    return s;
  }

 private:
  const LucideIcon* icon() const { return static_cast<const LucideIcon*>(widget()); }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("LucideIcon") && object && object->isWidgetType()) {
    return new LucideAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

class LucideIconEngine : public QIconEngine {
 public:
  LucideIconEngine(const QString& name, const QColor& color, qreal strokeWidth)
      : _name(name), _color(color), _strokeWidth(strokeWidth) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor c = _color;
    if (mode == QIcon::Disabled) c.setAlphaF(c.alphaF() * 0.45f);
    const qreal side = std::min(rect.width(), rect.height());
    QRectF box(0, 0, side, side);
    box.moveCenter(QRectF(rect).center());
    LucideIcon::paint(*painter, box, LucideIcon::pathOf(_name), c, _strokeWidth);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(), size), mode, state);
    return pm;
  }

  QIconEngine* clone() const override { return new LucideIconEngine(_name, _color, _strokeWidth); }
  QString key() const override { return QStringLiteral("lucide"); }

 private:
  QString _name;
  QColor _color;
  qreal _strokeWidth;
};

}  // namespace

LucideIcon::LucideIcon(const QString& name, qreal size, QWidget* parent)
    : QWidget(parent), _name(name), _path(&pathOf(name)), _size(size) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(accessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const int side = int(std::ceil(size));
  setFixedSize(side, side);
}

void LucideIcon::setName(const QString& name) {
  if (name == _name) return;
  _name = name;
  const QPainterPath* path = &pathOf(name);
  if (path == _path) return;
  _path = path;
  update();
}

void LucideIcon::setIconSize(qreal size) {
  if (size == _size) return;
  _size = size;
  const int side = int(std::ceil(size));
  setFixedSize(side, side);
  update();
}

void LucideIcon::setColor(const QColor& color) {
  if (color == _color) return;
  _color = color;
  update();
}

void LucideIcon::setStrokeWidth(qreal width) {
  if (width == _strokeWidth) return;
  _strokeWidth = width;
  update();
}

void LucideIcon::setSemanticLabel(const QString& label) {
  _semanticLabel = label;
  setAccessibleName(label);
}

QColor LucideIcon::effectiveColor() const { return _color.isValid() ? _color : ambientColor(this); }

QSize LucideIcon::sizeHint() const {
  const int side = int(std::ceil(_size));
  return {side, side};
}

void LucideIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(0, 0, _size, _size), *_path, effectiveColor(), _strokeWidth);
}

namespace {

// The paths pathOf gave out: they live for the process, so their address
// names them in the drawn-icon cache.
QSet<const QPainterPath*>& tablePaths() {
  static QSet<const QPainterPath*> paths;
  return paths;
}

}  // namespace

const QPainterPath& LucideIcon::pathOf(const QString& name) {
  // Node-based, so references to entries stay valid as the cache grows.
  static std::unordered_map<QString, QPainterPath> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    it = cache.emplace(name, buildPath(name)).first;
    tablePaths().insert(&it->second);
  }
  return it->second;
}

namespace {

void stroke(QPainter& painter, const QRectF& box, const QPainterPath& path, const QColor& color,
            qreal strokeWidth) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  const qreal scale = box.width() / kGrid;
  painter.scale(scale, scale);
  painter.setPen(QPen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

// A drawn icon: the path, its side and position in device pixels (the offset
// within the pixel in sixteenths), the colour and the stroke.
struct Drawn {
  const QPainterPath* path;
  qreal side;
  QRgb rgba;
  qreal strokeWidth;
  int fx, fy;
  bool operator==(const Drawn&) const = default;
};

size_t qHash(const Drawn& k, size_t seed = 0) {
  return qHashMulti(seed, quintptr(k.path), k.side, k.rgba, k.strokeWidth, k.fx, k.fy);
}

// A drawn icon with the use mark of its last paint (kit_caches.h).
struct DrawnImage {
  QImage image;
  kit_caches::Use use;
};

QCache<Drawn, DrawnImage>& drawnCache() {
  static QCache<Drawn, DrawnImage> cache(8 << 20);  // bytes
  return cache;
}

constexpr int kSubpixel = 16;

}  // namespace

void LucideIcon::paint(QPainter& painter, const QRectF& box, const QPainterPath& path,
                       const QColor& color, qreal strokeWidth) {
  if (path.isEmpty() || !color.isValid() || box.width() <= 0) return;
  // Raster targets under a plain scale get the icon drawn once per device
  // size, position within the pixel, colour and stroke; others stroke it.
  const QTransform t = painter.deviceTransform();
  const QPaintEngine* engine = painter.paintEngine();
  const qreal s = t.m11();
  if (!engine || engine->type() != QPaintEngine::Raster || t.type() > QTransform::TxScale || s <= 0 ||
      s != t.m22() || box.width() * s > 256 || !tablePaths().contains(&path)) {
    stroke(painter, box, path, color, strokeWidth);
    return;
  }
  const QPointF at = t.map(box.topLeft());
  const QPointF whole(std::floor(at.x()), std::floor(at.y()));
  int fx = int(std::lround((at.x() - whole.x()) * kSubpixel));
  int fy = int(std::lround((at.y() - whole.y()) * kSubpixel));
  QPointF origin = whole;
  if (fx == kSubpixel) origin.rx() += 1, fx = 0;
  if (fy == kSubpixel) origin.ry() += 1, fy = 0;
  const Drawn key{&path, box.width() * s, color.rgba(), strokeWidth, fx, fy};
  const std::uint64_t now = kit_caches::markNow();
  DrawnImage* drawn = drawnCache().object(key);
  if (!drawn) {
    const int side = int(std::ceil(key.side)) + 1;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      stroke(p, QRectF(qreal(fx) / kSubpixel, qreal(fy) / kSubpixel, key.side, key.side), path, color,
             strokeWidth);
    }
    // A painted image keeps its paint engine and the stroker's buffers: small
    // blocks that would stay among a left chat's freed memory. A copy has none.
    auto made = std::make_unique<DrawnImage>(DrawnImage{image.copy(), {now, now}});
    const qsizetype bytes = made->image.sizeInBytes();
    drawn = made.get();
    if (!drawnCache().insert(key, made.release(), bytes)) {
      stroke(painter, box, path, color, strokeWidth);
      return;
    }
  }
  drawn->use.used = now;
  drawn->image.setDevicePixelRatio(s);
  painter.drawImage(t.inverted().map(origin), drawn->image);
}

namespace kit_caches {

void forgetIcons() {
  QCache<Drawn, DrawnImage>& cache = drawnCache();
  for (const Drawn& key : cache.keys())
    if (const DrawnImage* drawn = cache.object(key); drawn && goes(drawn->use)) cache.remove(key);
}

qsizetype iconCount() { return drawnCache().size(); }

}  // namespace kit_caches

QIcon LucideIcon::icon(const QString& name, const QColor& color, qreal strokeWidth) {
  return QIcon(new LucideIconEngine(name, color, strokeWidth));
}

void LucideIcon::setIconColor(QWidget* w, const QColor& color) {
  w->setProperty(kIconColor, color.isValid() ? QVariant(color) : QVariant());
  w->update();
}

QColor LucideIcon::ambientColor(const QWidget* w) {
  for (const QWidget* p = w; p; p = p->parentWidget()) {
    const QVariant v = p->property(kIconColor);
    if (v.isValid()) return v.value<QColor>();
  }
  if (const AppTheme* theme = AppTheme::of(w)) {
    if (theme->icons.color.isValid()) return theme->icons.color;
    if (theme->colorScheme.onSurface.isValid()) return theme->colorScheme.onSurface;
  }
  return AppTokens::of(w).text;
}

const QStringList& lucideNames() {
  static const QStringList names = [] {
    QStringList out;
    for (const LucideEntry& e : lucideTable()) {
      out.append(QString::fromLatin1(e.name.data(), qsizetype(e.name.size())));
    }
    return out;
  }();
  return names;
}
