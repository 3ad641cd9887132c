#pragma once

// The event card: date tile, title, the time in the event's zone and the
// viewer's, the relative word, the join button, detail rows, and the
// exports (.ics file, Google Calendar) and chat requests.

#include <functional>
#include <map>
#include <memory>

#include "reply_cards/card_parts.h"
#include "reply_cards/event.h"
#include "reply_cards/ics.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace reply_cards {

// The record exported for an event.
IcsEvent eventIcs(const EventBlock& b);
QString eventWhenText(const EventBlock& b);
QString eventAddText(const EventBlock& b);
QString eventRemindText(const EventBlock& b);
QString mapSearchUrl(const QString& location);
// "пятница, 16 мая" (with the year when it is not now's).
QString eventDateLine(const EventBlock& b, const QDateTime& now);

class EventBlockView : public CardBlock {
 public:
  EventBlockView(feed::RichBlockContext env, std::shared_ptr<const EventBlock> block);
  const EventBlock& block() const { return *_block; }
  const QString& relative() const { return _relative; }
  // Past events draw a neutral tile and pill and a secondary title.
  bool past() const { return _past; }
  // The accessibility summary of the card.
  const QString& summary() const { return _summary; }
  bool mayAsk() const;
  // Runs the action of a button by key ("event-ics", "event-add", ...); false: no such button.
  bool press(const QString& key) const;
  QString plainText() const override { return _summary; }

  // The description's height moves by the environment's clock.
  static constexpr int kResizeMs = 200;

 protected:
  QSizeF layout(qreal width) override;

 private:
  feed::RichBlockContext _env;
  std::shared_ptr<const EventBlock> _block;
  QString _relative, _summary;
  bool _past = false;
  std::map<QString, std::function<void()>> _actions;
};

feed::BlockPtr buildEventBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace reply_cards
