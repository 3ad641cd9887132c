#include "picks/video_view.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "api/rich_api.h"
#include "core/safe_url.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply/web_image.h"
#include "reply_cards/card_parts.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"

namespace picks {

namespace {

using reply_cards::PillLook;
using reply_cards::pillBlock;
using reply_cards::rowBlock;
using reply_cards::spreadRow;

constexpr qreal kRadius = 12, kPlayBadge = 36, kTimeWidth = 52, kRowHeight = 44;

const TextStyle& timeStyle() {
  static const TextStyle style = AppText::tnum(AppText::weight(rich::richLabel(), 650));
  return style;
}

qreal timeBadgeHeight() { return std::ceil(timeStyle().lineHeight().value_or(17)) + 8; }

// The badge width that fits every chapter's time, at least 52.
qreal timeBadgeWidth(const std::vector<VideoChapter>& chapters) {
  const QFontMetricsF fm(timeStyle().font());
  qreal widest = 0;
  for (const VideoChapter& c : chapters) widest = std::max(widest, fm.horizontalAdvance(videoClock(c.start)));
  return std::max(kTimeWidth, std::ceil(widest) + 16);
}

feed::BlockPtr text(const QString& s, const TextStyle& style, QColor color, int lines = 0) {
  return std::make_shared<feed::TextBlock>(s, style, color, lines);
}

QCoro::Task<> handOn(std::function<QCoro::Task<bool>(QString)> send, QString request) {
  auto sending = send(std::move(request));
  co_await std::move(sending);
}

// The picture's stand-in: the accent tint fading into the raised surface, the play icon in the middle.
feed::BlockPtr plate(QSizeF size) {
  return std::make_shared<feed::PaintedBlock>(
      [size](qreal) { return size; },
      [](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, t.accentTint);
        g.setColorAt(1, t.card);
        p.setPen(QPen(t.border, 1));
        p.setBrush(g);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        QColor ink = t.accentText;
        ink.setAlphaF(0.7);
        LucideIcon::paint(p, QRectF(r.center() - QPointF(20, 20), QSizeF(40, 40)),
                          LucideIcon::pathOf(QStringLiteral("tv-minimal-play")), ink, 1.75);
        p.restore();
      });
}

// The preview with its play badge (lower left) and duration badge (lower right)
// painted over it; the badges let presses through to the picture.
class Badged : public feed::WrapperBlock {
 public:
  Badged(feed::BlockPtr child, bool play, std::optional<QString> duration)
      : _child(std::move(child)), _play(play), _duration(std::move(duration)) {
    adopt(*_child);
  }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    feed::WrapperBlock::paint(p, at, env);
    const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
    const QRectF r(at, lastSize());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (_play) {
      const QRectF badge(r.left() + 10, r.bottom() - 10 - kPlayBadge, kPlayBadge, kPlayBadge);
      p.setPen(Qt::NoPen);
      p.setBrush(t.accent);
      p.drawEllipse(badge);
      LucideIcon::paint(p, badge.adjusted(9, 9, -9, -9), LucideIcon::pathOf(QStringLiteral("play")), Qt::white, 2);
    }
    if (_duration) {
      const TextStyle style = AppText::tnum(AppText::weight(rich::richCaption(), 600));
      const QFont font = style.font();
      const QFontMetricsF fm(font);
      const QSizeF box(fm.horizontalAdvance(*_duration) + 12, fm.height() + 4);
      const QRectF pill(r.right() - 8 - box.width(), r.bottom() - 8 - box.height(), box.width(), box.height());
      QColor bg = t.bg;
      bg.setAlphaF(0.86);
      p.setPen(Qt::NoPen);
      p.setBrush(bg);
      p.drawRoundedRect(pill, 8, 8);
      p.setFont(font);
      p.setPen(t.text);
      p.drawText(pill, Qt::AlignCenter, *_duration);
    }
    p.restore();
  }

 protected:
  QSizeF layout(qreal width) override { return _child->size(width); }
  Block* inner() const override { return _child.get(); }

 private:
  feed::BlockPtr _child;
  bool _play;
  std::optional<QString> _duration;
};

}  // namespace

VideoBlockView::VideoBlockView(feed::RichBlockContext env, std::shared_ptr<const VideoBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {}

QString VideoBlockView::summary() const {
  const VideoBlock& b = *_block;
  QString s = QStringLiteral("Видео: ") + b.title;
  if (b.channel) s += QStringLiteral(", ") + *b.channel;
  if (b.duration) s += QStringLiteral(", ") + videoClock(*b.duration);
  if (!b.chapters.empty()) s += QStringLiteral(", глав: %1").arg(b.chapters.size());
  return s;
}

int VideoBlockView::shownChapters() const {
  const int n = int(_block->chapters.size());
  if (_env.snapshot) return std::min(n, kSnapshotChapters);
  return _allChapters ? n : std::min(n, kFewChapters);
}

void VideoBlockView::_open(const QString& link) const {
  if (hasUnsafeUrlChars(link) || !_env.openLink) return;
  _env.openLink(link);
}

void VideoBlockView::_copy() const {
  QGuiApplication::clipboard()->setText(_block->url);
  if (_env.say) _env.say(QStringLiteral("Ссылка скопирована"), {});
}

feed::BlockPtr VideoBlockView::_preview(qreal w) {
  const VideoBlock& b = *_block;
  const QSizeF size(w, 9 * w / 16);
  const bool snapshot = _env.snapshot;
  const auto link = b.previewUrl();
  const auto open = [this, url = b.url] { _open(url); };
  feed::BlockPtr face;
  if (!link) {
    face = plate(size);
    if (snapshot)
      _keys << QStringLiteral("video-plate");
    else
      face = _pressable(face, QStringLiteral("video-plate"), QStringLiteral("Открыть видео"), open, kRadius);
  } else if (snapshot) {
    std::optional<QByteArray> bytes;
    if (_env.threadId)
      if (RichApi* net = _env.net()) bytes = net->imageIfLoaded(*_env.threadId, *link);
    QImage picture;
    if (bytes && picture.loadFromData(*bytes)) {
      face = std::make_shared<feed::PaintedBlock>([size](qreal) { return size; },
                                                  [picture](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
                                                    p.save();
                                                    p.setRenderHint(QPainter::Antialiasing);
                                                    QPainterPath clip;
                                                    clip.addRoundedRect(r, kRadius, kRadius);
                                                    p.setClipPath(clip);
                                                    const QSizeF s = QSizeF(picture.size()).scaled(
                                                        r.size(), Qt::KeepAspectRatioByExpanding);
                                                    p.drawImage(QRectF(r.center() - QPointF(s.width(), s.height()) / 2, s),
                                                                picture);
                                                    p.restore();
                                                  });
    } else {
      face = plate(size);
    }
  } else {
    rich::WebImageOptions o;
    o.width = size.width();
    o.height = size.height();
    o.radius = kRadius;
    o.fit = rich::WebImageFit::cover;
    o.description = QStringLiteral("Превью видео");
    o.open = [open](QWidget*, QByteArray) { open(); };
    face = rich::WebImage::create(_env, *link, o);
  }
  std::optional<QString> duration;
  if (b.duration) {
    duration = videoClock(*b.duration);
    _keys << QStringLiteral("video-duration");
  }
  return std::make_shared<Badged>(face, !snapshot, duration);
}

feed::BlockPtr VideoBlockView::_head(qreal w) {
  const VideoBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  auto head = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  head->add(text(b.title, AppText::weight(rich::richTitle(), 650), t.text, 3));
  _keys << QStringLiteral("video-title");
  QStringList meta;
  if (b.channel) meta << *b.channel;
  if (b.published) meta << *b.published;
  if (b.lang) meta << b.lang->toUpper();
  if (!meta.isEmpty()) head->add(text(meta.join(QStringLiteral(" · ")), rich::richCaption(), t.text3, 2));
  if (b.summary) {
    _keys << QStringLiteral("video-summary");
    const TextStyle body = rich::richBody();
    auto whole = text(*b.summary, body, t.text2);
    const qreal lines = whole->size(w).height() / body.lineHeight().value_or(19);
    const bool folds = lines > kSummaryLines + 0.5;
    if (_env.snapshot || _summaryOpen || !folds) {
      head->add(whole, 6);
    } else {
      head->add(text(*b.summary, body, t.text2, kSummaryLines), 6);
    }
    if (folds && !_env.snapshot) {
      const QString label = _summaryOpen ? QStringLiteral("Свернуть") : QStringLiteral("Ещё");
      feed::BoxBlock::Look hit;
      hit.padding = QMarginsF(0, 10, 12, 10);
      hit.minHeight = 40;
      auto face = std::make_shared<feed::BoxBlock>(text(label, AppText::weight(rich::richLabel(), 600), t.accentText, 1),
                                                   hit);
      head->add(_pressable(face, QStringLiteral("video-more"), label,
                           [this] {
                             _summaryOpen = !_summaryOpen;
                             _changed();
                           },
                           8),
                0);
    }
  }
  return head;
}

feed::BlockPtr VideoBlockView::_chapterRow(int index) {
  const VideoChapter& c = _block->chapters[std::size_t(index)];
  const AppTokens& t = AppTokens::of(nullptr);
  const QString clock = videoClock(c.start);
  // Every row's badge is as wide as the widest time, so the titles line up.
  const qreal width = _timeWidth;
  auto timeColumn = std::make_shared<feed::PaintedBlock>(
      [width](qreal) { return QSizeF(width, timeBadgeHeight()); },
      [clock](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(t.accentTint);
        p.drawRoundedRect(r, 8, 8);
        p.setFont(timeStyle().font());
        p.setPen(t.accentText);
        p.drawText(r, Qt::AlignCenter, clock);
        p.restore();
      });
  auto words = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
  words->add(text(c.title, AppText::weight(rich::richBody(), 550), t.text, 2));
  if (c.text) words->add(text(*c.text, rich::richCaption(), t.text3, 2));
  feed::BoxBlock::Look row;
  row.padding = QMarginsF(0, 4, 0, 4);
  row.minHeight = kRowHeight;
  row.stretch = true;
  auto face = std::make_shared<feed::BoxBlock>(spreadRow(timeColumn, words, nullptr, 10, false), row);
  const QString key = QStringLiteral("video-ch-%1").arg(index);
  if (_env.snapshot) {
    _keys << key;
    return face;
  }
  const QString link = _block->urlAt(c.start);
  return _pressable(face, key, QStringLiteral("Открыть видео с ") + clock + QStringLiteral(": ") + c.title,
                    [this, link] { _open(link); }, 8);
}

void VideoBlockView::_build(qreal outerWidth) {
  const VideoBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snapshot = _env.snapshot;
  _keys = {QStringLiteral("video-block")};
  _actions.clear();
  const qreal pad = 12;
  const qreal w = std::max<qreal>(1, outerWidth - 2 * pad);
  _wide = w >= kWide;
  _timeWidth = timeBadgeWidth(b.chapters);
  auto card = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (_wide) {
    card->add(spreadRow(_preview(kWidePreview), _head(w - kWidePreview - 16), nullptr, 16, false));
  } else {
    card->add(_preview(w));
    card->add(_head(w), 12);
  }

  if (!b.chapters.empty()) {
    auto header = spreadRow(std::make_shared<rich::RichIcon>(QStringLiteral("clapperboard"), 16, t.text2),
                            text(QStringLiteral("Главы · %1").arg(b.chapters.size()),
                                 AppText::weight(rich::richLabel(), 600), t.text, 1),
                            nullptr, 8);
    card->add(header, 14);
    for (int i = 0; i < shownChapters(); ++i) card->add(_chapterRow(i), i == 0 ? 6 : 0);
    const int n = int(b.chapters.size());
    if (!snapshot && !_allChapters && n > kFewChapters) {
      PillLook look;
      look.text = t.accentText;
      look.padding = QMarginsF(4, 7, 10, 7);
      const QString label = QStringLiteral("Ещё %1 глав").arg(n - kFewChapters);
      card->add(_pressable(pillBlock(QStringLiteral("chevron-down"), label, rich::richLabel(), look),
                           QStringLiteral("video-ch-more"), label,
                           [this] {
                             _allChapters = true;
                             _changed();
                           },
                           8),
                4, feed::Cross::start);
    }
  }

  if (!snapshot) {
    auto row = std::make_shared<feed::WrapBlock>(8, 8);
    PillLook secondary;
    secondary.border = t.border;
    secondary.text = t.text;
    secondary.radius = 10;
    secondary.padding = QMarginsF(12, 7, 14, 7);
    PillLook plain;
    plain.text = t.accentText;
    plain.radius = 10;
    plain.padding = QMarginsF(10, 7, 12, 7);
    row->add(_pressable(pillBlock(QStringLiteral("external-link"), QStringLiteral("Открыть"), rich::richLabel(), secondary),
                        QStringLiteral("video-open"), QStringLiteral("Открыть"), [this, url = b.url] { _open(url); }, 10));
    row->add(_pressable(pillBlock(QStringLiteral("copy"), QStringLiteral("Копировать ссылку"), rich::richLabel(), plain),
                        QStringLiteral("video-copy"), QStringLiteral("Копировать ссылку"), [this] { _copy(); }, 10));
    if (_env.send && _env.last && !_env.live) {
      const auto send = _env.send;
      const QString request = QStringLiteral("Расскажи подробнее про видео «") + b.title + QStringLiteral("» ") + b.url;
      row->add(_pressable(pillBlock(QStringLiteral("message-circle"), QStringLiteral("Спросить о видео"),
                                    rich::richLabel(), plain),
                          QStringLiteral("video-ask"), QStringLiteral("Спросить о видео"),
                          [send, request] { platform::quietly(handOn(send, request)); }, 10));
    }
    card->add(row, 10);
  }

  feed::BoxBlock::Look frame;
  frame.fill = t.card;
  frame.border = t.border;
  frame.radius = 18;
  frame.padding = QMarginsF(pad, pad, pad, pad);
  frame.stretch = true;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _content = std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(card, frame), outer);
  adopt(*_content);
}

feed::BlockPtr buildVideoBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<VideoBlock>(QStringLiteral("video"), body, &VideoBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<VideoBlockView>(env, model);
}

}  // namespace picks
