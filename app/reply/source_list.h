#pragma once

// The web sources of a finished reply: the links written in it and the pages
// the agent fetched or searched for it. Under the reply a pill "Источники · N"
// with up to three site badges; its press opens a sheet listing them all.
//
//   rich::SourceList list = rich::collectSources(info.text, state->actionsOf(turnId));
//   rich::showSources(screen, list, info.env);
//
// UI thread only.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "ui/blocks/feed_block.h"
#include "reply/reply_body.h"
#include "ui/kit/pressable.h"

namespace rich {

struct SourceItem {
  QString url;
  QString title;  // the label trimmed; the host for a numbered link and a viewed page
  QString host;   // never empty
  std::optional<int> number;  // 1..99 when the label is exactly that number
  bool operator==(const SourceItem&) const = default;
};

struct SourceList {
  std::vector<SourceItem> cited;   // numbered ones first, by number
  std::vector<SourceItem> viewed;  // fetched or searched pages not cited, in action order
  int numbered = 0;                // links with a number, duplicates counted
  int count() const { return int(cited.size() + viewed.size()); }
};

// Link targets longer than this are never sources.
inline constexpr qsizetype kMaxSourceUrl = 2000;
// An http(s) address with a host, of bounded length, without control,
// invisible or direction-changing characters.
bool isSourceUrl(const QString& url);

// The key under which two addresses count as one page: scheme, host without
// "www.", port, path without trailing "/", query; no fragment. The trimmed
// text itself when it is no URL with a host.
QString sameUrl(const QString& url);

using SourceLinks = std::shared_ptr<const std::vector<SourceItem>>;
// The links of a reply text outside code, pictures left out; never null.
SourceLinks linksOf(const QString& text);

// The links cache: texts up to kLinksCacheText characters are kept, the
// oldest dropped past either bound (one entry always stays).
inline constexpr int kLinksCacheEntries = 128;
inline constexpr qsizetype kLinksCacheChars = 1'500'000;
inline constexpr qsizetype kLinksCacheText = 200'000;
struct LinksCacheState {
  int entries = 0;
  qsizetype chars = 0;
};
LinksCacheState linksCacheState();
bool linksCacheHolds(const QString& text);
void clearLinksCache();

// The first address in the "summary" of each successful "web_fetch" or
// "WebSearch" action, in order, repeats kept.
QStringList viewedUrls(const Json& actions);

SourceList collectSources(const QString& text, const Json& actions);
// The row shows for a numbered link or two distinct links; viewed pages
// alone never make it.
bool showsSourcesRow(const SourceList& list);

// The pill under a reply. `context` places the sheet; null: the active window.
class SourcesRow : public feed::Block {
 public:
  static constexpr qreal kDot = 20;
  static constexpr qreal kDotStep = 14;
  static constexpr int kMaxDots = 3;
  static constexpr qreal kSpacing = 4;  // above and below the pill
  static constexpr qreal kGap = 8;      // between the badges and the text
  static constexpr qreal kPadLeft = 4, kPadRight = 10, kPadV = 4;

  SourcesRow(SourceList list, feed::RichBlockContext env, qreal indent, QWidget* context = nullptr);

  const SourceList& list() const { return _list; }
  qreal indent() const { return _indent; }
  // Distinct hosts of cited then viewed items, at most three: the badges.
  const QStringList& hosts() const { return _hosts; }
  QString label() const;          // "Источники · 3"
  QString semanticLabel() const;  // "Источники, 3"
  static QString key() { return QStringLiteral("sources-row"); }
  // Geometry of the last layout, in block coordinates.
  QRectF pillRect() const { return _pill; }
  QRectF stripRect() const { return _strip; }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return label(); }

 protected:
  QSizeF layout(qreal width) override;

 private:
  SourceList _list;
  feed::RichBlockContext _env;
  qreal _indent;
  QPointer<QWidget> _context;
  QStringList _hosts;
  QRectF _pill, _strip, _text;
};

// buildSourcesRow (reply_slots.h) gives the pill under a reply that cites web
// pages, or null.

// The sheet "Источники" over the window of `context` (null: the active
// window); a tapped source closes it, then goes to env.openLink.
void showSources(QWidget* context, const SourceList& list, const feed::RichBlockContext& env);

// One source in the sheet: a number or a site badge, title, host, address.
class SourceRow : public Pressable {
  Q_OBJECT

 public:
  static constexpr qreal kLead = 28;
  static constexpr qreal kBadge = 22;
  static constexpr qreal kGap = 10;
  static constexpr qreal kIcon = 16;
  static constexpr qreal kPadH = 21, kPadV = 8;  // the badge lines up with the title

  SourceRow(SourceItem item, std::function<void(const QString& url)> open, QWidget* parent = nullptr);
  const SourceItem& item() const { return _item; }
  // "Источник 2, title, host" for a numbered item, else "title, host".
  QString semanticLabel() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(kPadH * 2 + kLead + kGap + kIcon + 40, heightForWidth(320)); }

 protected:
  void paintContent(QPainter& p) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  qreal _textWidth(int width) const;
  SourceItem _item;
  bool _hover = false;
};

// The sheet's body: "В ответе" with the cited items, "Просмотрено" with the
// viewed ones, each group only when it has items.
class SourcesSheet : public QWidget {
  Q_OBJECT

 public:
  // Rows made at most per group: a hostile reply does not freeze the sheet.
  static constexpr int kMaxRows = 500;
  static constexpr int kCaptionPad = 24;  // in line with the sheet's title
  SourcesSheet(const SourceList& list, std::function<void(const QString& url)> open, QWidget* parent = nullptr);
};

}  // namespace rich
