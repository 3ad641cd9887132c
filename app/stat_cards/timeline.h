#pragma once

// The timeline block: a dated sequence of events or steps as a vertical
// card, each entry with a status marker, an optional date column, a title
// that may link out, a foldable description and a tag.

#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace stat_cards {

struct TimelineItem {
  QString title;
  std::optional<QString> date, time, text, status, tag, url;
  static std::optional<TimelineItem> parse(const Json& value);
};

struct TimelineBlock {
  std::optional<QString> title;
  std::vector<TimelineItem> items;  // 1..60
  static std::optional<TimelineBlock> parse(const QString& body);
};

// "2025-03-07" as ("7", "мар 2025"); none for anything else.
std::optional<std::pair<QString, QString>> isoDateParts(const QString& date);
// An entry's link: http or https, at most 2,000 characters, nothing unsafe.
std::optional<QString> timelineUrl(const Json* value);
QString timelineStatusWord(const std::optional<QString>& status);

class TimelineBlockView : public feed::WrapperBlock {
 public:
  static constexpr int kShort = 8;
  TimelineBlockView(feed::RichBlockContext env, std::shared_ptr<const TimelineBlock> block);
  const TimelineBlock& block() const { return *_block; }
  bool showAll() const { return _showAll; }
  int shownRows() const;
  void setShowAll();
  QString label() const;
  // The card itself (after a layout), for finding its parts.
  feed::Block* content() const { return _content.get(); }
  QString plainText() const override;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {0, 8}; }

 private:
  void _build();
  feed::BlockPtr _row(const TimelineItem& item, bool last, bool dates);
  feed::RichBlockContext _env;
  std::shared_ptr<const TimelineBlock> _block;
  feed::BlockPtr _content;
  bool _showAll = false, _built = false;
};

feed::BlockPtr buildTimelineBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace stat_cards
