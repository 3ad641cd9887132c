#pragma once

// The day-by-day plan of a "velmora-itinerary" fence: day tabs, the chosen
// day's line and note, its places on a map of its own and its schedule, each
// line with the taxi card where the place has a local name or address.

#include <QString>
#include <QWidget>
#include <memory>

#include "agentask/card_block.h"
#include "places/itinerary_block.h"
#include "reply/reply_body.h"

class KitLabel;
class QScrollArea;
class QVBoxLayout;

namespace md {
struct BuildContext;
}

namespace places {

class PlacesBlockView;

class ItineraryBlockView : public QWidget {
 public:
  static constexpr int kMaxWidth = 680;
  ItineraryBlockView(feed::RichBlockContext env, std::shared_ptr<const ItineraryBlock> block,
                     QWidget* parent = nullptr);

  // A new model: the selection goes back to the first day when it is past the end.
  void setBlock(std::shared_ptr<const ItineraryBlock> block);
  void select(int index);
  int selected() const { return _selected; }
  const ItineraryBlock& block() const { return *_block; }
  // The chosen day's parts; none where the day shows none.
  QScrollArea* tabs() const { return _tabs; }
  KitLabel* dayLine() const { return _dayLine; }
  PlacesBlockView* map() const { return _map; }
  QWidget* slots() const { return _slots; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  void _rebuild();

  feed::RichBlockContext _env;
  std::shared_ptr<const ItineraryBlock> _block;
  int _selected = 0;
  QVBoxLayout* _column = nullptr;
  KitLabel* _title = nullptr;
  QWidget* _day = nullptr;  // everything below the header, made anew per day
  QScrollArea* _tabs = nullptr;
  KitLabel* _dayLine = nullptr;
  PlacesBlockView* _map = nullptr;
  QWidget* _slots = nullptr;
};

class ItineraryCard : public agentask::WidgetBlock {
 public:
  ItineraryCard(feed::RichBlockContext env, std::shared_ptr<const ItineraryBlock> block);
  ItineraryBlockView* view() const;
  QString plainText() const override { return _summary; }

 private:
  QString _summary;
};

feed::BlockPtr buildItineraryBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                   const QString& body);

}  // namespace places
