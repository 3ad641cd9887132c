// The tables of a reply: extraction and its cache, the CSV and tab-separated
// formats, the reply tool and the tables bar against the fake server's
// workbook route, and the chat screen's save callback.

#include "reply/tables.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "api/rich_api.h"
#include "fake_rich_table.h"
#include "xlsx_reader.h"
#include "feed/message_parts.h"
#include "platform/hand_out.h"
#include "state/app_state_test_fixture.h"
#include "chat/chat_screen_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "reply/data_grid.h"
#include "reply/reply_slots.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"
#include "chat_state_peer.h"

namespace {

using rich::ReplyTable;
using rich::tablesOf;

std::vector<QStringList> rowsOf(const QString& text) {
  std::vector<QStringList> out;
  const rich::ReplyTables tables = tablesOf(text);  // texts too long to keep are held only here
  for (const auto& t : *tables)
    for (const auto& r : t.rows) out.push_back(r);
  return out;
}

QStringList labelsOf(const QString& text) {
  QStringList out;
  const rich::ReplyTables tables = tablesOf(text);
  for (const auto& t : *tables) out << t.label();
  return out;
}

QString tableText(const QString& header, int rows, int cols = 2) {
  QString out = u'|' + header;
  for (int c = 1; c < cols; ++c) out += QStringLiteral("| h") + QString::number(c);
  out += QStringLiteral("|\n|");
  for (int c = 0; c < cols; ++c) out += QStringLiteral("---|");
  out += u'\n';
  for (int r = 0; r < rows; ++r) {
    out += u'|';
    for (int c = 0; c < cols; ++c) out += QString::number(r) + u'.' + QString::number(c) + u'|';
    out += u'\n';
  }
  return out;
}

class TablesOfTest : public ::testing::Test {
 protected:
  void SetUp() override { rich::forgetTables(); }
  void TearDown() override { rich::forgetTables(); }
};

TEST_F(TablesOfTest, CheapTestsKeepTextsWithoutTablesUnparsed) {
  struct Case {
    const char* name;
    QString text;
  } cases[] = {
      {"no pipe", QStringLiteral("Просто текст - с дефисом")},
      {"pipe without dash", QStringLiteral("| a | b |\n|:=:|:=:|\n| 1 | 2 |")},
      {"empty", QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(tablesOf(c.text)->empty());
    EXPECT_FALSE(rich::tablesCacheHolds(c.text));
  }
  // A text with both but no table is parsed and kept with its empty answer.
  const QString noTable = QStringLiteral("a | b - c");
  EXPECT_TRUE(tablesOf(noTable)->empty());
  EXPECT_TRUE(rich::tablesCacheHolds(noTable));
}

TEST_F(TablesOfTest, FindsTablesInListsAndQuotesInReadingOrder) {
  const QString text = QStringLiteral(
      "Сначала:\n\n| Первая | x |\n|---|---|\n| 1 | 2 |\n\n"
      "- пункт\n\n  | Вторая | y |\n  |---|---|\n  | 3 | 4 |\n\n"
      "> | Третья | z |\n> |---|---|\n> | 5 | 6 |\n\n"
      "| Четвёртая | w |\n|---|---|\n");
  EXPECT_EQ(labelsOf(text), (QStringList{"Первая, x", "Вторая, y", "Третья, z", "Четвёртая, w"}));
  EXPECT_EQ(tablesOf(text)->at(2).rows, (std::vector<QStringList>{{"Третья", "z"}, {"5", "6"}}));
}

TEST_F(TablesOfTest, CellsArePlainSingleLineText) {
  const QString text = QStringLiteral(
      "| **Жирный**  `код` | a<br>b |\n|---|---|\n"
      "| ![схема](x.png) и [ссылка](https://e.ru) | `a \\| b` |\n"
      "|   много    пробелов   | ~~зачёркнуто~~ |\n");
  EXPECT_EQ(rowsOf(text), (std::vector<QStringList>{
                              {"Жирный код", "a b"},
                              {"схема и ссылка", "a | b"},
                              {"много пробелов", "зачёркнуто"},
                          }));
}

TEST_F(TablesOfTest, LabelTakesTheFirstTwoFilledHeaderCells) {
  struct Case {
    const char* name;
    ReplyTable table;
    QString label;
  } cases[] = {
      {"first empty", {{{"", "Город", "Год", "Заметка"}}}, "Город, Год"},
      {"one cell", {{{"Город"}}}, "Город"},
      {"all empty", {{{"", ""}}}, ""},
      {"no rows", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.table.label(), c.label);
  }
  EXPECT_EQ(labelsOf(QStringLiteral("|  | Город | Год | Заметка |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |")),
            QStringList{"Город, Год"});
}

TEST_F(TablesOfTest, LongTextsAreParsedButNotKeptAndLongerOnesNotParsed) {
  const QString table = tableText(QStringLiteral("Итог"), 2);
  QString long300 = table + u'\n' + QString(300000 - table.size() - 1, u'x');
  ASSERT_EQ(long300.size(), 300000);
  EXPECT_EQ(tablesOf(long300)->size(), 1u);
  EXPECT_FALSE(rich::tablesCacheHolds(long300));
  EXPECT_EQ(tablesOf(long300)->size(), 1u);  // parsed again

  const QString long500 = table + u'\n' + QString(500000, u'x');
  EXPECT_TRUE(tablesOf(long500)->empty());
  EXPECT_FALSE(rich::tablesCacheHolds(long500));
}

TEST_F(TablesOfTest, CacheKeepsTheMostRecentTextsWithinItsBounds) {
  auto text = [](int i) { return tableText(QStringLiteral("T") + QString::number(i), 1); };
  const rich::ReplyTables first = tablesOf(text(0));
  for (int i = 1; i < rich::kTablesMostEntries; ++i) tablesOf(text(i));
  EXPECT_EQ(tablesOf(text(0)), first);  // a hit: the same list, now the newest
  tablesOf(text(rich::kTablesMostEntries));
  EXPECT_TRUE(rich::tablesCacheHolds(text(0)));
  EXPECT_FALSE(rich::tablesCacheHolds(text(1)));  // the oldest went

  // The character bound: eight texts of 199,000 characters pass 1,500,000.
  rich::forgetTables();
  std::vector<QString> big;
  for (int i = 0; i < 8; ++i) big.push_back(text(i) + u'\n' + QString(199000, QChar(u'a' + i)));
  for (const auto& t : big) tablesOf(t);
  EXPECT_FALSE(rich::tablesCacheHolds(big[0]));
  for (int i = 1; i < 8; ++i) EXPECT_TRUE(rich::tablesCacheHolds(big[std::size_t(i)])) << i;
}

TEST_F(TablesOfTest, HostileTablesStayWhole) {
  // 1,000 columns.
  const auto wide = tablesOf(tableText(QStringLiteral("A"), 2, 1000));
  ASSERT_EQ(wide->size(), 1u);
  EXPECT_EQ(wide->front().rows.front().size(), 1000);
  // 20,000 rows.
  const auto tall = tablesOf(tableText(QStringLiteral("A"), 20000));
  ASSERT_EQ(tall->size(), 1u);
  EXPECT_EQ(tall->front().rows.size(), 20001u);
  EXPECT_EQ(tall->front().rows.back(), (QStringList{"19999.0", "19999.1"}));
  // Ragged rows take the header's width.
  const auto ragged = rowsOf(QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 |\n| 1 | 2 | 3 | 4 | 5 |\n"));
  ASSERT_EQ(ragged.size(), 3u);
  EXPECT_EQ(ragged[1].size(), 3);
  EXPECT_EQ(ragged[2], (QStringList{"1", "2", "3"}));
  // A cell of 100,000 characters.
  const QString huge(100000, u'ж');
  const auto cell = rowsOf(QStringLiteral("| a |\n|---|\n| ") + huge + QStringLiteral(" |\n"));
  ASSERT_EQ(cell.size(), 2u);
  EXPECT_EQ(cell[1].front(), huge);
  // Emphasis nested 95,000 deep in a cell.
  const QString stars(190000, u'*');
  const auto deep = rowsOf(QStringLiteral("| a |\n|---|\n| ") + stars + u'x' + stars + QStringLiteral(" |\n"));
  ASSERT_EQ(deep.size(), 2u);
  EXPECT_EQ(deep[1].front(), QStringLiteral("x"));
}

// ---- Text formats -----------------------------------------------------------------

TEST(TableText, CsvCells) {
  struct Case {
    const char* name;
    QString cell, written;
  } cases[] = {
      {"formula", "=SUM(A1:A3)", "'=SUM(A1:A3)"},
      {"plus word", "+ещё", "'+ещё"},
      {"at", "@user", "'@user"},
      {"minus word", "-да", "'-да"},
      {"negative", "-42", "-42"},
      {"negative with spaces", "-1 234,5", "-1 234,5"},
      {"signed per cent", "+12,5%", "+12,5%"},
      {"negative per cent", "-3.5 %", "-3.5 %"},
      {"per cent not last", "-5%x", "'-5%x"},
      {"semicolon", "a;b", "\"a;b\""},
      {"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"guarded and quoted", "=a;b", "\"'=a;b\""},
      {"line breaks", "one\r\n\ntwo\rthree", "one two three"},
      {"break then formula", "\n=1", " =1"},
      {"tab", "\t=1", "'\t=1"},
      {"plain", "Москва", "Москва"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rich::_csvCell(c.cell), c.written);
  }
}

TEST(TableText, CsvFileBytes) {
  EXPECT_EQ(rich::tableToCsv(ReplyTable{{{"Город", "Год"}}}), QByteArray("\xEF\xBB\xBF") + QStringLiteral("Город;Год\r\n").toUtf8());
  EXPECT_EQ(rich::tableToCsv(ReplyTable{{{"a"}, {"=1", "x;y"}}}), QByteArray("\xEF\xBB\xBF" "a\r\n'=1;\"x;y\"\r\n"));
}

TEST(TableText, TabSeparated) {
  EXPECT_EQ(rich::tableToTsv(ReplyTable{{{"a", "b"}, {"1", "2"}}}), QStringLiteral("a\tb\n1\t2"));
  // Formulas are guarded as in CSV; tabs and breaks inside cells become spaces.
  EXPECT_EQ(rich::tableToTsv(ReplyTable{{{"=HYPERLINK(\"x\")", "-7", "a\tb\r\nc"}}}),
            QStringLiteral("'=HYPERLINK(\"x\")\t-7\ta b c"));
  EXPECT_EQ(rich::tableToTsv(ReplyTable{}), QString());
}

TEST(TableText, WorkbookRequestIsCapped) {
  std::vector<TableSheet> sheets;
  for (int s = 0; s < 12; ++s) sheets.push_back({QStringLiteral("Таблица ") + QString::number(s + 1), {{"a"}}});
  QStringList wideRow;
  for (int c = 0; c < 51; ++c) wideRow << QString::number(c);
  // 1999 letters and a pair that would be split at 2000.
  const QString emoji = QStringLiteral("\U0001F600");
  sheets[0].rows = std::vector<QStringList>(5001, QStringList{"x"});
  sheets[0].rows[0] = wideRow;
  sheets[0].rows[1] = QStringList{QString(1999, u'a') + emoji, QString(2500, u'b')};
  const Json body = Json::parse(RichApi::tableXlsxBody(sheets).toStdString());
  EXPECT_EQ(body["name"], "таблица");
  ASSERT_EQ(body["tables"].size(), 10u);
  EXPECT_EQ(body["tables"][9]["name"], "Таблица 10");
  const Json& rows = body["tables"][0]["rows"];
  EXPECT_EQ(rows.size(), 5000u);
  EXPECT_EQ(rows[0].size(), 50u);
  EXPECT_EQ(QString::fromStdString(rows[1][0].get<std::string>()), QString(1999, u'a'));
  EXPECT_EQ(QString::fromStdString(rows[1][1].get<std::string>()).size(), 2000);
}

// ---- The tool and the bar ------------------------------------------------------------

const QString kThree = QStringLiteral(
    "| Город | Население |\n|---|---|\n| Москва | 13 104 |\n\n"
    "|  | Выручка | Расходы |\n|---|---|---|\n| Q1 | =1+2 | -5 |\n\n"
    "| Год |\n|---|\n| 2024 |\n");

class TablesBarTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    apptest::AppStateTest::SetUp();
    rich::forgetTables();
    workbooks = std::make_unique<vtest::FakeRichTable>(*auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1000, 700);
    window.show();
    QDir().mkpath(uitest::artifactDir());
  }
  void TearDown() override {
    for (auto* h : window.findChildren<AppModalHost*>()) h->dismiss();
    uitest::settle();
    delete bar;
    uitest::settle();
    AppTheme::uninstall();
    apptest::AppStateTest::TearDown();
  }

  feed::RichBlockContext env() {
    feed::RichBlockContext e;
    e.api = api;
    e.turnId = QStringLiteral("t1");
    e.say = [this](const QString& text, bool bad) { said.push_back({text, bad}); };
    e.saveBytes = [this](QString name, QByteArray bytes) -> QCoro::Task<> {
      saved.push_back({name, bytes});
      co_return;
    };
    return e;
  }

  rich::ReplyTablesBar* makeBar(const QString& text = kThree) {
    bar = new rich::ReplyTablesBar(env(), tablesOf(text), &window);
    bar->resize(bar->sizeHint().expandedTo(QSize(900, 40)));
    bar->show();
    uitest::settle();
    return bar;
  }

  AppButton* button(const char* key) const { return bar->findChild<AppButton*>(QString::fromLatin1(key)); }

  bool waitSaved(std::size_t n) {
    return eventually([&] { return saved.size() >= n; });
  }

  std::unique_ptr<vtest::FakeRichTable> workbooks;
  QWidget window;
  QPointer<rich::ReplyTablesBar> bar;
  std::vector<std::pair<QString, bool>> said;
  std::vector<std::pair<QString, QByteArray>> saved;
};

TEST_F(TablesBarTest, ToolIsOfferedOnlyForRepliesWithTablesAndOpensTheSheet) {
  auto info = [&](const QString& text) {
    return rich::replyInfoOf(Json{{"id", "m1"}, {"text", text.toStdString()}}, true, true, nullptr, env(), false);
  };
  EXPECT_FALSE(rich::tablesTool(&window, info(QStringLiteral("Без таблиц - совсем"))));
  EXPECT_FALSE(rich::tablesTool(&window, info(QStringLiteral("| a | b |"))));
  const auto entry = rich::tablesTool(&window, info(kThree));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->icon, "file-spreadsheet");
  EXPECT_EQ(entry->label, "Таблицы и выгрузка");
  // The registry keeps its order with the tool in third place.
  ASSERT_GE(rich::replyTools().size(), 3u);
  EXPECT_EQ(rich::replyTools()[2].offer, &rich::tablesTool);

  entry->action();
  uitest::settle();
  AppModalHost* host = uitest::openModal(window);
  ASSERT_TRUE(host);
  auto* sheet = host->findChild<AppSheet*>();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->title(), QStringLiteral("Таблицы и выгрузка"));
  auto* shown = host->findChild<rich::ReplyTablesBar*>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->index(), 0);
  EXPECT_EQ(shown->parentWidget()->layout()->contentsMargins(), QMargins(12, 12, 12, 12));
  window.grab().save(uitest::artifactDir() + QStringLiteral("/tables_bar.png"));
}

TEST_F(TablesBarTest, ChosenTableNamesItsFilesAndSheet) {
  makeBar();
  EXPECT_EQ(bar->labelView()->text(), "Город, Население");
  EXPECT_EQ(bar->picker()->toolTip(), "Выбрать таблицу");
  bar->choose(1);
  EXPECT_EQ(bar->labelView()->text(), "Выручка, Расходы");

  uitest::click(button("tables-csv"));
  ASSERT_TRUE(waitSaved(1));
  EXPECT_EQ(saved[0].first, "таблица-2.csv");
  EXPECT_EQ(saved[0].second, rich::tableToCsv(tablesOf(kThree)->at(1)));

  uitest::click(button("tables-excel"));
  ASSERT_TRUE(waitSaved(2));
  EXPECT_EQ(saved[1].first, "таблица-2.xlsx");
  EXPECT_TRUE(saved[1].second.startsWith("PK\x03\x04"));
  const auto requests = workbooks->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["name"], "таблица");
  ASSERT_EQ(requests[0]["tables"].size(), 1u);
  EXPECT_EQ(requests[0]["tables"][0]["name"], "Таблица 2");
  EXPECT_EQ(requests[0]["tables"][0]["rows"], (vtest::FakeJson{{"", "Выручка", "Расходы"}, {"Q1", "=1+2", "-5"}}));
  EXPECT_FALSE(bar->busy());
  EXPECT_TRUE(said.empty());
}

TEST_F(TablesBarTest, MenuChoosesATableOrExportsThemAll) {
  makeBar();
  uitest::click(bar->picker());
  MacMenuPopover* menu = uitest::openMenu(window);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->rowViews().size(), 5);  // three tables, the divider, "all"
  menu->pick(2);
  uitest::settle();
  EXPECT_EQ(bar->index(), 2);
  EXPECT_EQ(bar->suffix(), "-3");

  bar->pick();
  uitest::settle();
  menu = uitest::openMenu(window);
  ASSERT_TRUE(menu);
  menu->pick(4);
  ASSERT_TRUE(waitSaved(1));
  EXPECT_EQ(saved[0].first, "таблица.xlsx");
  const auto requests = workbooks->requests();
  ASSERT_EQ(requests.size(), 1u);
  vtest::FakeJson names = vtest::FakeJson::array();
  for (const auto& t : requests[0]["tables"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (vtest::FakeJson{"Таблица 1", "Таблица 2", "Таблица 3"}));
  EXPECT_EQ(bar->index(), 2);  // "all" keeps the choice

  // Dismissed: nothing changes.
  bar->pick();
  uitest::settle();
  menu = uitest::openMenu(window);
  ASSERT_TRUE(menu);
  menu->dismiss();
  uitest::settle();
  EXPECT_EQ(bar->index(), 2);
}

TEST_F(TablesBarTest, OneTableHasNoPickerAndNoSuffix) {
  makeBar(QStringLiteral("| Год |\n|---|\n| 2024 |\n"));
  EXPECT_FALSE(bar->labelView());
  EXPECT_FALSE(bar->picker()->active());
  uitest::click(button("tables-csv"));
  ASSERT_TRUE(waitSaved(1));
  EXPECT_EQ(saved[0].first, "таблица.csv");
}

TEST_F(TablesBarTest, CopyPutsTabSeparatedTextOnTheClipboard) {
  makeBar();
  bar->choose(1);
  uitest::click(button("tables-copy"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("\tВыручка\tРасходы\nQ1\t'=1+2\t-5"));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], (std::pair<QString, bool>{"Скопировано", false}));
}

TEST_F(TablesBarTest, ExportGoesAgainAfterAClockSkewAnswer) {
  makeBar();
  auth->skewAnswersLeft = 1;
  bar->excel();
  ASSERT_TRUE(waitSaved(1));
  EXPECT_EQ(workbooks->requestCount(), 1);  // the refused try never reached the route
  EXPECT_TRUE(said.empty());
}

TEST_F(TablesBarTest, ExcelTapsWhileBusyAreIgnored) {
  makeBar();
  // No event loop runs between the taps: the answer cannot have come.
  AppButton* excel = button("tables-excel");
  QTest::mouseClick(excel, Qt::LeftButton, {}, excel->rect().center());
  EXPECT_TRUE(bar->busy());
  EXPECT_TRUE(excel->busy());
  QTest::mouseClick(excel, Qt::LeftButton, {}, excel->rect().center());
  bar->excel(false);
  bar->excel(true);
  ASSERT_TRUE(waitSaved(1));
  uitest::settle();
  EXPECT_EQ(workbooks->requestCount(), 1);
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_FALSE(bar->busy());
  EXPECT_FALSE(excel->busy());
}

TEST_F(TablesBarTest, FailedExportsSayWhyAndFreeTheButton) {
  using Answer = vtest::FakeRichTable::Answer;
  const QString big = QStringLiteral("Таблица слишком большая для Excel — возьмите CSV");
  const QString often = QStringLiteral("Слишком часто — подождите минуту");
  const QString other = QStringLiteral("Не удалось сделать Excel — попробуйте ещё раз");
  struct Case {
    const char* name;
    Answer answer;
    QString notice;
  } cases[] = {
      {"413", Answer::refuse(413), big},           {"422", Answer::refuse(422), big},
      {"429", Answer::refuse(429), often},         {"500", Answer::refuse(500), other},
      {"50 MB", Answer::huge(), other},            {"cut short", Answer::cutShort(), other},
  };
  makeBar();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    said.clear();
    workbooks->script(c.answer);
    bar->excel();
    ASSERT_TRUE(eventually([&] { return !said.empty(); }));
    EXPECT_EQ(said[0], (std::pair<QString, bool>{c.notice, true}));
    EXPECT_FALSE(bar->busy());
  }
  EXPECT_TRUE(saved.empty());
}

TEST_F(TablesBarTest, BarClosedDuringExportIsLeftAlone) {
  makeBar();
  bar->excel();
  delete bar;
  ASSERT_TRUE(waitSaved(1));  // the workbook still reaches the save callback
  EXPECT_EQ(saved[0].first, "таблица-1.xlsx");
}

TEST_F(TablesBarTest, OpenShowsTheGridWithTheLabelAsTitle) {
  makeBar();
  bar->choose(1);
  uitest::click(button("tables-open"));
  AppModalHost* host = uitest::openModal(window, QStringLiteral("data-grid"));
  ASSERT_TRUE(host);
  auto* dialog = host->findChild<AppDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title(), "Выручка, Расходы");
  auto* grid = host->findChild<rich::DataGridView*>();
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->model()->columnCount(), 3);
  EXPECT_EQ(grid->model()->rowCount(), 1);
  EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Выручка");
  grid->selectAll();
  EXPECT_EQ(grid->selectedText(), "Q1\t=1+2\t-5");
  window.grab().save(uitest::artifactDir() + QStringLiteral("/tables_grid.png"));
}

TEST(DataGrid, NumbersAlignRightAndTextLeft) {
  const struct {
    const char* text;
    bool number;
  } cases[] = {
      {"13 104", true},   {"1 200 ₽", true}, {"-5", true},     {"12,5 %", true}, {"$3.20", true},
      {"0.5", true},      {"2024", true},    {"1\u00A0000", true}, {"Москва", false}, {"Q1", false},
      {"=1+2", false},    {"", false},       {"5 шт.", false}, {"1.2.3", false},  {"v2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rich::numberCell(QString::fromUtf8(c.text)), c.number) << c.text;
  rich::ReplyTableModel model(ReplyTable{{{"Город", "Население"}, {"Москва", "13 104"}}});
  EXPECT_EQ(model.data(model.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignLeft | Qt::AlignVCenter);
  EXPECT_EQ(model.data(model.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignRight | Qt::AlignVCenter);
}

TEST(DataGrid, RaggedRowsArePadded) {
  rich::ReplyTableModel model(ReplyTable{{{"a", "b"}, {"1"}, {"1", "2", "3"}}});
  EXPECT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), "");
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "");
}

// ---- The chat screen's save callback -----------------------------------------------------

class ChatSaveBytesTest : public chattest::ChatScreenTest {};

TEST_F(ChatSaveBytesTest, SavesSaysAndReportsFailures) {
  AppState& s = started();
  ChatState* chat = show(s);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString good = dir.filePath(QStringLiteral("таблица.csv"));
  const QString bad = dir.filePath(QStringLiteral("нет/таблица.csv"));
  std::optional<QString> answer;
  desktop.pickSavePath = [&answer](QString) -> QCoro::Task<std::optional<QString>> { co_return answer; };

  answer = good;
  vtest::runTask(ChatStatePeer::_saveBytes(*chat, QStringLiteral("таблица.csv"), "a;b\r\n"));
  EXPECT_EQ(s.notice, "Сохранено: таблица.csv");
  EXPECT_FALSE(s.noticeBad);
  QFile file(good);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "a;b\r\n");

  s.say(QStringLiteral("прежнее"));
  answer.reset();  // cancelled
  vtest::runTask(ChatStatePeer::_saveBytes(*chat, QStringLiteral("таблица.csv"), "x"));
  EXPECT_EQ(s.notice, "прежнее");

  answer = bad;
  vtest::runTask(ChatStatePeer::_saveBytes(*chat, QStringLiteral("таблица.csv"), "x"));
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Не сохранилось. "))) << s.notice.toStdString();
  EXPECT_GT(s.notice.size(), QStringLiteral("Не сохранилось. ").size());
  EXPECT_TRUE(s.noticeBad);
  EXPECT_FALSE(QFile::exists(bad));
}

TEST_F(ChatSaveBytesTest, AReplysTablesSaveThroughTheScreensRows) {
  vtest::FakeRichTable workbooks(*auth);
  AppState& s = started();
  ChatState* chat = show(s);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList suggested;
  desktop.pickSavePath = [&](QString name) -> QCoro::Task<std::optional<QString>> {
    suggested << name;
    co_return dir.filePath(name);
  };
  // The environment the feed gives a reply's blocks, from the screen's own rows.
  const Json message{{"id", "m1"}, {"text", kThree.toStdString()}};
  const feed::RichBlockContext env =
      feed::parts::replyEnv(message, QStringLiteral("t1"), true, ChatStatePeer::_makeRowContext(*chat));
  ASSERT_TRUE(env.saveBytes) << "the screen lends its save dialog";
  auto* bar = new rich::ReplyTablesBar(env, tablesOf(kThree), &window);
  bar->resize(bar->sizeHint().expandedTo(QSize(900, 40)));
  bar->show();
  uitest::settle();

  uitest::click(bar->findChild<AppButton*>(QStringLiteral("tables-csv")));
  ASSERT_TRUE(eventually([&] { return s.notice == QStringLiteral("Сохранено: таблица-1.csv"); })) << s.notice.toStdString();
  QFile csv(dir.filePath(QStringLiteral("таблица-1.csv")));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_EQ(csv.readAll(), rich::tableToCsv(tablesOf(kThree)->at(0)));

  uitest::click(bar->findChild<AppButton*>(QStringLiteral("tables-excel")));
  ASSERT_TRUE(eventually([&] { return s.notice == QStringLiteral("Сохранено: таблица-1.xlsx"); })) << s.notice.toStdString();
  QFile xlsx(dir.filePath(QStringLiteral("таблица-1.xlsx")));
  ASSERT_TRUE(xlsx.open(QIODevice::ReadOnly));
  // A spreadsheet reader opens the saved file, the population a number.
  const Json book = vtest::readXlsx(xlsx.readAll());
  ASSERT_FALSE(book.contains("error")) << book.dump();
  EXPECT_EQ(book["sheets"][0]["name"], "Таблица 1");
  EXPECT_EQ(book["sheets"][0]["rows"], Json::parse(R"([["Город", "Население"], ["Москва", 13104]])"));
  EXPECT_EQ(suggested, (QStringList{QStringLiteral("таблица-1.csv"), QStringLiteral("таблица-1.xlsx")}));
  delete bar;
}

}  // namespace
