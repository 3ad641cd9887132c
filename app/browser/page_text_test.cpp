// Reading a page for a question: clean-up, templates and hostile answers.

#include <gtest/gtest.h>

#include "browser/browser_test_engine.h"
#include "browser/page_text.h"
#include "run_task.h"

using namespace browser;
using browsertest::FakeEngine;

TEST(PageText, TidyAndQuote) {
  EXPECT_EQ(tidyText(QStringLiteral("  a  \r\nb\t \n\n\n\n\nc \n")), QStringLiteral("a\nb\n\nc"));
  PageText page{QString(), QStringLiteral("https://www.example.org/p"), QStringLiteral("one\n\ntwo"), QString()};
  EXPECT_EQ(askPageTemplate(page),
            QStringLiteral("Страница: example.org https://www.example.org/p\n\n> one\n>\n> two\n\nВопрос: "));
  page.title = QStringLiteral("Пример");
  page.text.clear();
  EXPECT_EQ(askPageTemplate(page), QStringLiteral("Страница: Пример https://www.example.org/p\n\nВопрос: "));
  EXPECT_EQ(askSelectionTemplate(page, QStringLiteral("  выделено \n")),
            QStringLiteral("Страница: Пример https://www.example.org/p\n\n> выделено\n\nВопрос: "));
}

TEST(PageText, ReadPageTakesTheAnswerApartAndRefusesHostileOnes) {
  FakeEngine e;
  e.load(QStringLiteral("https://example.org/"));
  e.publish({.title = QStringLiteral("Из движка")});
  QString answer;
  e.answer = [&](const QString&) -> std::optional<QString> { return answer; };

  answer = QStringLiteral(R"({"title":"","url":"","text":"a  \r\n\n\n\nb","sel":" s "})");
  auto page = vtest::runTask(readPage(&e));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, QStringLiteral("Из движка"));
  EXPECT_EQ(page->url, QStringLiteral("https://example.org/"));
  EXPECT_EQ(page->text, QStringLiteral("a\n\nb"));
  EXPECT_EQ(page->selection, QStringLiteral("s"));

  // Members of other types read as empty.
  answer = QStringLiteral(R"({"title":5,"url":["x"],"text":{"a":1},"sel":null})");
  page = vtest::runTask(readPage(&e));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->text.isEmpty());

  const QString refused[] = {
      QString(), QStringLiteral("not json"), QStringLiteral("42"), QStringLiteral("[1,2]"),
      QStringLiteral(R"x({"url":"javascript:alert(1)"})x"), QStringLiteral(R"({"url":"file:///etc/passwd"})"),
      QStringLiteral(R"({"text":")") + QString(50 * 1024 * 1024 / 2, u'x') + QStringLiteral("\"}")};
  for (const QString& a : refused) {
    answer = a;
    EXPECT_FALSE(vtest::runTask(readPage(&e))) << a.left(40).toStdString();
  }
  e.answer = [](const QString&) { return std::nullopt; };
  EXPECT_FALSE(vtest::runTask(readPage(&e)));
  EXPECT_EQ(vtest::runTask(readSelection(&e)), QString());
}

TEST(PageText, LongTextIsCutTo20000) {
  FakeEngine e;
  e.load(QStringLiteral("https://example.org/"));
  e.answer = [](const QString&) -> std::optional<QString> {
    return QStringLiteral(R"({"url":"https://example.org/","text":")") + QString(30000, u'a') + QStringLiteral("\"}");
  };
  const auto page = vtest::runTask(readPage(&e));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->text.size(), 20000);
}
