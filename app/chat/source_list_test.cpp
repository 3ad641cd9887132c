#include "reply/source_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "fake_seed_sources.h"
#include "chat/chat_screen_test_fixture.h"
#include "ui/blocks/feed_view.h"
#include "reply/reply_slots.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::runTask;
using rich::SourceItem;
using rich::SourceList;

// "n title <url>" per cited item ("-" for no number), then "viewed <url>".
QStringList describe(const SourceList& list) {
  QStringList out;
  for (const SourceItem& i : list.cited)
    out << (i.number ? QString::number(*i.number) : QStringLiteral("-")) + QLatin1Char(' ') + i.title +
               QStringLiteral(" <") + i.url + QLatin1Char('>');
  for (const SourceItem& i : list.viewed) out << QStringLiteral("viewed <") + i.url + QLatin1Char('>');
  return out;
}

Json action(const char* tool, const char* summary, const char* status = "done") {
  return Json{{"tool", tool}, {"status", status}, {"summary", summary}};
}

TEST(SourceList, CollectsCitedAndViewedPages) {
  struct Case {
    const char* name;
    QString text;
    Json actions;
    QStringList want;
    int numbered;
    bool row;
  };
  const std::vector<Case> cases{
      {"one page twice, with and without a slash",
       QStringLiteral("Факт [1](https://a.ru/x) и снова [1](https://a.ru/x/)."), Json::array(),
       {QStringLiteral("1 a.ru <https://a.ru/x>")}, 2, true},
      {"one unnumbered link and viewed pages: no row",
       QStringLiteral("См. [обзор](https://a.ru/x)."),
       Json::array({action("web_fetch", "https://b.ru/1"), action("WebSearch", "https://c.ru/2")}),
       {QStringLiteral("- обзор <https://a.ru/x>"), QStringLiteral("viewed <https://b.ru/1>"),
        QStringLiteral("viewed <https://c.ru/2>")},
       0, false},
      {"two distinct unnumbered links", QStringLiteral("[Один](https://a.ru/1), [Два](https://b.ru/2)"),
       Json::array(), {QStringLiteral("- Один <https://a.ru/1>"), QStringLiteral("- Два <https://b.ru/2>")}, 0, true},
      {"07, 100 and 0 are no numbers",
       QStringLiteral("[07](https://a.ru/) [100](https://b.ru/) [0](https://c.ru/) [ 5 ](https://d.ru/)"),
       Json::array(),
       {QStringLiteral("5 d.ru <https://d.ru/>"), QStringLiteral("- 07 <https://a.ru/>"),
        QStringLiteral("- 100 <https://b.ru/>"), QStringLiteral("- 0 <https://c.ru/>")},
       1, true},
      {"code and pictures are no sources",
       QStringLiteral("```md\n[1](https://fence.ru/)\n```\n  ~~~~\n[2](https://tilde.ru/)\n  ~~~~~ \n"
                      "`[3](https://inline.ru/)` ![4](https://pic.ru/a.png) [5](https://real.ru/)\n"
                      "````\n[6](https://unclosed.ru/)\n```\n"),
       Json::array(), {QStringLiteral("5 real.ru <https://real.ru/>")}, 1, true},
      {"an unnumbered link, later numbered",
       QStringLiteral("[Отчёт](https://www.a.ru/r) … [2](https://a.ru/r#p) [1](https://b.ru/)"), Json::array(),
       {QStringLiteral("1 b.ru <https://b.ru/>"), QStringLiteral("2 Отчёт <https://www.a.ru/r>")}, 2, true},
      {"numbers sort first, unnumbered keep their order",
       QStringLiteral("[Б](https://b.ru/) [3](https://c.ru/) [А](https://a.ru/) [1](https://d.ru/)"), Json::array(),
       {QStringLiteral("1 d.ru <https://d.ru/>"), QStringLiteral("3 c.ru <https://c.ru/>"),
        QStringLiteral("- Б <https://b.ru/>"), QStringLiteral("- А <https://a.ru/>")},
       2, true},
      {"viewed pages already cited, repeated, failed or of other tools",
       QStringLiteral("[1](https://a.ru/page)"),
       Json::array({action("web_fetch", "Открыта https://www.a.ru/page/#top"),
                    action("web_fetch", "Страница https://b.ru/doc. Дальше."),
                    action("WebSearch", "ещё раз https://B.ru/doc/"),
                    action("web_fetch", "https://c.ru/", "failed"), action("web_fetch", "https://c.ru/", "declined"),
                    action("run", "https://d.ru/"), action("web_fetch", "без адреса"),
                    action("WebSearch", "http://a.ru/page — другой протокол"),
                    Json{{"tool", "web_fetch"}, {"summary", Json{{"url", "https://e.ru/x"}}}}}),
       {QStringLiteral("1 a.ru <https://a.ru/page>"), QStringLiteral("viewed <https://b.ru/doc>"),
        QStringLiteral("viewed <http://a.ru/page>"), QStringLiteral("viewed <https://e.ru/x>")},
       1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SourceList list = rich::collectSources(c.text, c.actions);
    EXPECT_EQ(describe(list), c.want);
    EXPECT_EQ(list.numbered, c.numbered);
    EXPECT_EQ(rich::showsSourcesRow(list), c.row);
  }
}

TEST(SourceList, HostileTargetsAreNoSources) {
  const QString longPath = QStringLiteral("https://a.ru/") + QString(2000, u'x');
  const QStringList bad{
      QStringLiteral("https://a.ru/\u202Egpj.exe"), QStringLiteral("https://a.ru/\u2066x"),
      QStringLiteral("https://a.ru/\u0001x"),       QStringLiteral("https://a.ru/\u200Bx"),
      longPath,                                     QStringLiteral("https://"),
      QStringLiteral("https://:80/x"),
  };
  for (const QString& url : bad) {
    SCOPED_TRACE(url.left(40).toStdString());
    EXPECT_FALSE(rich::isSourceUrl(url));
    EXPECT_TRUE(rich::linksOf(QStringLiteral("[1](") + url + QLatin1Char(')'))->empty());
    const Json actions = Json::array({action("web_fetch", (url + QStringLiteral(" ")).toStdString().c_str())});
    EXPECT_TRUE(rich::collectSources(QStringLiteral("[1](https://ok.ru/)"), actions).viewed.empty());
  }
  EXPECT_TRUE(rich::isSourceUrl(QStringLiteral("https://a.ru/") + QString(1987, u'x')));
  // Other schemes never match a link, and never count as viewed.
  EXPECT_TRUE(rich::linksOf(QStringLiteral("[1](ftp://a.ru/) [2](javascript:alert(1)) http://x"))->empty());
  EXPECT_FALSE(rich::isSourceUrl(QStringLiteral("ftp://a.ru/")));
}

TEST(SourceList, SameUrlKeys) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {" https://WWW.Example.com/a/b//#frag ", "https://example.com/a/b"},
      {"https://example.com/", "https://example.com"},
      {"HTTP://example.com:8080/a?q=1#x", "http://example.com:8080/a?q=1"},
      {"https://example.com/a?", "https://example.com/a?"},
      {"not a url", "not a url"},
      {"mailto:anna@example.com", "mailto:anna@example.com"},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(rich::sameUrl(QString::fromUtf8(url)), QString::fromUtf8(key)) << url;
}

TEST(SourceList, LinksCacheIsBounded) {
  rich::clearLinksCache();
  auto text = [](int i, qsizetype size = 0) {
    QString s = QStringLiteral("[%1](https://a.ru/%1) ").arg(i);
    if (size > s.size()) s += QString(size - s.size(), u'x');
    return s;
  };
  EXPECT_TRUE(rich::linksOf(QStringLiteral("без ссылок"))->empty());
  EXPECT_EQ(rich::linksCacheState().entries, 0) << "texts without an address are not kept";

  const auto first = rich::linksOf(text(0));
  for (int i = 1; i < 128; ++i) rich::linksOf(text(i));
  EXPECT_EQ(rich::linksOf(text(0)), first) << "a hit returns the kept list";
  rich::linksOf(text(128));  // drops the oldest: 1, as 0 was just used
  EXPECT_EQ(rich::linksCacheState().entries, 128);
  EXPECT_TRUE(rich::linksCacheHolds(text(0)));
  EXPECT_FALSE(rich::linksCacheHolds(text(1)));

  rich::clearLinksCache();
  for (int i = 0; i < 8; ++i) rich::linksOf(text(i, 190'000));
  EXPECT_EQ(rich::linksCacheState().entries, 7) << "8 × 190,000 characters pass 1,500,000";
  EXPECT_EQ(rich::linksCacheState().chars, 7 * 190'000);
  EXPECT_FALSE(rich::linksCacheHolds(text(0, 190'000)));

  const QString huge = text(9, 200'001);
  EXPECT_EQ(rich::linksOf(huge)->size(), 1u) << "scanned";
  EXPECT_FALSE(rich::linksCacheHolds(huge)) << "but not kept";
  EXPECT_EQ(rich::linksCacheState().entries, 7);
  rich::clearLinksCache();
}

// ---- Views ----------------------------------------------------------------------------

QImage render(feed::Block& b, qreal width) {
  const QSizeF size = b.size(width);
  QImage image(int(width) + 24, int(std::max<qreal>(size.height(), 1)) + 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(AppTokens::light().bg);
  QPainter p(&image);
  feed::PaintEnv e;
  e.tokens = &AppTokens::light();
  b.paint(p, QPointF(12, 12), e);
  return image;
}

TEST(SourcesRowView, BadgesAndIndent) {
  const QString four = QStringLiteral("[1](https://a.ru/) [2](https://www.b.ru/) [3](https://d.ru/2) [4](https://c.ru/)");
  feed::RichBlockContext env;
  auto info = [&](const QString& text, bool assistant) {
    return rich::replyInfoOf(Json{{"id", "m1"}, {"text", text.toStdString()}}, true, true, nullptr, env, assistant);
  };
  auto block = rich::buildSourcesRow(nullptr, info(four, false));
  auto* row = dynamic_cast<rich::SourcesRow*>(block.get());
  ASSERT_TRUE(row);
  row->size(600);
  EXPECT_EQ(row->hosts(), QStringList({"a.ru", "b.ru", "d.ru"}));
  EXPECT_EQ(row->label(), QStringLiteral("Источники · 4"));
  EXPECT_EQ(row->semanticLabel(), QStringLiteral("Источники, 4"));
  EXPECT_EQ(row->stripRect().width(), 14 * 2 + 20);
  EXPECT_EQ(row->pillRect().left(), 10);
  EXPECT_EQ(row->pillRect().top(), 4);
  EXPECT_EQ(row->lastSize().height(), row->pillRect().bottom() + 4);
  auto hit = row->hitTest(row->pillRect().center());
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, QStringLiteral("sources-row"));
  EXPECT_FALSE(row->hitTest(QPointF(5, row->pillRect().center().y()))) << "the indent is not the pill";
  QDir().mkpath(uitest::artifactDir());
  render(*row, 600).save(uitest::artifactDir() + QStringLiteral("/sources_row_badges.png"));

  auto single = rich::buildSourcesRow(nullptr, info(QStringLiteral("[1](https://a.ru/x) [2](https://www.a.ru/y)"), true));
  auto* one = dynamic_cast<rich::SourcesRow*>(single.get());
  ASSERT_TRUE(one);
  one->size(600);
  EXPECT_EQ(one->hosts(), QStringList({"a.ru"}));
  EXPECT_EQ(one->stripRect().width(), 20);
  EXPECT_EQ(one->pillRect().left(), 0) << "no indent in the assistant's thread";

  EXPECT_FALSE(rich::buildSourcesRow(nullptr, info(QStringLiteral("[Один](https://a.ru/)"), false)));
  EXPECT_FALSE(rich::buildSourcesRow(nullptr, info(QStringLiteral("Без ссылок."), false)));
}

class SourcesSheetTest : public uitest::ModalWindow {};

TEST_F(SourcesSheetTest, GroupsRowsAndATapThatClosesFirst) {
  const SourceList list = rich::collectSources(
      QStringLiteral("[2](https://b.ru/long) [1](https://a.ru/) [Документация по Qt](https://doc.qt.io/qt-6/)"),
      Json::array({action("web_fetch", "https://news.ru/story"), action("web_fetch", "https://c.ru/")}));
  QStringList opened;
  bool closingWhenOpened = false;
  feed::RichBlockContext env;
  env.openLink = [&](const QString& url) {
    AppModalHost* h = host();
    closingWhenOpened = h && h->closing();
    opened << url;
  };
  QApplication::setActiveWindow(&window);
  rich::showSources(nullptr, list, env);  // no context: the active window
  settle();
  AppModalHost* h = uitest::openModal(window);
  ASSERT_TRUE(h);
  auto* sheet = h->findChild<rich::SourcesSheet*>();
  ASSERT_TRUE(sheet);
  auto* appSheet = h->findChild<AppSheet*>();
  ASSERT_TRUE(appSheet && appSheet->title() == QStringLiteral("Источники") && appSheet->closeButton());
  EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("sources-cited")));
  EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("sources-viewed")));
  QStringList rows;
  for (auto* r : sheet->findChildren<rich::SourceRow*>()) rows << r->objectName();
  EXPECT_EQ(rows, QStringList({"source-https://a.ru/", "source-https://b.ru/long", "source-https://doc.qt.io/qt-6/",
                               "source-https://news.ru/story", "source-https://c.ru/"}));
  auto* numbered = sheet->findChild<rich::SourceRow*>(QStringLiteral("source-https://b.ru/long"));
  EXPECT_EQ(numbered->accessibleName(), QStringLiteral("Источник 2, b.ru, b.ru"));
  auto* plain = sheet->findChild<rich::SourceRow*>(QStringLiteral("source-https://doc.qt.io/qt-6/"));
  EXPECT_EQ(plain->accessibleName(), QStringLiteral("Документация по Qt, doc.qt.io"));
  window.grab().save(uitest::artifactDir() + QStringLiteral("/sources_sheet.png"));

  uitest::click(plain);
  EXPECT_EQ(opened, QStringList({"https://doc.qt.io/qt-6/"}));
  EXPECT_TRUE(closingWhenOpened) << "the sheet closes before the link opens";
  settle();
  EXPECT_FALSE(uitest::openModal(window));

  // Only viewed pages: one group.
  SourceList viewedOnly;
  viewedOnly.viewed = list.viewed;
  rich::SourcesSheet lone(viewedOnly, {});
  EXPECT_FALSE(lone.findChild<QWidget*>(QStringLiteral("sources-cited")));
  EXPECT_TRUE(lone.findChild<QWidget*>(QStringLiteral("sources-viewed")));
}

// ---- Through the chat screen -------------------------------------------------------------

class SourcesChatTest : public chattest::ChatScreenTest {
 protected:
  std::optional<std::pair<QString, feed::Hit>> findHit(const QString& key) {
    feed::FeedView* feed = screen->feedRows();
    feed->layoutNow();
    for (const QString& row : feed->laidOutKeys()) {
      const auto rect = feed->rowOnScreen(row);
      if (!rect) continue;
      for (qreal y = rect->top() + 1; y < rect->bottom(); y += 4)
        for (qreal x = rect->left() + 1; x < rect->right(); x += 6)
          if (auto hit = feed->hitAt(QPointF(x, y)); hit && hit->key == key) return std::pair(row, *hit);
    }
    return std::nullopt;
  }
};

TEST_F(SourcesChatTest, TheSeededReplyShowsItsSourcesAndTheSheet) {
  // No source is a link the app opens itself.
  wiring->fill<ChatScreens>().openLinkHere = [](QWidget*, AppState&, const QString&) { return false; };
  vtest::seedDemoSources(*chats);
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow(vtest::DemoSourcesChat::id)));
  vtest::spin(0ms);
  screen->build();
  std::optional<std::pair<QString, feed::Hit>> found;
  ASSERT_TRUE(eventually([&] { return (found = findHit(QStringLiteral("sources-row"))).has_value(); }));
  // The same row from the open chat's record and its turn's actions.
  const Json& reply = s.messages.back();
  auto block = rich::buildSourcesRow(nullptr, rich::replyInfoOf(reply, true, true, &s, {}, false));
  auto* sources = dynamic_cast<rich::SourcesRow*>(block.get());
  ASSERT_TRUE(sources);
  EXPECT_EQ(sources->label(), QStringLiteral("Источники · 3"));
  EXPECT_EQ(sources->list().viewed.size(), 1u);
  const QRectF rowRect = *screen->feedRows()->rowOnScreen(found->first);
  EXPECT_GT(found->second.rect.top(), rowRect.top() + 40) << "under the reply's text";
  QDir().mkpath(uitest::artifactDir());
  screen->feedRows()->viewport()->grab(rowRect.toAlignedRect().adjusted(-8, -8, 8, 8))
      .save(uitest::artifactDir() + QStringLiteral("/sources_row.png"));

  ASSERT_TRUE(found->second.press);
  found->second.press(QPoint(), QRect());
  uitest::settle();
  AppModalHost* h = uitest::openModal(window);
  ASSERT_TRUE(h);
  auto* sheet = h->findChild<rich::SourcesSheet*>();
  ASSERT_TRUE(sheet);
  QStringList rows;
  for (auto* r : sheet->findChildren<rich::SourceRow*>()) rows << r->objectName();
  EXPECT_EQ(rows, QStringList({"source-https://www.baikal-info.ru/led", "source-https://meteoinfo.ru/baikal/",
                               "source-https://www.pogoda.ru/irkutsk/march"}));
  EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("sources-viewed")));
  window.grab().save(uitest::artifactDir() + QStringLiteral("/sources_chat_sheet.png"));

  // A tapped source closes the sheet and asks before the page opens.
  uitest::click(sheet->findChild<rich::SourceRow*>(QStringLiteral("source-https://meteoinfo.ru/baikal/")));
  AppModalHost* confirm = nullptr;
  ASSERT_TRUE(eventually([&] {
    confirm = uitest::openModal(window);
    return confirm && !confirm->findChild<rich::SourcesSheet*>();
  }));
  confirm->dismiss();
  uitest::settle();
}

}  // namespace
