// The plan-by-days body's reading rules and the card's tabs, day line,
// schedule and the day it shows after a new body.

#include "places/itinerary.h"

#include <gtest/gtest.h>

#include <QTest>

#include "markdown/md_build.h"
#include "places/places_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"

namespace places {
namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// A body of `n` days named "Д0" … with one place each.
QString daysBody(int n, const QString& extra = {}) {
  QString body = QStringLiteral(R"({"title": "Шанхай", "days": [)");
  for (int i = 0; i < n; ++i)
    body += QStringLiteral(R"(%1{"title": "Д%2", "places": [{"name": "Место %2"}]})").arg(i ? "," : "").arg(i);
  return body + extra + QStringLiteral("]}");
}

TEST(ItineraryBlock, ReadsDaysAsSpecified) {
  for (const char* bad : {"[]", "{", R"({"days": {}})", R"({"days": [{"places": []}, {"places": [{"x": 1}]}, 5]})"})
    EXPECT_FALSE(ItineraryBlock::parse(q(bad))) << bad;

  const auto twelve = ItineraryBlock::parse(daysBody(12));
  ASSERT_TRUE(twelve);
  ASSERT_EQ(twelve->days.size(), 10u);
  EXPECT_EQ(twelve->days[9].title, q("Д9"));
  EXPECT_EQ(twelve->title, q("Шанхай"));

  QString many = QStringLiteral(R"({"coords": "GCJ02", "days": [{"places": [{"note": "без имени"}]}, {"places": [)");
  for (int i = 0; i < 25; ++i) many += QStringLiteral(R"(%1{"name": "П%2"})").arg(i ? "," : "").arg(i);
  many += q(R"(], "route": {"mode": "fly"}}, {"places": [{"name": "А"}], "route": "drive", "date": " 2025-03-14 "},
               {"title": "Третий", "places": [{"name": "Б"}], "route": {"mode": "transit"}}]})");
  const auto b = ItineraryBlock::parse(many);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->days.size(), 3u);
  // The skipped day does not count for the default titles.
  EXPECT_EQ(b->days[0].title, q("День 1"));
  EXPECT_EQ(b->days[1].title, q("День 2"));
  EXPECT_EQ(b->days[0].places->places.size(), 20u);
  EXPECT_EQ(b->days[0].places->routeMode, q("walk"));
  EXPECT_FALSE(b->days[1].places->routeMode);
  EXPECT_EQ(b->days[2].places->routeMode, q("transit"));
  EXPECT_EQ(b->days[1].date, q("2025-03-14"));
  EXPECT_EQ(b->days[2].places->title, q("Третий"));
  for (const ItineraryDay& d : b->days) EXPECT_FALSE(d.places->gcj02);
  EXPECT_TRUE(ItineraryBlock::parse(q(R"({"coords": "gcj02", "days": [{"places": [{"name": "А"}]}]})"))
                  ->days[0]
                  .places->gcj02);
}

TEST(ItineraryBlock, TabLabels) {
  const QString exact(26, u'д'), longer(27, u'д');
  EXPECT_EQ(tabLabel(exact), exact);
  EXPECT_EQ(tabLabel(longer), QString(25, u'д') + QStringLiteral("…"));
}

struct Shown {
  QWidget window;
  std::unique_ptr<ItineraryBlockView> view;
  explicit Shown(const QString& body) {
    window.resize(720, 900);
    view = std::make_unique<ItineraryBlockView>(feed::RichBlockContext{},
                                                std::make_shared<ItineraryBlock>(*ItineraryBlock::parse(body)),
                                                &window);
    view->resize(680, view->heightForWidth(680));
    window.show();
  }
  QWidget* child(const QString& name) const { return view->findChild<QWidget*>(name); }
};

TEST(ItineraryBlockView, TabsChooseTheDayAndItsOwnMap) {
  Shown one(daysBody(1));
  EXPECT_FALSE(one.view->tabs());
  EXPECT_EQ(one.view->accessibleName(), q("Шанхай, 1 дн."));

  Shown three(daysBody(3));
  ASSERT_TRUE(three.view->tabs());
  EXPECT_TRUE(three.child(q("itinerary-map-0")));
  auto* tab = three.child(q("itinerary-tab-2"));
  ASSERT_TRUE(tab);
  QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
  EXPECT_EQ(three.view->selected(), 2);
  ASSERT_TRUE(three.view->map());
  EXPECT_EQ(three.view->map()->objectName(), q("itinerary-map-2"));
  EXPECT_EQ(three.view->map()->block().places[0].name, q("Место 2"));
  // A shorter body while the third day shows: back to the first.
  three.view->setBlock(std::make_shared<ItineraryBlock>(*ItineraryBlock::parse(daysBody(2))));
  EXPECT_EQ(three.view->selected(), 0);
  EXPECT_EQ(three.view->map()->objectName(), q("itinerary-map-0"));
}

// A card drawn afresh for the same reply (the reply streams on, or its body
// grows) shows the day chosen on the one before, unless it is past the end.
TEST(ItineraryBlockView, AFreshCardKeepsTheChosenDay) {
  feed::RichBlockContext env;
  env.turnId = QStringLiteral("c-trip|live");
  QWidget window;
  const auto card = [&](const QString& body) {
    auto block = buildItineraryBlock({}, env, body);
    auto* itinerary = dynamic_cast<ItineraryCard*>(block.get());
    EXPECT_NE(itinerary, nullptr);
    block->size(680);
    block->place(&window, QRectF(0, 0, 680, 600));
    return block;
  };
  const auto view = [](const feed::BlockPtr& b) { return dynamic_cast<ItineraryCard*>(b.get())->view(); };

  auto first = card(daysBody(3));
  ASSERT_TRUE(view(first));
  view(first)->select(2);
  auto same = card(daysBody(3));
  EXPECT_EQ(view(same)->selected(), 2) << "the same body drawn again";
  EXPECT_EQ(view(same)->map()->objectName(), q("itinerary-map-2"));
  auto longer = card(daysBody(4));
  EXPECT_EQ(view(longer)->selected(), 2) << "a longer body of the same reply";
  auto shorter = card(daysBody(2));
  EXPECT_EQ(view(shorter)->selected(), 0) << "past the end: the first day";

  env.turnId = QStringLiteral("c-other");
  auto other = card(daysBody(4));
  EXPECT_EQ(view(other)->selected(), 0) << "another reply starts at the first day";
}

TEST(ItineraryBlockView, DayLineAndSchedule) {
  Shown shown(q(R"({"days": [{"date": "2025-03-14", "weather": "+18, солнце", "budget": "3 000 ¥", "places": [
      {"name": "Сад Юйюань", "name_local": "豫园", "time": "09:00", "note": "до толп"},
      {"name": "Набережная"}]}]})"));
  ASSERT_TRUE(shown.view->dayLine());
  EXPECT_EQ(shown.view->dayLine()->text(), q("пт, 14 мар · +18, солнце · бюджет 3 000 ¥"));
  EXPECT_EQ(shown.view->accessibleName(), q("План поездки, 1 дн."));
  auto* first = shown.child(q("itinerary-slot-0"));
  auto* second = shown.child(q("itinerary-slot-1"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->accessibleName(), q("09:00, Сад Юйюань, до толп"));
  EXPECT_TRUE(shown.child(q("itinerary-taxi-0")));
  EXPECT_FALSE(shown.child(q("itinerary-taxi-1")));
  // Without a time the line shows its number.
  EXPECT_EQ(second->findChildren<KitLabel*>().first()->text(), q("2"));

  Shown bare(daysBody(1));
  EXPECT_FALSE(bare.view->dayLine());
}

}  // namespace
}  // namespace places
