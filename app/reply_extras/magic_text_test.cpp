// The formats menu's entry rules, the long picture's cuts and names, and the
// rewrites' cache bounds.

#include <gtest/gtest.h>

#include "api/rich_api.h"
#include "reply_extras/magic_text.h"

namespace {

using namespace reply_extras;

QStringList idsOf(const QString& text) {
  QStringList out;
  for (const TransformItem& t : magicItems(text)) out << t.id;
  return out;
}

TEST(MagicItemsTest, ConditionalEntriesFollowTheReplyText) {
  struct Case {
    const char* text;
    bool map, chart, ru;
  };
  const std::vector<Case> cases{
      {"Москва, ул. Тверская, дом", true, false, false},
      {"Walk down Main Street today", true, false, true},
      {"The railroad was long", false, false, true},
      {"```velmora-places\n{}\n```", true, false, false},
      {"北京市朝阳路 12 号", true, false, true},
      {"Цены: 10, 2,5 и 2024 год", false, true, false},
      {"Формат A4 и процессор x86 и 3", false, false, false},
      {"Дата 2024-01-05", false, true, false},
      {"Русский текст.\n```python\nprint('hello world, this is english code')\n```", false, false, false},
      {"Русский текст.\n```\nunclosed english code to the very end", false, false, false},
  };
  for (const Case& c : cases) {
    const QStringList ids = idsOf(QString::fromUtf8(c.text));
    EXPECT_EQ(ids.contains("magic:map"), c.map) << c.text;
    EXPECT_EQ(ids.contains("magic:chart"), c.chart) << c.text;
    EXPECT_EQ(ids.contains("magic:translate_ru"), c.ru) << c.text;
  }
}

TEST(MagicItemsTest, NumbersCountOnceEachAndNotAfterLetters) {
  EXPECT_EQ(numbersIn(QStringLiteral("3.5 и 3,5")), 2);
  EXPECT_EQ(numbersIn(QStringLiteral("A4 x86 я5")), 0);
  EXPECT_EQ(numbersIn(QStringLiteral("2024-01-05")), 3);
  EXPECT_EQ(numbersIn(QStringLiteral("1 ```2 3 4``` 5")), 2);
}

TEST(MagicItemsTest, FullListIsInMenuOrderWithSectionsAndPrompts) {
  const auto items = magicItems(QStringLiteral("Moscow street 1, 2, 3"));
  ASSERT_EQ(items.size(), 17u);
  EXPECT_EQ(items.front().id, "share:longimage");
  EXPECT_EQ(items[6].prompt, QStringLiteral("Перепиши свой последний ответ короче — главное в 3–5 пунктах."));
  EXPECT_EQ(items[16].mark, QStringLiteral("中文"));
  QStringList sections;
  for (const auto& t : items)
    if (sections.isEmpty() || sections.back() != t.section) sections << t.section;
  EXPECT_EQ(sections.size(), 4);
  for (const auto& t : items) EXPECT_EQ(t.needsSaved, t.id.startsWith("export:")) << t.id.toStdString();
}

TEST(LongImageTest, CutsFollowSafeLinesInTheUpperHalfOfEachPart) {
  EXPECT_EQ(longImageRatio(5000), 3);
  EXPECT_EQ(longImagePartHeight(3), 5333);
  EXPECT_EQ(planLongImageCuts({}, 5000, 5333), (std::vector<qreal>{0, 5000}));
  EXPECT_EQ(longImageRatio(12000), 2);
  EXPECT_EQ(longImagePartHeight(2), 8000);
  EXPECT_EQ(planLongImageCuts({1000, 7900}, 12000, 8000), (std::vector<qreal>{0, 7900, 12000}));
  EXPECT_EQ(planLongImageCuts({1000, 3000}, 12000, 8000), (std::vector<qreal>{0, 8000, 12000}));
  EXPECT_EQ(planLongImageCuts({4000}, 12000, 8000), (std::vector<qreal>{0, 8000, 12000})) << "c + M/2 is not used";
  EXPECT_EQ(planLongImageCuts({8000}, 12000, 8000), (std::vector<qreal>{0, 8000, 12000}));
  EXPECT_EQ(planLongImageCuts({}, 8000.5, 8000), (std::vector<qreal>{0, 8000.5})) << "up to half a pixel more";
  EXPECT_EQ(planLongImageCuts({}, 8000.6, 8000).size(), 3u);
  EXPECT_EQ(planLongImageCuts({}, 10, 0), (std::vector<qreal>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const auto tall = planLongImageCuts({}, 100000, longImagePartHeight(longImageRatio(100000)));
  EXPECT_EQ(tall.size(), 14u) << "13 parts, of which the picture keeps 12";
}

TEST(LongImageTest, NamesDatesAndPersonalData) {
  const QDateTime at(QDate(2025, 3, 5), QTime(9, 7));
  EXPECT_EQ(longImageFileName(at, 1, 1), "Velmora-2025-03-05-0907.png");
  EXPECT_EQ(longImageFileName(at, 3, 2), "Velmora-2025-03-05-0907-2of3.png");
  EXPECT_EQ(longImageDate(at), "05.03.2025 09:07");
  const QString reply = QStringLiteral("```velmora-form\n{}\n```\n\n  ~~~velmora-contact\n{}\n~~~\n```velmora-formula\n```");
  EXPECT_EQ(personalKindsIn(reply), (QStringList{"contact", "form"}));
  EXPECT_EQ(personalNote(personalKindsIn(reply)), QStringLiteral("В картинке будут контакты, данные из формы."));
  EXPECT_TRUE(personalKindsIn(QStringLiteral("    ```velmora-form\n```")).isEmpty()) << "indented code";
  EXPECT_EQ(shortened(QStringLiteral("  a \n\t b  "), 10), "a b");
  EXPECT_EQ(shortened(QStringLiteral("abcd efgh"), 6), QStringLiteral("abcd…"));
}

TEST(MagicFilesTest, OnlyAPlainLastSegmentIsOffered) {
  const QString fb = QStringLiteral("message.pdf");
  EXPECT_EQ(offeredFileName(QStringLiteral("../../.bashrc"), fb), fb);
  EXPECT_EQ(offeredFileName(QStringLiteral("a\\b"), fb), "b");
  EXPECT_EQ(offeredFileName(QString(1000, u'x'), fb), fb);
  EXPECT_EQ(offeredFileName(QStringLiteral("..") , fb), fb);
  EXPECT_EQ(offeredFileName(QStringLiteral("a\nb.pdf"), fb), fb);
  EXPECT_EQ(offeredFileName(QStringLiteral("отчёт.pdf"), fb), QStringLiteral("отчёт.pdf"));
  EXPECT_EQ(magicMarkdownName("translate_zh"), "magic-translate_zh.md");
  EXPECT_EQ(magicMarkdownName("a/b.c"), "magic-a_b_c.md");
}

TEST(MagicCacheTest, TheHundredAndFirstResultEvictsTheOldestAndRefreshMovesAnEntry) {
  RichApi::magicCache().clear();
  for (int i = 0; i < 100; ++i) magicRemember(magicCacheKey("c", QString::number(i), "summary"), Json{{"i", i}});
  magicRemember(magicCacheKey("c", "0", "summary"), Json{{"i", 0}});  // fresh again: now the newest
  magicRemember(magicCacheKey("c", "100", "summary"), Json{{"i", 100}});
  EXPECT_EQ(RichApi::magicCache().size(), 100u);
  EXPECT_TRUE(magicCached(magicCacheKey("c", "0", "summary")));
  EXPECT_FALSE(magicCached(magicCacheKey("c", "1", "summary")));
  RichApi::magicCache().clear();  // sign-out
  magicRemember("k", Json::object());
  EXPECT_EQ(RichApi::magicCache().size(), 1u);
  RichApi::magicCache().clear();
}

}  // namespace
