#include <gtest/gtest.h>

#include "reply_cards/code_names.h"
#include "reply/reply_slots.h"

namespace {

using reply_cards::FenceWord;
using rich::codeFenceTransform;

TEST(CodeFenceTransform, RewritesOpeningFencesByTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"```python main.py\nx\n```", "```python:main.py\nx\n```"},
      {"~~~Python src/app.py\nx\n~~~", "~~~Python:src/app.py\nx\n~~~"},
      {"```js title='my app.js' more\nx\n```", "```js:my%20app.js\nx\n```"},
      {"```js TITLE = \"a.js\"\nx\n```", "```js:a.js\nx\n```"},
      {"```py main.py name=other.py\nx\n```", "```py:other.py\nx\n```"},
      {"```py C:\\src\\app.py\nx\n```", "```py C:\\src\\app.py\nx\n```"},
      {"```py path=C:\\src\\app.py\nx\n```", "```py:C%3A/src/app.py\nx\n```"},
      {"```py\nx\n```", "```py\nx\n```"},
      {"```sh $ ls\nx\n```", "```sh $ ls\nx\n```"},
      {"```sh plain word\nx\n```", "```sh plain word\nx\n```"},
      {"```sh a=b.c\nx\n```", "```sh a=b.c\nx\n```"},
      {"```mermaid a.mmd\nx\n```", "```mermaid a.mmd\nx\n```"},
      {"```Velmora-Event e.json\nx\n```", "```Velmora-Event e.json\nx\n```"},
      {"   ```py a.py\nx\n```", "   ```py:a.py\nx\n```"},
      {"    ```py a.py\nx\n```", "    ```py a.py\nx\n```"},
      {"```py a.py\r\nx\r\n```", "```py a.py\r\nx\r\n```"},
      {"```py a`b.py\nx\n```", "```py a`b.py\nx\n```"},
      // Inside a four-backtick fence: no rewrite, a shorter or tilde line does not close it.
      {"````md\n```py a.py\n```\n~~~~\n````\n```py b.py\n```",
       "````md\n```py a.py\n```\n~~~~\n````\n```py:b.py\n```"},
      // A title the fence word's reader would not take back stays out.
      {"```py title=notes\nx\n```", "```py title=notes\nx\n```"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codeFenceTransform(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(CodeFenceTransform, KeepsTheSameTextWhenNothingChangesAndBoundsTitles) {
  const QString plain = QStringLiteral("no fences here");
  EXPECT_EQ(codeFenceTransform(plain).constData(), plain.constData());
  const QString unchanged = QStringLiteral("```py\nx\n```");
  EXPECT_EQ(codeFenceTransform(unchanged).constData(), unchanged.constData());
  const QString t200 = QString(196, u'a') + QStringLiteral(".txt");
  const QString t201 = u'b' + t200;
  EXPECT_EQ(codeFenceTransform(QStringLiteral("```py ") + t200 + QStringLiteral("\n```")),
            QStringLiteral("```py:") + t200 + QStringLiteral("\n```"));
  const QString long201 = QStringLiteral("```py ") + t201 + QStringLiteral("\n```");
  EXPECT_EQ(codeFenceTransform(long201), long201);
  // A 100,000-character info string is read without trouble.
  const QString huge = QStringLiteral("```py ") + QString(100000, u'x') + QStringLiteral(".py\n```");
  EXPECT_EQ(codeFenceTransform(huge), huge);
}

TEST(ParseFenceWord, SplitsLanguageAndTitle) {
  struct Case {
    const char* word;
    const char* language;
    const char* title;  // null: none
  };
  const Case cases[] = {
      {"python", "python", nullptr},
      {"python:main.py", "python", "main.py"},
      {"python:3", "python:3", nullptr},
      {":main.py", ":main.py", nullptr},
      {"python:", "python:", nullptr},
      {"js:my%20app.js", "js", "my app.js"},
      {"py:C%3A/src/app.py", "py", "C:/src/app.py"},
      {"py:100%zz.py", "py", "100%zz.py"},
      {"py:%E2%82", "py:%E2%82", nullptr},
  };
  for (const Case& c : cases) {
    const FenceWord w = reply_cards::parseFenceWord(QString::fromUtf8(c.word));
    EXPECT_EQ(w.language, QString::fromUtf8(c.language)) << c.word;
    EXPECT_EQ(w.title, c.title ? std::optional<QString>(QString::fromUtf8(c.title)) : std::nullopt) << c.word;
  }
}

TEST(CodeNaming, NamesExtensionsAndFileNames) {
  EXPECT_EQ(reply_cards::codeLanguageName(QStringLiteral(" PY ")), QStringLiteral("Python"));
  EXPECT_EQ(reply_cards::codeLanguageName(QStringLiteral("yml")), QStringLiteral("YAML"));
  EXPECT_EQ(reply_cards::codeLanguageName(QString()), QStringLiteral("Код"));
  EXPECT_EQ(reply_cards::codeLanguageName(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcd")),
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWX"));
  EXPECT_EQ(reply_cards::codeExtension(QStringLiteral("patch")), QStringLiteral("patch"));
  EXPECT_EQ(reply_cards::codeExtension(QStringLiteral("text")), QStringLiteral("txt"));
  EXPECT_EQ(reply_cards::codeFileName(QStringLiteral("py"), QStringLiteral("src/utils/main.py")), QStringLiteral("main.py"));
  EXPECT_EQ(reply_cards::codeFileName(QStringLiteral("py"), QStringLiteral("src\\lib/")), QStringLiteral("lib"));
  EXPECT_EQ(reply_cards::codeFileName(QStringLiteral("py"), QStringLiteral("<a>.py")), QStringLiteral("_a_.py"));
  EXPECT_EQ(reply_cards::codeFileName(QStringLiteral("python"), QStringLiteral("..")), QStringLiteral("код.py"));
  EXPECT_EQ(reply_cards::codeFileName(QStringLiteral("text"), QStringLiteral("/ /")), QStringLiteral("код.txt"));
  EXPECT_EQ(reply_cards::codeFileName(QStringLiteral("go"), std::nullopt), QStringLiteral("код.go"));
}

TEST(CodeNaming, DiffKindsAndLineWords) {
  using reply_cards::DiffKind;
  EXPECT_EQ(reply_cards::diffKind(QStringLiteral("+++ b/x")), DiffKind::meta);
  EXPECT_EQ(reply_cards::diffKind(QStringLiteral("--- a/x")), DiffKind::meta);
  EXPECT_EQ(reply_cards::diffKind(QStringLiteral("index 12..34")), DiffKind::meta);
  EXPECT_EQ(reply_cards::diffKind(QStringLiteral("@@ -1 +1 @@")), DiffKind::hunk);
  EXPECT_EQ(reply_cards::diffKind(QStringLiteral("+x")), DiffKind::add);
  EXPECT_EQ(reply_cards::diffKind(QStringLiteral("-x")), DiffKind::del);
  EXPECT_EQ(reply_cards::diffKind(QStringLiteral(" x")), DiffKind::none);
  EXPECT_TRUE(reply_cards::isDiffLanguage(QStringLiteral(" Patch ")));
  const std::pair<int, const char*> words[] = {{26, "строк"}, {31, "строку"}, {32, "строки"}, {111, "строк"},
                                               {112, "строк"}, {21, "строку"}, {104, "строки"}};
  for (const auto& [n, w] : words) EXPECT_EQ(reply_cards::linesWord(n), QString::fromUtf8(w)) << n;
}

}  // namespace
