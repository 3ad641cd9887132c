#include <gtest/gtest.h>

#include "stat_cards/view_block.h"
#include "stat_cards/quote_view.h"
#include "stat_cards/stats.h"
#include "stat_cards/timeline.h"
#include "stat_cards/view_model.h"
#include "markdown/md_build.h"
#include "block_tree.h"
#include "fake_seed_figures.h"
#include "ui/theme/app_theme.h"

namespace {

using stat_cards::ViewBlock;

QString obj(const QString& type, const QString& rest = {}) {
  return QStringLiteral(R"({"type": "%1"%2})").arg(type, rest.isEmpty() ? QString() : QStringLiteral(", ") + rest);
}
QString text(int i) { return obj(QStringLiteral("text"), QStringLiteral(R"("text": "t%1")").arg(i)); }

std::optional<ViewBlock> parse(const QString& body) { return ViewBlock::parse(body); }

TEST(ViewModel, TabsAndTheNodeLimit) {
  QStringList tabs;
  for (int i = 0; i < 7; ++i) tabs << QStringLiteral(R"({"label": "T%1", "items": [%2]})").arg(i).arg(text(i));
  EXPECT_FALSE(parse(QStringLiteral(R"({"tabs": [%1]})").arg(tabs.join(u','))));
  tabs.removeLast();
  const auto six = parse(QStringLiteral(R"({"tabs": [%1], "items": [%2]})").arg(tabs.join(u','), text(9)));
  ASSERT_TRUE(six);
  ASSERT_EQ(six->tabs.size(), 7u);
  EXPECT_FALSE(six->tabs.back().label);
  EXPECT_EQ(six->tabs.front().label, QStringLiteral("T0"));

  // Eighty objects pass, the eighty-first (a dropped one counts too) breaks the block.
  QStringList nodes;
  for (int i = 0; i < 79; ++i) nodes << text(i);
  nodes << obj(QStringLiteral("nonsense"));
  EXPECT_TRUE(parse(QStringLiteral(R"({"items": [%1]})").arg(nodes.join(u','))));
  nodes << text(99);
  EXPECT_FALSE(parse(QStringLiteral(R"({"items": [%1]})").arg(nodes.join(u','))));
  // Entries of a list node are no node objects.
  QStringList many;
  for (int i = 0; i < 100; ++i) many << QStringLiteral(R"({"label": "a", "value": 1})");
  EXPECT_TRUE(parse(QStringLiteral(R"({"items": [{"type": "kv", "items": [%1]}]})").arg(many.join(u','))));
}

TEST(ViewModel, DepthAndContainers) {
  const QString deepGrid = QStringLiteral(
      R"({"items": [{"type": "grid", "items": [{"type": "grid", "items": [{"type": "grid", "items": [%1]}]}]}]})");
  EXPECT_FALSE(parse(deepGrid.arg(text(1))));                    // an object at depth 4
  EXPECT_FALSE(parse(deepGrid.arg(QString())));                  // every grid empty: no node at all
  const auto g = parse(QStringLiteral(R"({"items": [{"type": "grid", "columns": 3.0, "items": [%1]},
                                                    {"type": "grid", "columns": "3", "items": [%1]}]})")
                           .arg(text(1)));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->tabs[0].nodes[0].gridColumns, 3);
  EXPECT_EQ(g->tabs[0].nodes[1].gridColumns, 2);
  // An accordion in a grid in an accordion is dropped, its items unread.
  const auto nested = parse(QStringLiteral(
      R"({"items": [{"type": "accordion", "title": "A", "items": [{"type": "grid", "items": [
          {"type": "accordion", "title": "B", "items": [%1]}, %1]}]}]})").arg(text(1)));
  ASSERT_TRUE(nested);
  const auto& grid = nested->tabs[0].nodes[0].children[0];
  ASSERT_EQ(grid.children.size(), 1u);
  EXPECT_EQ(grid.children[0].type, QStringLiteral("text"));
  // 1,000 levels of nesting are refused without trouble.
  QString deep = text(0);
  for (int i = 0; i < 1000; ++i) deep = QStringLiteral(R"({"type": "grid", "items": [%1]})").arg(deep);
  EXPECT_FALSE(parse(QStringLiteral(R"({"items": [%1]})").arg(deep)));
}

TEST(ViewModel, NodesDropBadEntries) {
  const auto b = parse(QStringLiteral(R"({"items": [
      {"type": "table", "columns": ["A", "B", "C"], "rows": [[1, {"x": 1}], "no", [2.5, true, "c", "extra"]]},
      {"type": "progress", "label": "P", "value": 150},
      {"type": "progress", "label": "P", "value": 1, "max": 0},
      {"type": "progress", "label": "P", "value": 1, "max": "100"},
      {"type": "progress", "label": "P", "value": "1"},
      {"type": "actions", "items": [
        {"label": "bad", "url": "http://a.ru", "send": "x"},
        {"label": "long", "send": "%1"},
        {"label": "ok", "send": "%2"},
        {"label": "copy", "copy": "text"},
        {"label": "link", "url": "https://a.ru/x"}]},
      {"type": "image", "url": "https://a.ru/a b.png"},
      {"type": "image", "url": "https://a.ru/a|b.png"},
      {"type": "image", "url": "http://a.ru/a.png"},
      {"type": "image", "url": "https://a.ru/a.png", "caption": "Фото"}]})")
                       .arg(QString(501, u'a'), QString(500, u'b')));
  ASSERT_TRUE(b);
  const auto& nodes = b->tabs[0].nodes;
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].rows, (std::vector<std::vector<QString>>{{"1", "", ""}, {"2.5", "да", "c"}}));
  EXPECT_EQ(nodes[1].max, 100);
  ASSERT_EQ(nodes[2].actions.size(), 3u);
  EXPECT_EQ(nodes[2].actions[0].send->size(), 500);
  EXPECT_TRUE(nodes[2].actions[1].copy);
  EXPECT_TRUE(nodes[2].actions[2].url);
  EXPECT_EQ(nodes[3].caption, QStringLiteral("Фото"));
}

TEST(ViewModel, UrlsAndScalars) {
  struct Case {
    const char* url;
    bool ok;
  } urls[] = {{"https://a.ru", true}, {"https://a.ru:8443/p?q=1#f", true}, {"http://a.ru", false},
              {"https://a.ru/a b", false}, {"https://a.ru/a|b", false}, {"https://a.ru/\x01", false},
              {"https://a.ru/\"", false}, {"https://пример.рф/", false}, {" https://a.ru", false}};
  for (const Case& c : urls) EXPECT_EQ(bool(stat_cards::viewUrl(QString::fromUtf8(c.url))), c.ok) << c.url;
  EXPECT_FALSE(stat_cards::viewUrl(QStringLiteral("https://a.ru/") + QString(2000, u'a')));
  EXPECT_EQ(stat_cards::viewScalar(Json::parse("7.0")), QStringLiteral("7"));
  EXPECT_EQ(stat_cards::viewScalar(Json::parse("0.5")), QStringLiteral("0.5"));
  EXPECT_EQ(stat_cards::viewScalar(Json::parse("true")), QStringLiteral("да"));
  EXPECT_EQ(stat_cards::viewScalar(Json::parse("null")), QString());
  EXPECT_EQ(stat_cards::viewScalar(Json(std::string(300, 'x'))).size(), 200);
}

TEST(ViewMarkup, PiecesAndNumericColumns) {
  const auto pieces = stat_cards::mdPieces(QStringLiteral("a **b** `c` [d](https://e.ru) **x\ny** [f](g h)"));
  ASSERT_GE(pieces.size(), 7u);
  EXPECT_EQ(pieces[1].kind, stat_cards::MdPiece::Kind::bold);
  EXPECT_EQ(pieces[1].text, QStringLiteral("b"));
  EXPECT_EQ(pieces[3].kind, stat_cards::MdPiece::Kind::code);
  EXPECT_EQ(pieces[5].kind, stat_cards::MdPiece::Kind::link);
  EXPECT_EQ(pieces[5].url, QStringLiteral("https://e.ru"));
  EXPECT_EQ(pieces.back().kind, stat_cards::MdPiece::Kind::plain);  // no bold across a line break, no link with a blank
  for (const char* yes : {"1 234 ₽", "−3,5%", "+12", "7"}) EXPECT_TRUE(stat_cards::viewNumeric(QString::fromUtf8(yes))) << yes;
  for (const char* no : {"abc", "12 шт", "", "-"}) EXPECT_FALSE(stat_cards::viewNumeric(QString::fromUtf8(no))) << no;
  stat_cards::ViewNode table;
  table.columns = {"a", "b"};
  table.rows = {{"1 234 ₽", ""}, {"", ""}, {"−3,5%", ""}};
  EXPECT_TRUE(stat_cards::viewNumericColumn(table, 0));
  EXPECT_FALSE(stat_cards::viewNumericColumn(table, 1));
}

}  // namespace

namespace {

TEST(FigureBuilders, RefuseOverlongBodiesAndKeepTheRest) {
  using Builder = feed::BlockPtr (*)(const md::BuildContext&, const feed::RichBlockContext&, const QString&);
  const std::pair<Builder, QString> kinds[] = {
      {&stat_cards::buildStatsBlock, QStringLiteral(R"({"items": [{"label": "a", "value": 1}]})")},
      {&stat_cards::buildViewBlock, QStringLiteral(R"({"items": [{"type": "text", "text": "a"}]})")},
      {&stat_cards::buildQuoteBlock, QStringLiteral(R"({"symbol": "A", "price": 1})")},
      {&stat_cards::buildTimelineBlock, QStringLiteral(R"({"items": ["a"]})")},
  };
  for (const auto& [build, body] : kinds) {
    SCOPED_TRACE(body.toStdString());
    EXPECT_TRUE(build({}, {}, body));
    EXPECT_TRUE(build({}, {}, body + QString(200000 - body.size(), u' ')));
    EXPECT_FALSE(build({}, {}, body + QString(200001 - body.size(), u' ')));
    EXPECT_FALSE(build({}, {}, QStringLiteral("<html>nope</html>")));
  }
}

}  // namespace

namespace {

TEST(ViewCard, ASectionInAGridOpensAndStaysOpen) {
  AppTheme::install(kavriTheme(Brightness::light));
  const auto b = stat_cards::ViewBlock::parse(QStringLiteral(R"({"items": [{"type": "grid", "columns": 3, "items": [
      {"type": "accordion", "title": "A", "items": [{"type": "list", "items": ["x"]}]}, {"type": "text", "text": "t"}]}]})"));
  ASSERT_TRUE(b);
  auto v = std::make_shared<stat_cards::ViewBlockView>(feed::RichBlockContext{}, std::make_shared<const stat_cards::ViewBlock>(*b));
  v->size(600);
  EXPECT_FALSE(vtest::keyedRect(v->content(), QStringLiteral("view-list")));
  ASSERT_TRUE(v->press(QStringLiteral("view-accordion-head")));
  v->size(600);
  EXPECT_TRUE(vtest::keyedRect(v->content(), QStringLiteral("view-list")));
  const auto side = [&] {
    return std::make_pair(*vtest::keyedRect(v->content(), QStringLiteral("view-accordion")),
                          *vtest::keyedRect(v->content(), QStringLiteral("view-text")));
  };
  auto [a, t] = side();
  EXPECT_GT(t.left(), a.right());  // three columns side by side
  v->size(500);  // another width builds again; the section keeps its state
  EXPECT_TRUE(vtest::keyedRect(v->content(), QStringLiteral("view-list")));
  std::tie(a, t) = side();
  EXPECT_GT(t.top(), a.bottom());  // under 480 px of room: one column
  AppTheme::uninstall();
}

}  // namespace

namespace {

// Every fenced body of the demo chat is read by its kind's reader.
TEST(FiguresDemoChat, EveryBlockReads) {
  const vtest::FakeChat chat = vtest::demoFiguresChat(std::chrono::system_clock::now());
  QStringList kinds;
  for (const auto& m : chat.messages) {
    if (!m.contains("text") || !m["text"].is_string()) continue;
    const QString text = QString::fromStdString(m["text"].get<std::string>());
    static const QRegularExpression fence(QStringLiteral("```(velmora-[a-z]+)\\n(.*?)\\n```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    for (auto it = fence.globalMatch(text); it.hasNext();) {
      const auto f = it.next();
      const QString kind = f.captured(1), body = f.captured(2);
      kinds << kind;
      SCOPED_TRACE(kind.toStdString());
      if (kind == QLatin1String("velmora-stats")) {
        EXPECT_TRUE(stat_cards::StatsBlock::parse(body));
      }
      if (kind == QLatin1String("velmora-view")) {
        EXPECT_EQ(stat_cards::ViewBlock::parse(body)->tabs.size(), 3u);
      }
      if (kind == QLatin1String("velmora-timeline")) {
        EXPECT_EQ(stat_cards::TimelineBlock::parse(body)->items.size(), 12u);
      }
      if (kind == QLatin1String("velmora-quote")) {
        const auto q = stat_cards::QuoteBlock::parse(body);
        ASSERT_TRUE(q);
        if (q->cn()) EXPECT_TRUE(q->rangeOf(QStringLiteral("1M"))->fromCandles);
        else EXPECT_EQ(q->rangeKeys().size(), 4u);
      }
    }
  }
  kinds.sort();
  EXPECT_EQ(kinds, (QStringList{QStringLiteral("velmora-quote"), QStringLiteral("velmora-quote"), QStringLiteral("velmora-stats"),
                                QStringLiteral("velmora-timeline"), QStringLiteral("velmora-view")}));
}

}  // namespace

namespace {

TEST(ViewCard, TabBarsAsChipsOrSegments) {
  AppTheme::install(kavriTheme(Brightness::light));
  const auto tabs = [](QStringList labels) {
    QStringList out;
    for (const QString& l : labels) out << QStringLiteral(R"({"label": "%1", "items": [{"type": "text", "text": "%1"}]})").arg(l);
    return std::make_shared<const stat_cards::ViewBlock>(
        *stat_cards::ViewBlock::parse(QStringLiteral(R"({"tabs": [%1]})").arg(out.join(u','))));
  };
  struct Case {
    QStringList labels;
    bool chips;
  } cases[] = {{{"А", "Б", "В"}, false},
               {{"А", "Б", "В", "Г"}, true},
               {{QString(10, u'а'), QString(10, u'б'), QString(11, u'в')}, true},
               {{QString(10, u'а'), QString(10, u'б'), QString(10, u'в')}, false}};
  for (const Case& c : cases) {
    auto v = std::make_shared<stat_cards::ViewBlockView>(feed::RichBlockContext{}, tabs(c.labels));
    v->size(600);
    const QString last = QString::number(c.labels.size() - 1);
    const QString key = (c.chips ? QStringLiteral("view-tab-chip-") : QStringLiteral("view-seg-")) + last;
    EXPECT_EQ(viewTabsAsChips(v->block()), c.chips);
    ASSERT_TRUE(v->press(key)) << key.toStdString();
    v->size(600);
    EXPECT_EQ(v->selected(), c.labels.size() - 1);
    EXPECT_TRUE(v->has(QStringLiteral("view-tab-") + last));
  }
  AppTheme::uninstall();
}

}  // namespace
