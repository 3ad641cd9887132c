#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QScrollArea>

#include "api/api_test_fixture.h"
#include "platform/hand_out.h"
#include "state/app_state.h"
#include "fake_link_preview.h"
#include "fake_maps.h"
#include "fake_rich.h"
#include "maps/map_lang.h"
#include "maps/tile_map_view.h"
#include "places/map_bars.h"
#include "places/map_session.h"
#include "places/map_view.h"
#include "places/place_card.h"
#include "places/place_extra.h"
#include "places/places_card.h"
#include "places/places_kept.h"
#include "places/places_view.h"
#include "places/spot_setup.h"
#include "places/taxi_card.h"
#include "reply/web_image.h"
#include "ui/blocks/block_pane.h"
#include "platform/heap.h"
#include "run_task.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "maps/saved_spots.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::spinUntil;

rich::RichPlace place(const char* json) { return *rich::RichPlace::parse(Json::parse(json)); }

TEST(PlaceTexts, CountsNightsStaysAndRatings) {
  const QChar gap(0x202F);
  struct Case {
    QString got, want;
  };
  const Case cases[] = {
      {places::reviewsText(1), QStringLiteral("1 отзыв")},
      {places::reviewsText(11), QStringLiteral("11 отзывов")},
      {places::reviewsText(22), QStringLiteral("22 отзыва")},
      {places::reviewsText(101), QStringLiteral("101 отзыв")},
      {places::reviewsText(112), QStringLiteral("112 отзывов")},
      {places::reviewsText(1000000), QStringLiteral("1") + gap + QStringLiteral("000") + gap + QStringLiteral("000 отзывов")},
      {places::groupDigits(-12345), QStringLiteral("-12") + gap + QStringLiteral("345")},
      {places::groupDigits(std::numeric_limits<qint64>::min()).left(3), QStringLiteral("-9%1").arg(gap)},
      {places::starsText(1), QStringLiteral("1 звезда")},
      {places::starsText(2), QStringLiteral("2 звезды")},
      {places::starsText(5), QStringLiteral("5 звёзд")},
      {places::starsText(11), QStringLiteral("11 звёзд")},
      {places::nightLine(QStringLiteral("5000 ₽")), QStringLiteral("от 5000 ₽ / ночь")},
      {places::nightLine(QStringLiteral("от 5000 ₽ за ночь")), QStringLiteral("от 5000 ₽ за ночь")},
      {places::nightLine(QStringLiteral("from $80/night")), QStringLiteral("from $80/night")},
      {places::nightLine(QStringLiteral("80 USD per night")), QStringLiteral("от 80 USD per night")},
      {places::nightLine(QStringLiteral("80 USD/сутки")), QStringLiteral("от 80 USD/сутки")},
      {places::nightLine(QStringLiteral("5000 ₽ за ночь")), QStringLiteral("от 5000 ₽ за ночь")},
      {places::stayLine(place(R"({"name":"A","checkout":"12:00"})")), QStringLiteral("Выезд 12:00")},
      {places::stayLine(place(R"({"name":"A","checkin":"14:00","checkout":"12:00"})")), QStringLiteral("Заезд 14:00 · выезд 12:00")},
      {places::scoresLine(place(R"({"name":"A","scores":{"service":4,"taste":4.5}})")), QStringLiteral("Вкус 4,5 · Сервис 4,0")},
      {places::ratingLine(place(R"({"name":"A","rating":4.5,"reviews":1234,"source":"Ctrip"})")),
       QStringLiteral("4,5 · 1") + gap + QStringLiteral("234 отзыва · Ctrip")},
      {places::watchPriceText(place(R"({"name":"Мир","kind":"hotel","checkin":"1 мая","checkout":"3 мая","price_night":"7000 ₽"})")),
       QStringLiteral("Следи за ценой отеля «Мир» на 1 мая – 3 мая и сообщи, если станет ниже 7000 ₽")},
      {places::watchPriceText(place(R"({"name":"Мир","kind":"hotel"})")),
       QStringLiteral("Следи за ценой отеля «Мир» и сообщи, если станет ниже текущей")},
      // Hours of check-in and check-out are no dates; a price "from" is the price.
      {places::watchPriceText(place(R"({"name":"Мир","kind":"hotel","checkin":"15:00","checkout":"12:00","price_night":"от 28 000 ₽"})")),
       QStringLiteral("Следи за ценой отеля «Мир» и сообщи, если станет ниже 28 000 ₽")},
      {places::watchPriceText(place(R"({"name":"Мир","kind":"hotel","checkin":"1 мая","checkout":"9.30","price_night":"from $80"})")),
       QStringLiteral("Следи за ценой отеля «Мир» и сообщи, если станет ниже $80")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// ICU's Russian plural rules pick the same word for every count the details write.
TEST(PlaceTexts, PluralsAgreeWithIcu) {
  const QString python = QStringLiteral("/usr/bin/python3");
  if (QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import icu")}) != 0)
    GTEST_SKIP() << "python3-icu is not installed";
  QStringList counts;
  for (int n = 0; n <= 1230; n += (n < 230 ? 1 : 37)) counts << QString::number(n);
  QProcess peer;
  peer.start(python, QStringList{QStringLiteral("-c"), QStringLiteral("import sys, icu\n"
                                                                      "r = icu.PluralRules.forLocale(icu.Locale('ru'))\n"
                                                                      "print(' '.join(r.select(int(n)) for n in sys.argv[1:]))\n")} +
                             counts);
  ASSERT_TRUE(peer.waitForFinished(60000));
  ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
  const QStringList forms = QString::fromUtf8(peer.readAllStandardOutput()).trimmed().split(u' ');
  ASSERT_EQ(forms.size(), counts.size());
  for (qsizetype i = 0; i < counts.size(); ++i) {
    const int n = counts[i].toInt();
    auto word = [&](const char* one, const char* few, const char* many) {
      return QString::fromUtf8(forms[i] == u"one" ? one : forms[i] == u"few" ? few : many);
    };
    EXPECT_TRUE(places::reviewsText(n).endsWith(u' ' + word("отзыв", "отзыва", "отзывов"))) << n;
    EXPECT_EQ(places::starsText(n), QString::number(n) + u' ' + word("звезда", "звезды", "звёзд")) << n;
  }
}

TEST(PlaceTexts, RouteSummaries) {
  auto route = [](std::optional<int> m, std::optional<int> s) {
    maps::ResolvedRoute r;
    r.distanceM = m;
    r.durationS = s;
    return places::routeSummary(r);
  };
  EXPECT_EQ(route(999, std::nullopt), QStringLiteral("999 м"));
  EXPECT_EQ(route(1000, std::nullopt), QStringLiteral("1,0 км"));
  EXPECT_EQ(route(9999, std::nullopt), QStringLiteral("10,0 км"));
  EXPECT_EQ(route(10000, std::nullopt), QStringLiteral("10 км"));
  EXPECT_EQ(route(std::nullopt, 5400), QStringLiteral("1 ч 30 мин"));
  EXPECT_EQ(route(std::nullopt, 3600), QStringLiteral("1 ч"));
  EXPECT_EQ(route(std::nullopt, 30), QStringLiteral("1 мин"));
  EXPECT_EQ(route(1200, 900), QStringLiteral("1,2 км · 15 мин"));
  EXPECT_EQ(route(0, 0), QString());
  EXPECT_EQ(places::routeSummary(std::nullopt), QString());
}

TEST(TaxiCard, LocalScriptTargets) {
  auto target = [](const char* json) { return places::taxiTargetOf(place(json)); };
  EXPECT_EQ(target(R"j({"name":"Hotel 上海外滩W酒店 (Bund)"})j")->name, QStringLiteral("上海外滩W酒店"));
  EXPECT_EQ(target(R"j({"name":"Café 12 (北京·三里屯店)"})j")->name, QStringLiteral("北京·三里屯店"));
  const auto local = target(R"({"name":"Bund","name_local":"外滩"})");
  EXPECT_EQ(local->name, QStringLiteral("外滩"));
  EXPECT_FALSE(local->address);
  const auto address = target(R"({"name":"Bund Hotel","address":"中山东一路 12 号 外滩"})");
  EXPECT_EQ(address->name, QStringLiteral("Bund Hotel"));
  EXPECT_EQ(*address->address, QStringLiteral("中山东一路 号 外滩"));  // a run starts with a character
  EXPECT_EQ(address->copyText(), QStringLiteral("Bund Hotel\n中山东一路 号 外滩"));
  EXPECT_FALSE(target(R"({"name":"Louvre"})"));
  EXPECT_FALSE(target(R"({"name":"ひらがな"})"));
}

TEST(TaxiCard, ShrinksLongNamesInStepsOfTwo) {
  const QString name = QString(60, QChar(0x4E2D));
  const int size = places::TaxiCardPage::fit(name, 700, 1.2, 360 - 48, 0.5 * 700, 96, 28);
  EXPECT_LT(size, 96);
  EXPECT_GE(size, 28);
  EXPECT_EQ((96 - size) % 2, 0);
  EXPECT_EQ(places::TaxiCardPage::fit(QString(4000, QChar(0x4E2D)), 700, 1.2, 100, 50, 96, 28), 28);
}

TEST(TaxiCard, CopiesTheNameAndAddressAndSaysSoOnThePage) {
  QWidget window;
  std::vector<QString> said;
  core::ManualClock clock(100);
  feed::RichBlockContext env;
  env.clock = &clock;
  env.say = [&](const QString& t, bool) { said.push_back(t); };
  places::TaxiCardPage page(env, *places::taxiTargetOf(place(R"({"name":"Bund","name_local":"外滩","address_local":"中山东一路"})")), &window);
  page.resize(360, 700);
  QTest::mouseClick(page.copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("外滩\n中山东一路"));
  EXPECT_EQ(said, std::vector<QString>{QStringLiteral("Скопировано")});
  // The notice of the chat lies under the page: the button confirms it, for a moment.
  EXPECT_EQ(page.copyButton()->label(), QStringLiteral("Скопировано"));
  EXPECT_EQ(page.copyButton()->icon(), QStringLiteral("check"));
  clock.advance(places::TaxiCardPage::kCopiedMs);
  EXPECT_EQ(page.copyButton()->label(), QStringLiteral("Копировать"));
  EXPECT_TRUE(page.tag().startsWith(QStringLiteral("taxi|外滩|")));
  EXPECT_LE(page.nameSize(), 96);
}

// Black on white in either theme, the phrase by the window's width, and a
// low window scrolls its texts.
TEST(TaxiCard, LooksTheSameInAnyThemeAndScrollsWhenLow) {
  QWidget window;
  window.resize(900, 300);
  window.show();
  feed::RichBlockContext env;
  places::TaxiCardPage page(env, *places::taxiTargetOf(place(R"({"name":"Bund","name_local":"外滩华尔道夫酒店","address_local":"中山东一路2号"})")), &window);
  page.show();
  struct Case {
    QSize size;
    int phrase;
  } cases[] = {{{900, 300}, 48}, {{561, 700}, 48}, {{560, 700}, 36}, {{360, 700}, 36}};
  for (const Case& c : cases) {
    page.resize(c.size);
    EXPECT_EQ(page.phraseSize(), c.phrase) << c.size.width();
  }
  page.resize(900, 300);
  uitest::settle();
  EXPECT_GT(page.scroller()->verticalScrollBar()->maximum(), 0) << "the texts outgrow a low window";
  for (places::TaxiButton* b : {page.speakButton(), page.copyButton()}) {
    EXPECT_EQ(b->height(), 56);
    const QImage shot = b->grab().toImage();
    const QColor middle = shot.pixelColor(6, shot.height() / 2);  // inside the border, before the icon
    EXPECT_EQ(middle, b->primary() ? QColor(Qt::black) : QColor(Qt::white)) << b->label().toStdString();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 0), QColor(Qt::black)) << "a black border";
  }
  QDir().mkpath(uitest::artifactDir());
  page.grab().save(uitest::artifactDir() + QStringLiteral("/taxi_card_low.png"));
}

// ---- Cards -----------------------------------------------------------------------------------

struct ScaleGuard {
  explicit ScaleGuard(qreal s) { AppTextScale::instance().setValue(s); }
  ~ScaleGuard() { AppTextScale::instance().setValue(1.0); }
};

const char* const kFixtures[] = {
    R"({"name":"Кафе","kind":"food"})",
    R"({"name":"Очень длинное название места, которое не уместится в одну строку никак","address":"Тверская, 1","city":"Москва","district":"Центр","note":"Заметка автора о месте, довольно длинная, на две строки точно","rating":4.5,"price":"$$"})",
    R"({"name":"Отель «Мир»","kind":"hotel","stars":4,"price_night":"7000 ₽","checkin":"14:00","checkout":"12:00","rating":4.7,"reviews":1234,"source":"Ctrip","tags":["у моря","тихо","семейный"],"deals":["−20 % до мая"],"amenities":["Wi-Fi","завтрак","бассейн","парковка","трансфер"],"review_summary":"Чисто, тихо, персонал приветлив, завтраки хорошие, но номера маленькие и шумно у лифта","booking":[{"label":"Ctrip","url":"https://ctrip.test/h"}],"links":[{"label":"Сайт","url":"https://mir.test/"}],"url":"https://mir.test/"})",
    R"({"name":"Музей","kind":"sight","hours":"9–18","time":"10:00","scores":{"taste":4.5,"env":3,"service":5}})",
};

TEST(PlaceCard, MeasuredHeightIsTheLaidOutHeight) {
  QWidget window;
  window.resize(900, 700);
  feed::RichBlockContext env;
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  env.last = true;
  for (const qreal scale : {1.0, 1.3}) {
    ScaleGuard guard(scale);
    for (const int width : {220, 280, 310, 320}) {
      for (const char* json : kFixtures) {
        const rich::RichPlace p = place(json);
        places::PlaceCardInput in;
        in.place = p;
        in.width = width;
        in.photoSlot = true;
        places::PlaceCard card(env, in, &window);
        const int measured = places::PlaceCard::bodyHeight(p, &env, width) + places::PlaceCard::kPhotoHeight;
        EXPECT_NEAR(card.heightForWidth(width), measured, 1) << scale << " " << width << " " << json;
      }
    }
  }
}

TEST(PlaceCard, WhatTheCardShows) {
  QWidget window;
  window.resize(900, 700);
  feed::RichBlockContext env;
  auto labels = [](QWidget& w) {
    QStringList out;
    for (KitLabel* l : w.findChildren<KitLabel*>()) out << l->text();
    return out;
  };
  {
    places::PlaceCardInput in;
    in.place = place(R"({"name":"A","district":"","address":"Тверская, 1","city":"Москва","hours":"9–18","time":"10:00"})");
    places::PlaceCard card(env, in, &window);
    EXPECT_TRUE(labels(card).contains(QStringLiteral("Тверская, 1, Москва")));
    EXPECT_TRUE(labels(card).contains(QStringLiteral("10:00 · 9–18")));
    EXPECT_FALSE(card.onMapButton());
  }
  {
    // A photo is a web picture behind the site's consent; without one the slot shows the kind.
    const auto pictureOf = [&](const char* json, bool horizontal) -> const rich::WebImage* {
      places::PlaceCardInput in;
      in.place = place(json);
      in.photoSlot = true;
      in.horizontal = horizontal;
      in.height = 140;
      auto* card = new places::PlaceCard(env, in, &window);
      auto* pane = dynamic_cast<feed::BlockPane*>(card->findChild<QWidget*>(QStringLiteral("place-picture")));
      return pane ? dynamic_cast<const rich::WebImage*>(pane->block()) : nullptr;
    };
    const rich::WebImage* upright = pictureOf(R"({"name":"Сад","photo":"https://pics.test/sad.jpg"})", false);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->address(), QStringLiteral("https://pics.test/sad.jpg"));
    EXPECT_TRUE(upright->options().compact);
    EXPECT_EQ(upright->options().height, places::PlaceCard::kPhotoHeight);
    EXPECT_EQ(upright->options().description, QStringLiteral("Сад"));
    const rich::WebImage* sideways = pictureOf(R"({"name":"Сад","photo":"https://pics.test/sad.jpg"})", true);
    ASSERT_TRUE(sideways);
    EXPECT_EQ(sideways->options().width, places::PlaceCard::kPhotoWidth);
    EXPECT_EQ(sideways->options().height, 140);
    EXPECT_FALSE(pictureOf(R"({"name":"Сад"})", false));
  }
  {
    // The review summary is slanted; the other lines are not.
    places::PlaceCardInput in;
    in.place = place(kFixtures[2]);
    places::PlaceCard card(env, in, &window);
    int slanted = 0;
    for (KitLabel* l : card.findChildren<KitLabel*>()) {
      SCOPED_TRACE(l->text().toStdString());
      EXPECT_EQ(l->shownStyle().italic, l->text().startsWith(QStringLiteral("Что пишут: ")));
      slanted += l->shownStyle().italic;
    }
    EXPECT_EQ(slanted, 1);
  }
  {
    // No map point: no map actions, but the taxi action for a Chinese name.
    places::PlaceCardInput in;
    in.place = place(R"({"name":"外滩"})");
    places::PlaceCard card(env, in, &window);
    EXPECT_FALSE(card.onMapButton());
    EXPECT_FALSE(card.inMapsButton());
    ASSERT_TRUE(card.taxiButton());
    EXPECT_EQ(static_cast<places::MiniAction*>(card.taxiButton())->label(), QStringLiteral("Таксисту"));
  }
  {
    places::PlaceCardInput in;
    in.place = place(R"({"name":"外滩"})");
    in.onMap = [] {};
    in.inMaps = [] {};
    places::PlaceCard card(env, in, &window);
    EXPECT_EQ(static_cast<places::MiniAction*>(card.inMapsButton())->label(), QString());
    EXPECT_EQ(static_cast<places::MiniAction*>(card.taxiButton())->label(), QString());
  }
}

TEST(PlaceCarousel, WidthsAndTheHeightCache) {
  QWidget window;
  window.show();
  struct Case {
    int window;
    bool extra;
    int want;
  };
  for (const Case& c : {Case{300, false, 220}, Case{500, true, 310}, Case{500, false, 270}, Case{900, true, 320}, Case{900, false, 280}}) {
    window.resize(c.window, 600);
    EXPECT_EQ(places::PlaceCarousel::widthIn(&window, c.extra), c.want) << c.window;
  }
  places::PlaceCarousel::clearCache();
  std::vector<rich::RichPlace> list{place(kFixtures[0]), place(kFixtures[1])};
  const int h = places::PlaceCarousel::heightFor(&window, list, 280, nullptr);
  EXPECT_EQ(places::PlaceCarousel::heightFor(&window, list, 280, nullptr), h);
  EXPECT_EQ(places::PlaceCarousel::cacheSize(), 1);
  {
    ScaleGuard guard(1.3);
    EXPECT_GT(places::PlaceCarousel::heightFor(&window, list, 280, nullptr), h);
  }
  EXPECT_EQ(places::PlaceCarousel::cacheSize(), 2);
  // No photo: no picture height; one photo gives every card the slot.
  EXPECT_EQ(h, std::max(places::PlaceCard::bodyHeight(list[0], nullptr, 280), places::PlaceCard::bodyHeight(list[1], nullptr, 280)));
  list[0].photo = QStringLiteral("https://p.test/a.jpg");
  EXPECT_EQ(places::PlaceCarousel::heightFor(&window, list, 280, nullptr), h + places::PlaceCard::kPhotoHeight);
  for (int w = 100; w < 200; ++w) places::PlaceCarousel::heightFor(&window, list, w, nullptr);
  EXPECT_EQ(places::PlaceCarousel::cacheSize(), 64);
  // A card width below 80 still measures at 60.
  EXPECT_EQ(places::PlaceCard::bodyHeight(list[1], nullptr, 40), places::PlaceCard::bodyHeight(list[1], nullptr, 79));
}

TEST(PlaceExtra, WatchSendsOnceAndComesBackAfterAFailure) {
  QWidget window;
  window.show();
  std::vector<QString> sent;
  bool answer = false;
  feed::RichBlockContext env;
  env.messageId = QStringLiteral("m-watch");
  env.last = true;
  env.send = [&](QString text) -> QCoro::Task<bool> {
    sent.push_back(text);
    co_return answer;
  };
  const rich::RichPlace hotel = place(R"({"name":"Мир","kind":"hotel","stars":2,"price_night":"7000 ₽"})");
  places::PlaceExtra extra(env, hotel, 3, &window);
  EXPECT_EQ(extra.starsLabel(), QStringLiteral("2 звезды, от 7000 ₽ / ночь"));
  ASSERT_TRUE(extra.watchButton());
  QTest::mouseClick(extra.watchButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return extra.watchButton()->label() == QStringLiteral("Следить за ценой"); }));
  EXPECT_EQ(sent.size(), 1u);
  answer = true;
  platform::quietly(extra.watch());
  platform::quietly(extra.watch());
  ASSERT_TRUE(spinUntil([&] { return sent.size() == 2; }));
  EXPECT_EQ(extra.watchButton()->label(), QStringLiteral("Отправлено"));
  EXPECT_EQ(sent.size(), 2u);
  // Streaming, older or archived replies offer no watch on a hotel not sent.
  const rich::RichPlace other = place(R"({"name":"Лес","kind":"hotel"})");
  for (auto change : {+[](feed::RichBlockContext& e) { e.live = true; }, +[](feed::RichBlockContext& e) { e.last = false; },
                      +[](feed::RichBlockContext& e) { e.send = nullptr; }}) {
    feed::RichBlockContext changed = env;
    changed.messageId = QStringLiteral("m-fresh");
    change(changed);
    EXPECT_FALSE(places::PlaceExtra::hasWatch(changed, other));
  }
  // The request made the reply an older one: the sent hotel keeps "Отправлено",
  // and its other hotels still offer the watch; another older reply does not.
  feed::RichBlockContext older = env;
  older.last = false;
  places::PlaceExtra again(older, hotel, 3, &window);
  ASSERT_TRUE(again.watchButton());
  EXPECT_EQ(again.watchButton()->label(), QStringLiteral("Отправлено"));
  places::PlaceExtra sibling(older, other, 3, &window);
  ASSERT_TRUE(sibling.watchButton());
  EXPECT_EQ(sibling.watchButton()->label(), QStringLiteral("Следить за ценой"));
  feed::RichBlockContext elsewhere = older;
  elsewhere.messageId = QStringLiteral("m-other");
  EXPECT_FALSE(places::PlaceExtra::hasWatch(elsewhere, other));
  places::PlaceExtra::watched().clear();
}

// Buttons that do not fit the card scroll, and the cut end fades into the card.
TEST(PlaceExtra, ActionsBeyondTheCardFadeAtItsEdge) {
  QWidget window;
  window.show();
  feed::RichBlockContext env;
  env.messageId = QStringLiteral("m-fade");
  env.last = true;
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  const rich::RichPlace hotel = place(R"({"name":"Мир","kind":"hotel","stars":5,"price_night":"от 28 000 ₽",
      "booking":[{"label":"Ctrip","url":"https://ctrip.com/h/1"}]})");
  places::PlaceExtra extra(env, hotel, 3, &window);
  extra.resize(220, extra.heightForWidth(220));
  extra.show();
  uitest::settle();
  auto* strip = extra.findChild<QScrollArea*>(QStringLiteral("place-actions"));
  ASSERT_TRUE(strip);
  QWidget* more = strip->findChild<QWidget*>(QStringLiteral("place-actions-more"));
  QWidget* before = strip->findChild<QWidget*>(QStringLiteral("place-actions-before"));
  ASSERT_TRUE(more && before);
  ASSERT_GT(strip->horizontalScrollBar()->maximum(), 0) << "two buttons do not fit 220 px";
  EXPECT_TRUE(more->isVisible());
  EXPECT_FALSE(before->isVisible());
  EXPECT_EQ(more->geometry().right(), strip->width() - 1);
  strip->horizontalScrollBar()->setValue(strip->horizontalScrollBar()->maximum());
  EXPECT_FALSE(more->isVisible());
  EXPECT_TRUE(before->isVisible());
  // Room for both: no fade.
  extra.resize(600, extra.heightForWidth(600));
  uitest::settle();
  EXPECT_EQ(strip->horizontalScrollBar()->maximum(), 0);
  EXPECT_FALSE(more->isVisible());
  EXPECT_FALSE(before->isVisible());
}

TEST(PlaceExtra, OneBookingLinkOpensAtOnce) {
  QWidget window;
  std::vector<QString> opened;
  feed::RichBlockContext env;
  env.openLink = [&](const QString& l) { opened.push_back(l); };
  places::PlaceExtra food(env, place(R"({"name":"Дом","kind":"food","stars":3,"booking":[{"url":"https://www.b.test/x"}]})"), 3, &window);
  ASSERT_TRUE(food.bookButton());  // food with stars counts as a hotel
  vtest::runTask(food.book());
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("https://www.b.test/x")});
  // A hotel without stars or night price: no stars line, but the booking.
  places::PlaceExtra plain(env, place(R"({"name":"Б","kind":"hotel","booking":[{"url":"https://b.test/"}]})"), 3, &window);
  EXPECT_TRUE(plain.bookButton());
  EXPECT_FALSE(plain.findChild<QWidget*>(QStringLiteral("place-hotel")));
}

// ---- The block and the full-screen map --------------------------------------------------------

class PlacesView : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    maps::MapLang::instance().reset();
    fake = std::make_unique<vtest::FakeMaps>(*auth);
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    env.api = shared;
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    view.reset();
    fake->releaseAll();
    server.stop();
    shared.reset();
    maps::MapLang::instance().reset();
    ApiFixture::TearDown();
  }
  void show(const QString& body) {
    view = std::make_unique<places::PlacesBlockView>(env, rich::PlacesBlock::parse(body), &window);
    view->resize(680, view->heightForWidth(680));
    view->show();
  }
  std::unique_ptr<vtest::FakeMaps> fake;
  std::shared_ptr<Api> shared;
  feed::RichBlockContext env;
  QWidget window;
  std::unique_ptr<places::PlacesBlockView> view;
};

QString walk(int n) {
  QStringList items;
  for (int i = 0; i < n; ++i) items << QStringLiteral(R"({"name":"Место %1","lat":%2,"lon":37.6})").arg(i + 1).arg(55.70 + i * 0.01);
  return QStringLiteral(R"({"title":"Прогулка","places":[%1]})").arg(items.join(u','));
}

// A sent price watch is kept with the chat's block states on the server: a
// later run (a new client) shows "Отправлено" on the same hotel.
TEST_F(PlacesView, ASentWatchIsKeptWithTheChat) {
  vtest::FakeRich rich(*auth);
  rich.chatsFrom([](const std::string& message) { return message == "m-hotel" ? std::string("c1") : std::string(); });
  feed::RichBlockContext e = env;
  e.threadId = QStringLiteral("c1");
  e.messageId = QStringLiteral("m-hotel");
  e.last = true;
  e.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  const rich::RichPlace hotel = place(R"({"name":"Мир","kind":"hotel"})");
  places::PlaceExtra extra(e, hotel, 3, &window);
  ASSERT_TRUE(extra.watchButton());
  vtest::runTask(extra.watch());
  EXPECT_EQ(extra.watchButton()->label(), QStringLiteral("Отправлено"));
  EXPECT_TRUE(places::PlaceExtra::watched().empty()) << "nothing left in the process-wide set";
  const auto kept = rich.state("m-hotel", "place-watch");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["sent"], vtest::FakeJson::array({"Мир"}));

  std::shared_ptr<Api> later(makeApi().release());
  signIn(*later);
  feed::RichBlockContext after = e;
  after.api = later;
  after.last = false;
  places::PlaceExtra again(after, hotel, 3, &window);
  ASSERT_TRUE(spinUntil([&] { return again.watchButton() && again.watchButton()->label() == QStringLiteral("Отправлено"); }));
  rich.releaseAll();
}

TEST_F(PlacesView, LoadsThenSelectsBetweenMapAndCarousel) {
  fake->holdNext(vtest::FakeMaps::kResolve);
  show(walk(6));
  EXPECT_TRUE(view->loading());
  EXPECT_FALSE(view->topBar()->isVisible());
  EXPECT_FALSE(view->carousel()->card(0)->onTap);
  ASSERT_TRUE(spinUntil([&] { return fake->held(vtest::FakeMaps::kResolve) == 1; }));
  fake->release(vtest::FakeMaps::kResolve);
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  EXPECT_TRUE(view->mapShown());
  EXPECT_TRUE(view->topBar()->isVisible());
  EXPECT_EQ(view->model().points.size(), 6u);
  AppMotion::setDisableAnimations(&window, true);
  view->tapPin(4);
  const int w = view->carousel()->cardWidth();
  ASSERT_TRUE(spinUntil([&] { return view->carousel()->offset() == std::min(4 * (w + 10) - 14, view->carousel()->maxOffset()); }));
  EXPECT_TRUE(view->carousel()->card(4)->selected());
  // The strip under the cards paints no background of its own over the card's.
  EXPECT_FALSE(view->carousel()->widget()->autoFillBackground());
  EXPECT_EQ(places::MapActionBar::selectedLineOf(*view->session()), QStringLiteral("5. Место 5"));
  QDir().mkpath(uitest::artifactDir());
  view->resize(680, view->heightForWidth(680));
  uitest::settle();
  view->grab().save(uitest::artifactDir() + QStringLiteral("/places_block.png"));
  // The same body again neither resolves nor resets the selection.
  view->setBlock(rich::PlacesBlock::parse(walk(6)));
  EXPECT_EQ(view->generation(), 1);
  EXPECT_EQ(view->session()->selected(), 4);
}

// Every stop of the block says what it does and to which place.
TEST_F(PlacesView, EveryStopNamesItsActionAndItsPlace) {
  show(walk(2));
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  view->resize(680, view->heightForWidth(680));
  uitest::settle();
  QStringList names;
  for (QWidget* w : tabStopsIn(view.get())) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(node);
    const QString name = node->text(QAccessible::Name);
    EXPECT_FALSE(name.trimmed().isEmpty()) << "a silent stop: " << w->metaObject()->className() << " "
                                           << w->objectName().toStdString();
    names << name;
  }
  for (const char* name : {"Развернуть карту", "На карте: Место 1", "На карте: Место 2"})
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name << " in " << names.join(" | ").toStdString();
  EXPECT_EQ(names.removeDuplicates(), 0) << names.join(" | ").toStdString();
}

// The feed's card is painted still, with no widgets, at the live card's
// height in each of its first looks; its keyboard stop brings the live card
// with the focus on its first control.
TEST_F(PlacesView, TheStillCardTakesTheLiveCardsPlaceAndWakesAfterItsFrame) {
  const auto block = rich::PlacesBlock::parse(walk(6));
  feed::RichBlockContext offline;
  // Not asked yet: the map's box alone; then the answer known: the map and its bars.
  for (const bool known : {false, true}) {
    for (const feed::RichBlockContext& e : {env, offline})
      for (const int width : {720, 380}) {
        const char* what = !e.api ? "no server" : known ? "answer known" : "loading";
        auto card = std::make_shared<places::PlacesCard>(e, block);
        const qreal still = card->size(width).height();
        EXPECT_FALSE(card->view()) << what;
        card->makeLive();
        const qreal live = card->size(width).height();
        ASSERT_TRUE(card->view()) << what;
        EXPECT_EQ(card->view()->mapShown(), known || !e.api) << what;  // the places' own coordinates
        EXPECT_EQ(card->view()->loading(), !known && e.api) << what;
        EXPECT_EQ(still, live) << what << " at " << width;
      }
    // A view that asks keeps its answer for the next looks.
    show(walk(6));
    ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  }

  auto card = std::make_shared<places::PlacesCard>(env, block);
  const QSizeF size = card->size(720);
  card->place(&window, QRectF(QPointF(), size));
  QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  std::vector<feed::AccessibleNode> nodes;
  feed::PaintEnv paintEnv;
  paintEnv.accessible = &nodes;
  card->paint(p, QPointF(), paintEnv);
  p.end();
  QDir().mkpath(uitest::artifactDir());
  image.save(uitest::artifactDir() + QStringLiteral("/places_still.png"));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, QStringLiteral("Прогулка: Место 1, Место 2, Место 3, Место 4, Место 5, Место 6"));
  ASSERT_TRUE(nodes[0].press && !nodes[0].widget);
  nodes[0].press();
  ASSERT_TRUE(card->view());
  EXPECT_EQ(card->size(720), size);
  card->place(&window, QRectF(QPointF(), size));
  ASSERT_TRUE(card->view()->isVisible());
  QWidget* focused = window.focusWidget();
  EXPECT_TRUE(focused && card->view()->isAncestorOf(focused));
  // The pointer coming over a still card brings the live one as well.
  auto hovered = std::make_shared<places::PlacesCard>(env, block);
  hovered->size(720);
  const std::optional<feed::Hit> hit = hovered->hitTest(QPointF(300, 200));
  ASSERT_TRUE(hit && hit->enter);
  hit->enter(&window, QPoint());
  EXPECT_TRUE(hovered->live() && hovered->view());
  // Left alone, a still card comes live right after the frame that showed it.
  auto painted = std::make_shared<places::PlacesCard>(env, block);
  painted->place(&window, QRectF(QPointF(), painted->size(720)));
  QPainter shown(&image);
  painted->paint(shown, QPointF(), feed::PaintEnv());
  shown.end();
  EXPECT_FALSE(painted->live());
  EXPECT_TRUE(spinUntil([&] { return painted->live() && painted->view(); }));
  // It loads left of the window, never painted there, and shows first as the
  // picture it rests as, its hidden widget where the card is.
  EXPECT_LT(painted->view()->geometry().right(), 0);
  ASSERT_TRUE(spinUntil([&] { return painted->resting(); }));
  EXPECT_FALSE(painted->view()->isVisible());
  EXPECT_EQ(painted->view()->geometry().topLeft(), QPoint(0, 0));
  EXPECT_TRUE(painted->view()->answer().has_value());
  // The pointer coming over it while it loads brings it in at once (other
  // places: the picture of these is kept now).
  auto loading = std::make_shared<places::PlacesCard>(env, rich::PlacesBlock::parse(walk(5)));
  loading->place(&window, QRectF(QPointF(), loading->size(720)));
  QPainter looked(&image);
  loading->paint(looked, QPointF(), feed::PaintEnv());
  looked.end();
  ASSERT_TRUE(spinUntil([&] { return loading->live() && loading->view(); }));
  const std::optional<feed::Hit> over = loading->hitTest(QPointF(300, 200));
  ASSERT_TRUE(over && over->enter);
  over->enter(&window, QPoint());
  EXPECT_TRUE(loading->view()->isVisible());
  EXPECT_EQ(loading->view()->geometry().topLeft(), QPoint(0, 0));
  // Live, the stop hands the keyboard to the view's own controls.
  nodes.clear();
  QPainter again(&image);
  card->paint(again, QPointF(), paintEnv);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].widget.data(), card->view());
}

// The picture a card first rested as, before anyone reached it, is what the
// same places show next time, with no widget made; the pointer still brings
// the live card at once. A change of the saved spots forgets the pictures.
TEST_F(PlacesView, PlacesShownAgainPaintThePictureTheyRestedAs) {
  const auto frameOf = [&](places::PlacesCard& card) {
    const QSizeF size = card.size(720);
    card.place(&window, QRectF(QPointF(), size));
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    card.paint(p, QPointF(), feed::PaintEnv());
    return image;
  };
  show(walk(4));  // the places known: the card is as tall live as still
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  view.reset();
  auto first = std::make_shared<places::PlacesCard>(env, rich::PlacesBlock::parse(walk(4)));
  const QImage still = frameOf(*first);
  ASSERT_TRUE(spinUntil([&] { return first->resting(); }));
  const QImage rested = frameOf(*first);
  EXPECT_NE(rested, still);  // the live card's picture, not the still form
  auto again = std::make_shared<places::PlacesCard>(env, rich::PlacesBlock::parse(walk(4)));
  EXPECT_EQ(frameOf(*again), rested);
  uitest::settle();
  EXPECT_FALSE(again->live() || again->view());
  const std::optional<feed::Hit> hit = again->hitTest(QPointF(300, 200));
  ASSERT_TRUE(hit && hit->enter);
  hit->enter(&window, QPoint());
  ASSERT_TRUE(again->live() && again->view());
  again->place(&window, QRectF(QPointF(), again->size(720)));
  EXPECT_TRUE(again->view()->isVisible());
  // A card showing the picture when it is forgotten paints anew and comes live.
  auto third = std::make_shared<places::PlacesCard>(env, rich::PlacesBlock::parse(walk(4)));
  EXPECT_EQ(frameOf(*third), rested);
  ASSERT_EQ(places::PlacesKept::of(shared).pictures(), 1);
  vtest::runTask(maps::SavedSpots::of(shared).save(QStringLiteral("home"), maps::SavedSpot{
      QStringLiteral("home"), QStringLiteral("Дом"), QStringLiteral("ул. Ленина, 1"), 55.75, 37.61}));
  EXPECT_EQ(places::PlacesKept::of(shared).pictures(), 0);
  EXPECT_NE(frameOf(*third), rested);
  EXPECT_TRUE(spinUntil([&] { return third->live(); }));
}

// Leaving a chat drops the pictures of its cards once its views have gone;
// one the next chat's card asked for since stays.
TEST_F(PlacesView, ALeftChatsPicturesGoWithItsViews) {
  places::PlacesKept& kept = places::PlacesKept::of(shared);
  kept.keepPicture(QStringLiteral("left"), QPixmap(40, 30));
  kept.keepPicture(QStringLiteral("both"), QPixmap(40, 30));
  platform::giveBackFreedHeapLater(std::size_t(1) << 40);
  kept.keepPicture(QStringLiteral("next"), QPixmap(40, 30));
  ASSERT_TRUE(kept.picture(QStringLiteral("both")));
  ASSERT_TRUE(spinUntil([&] { return kept.pictures() == 2; }));
  EXPECT_FALSE(kept.picture(QStringLiteral("left")));
  EXPECT_TRUE(kept.picture(QStringLiteral("both")));
  EXPECT_TRUE(kept.picture(QStringLiteral("next")));
}

// The view is not at rest while the saved spots are asked for: the picture
// it rests as shows them.
TEST_F(PlacesView, RestsOnlyOnceTheSavedSpotsHaveCome) {
  fake->holdNext(vtest::FakeMaps::kSaved);
  show(walk(2));
  ASSERT_TRUE(spinUntil([&] {
    const maps::TileMapView* tiles = view->map() ? view->map()->view() : nullptr;
    return fake->held(vtest::FakeMaps::kSaved) == 1 && view->answer() && tiles && tiles->pendingTiles() == 0 &&
           tiles->unheldTiles() == 0 && !view->carousel()->moving();
  }));
  uitest::settle();
  EXPECT_FALSE(view->settled());
  fake->release(vtest::FakeMaps::kSaved);
  EXPECT_TRUE(spinUntil([&] { return view->settled(); }));
}

// A hotel's photo still on its way keeps the card from resting: the picture
// it rests as shows the photo, never its grey placeholder.
TEST_F(PlacesView, RestsOnlyOnceItsPhotosAreIn) {
  vtest::FakeLinkPreview previews(*auth);
  const std::string photo = "https://pics.test/hotel.png";
  previews.setImage(photo, vtest::demoPreviewPng(192, 224), "c1");
  previews.holdPreview(photo);
  env.threadId = QStringLiteral("c1");
  show(QStringLiteral(R"({"title":"Отели","places":[{"name":"Отель у моря","kind":"hotel","lat":55.7,"lon":37.6,)"
                      R"("photo":"https://pics.test/hotel.png"}]})"));
  ASSERT_TRUE(spinUntil([&] {
    const maps::TileMapView* tiles = view->map() ? view->map()->view() : nullptr;
    return previews.held(photo) == 1 && view->answer() && tiles && tiles->pendingTiles() == 0 &&
           tiles->unheldTiles() == 0 && !view->carousel()->moving();
  }));
  uitest::settle();
  EXPECT_FALSE(view->settled());
  previews.release(photo);
  ASSERT_TRUE(spinUntil([&] { return view->settled(); }));
  auto* pane = view->findChild<feed::BlockPane*>(QStringLiteral("place-picture"));
  ASSERT_TRUE(pane);
  const auto* image = dynamic_cast<const rich::WebImage*>(pane->block());
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->shown().isNull()) << "decoded before the card may rest";
}

// A resolve the server refused is not asked again for the same places: the
// next view falls back to their own coordinates at once. A failure on the
// way is asked again.
TEST_F(PlacesView, ARefusedResolveIsNotAskedAgain) {
  struct Row {
    const char* name;
    int status;
    std::size_t asked;
  };
  for (const Row& row : {Row{"refused", 404, 1}, Row{"bad gateway", 502, 2}}) {
    const QString body = walk(3).replace(QStringLiteral("Прогулка"), QString::fromUtf8(row.name));
    server.clearRequests();
    fake->failRoute(vtest::FakeMaps::kResolve, row.status, "failed", int(row.asked));
    for (int i = 0; i < 2; ++i) {
      show(body);
      ASSERT_TRUE(spinUntil([&] { return view->failed(); })) << row.name;
      EXPECT_TRUE(view->mapShown()) << row.name;
    }
    EXPECT_EQ(server.requestCount("/v1/maps/resolve"), row.asked) << row.name;
  }
}

TEST_F(PlacesView, AnAnswerAfterABodyChangeIsDropped) {
  fake->holdNext(vtest::FakeMaps::kResolve);
  show(QStringLiteral(R"({"places":[{"name":"Парк Горького"}]})"));
  ASSERT_TRUE(spinUntil([&] { return fake->held(vtest::FakeMaps::kResolve) == 1; }));
  view->setBlock(rich::PlacesBlock::parse(QStringLiteral(R"({"places":[{"name":"Лувр"},{"name":"Нигде"}]})")));
  EXPECT_EQ(view->generation(), 2);
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  fake->release(vtest::FakeMaps::kResolve);
  QTest::qWait(0);
  EXPECT_EQ(view->answer()->places.size(), 2u);
  EXPECT_EQ(view->model().points.size(), 1u);  // "Нигде" is not found
  EXPECT_FALSE(view->carousel()->card(1)->onTap);
}

TEST_F(PlacesView, OddResolveAnswers) {
  // Wrong types: the answer is refused and the block falls back to its own points.
  fake->answerWith(vtest::FakeMaps::kResolve, R"({"places":"many","route":7})");
  show(QStringLiteral(R"({"places":[{"name":"A","lat":55.7,"lon":37.6},{"name":"B"}]})"));
  ASSERT_TRUE(spinUntil([&] { return !view->loading(); }));
  EXPECT_EQ(view->model().points.size(), 1u);
  EXPECT_TRUE(view->mapShown());
  // Ten thousand places for a block of two: only the block's indices count.
  std::string many = R"({"places":[)";
  for (int i = 0; i < 10000; ++i) many += (i ? "," : "") + std::string(R"({"i":)") + std::to_string(i) + R"(,"lat":31.2,"lon":121.4,"found":"x"})";
  fake->answerWith(vtest::FakeMaps::kResolve, many + "]}");
  view->setBlock(rich::PlacesBlock::parse(QStringLiteral(R"({"places":[{"name":"C"},{"name":"D"}]})")));
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  EXPECT_EQ(view->model().points.size(), 2u);
  EXPECT_EQ(view->carousel()->cardCount(), 2);
  // A fence of 200,001 characters: its name is cut to 120.
  const auto big = rich::PlacesBlock::parse(QStringLiteral(R"({"places":[{"name":")") + QString(200001, u'x') + QStringLiteral(R"("}]})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->places[0].name.size(), 120);
}

TEST_F(PlacesView, AFailedResolveWithoutCoordinatesShowsNoMap) {
  fake->failRoute(vtest::FakeMaps::kResolve, 502);
  show(QStringLiteral(R"({"places":[{"name":"Парк Горького"}]})"));
  ASSERT_TRUE(spinUntil([&] { return view->failed(); }));
  EXPECT_FALSE(view->mapShown());
  EXPECT_FALSE(view->expandButton()->isVisible());
  EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("places-map-box"))->isVisible());
}

TEST_F(PlacesView, TheFullScreenPagerTurnsWithoutSelectingWhatItPasses) {
  show(walk(6));
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  view->session()->select(1);
  auto screen = std::make_unique<places::PlacesMapScreen>(env, view->session(), std::nullopt, &window);
  screen->resize(900, 800);
  screen->show();
  EXPECT_EQ(screen->page(), 1);
  std::vector<int> selections;
  QObject::connect(view->session().get(), &places::PlacesMapSession::changed, screen.get(), [&] {
    if (auto s = view->session()->selected(); s && (selections.empty() || selections.back() != *s)) selections.push_back(*s);
  });
  view->session()->select(5);
  ASSERT_TRUE(spinUntil([&] { return screen->page() == 5 && !screen->turnTarget(); }));
  EXPECT_EQ(selections, std::vector<int>{5});
  EXPECT_TRUE(screen->card(5)->selected());
  EXPECT_FALSE(screen->card(2)->selected());
  QDir().mkpath(uitest::artifactDir());
  screen->grab().save(uitest::artifactDir() + QStringLiteral("/places_map_screen.png"));
  // A swipe to card 3 selects it.
  screen->pageChanged(3);
  EXPECT_EQ(view->session()->selected(), 3);
  screen.reset();
  EXPECT_FALSE(view->session()->disposed());
}

// "Развернуть" with the fifth place selected opens the full-screen map on
// it: its card, its selection, and its marker in the room the panels leave.
TEST_F(PlacesView, TheFullScreenMapOpensOnTheSelectedPlace) {
  show(walk(6));
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  AppMotion::setDisableAnimations(&window, true);
  view->session()->select(4);
  std::vector<int> selections;
  QObject::connect(view->session().get(), &places::PlacesMapSession::changed, &window, [&] {
    if (auto s = view->session()->selected(); s && (selections.empty() || selections.back() != *s)) selections.push_back(*s);
  });
  QTest::mouseClick(view->expandButton(), Qt::LeftButton, {}, view->expandButton()->rect().center());
  const auto find = [&]() -> places::PlacesMapScreen* {
    return dynamic_cast<places::PlacesMapScreen*>(window.findChild<QWidget*>(QStringLiteral("places-map-screen")));
  };
  places::PlacesMapScreen* screen = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (screen = find()) && screen->isVisible(); }));
  uitest::settle();
  ASSERT_TRUE(spinUntil([&] { return screen->map()->view()->camera().zoom >= places::PlacesMapSession::kPlaceZoom - 0.01; }));
  uitest::settle();
  EXPECT_EQ(screen->page(), 4);
  EXPECT_EQ(view->session()->selected(), 4);
  EXPECT_TRUE(selections.empty() || selections == std::vector<int>{4}) << "no other place was selected on the way";
  EXPECT_EQ(screen->pager()->horizontalScrollBar()->value(), 4 * screen->cardWidth());
  const QPointF marker = screen->map()->view()->toScreen(*view->session()->selectedPoint());
  const QRect free(48, 150, screen->width() - 96, screen->height() - 150 - (screen->cardsHeight() + 90 + 40));
  EXPECT_TRUE(free.contains(marker.toPoint())) << marker.x() << "," << marker.y();
  QDir().mkpath(uitest::artifactDir());
  screen->grab().save(uitest::artifactDir() + QStringLiteral("/places_map_screen_selected.png"));
  QTest::keyClick(screen, Qt::Key_Escape);
  ASSERT_TRUE(spinUntil([&] { return !find(); }));
}

TEST(MapActionBar, TilesEaseIntoTheirActiveLookOnTheMotionClock) {
  core::ManualClock clock(100);
  QWidget host;
  places::ActionTile tile(QStringLiteral("route"), QStringLiteral("route"), QStringLiteral("Маршрут"),
                          QStringLiteral("Маршрут от дома или работы"), &host, &clock);
  // The first look is taken at once, a change eases.
  tile.set([] {}, false, false);
  EXPECT_EQ(tile.shownActive(), 0);
  tile.set([] {}, true, false);
  EXPECT_EQ(tile.shownActive(), 0);
  clock.advance(75);
  EXPECT_GT(tile.shownActive(), 0.8);
  EXPECT_LT(tile.shownActive(), 1);
  clock.advance(75);
  EXPECT_EQ(tile.shownActive(), 1);
  AppMotion::setDisableAnimations(&host, true);
  tile.set([] {}, false, false);
  EXPECT_EQ(tile.shownActive(), 0);
}

TEST(PlacesMapScreen, SnapTargets) {
  struct Case {
    const char* name;
    int from;
    double value, dx;
    int want;
  } cases[] = {{"a nudge stays", 2, 2 * 300 + 40, -40, 2},     {"a fifth turns one on", 2, 2 * 300 + 70, -70, 3},
               {"and one back", 2, 2 * 300 - 70, 70, 1},         {"past half is the nearest", 2, 2 * 300 + 400, -400, 3},
               {"a long way is the nearest", 1, 4 * 300 + 10, -910, 4}, {"not before the first", 0, -50, 50, 0},
               {"not past the last", 5, 5 * 300 + 90, -90, 5}};
  for (const Case& c : cases) EXPECT_EQ(places::PlacesMapScreen::snapTarget(c.from, c.value, c.dx, 300, 6), c.want) << c.name;
}

TEST_F(PlacesView, DraggingTheCardsSnapsToOneAndTapsNothing) {
  show(walk(6));
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  AppMotion::setDisableAnimations(&window, true);
  auto screen = std::make_unique<places::PlacesMapScreen>(env, view->session(), 1, &window);
  screen->resize(900, 800);
  screen->show();
  ASSERT_TRUE(spinUntil([&] { return view->session()->selected() == 1; }));
  const int step = screen->cardWidth();
  QScrollBar* bar = screen->pager()->horizontalScrollBar();
  EXPECT_EQ(bar->value(), step);
  // Drag card 2 a third of a card to the left: the pager follows, then rests on card 3.
  // The pointer moves on the screen; the card under it moves with the pager.
  QWidget* card = screen->card(1);
  const QPoint at = card->mapToGlobal(card->rect().center());
  const QPoint to = at - QPoint(step / 3, 0);
  QTest::mousePress(card, Qt::LeftButton, {}, card->mapFromGlobal(at));
  QTest::mouseMove(card, card->mapFromGlobal(at - QPoint(step / 6, 0)));
  QTest::mouseMove(card, card->mapFromGlobal(to));
  EXPECT_EQ(bar->value(), step + step / 3);
  QTest::mouseRelease(card, Qt::LeftButton, {}, card->mapFromGlobal(to));
  EXPECT_EQ(bar->value(), 2 * step);
  EXPECT_EQ(screen->page(), 2);
  EXPECT_EQ(view->session()->selected(), 2);
  // A press without a drag is the card's own tap.
  QWidget* next = screen->card(3);
  QTest::mouseClick(next, Qt::LeftButton, {}, next->rect().center());
  EXPECT_EQ(view->session()->selected(), 3);
  EXPECT_EQ(bar->value(), 2 * step);
  screen.reset();
}

// Each outside-app tile opens its link through the session's desktop (a
// recording launcher here) or says why not.
TEST_F(PlacesView, EveryMapTileOpensItsAppOrSaysWhy) {
  QStringList opened;
  bool refuse = false;
  platform::Desktop desktop;
  desktop.openGoogleWorkspaceMobile = nullptr;
  desktop.openExternal = [&](const QUrl& url) {
    opened << url.toString(QUrl::FullyEncoded);
    return !refuse;
  };
  AppState state(shared);
  state.desktop = &desktop;
  env.appState = &state;
  std::vector<std::pair<QString, bool>> said;
  env.say = [&](const QString& text, bool bad) { said.push_back({text, bad}); };
  const QString moscow = QStringLiteral(R"({"places":[{"name":"Парк","lat":55.7,"lon":37.6}]})");
  const QString shanghai =
      QStringLiteral(R"({"places":[{"name":"Café & Bar","lat":31.24,"lon":121.49,"address":"Чжуншань, 1","city":"Шанхай"}]})");
  const QString paris = QStringLiteral(R"({"places":[{"name":"Лувр","lat":48.86,"lon":2.34}]})");
  const QString wgs = QStringLiteral("https://uri.amap.com/marker?position=121.490000,31.240000&name=Caf%C3%A9%20%26%20Bar&coordinate=wgs84");
  const QString hint = QStringLiteral("В Amap нажмите «分享» → «发送到车» — место уйдёт в машину");
  struct Case {
    const char* name;
    QString body;
    const char* tile;
    bool refuse;
    QString link;  // the start of the link opened; empty: none
    QString notice;
    bool bad;
  } cases[] = {
      {"yandex", moscow, "yandex", false, QStringLiteral("https://yandex.ru/maps/?pt=37.600000,55.700000&z=16"), {}, false},
      {"yandex refused", moscow, "yandex", true, QStringLiteral("https://yandex.ru/"), QStringLiteral("Не получилось открыть Яндекс Карты"), true},
      {"2gis refused", moscow, "dgis", true, QStringLiteral("https://2gis.ru/geo/37.600000,55.700000"), QStringLiteral("Не получилось открыть 2ГИС"), true},
      {"google", paris, "google", false, QStringLiteral("https://www.google.com/maps/search/?api=1&query=48.860000,2.340000"), {}, false},
      {"google refused", paris, "google", true, QStringLiteral("https://www.google.com/"), QStringLiteral("Не получилось открыть Google Maps"), true},
      {"amap", shanghai, "amap", false, wgs, {}, false},
      {"amap refused", shanghai, "amap", true, wgs, QStringLiteral("Не получилось открыть Amap"), true},
      {"car", shanghai, "car", false, wgs, hint, false},
      {"car refused", shanghai, "car", true, wgs, QStringLiteral("Не получилось открыть Amap"), true},
      {"wechat", shanghai, "wechat", false, {}, QStringLiteral("Место скопировано — вставьте его в чат WeChat"), false},
  };
  for (const Case& c : cases) {
    show(c.body);
    ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); })) << c.name;
    view->session()->select(0);
    places::ActionTile* tile = view->actionBar()->tile(QString::fromLatin1(c.tile));
    ASSERT_TRUE(tile && tile->active()) << c.name;
    opened.clear();
    said.clear();
    refuse = c.refuse;
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    if (c.link.isEmpty()) {
      EXPECT_TRUE(opened.isEmpty()) << c.name;
    } else {
      ASSERT_EQ(opened.size(), 1) << c.name;
      EXPECT_TRUE(opened[0].startsWith(c.link)) << c.name << ": " << opened[0].toStdString();
    }
    if (c.notice.isEmpty()) {
      EXPECT_TRUE(said.empty()) << c.name;
    } else {
      ASSERT_EQ(said.size(), 1u) << c.name;
      EXPECT_EQ(said[0].first, c.notice) << c.name;
      EXPECT_EQ(said[0].second, c.bad) << c.name;
    }
  }
  // WeChat copied the name, the address line and the share link.
  const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("Café & Bar"));
  EXPECT_EQ(lines[1], QStringLiteral("Чжуншань, 1, Шанхай"));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("https://uri.amap.com/marker?position="))) << lines[2].toStdString();
  EXPECT_TRUE(lines[2].contains(QStringLiteral("&name=Caf%C3%A9+%26+Bar&src=Velmora&coordinate=gaode")));

  // With home as the origin, the tiles hand over the drive from it.
  show(moscow);
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  vtest::runTask(maps::SavedSpots::of(shared).save(QStringLiteral("home"), {QString(), QString(), QStringLiteral("Тверская, 1"), 55.765, 37.605}));
  view->session()->select(0);
  view->session()->toggleOrigin(QStringLiteral("home"));
  refuse = false;
  opened.clear();
  places::ActionTile* yandex = view->actionBar()->tile(QStringLiteral("yandex"));
  QTest::mouseClick(yandex, Qt::LeftButton, {}, yandex->rect().center());
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], QStringLiteral("https://yandex.ru/maps/?rtext=55.765000,37.605000~55.700000,37.600000&rtt=auto"));
  // «Ещё» offers the region's apps and opens the pick the same way.
  opened.clear();
  places::ActionTile* more = view->actionBar()->tile(QStringLiteral("maps"));
  QTest::mouseClick(more, Qt::LeftButton, {}, more->rect().center());
  QWidget* row = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (row = window.findChild<QWidget*>(QStringLiteral("menu-sheet-row-1"))) != nullptr; }));
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened[0], QStringLiteral("https://2gis.ru/routeSearch/rsType/car/from/37.605000,55.765000/to/37.600000,55.700000"));
  view.reset();
  env.appState = nullptr;
}

TEST_F(PlacesView, TheRouteTileWithoutASpotSetsUpHome) {
  show(walk(2));
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  ASSERT_TRUE(spinUntil([&] { return maps::SavedSpots::of(shared).loaded(); }));
  QPointer<places::PlacesMapSession> session(view->session().get());
  platform::quietly(places::routeAction(view.get(), session));
  auto setup = [&]() -> QWidget* {
    for (QWidget* w : window.findChildren<QWidget*>())
      if (dynamic_cast<places::SpotSetup*>(w)) return w;
    return nullptr;
  };
  ASSERT_TRUE(spinUntil([&] { return setup() != nullptr; }));
  AppModalHost::of(setup())->dismiss();
  ASSERT_TRUE(spinUntil([&] { return setup() == nullptr; }));
  EXPECT_FALSE(view->session()->routeShown());
}

TEST_F(PlacesView, LayerPillsByRegion) {
  show(walk(2));
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value(); }));
  places::PlacesMapSession& s = *view->session();
  auto labels = [&](bool floating) {
    QStringList out;
    for (const auto& o : places::layerPillsOf(s, floating).options) out << o.label;
    return out;
  };
  EXPECT_EQ(labels(false), (QStringList{QStringLiteral("Яндекс"), QStringLiteral("2ГИС")}));
  EXPECT_EQ(places::layerPillsOf(s, false).selected, QStringLiteral("yandex"));
  s.setBase(QStringLiteral("osm"));
  EXPECT_EQ(labels(false).size(), 3);
  EXPECT_EQ(places::layerPillsOf(s, false).selected, QStringLiteral("osm"));
  view->session()->select(0);
  EXPECT_TRUE(view->actionBar()->tile(QStringLiteral("route"))->active());
  EXPECT_EQ(view->actionBar()->tile(QStringLiteral("dgis"))->toolTip(), QStringLiteral("Открыть место или маршрут в 2ГИС"));
  EXPECT_EQ(view->topBar()->chip(QStringLiteral("home"))->icon(), QStringLiteral("plus"));
  // A bar narrower than its row scrolls it sideways; a wheel turned down goes on to the chat.
  places::MapTopBar narrow(view->session().get(), false, &window);
  narrow.resize(160, narrow.sizeHint().height());
  narrow.show();
  uitest::settle();
  ASSERT_GT(narrow.scrollRoom(), 0);
  auto wheel = [&](QPoint delta) {
    QWidget* viewport = narrow.findChild<QScrollArea*>()->viewport();
    QWheelEvent e(QPointF(80, 10), viewport->mapToGlobal(QPointF(80, 10)), {}, delta, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &e);
    return e.isAccepted();
  };
  EXPECT_FALSE(wheel(QPoint(0, -120)));
  EXPECT_EQ(narrow.scrolled(), 0);
  wheel(QPoint(-120, 0));
  EXPECT_GT(narrow.scrolled(), 0);
}

}  // namespace
namespace {

// The inline map opens on the fit of its places, at its own size.
TEST_F(PlacesView, TheInlineMapOpensOnItsPlaces) {
  show(QStringLiteral(R"({"places":[{"name":"The Peninsula Shanghai"},{"name":"Fairmont Peace Hotel"},)"
                      R"({"name":"W Shanghai – The Bund"},{"name":"Hotel Indigo Shanghai on the Bund"}]})"));
  ASSERT_TRUE(spinUntil([&] { return view->answer().has_value() && view->map(); }));
  EXPECT_EQ(view->session()->layerOf(false), QStringLiteral("amap"));
  EXPECT_EQ(view->model().points.size(), 4u);
  const auto fit = view->map()->initialFit();
  ASSERT_TRUE(fit);
  EXPECT_GT(fit->zoom, 12);
  EXPECT_NEAR(view->map()->view()->camera().zoom, fit->zoom, 0.01);
}

}  // namespace
