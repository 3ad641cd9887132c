// The tables of a reply against outside programs: cmark-gfm finds the same
// tables and cell texts; LibreOffice opens the CSV file and the tab-separated
// text without reading any cell as a formula, and Python's csv module and
// openpyxl read the cells back as they were.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "core/js_text.h"
#include "core/json.h"
#include "reply/tables.h"

namespace {

using rich::ReplyTable;

QString program(const QString& name, const QStringList& dirs = {}) {
  return QStandardPaths::findExecutable(name, dirs);
}

struct Outcome {
  bool ok = false;
  QByteArray out, err;
};

Outcome runProgram(const QString& exe, const QStringList& args, const QByteArray& input = {}, int timeoutMs = 120000) {
  Outcome r;
  QProcess p;
  p.start(exe, args);
  if (!p.waitForStarted(timeoutMs)) {
    r.err = p.errorString().toUtf8();
    return r;
  }
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished(10000);
    r.err = "timed out";
    return r;
  }
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  return r;
}

QString oneLine(const QString& text) { return jsTrim(text.simplified()); }

// The tables of cmark-gfm's XML tree: each cell's text content, in one line.
std::vector<std::vector<QStringList>> cmarkTables(const QByteArray& xml) {
  std::vector<std::vector<QStringList>> tables;
  QXmlStreamReader r(xml);
  int textDepth = 0;
  QString cell;
  bool inCell = false;
  while (!r.atEnd()) {
    r.readNext();
    const QString name = r.name().toString();
    if (r.isStartElement()) {
      if (name == QLatin1String("table")) tables.emplace_back();
      if (name == QLatin1String("table_header") || name == QLatin1String("table_row")) tables.back().emplace_back();
      if (name == QLatin1String("table_cell")) {
        inCell = true;
        cell.clear();
      }
      if (name == QLatin1String("text") || name == QLatin1String("code")) ++textDepth;
      if (inCell && (name == QLatin1String("softbreak") || name == QLatin1String("linebreak"))) cell += u' ';
    } else if (r.isEndElement()) {
      if (name == QLatin1String("text") || name == QLatin1String("code")) --textDepth;
      if (name == QLatin1String("table_cell")) {
        inCell = false;
        tables.back().back() << oneLine(cell);
      }
    } else if (r.isCharacters() && inCell && textDepth > 0) {
      cell += r.text();
    }
  }
  EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
  return tables;
}

TEST(TablesPeer, CmarkGfmFindsTheSameTables) {
  const QString cmark = program(QStringLiteral("cmark-gfm"));
  if (cmark.isEmpty()) GTEST_SKIP() << "cmark-gfm is not installed";
  const QString corpus = QStringLiteral(
      "Таблица в начале:\n\n"
      "| Город | Население, тыс. | Заметка |\n|:---|---:|:---:|\n"
      "| Москва | 13 104 | **столица** и [сайт](https://mos.ru) |\n"
      "| Казань | 1 318 | `a | b` внутри кода? |\n\n"
      "Экранированные черты:\n\n| a \\| b | `x \\| y` |\n|---|---|\n| c\\|d | ![схема](s.png) |\n\n"
      "Неровные строки:\n\n| a | b | c |\n|---|---|---|\n| 1 |\n| 1 | 2 | 3 | 4 |\n|  | пусто слева |\n\n"
      "- пункт списка\n\n  | В списке | x |\n  |---|---|\n  | 1 | 2 |\n\n"
      "1. номер\n   | Номер | y |\n   | --- | --- |\n   | ~~старое~~ | *новое* |\n\n"
      "> Цитата\n>\n> | В цитате | z |\n> |---|---|\n> | 5 | 6 |\n\n"
      "Без разделителя — не таблица:\n\n| a | b |\n| c | d |\n\n"
      "| Только | заголовок |\n|---|---|\n");
  rich::forgetTables();
  const Outcome r = runProgram(cmark,
                                 {QStringLiteral("-e"), QStringLiteral("table"), QStringLiteral("-e"),
                                  QStringLiteral("strikethrough"), QStringLiteral("-t"), QStringLiteral("xml")},
                    corpus.toUtf8());
  ASSERT_TRUE(r.ok) << r.err.toStdString();
  const auto expected = cmarkTables(r.out);
  const auto ours = rich::tablesOf(corpus);
  ASSERT_EQ(ours->size(), expected.size());
  ASSERT_EQ(expected.size(), 7u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*ours)[i].rows, expected[i]);
  }
}

// What Python reads back: the CSV's rows, and of each workbook its first
// sheet's cell texts and its number of formula cells.
const char* const kReadBack = R"py(
import csv, json, sys
import openpyxl
out = {}
for path in sys.argv[1:]:
    if path.endswith('.csv'):
        with open(path, encoding='utf-8-sig', newline='') as f:
            out[path] = {'rows': [row for row in csv.reader(f, delimiter=';')]}
        continue
    sheet = openpyxl.load_workbook(path).worksheets[0]
    rows, formulas = [], 0
    for row in sheet.iter_rows():
        texts = []
        for c in row:
            if c.data_type == 'f':
                formulas += 1
            v = c.value
            if v is None:
                v = ''
            elif isinstance(v, float) and v.is_integer():
                v = str(int(v))
            else:
                v = str(v)
            texts.append(v)
        rows.append(texts)
    out[path] = {'rows': rows, 'formulas': formulas}
print(json.dumps(out, ensure_ascii=False))
)py";

std::vector<QStringList> rowsOf(const Json& rows) {
  std::vector<QStringList> out;
  for (const Json& row : rows) {
    QStringList cells;
    for (const Json& cell : row) cells << QString::fromStdString(cell.get<std::string>());
    out.push_back(cells);
  }
  return out;
}

// A spreadsheet may keep or drop the guarding apostrophe.
bool sameText(const QString& shown, const QString& cell) {
  const QString guarded = rich::_csvCell(cell);
  return shown == cell || (guarded.startsWith(u'\'') && shown == u'\'' + cell) ||
         (guarded.startsWith(QStringLiteral("\"'")) && shown == u'\'' + cell);
}

void expectSameCells(const std::vector<QStringList>& shown, const ReplyTable& table) {
  ASSERT_EQ(shown.size(), table.rows.size());
  for (std::size_t r = 0; r < shown.size(); ++r) {
    ASSERT_EQ(shown[r].size(), table.rows[r].size()) << "row " << r;
    for (qsizetype c = 0; c < shown[r].size(); ++c)
      EXPECT_TRUE(sameText(shown[r][c], table.rows[r][c]))
          << "row " << r << " cell " << c << ": " << shown[r][c].toStdString() << " for "
          << table.rows[r][c].toStdString();
  }
}

TEST(TablesPeer, SpreadsheetsReadTheFilesAsText) {
  const QString soffice = program(QStringLiteral("soffice"));
  const QString python = program(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
  if (soffice.isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  if (python.isEmpty() || !runProgram(python, {QStringLiteral("-c"), QStringLiteral("import openpyxl")}).ok)
    GTEST_SKIP() << "python3 with openpyxl is not installed";

  // Cells that a spreadsheet would take for formulas, quoted cells, numbers.
  const ReplyTable csvTable{{
      {"Показатель", "Значение", "Заметка"},
      {"=SUM(A1:A3)", "-1 234,5", "a;b"},
      {"+7 999", "+12,5%", "say \"hi\""},
      {"@user", "-5", "=HYPERLINK(\"http://x\";\"y\")"},
      {"-да", "2024", "обычный текст"},
  }};
  // The same without ";" and quotes, which tab-separated text does not escape.
  const ReplyTable tsvTable{{
      {"Показатель", "Значение", "Заметка"},
      {"=SUM(A1:A3)", "-1 234,5", "=1+2"},
      {"+7 999", "+12,5%", "@home"},
      {"-да", "-5", "текст"},
  }};

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString csvPath = dir.filePath(QStringLiteral("from_csv.csv"));
  // Named .csv too: LibreOffice opens other names as text documents.
  const QString tsvPath = dir.filePath(QStringLiteral("from_tsv.csv"));
  {
    QFile f(csvPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(rich::tableToCsv(csvTable));
  }
  {
    QFile f(tsvPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(rich::tableToTsv(tsvTable).toUtf8());
  }
  const QByteArray csvBytes = rich::tableToCsv(csvTable);
  EXPECT_EQ(csvBytes.count("\r\n"), qsizetype(csvTable.rows.size()));

  // One LibreOffice run for both files: tab or ";" between fields, '"' around
  // texts, UTF-8, from the first line.
  const QString profile = QStringLiteral("file://") + dir.filePath(QStringLiteral("profile"));
  const Outcome converted =
      runProgram(soffice, {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                    QStringLiteral("--norestore"), QStringLiteral("--infilter=CSV:9/59,34,76,1"),
                    QStringLiteral("--convert-to"), QStringLiteral("xlsx"), QStringLiteral("--outdir"), dir.path(),
                    csvPath, tsvPath},
          {}, 240000);
  ASSERT_TRUE(converted.ok) << converted.err.toStdString();
  const QString csvBook = dir.filePath(QStringLiteral("from_csv.xlsx"));
  const QString tsvBook = dir.filePath(QStringLiteral("from_tsv.xlsx"));
  ASSERT_TRUE(QFile::exists(csvBook)) << converted.out.toStdString();
  ASSERT_TRUE(QFile::exists(tsvBook)) << converted.out.toStdString();

  const Outcome readBack = runProgram(python, {QStringLiteral("-c"), QString::fromUtf8(kReadBack), csvPath, csvBook, tsvBook});
  ASSERT_TRUE(readBack.ok) << readBack.err.toStdString();
  Json answer = jsonParseOrDiscarded(readBack.out);
  ASSERT_TRUE(answer.is_object()) << readBack.out.toStdString();

  {
    SCOPED_TRACE("python csv");
    const auto rows = rowsOf(answer[csvPath.toStdString()]["rows"]);
    expectSameCells(rows, csvTable);
  }
  for (const auto& [book, table] : {std::pair{csvBook, csvTable}, std::pair{tsvBook, tsvTable}}) {
    SCOPED_TRACE(book.toStdString());
    Json& sheet = answer[book.toStdString()];
    EXPECT_EQ(sheet["formulas"], 0);
    expectSameCells(rowsOf(sheet["rows"]), table);
  }
}

}  // namespace
