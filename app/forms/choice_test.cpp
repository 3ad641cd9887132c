#include <gtest/gtest.h>

#include "forms/choice.h"

namespace {

using forms::ChoiceBlock;
using forms::ChoiceQuestion;

QString q(const char* text) { return QString::fromUtf8(text); }

std::optional<ChoiceQuestion> question(const char* json) { return ChoiceQuestion::parse(Json::parse(json)); }

TEST(ChoiceParse, KeepsFiveQuestionsAndSkipsBrokenOnes) {
  QString body = QStringLiteral(R"({"questions":[{"q":""},7,)");
  for (int i = 0; i < 7; ++i) body += QStringLiteral(R"({"q":"Q%1","options":["a","b"]},)").arg(i);
  body.chop(1);
  body += QStringLiteral("]}");
  const auto block = ChoiceBlock::parse(body);
  ASSERT_TRUE(block);
  ASSERT_EQ(block->questions.size(), 5u);
  EXPECT_EQ(block->questions[0].q, QStringLiteral("Q0"));
  EXPECT_EQ(block->questions[4].q, QStringLiteral("Q4"));
  EXPECT_EQ(block->submit, q("Отправить"));
  EXPECT_TRUE(block->skip);
}

TEST(ChoiceParse, BodiesThatGiveNoBlock) {
  for (const char* body : {"[1,2]", R"({"questions":{}})", "{", R"({"questions":[]})",
                           R"({"questions":[{"q":"x","mode":"rank","options":["one"]}]})",
                           R"({"questions":[{"q":"x","options":["one"],"other":false}]})"})
    EXPECT_FALSE(ChoiceBlock::parse(QString::fromUtf8(body))) << body;
}

TEST(ChoiceParse, MaxAndMinAreClampedIntegers) {
  struct Case {
    const char* extra;
    int max, min;
  } cases[] = {
      {R"("max":10,"min":5)", 4, 4}, {R"("max":0)", 1, 1},    {"", 4, 1},
      {R"("min":2.5)", 4, 1},        {R"("max":2.0)", 4, 1}, {R"("max":1e308,"min":-3)", 4, 1},
      {R"("max":"3")", 4, 1},        {R"("max":2,"min":3)", 2, 2},
  };
  for (const Case& c : cases) {
    const std::string json = std::string(R"({"q":"x","mode":"multi","options":["a","b","c"])") +
                             (*c.extra ? "," : "") + c.extra + "}";
    const auto parsed = question(json.c_str());
    ASSERT_TRUE(parsed) << json;
    EXPECT_EQ(parsed->max, c.max) << json;
    EXPECT_EQ(parsed->min, c.min) << json;
  }
}

TEST(ChoiceParse, ModesOptionsAndCuts) {
  const auto upper = question(R"({"q":"x","mode":"Multi","options":["a","b"]})");
  EXPECT_EQ(upper->mode, QStringLiteral("single"));
  const auto rank = question(R"({"q":"x","mode":"rank","options":["a","b"],"other":true})");
  EXPECT_FALSE(rank->other);

  Json many = Json::parse(R"({"q":"x","options":["", 3, {"label":5,"hint":"h"}]})");
  for (int i = 0; i < 15; ++i) many["options"].push_back("o" + std::to_string(i));
  const auto cut = ChoiceQuestion::parse(many);
  ASSERT_EQ(cut->options.size(), 12u);
  EXPECT_EQ(cut->options[0].label, QStringLiteral("o0"));

  const std::string l80(80, 'a'), l81(81, 'b'), h161(161, 'c');
  const auto lengths = ChoiceQuestion::parse(
      Json{{"q", "x"}, {"options", Json::array({l80, Json{{"label", l81}, {"hint", h161}}})}});
  EXPECT_EQ(lengths->options[0].label.size(), 80);
  EXPECT_EQ(lengths->options[1].label, QString(79, 'b') + QChar(0x2026));
  EXPECT_EQ(lengths->options[1].hint, QString(159, 'c') + QChar(0x2026));

  const auto block = ChoiceBlock::parse(
      QStringLiteral(R"({"submit":"   ","skip":"no","questions":[{"q":"x","options":["a"]}]})"));
  EXPECT_EQ(block->submit, q("Отправить"));
  EXPECT_TRUE(block->skip);
  EXPECT_TRUE(block->questions[0].other);  // one option stands with the free answer
  const auto longSubmit = ChoiceBlock::parse(
      QStringLiteral(R"({"skip":false,"submit":"%1","questions":[{"q":"x","options":["a"]}]})").arg(QString(31, 'z')));
  EXPECT_EQ(longSubmit->submit, QString(29, 'z') + QChar(0x2026));
  EXPECT_FALSE(longSubmit->skip);
}

TEST(ChoiceParse, HostileBodiesStayBounded) {
  Json many = Json{{"q", "x"}, {"options", Json::array()}, {"max", 1e308}, {"min", "NaN"}};
  for (int i = 0; i < 10000; ++i) many["options"].push_back("o" + std::to_string(i));
  const auto parsed = ChoiceQuestion::parse(many);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->options.size(), 12u);
  EXPECT_EQ(parsed->max, 13);
  EXPECT_EQ(parsed->min, 1);
  // Markup and direction marks are kept as text: the view never reads them as rich text.
  const QString odd = q("<b>жирный</b> \u202eтекст");
  const auto marked = ChoiceQuestion::parse(Json{{"q", odd.toStdString()}, {"options", {"<i>a</i>", "b"}}});
  EXPECT_EQ(marked->q, odd);
  EXPECT_EQ(marked->options[0].label, QStringLiteral("<i>a</i>"));
  EXPECT_FALSE(ChoiceBlock::parse(QString(200001, '[')));
}

TEST(ChoiceParse, AnEmojiAtTheCutIsNotSplit) {
  const QString label = QString(78, 'a') + q("😀😀");  // the cut falls inside the first emoji
  const auto parsed = ChoiceQuestion::parse(Json{{"q", "x"}, {"options", Json::array({label.toStdString(), "b"})}});
  const QString shown = parsed->options[0].label;
  EXPECT_EQ(shown, QString(78, 'a') + QChar(0x2026));
  EXPECT_FALSE(shown.toUtf8().contains("\xef\xbf\xbd"));
}

TEST(ChoiceText, AnswersAndMessages) {
  const auto rank = question(R"({"q":"Порядок","mode":"rank","options":["A","B","C"]})");
  EXPECT_EQ(forms::choiceAnswerText(*rank, {2, 0, 1}, {}, {}), QStringLiteral("1) C, 2) A, 3) B"));
  const auto multi = question(R"({"q":"Что","mode":"multi","options":["A","B","C"]})");
  EXPECT_EQ(forms::choiceAnswerText(*multi, {}, QStringLiteral("  X "), {1, 0}), QStringLiteral("B, A, X"));
  EXPECT_EQ(forms::choiceAnswerText(*multi, {}, {}, {2, 0}), QStringLiteral("C, A"));

  ChoiceBlock one;
  one.questions = {*multi};
  EXPECT_EQ(forms::choiceMessage(one, {QStringLiteral("B")}), QStringLiteral("B"));
  ChoiceBlock two;
  two.questions = {*multi, *rank};
  EXPECT_EQ(forms::choiceMessage(two, {QStringLiteral("B"), QStringLiteral("1) A")}),
            q("Что — B\nПорядок — 1) A"));
  EXPECT_EQ(forms::choiceSummary({QStringLiteral("B"), QStringLiteral("1) A")}), q("B · 1) A"));
}

}  // namespace
