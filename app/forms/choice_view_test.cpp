#include <gtest/gtest.h>

#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "forms/choice_view.h"
#include "forms/forms_test_util.h"
#include "markdown/md_build.h"
#include "platform/async.h"
#include "run_task.h"
#include "ui/kit/field.h"

namespace {

using forms::ChoiceBlockView;

const char* kThree = R"({"title":"Пара вопросов","questions":[
  {"q":"Куда едем?","options":["Море","Горы",{"label":"Город","hint":"музеи и кафе"}],"other":false},
  {"q":"Что взять?","mode":"multi","options":["Палатку","Фотоаппарат","Книгу"],"max":2},
  {"q":"Важность","mode":"rank","options":["Цена","Время","Комфорт"]}]})";

struct Sent {
  std::vector<QString> texts;
  bool answer = true;
  std::vector<std::pair<QString, bool>> said;
};

feed::RichBlockContext interactiveEnv(Sent& sent, const QString& message) {
  feed::RichBlockContext env;
  env.turnId = QStringLiteral("t-") + message;
  env.messageId = message;
  env.last = true;
  env.send = [&sent](QString text) -> QCoro::Task<bool> {
    sent.texts.push_back(text);
    co_return sent.answer;
  };
  env.say = [&sent](const QString& text, bool bad) { sent.said.emplace_back(text, bad); };
  return env;
}

std::shared_ptr<ChoiceBlockView> viewOf(const feed::RichBlockContext& env, const char* body) {
  return std::static_pointer_cast<ChoiceBlockView>(forms::buildChoiceBlock({}, env, QString::fromUtf8(body)));
}

bool key(ChoiceBlockView& view, int k) {
  QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
  return view.onKey(e);
}

TEST(ChoiceView, KeysAloneAnswerTheBlockWhichSendsItsMessage) {
  Sent sent;
  auto view = viewOf(interactiveEnv(sent, QStringLiteral("m-keys")), kThree);
  ASSERT_TRUE(view);
  formstest::Canvas canvas(view);
  ASSERT_TRUE(canvas.showActive());
  canvas.save(QStringLiteral("choice_card"));
  EXPECT_EQ(view->face(), ChoiceBlockView::Face::card);
  ASSERT_TRUE(vtest::spinUntil([&] { return view->focusWidget() && view->focusWidget()->hasFocus(); }));

  EXPECT_TRUE(key(*view, Qt::Key_Return));  // unanswered: consumed, nothing moves
  EXPECT_EQ(view->step(), 0);
  EXPECT_FALSE(key(*view, Qt::Key_5));  // no fifth option: passes on
  EXPECT_TRUE(key(*view, Qt::Key_3));
  EXPECT_TRUE(key(*view, Qt::Key_1));  // single: the new pick replaces the old
  EXPECT_EQ(view->picked(0), std::vector<int>{0});
  EXPECT_TRUE(key(*view, Qt::Key_Enter));
  ASSERT_EQ(view->step(), 1);

  // Multi keeps picking order and stops at max.
  for (int k : {Qt::Key_3, Qt::Key_1, Qt::Key_2}) key(*view, k);
  EXPECT_EQ(view->picked(1), (std::vector<int>{2, 0}));
  EXPECT_TRUE(key(*view, Qt::Key_Return));
  ASSERT_EQ(view->step(), 2);
  canvas.save(QStringLiteral("choice_rank"));
  EXPECT_FALSE(key(*view, Qt::Key_2));  // rank: digits do nothing
  EXPECT_FALSE(view->has(QStringLiteral("choice-rank-2-0-up")));  // first row cannot go up
  EXPECT_TRUE(view->press(QStringLiteral("choice-rank-2-0-down")));
  EXPECT_EQ(view->order(2), (std::vector<int>{1, 0, 2}));
  view->move(2, 2, 2);  // dropped where it started
  view->move(2, 0, 3);  // past the end
  EXPECT_EQ(view->order(2), (std::vector<int>{1, 0, 2}));
  EXPECT_TRUE(view->has(QStringLiteral("choice-back")));

  EXPECT_TRUE(key(*view, Qt::Key_Return));
  ASSERT_TRUE(vtest::spinUntil([&] { return view->face() == ChoiceBlockView::Face::done; }));
  ASSERT_EQ(sent.texts.size(), 1u);
  EXPECT_EQ(sent.texts[0], QString::fromUtf8("Куда едем? — Море\nЧто взять? — Книгу, Палатку\n"
                                             "Важность — 1) Время, 2) Цена, 3) Комфорт"));
  EXPECT_EQ(forms::sentChoices()[view->key()], QString::fromUtf8("Море · Книгу, Палатку · 1) Время, 2) Цена, 3) Комфорт"));
  EXPECT_FALSE(key(*view, Qt::Key_Return));  // done: keys pass on
  canvas.save(QStringLiteral("choice_done"));

  // The same message drawn again in this run shows the summary at once.
  auto again = viewOf(interactiveEnv(sent, QStringLiteral("m-keys")), kThree);
  EXPECT_EQ(again->face(), ChoiceBlockView::Face::done);
  again->next();
  EXPECT_EQ(sent.texts.size(), 1u);
}

TEST(ChoiceView, FreeTextTakesDigitsAndClearsTheSinglePick) {
  Sent sent;
  auto view = viewOf(interactiveEnv(sent, QStringLiteral("m-free")),
                     R"({"questions":[{"q":"Цвет?","options":["Красный","Синий"]}]})");
  formstest::Canvas canvas(view);
  ASSERT_TRUE(canvas.showActive());
  view->toggle(0, 1);
  AppTextField* field = view->otherField(0);
  ASSERT_TRUE(field && field->lineEdit());
  field->lineEdit()->setFocus();
  ASSERT_TRUE(vtest::spinUntil([&] { return forms::typingNow(); }));
  formstest::typeInto(field->lineEdit(), QStringLiteral("12 оттенков"));
  EXPECT_FALSE(key(*view, Qt::Key_1));  // typing: the card leaves the key alone
  EXPECT_EQ(view->otherField(0), field);  // rebuilt on every key, the field itself stays
  EXPECT_TRUE(field->lineEdit()->hasFocus());
  EXPECT_EQ(view->other(0), QString::fromUtf8("12 оттенков"));
  EXPECT_TRUE(view->picked(0).empty());
  EXPECT_TRUE(view->answered(0));
  canvas.save(QStringLiteral("choice_free"));

  view->toggle(0, 0);  // an option clears the free text again
  EXPECT_TRUE(view->other(0).isEmpty());
  EXPECT_TRUE(view->press(QStringLiteral("choice-next")));
  ASSERT_TRUE(vtest::spinUntil([&] { return !sent.texts.empty(); }));
  EXPECT_EQ(sent.texts[0], QString::fromUtf8("Красный"));  // one question: the answer alone
}

TEST(ChoiceView, SkipSendsOnlyTheSkipTextAndAFailureKeepsTheAnswers) {
  Sent sent;
  sent.answer = false;
  auto view = viewOf(interactiveEnv(sent, QStringLiteral("m-skip")), kThree);
  formstest::Canvas canvas(view);
  view->toggle(0, 2);
  view->next();
  view->toggle(1, 1);
  view->next();
  view->next();  // the ranking is always answered
  ASSERT_TRUE(vtest::spinUntil([&] { return !sent.texts.empty() && !view->busy(); }));
  EXPECT_EQ(view->face(), ChoiceBlockView::Face::card);
  EXPECT_EQ(sent.said.back(), std::make_pair(QString::fromUtf8("Не удалось отправить ответ"), true));
  EXPECT_EQ(view->picked(0), std::vector<int>{2});
  EXPECT_EQ(view->picked(1), std::vector<int>{1});

  sent.answer = true;
  view->go(-1);
  EXPECT_TRUE(view->press(QStringLiteral("choice-skip")));
  ASSERT_TRUE(vtest::spinUntil([&] { return view->face() == ChoiceBlockView::Face::done; }));
  EXPECT_EQ(sent.texts.back(), forms::choiceSkipMessage());
  EXPECT_EQ(forms::sentChoices()[view->key()], forms::choiceSkipSummary());
}

TEST(ChoiceView, OneSendAtATimeAlsoWhenEnterComesDuringTheWait) {
  Sent sent;
  platform::Latch answer;
  feed::RichBlockContext env = interactiveEnv(sent, QStringLiteral("m-once"));
  env.send = [&](QString text) -> QCoro::Task<bool> {
    sent.texts.push_back(text);
    co_await answer.wait();
    co_return true;
  };
  auto view = viewOf(env, R"({"questions":[{"q":"Да?","options":["Да","Нет"]}]})");
  formstest::Canvas canvas(view);
  view->toggle(0, 0);
  EXPECT_TRUE(key(*view, Qt::Key_Return));
  ASSERT_TRUE(view->busy());
  EXPECT_FALSE(view->has(QStringLiteral("choice-next")));  // spinning, not pressable
  EXPECT_TRUE(key(*view, Qt::Key_Return));
  view->skip();
  EXPECT_EQ(sent.texts.size(), 1u);
  answer.set();
  ASSERT_TRUE(vtest::spinUntil([&] { return view->face() == ChoiceBlockView::Face::done; }));
  EXPECT_EQ(sent.texts, std::vector<QString>{QString::fromUtf8("Да")});
}

TEST(ChoiceView, AnAnswerThatGoesOutWhileTheReplyIsBuiltAnewShowsInTheNewView) {
  Sent sent;
  platform::Latch answer;
  feed::RichBlockContext env = interactiveEnv(sent, QStringLiteral("m-anew"));
  env.send = [&](QString text) -> QCoro::Task<bool> {
    sent.texts.push_back(text);
    co_await answer.wait();
    co_return true;
  };
  const char* body = R"({"questions":[{"q":"Да?","options":["Да","Нет"]}]})";
  auto view = viewOf(env, body);
  view->size(600);
  view->toggle(0, 0);
  view->next();
  ASSERT_TRUE(view->busy());
  // The answer joins the chat, the reply is no longer the last and its block is built anew.
  view.reset();
  feed::RichBlockContext older = env;
  older.last = false;
  auto shown = viewOf(older, body);
  formstest::Canvas canvas(shown);
  EXPECT_EQ(shown->face(), ChoiceBlockView::Face::listing);
  answer.set();
  ASSERT_TRUE(vtest::spinUntil([&] { return shown->plainText() == QString::fromUtf8("Да"); }));
  EXPECT_EQ(shown->face(), ChoiceBlockView::Face::done);
}

TEST(ChoiceView, OlderLiveOrArchivedRepliesListTheQuestions) {
  Sent sent;
  feed::RichBlockContext older = interactiveEnv(sent, QStringLiteral("m-old"));
  older.last = false;
  feed::RichBlockContext live = interactiveEnv(sent, QStringLiteral("m-live"));
  live.live = true;
  feed::RichBlockContext archived = interactiveEnv(sent, QStringLiteral("m-arch"));
  archived.send = nullptr;
  for (const auto& env : {older, live, archived}) {
    auto view = viewOf(env, kThree);
    EXPECT_EQ(view->face(), ChoiceBlockView::Face::listing);
    EXPECT_FALSE(key(*view, Qt::Key_1));
    view->skip();
  }
  EXPECT_TRUE(sent.texts.empty());
  auto live2 = viewOf(live, kThree);
  formstest::Canvas canvas(live2);
  EXPECT_TRUE(live2->plainText().contains(QString::fromUtf8("Дождитесь конца ответа")));
  EXPECT_TRUE(live2->plainText().contains(QString::fromUtf8("•  Горы")));
  canvas.save(QStringLiteral("choice_listing"));
}

}  // namespace

namespace {

const char* kRank = R"({"questions":[{"q":"Что важнее?","mode":"rank",
  "options":["Цена","Время",{"label":"Комфорт","hint":"тихо и удобно"},"Вид из окна"]}]})";

// The clock of the blocks' animations, moved by the test.
struct DrivenClock : core::ManualClock {
  qint64 now = 5000;
  qint64 monotonicMs() const override { return now; }
};

feed::RichBlockContext withClock(feed::RichBlockContext env, core::Clock* clock) {
  env.clock = clock;
  return env;
}

class RankDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    view = viewOf(withClock(interactiveEnv(sent, QStringLiteral("m-drag-") +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name()),
                            &clock),
                  kRank);
    ASSERT_TRUE(view);
    host = std::make_unique<formstest::FeedHost>(view, QSize(700, 520));
  }
  void TearDown() override {
    host.reset();
    view.reset();
    uitest::settle();
  }
  std::optional<QRectF> handle(int place) {
    return host->hitRect(QStringLiteral("choice-rank-0-%1-drag").arg(view->order(0)[std::size_t(place)]));
  }
  // Presses the handle of a place, moves the pointer by `dy` in steps, and lets go.
  void drag(int place, qreal dy, const std::function<void()>& held = {}) {
    const auto h = handle(place);
    ASSERT_TRUE(h);
    QWidget* vp = host->view.viewport();
    const QPoint from = h->center().toPoint();
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(vp, from + QPoint(0, int(dy * i / 4)));
    if (held) held();
    QTest::mouseRelease(vp, Qt::LeftButton, {}, from + QPoint(0, int(dy)));
    uitest::settle();
    host->frame();
  }
  qreal pitch() {
    const auto a = handle(0), b = handle(1);
    return a && b ? b->center().y() - a->center().y() : 0;
  }
  Sent sent;
  DrivenClock clock;
  std::shared_ptr<ChoiceBlockView> view;
  std::unique_ptr<formstest::FeedHost> host;
};

TEST_F(RankDrag, ADragOfTheHandleMovesTheRowByTheWholePlacesItTravelled) {
  const auto h = handle(0);
  ASSERT_TRUE(h);
  EXPECT_EQ(host->view.hitAt(h->center())->tooltip, QString::fromUtf8("Перетащить"));
  const qreal step = pitch();
  ASSERT_GT(step, 44);

  // One place down: lifted over 200 ms while held, lands one place lower.
  drag(0, step, [&] {
    EXPECT_TRUE(view->dragging());
    EXPECT_EQ(view->dropPlace(), 1);
    EXPECT_EQ(view->liftShown(), 0);
    clock.now += 100;
    EXPECT_GT(view->liftShown(), 0);
    EXPECT_LT(view->liftShown(), 1);
    EXPECT_EQ(view->liftShown(true), 1);
    clock.now += 100;
    EXPECT_EQ(view->liftShown(), 1);
    host->frame();
    QDir().mkpath(uitest::artifactDir());
    host->view.grab().save(uitest::artifactDir() + QStringLiteral("/forms_choice_rank_drag.png"));
  });
  EXPECT_FALSE(view->dragging());
  EXPECT_EQ(view->order(0), (std::vector<int>{1, 0, 2, 3}));

  // Less than half a place, or there and back: it stays.
  drag(1, step * 0.4);
  drag(2, step, [&] {
    QTest::mouseMove(host->view.viewport(), handle(2)->center().toPoint());  // back where it started
    EXPECT_EQ(view->dropPlace(), 2);
  });
  EXPECT_EQ(view->order(0), (std::vector<int>{1, 0, 2, 3}));

  // Two places up from the bottom, and far past the top: it stops at the first place.
  drag(3, -2 * step);
  EXPECT_EQ(view->order(0), (std::vector<int>{1, 3, 0, 2}));
  drag(2, -10 * step);
  EXPECT_EQ(view->order(0), (std::vector<int>{0, 1, 3, 2}));

  // The arrows stay beside the handle.
  EXPECT_TRUE(view->press(QStringLiteral("choice-rank-0-2-up")));
  EXPECT_EQ(view->order(0), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(sent.texts.empty());
}

TEST(ChoiceView, MarksAndQuestionChangesMoveOnTheClockAndAtOnceUnderReducedMotion) {
  DrivenClock clock;
  Sent sent;
  auto view = viewOf(withClock(interactiveEnv(sent, QStringLiteral("m-motion")), &clock), R"({"questions":[
    {"q":"Сколько?","options":["1","2","3","4","5"],"other":false},
    {"q":"Ещё?","options":["Да","Нет"],"other":false}]})");
  formstest::Canvas canvas(view);
  canvas.picture();

  // A mark fills over 100 ms, evenly; picking another in single mode empties the first.
  view->toggle(0, 1);
  EXPECT_EQ(view->markShown(0, 1), 0);
  EXPECT_EQ(view->markShown(0, 1, true), 1);
  clock.now += 50;
  EXPECT_NEAR(view->markShown(0, 1), 0.5, 0.01);
  clock.now += 50;
  EXPECT_EQ(view->markShown(0, 1), 1);
  view->toggle(0, 3);
  clock.now += 25;
  EXPECT_NEAR(view->markShown(0, 1), 0.75, 0.01);
  EXPECT_NEAR(view->markShown(0, 3), 0.25, 0.01);
  clock.now += 100;

  // The next question comes in over 150 ms while the taller first one leaves:
  // both stacked, the card keeps the taller height until the change ends.
  const qreal tall = canvas.picture().height();
  view->next();
  EXPECT_EQ(view->switchShown(), 0);
  EXPECT_EQ(view->switchShown(true), 1);
  clock.now += 75;
  EXPECT_EQ(canvas.picture().height(), tall);
  EXPECT_GT(view->switchShown(), 0.49);
  EXPECT_LT(view->switchShown(), 0.51);
  canvas.save(QStringLiteral("choice_switch"));
  clock.now += 75;
  canvas.picture();
  uitest::settle();
  const qreal shortHeight = canvas.picture().height();
  EXPECT_LT(shortHeight, tall);
  EXPECT_EQ(view->switchShown(), 1);

  // Reduced motion: back and forth end at the first paint.
  canvas.reducedMotion = true;
  view->go(-1);
  canvas.picture();
  uitest::settle();
  view->next();
  canvas.picture();
  uitest::settle();
  EXPECT_EQ(view->switchShown(), 1);
  EXPECT_EQ(canvas.picture().height(), shortHeight);
}

}  // namespace
