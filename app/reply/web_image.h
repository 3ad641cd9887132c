#pragma once

// A picture from the web inside a reply or a card. Every picture comes
// through the server's proxy for the chat it stands in; an address the chat
// has not seen shows a plate naming the site, and only after the user agrees
// is it asked for again with confirmation. The view shows the plate, a
// pulsing placeholder while loading (sized from an earlier load when the
// picture's size is known), the picture decoded at the size it is shown, a
// failure plate with retry, and on a tap the picture viewer with saving.
//
//   auto pic = rich::WebImage::create(env, url, {.height = 160, .radius = 12});
//   column->add(pic);

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "reply/reply_body.h"
#include "reply/rich_blocks.h"
#include "ui/blocks/feed_block.h"

namespace rich {

enum class WebImagePhase { loading, notSeen, shown, failed, noChat };
enum class WebImageFit { contain, cover };

struct WebImageOptions {
  std::optional<qreal> width{}, height{};
  bool compact = false;  // thumbnails: smaller icons, shorter texts
  qreal radius = 0;
  WebImageFit fit = WebImageFit::cover;
  std::function<void(QWidget* context, QByteArray bytes)> open{};  // none: the picture viewer
  std::optional<QString> description{};
};

// The file name a saved picture gets: the last non-empty path segment with
// runs of other characters than ASCII letters, digits, "_", "." and "-" as
// one "_", ".jpg" added unless it ends in a picture extension.
QString imageFileName(const QString& address);

// The placeholder's size for a picture of `pixels` (known from an earlier
// load) in a view without a height; `available` is the layout's width.
QSizeF webImageReservedSize(QSize pixels, std::optional<qreal> width, qreal available);

// The size a picture is decoded at for a view of these options at `dpr`, the
// header's size when known.
QSize webImageDecodeSize(const WebImageOptions& options, std::optional<QSize> peeked, qreal dpr);

// The app's consent question over the context's window: true to load.
QCoro::Task<bool> askShowWebImage(QWidget* context, QString address);

class WebImage : public feed::Block {
 public:
  static constexpr const char* kLoadingKey = "web-image-loading";
  static constexpr const char* kConsentKey = "web-image-consent";
  static constexpr const char* kRetryKey = "web-image-retry";
  static constexpr const char* kOpenKey = "web-image-open";

  static std::shared_ptr<WebImage> create(RichBlockContext env, QString address, WebImageOptions options = {});
  ~WebImage() override;
  // Another chat or server client starts over.
  void update(RichBlockContext env);

  const QString& address() const { return _address; }
  const WebImageOptions& options() const { return _options; }
  WebImagePhase phase() const { return _phase; }
  const QByteArray& bytes() const { return _bytes; }
  // The decoded picture on screen, the size it was asked at, whether it failed.
  const QImage& shown() const { return _shown; }
  QSize decodeTarget() const { return _decodeTarget; }
  bool decodeFailed() const { return _decodeFailed; }
  void requestDecode(qreal dpr) const;
  // The site the plates name.
  QString site() const;
  // The plate's text in the current phase ("" when no plate is shown).
  QString plateText() const;

  // The consent question this picture asks: the app's dialog, or a test's answer.
  std::function<QCoro::Task<bool>(QWidget* context, QString address)> question = &askShowWebImage;
  // The plate's question, then a confirmed load when the user agrees.
  void ask(QWidget* context);
  // A load without confirmation again (the failure plate's tap).
  void retry();
  // A load with confirmation (after consent).
  void confirm();
  // The tap on a shown picture.
  void open(QWidget* context);

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  WebImage(RichBlockContext env, QString address, WebImageOptions options);
  void _start(bool confirm);
  static QCoro::Task<> _load(std::weak_ptr<WebImage> weak, std::uint64_t start, bool confirm);
  void _setPhase(WebImagePhase phase);
  QString _chatId() const;
  bool _plate() const;
  QSizeF _plateSize(qreal width) const;
  std::weak_ptr<WebImage> _weak() const;

  RichBlockContext _env;
  QString _address;
  WebImageOptions _options;
  WebImagePhase _phase = WebImagePhase::loading;
  QByteArray _bytes;
  std::uint64_t _starts = 0;
  std::optional<QSize> _peeked;
  std::optional<QSize> _known;  // from an earlier load, for the placeholder
  QRectF _box;  // the plate, placeholder or picture in block coordinates
  std::unique_ptr<Pulse> _pulse;

  mutable QImage _shown;
  mutable QSize _decodeTarget, _shownTarget;
  mutable std::uint64_t _shownOf = 0, _imageGen = 0;
  mutable bool _pending = false, _decodeFailed = false;
};

}  // namespace rich
