// The calculator block: its body rules, computation, question text and chart
// samples; the view's number filter, controls, chart plan and question button.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <cmath>

#include "core/wiring.h"
#include "forms/checklist_view.h"
#include "forms/forms_test_util.h"
#include "markdown/md_build.h"
#include "run_task.h"
#include "html_widgets/calc_view.h"
#include "html_widgets/calculator.h"

namespace {

using html_widgets::UiBlock;
using html_widgets::UiBlockView;

QString u(const char* s) { return QString::fromUtf8(s); }
const QString kNbsp(QChar(0x00A0));

std::optional<UiBlock> parse(const Json& j) { return UiBlock::parse(QString::fromStdString(j.dump())); }
Json one(Json input) { return Json{{"inputs", Json::array({std::move(input)})}, {"outputs", {{{"label", "r"}, {"expr", "1"}}}}}; }

TEST(UiBlockParse, InputIdsTypesAndLimits) {
  struct Case {
    Json input;
    bool kept;
  };
  const std::string id40 = "a" + std::string(39, 'b');
  for (const Case& c : {Case{{{"id", "out1"}, {"type", "number"}}, false}, Case{{{"id", "1a"}, {"type", "number"}}, false},
                        Case{{{"id", id40}, {"type", "number"}}, true}, Case{{{"id", id40 + "c"}, {"type", "number"}}, false},
                        Case{{{"id", "сумма_1"}, {"type", "number"}}, true}, Case{{{"id", "x"}, {"type", "date"}}, false},
                        Case{{{"id", "s"}, {"type", "slider"}, {"min", 0}}, false},
                        Case{{{"id", "s"}, {"type", "slider"}, {"min", 5}, {"max", 5}}, false},
                        Case{{{"id", "s"}, {"type", "slider"}, {"min", "0"}, {"max", "1,5"}}, true},
                        Case{{{"id", 5}, {"type", "number"}}, false}})
    EXPECT_EQ(parse(one(c.input)).has_value(), c.kept) << c.input.dump();

  Json many = Json::array();
  many.push_back({{"id", "a0"}, {"type", "number"}});
  many.push_back({{"id", "a0"}, {"type", "toggle"}});  // the first wins, and the second does not count
  for (int i = 1; i < 15; ++i) many.push_back({{"id", "a" + std::to_string(i)}, {"type", "number"}});
  Json outs = Json::array();
  for (int i = 0; i < 10; ++i) outs.push_back({{"label", "o"}, {"expr", i}});
  const auto b = parse({{"inputs", many}, {"outputs", outs}});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->inputs.size(), 12u);
  EXPECT_EQ(b->inputs[0].type, u("number"));
  EXPECT_EQ(b->inputs[11].id, u("a11"));
  EXPECT_EQ(b->outputs.size(), 8u);

  // 10,000 inputs stop at twelve; nothing else is read.
  Json lots = Json::array();
  for (int i = 0; i < 10000; ++i) lots.push_back({{"id", "v" + std::to_string(i)}, {"type", "number"}});
  EXPECT_EQ(parse({{"inputs", lots}, {"outputs", outs}})->inputs.size(), 12u);

  for (const Json& bad : {Json::array(), Json{{"inputs", Json::array()}, {"outputs", outs}}, Json{{"inputs", many}},
                          Json{{"inputs", many}, {"outputs", {{{"label", " "}, {"expr", "1"}}}}}})
    EXPECT_FALSE(parse(bad)) << bad.dump().substr(0, 60);
}

TEST(UiBlockParse, ValuesOfNumbersSelectsAndToggles) {
  auto in = [](Json j) { return parse(one(std::move(j)))->inputs[0]; };
  const auto swapped = in({{"id", "n"}, {"type", "number"}, {"min", 10}, {"max", 5}});
  EXPECT_EQ(swapped.min, 10);
  EXPECT_FALSE(swapped.max);
  EXPECT_EQ(swapped.value, 10);
  EXPECT_EQ(in({{"id", "n"}, {"type", "number"}, {"value", 500}, {"max", 100}}).value, 100);
  EXPECT_EQ(in({{"id", "n"}, {"type", "number"}}).value, 0);
  EXPECT_EQ(in({{"id", "n"}, {"type", "number"}, {"min", 3}}).value, 3);
  const auto sel = in({{"id", "s"}, {"type", "select"}, {"value", 9}, {"options", Json::array({1, "2,5", "x"})}});
  ASSERT_EQ(sel.options.size(), 2u);
  EXPECT_EQ(sel.options[1].value, 2.5);
  EXPECT_EQ(sel.options[1].label, u("2,5"));
  EXPECT_EQ(sel.value, 1);
  EXPECT_EQ(in({{"id", "s"}, {"type", "select"}, {"value", "2.5"}, {"options", Json::array({1, 2.5})}}).value, 2.5);
  EXPECT_EQ(in({{"id", "t"}, {"type", "toggle"}, {"value", 1}}).value, 1);
  EXPECT_EQ(in({{"id", "t"}, {"type", "toggle"}, {"value", "true"}}).value, 0);
  EXPECT_EQ(in({{"id", "t"}, {"type", "toggle"}, {"value", true}}).value, 1);
}

TEST(UiBlockParse, OutputsFormulasFormatsAndDigits) {
  const auto b = parse({{"inputs", {{{"id", "a"}, {"type", "number"}, {"value", 2}}}},
                        {"outputs",
                         {{{"label", "first"}, {"expr", "out0 + 1"}},
                          {{"label", "second"}, {"expr", "out0 + a"}},
                          {{"label", "word"}, {"expr", "a * rate"}},
                          {{"label", "const"}, {"expr", 42}, {"digits", 2.5}, {"format", "currency"}},
                          {{"label", "neg"}, {"expr", "a"}, {"digits", -1}, {"format", "percent"}},
                          {{"label", "big"}, {"expr", "a"}, {"digits", 15}},
                          {{"label", "long"}, {"expr", std::string(501, '1')}}}}});
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->outputs[0].formulaError);
  EXPECT_FALSE(b->outputs[1].formulaError);
  EXPECT_TRUE(b->outputs[2].formulaError);
  EXPECT_EQ(b->outputs[3].digits, 3);
  EXPECT_EQ(b->outputs[3].format, u("number"));
  EXPECT_EQ(b->outputs[4].digits, 0);
  EXPECT_EQ(b->outputs[4].format, u("percent"));
  EXPECT_EQ(b->outputs[5].digits, 10);
  const auto r = b->compute({});
  EXPECT_TRUE(std::isnan(r[0]));
  EXPECT_TRUE(std::isnan(r[1]));  // from a result that has none
  EXPECT_EQ(r[3], 42);
  EXPECT_EQ(b->outText(0, r), u("—"));
  EXPECT_EQ(b->compute({{u("a"), 5}})[5], 5);
  EXPECT_FALSE(std::isfinite(b->compute({})[6]) && b->outputs[6].formulaError);
}

TEST(UiBlockParse, ChartsAndTheirSamples) {
  auto chartOf = [](Json chart) {
    return parse({{"inputs", {{{"id", "a"}, {"type", "number"}, {"value", 2}}}},
                  {"outputs", {{{"label", "r"}, {"expr", "a"}}}},
                  {"chart", std::move(chart)}});
  };
  const Json series = Json::array({{{"name", "y"}, {"expr", "x * a"}}});
  for (const Json& bad : {Json{{"x", {{"var", "a"}, {"from", 0}, {"to", 1}}}, {"series", series}},
                          Json{{"x", {{"var", "x"}, {"from", 0}, {"to", "q"}}}, {"series", series}},
                          Json{{"x", {{"var", "x"}, {"from", 0}, {"to", 1}}}, {"series", {{{"expr", 42}}}}},
                          Json{{"x", {{"var", "x"}, {"from", 0}, {"to", 1}}}, {"series", {{{"expr", "nope"}}}}}}) {
    const auto b = chartOf(bad);
    ASSERT_TRUE(b) << bad.dump();
    EXPECT_FALSE(b->chart) << bad.dump();
  }
  const auto reversed = chartOf({{"x", {{"var", "x"}, {"from", 5}, {"to", 1}}}, {"series", series}});
  EXPECT_FALSE(reversed->chartData({}, reversed->compute({})));

  struct Case {
    Json x;
    std::size_t points;
    double second, last;
  };
  for (const Case& c : {Case{{{"var", "x"}, {"from", 0}, {"to", 1}}, 21, 0.05, 1},
                        Case{{{"var", "x"}, {"from", 0}, {"to", 10000}, {"step", 1}}, 500, 10000.0 / 499, 10000},
                        Case{{{"var", "x"}, {"from", 5}, {"to", 5}}, 1, NAN, 5},
                        Case{{{"var", "x"}, {"from", 0}, {"to", 1}, {"step", 1e-300}}, 500, 1.0 / 499, 1},
                        Case{{{"var", "x"}, {"from", -1e308}, {"to", 1e308}}, 500, NAN, NAN}}) {
    const auto b = chartOf({{"x", c.x}, {"series", series}});
    ASSERT_TRUE(b && b->chart) << c.x.dump();
    const auto data = b->chartData({}, b->compute({}));
    if (std::isnan(c.last)) continue;  // no hang, no crash
    ASSERT_TRUE(data) << c.x.dump();
    EXPECT_EQ(data->xs.size(), c.points);
    if (!std::isnan(c.second)) {
      EXPECT_NEAR(data->xs[1], c.second, 1e-12);
    }
    EXPECT_NEAR(data->xs.back(), c.last, 1e-9);
    EXPECT_EQ(data->names, QStringList{u("y")});
    EXPECT_NEAR(data->ys[0].back(), c.last * 2, 1e-9);
  }
}

TEST(UiBlockParse, QuestionText) {
  const Json inputs = Json::array({{{"id", "n"}, {"label", "Сумма"}, {"type", "number"}, {"unit", "₽"}, {"value", 1000}},
                                   {{"id", "t"}, {"label", "Заметка"}, {"type", "text"}},
                                   {{"id", "k"}, {"label", "Страховка"}, {"type", "toggle"}}});
  const Json outputs = Json::array({{{"label", "Итого"}, {"expr", "n * 2"}}});
  const auto titled = parse({{"title", "Кредит"}, {"inputs", inputs}, {"outputs", outputs}});
  EXPECT_EQ(titled->askText({}, {}), u("Кредит: Сумма = 1000") + kNbsp + u("₽; Страховка = нет; Итого = 2000"));
  const auto bare = parse({{"inputs", inputs}, {"outputs", outputs}});
  EXPECT_EQ(bare->askText({{u("k"), 1}}, {{u("t"), u("срочно")}}),
            u("Расчёт: Сумма = 1000") + kNbsp + u("₽; Заметка = срочно; Страховка = да; Итого = 2000"));
  const auto asked = parse({{"title", "Кредит"}, {"ask", "Проверь"}, {"inputs", inputs}, {"outputs", outputs}});
  EXPECT_TRUE(asked->askText({}, {}).startsWith(u("Проверь: ")));
}

// ---- The view ----

TEST(UiView, GroupedNumberFilter) {
  struct Case {
    const char* typed;
    const char* shown;
  };
  for (const Case& c : {Case{"1234", "1234"}, Case{"1.5", "1,5"}, Case{"1,5.2", "1,52"}, Case{"-5", "-5"},
                        Case{"−5", "-5"}, Case{"5-", "5"}, Case{"--5", "-5"}, Case{"0012", "0012"}, Case{",", ","},
                        Case{"12a 3", "123"}}) {
    QString shown;
    for (QChar ch : u(c.typed)) shown = html_widgets::groupedNumberEdit(shown + ch, int(shown.size()) + 1).first;
    EXPECT_EQ(shown, u(c.shown)) << c.typed;
  }
  const auto [text, caret] = html_widgets::groupedNumberEdit(u("1234567"), 7);
  EXPECT_EQ(text, u("1") + kNbsp + u("234") + kNbsp + u("567"));
  EXPECT_EQ(caret, 9);
  // A digit typed inside the number keeps the caret after it.
  const auto mid = html_widgets::groupedNumberEdit(u("12") + kNbsp + u("9345"), 4);
  EXPECT_EQ(mid.first, u("129") + kNbsp + u("345"));
  EXPECT_EQ(mid.second, 3);
}

TEST(UiView, NiceStepsAndCompactNumbers) {
  for (const auto& [x, want] : std::vector<std::pair<double, double>>{{0.8, 1}, {3, 5}, {12, 20}, {250, 250}, {700, 1000}})
    EXPECT_EQ(html_widgets::niceStep(x), want) << x;
  EXPECT_EQ(html_widgets::compactNumber(9999), u("9999"));
  EXPECT_EQ(html_widgets::compactNumber(12345), u("12 тыс"));
  EXPECT_EQ(html_widgets::compactNumber(2500000), u("2,5 млн"));
  EXPECT_EQ(html_widgets::compactNumber(-3e9), u("−3,0 млрд"));
}

TEST(UiView, ChartPlanBarsDotsAndAxis) {
  html_widgets::UiChart bar;
  bar.type = u("bar");
  html_widgets::UiChart line;
  auto data = [](int n, double lo, double hi) {
    html_widgets::UiChartData d;
    for (int i = 0; i < n; ++i) d.xs.push_back(i);
    d.ys.push_back({});
    for (int i = 0; i < n; ++i) d.ys[0].push_back(lo + (hi - lo) * i / std::max(1, n - 1));
    d.names << u("y");
    return d;
  };
  EXPECT_TRUE(html_widgets::planUiChart(data(60, 1, 2), bar).bars);
  EXPECT_FALSE(html_widgets::planUiChart(data(61, 1, 2), bar).bars);
  EXPECT_TRUE(html_widgets::planUiChart(data(30, 1, 2), line).dots);
  EXPECT_FALSE(html_widgets::planUiChart(data(31, 1, 2), line).dots);
  const auto fromZero = html_widgets::planUiChart(data(10, 10, 100), line);
  EXPECT_EQ(fromZero.yMin, 0);
  const auto tight = html_widgets::planUiChart(data(10, 100, 150), line);
  EXPECT_DOUBLE_EQ(tight.yMin, 97);
  EXPECT_DOUBLE_EQ(tight.yMax, 153);
  for (const auto& [v, text] : tight.left) EXPECT_TRUE(v > tight.yMin && v < tight.yMax);
  // Bars label every ceil(n / 5)-th group.
  EXPECT_EQ(html_widgets::planUiChart(data(12, 1, 2), bar).bottom.size(), 4u);
  // Lines: 0..7 by 2 leaves 1, too close to 6 for a label of its own at 7.
  const auto crowded = html_widgets::planUiChart(data(8, 1, 2), line);
  EXPECT_EQ(crowded.bottom.back().first, 6);
  EXPECT_TRUE(crowded.accessible.startsWith(u("График: y. x от 0 до 7; значения от 1 до 2")));
}

const char* kLoan = R"J({"title":"Кредит","ask":"Спросить","inputs":[
  {"id":"sum","label":"Сумма","type":"number","value":1000000,"min":0,"max":50000000,"step":0.1,"unit":"₽"},
  {"id":"rate","label":"Ставка","type":"slider","min":0,"max":10000,"step":1,"value":12},
  {"id":"years","label":"Срок","type":"select","options":[1,3,5],"value":3},
  {"id":"ins","label":"Страховка","type":"toggle"}],
 "outputs":[{"label":"Платёж","expr":"sum * (1 + rate / 100) / (years * 12)","format":"money","unit":"₽"},
            {"label":"Переплата","expr":"sum * rate / 100"}],
 "chart":{"type":"line","x":{"var":"y","from":1,"to":10},"series":[{"name":"Долг","expr":"sum * y"}]}})J";

struct ViewFixture {
  std::vector<QString> sent;
  bool ok = true;
  feed::RichBlockContext env;
  ViewFixture() {
    env.turnId = u("t");
    env.last = true;
    env.send = [this](QString text) -> QCoro::Task<bool> {
      sent.push_back(text);
      co_return ok;
    };
  }
  std::shared_ptr<UiBlockView> view(const char* body = kLoan) {
    auto v = std::dynamic_pointer_cast<UiBlockView>(html_widgets::buildUiBlock({}, env, u(body)));
    if (v) v->size(640);
    return v;
  }
};

TEST(UiView, FieldsRecomputeOnEveryKeystrokeAndButtonsStep) {
  ViewFixture f;
  auto v = f.view();
  ASSERT_TRUE(v);
  formstest::Canvas canvas(v, 640);
  ASSERT_TRUE(canvas.showActive());
  QLineEdit* sum = v->field(u("sum"));
  ASSERT_TRUE(sum && sum->isVisible());
  sum->setFocus();
  sum->selectAll();
  QTest::keyClick(sum, Qt::Key_Backspace);
  EXPECT_TRUE(std::isnan(v->results()[0]));
  EXPECT_EQ(v->block().outText(0, v->results()), u("—"));
  formstest::typeInto(sum, u("1234567"));
  EXPECT_EQ(sum->text(), u("1") + kNbsp + u("234") + kNbsp + u("567"));
  EXPECT_EQ(sum->cursorPosition(), 9);
  EXPECT_EQ(v->values().value(u("sum")), 1234567);
  EXPECT_DOUBLE_EQ(v->results()[1], 1234567 * 0.12);
  // Typed values are not clamped; the plus button is.
  sum->selectAll();
  formstest::typeInto(sum, u("60000000"));
  EXPECT_EQ(v->values().value(u("sum")), 60000000);
  v->press(u("ui-plus-sum"));
  EXPECT_EQ(v->values().value(u("sum")), 50000000);

  sum->selectAll();
  formstest::typeInto(sum, u("0"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(v->press(u("ui-plus-sum")));
  EXPECT_EQ(v->values().value(u("sum")), 0.3);
  EXPECT_EQ(sum->text(), u("0,3"));
  EXPECT_TRUE(sum->hasFocus());  // the field survives every rebuild

  // Slider, chips and switch.
  EXPECT_EQ(v->sliderSteps(u("rate")), 0);  // 10000 divisions: free
  QSlider* rate = v->slider(u("rate"));
  rate->setValue(rate->maximum() / 2);
  EXPECT_EQ(v->values().value(u("rate")), 5000);
  ASSERT_TRUE(v->press(u("ui-chip-years-2")));
  EXPECT_EQ(v->values().value(u("years")), 5);
  ASSERT_TRUE(v->press(u("ui-toggle-ins")));
  EXPECT_EQ(v->values().value(u("ins")), 1);
  ASSERT_TRUE(v->chartData());
  EXPECT_EQ(v->chartData()->xs.size(), 21u);
  canvas.save(u("widgets_calculator"));
}

TEST(UiView, SliderDivisionsColumnsAndLaterInputs) {
  ViewFixture f;
  auto v = f.view(R"({"inputs":[{"id":"a","type":"slider","min":0,"max":10000,"step":10},
                                {"id":"b","type":"number"}],"outputs":[{"label":"r","expr":"a + b"}]})");
  EXPECT_EQ(v->sliderSteps(u("a")), 1000);
  EXPECT_EQ(UiBlockView::columnsAt(559), 1);
  EXPECT_EQ(UiBlockView::columnsAt(560), 2);
  // A later body adds an input: it shows its parsed value, and its field and buttons work.
  auto later = UiBlock::parse(u(R"({"inputs":[{"id":"a","type":"slider","min":0,"max":10000,"step":10},
      {"id":"b","type":"number"},{"id":"c","type":"number","value":4}],"outputs":[{"label":"r","expr":"a + b + c"}]})"));
  v->setBlock(std::make_shared<const UiBlock>(*later));
  v->size(640);
  EXPECT_EQ(v->results()[0], 4);
  ASSERT_TRUE(v->field(u("c")));
  ASSERT_TRUE(v->press(u("ui-plus-c")));  // no value entry yet: it steps from 0
  EXPECT_EQ(v->results()[0], 1);
  EXPECT_EQ(v->field(u("c"))->text(), u("1"));
  ASSERT_TRUE(v->press(u("ui-plus-c")));
  EXPECT_EQ(v->results()[0], 2);
}

TEST(UiView, ThePinOfTheCalculatorStandsInItsHeader) {
  const char* untitled = R"({"inputs":[{"id":"a","type":"number"}],"outputs":[{"label":"r","expr":"a"}]})";
  ViewFixture f;
  const qreal bare = f.view(untitled)->size(640).height();
  std::vector<std::pair<QString, QString>> asked;
  auto wiring = std::make_shared<core::Wiring>();
  f.env.wiring = wiring;
  wiring->fill<forms::PinHooks>().make = [&asked](const feed::RichBlockContext&, const QString& kind, const QString& body) {
    asked.emplace_back(kind, body);
    return std::make_shared<feed::SpaceBlock>(QSizeF(28, 28));
  };
  auto v = f.view(untitled);
  ASSERT_TRUE(v && v->pin());
  EXPECT_EQ(asked, (std::vector<std::pair<QString, QString>>{{u("velmora-ui"), u(untitled)}}));
  EXPECT_GE(v->size(640).height(), bare + 28);  // a header of its own without a title
}

TEST(UiView, QuestionButtonSendsOnceAndComesBackAfterAFailure) {
  ViewFixture f;
  auto v = f.view();
  ASSERT_TRUE(v->has(u("ui-ask")));
  f.ok = false;
  v->press(u("ui-ask"));
  ASSERT_TRUE(vtest::spinUntil([&] { return v->has(u("ui-ask")); }));
  f.ok = true;
  v->press(u("ui-ask"));
  EXPECT_FALSE(v->has(u("ui-ask")));
  EXPECT_TRUE(v->sent());
  EXPECT_TRUE(v->plainText().contains(u("Отправлено")));
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_TRUE(f.sent[1].startsWith(u("Спросить: Сумма = 1") + kNbsp + u("000") + kNbsp + u("000") + kNbsp +
                                    u("₽; Ставка = 12; Срок = 3; Страховка = нет; Платёж = ")))
      << f.sent[1].toStdString();

  for (auto change : std::vector<std::function<void(feed::RichBlockContext&)>>{
           [](feed::RichBlockContext& e) { e.send = nullptr; }, [](feed::RichBlockContext& e) { e.last = false; },
           [](feed::RichBlockContext& e) { e.live = true; }}) {
    ViewFixture g;
    change(g.env);
    EXPECT_FALSE(g.view()->has(u("ui-ask")));
  }
}

}  // namespace
