#include "reply_cards/slides_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/image_dimensions.h"
#include "core/wiring.h"
#include "platform/task_set.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply/web_image.h"
#include "reply_cards/card_parts.h"
#include "reply_cards/project_files.h"
#include "ui/blocks/block_pane.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"

namespace reply_cards {

namespace {

constexpr qreal kButton = 32, kDot = 6, kFaceRadius = 12, kPictureRadius = 8;
constexpr qint64 kGlideMs = 200;
constexpr qreal kThumbW = 480, kThumbH = 270;
constexpr qint64 kMaxPicturePixels = 40'000'000;

const AppTokens& tokensOf(const feed::PaintEnv& env) { return env.tokens ? *env.tokens : AppTokens::of(nullptr); }

feed::BlockPtr text(const QString& s, const TextStyle& style, QColor color, int lines = 0) {
  return std::make_shared<feed::TextBlock>(s, style, color, lines);
}

QString deckTitle(const SlidesBlock& b) { return b.title ? *b.title : QStringLiteral("Презентация"); }

// The picture placeholder: the sunken surface with the "image" icon.
void paintPlate(QPainter& p, const QRectF& r, const AppTokens& t) {
  p.fillRect(r, t.inset());
  LucideIcon::paint(p, QRectF(r.center() - QPointF(11, 11), QSizeF(22, 22)), LucideIcon::pathOf(QStringLiteral("image")),
                    t.text3, 1.75);
}

// A block of a fixed size that its owner sets.
class SizedBlock : public feed::Block {
 public:
  void setFixed(QSizeF size) {
    if (size == _fixed) return;
    _fixed = size;
    markDirty(true);
  }

 protected:
  QSizeF layout(qreal) override { return _fixed; }
  QSizeF _fixed;
};

// A "/work/" picture fetched once from the project files when first shown:
// nothing, then the picture with cover fit, or the plate when the fetch or
// the decoding fails.
class WorkImage : public SizedBlock {
 public:
  WorkImage(feed::RichBlockContext env, QString path) : _env(std::move(env)), _path(std::move(path)) {}
  SlidesBlockView::Picture picture() const {
    if (!_bytes) return _failed ? SlidesBlockView::Picture::plate : SlidesBlockView::Picture::empty;
    return _image.isNull() ? SlidesBlockView::Picture::plate : SlidesBlockView::Picture::shown;
  }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const_cast<WorkImage*>(this)->_load();
    const AppTokens& t = tokensOf(env);
    const QRectF r(at, lastSize());
    if (!_bytes || _image.isNull()) {
      if (_failed || _bytes)
        paintPlate(p, r, t);
      else
        p.fillRect(r, t.inset());
      return;
    }
    const QSizeF src = _image.size();
    const qreal scale = std::max(r.width() / src.width(), r.height() / src.height());
    const QSizeF shown(r.width() / scale, r.height() / scale);
    const QRectF from(QPointF((src.width() - shown.width()) / 2, (src.height() - shown.height()) / 2), shown);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(r, _image, from);
    p.restore();
  }
  std::optional<feed::Hit> hitTest(QPointF) const override { return std::nullopt; }
  QString plainText() const override { return {}; }

 private:
  void _load() {
    if (_started) return;
    _started = true;
    const auto& fetch = core::faceOf<ProjectFiles>(_env.wiring.get()).fetch;
    if (!fetch) {
      _failed = true;
      return;
    }
    std::weak_ptr<WorkImage> weak = std::static_pointer_cast<WorkImage>(shared_from_this());
    _tasks.start([weak, fetch, state = _env.appState, path = _path, chat = _env.threadId]() {
      return _fetch(weak, fetch, state, path, chat);
    });
  }
  static QCoro::Task<> _fetch(std::weak_ptr<WorkImage> weak, decltype(ProjectFiles::fetch) fetch,
                              QPointer<AppState> state, QString path, std::optional<QString> chat) {
    std::optional<QByteArray> bytes;
    try {
      auto loading = fetch(state, path, chat);
      bytes = co_await std::move(loading);
    } catch (const std::exception&) {
      bytes.reset();  // the plate stands for it; nothing is said
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (bytes) {
      self->_bytes = *bytes;
      // A picture claiming more pixels than any slide shows is left undecoded.
      const auto size = image_dims::peekImageDimensions(*bytes);
      if (size && qint64(size->width) * size->height <= kMaxPicturePixels) self->_image = QImage::fromData(*bytes);
    } else {
      self->_failed = true;
    }
    self->markDirty(false);
  }

  feed::RichBlockContext _env;
  QString _path;
  bool _started = false, _failed = false;
  std::optional<QByteArray> _bytes;
  QImage _image;
  platform::TaskSet _tasks;
};

// One slide drawn at a fixed size: the title and bullets scaled down to fit
// their box, the picture beside or below them.
class SlideFace : public SizedBlock {
 public:
  SlideFace(feed::RichBlockContext env, const SlideItem& slide, bool thumbnail, bool full)
      : _env(std::move(env)), _slide(slide), _thumbnail(thumbnail), _full(full) {}

  SlidesBlockView::Picture picture() const {
    if (!_slide.image) return SlidesBlockView::Picture::none;
    if (_thumbnail) return SlidesBlockView::Picture::plate;
    if (auto* work = dynamic_cast<WorkImage*>(_picture.get())) return work->picture();
    if (auto* gate = dynamic_cast<rich::ForeignGate*>(_picture.get()); gate && !gate->shown())
      return SlidesBlockView::Picture::gated;
    return SlidesBlockView::Picture::web;
  }
  qreal textScale() const { return _scale; }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    notePainted(env);
    const AppTokens& t = tokensOf(env);
    const QRectF r(at, lastSize());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.bg);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kFaceRadius, kFaceRadius);
    p.restore();
    const QPointF textAt = at + _geometry.text.topLeft();
    p.save();
    p.translate(textAt);
    p.scale(_scale, _scale);
    _column->paint(p, QPointF(0, 0), env.shifted(_geometry.text.topLeft()));
    p.restore();
    if (_geometry.picture.isEmpty()) return;
    const QRectF pic = _geometry.picture.translated(at);
    QPainterPath clip;
    clip.addRoundedRect(pic, kPictureRadius, kPictureRadius);
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    if (_picture)
      _picture->paint(p, pic.topLeft(), env.shifted(_geometry.picture.topLeft()));
    else
      paintPlate(p, pic, t);
    p.restore();
  }
  std::optional<feed::Hit> hitTest(QPointF point) const override {
    if (!_picture || !_geometry.picture.contains(point)) return std::nullopt;
    auto hit = _picture->hitTest(point - _geometry.picture.topLeft());
    if (hit) hit->rect.translate(_geometry.picture.topLeft());
    return hit;
  }
  QString plainText() const override {
    QStringList out{_slide.title};
    out << _slide.bullets;
    return out.join(u'\n');
  }

 protected:
  QSizeF layout(qreal) override {
    const QSizeF size = _fixed;
    _geometry = slideFaceGeometry(size.width(), size.height(), bool(_slide.image));
    if (!_column) _makeColumn();
    const qreal width = std::max<qreal>(1, _geometry.text.width());
    const QSizeF natural = _column->size(width);
    _scale = natural.height() > _geometry.text.height() && natural.height() > 0
                 ? std::max<qreal>(0.05, _geometry.text.height() / natural.height())
                 : 1;
    if (_picture) {
      if (auto* sized = dynamic_cast<SizedBlock*>(_picture.get())) sized->setFixed(_geometry.picture.size());
      _picture->size(_geometry.picture.width());
    }
    return size;
  }

 private:
  void _makeColumn() {
    const AppTokens& t = AppTokens::of(nullptr);
    TextStyle title = AppText::weight(rich::richTitle(), 700);
    title.size = (rich::richTitle().size > 0 ? rich::richTitle().size : 16) + (_full ? 6 : 3);
    title.height = 1.2;
    title = rich::shown(title);
    TextStyle bullet = rich::richBody();
    bullet.size = (rich::richBody().size > 0 ? rich::richBody().size : 14) + (_full ? 2 : 0);
    bullet.height = 1.3;
    bullet = rich::shown(bullet);
    auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
    column->add(text(_slide.title, title, t.text));
    const qreal dotTop = 0.55 * bullet.size;
    for (int i = 0; i < _slide.bullets.size(); ++i) {
      auto dot = std::make_shared<feed::PaintedBlock>(
          [dotTop](qreal) { return QSizeF(kDot, dotTop + kDot / 2); },
          [](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(tokensOf(env).accent);
            p.drawEllipse(QPointF(r.center().x(), r.bottom() - kDot / 2), kDot / 2, kDot / 2);
            p.restore();
          });
      auto row = spreadRow(dot, text(_slide.bullets[i], bullet, t.text2), nullptr, 8, false);
      column->add(row, i == 0 ? std::optional<qreal>(0.5 * _padGuess()) : std::nullopt);
    }
    _column = column;
    adopt(*_column);
    if (!_slide.image) return;
    const QString link = *_slide.image;
    if (_thumbnail) return;
    if (link.startsWith(QLatin1String("https://"))) {
      auto env = _env;
      const QString label = _slide.title;
      auto make = [env, link, label, this]() -> feed::BlockPtr {
        rich::WebImageOptions options;
        options.width = _geometry.picture.width();
        options.height = _geometry.picture.height();
        options.fit = rich::WebImageFit::cover;
        options.radius = kPictureRadius;
        options.description = label;
        return rich::WebImage::create(env, link, options);
      };
      if (_env.foreign)
        _picture = std::make_shared<rich::ForeignGate>(QStringLiteral("Внешняя картинка, показать?"),
                                                       QStringLiteral("shield-alert"), make);
      else
        _picture = make();
    } else {
      _picture = std::make_shared<WorkImage>(_env, link);
    }
    adopt(*_picture);
  }
  qreal _padGuess() const { return std::clamp<qreal>(0.05 * _fixed.width(), 10, 28); }

  feed::RichBlockContext _env;
  SlideItem _slide;
  bool _thumbnail, _full;
  SlideFaceGeometry _geometry;
  feed::BlockPtr _column, _picture;
  qreal _scale = 1;
};

// A face at 480 x 270 scaled to a thumbnail, with its number in a badge.
class ThumbBlock : public SizedBlock {
 public:
  ThumbBlock(std::shared_ptr<SlideFace> face, int number) : _face(std::move(face)), _number(number) {
    _face->setFixed(QSizeF(kThumbW, kThumbH));
  }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const QSizeF size = lastSize();
    _face->size(kThumbW);
    p.save();
    p.translate(at);
    p.scale(size.width() / kThumbW, size.height() / kThumbH);
    _face->paint(p, QPointF(0, 0), env);
    p.restore();
    const AppTokens& t = tokensOf(env);
    TextStyle style = AppText::caption();
    style.size = 12;
    const QFont font = rich::shown(style).font();
    const QString label = QString::number(_number);
    const qreal w = QFontMetricsF(font).horizontalAdvance(label) + 10, h = std::max<qreal>(18, QFontMetricsF(font).height() + 2);
    const QRectF badge(at.x() + size.width() - 4 - w, at.y() + size.height() - 4 - h, w, h);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accentTint);
    p.drawRoundedRect(badge, h / 2, h / 2);
    p.setFont(font);
    p.setPen(t.accentText);
    p.drawText(badge, Qt::AlignCenter, label);
    p.restore();
  }
  std::optional<feed::Hit> hitTest(QPointF) const override { return std::nullopt; }
  QString plainText() const override { return _face->plainText(); }

 private:
  std::shared_ptr<SlideFace> _face;
  int _number;
};

// The navigation row: back, the counter with its dots (12 slides or fewer), forward.
feed::BlockPtr navBlock(int index, int count, const std::function<void(int)>& go, QStringList& keys,
                        std::map<QString, std::function<void()>>& actions) {
  const AppTokens& t = AppTokens::of(nullptr);
  const auto arrow = [&](const QString& icon, const QString& key, const QString& tip, bool enabled, int to) {
    feed::BoxBlock::Look look;
    look.minHeight = kButton;
    look.padding = QMarginsF(7, 7, 7, 7);
    auto face = std::make_shared<feed::BoxBlock>(
        std::make_shared<rich::RichIcon>(icon, 18, enabled ? t.text2 : t.text4), look);
    keys << key;
    if (!enabled) return feed::BlockPtr(face);
    actions[key] = [go, to] { go(to); };
    auto press = std::make_shared<feed::PressBlock>(face, key, tip, [go, to](QPoint, QRect) { go(to); }, kButton / 2);
    press->setAccessible({});
    return feed::BlockPtr(press);
  };
  auto middle = std::make_shared<feed::ColumnBlock>(feed::Cross::centre, 4);
  middle->add(text(QStringLiteral("%1 / %2").arg(index + 1).arg(count), AppText::tnum(rich::shownLabel()), t.text2, 1));
  keys << QStringLiteral("slides-counter");
  if (count <= 12) {
    for (int i = 0; i < count; ++i) keys << QStringLiteral("slides-dot-%1").arg(i);
    middle->add(std::make_shared<feed::PaintedBlock>(
        [count](qreal) { return QSizeF(count * kDot + (count - 1) * kDot, kDot); },
        [count, index](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
          const AppTokens& t = tokensOf(env);
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          for (int i = 0; i < count; ++i) {
            p.setBrush(i == index ? t.accent : t.border);
            p.drawEllipse(QRectF(r.left() + i * 2 * kDot, r.top(), kDot, kDot));
          }
          p.restore();
        }));
  }
  return spreadRow(arrow(QStringLiteral("chevron-left"), QStringLiteral("slides-prev"), QStringLiteral("Назад"),
                         index > 0, index - 1),
                   middle,
                   arrow(QStringLiteral("chevron-right"), QStringLiteral("slides-next"), QStringLiteral("Вперёд"),
                         index + 1 < count, index + 1),
                   0, true);
}

// A block whose child is replaced as its owner rebuilds.
class Holder : public feed::WrapperBlock {
 public:
  void set(feed::BlockPtr child) {
    _child = std::move(child);
    if (_child) adopt(*_child);
    markDirty(true);
  }

 protected:
  QSizeF layout(qreal width) override { return _child ? _child->size(width) : QSizeF(); }
  Block* inner() const override { return _child.get(); }

 private:
  feed::BlockPtr _child;
};

// The deck's card around `column`, `pad` inside its border, 8 above and below.
std::shared_ptr<feed::BoxBlock> deckCard(feed::BlockPtr column, qreal pad) {
  const AppTokens& t = AppTokens::of(nullptr);
  feed::BoxBlock::Look frame;
  frame.fill = t.card;
  frame.border = t.border;
  frame.radius = 18;
  frame.padding = QMarginsF(pad, 12, pad, pad);
  frame.stretch = true;
  feed::BoxBlock::Look around;
  around.padding = QMarginsF(0, 8, 0, 8);
  around.stretch = true;
  return std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(std::move(column), frame), around);
}

}  // namespace

SlideFaceGeometry slideFaceGeometry(qreal w, qreal h, bool hasPicture) {
  SlideFaceGeometry g;
  g.pad = std::clamp<qreal>(0.05 * w, 10, 28);
  const qreal W = std::max<qreal>(0, w - 2 * g.pad - 2), H = std::max<qreal>(0, h - 2 * g.pad - 2);
  const qreal gap = 0.6 * g.pad;
  const QPointF origin(g.pad + 1, g.pad + 1);
  if (!hasPicture) {
    g.text = QRectF(origin, QSizeF(W, H));
  } else if (w >= 420) {
    g.beside = true;
    const qreal pw = 0.38 * W;
    g.text = QRectF(origin, QSizeF(std::max<qreal>(0, W - pw - gap), H));
    g.picture = QRectF(origin + QPointF(W - pw, 0), QSizeF(pw, H));
  } else {
    const qreal ph = 0.36 * H;
    g.text = QRectF(origin, QSizeF(W, std::max<qreal>(0, H - ph - gap)));
    g.picture = QRectF(origin + QPointF(0, H - ph), QSizeF(W, ph));
  }
  return g;
}

qreal slidesPagerHeight(qreal width) { return width >= 480 ? width * 9 / 16 : width * 3 / 4; }

QSizeF slidesViewerFace(qreal pagerWidth, qreal pagerHeight) {
  const qreal first = std::max<qreal>(0, pagerWidth - 24);
  const bool wide = first >= 480;
  qreal w = first, h = wide ? w * 9 / 16 : w * 3 / 4;
  if (h > pagerHeight - 8) {
    h = std::max<qreal>(0, pagerHeight - 8);
    w = std::clamp<qreal>(wide ? 16 * h / 9 : 4 * h / 3, 0, first);
  }
  return {w, h};
}

QSizeF slidesThumbSize(qreal width, int* columns) {
  const int n = width >= 560 ? 3 : 2;
  if (columns) *columns = n;
  const qreal w = std::max<qreal>(1, (width - 8 * (n - 1)) / n);
  return {w, w * 9 / 16};
}

// ---- SlidesPager ------------------------------------------------------------------

// The slides side by side, one page each, the shown page gliding to the next.
class SlidesPager : public feed::Block {
 public:
  SlidesPager(feed::RichBlockContext env, std::shared_ptr<const SlidesBlock> block, bool full, int page)
      : _env(std::move(env)), _block(std::move(block)), _full(full), _from(page), _to(page) {}

  // The pager's box and the face centred on each page.
  void setBox(QSizeF box, QSizeF face) {
    if (box == _box && face == _face) return;
    _box = box;
    _face = face;
    markDirty(true);
  }
  int page() const { return _to; }
  bool attached() const { return !lastSize().isEmpty(); }
  // Shown page position now: fractional while it glides or follows a drag.
  qreal position() const {
    if (_held) {
      const qreal w = std::max<qreal>(1, _box.width());
      return std::clamp<qreal>(_heldFrom - _held->travel / w, 0, std::max(0, count() - 1));
    }
    const qint64 now = _clock().monotonicMs();
    const qreal t = std::clamp<qreal>(qreal(now - _start) / kGlideMs, 0, 1);
    if (t >= 1 || _from == _to) return _to;
    return _from + (_to - _from) * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
  }
  void setPage(int page, bool animate) {
    _held.reset();
    _from = animate ? position() : page;
    _to = page;
    _start = _clock().monotonicMs();
    markDirty(false);
  }
  bool reduced() const { return _reduced; }
  void setReduced(bool reduced) { _reduced = reduced; }
  // The page where a drag let go at `position` after `travel` pixels (negative:
  // to the left) rests, starting from page `from`: the nearest page, but a
  // fifth of the width past the start turns one on.
  static int settleTarget(int from, qreal position, qreal travel, qreal width, int count) {
    if (count <= 0) return 0;
    int target = int(std::lround(position));
    if (target == from && std::abs(travel) > width / 5) target += travel < 0 ? 1 : -1;
    return std::clamp(target, 0, count - 1);
  }
  // The page follows the pointer by `dx` pixels (positive: towards the
  // previous slide), from wherever a glide had it.
  void drag(qreal dx) {
    if (!_held) {
      _heldFrom = position();
      _held = Held{_to, 0};
    }
    _held->travel += dx;
    markDirty(false);
  }
  // The pointer let go: the page glides to the slide it rests on, which
  // `settled` hears before the glide starts.
  void release() {
    if (!_held) return;
    const qreal pos = position();
    const int target = settleTarget(_held->page, pos, _held->travel, _box.width(), count());
    _held.reset();
    _from = _reduced ? target : pos;
    _to = target;
    _start = _clock().monotonicMs();
    markDirty(false);
    if (settled) settled(target);
  }
  // A drag came to rest on a page.
  std::function<void(int page)> settled;
  // The key of its hits.
  QString key;

  SlideFace* face(int i) const {
    if (i < 0 || i >= int(_faces.size())) return nullptr;
    return _faces[std::size_t(i)].get();
  }
  SlideFace* faceAt(int i) {
    const int n = int(_block->slides.size());
    if (i < 0 || i >= n) return nullptr;
    if (_faces.size() != std::size_t(n)) _faces.resize(std::size_t(n));
    auto& f = _faces[std::size_t(i)];
    if (!f) {
      f = std::make_shared<SlideFace>(_env, _block->slides[std::size_t(i)], false, _full);
      adopt(*f);
    }
    f->setFixed(_face);
    f->size(_face.width());
    return f.get();
  }
  QPointF faceOrigin(int i, qreal pos) const {
    return {(i - pos) * _box.width() + (_box.width() - _face.width()) / 2, (_box.height() - _face.height()) / 2};
  }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    notePainted(env);
    auto* self = const_cast<SlidesPager*>(this);
    self->_reduced = env.reducedMotion;
    const qreal pos = position();
    p.save();
    p.setClipRect(QRectF(at, lastSize()), Qt::IntersectClip);
    for (int i = int(std::floor(pos)); i <= int(std::ceil(pos)); ++i) {
      SlideFace* f = self->faceAt(i);
      if (!f) continue;
      const QPointF o = faceOrigin(i, pos);
      f->paint(p, at + o, env.shifted(o));
    }
    p.restore();
    if (pos != _to && !_held) {
      // The next frame of the glide.
      std::weak_ptr<const Block> weak = weak_from_this();
      _clock().later(16, nullptr, [weak, self] {
        if (weak.lock()) self->markDirty(false);
      });
    }
  }
  std::optional<feed::Hit> hitTest(QPointF point) const override {
    const qreal pos = position();
    const int i = int(std::lround(pos));
    std::optional<feed::Hit> hit;
    if (const SlideFace* f = face(i)) {
      const QPointF o = faceOrigin(i, pos);
      hit = f->hitTest(point - o);
      if (hit) hit->rect.translate(o);
    }
    if (!hit) {
      hit = feed::Hit{};
      hit->key = key;
      hit->rect = QRectF(QPointF(), lastSize());
      hit->cursor = Qt::ArrowCursor;
    }
    if (!hit->dragX) {
      auto* self = const_cast<SlidesPager*>(this);
      std::weak_ptr<const Block> weak = weak_from_this();
      hit->dragX = [weak, self](qreal dx) {
        if (weak.lock()) self->drag(dx);
      };
      hit->dragEnd = [weak, self] {
        if (weak.lock()) self->release();
      };
    }
    return hit;
  }
  QString plainText() const override { return {}; }

 protected:
  QSizeF layout(qreal) override { return _box; }

 private:
  core::Clock& _clock() const { return _env.clock ? *_env.clock : core::systemClock(); }

  feed::RichBlockContext _env;
  std::shared_ptr<const SlidesBlock> _block;
  bool _full;
  QSizeF _box, _face;
  std::vector<std::shared_ptr<SlideFace>> _faces;
  qreal _from;
  int _to;
  qint64 _start = 0;
  // A drag in progress: the page it started on and the pointer's travel.
  struct Held {
    int page;
    qreal travel;
  };
  std::optional<Held> _held;
  qreal _heldFrom = 0;
  bool _reduced = false;
  int count() const { return int(_block->slides.size()); }
};

// ---- SlidesBlockView --------------------------------------------------------------------

SlidesBlockView::SlidesBlockView(feed::RichBlockContext env, std::shared_ptr<const SlidesBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {
  setBlock(_block);
}

// An open viewer stays: the card may be drawn afresh under it, and its slide
// then goes nowhere.
SlidesBlockView::~SlidesBlockView() = default;

void SlidesBlockView::setBlock(std::shared_ptr<const SlidesBlock> block) {
  if (!block) return;
  if (_pager && block == _block) return;
  _block = std::move(block);
  _index = 0;
  _pager = std::make_shared<SlidesPager>(_env, _block, false, 0);
  _pager->key = QStringLiteral("slides-pages");
  SlidesBlockView* self = this;
  _pager->settled = [self](int page) {
    if (page == self->_index) return;
    self->_index = page;
    self->_changed();
  };
  _changed();
}

QString SlidesBlockView::summary() const {
  QString s = QStringLiteral("Презентация");
  if (_block->title) s += QStringLiteral(" «") + *_block->title + QStringLiteral("»");
  return s + QStringLiteral(", слайдов: %1").arg(count());
}

bool SlidesBlockView::key(const QKeyEvent& event) {
  if (_env.snapshot || event.type() != QEvent::KeyPress) return false;
  if (event.key() != Qt::Key_Left && event.key() != Qt::Key_Right) return false;
  // A held key pages once.
  if (!event.isAutoRepeat()) go(_index + (event.key() == Qt::Key_Right ? 1 : -1));
  return true;
}

void SlidesBlockView::go(int target) {
  target = std::clamp(target, 0, count() - 1);
  if (target == _index || !_pager->attached()) return;
  _index = target;
  _pager->setPage(target, !_pager->reduced());
  _changed();
}

qreal SlidesBlockView::pagePosition() const { return _pager->position(); }

void SlidesBlockView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  if (env.accessible && !_env.snapshot) {
    // The card is one stop: a press anywhere on it gives it the arrow keys.
    feed::AccessibleNode node;
    node.key = QStringLiteral("slides-block");
    node.role = QAccessible::Grouping;
    node.name = summary();
    node.description = QStringLiteral("Слайд %1 из %2").arg(_index + 1).arg(count());
    std::weak_ptr<const Block> weak = weak_from_this();
    auto* self = const_cast<SlidesBlockView*>(this);
    node.keys = [weak, self](const QKeyEvent& e) { return weak.lock() && self->key(e); };
    env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
  }
  WrapperBlock::paint(p, at, env);
}

SlidesBlockView::Picture SlidesBlockView::pictureOf(int slide) const {
  if (const SlideFace* f = _pager->face(slide)) return f->picture();
  return _block->slides[std::size_t(std::clamp(slide, 0, count() - 1))].image ? Picture::empty : Picture::none;
}

void SlidesBlockView::_file() {
  if (!_block->file) return;
  if (_block->file->startsWith(QLatin1String("/work/"))) {
    if (const auto& save = core::faceOf<ProjectFiles>(_env.wiring.get()).save)
      save(QApplication::activeWindow(), _env.appState, *_block->file, _env.threadId);
  } else if (_env.openLink) {
    _env.openLink(*_block->file);
  }
}

QWidget* SlidesBlockView::openFullScreen(QWidget* anchor) {
  QWidget* window = anchor ? anchor->window() : QApplication::activeWindow();
  if (!window) {
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops)
      if (w->isVisible() && !w->parentWidget()) window = w;
  }
  if (!window) return nullptr;
  if (_viewer) _viewer->close();
  std::weak_ptr<Block> weak = weak_from_this();
  auto* viewer = new SlidesFullScreen(_env, _block, _index,
                                      [weak, this](int at) {
                                        if (!weak.lock() || at == _index) return;
                                        _index = std::clamp(at, 0, count() - 1);
                                        if (_pager->attached()) _pager->setPage(_index, false);
                                        _changed();
                                      },
                                      window);
  _viewer = viewer;
  return viewer;
}

void SlidesBlockView::_full() { openFullScreen(); }

void SlidesBlockView::_build(qreal width) {
  _keys.clear();
  _actions.clear();
  if (_env.snapshot)
    _grid(width);
  else
    _deck(width);
}

void SlidesBlockView::_deck(qreal outer) {
  const AppTokens& t = AppTokens::of(nullptr);
  const SlidesBlock& b = *_block;
  const qreal pad = 14;
  const qreal w = std::max<qreal>(1, outer - 2 * pad - 2);
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);

  feed::BoxBlock::Look fullLook;
  fullLook.padding = QMarginsF(7, 7, 7, 7);
  SlidesBlockView* self = this;
  std::weak_ptr<Block> weak = weak_from_this();
  const auto full = [weak, self] {
    if (weak.lock()) self->_full();
  };
  auto fullButton = std::make_shared<feed::PressBlock>(
      std::make_shared<feed::BoxBlock>(std::make_shared<rich::RichIcon>(QStringLiteral("maximize"), 18, t.text2),
                                       fullLook),
      QStringLiteral("slides-full"), QStringLiteral("На весь экран"), [full](QPoint, QRect) { full(); }, kButton / 2);
  fullButton->setAccessible({});
  _actions[QStringLiteral("slides-full")] = full;
  _keys << QStringLiteral("slides-block") << QStringLiteral("slides-title") << QStringLiteral("slides-full");
  column->add(spreadRow(std::make_shared<rich::RichIcon>(QStringLiteral("presentation"), 18, t.accentText),
                        text(deckTitle(b), AppText::weight(rich::shownBody(), 650), t.text, 1), fullButton, 8));

  const QSizeF box(w, slidesPagerHeight(w));
  _pager->setBox(box, box);
  _keys << QStringLiteral("slides-pages") << QStringLiteral("slide-%1").arg(_index);
  column->add(_pager, 8);

  const auto go = [weak, self](int to) {
    if (weak.lock()) self->go(to);
  };
  column->add(navBlock(_index, count(), go, _keys, _actions), 6);

  if (b.file) {
    const bool work = b.file->startsWith(QLatin1String("/work/"));
    PillLook look;
    look.fill = t.accentTint;
    look.text = t.accentText;
    look.radius = 10;
    look.padding = QMarginsF(12, 9, 14, 9);
    const auto file = [weak, self] {
      if (weak.lock()) self->_file();
    };
    _actions[QStringLiteral("slides-file")] = file;
    _keys << QStringLiteral("slides-file");
    column->add(pillBlock(work ? QStringLiteral("download") : QStringLiteral("external-link"),
                          work ? QStringLiteral("Скачать") : QStringLiteral("Открыть"),
                          AppText::weight(rich::shownLabel(), 600), look, QStringLiteral("slides-file"), file),
                10, feed::Cross::start);
  }

  _content = deckCard(column, pad);
  adopt(*_content);
}

void SlidesBlockView::_grid(qreal outer) {
  const AppTokens& t = AppTokens::of(nullptr);
  const SlidesBlock& b = *_block;
  const qreal pad = 14;
  const qreal w = std::max<qreal>(1, outer - 2 * pad - 2);
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 8);
  column->add(text(deckTitle(b), AppText::weight(rich::shownBody(), 650), t.text, 2));
  auto wrap = std::make_shared<feed::WrapBlock>(8, 8);
  const QSizeF thumb = slidesThumbSize(w);
  _keys << QStringLiteral("slides-snapshot");
  for (int i = 0; i < count(); ++i) {
    auto face = std::make_shared<SlideFace>(_env, b.slides[std::size_t(i)], true, false);
    auto tile = std::make_shared<ThumbBlock>(face, i + 1);
    tile->setFixed(thumb);
    wrap->add(tile);
    _keys << QStringLiteral("slides-thumb-%1").arg(i);
  }
  column->add(wrap);
  _content = deckCard(column, pad);
  adopt(*_content);
}

// ---- SlidesFullScreen -------------------------------------------------------------

namespace {

// The viewer's pager in a widget: painted, dragged, its pictures pressed.
class PagerHost : public QWidget {
 public:
  PagerHost(std::shared_ptr<SlidesPager> pager, QWidget* parent) : QWidget(parent), _pager(std::move(pager)) {
    setObjectName(QStringLiteral("slides-full-pages"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QPointer<PagerHost> self(this);
    _pager->changed = [self](bool) {
      if (self) self->update();
    };
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    _pager->setBox(QSizeF(size()), slidesViewerFace(width(), height()));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    feed::PaintEnv env;
    env.tokens = &AppTokens::of(this);
    env.dpr = devicePixelRatioF();
    env.reducedMotion = AppMotion::reduce(this);
    _pager->size(width());
    _pager->paint(p, QPointF(0, 0), env);
  }
  void mousePressEvent(QMouseEvent* event) override {
    _last = event->position();
    _moved = false;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const qreal dx = event->position().x() - _last.x();
    _last = event->position();
    if (std::abs(dx) > 0) _moved = true;
    // Pointer travel to the left shows the next slide.
    _pager->drag(dx);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::BackButton) {
      QWidget::mouseReleaseEvent(event);
      return;
    }
    if (event->button() != Qt::LeftButton) return;
    if (_moved) {
      _pager->release();
      return;
    }
    if (const auto hit = _pager->hitTest(event->position()); hit && hit->press)
      hit->press(event->globalPosition().toPoint(), QRect());
  }

 private:
  std::shared_ptr<SlidesPager> _pager;
  QPointF _last;
  bool _moved = false;
};

// The notes' box: the card surface with a border and round corners around
// its scrolling content, at most 140 px high.
class NotesBox : public QWidget {
 public:
  explicit NotesBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("slides-notes"));
    setMaximumHeight(140);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(1, 1, 1, 1);
    scroller = new QScrollArea(this);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    v->addWidget(scroller);
  }
  QScrollArea* scroller = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  }
};

}  // namespace

SlidesFullScreen::SlidesFullScreen(feed::RichBlockContext env, std::shared_ptr<const SlidesBlock> block, int start,
                                   std::function<void(int)> done, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _block(std::move(block)), _done(std::move(done)) {
  setObjectName(QStringLiteral("slides-screen"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  const int n = int(_block->slides.size());
  _at = std::clamp(start, 0, n - 1);
  const AppTokens& t = AppTokens::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 6, 8, 6);
  auto* title = new KitLabel(deckTitle(*_block), AppText::weight(rich::richBody(), 650), t.text, 1, header);
  title->setObjectName(QStringLiteral("slides-full-title"));
  _title = title;
  row->addWidget(title, 1, Qt::AlignVCenter);
  auto* close = new AppIconButton(QStringLiteral("x"), [this] { this->close(); }, QStringLiteral("Закрыть"), header);
  close->setObjectName(QStringLiteral("slides-close"));
  close->setSquareSize(40);
  row->addWidget(close);
  column->addWidget(header);

  _pager = std::make_shared<SlidesPager>(_env, _block, true, _at);
  _pager->key = QStringLiteral("slides-full-pages");
  QPointer<SlidesFullScreen> self(this);
  _pager->settled = [self](int page) {
    if (!self || page == self->_at) return;
    self->_at = page;
    self->_shown();
  };
  column->addWidget(new PagerHost(_pager, this), 1);

  auto holder = std::make_shared<Holder>();
  _navHolder = holder;
  _nav = new feed::BlockPane(holder, this);
  _nav->setObjectName(QStringLiteral("slides-nav"));
  auto* navRow = new QHBoxLayout;
  navRow->setContentsMargins(8, 4, 8, 4);
  navRow->addWidget(_nav);
  column->addLayout(navRow);

  auto* notes = new NotesBox(this);
  _notes = notes;
  auto* noNotes = new QWidget(this);
  noNotes->setFixedHeight(10);
  _noNotes = noNotes;
  auto* notesRow = new QHBoxLayout;
  notesRow->setContentsMargins(12, 0, 12, 12);
  notesRow->addWidget(notes);
  column->addLayout(notesRow);
  column->addWidget(noNotes);

  _returnFocus = QApplication::focusWidget();
  parent->installEventFilter(this);
  setGeometry(parent->rect());
  _shown();
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
}

SlidesFullScreen::~SlidesFullScreen() = default;

void SlidesFullScreen::_shown() {
  const AppTokens& t = AppTokens::of(parentWidget());
  QPointer<SlidesFullScreen> self(this);
  QStringList keys;
  std::map<QString, std::function<void()>> actions;
  std::static_pointer_cast<Holder>(_navHolder)
      ->set(navBlock(_at, int(_block->slides.size()),
                     [self](int to) {
                       if (self) self->go(to);
                     },
                     keys, actions));
  _nav->updateGeometry();
  const SlideItem& slide = _block->slides[std::size_t(_at)];
  QScrollArea* scroller = static_cast<NotesBox*>(_notes)->scroller;
  if (slide.notes) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("slides-notes-body"));
    box->setAutoFillBackground(false);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(14, 10, 14, 10);
    v->setSpacing(2);
    v->addWidget(new KitLabel(QStringLiteral("Заметки докладчика"), rich::richCaption(), t.text3, 1, box));
    auto* body = new KitLabel(*slide.notes, rich::richBody(), t.text, 0, box);
    body->setObjectName(QStringLiteral("slides-notes-text"));
    v->addWidget(body);
    scroller->setWidget(box);
  }
  _notes->setVisible(bool(slide.notes));
  _noNotes->setVisible(!slide.notes);
}

void SlidesFullScreen::go(int target) {
  target = std::clamp(target, 0, int(_block->slides.size()) - 1);
  if (target == _at || !_pager->attached()) return;
  _at = target;
  _pager->setPage(target, !AppMotion::reduce(this));
  _shown();
}

void SlidesFullScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), AppTokens::of(this).bg); }

void SlidesFullScreen::keyPressEvent(QKeyEvent* event) {
  const int k = event->key();
  if (k == Qt::Key_Left || k == Qt::Key_Right) {
    if (!event->isAutoRepeat()) go(_at + (k == Qt::Key_Right ? 1 : -1));
    event->accept();
    return;
  }
  if (k == Qt::Key_Escape || k == Qt::Key_Back) {
    event->accept();
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SlidesFullScreen::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::BackButton) {
    close();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void SlidesFullScreen::closeEvent(QCloseEvent* event) {
  // Every way out hands the shown slide back, once.
  if (auto done = std::exchange(_done, nullptr)) done(_at);
  QWidget::closeEvent(event);
  // Back where the keys were before it opened (the feed).
  if (_returnFocus && _returnFocus->isVisible()) _returnFocus->setFocus(Qt::OtherFocusReason);
}

bool SlidesFullScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

feed::BlockPtr buildSlidesBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<SlidesBlock>(QStringLiteral("slides"), body, &SlidesBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<SlidesBlockView>(env, model);
}

}  // namespace reply_cards
