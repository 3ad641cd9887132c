#include "reply/pictures.h"

#include <QBuffer>
#include <atomic>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/failures.h"
#include "core/image_dimensions.h"
#include "core/link_target.h"
#include "core/text_cut.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"

VELMORA_LOG_AREA("velmora.reply")

namespace feed {

namespace {

// Geometry of the picture views.
constexpr qreal kRadius = 14;
constexpr qreal kMinPlaceholder = 72;
constexpr qreal kIcon = 22;
constexpr qreal kIconGap = 6;
constexpr qreal kSpinner = 18;
constexpr qreal kRetryPad = 8;
constexpr qreal kAlbumGap = 2;
constexpr qreal kAlbumSingle = 0.62;
constexpr int kCoverMax = 2048;
constexpr int kDecodeMax = 16384;
constexpr qreal kSideMax = 100000;  // any limit above this is taken as this
constexpr int kAllocationLimitMb = 256;

const QString kTooBigLine1 = QStringLiteral("Большая картинка —");
const QString kTooBigLine2 = QStringLiteral("нажмите, чтобы открыть");
const QString kRetryText = QStringLiteral("Не загрузилось · Повторить");
const QString kOpenTip = QStringLiteral("Нажмите, чтобы открыть");

// A limit as a usable number: NaN and negatives are 0, huge values are capped.
qreal sane(qreal v) {
  if (std::isnan(v) || v <= 0) return 0;
  return std::min(v, kSideMax);
}

bool unbounded(qreal v) { return std::isinf(v) && v > 0; }

int roundedSide(double v, int lo, int hi) {
  if (!std::isfinite(v)) return hi;
  return int(std::clamp(std::round(v), double(lo), double(hi)));
}


void openReader(QBuffer& buffer, const QByteArray& bytes, QImageReader& reader) {
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  reader.setDevice(&buffer);
  reader.setAutoTransform(true);
  reader.setAllocationLimit(kAllocationLimitMb);
}

bool turnsQuarter(const QImageReader& reader) {
  return reader.transformation() & QImageIOHandler::TransformationRotate90;
}

// The largest size of `own`'s proportions inside `bound` (a side of 0 or less:
// no limit there), never above `own`.
QSize fitInside(QSize own, QSize bound) {
  if (own.isEmpty()) return own;
  double s = 1;
  if (bound.width() > 0) s = std::min(s, double(bound.width()) / own.width());
  if (bound.height() > 0) s = std::min(s, double(bound.height()) / own.height());
  return QSize(std::max(1, int(std::lround(own.width() * s))), std::max(1, int(std::lround(own.height() * s))));
}

void paintIcon(QPainter& p, const QString& name, QPointF centre, qreal size, const QColor& color) {
  const QRectF box(centre.x() - size / 2, centre.y() - size / 2, size, size);
  LucideIcon::paint(p, box, LucideIcon::pathOf(name), color, 1.75);
}

void paintSpinner(QPainter& p, QPointF centre, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, 2);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF box(centre.x() - kSpinner / 2 + 1, centre.y() - kSpinner / 2 + 1, kSpinner - 2, kSpinner - 2);
  p.drawArc(box, 90 * 16, -270 * 16);
  p.restore();
}

void paintBorder(QPainter& p, const QRectF& rect, qreal radius, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(0, radius - 0.5)));
  p.restore();
}

// Draws `image` over `rect`, cropped to cover it.
void drawCover(QPainter& p, const QImage& image, const QRectF& rect) {
  if (image.isNull() || rect.isEmpty()) return;
  const qreal s = std::max(rect.width() / image.width(), rect.height() / image.height());
  const QSizeF src(rect.width() / s, rect.height() / s);
  const QRectF source((image.width() - src.width()) / 2, (image.height() - src.height()) / 2, src.width(),
                      src.height());
  p.drawImage(rect, image, source);
}

// Draws `image` inside `rect`, whole and centred.
void drawContain(QPainter& p, const QImage& image, const QRectF& rect) {
  if (image.isNull() || rect.isEmpty()) return;
  const qreal s = std::min(rect.width() / image.width(), rect.height() / image.height());
  const QSizeF size(image.width() * s, image.height() * s);
  const QRectF target(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2, size.width(),
                      size.height());
  p.drawImage(target, image);
}

struct RetryLayout {
  QRectF box;
  LaidText text;
};

RetryLayout layRetry(const QRectF& area) {
  RetryLayout l;
  const qreal inner = std::max<qreal>(1, area.width() - 2 * kRetryPad);
  l.text = layText(kRetryText, AppText::caption(), inner, 2);
  qreal w = kIcon;
  for (qreal lw : l.text.widths) w = std::max(w, lw);
  const qreal h = kIcon + kIconGap + l.text.size.height();
  const QSizeF box(std::min(area.width(), w + 2 * kRetryPad), std::min(area.height(), h + 2 * kRetryPad));
  l.box = QRectF(area.center().x() - box.width() / 2, area.center().y() - box.height() / 2, box.width(),
                 box.height());
  return l;
}

void paintRetry(QPainter& p, const QRectF& area, const AppTokens& t, bool hover) {
  const RetryLayout l = layRetry(area);
  p.save();
  p.setClipRect(area);
  if (hover) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.hover);
    p.drawRoundedRect(l.box, 8, 8);
  }
  const qreal top = l.box.center().y() - (kIcon + kIconGap + l.text.size.height()) / 2;
  paintIcon(p, QStringLiteral("image-off"), QPointF(l.box.center().x(), top + kIcon / 2), kIcon, t.text3);
  drawText(p, l.text, QRectF(l.box.left(), top + kIcon + kIconGap, l.box.width(), l.text.size.height()),
           Qt::AlignHCenter, t.text2);
  p.restore();
}

void paintTooBig(QPainter& p, const QRectF& area, const AppTokens& t) {
  const qreal line = lineHeightOf(AppText::caption());
  const qreal h = kIcon + kIconGap + 2 * line;
  const qreal top = area.center().y() - h / 2;
  p.save();
  p.setClipRect(area);
  paintIcon(p, QStringLiteral("image"), QPointF(area.center().x(), top + kIcon / 2), kIcon, t.text3);
  const qreal y = top + kIcon + kIconGap;
  drawLine(p, kTooBigLine1, AppText::caption(), QRectF(area.left(), y, area.width(), line), Qt::AlignHCenter,
           t.text3);
  drawLine(p, kTooBigLine2, AppText::caption(), QRectF(area.left(), y + line, area.width(), line),
           Qt::AlignHCenter, t.text3);
  p.restore();
}

const AppTokens& tokensOf(const PaintEnv& env) { return env.tokens ? *env.tokens : AppTokens::light(); }

}  // namespace

QThreadPool& decodePool() {
  static QThreadPool* pool = nullptr;
  if (!pool) {
    pool = new QThreadPool;
    pool->setMaxThreadCount(2);
    qAddPostRoutine([] { pool->waitForDone(); });
  }
  return *pool;
}

QCoro::Task<> timerWait(std::chrono::milliseconds delay) { co_await QCoro::sleepFor(delay); }

// ---- Picture sizes ----------------------------------------------------------------

namespace known_dims {
namespace {
struct Lru {
  std::list<std::pair<QString, QSize>> order;  // oldest first
  QHash<QString, std::list<std::pair<QString, QSize>>::iterator> index;
};
Lru& lru() {
  static Lru l;
  return l;
}
}  // namespace

std::optional<QSize> take(const QString& id) {
  Lru& l = lru();
  auto it = l.index.find(id);
  if (it == l.index.end()) return std::nullopt;
  l.order.splice(l.order.end(), l.order, *it);
  return (*it)->second;
}

std::optional<QSize> peek(const QString& id) {
  const Lru& l = lru();
  auto it = l.index.constFind(id);
  if (it == l.index.constEnd()) return std::nullopt;
  return (*it)->second;
}

void remember(const QString& id, QSize size) {
  if (size.isEmpty()) return;
  Lru& l = lru();
  auto it = l.index.find(id);
  if (it != l.index.end()) {
    (*it)->second = size;
    l.order.splice(l.order.end(), l.order, *it);
  } else {
    l.order.emplace_back(id, size);
    l.index.insert(id, std::prev(l.order.end()));
  }
  while (l.order.size() > kLimit) {
    l.index.remove(l.order.front().first);
    l.order.pop_front();
  }
}

std::size_t count() { return lru().order.size(); }

void clear() {
  lru().order.clear();
  lru().index.clear();
}
}  // namespace known_dims

QSize coverDecode(QSize picture, QSizeF box, qreal dpr) {
  const int w = picture.width(), h = picture.height();
  if (w <= 0 || h <= 0) return QSize(1, 1);
  const double bw = sane(box.width()), bh = sane(box.height());
  const double r = std::isfinite(dpr) && dpr > 0 ? std::min<double>(dpr, 16) : 1;
  double s = std::min(1.0, std::max(bw * r / w, bh * r / h));
  const int longer = std::max(w, h);
  if (longer * s > kCoverMax) s = double(kCoverMax) / longer;
  return QSize(roundedSide(w * s, 1, kCoverMax), roundedSide(h * s, 1, kCoverMax));
}

namespace {
// The decode bound of a whole picture (0: no limit on that side).
QSize wholeBound(qreal maxWidth, qreal maxHeight, qreal dpr) {
  const double r = std::isfinite(dpr) ? std::clamp<double>(dpr, 1, 3) : 1;
  const int w = roundedSide(sane(maxWidth) * r, 1, kDecodeMax);
  const int h = unbounded(maxHeight) ? 0 : roundedSide(sane(maxHeight) * r, 1, kDecodeMax);
  return QSize(w, h);
}
}  // namespace

QSize wholeDecode(QSize picture, qreal maxWidth, qreal maxHeight, qreal dpr) {
  if (picture.isEmpty()) return QSize(1, 1);
  return fitInside(picture, wholeBound(maxWidth, maxHeight, dpr));
}

DecodedPicture decodePicture(const QByteArray& bytes, QSize target) {
  DecodedPicture out;
  if (bytes.isEmpty()) return out;
  QBuffer buffer;
  QImageReader reader;
  openReader(buffer, bytes, reader);
  const QSize stored = reader.size();
  if (stored.isValid() && !stored.isEmpty()) {
    const bool quarter = turnsQuarter(reader);
    out.original = quarter ? stored.transposed() : stored;
    const QSize fit = fitInside(out.original, target);
    const bool scales = reader.supportsOption(QImageIOHandler::ScaledSize);
    if (fit != out.original) reader.setScaledSize(quarter ? fit.transposed() : fit);
    // Formats that cannot decode small decode whole first: refuse what would
    // not fit the limit before any pixel memory is taken.
    const QSize pixels = scales ? fit : stored;
    if (qint64(pixels.width()) * pixels.height() * 4 > qint64(kAllocationLimitMb) * 1024 * 1024)
      return DecodedPicture{{}, out.original};
  }
  QImage image = reader.read();
  if (image.isNull()) return DecodedPicture{{}, out.original};
  if (!out.original.isValid() || out.original.isEmpty()) {
    out.original = image.size();
    const QSize fit = fitInside(image.size(), target);
    if (fit != image.size()) image = image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  out.image = std::move(image);
  return out;
}

std::optional<QSize> probePictureSize(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::nullopt;
  {
    QBuffer buffer;
    QImageReader reader;
    openReader(buffer, bytes, reader);
    const QSize stored = reader.size();
    if (stored.isValid() && !stored.isEmpty()) {
      if (!reader.canRead()) return std::nullopt;
      return turnsQuarter(reader) ? stored.transposed() : stored;
    }
  }
  DecodedPicture d = decodePicture(bytes, QSize(1, 1));
  if (d.image.isNull()) return std::nullopt;
  return d.original;
}

// ---- The picture block --------------------------------------------------------------

PictureBlock::PictureBlock(PictureSpec spec, WaitFn wait) : _spec(std::move(spec)), _wait(std::move(wait)) {
  if (!_wait) _wait = timerWait;
}

std::shared_ptr<PictureBlock> PictureBlock::create(PictureSpec spec, WaitFn wait) {
  std::shared_ptr<PictureBlock> block(new PictureBlock(std::move(spec), std::move(wait)));
  platform::quietly(_load(block, false));
  return block;
}

std::weak_ptr<PictureBlock> PictureBlock::_weak() const {
  std::weak_ptr<const Block> weak = weak_from_this();
  auto self = std::const_pointer_cast<Block>(weak.lock());
  return std::static_pointer_cast<PictureBlock>(self);
}

void PictureBlock::update(PictureSpec spec) {
  const bool newId = spec.id != _spec.id;
  const bool nowTile = spec.tile && !_spec.tile;
  const bool resized = spec.maxWidth != _spec.maxWidth || spec.maxHeight != _spec.maxHeight ||
                       spec.placeholder != _spec.placeholder || spec.tile != _spec.tile;
  _spec = std::move(spec);
  if (newId) {
    _forget();
    markDirty();
    platform::quietly(_load(_weak(), true));
    return;
  }
  if (nowTile && _image) {
    _dimsOf = 0;
    _coverDims();
  }
  if (resized) markDirty();
}

void PictureBlock::retry() {
  _forget();
  markDirty();
  platform::quietly(_load(_weak(), true));
}

void PictureBlock::_forget() {
  ++_loadGen;
  ++_imageGen;  // drops decodes still running for the old picture
  _image.reset();
  _failed = _tooBig = false;
  _attempts = 0;
  _dims.reset();
  _dimsOf = 0;
  _shown = QImage();
  _shownKey = {};
  _shownOriginal = {};
  _pending.reset();
}

namespace {

std::atomic<int> loadsRunning{0};

// Counts one running load for as long as its frame lives.
struct LoadCount {
  LoadCount() { ++loadsRunning; }
  ~LoadCount() { --loadsRunning; }
  LoadCount(const LoadCount&) = delete;
  LoadCount& operator=(const LoadCount&) = delete;
};

}  // namespace

// How many picture loads of the feed are under way, waits between attempts
// included (tests wait for none before they take their server away).
int pictureLoadsRunning() { return loadsRunning.load(); }

QCoro::Task<> PictureBlock::_load(std::weak_ptr<PictureBlock> weak, bool rebuild) {
  const LoadCount counted;
  auto self = weak.lock();
  if (!self) co_return;
  const std::uint64_t gen = self->_loadGen;
  for (;;) {
    if (self->_spec.kept)
      if (std::optional<QByteArray> kept = self->_spec.kept(); kept && !kept->isEmpty()) {
        self->_takeImage(std::move(*kept), rebuild);
        co_return;
      }
    // Copies: the block may go away while the load runs.
    PictureLoader loader = self->_spec.load;
    WaitFn wait = self->_wait;
    self.reset();

    PictureResult result;
    if (loader) {
      try {
        auto task = loader();
        result = co_await std::move(task);
      } catch (...) {
        logDropped(lcArea(), "loading a picture");
        result = PictureResult::nothing();
      }
    }
    self = weak.lock();
    if (!self || self->_loadGen != gen) co_return;

    if (result.kind == PictureResult::Kind::tooBig) {
      self->_tooBig = true;
      self->markDirty();
      co_return;
    }
    if (result.kind == PictureResult::Kind::bytes && !result.bytes.isEmpty()) {
      self->_takeImage(std::move(result.bytes), true);
      co_return;
    }
    const bool giveUp = self->_attempts >= 3;
    ++self->_attempts;
    if (giveUp) {
      self->_failed = true;
      self->markDirty();
      co_return;
    }
    const std::chrono::milliseconds delay(1000LL << self->_attempts);
    self.reset();
    try {
      auto pause = wait(delay);
      co_await std::move(pause);
    } catch (...) {
      logDropped(lcArea(), "waiting to load a picture again");
      co_return;
    }
    self = weak.lock();
    if (!self || self->_loadGen != gen || self->_image) co_return;
    rebuild = false;
  }
}

void PictureBlock::_takeImage(QByteArray bytes, bool rebuild) {
  _image = std::move(bytes);
  ++_imageGen;
  _coverDims();
  if (rebuild || changed) markDirty();
}

void PictureBlock::_coverDims() {
  if (!_image || _dimsOf == _imageGen) return;
  _readDims();
}

void PictureBlock::_readDims() {
  _dimsOf = _imageGen;
  if (auto known = known_dims::take(_spec.id)) {
    _dims = *known;
    return;
  }
  if (auto peeked = image_dims::peekImageDimensions(*_image)) {
    _dims = QSize(peeked->width, peeked->height);
    known_dims::remember(_spec.id, *_dims);
    return;
  }
  if (!_spec.tile) return;
  _dims.reset();
  const std::uint64_t gen = _imageGen;
  const QString id = _spec.id;
  const QByteArray bytes = *_image;
  std::weak_ptr<PictureBlock> weak = _weak();
  offThread<std::optional<QSize>>([bytes] { return probePictureSize(bytes); },
                                  [weak, gen, id](std::optional<QSize> size) {
                                    if (size) known_dims::remember(id, *size);
                                    auto self = weak.lock();
                                    if (!self || self->_imageGen != gen) return;
                                    if (size)
                                      self->_dims = size;
                                    else
                                      self->_failed = true;
                                    self->markDirty();
                                  });
}

QSizeF PictureBlock::placeholderSize() const {
  const qreal maxW = sane(_spec.maxWidth);
  if (!_tooBig && !_failed) {
    std::optional<QSize> known = _dims ? _dims : known_dims::peek(_spec.id);
    if (known && known->width() > 0 && known->height() > 0) {
      const qreal w = known->width(), h = known->height();
      const qreal maxH = unbounded(_spec.maxHeight) ? h : sane(_spec.maxHeight);
      const qreal s = std::min({qreal(1), maxW / w, maxH / h});
      return QSizeF(std::min(std::max(w * s, kMinPlaceholder), maxW), std::min(std::max(h * s, kMinPlaceholder), maxH));
    }
  }
  return QSizeF(sane(_spec.placeholder.width()), sane(_spec.placeholder.height()));
}

QSizeF PictureBlock::_box(qreal width) const {
  if (_spec.tile) {
    const qreal w = sane(_spec.maxWidth);
    return QSizeF(w, unbounded(_spec.maxHeight) ? w : sane(_spec.maxHeight));
  }
  const qreal maxW = std::min(sane(_spec.maxWidth), width);
  std::optional<QSize> own;
  if (_image && !_failed) own = _dims ? _dims : (_shown.isNull() ? std::nullopt : std::optional(_shownOriginal));
  if (!own || own->isEmpty()) {
    const QSizeF ph = placeholderSize();
    return QSizeF(std::min(ph.width(), maxW), ph.height());
  }
  const qreal w = own->width(), h = own->height();
  const qreal maxH = unbounded(_spec.maxHeight) ? h : sane(_spec.maxHeight);
  const qreal s = std::min({qreal(1), maxW / w, maxH / h});
  return QSizeF(std::max<qreal>(1, std::round(w * s)), std::max<qreal>(1, std::round(h * s)));
}

QSizeF PictureBlock::layout(qreal width) { return _box(width); }

void PictureBlock::requestDecode(qreal dpr) const {
  if (!_image || _failed) return;
  QSize bound;
  if (_spec.tile) {
    if (!_dims || _dimsOf != _imageGen) return;
    bound = coverDecode(*_dims, _box(0), dpr);
  } else {
    const qreal width = lastWidth() >= 0 ? std::min(sane(_spec.maxWidth), lastWidth()) : sane(_spec.maxWidth);
    if (width <= 0 || (!unbounded(_spec.maxHeight) && sane(_spec.maxHeight) <= 0)) return;
    bound = wholeBound(width, _spec.maxHeight, dpr);
  }
  const DecodeKey key{_imageGen, bound};
  if ((key == _shownKey && !_shown.isNull()) || _pending == key) return;
  _pending = key;
  const QByteArray bytes = *_image;
  const QString id = _spec.id;
  std::weak_ptr<PictureBlock> weak = _weak();
  offThread<DecodedPicture>([bytes, bound] { return decodePicture(bytes, bound); },
                            [weak, key, id](DecodedPicture decoded) {
                              auto self = weak.lock();
                              if (!self || self->_imageGen != key.image) return;
                              if (self->_pending == key) self->_pending.reset();
                              if (decoded.image.isNull()) {
                                self->_failed = true;
                                self->_pending.reset();
                                self->markDirty();
                                return;
                              }
                              self->_shown = std::move(decoded.image);
                              self->_shownKey = key;
                              self->_shownOriginal = decoded.original;
                              // The size a header did not tell, learnt from the pixels.
                              if (!self->_dims && !decoded.original.isEmpty()) {
                                self->_dims = decoded.original;
                                known_dims::remember(id, decoded.original);
                              }
                              self->markDirty();
                            });
}

QRectF PictureBlock::_retryRect() const { return layRetry(QRectF(QPointF(), lastSize())).box; }

void PictureBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  const QRectF rect(at, lastSize());
  if (rect.isEmpty()) return;
  requestDecode(env.dpr);
  const AppTokens& t = tokensOf(env);
  const bool picture = !_failed && !_shown.isNull();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (_spec.tile) {
    if (picture) {
      drawCover(p, _shown, rect);
    } else {
      p.fillRect(rect, t.fill);
      if (_failed)
        paintRetry(p, rect, t, env.hoverKey == retryKey(_spec.id));
      else if (_tooBig)
        paintIcon(p, QStringLiteral("image"), rect.center(), kIcon, t.text3);
      else
        paintSpinner(p, rect.center(), t.text3);
    }
    p.restore();
    if (_failed) noteTargets(*this, env, {_retryRect()}, {kRetryText});
    return;
  }
  const QPainterPath shape = roundedRect(rect, kRadius);
  p.setClipPath(shape);
  if (picture) {
    drawContain(p, _shown, rect);
  } else {
    p.fillRect(rect, t.fill);
    if (_tooBig)
      paintTooBig(p, rect, t);
    else if (_failed)
      paintRetry(p, rect, t, env.hoverKey == retryKey(_spec.id));
    else
      paintSpinner(p, rect.center(), t.text3);
  }
  p.setClipping(false);
  paintBorder(p, rect, kRadius, t.divider);
  p.restore();
  if (_failed) noteTargets(*this, env, {_retryRect()}, {kRetryText});
}

std::optional<Hit> PictureBlock::hitTest(QPointF point) const {
  if (!_failed) return std::nullopt;
  const QRectF box = _retryRect();
  if (!box.contains(point)) return std::nullopt;
  Hit hit;
  hit.key = retryKey(_spec.id);
  hit.rect = box;
  std::weak_ptr<PictureBlock> weak = _weak();
  hit.press = [weak](QPoint, QRect) {
    if (auto self = weak.lock()) self->retry();
  };
  return hit;
}

// ---- Albums -------------------------------------------------------------------------

std::vector<int> albumRows(int n) {
  if (n <= 0) return {};
  if (n <= 2) return {n};
  if (n == 3) return {1, 2};
  if (n == 4) return {2, 2};
  const int twos = (3 - n % 3) % 3;
  std::vector<int> rows(std::size_t(twos), 2);
  rows.insert(rows.end(), std::size_t((n - 2 * twos) / 3), 3);
  return rows;
}

namespace {
// Tile rectangles of an album `width` wide.
std::vector<QRectF> albumRects(int count, qreal width) {
  std::vector<QRectF> rects;
  qreal y = 0;
  for (int c : albumRows(count)) {
    const qreal w = std::max<qreal>(0, (width - (c - 1) * kAlbumGap) / c);
    const qreal h = c == 1 ? width * kAlbumSingle : w;
    for (int i = 0; i < c; ++i) rects.emplace_back(i * (w + kAlbumGap), y, w, h);
    y += h + kAlbumGap;
  }
  return rects;
}
}  // namespace

AlbumBlock::AlbumBlock(std::vector<Json> items, qreal width, ThumbOf thumbOf, KeptOf keptOf,
                       std::function<void(const Json&)> onOpen, WaitFn wait)
    : _items(std::move(items)), _width(sane(width)) {
  _rects = albumRects(int(_items.size()), _width);
  for (std::size_t i = 0; i < _items.size(); ++i) {
    const QString id = jsonString(_items[i], "id").value_or(QString());
    PictureSpec spec;
    spec.id = id;
    spec.load = [thumbOf, id]() -> QCoro::Task<PictureResult> {
      if (!thumbOf) return []() -> QCoro::Task<PictureResult> { co_return PictureResult::nothing(); }();
      return thumbOf(id);
    };
    spec.kept = [keptOf, id]() -> std::optional<QByteArray> {
      return keptOf ? keptOf(id) : std::nullopt;
    };
    spec.maxWidth = _rects[i].width();
    spec.maxHeight = _rects[i].height();
    spec.placeholder = _rects[i].size();
    spec.tile = true;
    auto picture = PictureBlock::create(std::move(spec), wait);
    const Json item = _items[i];
    auto cell = std::make_shared<PressBlock>(picture, QStringLiteral("picture-") + id, kOpenTip,
                                             [onOpen, item](QPoint, QRect) {
                                               if (onOpen) onOpen(item);
                                             });
    adopt(*cell);
    _pictures.push_back(std::move(picture));
    _cells.push_back(std::move(cell));
  }
}

QString AlbumBlock::key() const {
  return QStringLiteral("album-") +
         (_items.empty() ? QString() : jsonString(_items.front(), "id").value_or(QString()));
}

QSizeF AlbumBlock::layout(qreal width) {
  const qreal w = std::min(_width, width);
  _rects = albumRects(int(_items.size()), w);
  qreal bottom = 0;
  for (std::size_t i = 0; i < _pictures.size(); ++i) {
    PictureSpec spec = _pictures[i]->spec();
    if (spec.maxWidth != _rects[i].width() || spec.maxHeight != _rects[i].height()) {
      spec.maxWidth = _rects[i].width();
      spec.maxHeight = _rects[i].height();
      spec.placeholder = _rects[i].size();
      _pictures[i]->update(std::move(spec));
    }
    _cells[i]->size(_rects[i].width());
    bottom = std::max(bottom, _rects[i].bottom());
  }
  return QSizeF(_items.empty() ? 0 : w, bottom);
}

void AlbumBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  const QRectF rect(at, lastSize());
  if (rect.isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(roundedRect(rect, kRadius));
  for (std::size_t i = 0; i < _cells.size() && i < _rects.size(); ++i) {
    const QPointF offset = _rects[i].topLeft();
    _cells[i]->paint(p, at + offset, env.shifted(offset));
  }
  p.setClipping(false);
  paintBorder(p, rect, kRadius, tokensOf(env).divider);
  p.restore();
}

std::optional<Hit> AlbumBlock::hitTest(QPointF point) const { return hitAmong(_cells, _rects, point); }

// ---- File kinds ---------------------------------------------------------------------

QString extOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0 || dot == name.size() - 1) return {};
  return name.mid(dot + 1).toLower();
}

FileKind kindOf(const QString& name) {
  static const QSet<QString> code = {
      "dart", "py",   "js",   "mjs", "jsx",  "ts",   "tsx", "kt",   "swift", "go",     "rs",         "java",
      "c",    "h",    "cpp",  "cc",  "hpp",  "sh",   "bash", "zsh", "sql",   "css",    "toml",       "ini",
      "cfg",  "env",  "conf", "json", "yaml", "yml", "xml", "html", "htm",   "svg",    "rb",         "php",
      "cs",   "ps1",  "bat",  "lua", "r",    "scala", "gradle", "dockerfile", "properties"};
  auto in = [](const QString& ext, std::initializer_list<const char*> list) {
    for (const char* e : list)
      if (ext == QLatin1String(e)) return true;
    return false;
  };
  const QString ext = extOf(name);
  if (isPictureName(name) || in(ext, {"heic", "heif"})) return FileKind::picture;
  if (ext == u"pdf") return FileKind::pdf;
  if (in(ext, {"doc", "docx", "odt", "rtf"})) return FileKind::doc;
  if (in(ext, {"xls", "xlsx", "ods"})) return FileKind::sheet;
  if (in(ext, {"ppt", "pptx", "odp"})) return FileKind::slides;
  if (in(ext, {"zip", "tgz", "gz", "rar", "7z", "tar", "bz2", "xz"})) return FileKind::archive;
  if (in(ext, {"mp3", "m4a", "wav", "ogg", "oga", "opus", "aac", "flac"})) return FileKind::audio;
  if (in(ext, {"mp4", "mov", "webm", "mkv", "avi", "m4v"})) return FileKind::video;
  if (in(ext, {"md", "markdown"})) return FileKind::markdown;
  if (in(ext, {"csv", "tsv"})) return FileKind::table;
  if (code.contains(ext)) return FileKind::code;
  if (in(ext, {"txt", "log", "text", "rst", "tex", "srt", "vtt", "lock", "gitignore"})) return FileKind::text;
  return FileKind::other;
}

QString iconOfKind(FileKind kind) {
  switch (kind) {
    case FileKind::picture: return QStringLiteral("file-image");
    case FileKind::pdf:
    case FileKind::doc:
    case FileKind::markdown:
    case FileKind::text: return QStringLiteral("file-text");
    case FileKind::sheet:
    case FileKind::table: return QStringLiteral("file-spreadsheet");
    case FileKind::slides: return QStringLiteral("layers");
    case FileKind::archive: return QStringLiteral("folder-archive");
    case FileKind::audio: return QStringLiteral("file-audio");
    case FileKind::video: return QStringLiteral("file-video");
    case FileKind::code: return QStringLiteral("file-code");
    case FileKind::other: break;
  }
  return QStringLiteral("file");
}

QString labelOf(const QString& name) {
  const QString ext = extOf(name);
  if (ext.size() >= 1 && ext.size() <= 5) return ext.toUpper();
  return QStringLiteral("Файл");
}

QString middleEllipsis(const QString& name) {
  if (name.size() <= 34) return name;
  return cutPrefix(name, 21) + QStringLiteral("…") + cutSuffix(name, 12);
}

bool looksLikePicture(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return false;
  static const QSet<QString> kinds = {"jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "heif"};
  return kinds.contains(name.mid(dot + 1).toLower());
}

// ---- File cards ---------------------------------------------------------------------

namespace {
struct CardStyle {
  qreal fullMax = 420, compactMax = 224, compactMinHeight = 34;
  qreal square = 40, squareRadius = 10, squareIcon = 20, gap = 12;
  qreal download = 36, remove = 32, chipRemove = 24, chipRemoveTap = 28;
  TextStyle name = AppText::weight(AppText::body(), 500);
  TextStyle meta = AppText::caption();
  TextStyle chip = AppText::caption();
};
const CardStyle& cardStyle() {
  static const CardStyle s;
  return s;
}
}  // namespace

FileCardBlock::FileCardBlock(Spec spec) : _spec(std::move(spec)) {}

FileCardBlock::Tint FileCardBlock::tint(const AppTokens& t, FileKind kind) {
  switch (kind) {
    case FileKind::pdf: return {t.redTint, t.red};
    case FileKind::doc:
    case FileKind::text:
    case FileKind::markdown: return {t.blueTint, t.blue};
    case FileKind::sheet:
    case FileKind::table: return {t.greenTint, t.green};
    case FileKind::slides: return {t.amberTint, t.amber};
    case FileKind::code: return {t.accentTint, t.accentText};
    default: break;
  }
  return {t.card, t.text3};
}

QString FileCardBlock::metaLine() const {
  QString line = labelOf(kindName());
  if (_spec.size && *_spec.size > 0) line += QStringLiteral(" · ") + sizeText(*_spec.size);
  return line;
}

QSizeF FileCardBlock::layout(qreal width) {
  const CardStyle& s = cardStyle();
  _download = _remove = QRectF();
  if (_spec.compact) {
    const qreal left = 8, right = _spec.onRemove ? 4 : 10;
    const qreal label = textWidth(labelOf(kindName()), s.chip);
    const qreal fixed = left + 15 + 6 + 6 + label + (_spec.onRemove ? 2 + s.chipRemove : 0) + right;
    const qreal maxW = std::min(s.compactMax, width);
    const qreal nameW = std::clamp(textWidth(_spec.name, s.chip), qreal(0), std::max<qreal>(0, maxW - fixed));
    const qreal content = std::max({qreal(15), lineHeightOf(s.chip), _spec.onRemove ? s.chipRemove : 0});
    const QSizeF size(std::min(maxW, fixed + nameW), std::max(s.compactMinHeight, 4 + content + 4));
    if (_spec.onRemove)
      _remove = QRectF(size.width() - right - s.chipRemove, (size.height() - s.chipRemove) / 2, s.chipRemove,
                       s.chipRemove);
    return size;
  }
  const bool actions = _spec.onDownload || _spec.onRemove;
  const qreal right = actions ? 6 : 14;
  const qreal text = lineHeightOf(s.name) + 2 + lineHeightOf(s.meta);
  const qreal inner = std::max({s.square, text, _spec.onDownload ? s.download : 0, _spec.onRemove ? s.remove : 0});
  const QSizeF size(std::min(s.fullMax, width), 10 + inner + 10);
  qreal x = size.width() - right;
  if (_spec.onRemove) {
    x -= s.remove;
    _remove = QRectF(x, (size.height() - s.remove) / 2, s.remove, s.remove);
  }
  if (_spec.onDownload) {
    x -= s.download;
    _download = QRectF(x, (size.height() - s.download) / 2, s.download, s.download);
  }
  return size;
}

void FileCardBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  const CardStyle& s = cardStyle();
  const AppTokens& t = tokensOf(env);
  const QRectF rect(at, lastSize());
  if (rect.isEmpty()) return;
  const FileKind kind = kindOf(kindName());
  const QString openKey = QString::fromLatin1(kOpenKey);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal radius = _spec.compact ? 8 : 12;
  const QPainterPath shape = roundedRect(rect, radius);
  p.fillPath(shape, _spec.compact ? t.card : t.bg);
  if (_spec.onOpen && (env.hoverKey == openKey || env.pressedKey == openKey))
    p.fillPath(shape, env.pressedKey == openKey ? t.pressed : t.hover);
  paintBorder(p, rect, radius, t.divider);

  auto button = [&](const QRectF& box, const QString& icon, qreal iconSize, const QString& key) {
    if (box.isEmpty()) return;
    const QRectF r = box.translated(at);
    if (env.hoverKey == key || env.pressedKey == key) {
      p.setPen(Qt::NoPen);
      p.setBrush(env.pressedKey == key ? t.pressed : t.hover);
      p.drawRoundedRect(r, 8, 8);
    }
    paintIcon(p, icon, r.center(), iconSize, t.text3);
  };

  if (_spec.compact) {
    const qreal left = 8, right = _spec.onRemove ? 4 : 10;
    qreal x = rect.left() + left;
    paintIcon(p, iconFor(kindName()), QPointF(x + 7.5, rect.center().y()), 15, t.accentText);
    x += 15 + 6;
    const QString label = labelOf(kindName());
    const qreal labelW = textWidth(label, s.chip);
    const qreal end = rect.right() - right - (_spec.onRemove ? 2 + s.chipRemove : 0);
    const qreal nameW = std::max<qreal>(0, end - labelW - 6 - x);
    const qreal lh = lineHeightOf(s.chip);
    const qreal y = rect.center().y() - lh / 2;
    drawLine(p, _spec.name, s.chip, QRectF(x, y, nameW, lh), Qt::AlignLeft, t.text);
    drawLine(p, label, s.chip, QRectF(x + nameW + 6, y, labelW + 1, lh), Qt::AlignLeft, t.text3);
    button(_remove, QStringLiteral("x"), 14, QString::fromLatin1(kRemoveKey));
    p.restore();
    return;
  }

  const Tint tn = tint(t, kind);
  const QRectF square(rect.left() + 10, rect.center().y() - s.square / 2, s.square, s.square);
  p.fillPath(roundedRect(square, s.squareRadius), tn.background);
  paintIcon(p, iconOfKind(kind), square.center(), s.squareIcon, tn.foreground);
  const bool actions = _spec.onDownload || _spec.onRemove;
  qreal end = rect.right() - (actions ? 6 : 14);
  if (actions) {
    const QRectF first = !_download.isEmpty() ? _download : _remove;
    end = rect.left() + first.left() - 6;
  }
  const qreal x = square.right() + s.gap;
  const qreal nameH = lineHeightOf(s.name), metaH = lineHeightOf(s.meta);
  const qreal top = rect.center().y() - (nameH + 2 + metaH) / 2;
  const qreal w = std::max<qreal>(0, end - x);
  drawLine(p, shownName(), s.name, QRectF(x, top, w, nameH), Qt::AlignLeft, t.text);
  drawLine(p, metaLine(), s.meta, QRectF(x, top + nameH + 2, w, metaH), Qt::AlignLeft, t.text3);
  button(_download, QStringLiteral("download"), 18, QString::fromLatin1(kDownloadKey));
  button(_remove, QStringLiteral("x"), 16, QString::fromLatin1(kRemoveKey));
  p.restore();
  if (_spec.onOpen || _spec.onDownload || _spec.onRemove) {
    // Open first (the card is read first), then its buttons.
    const QRectF all(QPointF(), lastSize());
    const QRectF open = _spec.onOpen ? QRectF(all.left(), all.top(), std::max<qreal>(1, all.width() / 4), all.height()) : QRectF();
    // Each says its file: a reader hears no card around «Скачать» once the focus is inside.
    noteTargets(*this, env, {open, _spec.onDownload ? _download : QRectF(), _spec.onRemove ? _remove : QRectF()},
                {QStringLiteral("Открыть ") + shownName(), QStringLiteral("Скачать ") + shownName(),
                 QStringLiteral("Убрать ") + shownName()});
  }
}

std::optional<Hit> FileCardBlock::hitTest(QPointF point) const {
  const QRectF all(QPointF(), lastSize());
  if (!all.contains(point)) return std::nullopt;
  auto action = [](const std::function<void()>& f) {
    return [f](QPoint, QRect) {
      if (f) f();
    };
  };
  Hit hit;
  QRectF removeTap = _remove;
  if (_spec.compact && !removeTap.isEmpty()) {
    const qreal grow = std::max<qreal>(0, (cardStyle().chipRemoveTap - removeTap.width()) / 2);
    removeTap = removeTap.adjusted(-grow, -grow, grow, grow);
  }
  if (_spec.onRemove && removeTap.contains(point)) {
    hit.key = QString::fromLatin1(kRemoveKey);
    hit.tooltip = QStringLiteral("Убрать");
    hit.rect = removeTap;
    hit.press = action(_spec.onRemove);
    return hit;
  }
  if (_spec.onDownload && _download.contains(point)) {
    hit.key = QString::fromLatin1(kDownloadKey);
    hit.tooltip = QStringLiteral("Скачать");
    hit.rect = _download;
    hit.press = action(_spec.onDownload);
    return hit;
  }
  hit.tooltip = _spec.name;
  hit.rect = all;
  if (_spec.onOpen) {
    hit.key = QString::fromLatin1(kOpenKey);
    hit.press = action(_spec.onOpen);
  } else {
    hit.key = QStringLiteral("file-card");
    hit.cursor = Qt::ArrowCursor;
  }
  return hit;
}

// ---- Stable picture bytes -----------------------------------------------------------

PictureBytesKeeper::PictureBytesKeeper(std::function<bool(const QString&)> pinned, qint64 budget)
    : _pinned(std::move(pinned)), _budget(std::max<qint64>(0, budget)) {}

QByteArray PictureBytesKeeper::stable(const QString& key, const QByteArray& bytes) {
  auto it = _index.find(key);
  if (it != _index.end()) {
    Entry& e = **it;
    _order.splice(_order.end(), _order, *it);
    const bool same = e.bytes.constData() == bytes.constData() ? e.bytes.size() == bytes.size() : e.bytes == bytes;
    if (same) return e.bytes;
    e.bytes = bytes;
  } else {
    _order.push_back({key, bytes});
    _index.insert(key, std::prev(_order.end()));
  }
  const QByteArray kept = _order.back().bytes;
  trim();
  return kept;
}

std::optional<QByteArray> PictureBytesKeeper::kept(const QString& key) const {
  auto it = _index.constFind(key);
  if (it == _index.constEnd()) return std::nullopt;
  return (*it)->bytes;
}

qint64 PictureBytesKeeper::unpinnedBytes() const {
  qint64 total = 0;
  for (const Entry& e : _order)
    if (!_pinned || !_pinned(e.key)) total += e.bytes.size();
  return total;
}

void PictureBytesKeeper::trim() {
  qint64 total = unpinnedBytes();
  for (auto it = _order.begin(); it != _order.end() && total > _budget;) {
    if (_pinned && _pinned(it->key)) {
      ++it;
      continue;
    }
    total -= it->bytes.size();
    _index.remove(it->key);
    it = _order.erase(it);
  }
}

// ---- Opening pictures -----------------------------------------------------------------

namespace {

QCoro::Task<std::optional<QByteArray>> givenBytes(QByteArray bytes) { co_return bytes; }

QCoro::Task<std::optional<QByteArray>> noBytes() { co_return std::nullopt; }

QCoro::Task<std::optional<QByteArray>> fetchProjectBytes(decltype(PictureSource::projectPicture) fetch,
                                                         QString path, QString turn, std::optional<QString> chat) {
  PictureResult r;
  try {
    auto task = fetch(path, turn, chat, false);
    r = co_await std::move(task);
  } catch (...) {
    logDropped(lcArea(), "fetching a project picture");
    co_return std::nullopt;
  }
  if (r.kind != PictureResult::Kind::bytes || r.bytes.isEmpty()) co_return std::nullopt;
  co_return r.bytes;
}

QCoro::Task<std::optional<QByteArray>> fetchThumb(decltype(PictureSource::thumb) fetch, QString id) {
  try {
    auto task = fetch(id);
    co_return co_await std::move(task);
  } catch (...) {
    logDropped(lcArea(), "fetching a thumbnail");
    co_return std::nullopt;
  }
}

QCoro::Task<PictureResult> stateProjectPicture(OpenChatFace state, QString path, QString turn,
                                               std::optional<QString> chat, bool automatic) {
  if (!state) co_return PictureResult::nothing();
  auto task = state.projectPicture(path, turn, chat, automatic);
  OpenChatFace::PictureBytes bytes = co_await std::move(task);
  if (!bytes) co_return PictureResult::nothing();
  if (OpenChatFace::tooBig(bytes)) co_return PictureResult::refused();
  co_return PictureResult::of(*bytes);
}

QCoro::Task<PictureResult> thumbResult(decltype(PictureSource::thumb) fetch, QString id) {
  std::optional<QByteArray> bytes;
  if (fetch) {
    auto task = fetchThumb(fetch, id);
    bytes = co_await std::move(task);
  }
  if (!bytes || bytes->isEmpty()) co_return PictureResult::nothing();
  co_return PictureResult::of(std::move(*bytes));
}

QString lastPart(const QString& path) { return path.section(u'/', -1); }

QString restOf(const QString& path) {
  const std::optional<ProjectFileRef> ref = splitFileRoot(path);
  return ref ? ref->path : path;
}

QCoro::Task<> noticeLater(WaitFn wait, std::shared_ptr<bool> done, std::function<bool()> shown,
                          std::function<void(const QString&, NoticeMark)> say, QString text) {
  auto pause = wait(std::chrono::milliseconds(300));
  co_await std::move(pause);
  if (*done || (shown && !shown())) co_return;
  if (say) say(text, {});
}

std::optional<QString> chatOr(const PictureSource& source, std::optional<QString> chat) {
  if (chat) return chat;
  return source.openChat ? source.openChat() : std::nullopt;
}

}  // namespace

PictureSource pictureSourceOf(OpenChatFace p) {
  PictureSource s;
  s.thumb = [p](QString id) { return p.thumb(std::move(id)); };
  s.keptThumb = [p](const QString& id) -> std::optional<QByteArray> { return p.keptThumb(id); };
  s.projectPicture = [p](QString path, QString turn, std::optional<QString> chat, bool automatic) {
    return stateProjectPicture(p, std::move(path), std::move(turn), std::move(chat), automatic);
  };
  s.keptPicture = [p](const QString& path, const QString& turn,
                      const std::optional<QString>& chat) -> std::optional<QByteArray> {
    OpenChatFace::PictureBytes bytes = p.keptPicture(path, turn, chat);
    if (!bytes || OpenChatFace::tooBig(bytes)) return std::nullopt;
    return *bytes;
  };
  s.projectId = [p] { return p.projectId().value_or(QStringLiteral("general")); };
  s.openChat = [p]() -> std::optional<QString> { return p.chatId(); };
  return s;
}

AlbumBlock::ThumbOf thumbLoads(const PictureSource& source) {
  return [fetch = source.thumb](QString id) { return thumbResult(fetch, std::move(id)); };
}

ProjectPictureKeys projectPictureKeys(const PictureSource& source, const QString& path, const QString& turn,
                                      const std::optional<QString>& chat) {
  const std::optional<QString> c = chatOr(source, chat);
  const std::optional<ProjectFileRef> ref = splitFileRoot(path);
  QString project = source.projectId ? source.projectId() : QString();
  if (project.isEmpty()) project = QStringLiteral("general");
  const QString root = ref ? ref->root : QString(), rest = ref ? ref->path : QString();
  ProjectPictureKeys k;
  k.opening = QStringList{QStringLiteral("file"), project, c.value_or(QString()), root, rest}.join(u'|');
  k.picture = k.opening + u'|' + turn;
  k.view = QStringLiteral("file|") + path + u'|' + turn;
  k.name = lastPart(rest);
  return k;
}

QList<ShownPicture> gallery(const PictureSource& source, const QStringList& linked, const std::vector<Json>& attached,
                            const QString& tag, const QString& currentKey, const QByteArray& bytes,
                            std::optional<QString> chat) {
  chat = chatOr(source, chat);
  QList<ShownPicture> out;
  for (const QString& path : linked) {
    ShownPicture e;
    e.name = lastPart(restOf(path));
    if (QStringLiteral("p|") + path == currentKey)
      e.load = [bytes] { return givenBytes(bytes); };
    else if (source.projectPicture)
      e.load = [fetch = source.projectPicture, path, tag, chat] { return fetchProjectBytes(fetch, path, tag, chat); };
    else
      e.load = [] { return noBytes(); };
    out.push_back(std::move(e));
  }
  for (const Json& item : attached) {
    const QString id = jsonString(item, "id").value_or(QString());
    ShownPicture e;
    e.name = jsonString(item, "name").value_or(QString());
    if (QStringLiteral("a|") + id == currentKey)
      e.load = [bytes] { return givenBytes(bytes); };
    else if (source.thumb)
      e.load = [fetch = source.thumb, id] { return fetchThumb(fetch, id); };
    else
      e.load = [] { return noBytes(); };
    out.push_back(std::move(e));
  }
  return out;
}

QCoro::Task<> openProjectPicture(PictureViewing ctx, QString path, QString turn, std::optional<QString> chat,
                                 std::optional<QStringList> linked, std::vector<Json> attached) {
  chat = chatOr(ctx.source, chat);
  const ProjectPictureKeys keys = projectPictureKeys(ctx.source, path, turn, chat);
  std::shared_ptr<QSet<QString>> opening = ctx.opening ? ctx.opening : std::make_shared<QSet<QString>>();
  if (opening->contains(keys.opening)) co_return;
  opening->insert(keys.opening);
  auto release = qScopeGuard([opening, key = keys.opening] { opening->remove(key); });

  auto done = std::make_shared<bool>(false);
  WaitFn wait = ctx.wait ? ctx.wait : WaitFn(timerWait);
  platform::quietly(noticeLater(wait, done, ctx.shown, ctx.say,
                                QStringLiteral("Загружаю «") + keys.name + QStringLiteral("»…")));
  PictureResult result;
  if (ctx.source.projectPicture) {
    try {
      auto task = ctx.source.projectPicture(path, turn, chat, false);
      result = co_await std::move(task);
    } catch (...) {
      logDropped(lcArea(), "opening a project picture");
      result = PictureResult::nothing();
    }
  }
  *done = true;
  if (ctx.shown && !ctx.shown()) co_return;
  if (result.kind != PictureResult::Kind::bytes || result.bytes.isEmpty()) {
    if (ctx.say) ctx.say(QStringLiteral("Не открыто «") + keys.name + QStringLiteral("» — попробуйте ещё раз"), FailureKind::other);
    co_return;
  }
  const QStringList list = linked.value_or(QStringList{path});
  QList<ShownPicture> pictures =
      gallery(ctx.source, list, attached, turn, QStringLiteral("p|") + path, result.bytes, chat);
  const int index = std::clamp<int>(int(std::max<qsizetype>(0, list.indexOf(path))), 0,
                                    std::max(0, int(pictures.size()) - 1));
  if (ctx.view) ctx.view(std::move(pictures), index);
}

QCoro::Task<> openPicture(PictureViewing ctx, Json attachment, std::vector<Json> pictures, QStringList linked,
                          QString tag) {
  const QString id = jsonString(attachment, "id").value_or(QString());
  std::shared_ptr<QSet<QString>> opening = ctx.opening ? ctx.opening : std::make_shared<QSet<QString>>();
  if (opening->contains(id)) co_return;
  opening->insert(id);
  auto release = qScopeGuard([opening, id] { opening->remove(id); });

  std::optional<QByteArray> bytes;
  if (ctx.source.thumb) {
    try {
      auto task = ctx.source.thumb(id);
      bytes = co_await std::move(task);
    } catch (...) {
      logDropped(lcArea(), "opening a thumbnail");
      bytes.reset();
    }
  }
  if (ctx.shown && !ctx.shown()) co_return;
  if (!bytes || bytes->isEmpty()) {
    if (ctx.say) ctx.say(QStringLiteral("Не удалось загрузить изображение — попробуйте ещё раз"), FailureKind::other);
    co_return;
  }
  auto at = std::find_if(pictures.begin(), pictures.end(),
                         [&](const Json& p) { return jsonString(p, "id").value_or(QString()) == id; });
  if (at == pictures.end()) {
    pictures = {attachment};
    at = pictures.begin();
  }
  const int position = int(at - pictures.begin());
  QList<ShownPicture> list = gallery(ctx.source, linked, pictures, tag, QStringLiteral("a|") + id, *bytes);
  if (ctx.view) ctx.view(std::move(list), int(linked.size()) + position);
}

BlockPtr projectPicture(const PictureViewing& ctx, const QString& path, const QString& turn,
                        std::optional<QStringList> linked, std::vector<Json> attached, std::optional<QString> chat,
                        WaitFn wait) {
  chat = chatOr(ctx.source, chat);
  const ProjectPictureKeys keys = projectPictureKeys(ctx.source, path, turn, chat);
  PictureSpec spec;
  spec.id = keys.picture;
  spec.load = [fetch = ctx.source.projectPicture, path, turn, chat]() -> QCoro::Task<PictureResult> {
    if (!fetch) return []() -> QCoro::Task<PictureResult> { co_return PictureResult::nothing(); }();
    return fetch(path, turn, chat, true);
  };
  spec.kept = [kept = ctx.source.keptPicture, path, turn, chat]() -> std::optional<QByteArray> {
    return kept ? kept(path, turn, chat) : std::nullopt;
  };
  spec.maxWidth = 420;
  spec.maxHeight = 360;
  spec.placeholder = QSizeF(240, 180);
  auto picture = PictureBlock::create(std::move(spec), std::move(wait));
  return std::make_shared<PressBlock>(
      picture, QStringLiteral("picture-") + keys.view, kOpenTip,
      [ctx, path, turn, chat, linked, attached](QPoint, QRect) {
        platform::quietly(openProjectPicture(ctx, path, turn, chat, linked, attached));
      },
      8);
}

}  // namespace feed
