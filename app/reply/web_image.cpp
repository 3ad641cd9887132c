#include "reply/web_image.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "api/rich_api.h"
#include "core/failures.h"
#include "core/wiring.h"
#include "platform/async.h"
#include "reply/link_preview.h"
#include "reply/pictures.h"
#include "reply/reply_registry.h"
#include "reply/rich_elements.h"
#include "reply/sources.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"

VELMORA_LOG_AREA("velmora.reply")

namespace rich {

namespace {

constexpr qreal kMaxPlateWidth = 420;
constexpr qreal kShownMaxWidth = 560, kShownMaxHeight = 420;

qreal finiteOr(std::optional<qreal> v, qreal fallback) { return v && std::isfinite(*v) ? *v : fallback; }

void drawImage(QPainter& p, const QImage& image, const QRectF& box, WebImageFit fit) {
  if (image.isNull() || box.isEmpty()) return;
  const QSizeF own = image.size();
  const qreal sx = box.width() / own.width(), sy = box.height() / own.height();
  const qreal s = fit == WebImageFit::cover ? std::max(sx, sy) : std::min(sx, sy);
  const QSizeF drawn = own * s;
  const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                      drawn.height());
  p.drawImage(target, image);
}

}  // namespace

QString imageFileName(const QString& address) {
  const QUrl url(address);
  QString last;
  if (url.isValid()) {
    const QStringList segments = url.path().split(u'/', Qt::SkipEmptyParts);
    if (!segments.isEmpty()) last = segments.back();
  }
  static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_.\\-]+"));
  last.replace(other, QStringLiteral("_"));
  static const QRegularExpression picture(QStringLiteral("\\.(jpg|jpeg|png|gif|webp|avif|bmp)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  if (!last.isEmpty() && picture.match(last).hasMatch()) return last;
  return (last.isEmpty() ? QStringLiteral("картинка") : last) + QStringLiteral(".jpg");
}

QSizeF webImageReservedSize(QSize pixels, std::optional<qreal> width, qreal available) {
  const qreal w = pixels.width(), h = pixels.height();
  const qreal room = width ? *width : (std::isfinite(available) && available > 0 ? available : 560);
  const qreal limit = std::clamp<qreal>(room, 64, 560);
  const qreal scale = std::min({1.0, limit / w, 420 / h});
  const qreal shownW = width ? *width : std::clamp<qreal>(w * scale, 64, limit);
  return QSizeF(shownW, std::clamp<qreal>(h * scale, 48, 420));
}

QSize webImageDecodeSize(const WebImageOptions& o, std::optional<QSize> peeked, qreal dpr) {
  const qreal ratio = std::isfinite(dpr) ? std::clamp<qreal>(dpr, 1, 3) : 1;
  const qreal bw = std::clamp<qreal>(finiteOr(o.width, 560), 64, 1200);
  const qreal bh = std::clamp<qreal>(finiteOr(o.height, 900), 64, 1600);
  const WebImageFit fit = o.height ? o.fit : WebImageFit::contain;
  if (fit == WebImageFit::cover) {
    if (peeked) return feed::webImageCoverDecode(*peeked, QSizeF(bw, bh), ratio);
    return QSize(2048, 2048);
  }
  return QSize(int(std::round(bw * ratio)), int(std::round(bh * ratio)));
}

// ---- The view ---------------------------------------------------------------------------

std::shared_ptr<WebImage> WebImage::create(RichBlockContext env, QString address, WebImageOptions options) {
  std::shared_ptr<WebImage> view(new WebImage(std::move(env), std::move(address), std::move(options)));
  view->_start(false);
  return view;
}

WebImage::WebImage(RichBlockContext env, QString address, WebImageOptions options)
    : _env(std::move(env)), _address(std::move(address)), _options(std::move(options)) {}

WebImage::~WebImage() = default;

std::weak_ptr<WebImage> WebImage::_weak() const {
  return std::static_pointer_cast<WebImage>(std::const_pointer_cast<feed::Block>(shared_from_this()));
}

void WebImage::update(RichBlockContext env) {
  const bool again = env.threadId != _env.threadId || env.api != _env.api;
  _env = std::move(env);
  if (again) _start(false);
}

QString WebImage::_chatId() const { return _env.threadId.value_or(QString()); }

void WebImage::_setPhase(WebImagePhase phase) {
  _phase = phase;
  if (phase == WebImagePhase::loading) {
    if (!_pulse) _pulse = std::make_unique<Pulse>(this);
  } else {
    _pulse.reset();
  }
}

void WebImage::_start(bool confirm) {
  const std::uint64_t start = ++_starts;
  _bytes.clear();
  if (_chatId().isEmpty()) {
    _setPhase(WebImagePhase::noChat);
    return;
  }
  RichApi* net = _env.net();
  if (!net) {
    _setPhase(WebImagePhase::failed);
    return;
  }
  _known = net->imageDimsIfKnown(_chatId(), _address);
  if (auto kept = net->imageIfLoaded(_chatId(), _address)) {
    _bytes = std::move(*kept);
    _peeked = feed::peekWebImageSize(_bytes);
    ++_imageGen;
    _decodeFailed = false;
    _setPhase(WebImagePhase::shown);
    return;
  }
  if (confirm || !net->isImageNotSeen(_chatId(), _address)) {
    _setPhase(WebImagePhase::loading);
    platform::quietly(_load(_weak(), start, confirm));
    return;
  }
  _setPhase(WebImagePhase::notSeen);
}

QCoro::Task<> WebImage::_load(std::weak_ptr<WebImage> weak, std::uint64_t start, bool confirm) {
  auto self = weak.lock();
  if (!self) co_return;
  RichApi* net = self->_env.net();
  const std::shared_ptr<Api> api = self->_env.api;  // keeps the client while the answer comes
  const QString chat = self->_chatId(), address = self->_address;
  self.reset();
  auto asking = net->webImage(chat, address, confirm);
  WebImageResult result = co_await std::move(asking);
  self = weak.lock();
  if (!self || self->_starts != start) co_return;
  if (result.kind == WebImageResult::Kind::bytes && !result.bytes.isEmpty()) {
    self->_bytes = std::move(result.bytes);
    self->_peeked = feed::peekWebImageSize(self->_bytes);
    ++self->_imageGen;
    self->_decodeFailed = false;
    self->_setPhase(WebImagePhase::shown);
  } else if (result.kind == WebImageResult::Kind::notSeen) {
    self->_setPhase(WebImagePhase::notSeen);
  } else {
    self->_setPhase(WebImagePhase::failed);
  }
  self->markDirty();
}

void WebImage::retry() {
  _start(false);
  markDirty();
}

void WebImage::confirm() {
  _start(true);
  markDirty();
}

QCoro::Task<bool> askShowWebImage(QWidget* context, QString address) {
  AppModalBuilder build = [address](AppModalHost* host) -> QWidget* {
    auto* no = new AppButton(
        QStringLiteral("Отмена"), [host] { host->close(false); }, AppButtonKind::text, AppButtonSize::lg);
    auto* yes = new AppButton(
        QStringLiteral("Показать"), [host] { host->close(true); }, AppButtonKind::primary, AppButtonSize::lg);
    no->setObjectName(QStringLiteral("web-image-ask-cancel"));
    yes->setObjectName(QStringLiteral("web-image-ask-show"));
    auto* where = new QLabel(address);
    where->setObjectName(QStringLiteral("web-image-ask-address"));
    where->setWordWrap(true);
    where->setTextFormat(Qt::PlainText);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where->setFont(richBody().font());
    AppDialog::Options o;
    o.title = QStringLiteral("Показать картинку?");
    o.message = QStringLiteral("Она не встречалась в этом чате. Приложение загрузит её через сервер с адреса:");
    o.content = where;
    o.actions = {no, yes};
    o.width = 400;
    return new AppDialog(std::move(o), host);
  };
  auto task = showAppDialog<bool>(context, std::move(build));
  const std::optional<bool> answer = co_await std::move(task);
  co_return answer.value_or(false);
}

void WebImage::ask(QWidget* context) {
  if (!SOFT_CHECK(question)) return;
  [](std::weak_ptr<WebImage> weak, QPointer<QWidget> context, QString address,
     std::function<QCoro::Task<bool>(QWidget*, QString)> question) -> QCoro::Task<> {
    auto asking = question(context, address);
    const bool yes = co_await std::move(asking);
    auto self = weak.lock();
    if (yes && self) self->confirm();
  }(_weak(), context, _address, question);
}

void WebImage::open(QWidget* context) {
  if (_bytes.isEmpty()) return;
  if (_options.open) {
    _options.open(context, _bytes);
    return;
  }
  const QString name = imageFileName(_address);
  const QByteArray bytes = _bytes;
  auto save = [env = _env, name, bytes] {
    if (env.saveBytes) platform::quietly(env.saveBytes(name, bytes));
  };
  if (const auto& show = registryOf(_env).showPicture) show(context, name, bytes, save);
  else qCInfo(lcArea) << "no picture viewer set";
}

// ---- Layout and paint ---------------------------------------------------------------------

QString WebImage::site() const { return hostOf(_address); }

bool WebImage::_plate() const {
  return _phase == WebImagePhase::noChat || _phase == WebImagePhase::notSeen || _phase == WebImagePhase::failed ||
         (_phase == WebImagePhase::shown && _decodeFailed);
}

QString WebImage::plateText() const {
  const bool compact = _options.compact;
  switch (_phase) {
    case WebImagePhase::noChat: return QStringLiteral("Картинка из интернета");
    case WebImagePhase::notSeen:
      return compact ? QStringLiteral("Показать с ") + site()
                     : QStringLiteral("Картинка с ") + site() + QStringLiteral(" — показать");
    case WebImagePhase::failed:
      return compact ? QStringLiteral("Не загрузилась") : QStringLiteral("Не удалось загрузить картинку");
    case WebImagePhase::shown: return _decodeFailed ? QStringLiteral("Не удалось показать картинку") : QString();
    case WebImagePhase::loading: return {};
  }
  return {};
}

QSizeF WebImage::_plateSize(qreal width) const {
  const qreal h = finiteOr(_options.height, _options.compact ? 72 : 96);
  const qreal room = std::isfinite(width) ? width : kMaxPlateWidth;
  const qreal w = _options.width ? *_options.width : std::min(room, kMaxPlateWidth);
  return QSizeF(w, h);
}

QSizeF WebImage::layout(qreal width) {
  const qreal room = std::isfinite(width) && width > 0 ? width : 560;
  QSizeF s;
  if (_plate()) {
    s = _plateSize(width);
  } else if (_phase == WebImagePhase::loading) {
    const qreal h = finiteOr(_options.height, _options.compact ? 72 : 180);
    s = QSizeF(_options.width.value_or(room), h);
    if (!_options.height && !_options.compact && _known && _known->width() > 0 && _known->height() > 0)
      s = webImageReservedSize(*_known, _options.width, width);
  } else if (_options.height) {
    s = QSizeF(_options.width.value_or(room), *_options.height);
  } else {
    // Natural size, at most 560 × 420 and the width given.
    QSizeF own = _peeked ? QSizeF(*_peeked) : QSizeF(room, 180);
    const qreal scale = std::min({1.0, std::min(room, kShownMaxWidth) / own.width(), kShownMaxHeight / own.height()});
    s = QSizeF(std::max<qreal>(1, own.width() * scale), std::max<qreal>(1, own.height() * scale));
  }
  _box = QRectF(QPointF(0, 0), s);
  return s;
}

void WebImage::requestDecode(qreal dpr) const {
  if (_phase != WebImagePhase::shown || _bytes.isEmpty() || _decodeFailed) return;
  const QSize target = webImageDecodeSize(_options, _peeked, dpr);
  if ((_shownOf == _imageGen && _shownTarget == target && !_shown.isNull()) || _pending) return;
  _pending = true;
  _decodeTarget = target;
  const QByteArray bytes = _bytes;
  const std::uint64_t gen = _imageGen;
  std::weak_ptr<WebImage> weak = _weak();
  feed::offThread<feed::DecodedPicture>([bytes, target] { return feed::decodePicture(bytes, target); },
                                        [weak, gen, target](feed::DecodedPicture decoded) {
                                          auto self = weak.lock();
                                          if (!self) return;
                                          self->_pending = false;
                                          if (self->_imageGen != gen) {
                                            self->markDirty(false);  // a newer picture asks again
                                            return;
                                          }
                                          if (decoded.image.isNull()) {
                                            self->_decodeFailed = true;
                                            self->_shown = QImage();
                                            self->markDirty();
                                            return;
                                          }
                                          self->_shown = std::move(decoded.image);
                                          self->_shownOf = gen;
                                          self->_shownTarget = target;
                                          self->markDirty(false);
                                        });
}

void WebImage::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  const QRectF box = _box.translated(at);
  const qreal radius = _options.radius;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPainterPath shape = roundedRect(box, radius);
  if (_plate()) {
    p.fillPath(shape, t.inset());
    if (env.hoverKey == kConsentKey || env.hoverKey == kRetryKey) p.fillPath(shape, t.hover);
    p.setPen(QPen(t.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    const bool compact = _options.compact;
    const qreal icon = compact ? 16 : 18, pad = compact ? 8 : 14;
    const TextStyle style = compact ? richCaption() : richLabel();
    const QFontMetricsF fm(style.font());
    const qreal textRoom = std::max<qreal>(1, box.width() - 2 * pad - icon - 8);
    QString text = plateText();
    QStringList lines;
    if (compact) {
      // At most two lines, the second cut.
      int cut = int(text.size());
      while (cut > 0 && fm.horizontalAdvance(text.left(cut)) > textRoom) --cut;
      lines << text.left(cut);
      if (cut < text.size()) lines << fm.elidedText(text.mid(cut), Qt::ElideRight, textRoom);
    } else {
      lines << fm.elidedText(text, Qt::ElideRight, textRoom);
    }
    qreal textW = 0;
    for (const QString& l : lines) textW = std::max(textW, fm.horizontalAdvance(l));
    const qreal lineH = fm.height();
    const qreal blockW = icon + 8 + textW;
    const qreal x = box.left() + std::max<qreal>(pad, (box.width() - blockW) / 2);
    const QString iconName = _phase == WebImagePhase::notSeen || _phase == WebImagePhase::noChat
                                 ? QStringLiteral("image")
                                 : QStringLiteral("image-off");
    LucideIcon::paint(p, QRectF(x, box.center().y() - icon / 2, icon, icon), LucideIcon::pathOf(iconName), t.text3, 1.75);
    p.setFont(style.font());
    p.setPen(t.text2);
    qreal y = box.center().y() - lineH * lines.size() / 2;
    for (const QString& l : lines) {
      p.drawText(QRectF(x + icon + 8, y, textRoom, lineH), Qt::AlignLeft | Qt::AlignVCenter, l);
      y += lineH;
    }
  } else if (_phase == WebImagePhase::loading) {
    p.setOpacity(_pulse ? _pulse->opacity(env) : 1);
    p.fillPath(shape, t.inset());
  } else {
    requestDecode(env.dpr);
    p.setClipPath(shape);
    if (!_shown.isNull()) drawImage(p, _shown, box, _options.height ? _options.fit : WebImageFit::contain);
    else p.fillPath(shape, t.inset());
    if (!_options.height) {
      p.setClipping(false);
      p.setPen(QPen(t.border, 1));
      p.setBrush(Qt::NoBrush);
      p.drawPath(roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    }
  }
  p.restore();
  feed::noteTargets(*this, env, {_box});
}

std::optional<feed::Hit> WebImage::hitTest(QPointF point) const {
  if (!_box.contains(point)) return std::nullopt;
  feed::Hit hit;
  hit.rect = _box;
  std::weak_ptr<WebImage> weak = _weak();
  const auto contextAt = [](QPoint global) -> QWidget* {
    QWidget* w = QApplication::widgetAt(global);
    return w ? w : QApplication::activeWindow();
  };
  switch (_phase) {
    case WebImagePhase::loading:
      hit.key = QString::fromLatin1(kLoadingKey);
      hit.cursor = Qt::ArrowCursor;
      return hit;
    case WebImagePhase::noChat: return std::nullopt;
    case WebImagePhase::notSeen:
      hit.key = QString::fromLatin1(kConsentKey);
      hit.tooltip = QStringLiteral("Показать картинку с ") + site();
      hit.press = [weak, contextAt](QPoint global, QRect) {
        if (auto self = weak.lock()) self->ask(contextAt(global));
      };
      return hit;
    case WebImagePhase::failed:
      hit.key = QString::fromLatin1(kRetryKey);
      hit.tooltip = QStringLiteral("Повторить загрузку картинки");
      hit.press = [weak](QPoint, QRect) {
        if (auto self = weak.lock()) self->retry();
      };
      return hit;
    case WebImagePhase::shown:
      if (_decodeFailed) return std::nullopt;
      hit.key = QString::fromLatin1(kOpenKey);
      hit.tooltip = _options.description.value_or(QStringLiteral("Открыть картинку"));
      hit.press = [weak, contextAt](QPoint global, QRect) {
        if (auto self = weak.lock()) self->open(contextAt(global));
      };
      return hit;
  }
  return std::nullopt;
}

QString WebImage::plainText() const {
  if (_phase == WebImagePhase::shown && !_decodeFailed)
    return _options.description.value_or(QStringLiteral("Открыть картинку"));
  return plateText();
}

}  // namespace rich
