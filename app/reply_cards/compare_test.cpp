// Comparison cards: reading bodies, the best cells of a row, numbers read
// from and written into cells, the column widths, and the drawn card.

#include "reply_cards/compare.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "markdown/md_build.h"
#include "reply/rich_elements.h"
#include "ui/tokens/app_text_scale.h"

using namespace reply_cards;

namespace {

QString thin(const char* s) { return QString::fromUtf8(s).replace(u'_', QChar(0x2009)); }

std::vector<bool> best(const char* body) {
  const auto b = CompareBlock::parse(QString::fromUtf8(body));
  std::vector<bool> out;
  if (!b || b->rows.empty()) return out;
  for (const CompareCell& c : b->rows[0].cells) out.push_back(c.best);
  return out;
}

TEST(CompareBlock, OptionsRowsAndLines) {
  auto b = CompareBlock::parse(QString::fromUtf8(R"({"options": ["A", {"name": "B", "url": "https:page", "image": "https:page"},
      {"note": "без имени"}, "C", "D", "E"], "rows": [{"label": "Цена", "values": ["12 990 ₽", 15490, null, true, 1]},
      {"label": "Пусто", "values": []}, {"label": "Нет данных", "values": [{}, [], "  "]}],
      "pros": [["лёгкий", " ", 5], "не список"], "title": "Ноутбуки"})"));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->options.size(), 4u);
  EXPECT_EQ(b->options[3].name, "D");
  EXPECT_EQ(b->options[1].url, QString("https:page")) << "a page link needs no host";
  EXPECT_FALSE(b->options[1].image) << "a picture link does";
  ASSERT_EQ(b->rows.size(), 2u) << "an empty values list drops the row, unusable values keep it";
  for (const CompareCell& c : b->rows[1].cells) EXPECT_EQ(c.text, "—");
  EXPECT_EQ(b->rows[0].cells[0].text, thin("12 990 ₽").replace(QChar(0x2009), u' '));
  EXPECT_EQ(b->rows[0].cells[1].text, thin("15_490"));
  EXPECT_EQ(b->rows[0].cells[2].text, "—");
  EXPECT_EQ(b->rows[0].cells[3].yes, true);
  EXPECT_EQ(b->pros[0], std::vector<QString>{QString::fromUtf8("лёгкий")});
  EXPECT_TRUE(b->pros[1].empty());

  EXPECT_FALSE(CompareBlock::parse(R"({"options": ["A", "B"]})")) << "options alone are no comparison";
  EXPECT_FALSE(CompareBlock::parse(R"({"options": ["A"], "pros": [["x"]]})"));
  EXPECT_TRUE(CompareBlock::parse(R"({"options": ["A", "B"], "pros": [["x"]]})"));
  const std::string longLink = "https://example.ru/" + std::string(1982, 'a');
  auto opt = CompareOption::parse(Json{{"name", "A"}, {"url", longLink}});
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->url) << "a link over 2,000 characters is refused, not cut";
}

TEST(CompareBlock, BestCells) {
  using B = std::vector<bool>;
  const char* three = R"({"options": ["A", "B", "C"], "rows": [{"label": "x", "values": %s, "best": %s}]})";
  const auto run = [&](const char* values, const char* mark) {
    return best(QString::asprintf(three, values, mark).toUtf8().constData());
  };
  EXPECT_EQ(run(R"(["12 990 ₽", "15 490 ₽", null])", R"("max")"), (B{false, true, false}));
  EXPECT_EQ(run(R"([5, 5, 5])", R"("max")"), (B{false, false, false})) << "all equal: nothing";
  EXPECT_EQ(run(R"([5, null, "—"])", R"("min")"), (B{false, false, false})) << "one number: nothing";
  EXPECT_EQ(run(R"([7, 3, 7])", R"(" MAX ")"), (B{true, false, true})) << "ties are all marked";
  EXPECT_EQ(run(R"([1, 2, 3])", "1.0"), (B{false, true, false}));
  EXPECT_EQ(run(R"([1, 2, 3])", "1.5"), (B{false, false, false}));
  EXPECT_EQ(run(R"([1, 2, 3])", "7"), (B{false, false, false}));
  EXPECT_EQ(run(R"([true, false, true])", "[0, 2, 9, \"1\"]"), (B{true, false, true}));
  EXPECT_EQ(run(R"([true, false, 1])", R"("max")"), (B{false, false, false})) << "yes/no cells hold no number";
}

TEST(CompareBlock, NumbersAndColumns) {
  for (const char* s : {"1 234,56", "1\u00a0234,56", "1\u2009234,56"}) EXPECT_EQ(numberIn(QString::fromUtf8(s)), 1234.56) << s;
  EXPECT_EQ(numberIn("1.234.567"), 1.234);
  EXPECT_EQ(numberIn(QString::fromUtf8("от 12 990 ₽")), 12990);
  EXPECT_EQ(numberIn(QString::fromUtf8("3,5 кг")), 3.5);
  EXPECT_EQ(numberIn(QString::fromUtf8("−5 °C")), -5);
  EXPECT_EQ(numberIn("до -5"), -5);
  EXPECT_EQ(numberIn("5-10"), 5);
  EXPECT_EQ(numberIn("нет"), std::nullopt);
  EXPECT_EQ(numberIn(QString(10000, u'9')), std::nullopt) << "beyond the largest number";

  EXPECT_EQ(compareNumber(1234567.5), thin("1_234_567,5"));
  EXPECT_EQ(compareNumber(-12), QString::fromUtf8("\u221212"));
  EXPECT_EQ(compareNumber(3.14), "3,14");
  EXPECT_EQ(compareNumber(-0.5), QString::fromUtf8("\u22120,5"));
  EXPECT_EQ(compareNumber(1e-7), "0,00");
  EXPECT_EQ(compareNumber(1e15), thin("1_000_000_000_000_000,0"));

  EXPECT_EQ(compareLabelWidth(500, 30), 104);
  EXPECT_EQ(compareColumns(500, 104, 3), (std::pair<qreal, bool>{132, false}));
  EXPECT_EQ(compareColumns(400, 104, 3), (std::pair<qreal, bool>{150, true}));
  EXPECT_EQ(compareLabelWidth(300, 30), 92);
  EXPECT_EQ(compareColumns(300, 92, 2), (std::pair<qreal, bool>{104, false}));
  EXPECT_TRUE(compareColumns(300, 92, 3).second);
  EXPECT_EQ(compareLabelWidth(600, 400), 240) << "a long word widens the labels up to 40 %";
}

TEST(CompareBlockView, DrawsTheTableAndScrollsWhenNarrow) {
  auto model = std::make_shared<const CompareBlock>(*CompareBlock::parse(QString::fromUtf8(
      R"({"title": "Ноутбуки для учёбы", "options": [{"name": "Air 13", "badge": "Лёгкий", "url": "https://example.ru/air"},
          {"name": "Pro 14", "note": "2024"}, "Book 15"],
          "rows": [{"label": "Цена", "values": ["99 990 ₽", "129 990 ₽", "74 990 ₽"], "best": "min"},
                   {"label": "Вес, кг", "values": [1.24, 1.6, 1.7], "best": "min"},
                   {"label": "Подсветка", "values": [true, true, false]}],
          "pros": [["тихий"], [], ["большой экран"]], "cons": [["мало портов"]],
          "verdict": "Для поездок — Air 13.", "source": "магазины, декабрь"})")));
  feed::RichBlockContext env;
  QStringList opened;
  env.openLink = [&](const QString& link) { opened << link; };
  CompareBlockView view(env, model);
  const QSizeF size = view.size(700);
  EXPECT_FALSE(view.scrolls());
  EXPECT_EQ(view.summary(), QString::fromUtf8("Сравнение: Ноутбуки для учёбы"));
  EXPECT_EQ(view.keys().count("cmp-best"), 2);
  EXPECT_TRUE(view.keys().contains("cmp-cell-2-2"));
  ASSERT_TRUE(view.press("cmp-open-0"));
  EXPECT_EQ(opened, QStringList{"https://example.ru/air"});
  QImage image(700, int(size.height()), QImage::Format_ARGB32);
  const AppTokens t = AppTokens::light();
  image.fill(t.bg);
  QPainter p(&image);
  feed::PaintEnv pe;
  pe.tokens = &t;
  view.paint(p, QPointF(0, 0), pe);
  p.end();
  image.save(QDir::current().absoluteFilePath("compare_card.png"));
  view.size(400);
  EXPECT_TRUE(view.scrolls()) << "three options at 400 px scroll";
}

// Headers are as tall as the measure says, whatever their content needs.
TEST(CompareBlockView, HeaderHeightFromTheMeasure) {
  const auto block = [](const char* options) {
    return *CompareBlock::parse(QString::fromUtf8(R"({"options": )") + QString::fromUtf8(options) +
                                QString::fromUtf8(R"(, "rows": [{"label": "Цена", "values": [1, 2]}]})"));
  };
  const qreal label = *rich::richLabel().lineHeight(), caption = *rich::richCaption().lineHeight();
  struct Case {
    const char* options;
    qreal width, height;
  } cases[] = {
      {R"(["А", "Б"])", 300, 10 + label + 10},
      {R"(["А", {"name": "Б", "badge": "Хит"}])", 300, 10 + label + 26 + 10},
      {R"(["А", {"name": "Б", "note": "2024"}])", 300, 10 + label + caption + 2 + 10},
      {R"([{"name": "А", "image": "https://p.test/a.png"}, "Б"])", 300, 66 + label + 10},
      {R"(["Очень длинное название варианта", "Б"])", 90, 10 + 2 * label + 10},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(compareHeaderHeight(block(c.options), c.width), c.height) << c.options;

  // The card grows by the measure's 26 for a badge, not by the pill's own height.
  const auto height = [&](const char* options) {
    CompareBlockView view({}, std::make_shared<const CompareBlock>(block(options)));
    return view.size(640).height();
  };
  EXPECT_DOUBLE_EQ(height(R"(["А", {"name": "Б", "badge": "Хит"}])") - height(R"(["А", "Б"])"), 26);
}

// The label column is measured in the label style at the window's text scale.
TEST(CompareBlockView, LabelColumnFollowsTheTextScale) {
  const QString body = QString::fromUtf8(
      R"({"options": ["А", "Б"], "rows": [{"label": "Энергоэффективность", "values": [1, 2]}]})");
  const auto labelWidth = [&](qreal scale) {
    md::BuildContext context;
    context.textScale = scale;
    auto block = buildCompareBlock(context, {}, body);
    auto* view = dynamic_cast<CompareBlockView*>(block.get());
    EXPECT_NE(view, nullptr);
    if (!view) return 0.0;
    view->size(1000);
    return view->labelWidth();
  };
  const qreal word = QFontMetricsF(rich::richLabel().font()).horizontalAdvance(QString::fromUtf8("Энергоэффективность"));
  const qreal plain = labelWidth(1), large = labelWidth(1.5);
  EXPECT_EQ(plain, std::ceil(std::max<qreal>(150, word + 24)));
  EXPECT_GT(large, plain);
  EXPECT_EQ(large, std::ceil(std::max<qreal>(150, QFontMetricsF(AppTextScale::apply(rich::richLabel(), 1.5).font())
                                                           .horizontalAdvance(QString::fromUtf8("Энергоэффективность")) +
                                                       24)));
}

}  // namespace
