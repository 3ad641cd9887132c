#pragma once

// Web sources of a reply: hosts of links, and numbered citations written as
// "word [3](https://…)" shown as small raised pills.

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "ui/blocks/feed_block.h"
#include "reply/reply_body.h"
#include "markdown/md_build.h"
#include "markdown/md_parse.h"

namespace rich {

// The lower-cased host without a leading "www."; empty when `url` is not an
// absolute URL with a host.
QString hostOf(const QString& url);

// "[n](http…)" with n from 1 to 99, swallowing one blank before it unless that
// blank follows another. Adds a "cite" element: text and "n" the number,
// "href" the target.
class CiteSyntax : public md::InlineSyntax {
 public:
  QString name() const override { return QStringLiteral("cite"); }
  bool tryMatch(md::InlineParser& parser) override;
  // A "[", or the blank before one.
  int nextStart(const QString& text, int from) override;
  QStringView anchorCharacters() const override { return u"["; }

 private:
  // Where the run of target characters from `from` ends; remembered for the
  // text being parsed, so that many "[n](http" in one long run stay linear.
  qsizetype _targetEnd(const QString& source, qsizetype from);
  QString _memoSource;  // held, so its buffer cannot be reused by another text
  qsizetype _memoFrom = -1, _memoEnd = -1;
};

// The hit of an inline pill drawn in `box`: its key, tooltip and a press that runs tap.
std::optional<feed::Hit> pillHit(QPointF point, const QRectF& box, const QString& key, const QString& tooltip,
                                 const std::function<void()>& tap);

// The small raised number of a citation; a press opens the source.
class CitePill : public feed::Block {
 public:
  static constexpr qreal kMinWidth = 20;
  static constexpr qreal kMinHeight = 18;
  static constexpr qreal kPadding = 6;  // inside, left and right
  static constexpr qreal kGap = 4;      // outside, on the left
  static constexpr qreal kLift = 3;     // the line draws it this much higher than its place

  CitePill(QString n, QString href, std::function<void()> tap);

  const QString& n() const { return _n; }
  const QString& href() const { return _href; }
  const QString& host() const { return _host; }
  QString key() const;
  // "Источник 3, example.com".
  QString accessibleText() const;
  // The drawn box in block coordinates after a layout.
  QRectF boxRect() const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _n; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  QString _n, _href, _host;
  std::function<void()> _tap;
  qreal _textWidth = 0;
};

// Builds "cite" elements as a pill held between word joiners on the line.
class CiteBuilder : public md::ElementBuilder {
 public:
  explicit CiteBuilder(feed::RichBlockContext env) : _env(std::move(env)) {}
  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override;

 private:
  feed::RichBlockContext _env;
};

}  // namespace rich
