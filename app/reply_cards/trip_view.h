#pragma once

// The trip list of a reply: a header, a sort bar, one card per train, flight
// or bus with its times, stations, transfers and seat chips, the first five
// until the reader asks for more.

#include <QFontMetricsF>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "reply_cards/card_parts.h"
#include "reply_cards/ics.h"
#include "reply_cards/trip.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace reply_cards {

// "без пересадок", "2 пересадки: Тверь, Бологое"; empty with nothing to say.
// Trains and buses (by `mode`) make stops: "1 остановка: Нанкин".
QString stopsText(const TripItem& item, const QString& mode = {});
// "Москва (Ленинградский вокзал)" → name and detail; a code in brackets stays whole.
std::pair<QString, std::optional<QString>> stationParts(const QString& text);
// The class name before a bracket: "Купе (нижние места)" → "Купе".
QString shortClass(const QString& text);
// A seat class as shown: Chinese railway classes in Russian ("二等座" → "2-й класс").
QString seatClassText(const QString& text);
// The train of 12306, or stations both in Chinese script.
bool tripInChina(const TripItem& item, const TripBlock& block);
QString tripTitle(const TripItem& item);
// The journey as a calendar event; none without a date or a departure time.
std::optional<IcsEvent> tripEvent(const TripItem& item, const TripBlock& block);
// A seat chip's state text ("5 мест", "много", the seats-left text) and price text.
std::optional<QString> seatStateText(const TripSeat& seat);
std::optional<QString> seatPriceText(const TripSeat& seat, const std::optional<QString>& currency);
// "Рейсы, 3 варианта": what assistive technology reads for the list.
QString tripBlockLabel(const TripBlock& block);
// Day numbers kept with their month by a no-break space.
QString keepDatesWhole(const QString& text);
// The size of the times row's figures that leaves 64 px free, 22 down to 16.
qreal tripTimesSize(const std::function<qreal(qreal size)>& needed, qreal width);

enum class TripSort { early, fast, cheap };

class TripBlockView : public CardBlock {
 public:
  static constexpr qreal kMaxWidth = 680;
  static constexpr int kShort = 5;
  TripBlockView(feed::RichBlockContext env, std::shared_ptr<const TripBlock> block);
  const TripBlock& block() const { return *_block; }
  const QString& label() const { return _label; }
  QString plainText() const override { return _label; }
  std::optional<TripSort> sort() const { return _sort; }
  bool expanded() const { return _expanded; }
  // The items in display order: stable, items without a key last.
  std::vector<const TripItem*> ordered() const;
  // How many cards show.
  int shown() const;
  // Runs a piece by key ("trip-sort-fast", "trip-more", "trip-ics-0", "trip-book-0"); false: none.
  bool press(const QString& key);
  // The tokens the cards were last built with.
  const AppTokens* tokens() const { return _tokens; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  void rebuild();
  feed::BlockPtr cardOf(const TripItem& item, int position);
  std::function<void()> action(const QString& key, std::function<void(TripBlockView&)> fn);
  void setSort(std::optional<TripSort> sort);
  void expand();

  feed::RichBlockContext _env;
  std::shared_ptr<const TripBlock> _block;
  QString _label;
  std::optional<TripSort> _sort;
  bool _expanded = false;
  std::map<QString, std::function<void()>> _actions;
  const AppTokens* _tokens = nullptr;  // none until the first build: the app's
};

feed::BlockPtr buildTripBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace reply_cards
