// Slide decks: the strict body rules, and which links and "/work/" paths a
// deck may name.

#include "reply_cards/slides.h"

#include <gtest/gtest.h>

using namespace reply_cards;

namespace {

QString body(const Json& j) { return QString::fromStdString(j.dump()); }

Json deckOf(Json slide) { return {{"slides", Json::array({std::move(slide)})}}; }

TEST(SlidesBlock, StrictBodies) {
  Json many = {{"slides", Json::array()}};
  for (int i = 0; i < 31; ++i) many["slides"].push_back({{"title", "s"}});
  Json thirty = many;
  thirty["slides"].erase(thirty["slides"].begin());
  struct Case {
    const char* name;
    Json body;
    bool valid;
  } cases[] = {
      {"one slide", deckOf({{"title", "Итоги"}}), true},
      {"31 slides", many, false},
      {"30 slides", thirty, true},
      {"no slides", {{"slides", Json::array()}}, false},
      {"9 bullets", deckOf({{"title", "t"}, {"bullets", Json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9"})}}), false},
      {"bullet of 301", deckOf({{"title", "t"}, {"bullets", {"  " + std::string(301, 'x') + " "}}}), false},
      {"bullet of 300 padded", deckOf({{"title", "t"}, {"bullets", {"  " + std::string(300, 'x') + " "}}}), true},
      {"bullet not text", deckOf({{"title", "t"}, {"bullets", {5}}}), false},
      {"no title", deckOf({{"bullets", {"a"}}}), false},
      {"blank title", deckOf({{"title", "  "}}), false},
      {"slide is a text", {{"slides", {"Итоги"}}}, false},
      {"notes a number", deckOf({{"title", "t"}, {"notes", 5}}), false},
      {"notes of 1001", deckOf({{"title", "t"}, {"notes", std::string(1001, 'n')}}), false},
      {"null notes and bullets", deckOf({{"title", "t"}, {"notes", nullptr}, {"bullets", nullptr}}), true},
      {"deck title a number", {{"title", 123}, {"slides", {{{"title", "t"}}}}}, false},
      {"deck title of 201", {{"title", std::string(201, 'x')}, {"slides", {{{"title", "t"}}}}}, false},
      {"file .KEY", {{"file", "/work/deck.KEY"}, {"slides", {{{"title", "t"}}}}}, true},
      {"file .pdf", {{"file", "/work/talk.pdf"}, {"slides", {{{"title", "t"}}}}}, true},
      {"file .docx", {{"file", "/work/deck.docx"}, {"slides", {{{"title", "t"}}}}}, false},
      {"file a picture", {{"file", "/work/a.png"}, {"slides", {{{"title", "t"}}}}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SlidesBlock::parse(body(c.body)).has_value(), c.valid) << c.name;

  const auto d = SlidesBlock::parse(body({{"title", ""},
                                          {"slides", {{{"title", " Итоги "}, {"bullets", {" ", " рост "}}, {"notes", ""}}}}}));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->title);
  EXPECT_EQ(d->slides[0].title, QStringLiteral("Итоги"));
  EXPECT_EQ(d->slides[0].bullets, QStringList{QStringLiteral("рост")});
  EXPECT_FALSE(d->slides[0].notes);

  EXPECT_FALSE(SlidesBlock::parse(QString(40001, u' ')));
  EXPECT_FALSE(SlidesBlock::parse(QStringLiteral(R"({"slides": [{"title": "a\ud800"}]})")));
}

TEST(SlidesBlock, LinkRule) {
  struct Case {
    std::string link;
    bool picture;
  } cases[] = {
      {"/work/pics/A.PNG", true},
      {"/work/a.jpeg", true},
      {"/work/%2e%2e/x.png", true},  // stays encoded; the server refuses it
      {"https://cdn.example.ru:8443/s/1.png?x=1#y", true},
      {"https://example.ru", true},
      {"/work//a.png", false},
      {"/work/x/../a.png", false},
      {"/work/a.bmp", false},
      {"/work/a.png ", false},
      {"http://example.ru/a.png", false},
      {"https://example.ru/a b.png", false},
      {"https://user@example.ru/a.png", false},
      {"https://пример.рф/a.png", false},
      {"https://example.ru/a\u00a0.png", false},
      {"https://example.ru/{a}.png", false},
      {"/work/a.png\u2028", false},
      {"https://example.ru/" + std::string(981, 'a'), true},
      {"https://example.ru/" + std::string(982, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(slideLink(Json(c.link), SlideRef::picture), c.picture) << c.link;
  EXPECT_FALSE(slideLink(Json(5), SlideRef::picture));
  EXPECT_TRUE(slideLink(Json("/work/talk.odp"), SlideRef::deck));
  EXPECT_FALSE(slideLink(Json("/work/talk.odp"), SlideRef::picture));
}

}  // namespace
