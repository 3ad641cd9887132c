#include "ui/kit/kit_paint.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSet>
#include <QTextLayout>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <optional>

#include "ui/kit/kit_caches.h"
#include "ui/tokens/app_text_scale.h"

namespace curves {

namespace {
QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2) {
  QEasingCurve c(QEasingCurve::BezierSpline);
  c.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return c;
}
}  // namespace

QEasingCurve easeOutQuint() { return cubic(0.23, 1, 0.32, 1); }
QEasingCurve emphasizedAccelerate() { return cubic(0.3, 0, 0.8, 0.15); }
QEasingCurve sheetOpen() { return cubic(0.32, 0.72, 0, 1); }

}  // namespace curves

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  const qreal r = std::max<qreal>(0, std::min({radius, rect.width() / 2, rect.height() / 2}));
  path.addRoundedRect(rect, r, r);
  return path;
}

QPainterPath topRoundedRect(const QRectF& rect, qreal radius) {
  const qreal r = std::max<qreal>(0, std::min({radius, rect.width() / 2, rect.height()}));
  QPainterPath path;
  path.moveTo(rect.bottomLeft());
  path.lineTo(rect.left(), rect.top() + r);
  path.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 180, -90);
  path.lineTo(rect.right() - r, rect.top());
  path.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), 90, -90);
  path.lineTo(rect.bottomRight());
  path.closeSubpath();
  return path;
}

namespace {

template <typename Shape>
void paintShadowList(QPainter& p, const QRectF& rect, qreal radius,
                     const QList<BoxShadow>& shadows, Shape shape) {
  if (shadows.isEmpty()) return;
  p.save();
  p.setPen(Qt::NoPen);
  // Nothing is painted under the shape itself. One even-odd clip does that for every layer;
  // subtracting paths per layer costs a boolean operation each.
  qreal reach = 0;
  for (const BoxShadow& s : shadows)
    reach = std::max(reach, std::abs(s.offset.x()) + std::abs(s.offset.y()) + s.spreadRadius +
                                s.blurRadius + 1);
  QPainterPath outside;
  outside.setFillRule(Qt::OddEvenFill);
  outside.addRect(rect.adjusted(-reach, -reach, reach, reach));
  outside.addPath(shape(rect, radius));
  p.setClipPath(outside, Qt::IntersectClip);
  for (const BoxShadow& s : shadows) {
    const QRectF base = rect.translated(s.offset);
    const int steps = std::max(1, int(std::ceil(s.blurRadius)));
    QColor c = s.color;
    if (s.blurRadius <= 0) {
      const qreal g = s.spreadRadius;
      p.fillPath(shape(base.adjusted(-g, -g, g, g), radius + g), c);
      continue;
    }
    // Stacked layers from the outer edge of the blur inwards give a soft falloff.
    c.setAlphaF(s.color.alphaF() / steps);
    for (int i = 0; i < steps; ++i) {
      const qreal g = s.spreadRadius + s.blurRadius / 2 - s.blurRadius * (i + 0.5) / steps;
      p.fillPath(shape(base.adjusted(-g, -g, g, g), std::max<qreal>(0, radius + g)), c);
    }
  }
  p.restore();
}

// How far a shadow list reaches beyond its shape, whole pixels.
// One side of a picture kept cut: `c` pixels at each end and one between
// them standing for the rest, drawn stretched from `from` over `span`; a side
// not cut is drawn whole. The pieces' count.
struct SideCut {
  int at, size, from, span;
};
int cutSide(int c, int at, int size, bool cut, SideCut* out) {
  if (!cut) {
    out[0] = {at, size, 0, size};
    return 1;
  }
  out[0] = {at, c, 0, c};
  out[1] = {at + c, size - 2 * c, c, 1};
  out[2] = {at + size - c, c, c + 1, c};
  return 3;
}

int shadowReach(const QList<BoxShadow>& shadows) {
  qreal reach = 0;
  for (const BoxShadow& s : shadows)
    reach = std::max(reach, std::abs(s.offset.x()) + std::abs(s.offset.y()) + s.spreadRadius + s.blurRadius + 1);
  return int(std::ceil(reach));
}

// Shadows painted once into images and drawn from them: the stacked layers
// with their clip cost a card tens of fills on every frame. Keyed by shape,
// size, the rectangle's place within a device pixel, scale and the list;
// the least recently used go past kShadowCacheBytes. A key is kept from its
// second paint on, so an animated size (a sheet growing) paints directly.
constexpr qint64 kShadowCacheBytes = 8 << 20;

struct ShadowCache {
  struct Entry {
    QImage image;
    quint64 used = 0;
  };
  QHash<QByteArray, Entry> entries;
  QSet<QByteArray> asked;  // keys painted once
  qint64 bytes = 0;
  quint64 clock = 0;

  const QImage* find(const QByteArray& key) {
    auto it = entries.find(key);
    if (it == entries.end()) return nullptr;
    it->used = ++clock;
    return &it->image;
  }
  const QImage& put(const QByteArray& key, QImage image) {
    const qint64 size = image.sizeInBytes();
    while (bytes + size > kShadowCacheBytes && !entries.isEmpty()) {
      auto oldest = entries.begin();
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->used < oldest->used) oldest = it;
      bytes -= oldest->image.sizeInBytes();
      entries.erase(oldest);
    }
    bytes += size;
    Entry& e = entries[key];
    e.image = std::move(image);
    e.used = ++clock;
    return e.image;
  }
};

template <typename Shape>
void paintCachedShadows(QPainter& p, const QRectF& rect, qreal radius, const QList<BoxShadow>& shadows,
                        Shape shape, char kind) {
  if (shadows.isEmpty() || rect.isEmpty()) return;
  const QTransform& t = p.deviceTransform();
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // Only a painter that translates (at the device's scale) on the UI thread
  // draws from the cache; an
  // image as large as a screen is not worth keeping.
  const bool plain = t.type() <= QTransform::TxScale && qFuzzyCompare(t.m11(), dpr) &&
                     qFuzzyCompare(t.m22(), dpr) && rect.width() * rect.height() * dpr * dpr < 2.5e6 &&
                     QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
  if (!plain) {
    paintShadowList(p, rect, radius, shadows, shape);
    return;
  }
  static ShadowCache cache;
  const int reach = shadowReach(shadows);
  // The rectangle's corner in device pixels, split into whole and 64ths.
  const QPointF device = t.map(rect.topLeft()) - QPointF(reach, reach) * dpr;
  const QPointF whole(std::floor(device.x()), std::floor(device.y()));
  const QPointF part = device - whole;
  const int fx = int(std::lround(part.x() * 64)), fy = int(std::lround(part.y() * 64));
  const QSize full(int(std::ceil((rect.width() + 2 * reach + 1) * dpr)),
                   int(std::ceil((rect.height() + 2 * reach + 1) * dpr)));
  // The image is kept cut: corners of c device pixels and one row and one
  // column between them standing for the straight edges, drawn stretched. A
  // side too short for that is kept whole. The kept rectangle is shorter by
  // whole device pixels, so its far edges fall within a pixel as the real ones.
  const int c = int(std::ceil((2 * reach + std::max<qreal>(radius, 0) + 2) * dpr));
  const int dropX = full.width() >= 2 * c + 2 ? full.width() - (2 * c + 1) : 0;
  const int dropY = full.height() >= 2 * c + 2 ? full.height() - (2 * c + 1) : 0;
  const QSizeF kept(rect.width() - dropX / dpr, rect.height() - dropY / dpr);
  QByteArray key;
  key.reserve(64 + shadows.size() * 40);
  key.append(kind);
  for (qreal v : {kept.width(), kept.height(), radius, dpr, qreal(fx), qreal(fy)}) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  for (const BoxShadow& s : shadows) {
    for (qreal v : {s.offset.x(), s.offset.y(), s.blurRadius, s.spreadRadius})
      key.append(reinterpret_cast<const char*>(&v), sizeof v);
    const QRgb rgba = s.color.rgba();
    key.append(reinterpret_cast<const char*>(&rgba), sizeof rgba);
  }
  const QImage* image = cache.find(key);
  if (!image && !cache.asked.contains(key)) {
    if (cache.asked.size() > 256) cache.asked.clear();
    cache.asked.insert(key);
    paintShadowList(p, rect, radius, shadows, shape);
    return;
  }
  if (!image) {
    cache.asked.remove(key);
    QImage made(full - QSize(dropX, dropY), QImage::Format_ARGB32_Premultiplied);
    made.setDevicePixelRatio(dpr);
    made.fill(Qt::transparent);
    {
      QPainter ip(&made);
      ip.setRenderHints(p.renderHints());
      const QPointF inside = QPointF(fx / 64.0, fy / 64.0) / dpr + QPointF(reach, reach);
      paintShadowList(ip, QRectF(inside, kept), radius, shadows, shape);
    }
    image = &cache.put(key, std::move(made));
  }
  if (dropX == 0 && dropY == 0) {
    // Its corner lands on the whole device pixel, so the image is copied, not resampled.
    p.drawImage(t.inverted().map(whole), *image);
    return;
  }
  // Each piece lands on whole device pixels; the middle ones repeat their row or column.
  SideCut xs[3], ys[3];
  const int nx = cutSide(c, int(whole.x()), full.width(), dropX != 0, xs),
            ny = cutSide(c, int(whole.y()), full.height(), dropY != 0, ys);
  const QTransform back = t.inverted();
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      if (nx == 3 && ny == 3 && i == 1 && j == 1) continue;  // under the shape: nothing
      const QRectF target = back.mapRect(QRectF(xs[i].at, ys[j].at, xs[i].size, ys[j].size));
      p.drawImage(target, *image, QRectF(xs[i].from, ys[j].from, xs[i].span, ys[j].span));
    }
  p.restore();
}

}  // namespace

void paintShadows(QPainter& p, const QRectF& rect, qreal radius, const QList<BoxShadow>& shadows) {
  paintCachedShadows(p, rect, radius, shadows, roundedRect, 'r');
}

void paintTopShadows(QPainter& p, const QRectF& rect, qreal radius,
                     const QList<BoxShadow>& shadows) {
  paintCachedShadows(p, rect, radius, shadows, topRoundedRect, 't');
}

qreal lineHeightOf(const TextStyle& style) {
  const QFontMetricsF fm(style.font());
  return style.lineHeight().value_or(fm.height());
}

qreal textWidth(const QWidget* context, const QString& text, const TextStyle& style) {
  const TextStyle shown = AppTextScale::at(context, style);
  QTextLayout layout(text, shown.font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  qreal width = 0;
  layout.beginLayout();
  // Only a hard line separator starts another line; the widest one counts.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(1e9);
    width = std::max(width, line.naturalTextWidth());
  }
  layout.endLayout();
  return width;
}

TextStyle styled(const TextStyle& base, double size, std::optional<double> height,
                 double weight) {
  TextStyle s = AppText::weight(base, weight);
  s.size = size;
  s.height = height;
  return s;
}

namespace {

// Laid texts by what they depend on: a size hint, a height for a width and a paint of one label
// lay the same text out again and again.
struct LaidKey {
  QString text;
  QFont font;
  std::optional<qreal> lineHeight;
  qreal width = 0;
  int maxLines = 0;
  bool operator==(const LaidKey&) const = default;
};

size_t qHash(const LaidKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.text, k.font, k.lineHeight.value_or(-1), k.width, k.maxLines);
}

// Bumped when the font database changes: laid texts of before are dropped.
std::atomic<int> fontGeneration{0};

// A text laid out on one line, with the least width it fits in (the key's width is 0): at
// any width from there it lays out the same, so a size hint and a height for a width share it.
struct OneLine {
  LaidText laid;
  qreal fitsFrom = 0;
  kit_caches::Use use;
};

struct Laid {
  LaidText laid;
  kit_caches::Use use;
};

// Whether this thread is the application's: only its entries note use marks,
// which the app's thread hands out.
bool onAppThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

struct LaidCache {
  static constexpr qsizetype kMax = 1024;
  QHash<LaidKey, Laid> entries;
  QHash<LaidKey, OneLine> oneLine;
  int generation = -1;
  bool marked = onAppThread();
  std::uint64_t markNow() const { return marked ? kit_caches::markNow() : 0; }
};

LaidCache& laidCache() {
  static const bool watching = [] {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      QObject::connect(app, &QGuiApplication::fontDatabaseChanged, app, [] { ++fontGeneration; });
    return true;
  }();
  Q_UNUSED(watching);
  thread_local LaidCache cache;
  return cache;
}

// `fitsFrom` gets the least width the text keeps one line at when it took one whole line.
LaidText layTextAnew(const QString& text, const QFont& font, std::optional<qreal> lineHeight,
                     qreal width, int maxLines, std::optional<qreal>* fitsFrom = nullptr) {
  LaidText out;
  out.font = font;
  const QFontMetricsF fm(out.font);
  out.lineHeight = lineHeight.value_or(fm.height());
  out.baseline = (out.lineHeight - fm.height()) / 2 + fm.ascent();
  width = std::max<qreal>(1, width);
  // QTextLayout breaks only at a line separator: a '\n' inside the text starts a new line too,
  // one at its end adds none.
  QString laidOut = text;
  while (laidOut.endsWith(u'\n')) laidOut.chop(1);
  laidOut.replace(u'\n', QChar::LineSeparator);
  QTextLayout layout(laidOut, out.font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal widest = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const int start = line.textStart();
    QString piece = text.mid(start, line.textLength());
    const bool last = maxLines > 0 && out.lines.size() + 1 == maxLines;
    if (last && start + line.textLength() < text.size()) {
      piece = fm.elidedText(text.mid(start).simplified(), Qt::ElideRight, width);
    }
    while (piece.endsWith(u'\n') || piece.endsWith(u' ') || piece.endsWith(QChar::LineSeparator)) piece.chop(1);
    const qreal advance = fm.horizontalAdvance(piece);
    const qreal w = std::min(width, advance);
    if (fitsFrom && out.lines.isEmpty() && start == 0 && line.textLength() == text.size())
      *fitsFrom = std::max(line.naturalTextWidth(), advance);
    out.lines << piece;
    out.widths << w;
    widest = std::max(widest, w);
    if (last) break;
  }
  layout.endLayout();
  if (out.lines.isEmpty()) {
    out.lines << QString();
    out.widths << 0;
  }
  out.size = QSizeF(widest, out.lineHeight * out.lines.size());
  return out;
}

// Widths by text and font: size hints and paints measure the same labels again and again.
struct WidthCache {
  static constexpr qsizetype kMax = 2048;
  struct Width {
    qreal width = 0;
    kit_caches::Use use;
  };
  QHash<std::pair<QString, QFont>, Width> entries;
  int generation = -1;
  bool marked = onAppThread();
  std::uint64_t markNow() const { return marked ? kit_caches::markNow() : 0; }
};

WidthCache& widthCache() {
  thread_local WidthCache cache;
  return cache;
}

template <class Hash>
void letGo(Hash& hash) {
  hash.removeIf([](const auto& it) { return kit_caches::goes(it.value().use); });
  if (hash.isEmpty()) hash = Hash();  // its buckets too
}

}  // namespace

namespace kit_caches {

void forgetTexts() {
  LaidCache& laid = laidCache();
  letGo(laid.entries);
  letGo(laid.oneLine);
  letGo(widthCache().entries);
}

void countTexts(KitCacheSizes& sizes) {
  sizes.laidTexts = laidCache().entries.size() + laidCache().oneLine.size();
  sizes.widths = widthCache().entries.size();
}

}  // namespace kit_caches

qreal textWidth(const QString& text, const TextStyle& style) {
  const QFont font = style.font();
  laidCache();  // watches the font database
  WidthCache& cache = widthCache();
  const int generation = fontGeneration.load();
  if (cache.generation != generation || cache.entries.size() >= WidthCache::kMax) {
    cache.entries.clear();
    cache.generation = generation;
  }
  const std::uint64_t now = cache.markNow();
  auto key = std::make_pair(text, font);
  if (auto it = cache.entries.find(key); it != cache.entries.end()) {
    it->use.used = now;
    return it->width;
  }
  const qreal width = QFontMetricsF(font).horizontalAdvance(text);
  cache.entries.insert(std::move(key), {width, {now, now}});
  return width;
}

void drawRoundedBox(QPainter& p, const QRectF& box, qreal inset, qreal radius, const QPen& pen,
                    const QColor& fill) {
  p.setPen(pen);
  p.setBrush(fill);
  const QTransform& m = p.worldTransform();
  const qreal dpr = p.device() ? p.device()->devicePixelRatio() : 1;
  const QRect whole = box.toRect();
  const bool plain = m.type() <= QTransform::TxTranslate && m.dx() == std::floor(m.dx()) &&
                     m.dy() == std::floor(m.dy()) && dpr == std::floor(dpr) && dpr >= 1 &&
                     QRectF(whole) == box && !whole.isEmpty() && whole.width() <= 4096 &&
                     whole.height() <= 4096 && QCoreApplication::instance() &&
                     QThread::currentThread() == QCoreApplication::instance()->thread() &&
                     (pen.style() == Qt::NoPen || inset >= pen.widthF() / 2);
  const QRectF path = box.adjusted(inset, inset, -inset, -inset);
  // Corners are c wide; the picture's middle row and column stand for the straight edges.
  const int c =
      int(std::ceil(std::max<qreal>(radius, 0) + std::max<qreal>(inset, 0) + pen.widthF())) + 1;
  const bool cutX = whole.width() >= 2 * c + 1, cutY = whole.height() >= 2 * c + 1;
  if (!plain || (!cutX && !cutY)) {
    p.drawRoundedRect(path, radius, radius);
    return;
  }
  const int pw = cutX ? 2 * c + 1 : whole.width(), ph = cutY ? 2 * c + 1 : whole.height();
  static QHash<QString, QPixmap> kept;
  const QList<qreal> parts = {radius,
                              inset,
                              qreal(pen.style()),
                              pen.widthF(),
                              qreal(pen.style() == Qt::NoPen ? 0 : pen.color().rgba()),
                              qreal(fill.rgba()),
                              dpr,
                              qreal(pw),
                              qreal(ph),
                              qreal(p.renderHints().toInt())};
  QString key;
  for (qreal v : parts) key += QString::number(v, 'g', 12) + u'/';
  auto it = kept.constFind(key);
  if (it == kept.cend()) {
    if (kept.size() >= 64) kept.clear();
    QPixmap picture(int(pw * dpr), int(ph * dpr));
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    QPainter q(&picture);
    q.setRenderHints(p.renderHints());
    q.setPen(pen);
    q.setBrush(fill);
    q.drawRoundedRect(QRectF(0, 0, pw, ph).adjusted(inset, inset, -inset, -inset), radius, radius);
    q.end();
    it = kept.insert(key, picture);
  }
  const QPixmap& pic = *it;
  const int d = int(dpr);
  SideCut xs[3], ys[3];
  const int nx = cutSide(c, whole.left(), whole.width(), cutX, xs),
            ny = cutSide(c, whole.top(), whole.height(), cutY, ys);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const QRect target(xs[i].at, ys[j].at, xs[i].size, ys[j].size);
      if (nx == 3 && ny == 3 && i == 1 && j == 1)
        p.fillRect(target, fill);
      else
        p.drawPixmap(target, pic,
                     QRect(xs[i].from * d, ys[j].from * d, xs[i].span * d, ys[j].span * d));
    }
}

LaidText layText(const QString& text, const TextStyle& style, qreal width, int maxLines) {
  LaidKey key{text, style.font(), style.lineHeight(), std::max<qreal>(1, width), maxLines};
  LaidCache& cache = laidCache();
  const int generation = fontGeneration.load(std::memory_order_relaxed);
  if (cache.generation != generation || cache.entries.size() >= LaidCache::kMax) {
    cache.entries.clear();
    if (cache.generation != generation) cache.oneLine.clear();
    cache.generation = generation;
  }
  const std::uint64_t now = cache.markNow();
  if (auto it = cache.entries.find(key); it != cache.entries.end()) {
    it->use.used = now;
    return it->laid;
  }
  LaidKey lineKey{key.text, key.font, key.lineHeight, 0, maxLines};
  if (auto it = cache.oneLine.find(lineKey); it != cache.oneLine.end() && key.width >= it->fitsFrom) {
    it->use.used = now;
    LaidText laid = it->laid;
    cache.entries.insert(std::move(key), {laid, {now, now}});
    return laid;
  }
  std::optional<qreal> fitsFrom;
  LaidText laid = layTextAnew(key.text, key.font, key.lineHeight, key.width, maxLines, &fitsFrom);
  if (fitsFrom && laid.lines.size() == 1 && *fitsFrom <= key.width) {
    if (cache.oneLine.size() >= LaidCache::kMax) cache.oneLine.clear();
    cache.oneLine.insert(std::move(lineKey), OneLine{laid, *fitsFrom, {now, now}});
  }
  cache.entries.insert(std::move(key), {laid, {now, now}});
  return laid;
}

void drawText(QPainter& p, const LaidText& text, const QRectF& box, Qt::Alignment align,
              const QColor& color) {
  p.save();
  p.setFont(text.font);
  p.setPen(color);
  for (int i = 0; i < text.lines.size(); ++i) {
    qreal x = box.left();
    if (align & Qt::AlignHCenter) x += (box.width() - text.widths[i]) / 2;
    if (align & Qt::AlignRight) x += box.width() - text.widths[i];
    p.drawText(QPointF(x, box.top() + i * text.lineHeight + text.baseline), text.lines[i]);
  }
  p.restore();
}

void drawLine(QPainter& p, const QString& text, const TextStyle& style, const QRectF& box,
              Qt::Alignment align, const QColor& color) {
  LaidText laid = layText(text, style, box.width(), 1);
  const QRectF line(box.left(), box.top() + (box.height() - laid.lineHeight) / 2, box.width(),
                    laid.lineHeight);
  drawText(p, laid, line, align, color);
}

Tween::Tween(QWidget* owner, QVariant initial)
    : QObject(owner), _owner(owner), _value(initial), _target(initial) {
  connect(&_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _value = v;
    _owner->update();
  });
}

void Tween::to(const QVariant& target, std::chrono::milliseconds duration,
               const QEasingCurve& curve) {
  if (target == _target) return;
  _target = target;
  _anim.stop();
  if (!_value.isValid() || duration.count() <= 0 || _value.metaType() != target.metaType()) {
    _value = target;
    _owner->update();
    return;
  }
  _anim.setStartValue(_value);
  _anim.setEndValue(target);
  _anim.setDuration(int(duration.count()));
  _anim.setEasingCurve(curve);
  _anim.start();
}
