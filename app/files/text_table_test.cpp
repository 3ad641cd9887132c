// Text decoding at the 2 MiB limit and the table parser against its rules
// and against Python's csv module.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryFile>

#include "core/json.h"
#include "files/table_parse.h"
#include "files/text_decode.h"

namespace {

using files::decodeText;
using files::parseTable;

TEST(DecodeText, LimitCutsAtTheLastLineBreak) {
  // Exactly at the limit: whole, not cut.
  QByteArray exact(files::kTextLimit, 'a');
  exact[100] = '\n';
  auto whole = decodeText(exact);
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.text.size(), files::kTextLimit);

  // One byte over: cut back to the last line break, which goes too.
  QByteArray over = exact + "b";
  auto cut = decodeText(over);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.text.size(), 100);

  // A 2 MiB line without any break stays as decoded.
  auto oneLine = decodeText(QByteArray(files::kTextLimit + 5, 'x'));
  EXPECT_TRUE(oneLine.truncated);
  EXPECT_EQ(oneLine.text.size(), files::kTextLimit);
}

TEST(DecodeText, BomAndBadBytes) {
  EXPECT_EQ(decodeText(QByteArray("\xEF\xBB\xBFhi")).text, QStringLiteral("hi"));
  const auto bad = decodeText(QByteArray("a\xFF\xFE" "b\xC3"));
  EXPECT_TRUE(bad.text.startsWith(u'a'));
  EXPECT_TRUE(bad.text.contains(QChar(0xFFFD)));
  EXPECT_TRUE(bad.text.contains(u'b'));
  EXPECT_EQ(decodeText(QByteArray()).text, QString());
}

TEST(ParseTable, DelimiterGuess) {
  struct Case {
    const char* text;
    char16_t want;
  } cases[] = {
      {"a;\"b,c\";\"d,e,f\"\n1,2,3", u';'},
      {"a,b;c,d;e", u','},
      {"a\tb\tc", u'\t'},
      {"plain", u','},
      {"\"x;y;z\nq\",1", u','},  // a quoted line break does not end the first line
  };
  for (const auto& c : cases) EXPECT_EQ(files::guessDelimiter(QString::fromUtf8(c.text)), QChar(c.want)) << c.text;
}

TEST(ParseTable, QuotesLineEndsAndBlankLines) {
  const auto t = parseTable(QStringLiteral("\xFEFF" "h1,h2\r\n\"x\ny\",\"a\"\"b\"\r\n\r\n,,\r\"ab\"x,c\"d\n"));
  ASSERT_EQ(t.rows.size(), 4u);
  EXPECT_EQ(t.rows[0], QStringList({"h1", "h2"}));
  EXPECT_EQ(t.rows[1], QStringList({"x\ny", "a\"b"}));
  EXPECT_EQ(t.rows[2], QStringList({"", "", ""}));
  EXPECT_EQ(t.rows[3], QStringList({"abx", "c\"d"}));
  EXPECT_FALSE(t.truncated);
  EXPECT_EQ(t.columns(), 3);

  EXPECT_TRUE(parseTable(QString()).rows.empty());
  // An unclosed quote runs to the end.
  const auto open = parseTable(QStringLiteral("a,\"b\nc,d"));
  ASSERT_EQ(open.rows.size(), 1u);
  EXPECT_EQ(open.rows[0], QStringList({"a", "b\nc,d"}));
}

TEST(ParseTable, RowLimit) {
  auto rows = [](int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += QString::number(i) + QStringLiteral(",x\n");
    return s;
  };
  const auto exact = parseTable(rows(2001), std::nullopt, 2001);
  EXPECT_EQ(exact.rows.size(), 2001u);
  EXPECT_FALSE(exact.truncated);
  const auto over = parseTable(rows(2002), std::nullopt, 2001);
  EXPECT_EQ(over.rows.size(), 2001u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.rows.back()[0], QStringLiteral("2000"));
}

TEST(ParseTable, ColumnWidths) {
  files::ParsedTable t;
  t.rows = {{QString(40, u'h'), QStringLiteral("a"), QStringLiteral("bb")},
            {QStringLiteral("1"), QStringLiteral("x\n") + QString(20, u'y'), QStringLiteral("")}};
  const auto w = files::tableColumnWidths(t);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], 320.0);
  EXPECT_DOUBLE_EQ(w[1], 20 * 7.6 + 24);  // the longer line of the cell
  EXPECT_EQ(w[2], 64.0);
}

// Python's csv module reads the same rows (blank lines, which it gives as
// empty rows, left out).
TEST(ParseTable, AgreesWithPythonCsv) {
  const QString text = QStringLiteral(
      "id,name,note\n1,\"Смит, Джон\",\"сказал \"\"привет\"\"\"\n\n2,plain,\"многострочная\nячейка\"\r\n"
      "3,,\n4,a\"b,end\n5,\"ab\"x,y\n6,\"\",\"\"\"\"\n");
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  file.write(text.toUtf8());
  file.flush();
  QProcess py;
  py.start(QStringLiteral("/usr/bin/python3"),
           {QStringLiteral("-c"),
            QStringLiteral("import csv,json,sys\n"
                           "rows=[r for r in csv.reader(open(sys.argv[1],newline='',encoding='utf-8')) if r]\n"
                           "print(json.dumps(rows))"),
            file.fileName()});
  ASSERT_TRUE(py.waitForFinished(60000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  const Json want = jsonParse(py.readAllStandardOutput());
  const auto got = parseTable(text);
  ASSERT_EQ(got.rows.size(), want.size());
  for (std::size_t r = 0; r < got.rows.size(); ++r) {
    ASSERT_EQ(std::size_t(got.rows[r].size()), want[r].size()) << r;
    for (std::size_t c = 0; c < want[r].size(); ++c)
      EXPECT_EQ(got.rows[r][qsizetype(c)].toStdString(), want[r][c].get<std::string>()) << r << "," << c;
  }
}

}  // namespace
