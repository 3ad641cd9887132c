#include "reply/snapshot_plate.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "api/rich_api.h"
#include "core/failures.h"
#include "reply/link_preview.h"
#include "reply/pictures.h"
#include "state/open_chat_face.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"

VELMORA_LOG_AREA("velmora.reply")

namespace rich {

using namespace std::chrono_literals;

namespace {

const AppTokens& tokensOf(const feed::PaintEnv& env) { return env.tokens ? *env.tokens : AppTokens::light(); }

qreal usableWidth(qreal width) { return std::isfinite(width) ? std::max<qreal>(width, 1) : 1; }

TextStyle plateLabelStyle() { return AppText::weight(AppText::label(), 600); }

}  // namespace

// ---- Plates for interactive fences ---------------------------------------------------

std::optional<PlateLook> plateFor(const QString& language) {
  struct Row {
    const char* language;
    const char* icon;
    QString label;
  };
  static const Row rows[] = {
      {"velmora-html", "code", QStringLiteral("Виджет")},
      {"html", "code", QStringLiteral("HTML-страница")},
      {"svg", "code", QStringLiteral("Векторная картинка")},
      {"mermaid", "git-branch", QStringLiteral("Схема")},
      {"dot", "git-branch", QStringLiteral("Схема")},
      {"graphviz", "git-branch", QStringLiteral("Схема")},
      {"velmora-places", "map", QStringLiteral("Карта мест")},
      {"velmora-route", "navigation", QStringLiteral("Маршрут на карте")},
      {"velmora-open", "globe", QStringLiteral("Страница сайта")},
      {"velmora-video", "play", QStringLiteral("Видео")},
      {"velmora-podcast", "mic", QStringLiteral("Подкаст")},
  };
  for (const Row& row : rows)
    if (language == QLatin1String(row.language)) return PlateLook{QString::fromLatin1(row.icon), row.label};
  return std::nullopt;
}

QString languageOf(const md::Node& pre) {
  if (!pre.children || pre.children->empty() || !pre.children->front()) return {};
  const QString kind = pre.children->front()->attribute(QStringLiteral("class")).value_or(QString());
  static const QString prefix = QStringLiteral("language-");
  return kind.startsWith(prefix) ? kind.mid(prefix.size()) : QString();
}

namespace {

class SnapshotPre : public md::ElementBuilder {
 public:
  explicit SnapshotPre(std::shared_ptr<md::ElementBuilder> fallback) : _fallback(std::move(fallback)) {}
  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override {
    if (auto look = plateFor(languageOf(element)))
      return md::Built::ofBlock(std::make_shared<SnapshotPlate>(*look));
    if (!_fallback) return std::nullopt;
    return _fallback->visitElementAfter(context, element, preferred, parent);
  }

 private:
  std::shared_ptr<md::ElementBuilder> _fallback;
};

}  // namespace

std::shared_ptr<md::ElementBuilder> snapshotPreBuilder(const feed::RichBlockContext& env,
                                                       std::shared_ptr<md::ElementBuilder> fallback) {
  Q_UNUSED(env);  // the plates read nothing of the reply
  return std::make_shared<SnapshotPre>(std::move(fallback));
}

// ---- The capture's waiter --------------------------------------------------------------

void SnapshotWaiter::add(std::shared_ptr<platform::Completion> task) {
  if (task) _tasks.push_back(std::move(task));
}

// ---- Painted blocks ----------------------------------------------------------------------

const SnapshotMetrics& snapshotMetrics() {
  static const SnapshotMetrics metrics;
  return metrics;
}

QSizeF SnapshotPlate::layout(qreal width) {
  const SnapshotMetrics& m = snapshotMetrics();
  const qreal w = usableWidth(width);
  const qreal room = std::max<qreal>(w - 2 * m.platePadding - m.iconBox - m.iconGap, 1);
  const LaidText note = layText(kPlateNote, AppText::caption(), room, 0);
  const qreal column = lineHeightOf(plateLabelStyle()) + m.lineGap + note.size.height();
  return QSizeF(w, 2 * m.plateGap + 2 * m.platePadding + std::max(m.iconBox, column));
}

void SnapshotPlate::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  const SnapshotMetrics& m = snapshotMetrics();
  const AppTokens& t = tokensOf(env);
  const QSizeF size = lastSize();
  const QRectF box(at.x(), at.y() + m.plateGap, size.width(), size.height() - 2 * m.plateGap);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.border, 1));
  p.setBrush(t.card);
  p.drawPath(roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), m.radius - 0.5));

  const QRectF inner = box.marginsRemoved(QMarginsF(m.platePadding, m.platePadding, m.platePadding, m.platePadding));
  const QRectF square(inner.left(), inner.center().y() - m.iconBox / 2, m.iconBox, m.iconBox);
  p.setPen(Qt::NoPen);
  p.setBrush(t.accentTint);
  p.drawPath(roundedRect(square, m.iconBoxRadius));
  const QRectF icon(square.center().x() - m.icon / 2, square.center().y() - m.icon / 2, m.icon, m.icon);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(_look.icon), t.accentStrong, 1.75);

  const qreal left = square.right() + m.iconGap;
  const qreal room = std::max<qreal>(inner.right() - left, 1);
  const TextStyle label = plateLabelStyle();
  const LaidText note = layText(kPlateNote, AppText::caption(), room, 0);
  const qreal labelHeight = lineHeightOf(label);
  const qreal column = labelHeight + m.lineGap + note.size.height();
  const qreal top = inner.center().y() - column / 2;
  drawLine(p, _look.label, label, QRectF(left, top, room, labelHeight), Qt::AlignLeft, t.text);
  drawText(p, note, QRectF(left, top + labelHeight + m.lineGap, room, note.size.height()), Qt::AlignLeft,
           t.text3);
  p.restore();
}

QSizeF SnapshotPlateImage::layout(qreal width) {
  const SnapshotMetrics& m = snapshotMetrics();
  return QSizeF(usableWidth(width), m.picturePlateHeight + 2 * m.pictureGap);
}

namespace {

// The picture plate's look inside a box: a bordered card with the icon and
// the label centred together; the label gives way first.
void paintPicturePlate(QPainter& p, const QRectF& box, const QString& label, const AppTokens& t) {
  const SnapshotMetrics& m = snapshotMetrics();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.border, 1));
  p.setBrush(t.card);
  p.drawPath(roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), m.radius - 0.5));

  const TextStyle& style = AppText::label();
  const qreal room = std::max<qreal>(box.width() - 2 * m.picturePlatePadding - m.icon - m.picturePlateIconGap, 1);
  const qreal labelWidth = std::min(room, std::ceil(textWidth(label, style)));
  const qreal row = m.icon + m.picturePlateIconGap + labelWidth;
  const qreal left = box.center().x() - row / 2;
  const QRectF icon(left, box.center().y() - m.icon / 2, m.icon, m.icon);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("image")), t.text3, 1.75);
  drawLine(p, label, style, QRectF(icon.right() + m.picturePlateIconGap, box.top(), labelWidth, box.height()),
           Qt::AlignLeft, t.text2);
  p.restore();
}

}  // namespace

void SnapshotPlateImage::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  const SnapshotMetrics& m = snapshotMetrics();
  const QRectF box(at.x(), at.y() + m.pictureGap, lastSize().width(), m.picturePlateHeight);
  paintPicturePlate(p, box, _label, tokensOf(env));
}

SnapshotImage::SnapshotImage(std::optional<QByteArray> bytes, QString label, qreal maxHeight,
                             std::weak_ptr<SnapshotWaiter> waiter)
    : _bytes(std::move(bytes)),
      _label(std::move(label)),
      _maxHeight(std::isfinite(maxHeight) && maxHeight > 0 ? maxHeight : kSnapshotPictureHeight),
      _waiter(std::move(waiter)),
      _plate(std::make_shared<SnapshotPlateImage>(_label)) {
  if (_bytes && _bytes->isEmpty()) _bytes.reset();
  if (_bytes) _dims = feed::peekWebImageSize(*_bytes);
  if (_dims && _dims->isEmpty()) _dims.reset();
  adopt(*_plate);
}

std::weak_ptr<SnapshotImage> SnapshotImage::_weak() const {
  auto self = std::const_pointer_cast<Block>(weak_from_this().lock());
  return std::static_pointer_cast<SnapshotImage>(self);
}

void SnapshotImage::_start(qreal width) {
  if (_started || !_bytes) return;
  _started = true;
  auto waiter = _waiter.lock();
  const qreal ratio = waiter && std::isfinite(waiter->pixelRatio) ? std::clamp<qreal>(waiter->pixelRatio, 1, 3) : 2;
  const QSize target = _dims ? feed::wholeDecode(*_dims, width, _maxHeight, ratio) : QSize();
  auto done = std::make_shared<platform::Latch>();
  if (waiter) {
    auto settled = [](std::shared_ptr<platform::Latch> latch) -> QCoro::Task<> { co_await latch->wait(); };
    waiter->add(platform::Completion::start(settled(done)));
  }
  const QByteArray bytes = *_bytes;
  std::weak_ptr<SnapshotImage> weak = _weak();
  feed::offThread<feed::DecodedPicture>(
      [bytes, target]() -> feed::DecodedPicture {
        try {
          return feed::decodePicture(bytes, target);
        } catch (...) {
          return {};  // the plate shows instead
        }
      },
      [weak, done](feed::DecodedPicture decoded) {
        if (auto self = weak.lock()) {
          if (decoded.image.isNull()) {
            self->_failed = true;
          } else {
            self->_image = std::move(decoded.image);
            if (!self->_dims && !decoded.original.isEmpty()) self->_dims = decoded.original;
          }
          self->markDirty();
        }
        done->set();
      });
}

QSizeF SnapshotImage::layout(qreal width) {
  const qreal w = usableWidth(width);
  _start(w);
  if (showsPlate()) {
    _picture = QRectF();
    return _plate->size(w);
  }
  const SnapshotMetrics& m = snapshotMetrics();
  const QSizeF own = _dims ? QSizeF(*_dims) : QSizeF(_image.size());
  const qreal scale = std::min({qreal(1), w / own.width(), _maxHeight / own.height()});
  const QSizeF shown(std::max<qreal>(1, std::floor(own.width() * scale)),
                     std::max<qreal>(1, std::floor(own.height() * scale)));
  _picture = QRectF(QPointF(0, m.pictureGap), shown);
  return QSizeF(shown.width(), shown.height() + 2 * m.pictureGap);
}

void SnapshotImage::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  if (_picture.isEmpty()) {
    _plate->paint(p, at, env);
    return;
  }
  const QRectF box = _picture.translated(at);
  if (_image.isNull()) {
    // Still decoding when captured: the label in the picture's place.
    paintPicturePlate(p, box, _label, tokensOf(env));
    return;
  }
  const qreal radius = std::min({snapshotMetrics().radius, box.width() / 2, box.height() / 2});
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipPath(roundedRect(box, radius));
  p.drawImage(box, _image);
  p.restore();
}

std::shared_ptr<SnapshotImage> snapshotWebImage(const feed::RichBlockContext& env, const QString& url,
                                                const std::optional<QString>& alt,
                                                std::weak_ptr<SnapshotWaiter> waiter) {
  std::optional<QByteArray> bytes;
  if (env.threadId && !env.threadId->isEmpty() && env.api) {
    try {
      bytes = RichApi::of(env.api).imageIfLoaded(*env.threadId, url);
    } catch (...) {
      // A peek only: without bytes the label stands in.
      bytes.reset();
    }
  }
  const QString label = alt && !alt->isEmpty() ? *alt : QStringLiteral("Картинка из интернета");
  return std::make_shared<SnapshotImage>(std::move(bytes), label, kSnapshotPictureHeight, std::move(waiter));
}

std::shared_ptr<SnapshotImage> snapshotProjectPicture(const feed::RichBlockContext& env, const QString& path,
                                                      const QString& turnId,
                                                      std::weak_ptr<SnapshotWaiter> waiter) {
  std::optional<QByteArray> bytes;
  if (const OpenChatFace chat(env.appState); chat) {
    try {
      const OpenChatFace::PictureBytes kept = chat.keptPicture(path, turnId, env.threadId);
      if (kept && !OpenChatFace::tooBig(kept)) bytes = *kept;
    } catch (...) {
      // A peek only: without bytes the label stands in.
      bytes.reset();
    }
  }
  const QString label = QStringLiteral("Картинка: ") + path.section(u'/', -1);
  return std::make_shared<SnapshotImage>(std::move(bytes), label, kSnapshotPictureHeight, std::move(waiter));
}

// ---- Capture -------------------------------------------------------------------------------

SnapshotClock SnapshotClock::steady() {
  return {[] { return std::chrono::steady_clock::now(); }, &feed::timerWait};
}

namespace {

// Whichever ends first: every task, or the time.
struct Race {
  platform::Latch over;
  bool timedOut = false;
};

QCoro::Task<> watchTasks(std::vector<std::shared_ptr<platform::Completion>> tasks, std::shared_ptr<Race> race) {
  for (const auto& task : tasks) co_await task->settle();
  race->over.set();
}

QCoro::Task<> watchTime(feed::WaitFn wait, std::chrono::milliseconds left, std::shared_ptr<Race> race) {
  try {
    auto pause = wait(left);
    co_await std::move(pause);
  } catch (...) {
    // A failed pause ends the wait as the budget would.
    logDropped(lcArea(), "the snapshot pause");
  }
  if (!race->over.isSet()) race->timedOut = true;
  race->over.set();
}

}  // namespace

QCoro::Task<QImage> captureSnapshot(feed::BlockPtr body, std::shared_ptr<SnapshotWaiter> waiter,
                                    SnapshotCapture capture) {
  const qreal width = std::isfinite(capture.width) ? std::clamp<qreal>(capture.width, 1, 4000) : 720;
  qreal ratio = std::isfinite(capture.pixelRatio) ? std::clamp<qreal>(capture.pixelRatio, 1, 3) : 2;
  if (waiter) waiter->pixelRatio = ratio;
  if (body) body->size(width);

  const SnapshotClock steady = SnapshotClock::steady();
  const auto now = capture.clock.now ? capture.clock.now : steady.now;
  const auto wait = capture.clock.wait ? capture.clock.wait : steady.wait;
  const auto deadline = now() + std::clamp<std::chrono::milliseconds>(capture.budget, 0ms, 10min);
  while (waiter) {
    std::vector<std::shared_ptr<platform::Completion>> pending;
    for (const auto& task : waiter->tasks())
      if (!task->finished()) pending.push_back(task);
    if (pending.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
    if (left.count() <= 0) break;
    auto race = std::make_shared<Race>();
    watchTasks(std::move(pending), race);
    watchTime(wait, left, race);
    co_await race->over.wait();
    if (race->timedOut) break;
    // Decoded pictures take their sizes; a new layout may start more decodes.
    if (body) body->size(width);
  }

  const AppTokens& t = capture.tokens ? *capture.tokens : AppTokens::light();
  const QMarginsF pad = capture.padding;
  const QSizeF size = body ? body->size(width) : QSizeF();
  const qreal fullWidth = width + pad.left() + pad.right();
  qreal fullHeight = std::max<qreal>(1, std::ceil(size.height() + pad.top() + pad.bottom()));
  // Within the painter's coordinates and the image allocation limit: a lower
  // ratio first, then the bottom is cut.
  const qreal most = std::max(capture.maxPixelHeight, 64);
  const qreal pixels = std::max<qreal>(capture.maxPixels, 64 * fullWidth);
  ratio = std::min({ratio, most / fullHeight, std::sqrt(pixels / (fullWidth * fullHeight))});
  ratio = std::max<qreal>(ratio, 1);
  fullHeight = std::min({fullHeight, most / ratio, pixels / (fullWidth * ratio * ratio)});
  QImage image(QSize(int(std::ceil(fullWidth * ratio)), int(std::ceil(fullHeight * ratio))),
               QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) co_return image;
  image.setDevicePixelRatio(ratio);
  image.fill(t.bg);
  if (body) {
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &t;
    env.dpr = ratio;
    body->paint(p, QPointF(pad.left(), pad.top()), env);
  }
  co_return image;
}

}  // namespace rich
