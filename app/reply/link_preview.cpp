#include "reply/link_preview.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

#include "api/rich_api.h"
#include "core/image_dimensions.h"
#include "core/js_text.h"
#include "core/ordered_map.h"
#include "platform/async.h"
#include "reply/pictures.h"
#include "reply/sources.h"
#include "state/open_chat_face.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text_scale.h"

namespace feed {

namespace {

// A text style at the app's text scale.
TextStyle sized(const TextStyle& style) { return AppTextScale::apply(style, AppTextScale::instance().effective()); }

constexpr qreal kPadX = 12;
constexpr qreal kPadY = 10;
constexpr qreal kDescGap = 3;
constexpr qreal kRowGap = 6;
constexpr qreal kDot = 16;
constexpr qreal kDotGap = 6;
constexpr qreal kNarrowMin = 120;
// Long server texts are cut before layout: the card shows two lines of each.
constexpr qsizetype kTitleChars = 300;
constexpr qsizetype kDescriptionChars = 600;

const QString kGoogleSignInHost = QStringLiteral("accounts.google.com");
const QString kConsentText = QStringLiteral("Внешняя картинка, показать?");
const QString kConsentTip = QStringLiteral("Показать картинку");

const AppTokens& tokensOf(const PaintEnv& env) { return env.tokens ? *env.tokens : AppTokens::light(); }

TextStyle titleStyle() {
  const TextStyle& body = sized(AppText::body());
  return styled(body, body.size, 1.25, 600);
}
TextStyle descriptionStyle() {
  const TextStyle& caption = sized(AppText::caption());
  return styled(caption, caption.size, 1.3, caption.weight);
}

QString shownText(const QString& text, qsizetype limit) { return text.left(limit).simplified(); }


// Decoded pictures of recent cards by picture key and size, so a rebuilt card
// draws its picture at once; least recently used first.
OrderedMap<QString, QImage>& decodedPictures() {
  static OrderedMap<QString, QImage> kept;
  return kept;
}
constexpr std::size_t kKeptDecodes = 32;

QString decodedKey(const QString& picture, QSize size) {
  return picture + u'|' + QString::number(size.width()) + u'x' + QString::number(size.height());
}

// The picture cropped to fill `box`, centred.
void drawCover(QPainter& p, const QImage& image, const QRectF& box) {
  if (image.isNull() || box.isEmpty()) return;
  const qreal iw = image.width(), ih = image.height();
  const qreal s = std::max(box.width() / iw, box.height() / ih);
  const QSizeF src(box.width() / s, box.height() / s);
  const QRectF source((iw - src.width()) / 2, (ih - src.height()) / 2, src.width(), src.height());
  p.drawImage(box, image, source);
}

}  // namespace

// ---- Picture sizes -------------------------------------------------------------------

std::optional<QSize> peekWebImageSize(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::nullopt;
  if (auto d = image_dims::peekImageDimensions(bytes)) return QSize(d->width, d->height);
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (!stored.isValid() || stored.isEmpty()) return std::nullopt;
  return reader.transformation() & QImageIOHandler::TransformationRotate90 ? stored.transposed() : stored;
}

QSize webImageCoverDecode(QSize size, QSizeF box, qreal pixelRatio) { return coverDecode(size, box, pixelRatio); }

// ---- The site's letter ------------------------------------------------------------------

QString domainDotLetter(const QString& host) {
  if (host.isEmpty()) return QStringLiteral("·");
  const qsizetype n = host.size() > 1 && host[0].isHighSurrogate() && host[1].isLowSurrogate() ? 2 : 1;
  return host.left(n).toUpper();
}

void paintDomainDot(QPainter& p, const QRectF& box, const QString& host, const AppTokens& t) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.bg, 1.5));
  p.setBrush(t.card);
  p.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
  const TextStyle& caption = sized(AppText::caption());
  TextStyle letter = styled(caption, std::min<double>(caption.size, box.height() * 0.7), 1.0, caption.weight);
  p.setFont(letter.font());
  p.setPen(t.text2);
  p.drawText(box, Qt::AlignCenter, domainDotLetter(host));
  p.restore();
}

// ---- The card -------------------------------------------------------------------------

struct LinkPreviewCard::Lines {
  LinkPreview card;
  LaidText title, description;
  QString dotHost, site;
  QRectF titleRect, descriptionRect, dotRect, siteRect;
};

std::shared_ptr<LinkPreviewCard> LinkPreviewCard::create(RichBlockContext env, QString url) {
  std::shared_ptr<LinkPreviewCard> card(new LinkPreviewCard(std::move(env), std::move(url)));
  card->_start();
  return card;
}

LinkPreviewCard::LinkPreviewCard(RichBlockContext env, QString url) : _env(std::move(env)), _url(std::move(url)) {}

std::weak_ptr<LinkPreviewCard> LinkPreviewCard::_weak() const {
  return std::static_pointer_cast<LinkPreviewCard>(std::const_pointer_cast<Block>(shared_from_this()));
}

QString LinkPreviewCard::_chatId() const { return _env.threadId.value_or(QString()); }

void LinkPreviewCard::update(RichBlockContext env, QString url) {
  const bool again = url != _url || env.threadId != _env.threadId || env.api != _env.api;
  _env = std::move(env);
  _url = std::move(url);
  if (!again) return;
  _start();
  markDirty();
}

bool LinkPreviewCard::isGoogleLoginRedirect(const std::optional<GoogleWorkspaceTarget>& target,
                                            const std::optional<LinkPreview>& preview) {
  if (!target || !preview) return false;
  return preview->domain.toLower().endsWith(kGoogleSignInHost) || preview->url.toLower().contains(kGoogleSignInHost);
}

void LinkPreviewCard::_start() {
  const std::uint64_t gen = ++_generation;
  _target = parseGoogleWorkspaceUrl(_url);
  _imageBytes.reset();
  ++_imageGen;  // drops decodes still running for the old picture
  _peeked.reset();
  _shown = QImage();
  _shownKey = {};
  _pending.reset();
  _decodeFailed = false;
  _consentNeeded = _pictureLoading = false;
  const std::shared_ptr<Api> api = _env.api;
  if (!api) {
    // Nothing to ask: a Google app link still gets its card.
    _preview.reset();
    _looked = true;
    return;
  }
  if (const auto shelf = OpenChatFace(_env.appState).shelf()) {
    MessageExtrasApi::of(api).bindShelf(shelf);
    RichApi::of(api).bindShelf(shelf);
  }
  MessageExtrasApi& extras = MessageExtrasApi::of(api);
  if (extras.hasPreview(_url)) {
    _preview = extras.previewIfKnown(_url);
    if (isGoogleLoginRedirect(_target, _preview)) _preview.reset();
    _looked = true;
    _takePicture(gen);
    return;
  }
  _preview.reset();
  _looked = false;
  platform::quietly(_load(_weak(), gen));
}

QCoro::Task<> LinkPreviewCard::_load(std::weak_ptr<LinkPreviewCard> weak, std::uint64_t generation) {
  auto self = weak.lock();
  if (!self) co_return;
  const std::shared_ptr<Api> api = self->_env.api;
  const QString url = self->_url;
  self.reset();
  MessageExtrasApi& extras = MessageExtrasApi::of(api);
  auto asking = extras.preview(url);
  std::optional<LinkPreview> preview = co_await std::move(asking);
  self = weak.lock();
  if (!self || self->_generation != generation) co_return;
  if (isGoogleLoginRedirect(self->_target, preview)) preview.reset();
  self->_preview = std::move(preview);
  self->_looked = true;
  self->_takePicture(generation);
  self->markDirty();
}

void LinkPreviewCard::_takePicture(std::uint64_t generation) {
  if (!_preview || !_preview->image || jsTrim(*_preview->image).isEmpty() || _chatId().isEmpty() || !_env.api)
    return;
  RichApi& rich = RichApi::of(_env.api);
  if (auto bytes = rich.imageIfLoaded(_chatId(), *_preview->image)) {
    _setImage(std::move(*bytes), _chatId() + u'|' + *_preview->image);
    return;
  }
  // A foreign reply's picture is fetched only once the user agrees.
  if (_env.foreign) {
    _consentNeeded = true;
    return;
  }
  platform::quietly(_fetchPicture(_weak(), generation, true));
}

void LinkPreviewCard::consent() {
  if (!_consentNeeded) return;
  _consentNeeded = false;
  _pictureLoading = true;  // the box stays while the picture comes
  markDirty(false);
  platform::quietly(_fetchPicture(_weak(), _generation, true));
}

QCoro::Task<> LinkPreviewCard::_fetchPicture(std::weak_ptr<LinkPreviewCard> weak, std::uint64_t generation,
                                             bool confirm) {
  auto self = weak.lock();
  if (!self || !self->_preview || !self->_preview->image) co_return;
  const std::shared_ptr<Api> api = self->_env.api;
  const QString chat = self->_chatId(), image = *self->_preview->image;
  self.reset();
  RichApi& rich = RichApi::of(api);
  auto fetching = rich.webImage(chat, image, confirm);
  WebImageResult result = co_await std::move(fetching);
  self = weak.lock();
  if (!self || self->_generation != generation) co_return;
  const bool wasLoading = self->_pictureLoading;
  self->_pictureLoading = false;
  if (result.kind == WebImageResult::Kind::bytes && !result.bytes.isEmpty()) {
    self->_setImage(std::move(result.bytes), chat + u'|' + image);
    self->markDirty();
  } else if (wasLoading) {
    self->markDirty();  // the waiting box goes
  }
}

void LinkPreviewCard::_setImage(QByteArray bytes, QString pictureKey) {
  _imageBytes = std::move(bytes);
  _pictureKey = std::move(pictureKey);
  ++_imageGen;
  _peeked = peekWebImageSize(*_imageBytes);
  _decodeFailed = false;
  _pending.reset();
}

std::optional<LinkPreview> LinkPreviewCard::_effectiveCard(const std::optional<GoogleWorkspaceTarget>& target) const {
  if (!_preview) {
    if (!target || !_looked) return std::nullopt;
    LinkPreview card;
    card.url = _url;
    card.title = googleWorkspaceAppName(target->app);
    card.site = card.domain = rich::hostOf(_url);
    return card;
  }
  if (!target || (!_preview->site.isEmpty() && _preview->site != _preview->domain)) return _preview;
  LinkPreview card = *_preview;
  card.url = _url;
  card.site = googleWorkspaceAppName(target->app);
  card.domain = rich::hostOf(_url);
  return card;
}

bool LinkPreviewCard::_hasPicture() const {
  return (_imageBytes && !_decodeFailed) || _consentNeeded || _pictureLoading;
}

QSizeF LinkPreviewCard::layout(qreal width) {
  _lines.reset();
  _card = _picture = _text = QRectF();
  std::optional<LinkPreview> card = effectiveCard();
  if (!card) return QSizeF(0, 0);
  const qreal w = std::isfinite(width) ? std::clamp<qreal>(width, 0, kMaxWidth) : kMaxWidth;
  _wide = w >= kWideFrom;
  const bool picture = _hasPicture();
  const qreal textWidth = _wide && picture ? w - kWidePicture : w;
  const qreal inner = std::max<qreal>(1, textWidth - 2 * kPadX);

  auto lines = std::make_shared<Lines>();
  lines->title = layText(shownText(card->title, kTitleChars), titleStyle(), inner, 2);
  const QString description = shownText(card->description, kDescriptionChars);
  if (!description.isEmpty()) lines->description = layText(description, descriptionStyle(), inner, 2);
  lines->dotHost = card->domain.isEmpty() ? rich::hostOf(_url) : card->domain;
  lines->site = card->site.isEmpty() ? card->domain : card->site;
  const qreal siteLine = lineHeightOf(sized(AppText::caption()));
  const qreal rowHeight = std::max(kDot, siteLine);
  qreal textHeight = kPadY + lines->title.size.height();
  if (!description.isEmpty()) textHeight += kDescGap + lines->description.size.height();
  textHeight += kRowGap + rowHeight + kPadY;

  qreal height = textHeight;
  QPointF textAt(0, kTopGap);
  if (picture && _wide) {
    height = kWidePictureHeight;
    _picture = QRectF(0, kTopGap, kWidePicture, kWidePictureHeight);
    textAt = QPointF(kWidePicture, kTopGap);
  } else if (picture) {
    const qreal pw = std::clamp<qreal>(w, kNarrowMin, kMaxWidth);
    const qreal ph = std::round(pw / kNarrowAspect);
    _picture = QRectF(0, kTopGap, pw, ph);
    textAt = QPointF(0, kTopGap + ph);
    height = ph + textHeight;
  }
  _card = QRectF(0, kTopGap, w, height);
  _text = QRectF(textAt, QSizeF(textWidth, textHeight));

  qreal y = textAt.y() + kPadY;
  const qreal x = textAt.x() + kPadX;
  lines->titleRect = QRectF(x, y, inner, lines->title.size.height());
  y += lines->title.size.height();
  if (!description.isEmpty()) {
    y += kDescGap;
    lines->descriptionRect = QRectF(x, y, inner, lines->description.size.height());
    y += lines->description.size.height();
  }
  y += kRowGap;
  lines->dotRect = QRectF(x, y + (rowHeight - kDot) / 2, kDot, kDot);
  const qreal siteX = x + kDot + kDotGap;
  lines->siteRect = QRectF(siteX, y, std::max<qreal>(1, x + inner - siteX), rowHeight);
  lines->card = std::move(*card);
  _lines = std::move(lines);
  return QSizeF(w, kTopGap + height);
}

void LinkPreviewCard::requestDecode(qreal dpr) const {
  if (!_imageBytes || _decodeFailed || _picture.isEmpty()) return;
  const qreal ratio = std::isfinite(dpr) ? std::clamp<qreal>(dpr, 1, 3) : 1;
  const QSize target = _peeked ? webImageCoverDecode(*_peeked, _picture.size(), ratio) : QSize(kDecodeMax, kDecodeMax);
  const DecodeKey key{_imageGen, target};
  if ((key == _shownKey && !_shown.isNull()) || _pending == key) return;
  _decodeTarget = target;
  const QString kept = decodedKey(_pictureKey, target);
  if (auto image = decodedPictures().take(kept)) {
    decodedPictures().set(kept, *image);
    _shown = *image;
    _shownKey = key;
    return;
  }
  _pending = key;
  const QByteArray bytes = *_imageBytes;
  std::weak_ptr<LinkPreviewCard> weak = _weak();
  offThread<DecodedPicture>([bytes, target] { return decodePicture(bytes, target); },
                            [weak, key, kept](DecodedPicture decoded) {
                              auto self = weak.lock();
                              if (!self || self->_imageGen != key.image) return;
                              if (self->_pending == key) self->_pending.reset();
                              if (decoded.image.isNull()) {
                                // Not a picture: the card goes on without one.
                                self->_decodeFailed = true;
                                self->_shown = QImage();
                                self->markDirty();
                                return;
                              }
                              auto& cache = decodedPictures();
                              cache.erase(kept);
                              cache.set(kept, decoded.image);
                              while (cache.size() > kKeptDecodes) cache.eraseFirst();
                              self->_shown = std::move(decoded.image);
                              self->_shownKey = key;
                              self->markDirty(false);
                            });
}

void LinkPreviewCard::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  if (!_lines || _card.isEmpty()) return;
  requestDecode(env.dpr);
  const AppTokens& t = tokensOf(env);
  const QRectF card = _card.translated(at);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPainterPath shape = roundedRect(card, kRadius);
  p.setClipPath(shape);
  p.fillRect(card, t.card);

  if (!_picture.isEmpty()) {
    const QRectF box = _picture.translated(at);
    if (_consentNeeded) {
      const bool hover = env.hoverKey == consentKey(_url);
      p.fillRect(box, t.fill);
      if (hover) p.fillRect(box, t.hover);
      const qreal icon = 20;
      LaidText question = layText(kConsentText, sized(AppText::caption()), box.width() - 16, 3);
      const qreal block = icon + 6 + question.size.height();
      const qreal top = box.top() + (box.height() - block) / 2;
      LucideIcon::paint(p, QRectF(box.center().x() - icon / 2, top, icon, icon), LucideIcon::pathOf(QStringLiteral("image")),
                        t.text3, 1.75);
      drawText(p, question, QRectF(box.left() + 8, top + icon + 6, box.width() - 16, question.size.height()),
               Qt::AlignHCenter, t.text2);
    } else if (!_shown.isNull()) {
      drawCover(p, _shown, box);
    } else {
      p.fillRect(box, t.fill);
    }
  }

  if (env.hoverKey == key()) p.fillPath(shape, t.hover);
  const Lines& l = *_lines;
  drawText(p, l.title, l.titleRect.translated(at), Qt::AlignLeft, t.text);
  if (!l.description.lines.isEmpty()) drawText(p, l.description, l.descriptionRect.translated(at), Qt::AlignLeft, t.text2);
  paintDomainDot(p, l.dotRect.translated(at), l.dotHost, t);
  drawLine(p, l.site, sized(AppText::caption()), l.siteRect.translated(at), Qt::AlignLeft, t.text3);

  p.setClipping(false);
  p.setPen(QPen(t.border, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5));
  p.restore();
  // The picture's consent, then the card, as stops of the keyboard walk.
  noteTargets(*this, env, {_consentNeeded ? _picture : QRectF(), _text}, {QString(), l.card.title});
}

std::optional<Hit> LinkPreviewCard::hitTest(QPointF point) const {
  if (!_lines || !_card.contains(point)) return std::nullopt;
  std::weak_ptr<LinkPreviewCard> weak = _weak();
  Hit hit;
  if (_consentNeeded && _picture.contains(point)) {
    hit.key = consentKey(_url);
    hit.tooltip = kConsentTip;
    hit.rect = _picture;
    hit.press = [weak](QPoint, QRect) {
      if (auto self = weak.lock()) self->consent();
    };
    return hit;
  }
  hit.key = key();
  hit.tooltip = _url;
  hit.rect = _card;
  const QString url = _url;
  auto open = _env.openLink;
  hit.press = [open, url](QPoint, QRect) {
    if (open) open(url);
  };
  return hit;
}

QString LinkPreviewCard::plainText() const { return _lines ? _lines->card.title : QString(); }

}  // namespace feed
