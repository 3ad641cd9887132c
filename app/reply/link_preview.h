#pragma once

// The preview card of a link under a finished reply: title, description,
// picture and site, from the server's preview of the link (message extras)
// and its picture through the web-picture proxy (rich client). Google Docs,
// Sheets, Slides and Drive links are named after their Google app and get a
// card even without a preview. A foreign reply's card asks before it loads
// its picture.
//
//   auto card = feed::LinkPreviewCard::create(env, QStringLiteral("https://example.com/a"));
//   column->add(card);  // empty (zero size) until there is something to show

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "api/message_extras_api.h"
#include "ui/blocks/feed_block.h"
#include "reply/google_workspace.h"
#include "reply/reply_body.h"

namespace feed {

// The pixel size an image's header tells, or none (no pixels decoded).
std::optional<QSize> peekWebImageSize(const QByteArray& bytes);
// The decode size that covers `box` at the ratio: never above the picture's
// own size, at most 2048 a side; 1 × 1 for an empty size.
QSize webImageCoverDecode(QSize size, QSizeF box, qreal pixelRatio);

// The round letter badge of a site: the host's first letter in capitals, "·"
// for an empty host.
void paintDomainDot(QPainter& p, const QRectF& box, const QString& host, const AppTokens& t);
QString domainDotLetter(const QString& host);

class LinkPreviewCard : public Block {
 public:
  static constexpr qreal kMaxWidth = 440;
  static constexpr qreal kTopGap = 6;
  static constexpr qreal kRadius = 12;
  static constexpr qreal kWideFrom = 380;
  static constexpr qreal kWidePicture = 112;
  static constexpr qreal kWidePictureHeight = 132;
  static constexpr qreal kNarrowAspect = 1.91;
  static constexpr int kDecodeMax = 2048;

  static std::shared_ptr<LinkPreviewCard> create(RichBlockContext env, QString url);
  // Another link, chat or client starts the lookup over.
  void update(RichBlockContext env, QString url);

  const QString& url() const { return _url; }
  QString key() const { return QStringLiteral("link-preview-") + _url; }
  static QString consentKey(const QString& url) { return QStringLiteral("link-preview-consent-") + url; }

  const std::optional<LinkPreview>& preview() const { return _preview; }
  bool looked() const { return _looked; }
  std::uint64_t generation() const { return _generation; }
  const std::optional<QByteArray>& imageBytes() const { return _imageBytes; }
  // What the card shows: none draws nothing.
  std::optional<LinkPreview> effectiveCard() const { return _effectiveCard(_target); }
  // The picture waits for the user's consent (foreign replies).
  bool waitsForConsent() const { return _consentNeeded; }
  // Asks the proxy for the picture with consent (the plate's tap).
  void consent();

  // Geometry of the last layout, in block coordinates.
  bool wide() const { return _wide; }
  QRectF cardRect() const { return _card; }
  QRectF pictureRect() const { return _picture; }
  // The decoded picture on screen (null before the first decode), and the
  // size the last decode was asked for.
  const QImage& shown() const { return _shown; }
  QSize decodeTarget() const { return _decodeTarget; }
  bool decoding() const { return _pending.has_value(); }
  bool decodeFailed() const { return _decodeFailed; }
  void requestDecode(qreal dpr) const;

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;
  QString plainText() const override;

  // The Google sign-in page given as the preview of a Google app link.
  static bool isGoogleLoginRedirect(const std::optional<GoogleWorkspaceTarget>& target,
                                    const std::optional<LinkPreview>& preview);

 protected:
  QSizeF layout(qreal width) override;

 private:
  LinkPreviewCard(RichBlockContext env, QString url);
  void _start();
  static QCoro::Task<> _load(std::weak_ptr<LinkPreviewCard> weak, std::uint64_t generation);
  static QCoro::Task<> _fetchPicture(std::weak_ptr<LinkPreviewCard> weak, std::uint64_t generation, bool confirm);
  // Takes the loaded picture, or starts its fetch (or waits for consent).
  void _takePicture(std::uint64_t generation);
  // `pictureKey`: the chat id, "|" and the picture's address.
  void _setImage(QByteArray bytes, QString pictureKey);
  std::optional<LinkPreview> _effectiveCard(const std::optional<GoogleWorkspaceTarget>& target) const;
  bool _hasPicture() const;
  QString _chatId() const;
  std::weak_ptr<LinkPreviewCard> _weak() const;

  RichBlockContext _env;
  QString _url;
  std::optional<GoogleWorkspaceTarget> _target;
  std::optional<LinkPreview> _preview;
  std::optional<QByteArray> _imageBytes;
  QString _pictureKey;
  bool _looked = false;
  bool _consentNeeded = false;
  bool _pictureLoading = false;
  std::uint64_t _generation = 0;

  // Layout.
  bool _wide = false;
  QRectF _card, _picture, _text;
  struct Lines;
  std::shared_ptr<Lines> _lines;

  // Decoding: the picture on screen and the one running, each named by image and size.
  std::uint64_t _imageGen = 0;
  std::optional<QSize> _peeked;
  struct DecodeKey {
    std::uint64_t image = 0;
    QSize size;
    bool operator==(const DecodeKey&) const = default;
  };
  mutable QImage _shown;
  mutable DecodeKey _shownKey;
  mutable QSize _decodeTarget;
  mutable std::optional<DecodeKey> _pending;
  mutable bool _decodeFailed = false;
};

}  // namespace feed
