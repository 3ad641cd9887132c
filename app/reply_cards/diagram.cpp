#include "reply_cards/diagram.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <exception>

#include "core/failures.h"
#include "core/js_text.h"
#include "reply_cards/code_block.h"
#include "reply/rich_elements.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"

namespace reply_cards {

namespace {

constexpr qreal kMaxInPlace = 560, kMaxCropped = 532, kMinInPlaceScale = 0.55;
constexpr qreal kMaxZoom = 6, kWheelPerE = 200;  // a wheel of 200 pixels zooms e times
// Pictures claiming more pixels than this are not decoded.
constexpr qint64 kMaxPixels = 40LL * 1000 * 1000;

quint32 bigEndian(const QByteArray& b, int at) {
  return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8) |
         quint32(quint8(b[at + 3]));
}

QCoro::Task<> askServer(std::weak_ptr<feed::Block> weak, DiagramBlockView* view, std::shared_ptr<Api> api, int generation,
                        QString kind, QString source, bool dark) {
  DiagramResult result = DiagramResult::failed(QStringLiteral("Не удалось связаться с сервером"), true);
  if (api) {
    auto drawing = RichApi::of(api).diagram(kind, source, dark);
    result = co_await std::move(drawing);
  }
  if (weak.lock()) view->answered(generation, std::move(result));
}

QCoro::Task<> saveDiagram(feed::RichBlockContext env, QString kind, QString source, bool dark, QString format) {
  DiagramResult result = DiagramResult::failed({}, false);
  if (env.api) {
    auto drawing = RichApi::of(env.api).diagram(kind, source, dark, format);
    result = co_await std::move(drawing);
  }
  if (!result.ok || !env.saveBytes) {
    if (env.say) env.say(QStringLiteral("Не удалось сохранить схему"), FailureKind::other);
    co_return;
  }
  auto saving = env.saveBytes(QStringLiteral("схема.") + format, result.bytes);
  co_await std::move(saving);
}

bool themeIsDark() { return AppTokens::of(nullptr).brightness == Brightness::dark; }

struct Chip {
  QString key, icon, label;
};

}  // namespace

std::optional<QSize> pngSize(const QByteArray& b) {
  if (b.size() < 24 || quint8(b[0]) != 137 || b[1] != 'P') return std::nullopt;
  const quint32 w = bigEndian(b, 16), h = bigEndian(b, 20);
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
  return QSize(int(w), int(h));
}

qreal diagramSkeletonHeight(std::optional<QSize> pixels, qreal available) {
  if (!pixels || pixels->width() < 1 || pixels->height() < 1 || !std::isfinite(available)) return 144;
  const qreal w = pixels->width() / 2.0, h = pixels->height() / 2.0;
  const qreal d = std::clamp<qreal>(available - 24, 80, 1200);
  const qreal fit = d / w;
  const qreal s = std::min({1.0, fit, kMaxInPlace / h});
  const qreal picture = s >= kMinInPlaceScale ? h * s : std::clamp<qreal>(h * std::clamp<qreal>(fit, 0.6, 1), 80, kMaxInPlace);
  return std::clamp<qreal>(picture + 66, 120, 626);
}

DiagramBlockView::DiagramBlockView(feed::RichBlockContext env, QString kind, QString source)
    : _env(std::move(env)), _kind(std::move(kind)), _source(std::move(source)) {}

DiagramBlockView::Shown DiagramBlockView::shown() const {
  if (!_result) return Shown::waiting;
  if (!_result->ok) return Shown::failed;
  if (_showSource) return Shown::source;
  return _cropped ? Shown::cropped : Shown::inPlace;
}

void DiagramBlockView::_load(bool dark) {
  _dark = dark;
  if (_env.api)
    if (auto drawn = RichApi::of(_env.api).diagramIfDrawn(_kind, _source, dark)) {
      _result = DiagramResult::drawn(*drawn);
      _picture = QImage();
      _pulse.reset();
      markDirty(true);
      return;
    }
  _result.reset();
  _picture = QImage();
  if (!_pulse) _pulse = std::make_unique<rich::Pulse>(this);
  const int generation = ++_generation;
  if (_env.live) {
    std::weak_ptr<feed::Block> weak = weak_from_this();
    QTimer::singleShot(kLiveWaitMs, qApp, [weak, this, generation] {
      if (weak.lock() && generation == _generation) _request(generation);
    });
  } else {
    _request(generation);
  }
  markDirty(true);
}

void DiagramBlockView::_request(int generation) {
  _tasks.start([&] { return askServer(weak_from_this(), this, _env.api, generation, _kind, _source, _dark.value_or(false)); });
}

void DiagramBlockView::answered(int generation, DiagramResult result) {
  if (generation != _generation) return;
  _result = std::move(result);
  _picture = QImage();
  _pulse.reset();
  markDirty(true);
}

bool DiagramBlockView::zoomAt(qreal dy, QPointF at) {
  const qreal next = std::clamp<qreal>(_zoom * std::exp(dy / kWheelPerE), 1, kMaxZoom);
  if (std::abs(next - _zoom) < 1e-9) return false;
  // The point under the pointer stays where it is.
  const QPointF focal = at - _clipRect.topLeft();
  _shift = focal - (focal - _shift) * (next / _zoom);
  _zoom = next;
  pan({});
  return true;
}

void DiagramBlockView::pan(QPointF delta) {
  const QSizeF area = _clipRect.size();
  _shift += delta;
  _shift.setX(std::clamp<qreal>(_shift.x(), area.width() * (1 - _zoom), 0));
  _shift.setY(std::clamp<qreal>(_shift.y(), area.height() * (1 - _zoom), 0));
  markDirty(false);
}

void DiagramBlockView::toggleSource() {
  _showSource = !_showSource;
  markDirty(true);
}

void DiagramBlockView::retry() { _load(_dark.value_or(false)); }

void DiagramBlockView::save(const QString& format) {
  platform::outliving([&] { return saveDiagram(_env, _kind, _source, _dark.value_or(false), format); });
}

QWidget* DiagramBlockView::openFullScreen(QWidget* anchor) {
  if (!_result || !_result->ok) return nullptr;
  QWidget* window = anchor ? anchor->window() : QApplication::activeWindow();
  if (!window)
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) window = w;
  if (!window) return nullptr;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  auto* screen = new DiagramScreen(_result->bytes, [weak, this] {
    if (weak.lock()) save(QStringLiteral("png"));
  }, window);
  screen->setGeometry(window->rect());
  screen->show();
  screen->raise();
  return screen;
}

QSizeF DiagramBlockView::layout(qreal width) {
  const bool dark = themeIsDark();
  if (!_dark || *_dark != dark) _load(dark);
  _targets.clear();
  _cropped = false;
  _scale = 1;
  const QFontMetricsF label(rich::shown(AppText::label()).font()), caption(rich::shown(AppText::caption()).font());
  _chip = std::max<qreal>(28, std::ceil(caption.height()) + 12);
  _head = std::max<qreal>(30, std::ceil(label.height()) + 10);
  if (!_result) {
    std::optional<QSize> dims;
    if (_env.api) dims = RichApi::of(_env.api).diagramDimsIfKnown(_kind, _source, _dark.value_or(false));
    return QSizeF(width, diagramSkeletonHeight(dims, width) + 16);
  }
  const auto addChip = [&](qreal& right, qreal top, const Chip& chip) {
    const qreal w = 7 + (chip.icon.isEmpty() ? 0 : 18) + caption.horizontalAdvance(chip.label) + 7;
    right -= w;
    _targets.push_back({chip.key, QRectF(right, top, w, _chip)});
    right -= 2;
  };
  if (!_sourceText) {
    _sourceText = std::make_shared<CodeBody>(_source, QStringLiteral("diagram"), false, false, std::nullopt, false);
    adopt(*_sourceText);
  }
  qreal y = 8;
  if (!_result->ok) {
    qreal right = width - 8;
    if (_result->retry) addChip(right, y + 8, {QStringLiteral("diagram-retry"), QStringLiteral("refresh-cw"), QStringLiteral("Повторить")});
    y += 12 + _chip + 2 + std::min(3, 1 + int(caption.horizontalAdvance(_result->message) / std::max<qreal>(1, width - 40))) * caption.height();
    const QSizeF code = _sourceText->size(width - 48);
    y += 12 + code.height() + 24 + 12;
    return QSizeF(width, y + 8);
  }
  qreal right = width - 6;
  _head = std::max(_head, _chip + 2);
  const qreal chipTop = y + 4 + (_head - 2 - _chip) / 2;
  addChip(right, chipTop, {QStringLiteral("diagram-svg"), {}, QStringLiteral("SVG")});
  addChip(right, chipTop, {QStringLiteral("diagram-png"), {}, QStringLiteral("PNG")});
  addChip(right, chipTop, _showSource ? Chip{QStringLiteral("diagram-code"), QStringLiteral("image"), QStringLiteral("Схема")}
                                    : Chip{QStringLiteral("diagram-code"), QStringLiteral("code"), QStringLiteral("Код")});
  y += 6 + _head;
  if (_showSource) {
    const QSizeF code = _sourceText->size(width - 48);
    return QSizeF(width, y + 12 + code.height() + 24 + 12 + 8);
  }
  const qreal available = width - 24;
  const std::optional<QSize> pixels = pngSize(_result->bytes);
  const QSizeF logical = pixels ? QSizeF(pixels->width() / 2.0, pixels->height() / 2.0) : QSizeF();
  const qreal s = pixels ? std::min({1.0, available / logical.width(), kMaxInPlace / logical.height()}) : 1.0;
  y += 12;
  if (!pixels || s >= kMinInPlaceScale) {
    _scale = s;
    const qreal h = pixels ? logical.height() * s : kMaxInPlace;
    const qreal w = pixels ? logical.width() * s : available;
    const QRectF area(12, y, available, h);
    if (area.size() != _clipRect.size()) _zoom = 1, _shift = {};
    _clipRect = area;
    _pictureRect = QRectF(12 + (available - w) / 2, y, w, h);
    _targets.push_back({QStringLiteral("diagram-zoom"), _clipRect});
    y += h;
  } else {
    _cropped = true;
    _scale = std::clamp<qreal>(available / logical.width(), 0.6, 1);
    const qreal visible = std::clamp<qreal>(logical.height() * _scale, 0, kMaxCropped);
    _pictureRect = QRectF(12, y, logical.width() * _scale, logical.height() * _scale);
    _clipRect = QRectF(12, y, available, visible);
    _targets.push_back({QStringLiteral("diagram-open"), _clipRect});
    y += visible + 8;
    const qreal pill = 12 + 14 + 6 + label.horizontalAdvance(QStringLiteral("Открыть схему")) + 12;
    _targets.push_back({QStringLiteral("diagram-open-pill"), QRectF(12, y, pill, label.height() + 16)});
    y += label.height() + 16;
  }
  return QSizeF(width, y + 12 + 8);
}

std::optional<QRectF> DiagramBlockView::_targetOf(const QString& key) const {
  for (const Target& target : _targets)
    if (target.key == key) return target.rect;
  return std::nullopt;
}

// While the picture is drawn: a pulsing line and three empty boxes.
void DiagramBlockView::_paintWaiting(QPainter& p, const QRectF& frame, const AppTokens& t,
                                     const feed::PaintEnv& env) const {
  const QRectF card = frame.adjusted(14, 12, -14, -14);
  _pulseShown = _pulse ? _pulse->opacity(env) : 1;
  p.setOpacity(p.opacity() * _pulseShown);
  LucideIcon::paint(p, QRectF(card.left(), card.top(), 16, 16), LucideIcon::pathOf(QStringLiteral("git-branch")), t.text3, 1.75);
  const QFont label = rich::shown(AppText::label()).font();
  p.setFont(label);
  p.setPen(t.text2);
  p.drawText(QRectF(card.left() + 24, card.top() - 2, card.width() - 24, std::max<qreal>(20, QFontMetricsF(label).height())),
             Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Рисую схему…"));
  const qreal boxW = std::min<qreal>(120, (card.width() - 32) / 3);
  const qreal rowW = 3 * boxW + 32, left = card.center().x() - rowW / 2, top = card.center().y() + 8 - 18;
  for (int i = 0; i < 3; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(left + i * (boxW + 16), top, boxW, 36), 8, 8);
    if (i < 2) p.fillRect(QRectF(left + i * (boxW + 16) + boxW, top + 17, 16, 2), t.border);
  }
}

// A picture cut to the card: fades at the cut edges and the pill that opens it whole.
void DiagramBlockView::_paintCropped(QPainter& p, QPointF at, const AppTokens& t) const {
  const QRectF clip = _clipRect.translated(at);
  if (_pictureRect.height() > _clipRect.height() + 1) {
    QLinearGradient fade(clip.left(), clip.bottom() - 56, clip.left(), clip.bottom());
    QColor clear = t.bg;
    clear.setAlphaF(0);
    fade.setColorAt(0, clear);
    fade.setColorAt(1, t.bg);
    p.fillRect(QRectF(clip.left(), clip.bottom() - 56, clip.width(), 56), fade);
  }
  if (_pictureRect.width() > _clipRect.width() + 1) {
    QLinearGradient fade(clip.right() - 48, 0, clip.right(), 0);
    QColor clear = t.bg;
    clear.setAlphaF(0);
    fade.setColorAt(0, clear);
    fade.setColorAt(1, t.bg);
    p.fillRect(QRectF(clip.right() - 48, clip.top(), 48, clip.height()), fade);
  }
  p.setClipping(false);
  if (const auto pill = _targetOf(QStringLiteral("diagram-open-pill"))) {
    const QRectF r = pill->translated(at);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accentTint);
    p.drawRoundedRect(r, 8, 8);
    LucideIcon::paint(p, QRectF(r.left() + 12, r.center().y() - 7, 14, 14), LucideIcon::pathOf(QStringLiteral("maximize")),
                      t.accentText, 1.75);
    p.setFont(rich::shown(AppText::label()).font());
    p.setPen(t.accentText);
    p.drawText(r.adjusted(32, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Открыть схему"));
  }
}

void DiagramBlockView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  _noteStops(env);
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  const QSizeF size = lastSize();
  const QRectF frame(at.x() + 0.5, at.y() + 8.5, size.width() - 1, size.height() - 17);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // At whole pixels, so the frame comes from the kept picture.
  drawRoundedBox(p, QRectF(at.x(), at.y() + 8, std::round(size.width()), std::round(size.height() - 16)), 0.5, 18,
                 QPen(t.border, 1), t.bg);
  const QFont labelFont = rich::shown(AppText::label()).font(), captionFont = rich::shown(AppText::caption()).font();
  const auto drawChip = [&](const QString& key, const QString& icon, const QString& label) {
    const auto r = _targetOf(key);
    if (!r) return;
    const QRectF box = r->translated(at);
    if (env.hoverKey == key) {
      p.setPen(Qt::NoPen);
      p.setBrush(t.hover);
      p.drawRoundedRect(box, 8, 8);
    }
    qreal x = box.left() + 7;
    if (!icon.isEmpty()) {
      LucideIcon::paint(p, QRectF(x, box.center().y() - 7, 14, 14), LucideIcon::pathOf(icon), t.accentText, 1.75);
      x += 18;
    }
    p.setFont(captionFont);
    p.setPen(t.accentText);
    p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
  };
  const auto drawSource = [&](qreal top) {
    const QRectF box(at.x() + 12, at.y() + top + 12, size.width() - 24, _sourceText->lastSize().height() + 24);
    p.setPen(Qt::NoPen);
    p.setBrush(t.inset());
    p.drawRoundedRect(box, 12, 12);
    _sourceText->paint(p, QPointF(box.left() + 12, box.top() + 12), env.shifted(QPointF(box.left() + 12, box.top() + 12) - at));
  };
  if (!_result) {
    _paintWaiting(p, frame, t, env);
    p.restore();
    return;
  }
  if (!_result->ok) {
    LucideIcon::paint(p, QRectF(at.x() + 14, at.y() + 8 + 12 + 6, 16, 16), LucideIcon::pathOf(QStringLiteral("git-branch")), t.red, 1.75);
    p.setFont(labelFont);
    p.setPen(t.text);
    p.drawText(QRectF(at.x() + 38, at.y() + 20, size.width() - 140, _chip), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Схему не удалось нарисовать"));
    drawChip(QStringLiteral("diagram-retry"), QStringLiteral("refresh-cw"), QStringLiteral("Повторить"));
    p.setFont(captionFont);
    p.setPen(t.text2);
    const QRectF message(at.x() + 14, at.y() + 22 + _chip, size.width() - 22, 3 * QFontMetricsF(captionFont).height());
    p.drawText(message, Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft,
               QFontMetricsF(captionFont).elidedText(_result->message, Qt::ElideRight, message.width() * 3));
    drawSource(size.height() - 8 - 12 - 24 - _sourceText->lastSize().height() - 12);
    p.restore();
    return;
  }
  // Header.
  LucideIcon::paint(p, QRectF(at.x() + 14, at.y() + 14 + _head / 2 - 8, 16, 16), LucideIcon::pathOf(QStringLiteral("git-branch")),
                    t.accentText, 1.75);
  p.setFont(labelFont);
  p.setPen(t.text);
  const QFontMetricsF lm(labelFont);
  const QString heading = QStringLiteral("Схема");
  p.drawText(QRectF(at.x() + 38, at.y() + 14, lm.horizontalAdvance(heading) + 2, _head), Qt::AlignVCenter | Qt::AlignLeft, heading);
  p.setFont(captionFont);
  p.setPen(t.text3);
  p.drawText(QRectF(at.x() + 38 + lm.horizontalAdvance(heading) + 6, at.y() + 14, 120 * _head / 30, _head), Qt::AlignVCenter | Qt::AlignLeft,
             _kind == QLatin1String("mermaid") ? QStringLiteral("Mermaid") : QStringLiteral("Graphviz"));
  drawChip(QStringLiteral("diagram-code"), _showSource ? QStringLiteral("image") : QStringLiteral("code"),
           _showSource ? QStringLiteral("Схема") : QStringLiteral("Код"));
  drawChip(QStringLiteral("diagram-png"), {}, QStringLiteral("PNG"));
  drawChip(QStringLiteral("diagram-svg"), {}, QStringLiteral("SVG"));
  if (_showSource) {
    drawSource(8 + 6 + _head);
    p.restore();
    return;
  }
  // The picture, decoded once; one that claims too many pixels is not decoded.
  auto* self = const_cast<DiagramBlockView*>(this);
  const auto pixels = pngSize(_result->bytes);
  if (_picture.isNull() && (!pixels || qint64(pixels->width()) * pixels->height() <= kMaxPixels))
    self->_picture = QImage::fromData(_result->bytes, "PNG");
  p.setClipRect(_clipRect.translated(at), Qt::IntersectClip);
  if (!_picture.isNull()) {
    const QSizeF drawn = pixels ? _pictureRect.size() : _picture.size().scaled(_clipRect.size().toSize(), Qt::KeepAspectRatio).toSizeF();
    QRectF target(pixels ? _pictureRect.topLeft() : QPointF(_clipRect.center().x() - drawn.width() / 2, _clipRect.top()), drawn);
    if (!_cropped && _zoom > 1) {
      const QPointF origin = _clipRect.topLeft();
      target = QRectF(origin + _shift + (target.topLeft() - origin) * _zoom, target.size() * _zoom);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target.translated(at), _picture);
  }
  if (_cropped) _paintCropped(p, at, t);
  p.restore();
}

void DiagramBlockView::_noteStops(const feed::PaintEnv& env) const {
  if (!env.accessible) return;
  // In reading order: the header's chips left to right, then the open pill.
  static const std::pair<const char*, const char*> kStops[] = {
      {"diagram-retry", "Повторить"},     {"diagram-code", nullptr},
      {"diagram-png", "Сохранить PNG"},   {"diagram-svg", "Сохранить SVG"},
      {"diagram-open-pill", "Открыть схему"},
  };
  std::vector<QRectF> rects;
  QStringList names;
  for (const auto& [key, name] : kStops) {
    QRectF rect;
    for (const Target& target : _targets)
      if (target.key == QLatin1String(key)) rect = target.rect;
    rects.push_back(rect);
    names << (name ? QString::fromUtf8(name) : _showSource ? QStringLiteral("Показать схему") : QStringLiteral("Показать код"));
  }
  feed::noteTargets(*this, env, rects, names);
}

std::optional<feed::Hit> DiagramBlockView::hitTest(QPointF point) const {
  std::weak_ptr<const feed::Block> weak = weak_from_this();
  auto* self = const_cast<DiagramBlockView*>(this);
  for (const Target& target : _targets) {
    if (!target.rect.adjusted(0, -4, 0, 4).contains(point)) continue;
    feed::Hit hit;
    hit.key = target.key;
    hit.rect = target.rect;
    const QString key = target.key;
    if (key == QLatin1String("diagram-zoom")) {
      // Ctrl+wheel zooms about the pointer (the plain wheel scrolls the chat);
      // a drag moves the zoomed picture.
      hit.cursor = _zoom > 1 ? Qt::OpenHandCursor : Qt::ArrowCursor;
      hit.tooltip = QStringLiteral("Ctrl + колесо — масштаб");
      hit.zoom = [weak, self, point](qreal dy) { return weak.lock() && self->zoomAt(dy, point); };
      if (_zoom > 1)
        hit.drag = [weak, self](QPointF d) {
          if (weak.lock()) self->pan(d);
        };
      return hit;
    }
    hit.press = [weak, self, key](QPoint, QRect) {
      if (!weak.lock()) return;
      if (key == QLatin1String("diagram-code")) self->toggleSource();
      else if (key == QLatin1String("diagram-png")) self->save(QStringLiteral("png"));
      else if (key == QLatin1String("diagram-svg")) self->save(QStringLiteral("svg"));
      else if (key == QLatin1String("diagram-retry")) self->retry();
      else self->openFullScreen(QApplication::widgetAt(QCursor::pos()));
    };
    return hit;
  }
  return std::nullopt;
}

// ---- DiagramScreen --------------------------------------------------------------------

DiagramScreen::DiagramScreen(QByteArray png, std::function<void()> save, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("diagram-screen"));
  setAttribute(Qt::WA_DeleteOnClose);
  if (const auto pixels = pngSize(png); pixels && qint64(pixels->width()) * pixels->height() <= kMaxPixels) {
    _image = QImage::fromData(png, "PNG");
    _logical = QSizeF(pixels->width() / 2.0, pixels->height() / 2.0);
  }
  auto* download = new AppIconButton(QStringLiteral("download"), std::move(save), QStringLiteral("Сохранить PNG"), this);
  download->setObjectName(QStringLiteral("diagram-screen-save"));
  download->setFilled(true);
  auto* close = new AppIconButton(QStringLiteral("x"), [this] { this->close(); }, QStringLiteral("Закрыть"), this);
  close->setObjectName(QStringLiteral("diagram-screen-close"));
  close->setFilled(true);
  if (parent) parent->installEventFilter(this);
}

void DiagramScreen::_place() {
  if (size() == _placedFor || _logical.isEmpty()) return;
  _placedFor = size();
  const qreal W = width(), H = height(), w = _logical.width(), h = _logical.height();
  const qreal f = std::min((W - 32) / w, (H - 32) / h);
  _scale = f >= 0.7 ? std::clamp<qreal>(f, 0.7, 1.6) : 0.8;
  _offset = QPointF(w * _scale >= W ? 16 : (W - w * _scale) / 2, h * _scale >= H ? 56 : (H - h * _scale) / 2);
}

void DiagramScreen::resizeEvent(QResizeEvent*) {
  _place();
  const auto buttons = findChildren<AppIconButton*>(Qt::FindDirectChildrenOnly);
  int x = width() - 6;
  for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
    (*it)->adjustSize();
    x -= (*it)->width();
    (*it)->move(x, 6);
    x -= 6;
  }
}

void DiagramScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppTokens& t = AppTokens::of(this);
  p.fillRect(rect(), t.bg);
  if (_image.isNull()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(_offset, _logical * _scale), _image);
}

void DiagramScreen::wheelEvent(QWheelEvent* e) {
  const qreal factor = std::pow(1.0015, e->angleDelta().y());
  const qreal next = std::clamp<qreal>(_scale * factor, 0.25, 8);
  const QPointF at = e->position();
  _offset = at - (at - _offset) * (next / _scale);
  _scale = next;
  update();
}

void DiagramScreen::mousePressEvent(QMouseEvent* e) { _dragFrom = e->position(); }

void DiagramScreen::mouseMoveEvent(QMouseEvent* e) {
  QPointF next = _offset + (e->position() - _dragFrom);
  _dragFrom = e->position();
  // The picture may go 400 pixels past each edge.
  const QSizeF drawn = _logical * _scale;
  next.setX(std::clamp<qreal>(next.x(), -drawn.width() - 400 + width(), 400));
  next.setY(std::clamp<qreal>(next.y(), -drawn.height() - 400 + height(), 400));
  _offset = next;
  update();
}

bool DiagramScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

// ---- builders ---------------------------------------------------------------------------

namespace {
feed::BlockPtr buildDiagram(const feed::RichBlockContext& env, const QString& kind, const QString& body) {
  if (jsTrim(body).isEmpty() || body.size() > DiagramBlockView::kMaxSource) return nullptr;
  return std::make_shared<DiagramBlockView>(env, kind, body);
}
}  // namespace

feed::BlockPtr buildMermaidBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  return buildDiagram(env, QStringLiteral("mermaid"), body);
}

feed::BlockPtr buildDotBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  return buildDiagram(env, QStringLiteral("dot"), body);
}

}  // namespace reply_cards
