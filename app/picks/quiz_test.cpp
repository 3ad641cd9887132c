#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "picks/quiz.h"
#include "picks/quiz_view.h"
#include "ui/ui_test_util.h"

namespace {

using namespace picks;

std::optional<QuizBlock> parse(const std::string& body) { return QuizBlock::parse(QString::fromStdString(body)); }

std::optional<int> answerOf(const std::string& options, const std::string& answer) {
  const auto b = parse(R"({"items": [{"q": "?", "options": )" + options + R"(, "answer": )" + answer + "}]}");
  if (!b) return std::nullopt;
  return b->questions[0].answer;
}

TEST(QuizBlock, ChoosesTheModeAndReadsAnswers) {
  EXPECT_TRUE(parse(R"({"items": [{"front": "a", "back": "b"}]})")->cardsMode);
  EXPECT_FALSE(parse(R"({"items": [{"q": "a", "options": ["x", "y"], "answer": 0}, {"front": "a", "back": "b"}]})")->cardsMode);
  EXPECT_FALSE(parse(R"({"items": [{"q": "a"}, {"front": "a", "back": "b"}]})")) << "a quiz whose cards are skipped";
  EXPECT_FALSE(parse(R"({"mode": "cards", "items": [{"q": "a", "options": ["x", "y"], "answer": 0}]})"));
  EXPECT_FALSE(parse(R"({"mode": "quiz", "items": [{"front": "a", "back": "b"}]})"));
  EXPECT_FALSE(parse(R"({"items": [1, "x", null]})"));

  struct Case {
    const char* options;
    const char* answer;
    std::optional<int> index;
  } cases[] = {
      {R"(["1", "2", "3"])", R"("2")", 1}, {R"(["a", "b"])", R"("1")", 1},     {R"(["a", "b"])", "1.0", 1},
      {R"(["a", "b"])", R"("  b ")", 1},   {R"(["a", "b"])", "1.5", {}},        {R"(["a", "b", "c"])", "5", {}},
      {R"(["a", "b"])", "-1", {}},         {R"(["a", "b"])", "true", {}},       {R"(["a", "b", "c"])", R"("0x2")", 2},
      {R"([1, 2])", R"("2")", 1},          {R"(["x", "", 7])", R"("7")", 1},    {R"([1e21, 2])", "0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(answerOf(c.options, c.answer), c.index) << c.options << " " << c.answer;
  EXPECT_EQ(parse(R"({"items": [{"q": "?", "options": [1e21, 3.0], "answer": 0}]})")->questions[0].options,
            (std::vector<QString>{"1e+21", "3.0"}));
  EXPECT_EQ(parse(R"({"items": [{"q": "?", "options": ["1","2","3","4","5","6","7"], "answer": 0}]})")->questions[0].options.size(), 6u);

  std::string many;
  for (int i = 0; i < 31; ++i) many += (i ? "," : "") + std::string(R"({"front": "f", "back": "b"})");
  EXPECT_EQ(parse(R"({"items": [)" + many + "]}")->cards.size(), 30u);
  const auto cut = parse(R"({"title": "   ", "items": [{"q": ")" + std::string(401, 'q') + R"(", "options": ["a", "b"], "answer": 0}]})");
  EXPECT_FALSE(cut->title);
  EXPECT_EQ(cut->questions[0].question.size(), 400);
  EXPECT_TRUE(cut->questions[0].question.endsWith(QChar(0x2026)));
}

std::string fiveQuestions() {
  std::string items;
  for (int i = 0; i < 5; ++i)
    items += (i ? "," : "") + std::string(R"({"q": "Вопрос )") + std::to_string(i + 1) +
             R"(", "options": ["верно", "неверно"], "answer": 0, "explain": "Потому что."})";
  return R"({"title": "Тест", "items": [)" + items + "]}";
}

TEST(QuizRun, ScoresVerdictsAndReview) {
  const auto b = parse(fiveQuestions());
  QuizRun run(*b);
  const std::vector<int> picks{0, 1, 0, 1, 1};
  for (int pick : picks) {
    run.pick(pick);
    run.pick(1 - pick);  // a second pick changes nothing
    run.next();
  }
  EXPECT_TRUE(run.done());
  EXPECT_EQ(run.score(), 2);
  EXPECT_EQ(run.verdict(), QStringLiteral("Стоит повторить"));
  EXPECT_EQ(run.wrong(), (std::vector<int>{1, 3, 4}));
  EXPECT_TRUE(run.reviewText().startsWith(
      QStringLiteral("Объясни подробнее: Вопрос 2 (я выбрал «неверно», верно: «верно»); Вопрос 4 (")));

  struct Verdict {
    int questions, right;
    const char* verdict;
  } verdicts[] = {{1, 1, "Отлично, без ошибок!"}, {1, 0, "Стоит повторить"}, {2, 1, "Хороший результат"},
                  {5, 3, "Хороший результат"}};
  for (const Verdict& v : verdicts) {
    std::string items;
    for (int i = 0; i < v.questions; ++i) items += (i ? "," : "") + std::string(R"({"q": "q", "options": ["a", "b"], "answer": 0})");
    const auto block = parse(R"({"items": [)" + items + "]}");
    QuizRun r(*block);
    for (int i = 0; i < v.questions; ++i) {
      r.pick(i < v.right ? 0 : 1);
      r.next();
    }
    EXPECT_EQ(r.verdict(), QString::fromUtf8(v.verdict)) << v.questions << " " << v.right;
  }
}

TEST(CardsRun, PassesAndPlurals) {
  CardsRun run(5);
  for (bool known : {true, false, true, false, true}) run.mark(known);
  EXPECT_TRUE(run.roundDone());
  EXPECT_EQ(run.known().size(), 3u);
  EXPECT_EQ(run.again(), (std::vector<int>{1, 3}));
  run.repeatUnknown();
  EXPECT_EQ(run.pass(), 2);
  EXPECT_EQ(run.queueLength(), 2);
  EXPECT_EQ(run.card(), 1);
  run.mark(false);  // card 1 again
  run.mark(true);
  run.repeatUnknown();
  EXPECT_EQ(run.pass(), 3);
  EXPECT_EQ(run.card(), 1);
  run.mark(true);
  EXPECT_EQ(run.known().size(), 5u);
  run.repeatUnknown();  // nothing left: stays
  EXPECT_EQ(run.pass(), 3);
  run.restart();
  EXPECT_EQ(run.pass(), 1);
  EXPECT_TRUE(run.known().empty());
  struct Word {
    int n;
    const char* word;
  } words[] = {{1, "карточка"}, {2, "карточки"}, {5, "карточек"}, {11, "карточек"}, {21, "карточка"}, {22, "карточки"}};
  for (const Word& w : words) EXPECT_EQ(cardsWord(w.n), QString::fromUtf8(w.word)) << w.n;
}

class QuizCard : public ::testing::Test {
 protected:
  void SetUp() override { QuizBlockView::reduceMotion = true; }
  void TearDown() override { QuizBlockView::reduceMotion.reset(); }
  static void save(QuizBlockView& v, const QString& name) {
    const AppTokens& t = AppTokens::of(nullptr);
    const QSizeF size = v.size(560);
    QImage image(560, int(std::ceil(size.height())), QImage::Format_ARGB32_Premultiplied);
    image.fill(t.bg);
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &t;
    v.paint(p, QPointF(0, 0), env);
    p.end();
    QDir().mkpath(uitest::artifactDir());
    image.save(uitest::artifactDir() + QLatin1Char('/') + name);
  }
};

TEST_F(QuizCard, TwoMistakesAskForAnExplanation) {
  QStringList sent;
  bool answer = false;
  feed::RichBlockContext env;
  env.last = true;
  env.send = [&](QString text) -> QCoro::Task<bool> {
    sent << text;
    co_return answer;
  };
  auto v = std::make_shared<QuizBlockView>(env, std::make_shared<const QuizBlock>(*parse(fiveQuestions())));
  v->size(560);
  EXPECT_EQ(v->texts().at("quiz-count"), QStringLiteral("Вопрос 1 из 5"));
  EXPECT_EQ(v->texts().at("quiz-progress"), QStringLiteral("0"));
  for (int pick : {0, 1, 0, 1, 0}) {
    ASSERT_TRUE(v->press(QStringLiteral("quiz-opt-%1").arg(pick)));
    v->size(560);
    EXPECT_FALSE(v->press(QStringLiteral("quiz-opt-%1").arg(1 - pick))) << "no plate reacts after the pick";
    EXPECT_TRUE(v->shows(QStringLiteral("quiz-ok-0")));
    EXPECT_EQ(v->shows(QStringLiteral("quiz-bad-1")), pick == 1);
    if (pick == 1) save(*v, QStringLiteral("quiz_wrong.png"));
    ASSERT_TRUE(v->press("quiz-next"));
    v->size(560);
  }
  EXPECT_EQ(v->texts().at("quiz-score"), QStringLiteral("3 из 5"));
  EXPECT_EQ(v->texts().at("quiz-verdict"), QStringLiteral("Хороший результат"));
  ASSERT_TRUE(v->press("quiz-review"));  // refused: the button comes back
  v->size(560);
  EXPECT_TRUE(v->shows("quiz-review"));
  answer = true;
  ASSERT_TRUE(v->press("quiz-review"));
  v->size(560);
  EXPECT_TRUE(v->shows("quiz-sent"));
  EXPECT_FALSE(v->shows("quiz-review"));
  ASSERT_EQ(sent.size(), 2);
  EXPECT_TRUE(sent[1].startsWith(QStringLiteral("Объясни подробнее: Вопрос 2 (я выбрал «неверно»")));
  save(*v, QStringLiteral("quiz_result.png"));
  ASSERT_TRUE(v->press("quiz-again"));
  v->size(560);
  EXPECT_EQ(v->texts().at("quiz-count"), QStringLiteral("Вопрос 1 из 5"));

  env.live = true;  // a streaming reply offers no review
  auto live = std::make_shared<QuizBlockView>(env, std::make_shared<const QuizBlock>(*parse(fiveQuestions())));
  for (int i = 0; i < 5; ++i) {
    live->size(560);
    live->press("quiz-opt-1");
    live->size(560);
    live->press("quiz-next");
  }
  live->size(560);
  EXPECT_FALSE(live->shows("quiz-review"));
  EXPECT_TRUE(live->shows("quiz-again"));
}

TEST_F(QuizCard, DeckGoesRoundTwice) {
  std::string items;
  for (int i = 0; i < 12; ++i)
    items += (i ? "," : "") + std::string(R"({"front": "слово )") + std::to_string(i) + R"(", "back": "word )" + std::to_string(i) + "\"}";
  auto v = std::make_shared<QuizBlockView>(feed::RichBlockContext{}, std::make_shared<const QuizBlock>(*parse(R"({"items": [)" + items + "]}")));
  v->size(560);
  EXPECT_TRUE(v->shows("cards-hint"));
  EXPECT_FALSE(v->shows("card-know"));
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(v->press("card-flip"));  // reduced motion: the back at once, with the buttons
    v->size(560);
    EXPECT_EQ(v->flip(), 1);
    if (i == 0) save(*v, QStringLiteral("cards_back.png"));
    ASSERT_TRUE(v->press(i % 4 == 0 ? "card-again" : "card-know"));
    v->size(560);
    EXPECT_EQ(v->flip(), 0) << "the next card shows its front";
  }
  EXPECT_EQ(v->texts().at("cards-end"), QStringLiteral("Знаю 9 из 12"));
  EXPECT_EQ(v->texts().at("cards-left"), QStringLiteral("Осталось повторить: 3"));
  ASSERT_TRUE(v->press("cards-repeat"));
  v->size(560);
  EXPECT_EQ(v->texts().at("cards-count"), QStringLiteral("Карточка 1 из 3 · круг 2"));
  EXPECT_EQ(v->texts().at("cards-known"), QStringLiteral("Знаю: 9 из 12"));
  for (int i = 0; i < 3; ++i) {
    v->press("card-flip");
    v->size(560);
    v->press("card-know");
    v->size(560);
  }
  EXPECT_EQ(v->texts().at("cards-end"), QStringLiteral("Всё выучено!"));
  EXPECT_EQ(v->texts().at("cards-left"), QStringLiteral("Все 12 карточек позади."));
  EXPECT_FALSE(v->shows("cards-repeat"));
  ASSERT_TRUE(v->press("cards-restart"));
  v->size(560);
  EXPECT_EQ(v->texts().at("cards-count"), QStringLiteral("Карточка 1 из 12"));
}

TEST_F(QuizCard, TurningAnimatesUnlessMotionIsReduced) {
  QuizBlockView::reduceMotion = false;
  auto v = std::make_shared<QuizBlockView>(feed::RichBlockContext{},
                                           std::make_shared<const QuizBlock>(*parse(R"({"items": [{"front": "a", "back": "b"}]})")));
  v->size(560);
  ASSERT_TRUE(v->press("card-flip"));
  EXPECT_TRUE(v->flipRunning());
  v->size(560);
  EXPECT_TRUE(v->shows("card-know")) << "the buttons come as the turn starts";
  ASSERT_TRUE(v->press("card-flip"));  // a tap while turning sends it back to the front
  EXPECT_TRUE(v->flipRunning());
  // The transform turns about the vertical centre line: the centre stays put, the edge comes nearer.
  const QTransform t = FlipCard::transformAt(0.25, QSizeF(400, 230), QPointF(0, 0));
  EXPECT_NEAR(t.map(QPointF(200, 115)).x(), 200, 1e-9);
  EXPECT_LT(t.map(QPointF(400, 115)).x(), 400);
}

}  // namespace
