// The form, checklist and copy views against the fake server's block-state
// routes, with their widgets placed on a canvas.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "api/api_test_fixture.h"
#include "api/rich_state_api.h"
#include "fake_chats.h"
#include "fake_rich.h"
#include "fake_seed_forms.h"
#include "forms/checklist_view.h"
#include "forms/copy_view.h"
#include "forms/form_view.h"
#include "forms/forms_test_util.h"
#include "markdown/md_build.h"
#include "ui/kit/kit_label.h"
#include "reply/block_parse_cache.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"

namespace {

using forms::FormBlockView;
using vtest::runTask;
using vtest::spinUntil;

QString u(const char* s) { return QString::fromUtf8(s); }

const char* kForm = R"({"title":"Запись на экскурсию","intro":"Ответьте на пару вопросов","submit":"Записаться","fields":[
  {"id":"name","type":"text","label":"Имя","required":true,"placeholder":"Как к вам обращаться"},
  {"id":"about","type":"textarea","label":"Пожелания","maxlen":300},
  {"id":"people","type":"number","label":"Сколько человек","unit":"чел.","min":0,"step":0.1},
  {"id":"city","type":"select","label":"Город","options":["Москва","Казань","Сочи"]},
  {"id":"day","type":"date","label":"Дата","min":"2026-01-01"},
  {"id":"kids","type":"toggle","label":"С детьми"},
  {"id":"password","type":"text","label":"Пароль от почты"}]})";

class FormsStore : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    rich = std::make_unique<vtest::FakeRich>(*auth);
    api1 = std::shared_ptr<Api>(makeApi().release());
    signIn(*api1);
    RichStateApi::of(api1).debounce = std::chrono::milliseconds(20);
    rich::parse_cache::clear();
    // The messages belong to the chat, so its load brings their states.
    for (const char* m : {"m-form", "m-live", "m-older"}) rich->setState("c-forms", m, "seen#0", {{"x", 1}});
  }
  void TearDown() override {
    rich->releaseAll();
    server.stop();
    api1.reset();
    ApiFixture::TearDown();
  }
  feed::RichBlockContext env(std::shared_ptr<Api> api, const QString& message = QStringLiteral("m-form")) {
    feed::RichBlockContext e;
    e.api = std::move(api);
    e.threadId = QStringLiteral("c-forms");
    e.messageId = message;
    e.turnId = message;
    e.last = true;
    e.send = [this](QString text) -> QCoro::Task<bool> {
      sent.push_back(text);
      co_return sendOk;
    };
    e.say = [this](const QString& text, bool bad) { said.emplace_back(text, bad); };
    return e;
  }
  std::shared_ptr<FormBlockView> formOf(const feed::RichBlockContext& e, const char* body = kForm) {
    return std::static_pointer_cast<FormBlockView>(forms::buildFormBlock({}, e, u(body)));
  }
  std::unique_ptr<vtest::FakeRich> rich;
  std::shared_ptr<Api> api1;
  std::vector<QString> sent;
  bool sendOk = true;
  std::vector<std::pair<QString, bool>> said;
};

TEST_F(FormsStore, AHalfFilledFormSurvivesReopeningThenRefusesThenSends) {
  QString key;
  {
    auto view = formOf(env(api1));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->block().fields.size(), 6u);  // the password field never appears
    key = view->block().key();
    formstest::Canvas canvas(view);
    ASSERT_TRUE(canvas.showActive());
    canvas.save(QStringLiteral("form_empty"));
    ASSERT_TRUE(view->field(QStringLiteral("about")));
    formstest::typeInto(view->field(QStringLiteral("about"))->input(), QStringLiteral("Без спешки"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(view->press(QStringLiteral("form-step-people-plus")));
    EXPECT_EQ(view->field(QStringLiteral("people"))->text(), u("0,3"));
    EXPECT_TRUE(view->press(QStringLiteral("form-opt-city-Казань")));
    uitest::click(view->toggleOf(QStringLiteral("kids")));
    runTask(RichStateApi::of(api1).flush());
  }
  ASSERT_TRUE(spinUntil([&] { return rich->state("m-form", key.toStdString()).has_value(); }));
  EXPECT_EQ(rich->state("m-form", key.toStdString()).value_or(Json()),
            Json::parse(u(R"({"values":{"about":"Без спешки","people":"0,3","city":"Казань","kids":true},"sent":false})")
                            .toStdString()));

  auto view = formOf(env(api1));
  formstest::Canvas canvas(view);
  ASSERT_TRUE(canvas.showActive());
  EXPECT_EQ(view->field(QStringLiteral("about"))->text(), u("Без спешки"));
  EXPECT_TRUE(view->toggleOf(QStringLiteral("kids"))->value());
  EXPECT_TRUE(view->press(QStringLiteral("form-submit")));
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(view->showErrors());
  EXPECT_EQ(view->field(QStringLiteral("name"))->messageLabel()->text(), u("Заполните это поле"));
  ASSERT_TRUE(spinUntil([&] { return view->field(QStringLiteral("name"))->input()->hasFocus(); }));
  canvas.save(QStringLiteral("form_errors"));

  formstest::typeInto(view->field(QStringLiteral("name"))->input(), QStringLiteral("Анна"));
  EXPECT_FALSE(view->block().errors(view->values()).size());
  EXPECT_TRUE(view->press(QStringLiteral("form-submit")));
  ASSERT_TRUE(spinUntil([&] { return view->face() == FormBlockView::Face::sentRecord; }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], u("Анкета «Запись на экскурсию»: Имя — Анна; Пожелания — Без спешки; Сколько человек — 0,3 чел.; "
                       "Город — Казань; С детьми — Да"));
  canvas.save(QStringLiteral("form_sent"));
  EXPECT_EQ(view->accessibleLabel(), u("Анкета «Запись на экскурсию» отправлена"));
  runTask(RichStateApi::of(api1).flush());
  EXPECT_TRUE(jsonTrue(rich->state("m-form", key.toStdString()).value_or(Json()), "sent"));

  // A second client of the same account turns to the record once its store loads.
  auto api2 = std::shared_ptr<Api>(makeApi().release());
  signIn(*api2);
  auto other = formOf(env(api2));
  ASSERT_TRUE(spinUntil([&] { return other->face() == FormBlockView::Face::sentRecord; }));
  EXPECT_EQ(other->recordValue(QStringLiteral("city")), u("Казань"));
  EXPECT_EQ(other->recordValue(QStringLiteral("day")), u("—"));
}

TEST_F(FormsStore, AnEditBeforeTheStoreLoadsIsKept) {
  auto probe = formOf(env(api1));
  const std::string key = probe->block().key().toStdString();
  probe.reset();
  rich->setState("c-forms", "m-form", key, Json::parse(R"({"values":{"name":"Старое"},"sent":false})"));
  auto api2 = std::shared_ptr<Api>(makeApi().release());
  signIn(*api2);
  rich->holdNext(vtest::FakeRich::kStateLoad);
  auto view = formOf(env(api2));
  formstest::Canvas canvas(view);
  formstest::typeInto(view->field(QStringLiteral("name"))->input(), QStringLiteral("Новое"));
  EXPECT_TRUE(view->touched());
  rich->releaseAll();
  ASSERT_TRUE(spinUntil([&] { return RichStateApi::of(api2).peek("c-forms", "m-form", QString::fromStdString(key)).has_value(); }));
  uitest::settle();
  EXPECT_EQ(view->field(QStringLiteral("name"))->text(), u("Новое"));
  EXPECT_EQ(view->values().at(QStringLiteral("name")), Json(u("Новое").toStdString()));
}

TEST_F(FormsStore, FailedSendKeepsTheFormAndOtherFacesAreRecords) {
  sendOk = false;
  auto view = formOf(env(api1));
  formstest::Canvas canvas(view);
  formstest::typeInto(view->field(QStringLiteral("name"))->input(), QStringLiteral("Анна"));
  view->submit();
  ASSERT_TRUE(spinUntil([&] { return !said.empty(); }));
  EXPECT_EQ(said.back(), std::make_pair(u("Не удалось отправить анкету"), true));
  EXPECT_EQ(view->face(), FormBlockView::Face::form);
  EXPECT_FALSE(view->busy());

  auto liveEnv = env(api1, QStringLiteral("m-live"));
  liveEnv.live = true;
  auto live = formOf(liveEnv);
  EXPECT_EQ(live->note(), u("Форма появится, когда ответ будет готов"));
  auto olderEnv = env(api1, QStringLiteral("m-older"));
  olderEnv.last = false;
  auto older = formOf(olderEnv);
  EXPECT_EQ(older->face(), FormBlockView::Face::record);
  EXPECT_EQ(older->note(), u("Анкета не отправлена"));
  EXPECT_EQ(older->recordValue(QStringLiteral("kids")), u("—"));
  formstest::Canvas record(older);
  record.save(QStringLiteral("form_record"));
  EXPECT_FALSE(forms::buildFormBlock({}, liveEnv, QString(30001, ' ')));
}

TEST_F(FormsStore, AFormSentWhileItsReplyIsBuiltAnewIsStoredAsSent) {
  platform::Latch answer;
  feed::RichBlockContext e = env(api1);
  e.send = [&](QString text) -> QCoro::Task<bool> {
    sent.push_back(text);
    co_await answer.wait();
    co_return true;
  };
  const char* body = R"({"title":"Отзыв","fields":[{"id":"note","type":"text","label":"Заметка"}]})";
  auto view = formOf(e, body);
  ASSERT_TRUE(view);
  const std::string key = view->block().key().toStdString();
  view->size(600);
  ASSERT_TRUE(view->press(QStringLiteral("form-submit")));
  ASSERT_TRUE(view->busy());
  // The answer joins the chat, the reply is no longer the last and its block is built anew.
  view.reset();
  feed::RichBlockContext older = env(api1);
  older.last = false;
  auto shown = formOf(older, body);
  EXPECT_EQ(shown->face(), FormBlockView::Face::record);
  answer.set();
  ASSERT_TRUE(spinUntil([&] { return shown->face() == FormBlockView::Face::sentRecord; }));
  runTask(RichStateApi::of(api1).flush());
  ASSERT_TRUE(spinUntil([&] { return rich->state("m-form", key).has_value(); }));
  EXPECT_TRUE(jsonTrue(*rich->state("m-form", key), "sent"));
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(FormsStore, ChecklistTicksAreStoredAndResetToTheReplysOwn) {
  const char* body = R"({"title":"Сборы","items":[{"text":"Паспорт","group":"Документы"},{"text":"Билеты","group":"Документы"},
    "Зарядка",{"text":"Страховка","group":"Документы","note":"распечатать"},{"text":"Крем","group":"Аптечка"}],"done":[4]})";
  auto view = std::static_pointer_cast<forms::ChecklistBlockView>(forms::buildChecklistBlock({}, env(api1), u(body)));
  ASSERT_TRUE(view);
  runTask(RichStateApi::of(api1).load(QStringLiteral("c-forms")));  // a load answered later would race the writes
  formstest::Canvas canvas(view);
  EXPECT_EQ(view->countText(), u("1 из 5"));
  EXPECT_FALSE(view->has(QStringLiteral("checklist-reset")));
  const QString text = view->plainText();
  EXPECT_EQ(text.count(u("Документы")), 1);
  EXPECT_EQ(text.count(u("Аптечка")), 1);
  EXPECT_TRUE(view->press(QStringLiteral("check-0")));
  EXPECT_TRUE(view->press(QStringLiteral("check-1")));
  EXPECT_TRUE(view->has(QStringLiteral("checklist-reset")));
  canvas.save(QStringLiteral("checklist"));
  runTask(RichStateApi::of(api1).flush());
  const std::string key = view->block().key().toStdString();
  EXPECT_EQ(rich->state("m-form", key).value_or(Json()), Json::parse(R"({"done":[0,1,4]})"));
  for (int i : {2, 3}) view->toggle(i);
  EXPECT_EQ(view->countText(), u("Готово"));
  view->toggle(3);
  view->toggle(3);
  EXPECT_TRUE(view->press(QStringLiteral("checklist-reset")));
  runTask(RichStateApi::of(api1).flush());
  EXPECT_EQ(view->done(), (std::set<int>{4}));
  EXPECT_FALSE(rich->state("m-form", key).has_value());

  // A tick the server refuses says so, and the list shows what the store holds.
  rich->failRoute(vtest::FakeRich::kStatePut, 500, "boom", 1);
  view->toggle(2);
  runTask(RichStateApi::of(api1).flush());
  ASSERT_TRUE(spinUntil([&] { return !said.empty(); }));
  EXPECT_EQ(said.back(), std::make_pair(u("Отметка не сохранилась"), true));
  EXPECT_EQ(view->done(), (std::set<int>{4}));

  // While the reply streams ticks stay on screen only.
  auto liveEnv = env(api1, QStringLiteral("m-live"));
  liveEnv.live = true;
  auto live = std::static_pointer_cast<forms::ChecklistBlockView>(forms::buildChecklistBlock({}, liveEnv, u(body)));
  formstest::Canvas liveCanvas(live);
  live->toggle(0);
  EXPECT_EQ(live->done(), (std::set<int>{0, 4}));
  runTask(RichStateApi::of(api1).flush());
  EXPECT_FALSE(rich->state("m-live", key).has_value());
  EXPECT_FALSE(forms::buildChecklistBlock({}, liveEnv, QString(200001, ' ')));
}

TEST(CopyView, FoldTabsCopiedStateAndDraft) {
  core::ManualClock clock;
  std::vector<core::ManualClock::Later>& timers = clock.laters;
  QStringList lines;
  for (int i = 0; i < 13; ++i) lines << QStringLiteral("строка %1").arg(i);
  const Json body{{"kind", "email"}, {"to", "anna@example.com; boss@example.com"}, {"subject", "Отчёт"},
                  {"variants", Json::array({Json{{"label", "Длинный"}, {"text", lines.join('\n').toStdString()}},
                                            Json{{"text", "Коротко"}}})}};
  std::vector<QString> sent, said;
  feed::RichBlockContext env;
  env.clock = &clock;
  env.send = [&](QString text) -> QCoro::Task<bool> {
    sent.push_back(text);
    co_return true;
  };
  env.say = [&](const QString& text, bool) { said.push_back(text); };
  auto view = std::static_pointer_cast<forms::CopyBlockView>(
      forms::buildCopyBlock({}, env, QString::fromStdString(body.dump())));
  ASSERT_TRUE(view);
  formstest::Canvas canvas(view);
  EXPECT_TRUE(view->folded());
  EXPECT_FALSE(view->canDraft());  // no agent mode without a chat state
  canvas.save(QStringLiteral("copy_folded"));
  EXPECT_TRUE(view->press(QStringLiteral("copy-fold")));
  EXPECT_FALSE(view->folded());
  EXPECT_TRUE(view->press(QStringLiteral("copy-tab-1")));
  EXPECT_FALSE(view->longText());
  EXPECT_TRUE(view->press(QStringLiteral("copy-tab-0")));
  EXPECT_TRUE(view->folded());  // a tab folds again

  EXPECT_TRUE(view->press(QStringLiteral("copy-copy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), lines.join('\n'));
  EXPECT_TRUE(view->copied());
  EXPECT_TRUE(view->press(QStringLiteral("copy-copy")));
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[0].ms, 1800);
  timers[0].fn();  // the first press's timer no longer counts
  EXPECT_TRUE(view->copied());
  timers[1].fn();
  EXPECT_FALSE(view->copied());
  EXPECT_EQ(said, (std::vector<QString>{u("Скопировано"), u("Скопировано")}));

  QString asked;
  view->confirm = [&](QWidget*, QString request) -> QCoro::Task<bool> {
    asked = request;
    co_return true;
  };
  view->draft();
  ASSERT_TRUE(spinUntil([&] { return !sent.empty(); }));
  EXPECT_EQ(sent[0], asked);
  EXPECT_TRUE(asked.contains(u("Кому: anna@example.com, boss@example.com\nТема: Отчёт\n\nстрока 0")));
  EXPECT_EQ(said.back(), u("Попросил агента сохранить черновик"));

  lines.removeLast();
  auto twelve = std::static_pointer_cast<forms::CopyBlockView>(
      forms::buildCopyBlock({}, env, QString::fromStdString(Json{{"text", lines.join('\n').toStdString()}}.dump())));
  EXPECT_FALSE(twelve->longText());
  EXPECT_FALSE(twelve->has(QStringLiteral("copy-fold")) && (twelve->size(600), twelve->has(QStringLiteral("copy-fold"))));
}

}  // namespace

namespace {

TEST_F(FormsStore, ChipsPickBoxesSteppersAndTheNarrowButton) {
  const char* body = R"({"title":"T","fields":[
    {"id":"six","type":"select","label":"Шесть","options":["a","b","c","d","e","f"]},
    {"id":"seven","type":"select","label":"Семь","options":["a","b","c","d","e","f","g"]},
    {"id":"must","type":"select","label":"Нужно","required":true,"options":["x","y"]},
    {"id":"n","type":"number","label":"Число","min":1,"max":2.5,"step":1},
    {"id":"free","type":"number","label":"Любое","max":2,"step":1},
    {"id":"short","type":"text","label":"Коротко","maxlen":3}]})";
  qint64 now = 5000;
  formstest::ReadClock clock;
  clock.read = [&now] { return now; };
  feed::RichBlockContext controls = env(nullptr, QStringLiteral("m-controls"));
  controls.clock = &clock;
  auto view = formOf(controls, body);
  formstest::Canvas canvas(view, 400);
  EXPECT_TRUE(view->has(QStringLiteral("form-opt-six-a")));
  EXPECT_FALSE(view->has(QStringLiteral("form-pick-six")));
  EXPECT_TRUE(view->has(QStringLiteral("form-pick-seven")));
  EXPECT_FALSE(view->has(QStringLiteral("form-opt-seven-a")));

  // The chosen chip of an optional field clears it; of a required one it stays.
  view->press(QStringLiteral("form-opt-six-b"));
  view->press(QStringLiteral("form-opt-six-b"));
  EXPECT_EQ(view->values().at(QStringLiteral("six")), Json(""));
  view->press(QStringLiteral("form-opt-must-y"));
  view->press(QStringLiteral("form-opt-must-y"));
  EXPECT_EQ(view->values().at(QStringLiteral("must")), Json("y"));

  // A chip's colours ease to the picked look over 150 ms.
  view->press(QStringLiteral("form-opt-six-c"));
  canvas.picture();
  EXPECT_EQ(view->chipShown(QStringLiteral("six"), QStringLiteral("c")), 0);
  EXPECT_EQ(view->chipShown(QStringLiteral("six"), QStringLiteral("c"), true), 1);
  now += 75;
  EXPECT_NEAR(view->chipShown(QStringLiteral("six"), QStringLiteral("c")), 0.5, 1e-9);
  canvas.picture();
  now += 75;
  EXPECT_EQ(view->chipShown(QStringLiteral("six"), QStringLiteral("c")), 1);
  EXPECT_EQ(view->chipShown(QStringLiteral("six"), QStringLiteral("a")), 0);

  // Text that is no number starts from min; the result never passes max.
  AppTextField* free = view->field(QStringLiteral("free"));
  formstest::typeInto(free->input(), QStringLiteral("1-2"));
  view->press(QStringLiteral("form-step-free-plus"));
  EXPECT_EQ(free->text(), u("1"));
  AppTextField* n = view->field(QStringLiteral("n"));
  view->press(QStringLiteral("form-step-n-plus"));
  EXPECT_EQ(n->text(), u("2"));
  view->press(QStringLiteral("form-step-n-plus"));
  EXPECT_EQ(n->text(), u("2,5"));
  view->press(QStringLiteral("form-step-n-minus"));
  view->press(QStringLiteral("form-step-n-minus"));
  EXPECT_EQ(n->text(), u("1"));
  formstest::typeInto(n->input(), QStringLiteral("x7"));  // letters are refused
  EXPECT_EQ(n->text(), u("17"));

  // An emoji that does not fit whole is not kept in half.
  AppTextField* shortField = view->field(QStringLiteral("short"));
  formstest::typeInto(shortField->input(), QStringLiteral("ab"));
  QKeyEvent emoji(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("😀"));
  QApplication::sendEvent(shortField->input(), &emoji);
  EXPECT_EQ(shortField->text(), u("ab"));
  EXPECT_EQ(view->values().at(QStringLiteral("short")), Json("ab"));

  ASSERT_TRUE(view->lastSize().width() < 420);
  EXPECT_EQ(view->block().submit, u("Отправить"));
  canvas.save(QStringLiteral("form_narrow"));
}

}  // namespace

namespace {

// The sheets and the picker as the user meets them, in the canvas's window.
TEST_F(FormsStore, SheetPickerAndDraftConfirmation) {
  const char* body = R"({"title":"T","fields":[
    {"id":"seven","type":"select","label":"Семь","options":["a","b","c","d","e","f","g"]},
    {"id":"need","type":"date","label":"Когда","required":true},
    {"id":"maybe","type":"date","label":"Может быть","default":"2026-03-05"}]})";
  auto view = formOf(env(nullptr, QStringLiteral("m-sheets")), body);
  formstest::Canvas canvas(view);
  ASSERT_TRUE(canvas.showActive());
  const auto tapIn = [&](QWidget& root, const QString& name) {
    QWidget* w = nullptr;
    if (!spinUntil([&] { return (w = root.findChild<QWidget*>(name)) && w->isVisible(); })) return false;
    uitest::click(w);
    return true;
  };
  EXPECT_TRUE(view->press(QStringLiteral("form-pick-seven")));
  ASSERT_TRUE(tapIn(canvas, QStringLiteral("form-sheet-g")));
  ASSERT_TRUE(spinUntil([&] { return view->values().count(QStringLiteral("seven")); }));
  EXPECT_EQ(view->values().at(QStringLiteral("seven")), Json("g"));
  ASSERT_TRUE(spinUntil([&] { return !canvas.findChild<AppModalHost*>(); }));

  EXPECT_TRUE(view->press(QStringLiteral("form-pick-need")));
  ASSERT_TRUE(spinUntil([&] { return canvas.findChild<QWidget*>(QStringLiteral("date-today")) != nullptr; }));
  EXPECT_FALSE(canvas.findChild<QWidget*>(QStringLiteral("date-clear")));  // required: no clearing
  canvas.findChild<AppModalHost*>()->dismiss();
  ASSERT_TRUE(spinUntil([&] { return !canvas.findChild<AppModalHost*>(); }));
  EXPECT_FALSE(view->values().count(QStringLiteral("need")));

  EXPECT_TRUE(view->press(QStringLiteral("form-pick-maybe")));
  ASSERT_TRUE(tapIn(canvas, QStringLiteral("date-clear")));
  ASSERT_TRUE(spinUntil([&] { return view->values().at(QStringLiteral("maybe")) == Json(""); }));
  ASSERT_TRUE(spinUntil([&] { return !canvas.findChild<AppModalHost*>(); }));

  // The letter's request goes only after "Попросить агента".
  const Json letter{{"kind", "email"}, {"to", "a@b.c"}, {"text", "Привет"}};
  auto copyEnv = env(nullptr, QStringLiteral("m-letter"));
  auto copy = std::static_pointer_cast<forms::CopyBlockView>(
      forms::buildCopyBlock({}, copyEnv, QString::fromStdString(letter.dump())));
  formstest::Canvas copyCanvas(copy);
  ASSERT_TRUE(copyCanvas.showActive());
  copy->draft();
  ASSERT_TRUE(tapIn(copyCanvas, QStringLiteral("draft-cancel")));
  ASSERT_TRUE(spinUntil([&] { return !copyCanvas.findChild<AppModalHost*>(); }));
  uitest::settle();
  EXPECT_TRUE(sent.empty());
  copy->draft();
  ASSERT_TRUE(spinUntil([&] { return copyCanvas.findChild<QWidget*>(QStringLiteral("draft-request")) != nullptr; }));
  ASSERT_TRUE(tapIn(copyCanvas, QStringLiteral("draft-send")));
  ASSERT_TRUE(spinUntil([&] { return !sent.empty(); }));
  EXPECT_EQ(sent[0], forms::draftRequest(copy->block(), u("Привет")));
  EXPECT_EQ(said.back(), std::make_pair(u("Попросил агента сохранить черновик"), false));
}

}  // namespace

namespace {

// The demo chat: agent mode on for the letter, the older form stored as sent.
TEST_F(FormsStore, TheDemoChatIsSeededWithItsSentForm) {
  vtest::FakeChats chats(server, *auth);
  vtest::seedDemoForms(chats, *rich);
  bool agent = false;
  for (const auto& row : chats.threads())
    if (row.value("id", "") == vtest::DemoFormsChat::id) agent = row.value("agent", false);
  EXPECT_TRUE(agent);
  const auto older = rich->state(std::string(vtest::DemoFormsChat::id) + "-m2", vtest::demoFormsOlderKey());
  ASSERT_TRUE(older);
  EXPECT_TRUE(jsonTrue(*older, "sent"));
}

}  // namespace

namespace {

// A tall form in a short feed: the feed shows its bottom, the send button,
// and the one required field sits at the top, out of view.
QString tallForm(const QString& type) {
  QString required = QStringLiteral(R"({"id":"need","type":"%1","label":"Нужно","required":true%2})")
                         .arg(type, type == QLatin1String("select")
                                        ? QStringLiteral(R"(,"options":["a","b","c","d","e","f","g"])")
                                        : QString());
  QString fields = required;
  for (int i = 0; i < 6; ++i)
    fields += QStringLiteral(R"(,{"id":"more%1","type":"textarea","label":"Ещё %1"})").arg(i);
  return QStringLiteral(R"({"title":"Длинная анкета","fields":[%1]})").arg(fields);
}

TEST(FormReveal, AFailedCheckBringsTheFirstWrongFieldIntoViewAndFocusesATextField) {
  for (const char* type : {"date", "select", "text"}) {
    SCOPED_TRACE(type);
    rich::parse_cache::clear();
    std::vector<QString> sent;
    feed::RichBlockContext env;
    env.turnId = QStringLiteral("m-tall");
    env.messageId = env.turnId;
    env.last = true;
    env.send = [&sent](QString text) -> QCoro::Task<bool> {
      sent.push_back(text);
      co_return true;
    };
    auto view = std::static_pointer_cast<FormBlockView>(forms::buildFormBlock({}, env, tallForm(u(type))));
    ASSERT_TRUE(view);
    formstest::FeedHost host(view, QSize(700, 420));
    host.view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.view));
    const bool text = QLatin1String(type) == QLatin1String("text");
    const QString target = text ? QStringLiteral("form-input-need") : QStringLiteral("form-pick-need");
    ASSERT_TRUE(host.hitRect(QStringLiteral("form-submit")));
    EXPECT_FALSE(host.hitRect(QStringLiteral("form-pick-need")));

    EXPECT_TRUE(view->press(QStringLiteral("form-submit")));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(host.view.animating());  // 200 ms on the feed's clock
    host.now += 100;
    host.frame();
    EXPECT_TRUE(host.view.animating());
    host.now += 100;
    host.frame();
    uitest::settle();
    EXPECT_FALSE(host.view.animating());

    // The field's row sits at a tenth of the visible height.
    const qreal vh = host.view.viewportHeight();
    if (text) {
      QWidget* input = view->field(QStringLiteral("need"))->input();
      ASSERT_TRUE(spinUntil([&] { return input->hasFocus(); }));
      EXPECT_TRUE(input->isVisible());
      const qreal top = input->mapTo(host.view.viewport(), QPoint()).y();
      EXPECT_GT(top, 0);
      EXPECT_LT(top, vh * 0.3);
    } else {
      const auto box = host.hitRect(target);
      ASSERT_TRUE(box);
      EXPECT_GT(box->top(), 0);
      EXPECT_LT(box->top(), vh * 0.3);
    }
    if (QLatin1String(type) == QLatin1String("date")) {
      QDir().mkpath(uitest::artifactDir());
      host.view.grab().save(uitest::artifactDir() + QStringLiteral("/forms_form_reveal.png"));
    }
  }
}

// The frame is one node for assistive technology, named by the form's title.
TEST(FormAccessible, TheFrameIsOneNamedNodeOfTheFeed) {
  rich::parse_cache::clear();
  feed::RichBlockContext env;
  env.turnId = QStringLiteral("m-named");
  env.messageId = env.turnId;
  env.last = true;
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  auto view = std::static_pointer_cast<FormBlockView>(forms::buildFormBlock({}, env, tallForm(u("text"))));
  ASSERT_TRUE(view);
  formstest::FeedHost host(view, QSize(700, 420));
  QAccessibleInterface* port = QAccessible::queryAccessibleInterface(host.view.viewport());
  ASSERT_TRUE(port);
  // One named node among the message's children, holding the form's fields.
  QAccessibleInterface* frame = nullptr;
  int named = 0;
  for (int i = 0; i < port->childCount(); ++i) {
    QAccessibleInterface* message = port->child(i);
    if (!message || message->role() != QAccessible::ListItem) continue;
    for (int k = 0; k < message->childCount(); ++k)
      if (QAccessibleInterface* c = message->child(k); c && c->role() == QAccessible::Form) {
        frame = c;
        ++named;
      }
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ(named, 1);
  EXPECT_GT(frame->childCount(), 0);
  EXPECT_EQ(frame->text(QAccessible::Name), u("Анкета: Длинная анкета"));
  EXPECT_EQ(frame->role(), QAccessible::Form);
  EXPECT_TRUE(frame->actionInterface()->actionNames().isEmpty());
  const QRect onScreen(host.view.viewport()->mapToGlobal(QPoint()), host.view.viewport()->size());
  EXPECT_TRUE(onScreen.intersects(frame->rect()));
}

TEST(ChecklistTicks, TheBoxAndTheTextChangeOver150MsAndAtOnceUnderReducedMotion) {
  qint64 now = 1000;
  formstest::ReadClock clock;
  clock.read = [&now] { return now; };
  rich::parse_cache::clear();
  feed::RichBlockContext env;
  env.clock = &clock;
  auto view = std::static_pointer_cast<forms::ChecklistBlockView>(
      forms::buildChecklistBlock({}, env, u(R"({"items":["a","b"],"done":[0]})")));
  ASSERT_TRUE(view);
  formstest::Canvas canvas(view);
  canvas.picture();
  EXPECT_EQ(view->tickShown(0), 1) << "the first show does not move";
  EXPECT_EQ(view->tickShown(1), 0);

  view->toggle(1);
  view->toggle(0);
  EXPECT_EQ(view->tickShown(1), 0);
  EXPECT_EQ(view->tickShown(1, true), 1);
  EXPECT_EQ(view->tickShown(0, true), 0);
  now += 75;
  EXPECT_NEAR(view->tickShown(1), 0.5, 1e-9);
  EXPECT_NEAR(view->tickShown(0), 0.5, 1e-9);
  canvas.picture();  // both faces drawn half way
  now += 75;
  EXPECT_EQ(view->tickShown(1), 1);
  EXPECT_EQ(view->tickShown(0), 0);
}

TEST(ChecklistBar, TheFillMovesToItsShareOver200MsAndAtOnceUnderReducedMotion) {
  qint64 now = 1000;
  formstest::ReadClock clock;
  clock.read = [&now] { return now; };
  rich::parse_cache::clear();
  feed::RichBlockContext env;  // nowhere to store: local ticks
  env.clock = &clock;
  auto view = std::static_pointer_cast<forms::ChecklistBlockView>(
      forms::buildChecklistBlock({}, env, u(R"({"items":["a","b","c","d"],"done":[0]})")));
  ASSERT_TRUE(view);
  formstest::Canvas canvas(view);
  canvas.picture();
  EXPECT_EQ(view->barShown(), 0.25);  // the first show does not move

  view->toggle(1);
  EXPECT_EQ(view->barShown(), 0.25);
  EXPECT_EQ(view->barShown(true), 0.5);
  now += 100;
  const qreal mid = view->barShown();
  EXPECT_GT(mid, 0.4);  // the standard curve is well past half way at half the time
  EXPECT_LT(mid, 0.5);
  now += 100;
  EXPECT_EQ(view->barShown(), 0.5);

  // A change while it moves starts from where the fill is.
  view->toggle(2);
  now += 50;
  view->toggle(2);
  const qreal turned = view->barShown();
  EXPECT_GT(turned, 0.5);
  now += 200;
  EXPECT_EQ(view->barShown(), 0.5);
}

}  // namespace
