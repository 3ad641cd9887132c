#include "grid/grid_view.h"

#include <QAccessible>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>

#include "fake_gsheet.h"
#include "fake_rich_table.h"
#include "platform/async.h"
#include "reply/data_grid.h"
#include "reply/reply_registry.h"
#include "run_task.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using grid::DataGridView;
using grid::Totals;

rich::ReplyTable tableOf(std::vector<QStringList> rows) { return rich::ReplyTable{std::move(rows)}; }

const rich::ReplyTable kTrees = tableOf({{u"Дерево"_qs, u"Цена"_qs, u"Доля"_qs},
                                         {u"Ель"_qs, u"1 500 ₽"_qs, u"10%"_qs},
                                         {u"Сосна"_qs, u"700 ₽"_qs, u"30%"_qs},
                                         {u"ЁЛЬ"_qs, u"300 ₽"_qs, u"20%"_qs},
                                         {u"Дуб"_qs, u"—"_qs, u"40%"_qs}});

class GridViewTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    apptest::AppStateTest::SetUp();
    workbooks = std::make_unique<vtest::FakeRichTable>(*auth);
    sheets = std::make_unique<vtest::FakeGoogleSheet>(server, *auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1200, 800);
    window.show();
    QDir().mkpath(dir());
  }
  void TearDown() override {
    for (auto* h : window.findChildren<AppModalHost*>()) h->dismiss();
    uitest::settle();
    delete view;
    uitest::settle();
    AppTheme::uninstall();
    sheets->releaseHeld();
    apptest::AppStateTest::TearDown();
  }
  std::shared_ptr<const core::Wiring> wiring;  // none: the reply layer's own grid
  static QString dir() { return QStringLiteral(VELMORA_TEST_ARTIFACTS "/grid"); }

  feed::RichBlockContext env() {
    feed::RichBlockContext e;
    e.wiring = wiring;
    e.api = api;
    e.turnId = QStringLiteral("t1");
    e.say = [this](const QString& text, bool bad) { said.push_back({text, bad}); };
    e.saveBytes = [this](QString name, QByteArray bytes) -> QCoro::Task<> {
      saved.push_back({name, bytes});
      co_return;
    };
    e.openLink = [this](const QString& link) {
      said.push_back({u"open "_qs + link, false});
    };
    return e;
  }
  DataGridView* open(const rich::ReplyTable& table, QSize size = {900, 600}) {
    delete view;
    view = new DataGridView(env(), table, u"Дерево, Цена"_qs, [] {}, &window);
    view->resize(size);
    view->show();
    uitest::settle();
    return view;
  }
  void type(const QString& text) {
    QLineEdit* line = view->search()->lineEdit();
    line->setText(text);
    Q_EMIT line->textEdited(text);  // as typed: the field reports edits only
    uitest::settle();
  }

  std::unique_ptr<vtest::FakeRichTable> workbooks;
  std::unique_ptr<vtest::FakeGoogleSheet> sheets;
  QWidget window;
  QPointer<DataGridView> view;
  std::vector<std::pair<QString, bool>> said;
  std::vector<std::pair<QString, QByteArray>> saved;
};

TEST_F(GridViewTest, HeaderCyclesAndSearchKeepsTheSort) {
  open(kTrees);
  EXPECT_EQ(view->titleText(), u"Таблица · 4 строки"_qs);
  view->tapHeader(1);
  EXPECT_EQ(view->headIcon(1), u"arrow-up"_qs);
  EXPECT_EQ(view->shown(), (std::vector<int>{2, 1, 0, 3}));  // the dash last
  view->tapHeader(1);
  EXPECT_EQ(view->headIcon(1), u"arrow-down"_qs);
  EXPECT_EQ(view->headLabel(1), u"Цена, сортировка: по убыванию"_qs);
  EXPECT_EQ(view->shown(), (std::vector<int>{0, 1, 2, 3}));
  view->tapHeader(1);
  EXPECT_EQ(view->headIcon(1), u"chevrons-up-down"_qs);
  EXPECT_EQ(view->sortColumn(), std::nullopt);
  view->tapHeader(1);
  view->tapHeader(1);
  view->tapHeader(2);  // another column after a descending sort starts ascending
  EXPECT_TRUE(view->ascending());

  view->tapHeader(1);
  view->tapHeader(1);  // price, descending
  type(u"ЕЛЬ"_qs);
  EXPECT_EQ(view->shown(), (std::vector<int>{0, 2}));
  EXPECT_EQ(view->countText(), u"Показано 2 из 4"_qs);
  EXPECT_EQ(view->footText(1), u"Σ 1"_qs + QChar(0x00A0) + u"800 ₽"_qs);
  type(u"нет такого"_qs);
  EXPECT_TRUE(view->shown().empty());
  EXPECT_FALSE(view->table()->isVisible());
  EXPECT_TRUE(view->grab().save(dir() + u"/grid_nothing_found.png"_qs));
  auto* reset = view->findChild<AppButton*>(u"grid-reset"_qs);
  ASSERT_TRUE(reset && reset->isVisible());
  uitest::click(reset);
  EXPECT_EQ(view->shown(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(view->table()->grab().save(dir() + u"/grid_sorted.png"_qs));
}

TEST_F(GridViewTest, TotalsModes) {
  // Only a percent column: the average from the start.
  open(tableOf({{u"Город"_qs, u"Доля"_qs}, {u"А"_qs, u"10%"_qs}, {u"Б"_qs, u"30%"_qs}}));
  EXPECT_TRUE(view->showsAverage());
  EXPECT_EQ(view->footText(1), u"ср. 20%"_qs);
  EXPECT_EQ(view->footText(0), u"Итого"_qs);

  // A percent and a plain column: "Сумма" shown, the percent one averaged.
  open(kTrees);
  EXPECT_FALSE(view->showsAverage());
  EXPECT_EQ(view->footText(2), u"ср. 25%"_qs);
  EXPECT_TRUE(view->footText(1).startsWith(u"Σ "_qs));
  view->setTotals(Totals::sum);
  EXPECT_EQ(view->footText(2), u"Σ 100%"_qs);
  view->setTotals(Totals::avg);
  EXPECT_EQ(view->footText(1), u"ср. 833,33 ₽"_qs);

  // No numbers: no footer, no switch.
  open(tableOf({{u"Имя"_qs}, {u"Анна"_qs}}));
  EXPECT_FALSE(view->findChild<AppSegmented*>(u"grid-totals"_qs));
  EXPECT_EQ(view->titleText(), u"Таблица · 1 строка"_qs);
  // A number first column shows its total instead of "Итого".
  open(tableOf({{u"Сумма"_qs}, {u"5"_qs}, {u"7"_qs}}));
  EXPECT_EQ(view->footText(0), u"Σ 12"_qs);
}

TEST_F(GridViewTest, WidthsCutsAndTools) {
  std::vector<QStringList> rows{{u"A"_qs, u"Очень длинный заголовок колонки"_qs, u"C"_qs}};
  rows.push_back({u"x"_qs, QString(300, u'я'), u"1"_qs});
  open(tableOf(rows), {1100, 600});
  const auto& w = view->naturalWidths();
  EXPECT_EQ(w[0], 72);
  EXPECT_EQ(w[1], 280);
  const auto grown = view->widthsFor(1100);
  EXPECT_EQ(grown[0], 72);
  EXPECT_DOUBLE_EQ(grown[1] - w[1], grown[2] - w[2]);
  EXPECT_TRUE(view->cut(QString(300, u'я'), view->cellStyle(), 280));
  EXPECT_FALSE(view->cut(u"1"_qs, view->cellStyle(), 72));

  // A long cell opens its dialog; a short one does nothing.
  const QRectF shortCell = view->table()->cellRect(0, 0), longCell = view->table()->cellRect(1, 0);
  view->table()->tapAt(shortCell.center());
  uitest::settle();
  EXPECT_TRUE(window.findChildren<AppModalHost*>().isEmpty());
  view->table()->tapAt(longCell.center());
  uitest::settle();
  EXPECT_EQ(window.findChildren<AppModalHost*>().size(), 1);

  EXPECT_TRUE(view->tool(u"grid-gsheet"_qs));
  window.resize(519, 800);
  view->resize(519, 600);
  uitest::settle();
  EXPECT_FALSE(view->tool(u"grid-csv"_qs));
  ASSERT_TRUE(view->tool(u"grid-export"_qs));

  // The narrow export sheet: dismissed, nothing; a row, its export.
  for (auto* h : window.findChildren<AppModalHost*>()) h->dismiss();
  uitest::settle();
  uitest::click(view->tool(u"grid-export"_qs));
  uitest::settle();
  auto hosts = window.findChildren<AppModalHost*>();
  ASSERT_EQ(hosts.size(), 1);
  hosts[0]->dismiss();
  uitest::settle();
  EXPECT_TRUE(saved.empty());
  uitest::click(view->tool(u"grid-export"_qs));
  uitest::settle();
  hosts = window.findChildren<AppModalHost*>();
  ASSERT_EQ(hosts.size(), 1);
  auto* csvRow = hosts[0]->findChild<QWidget*>(u"grid-csv"_qs);
  ASSERT_TRUE(csvRow);
  uitest::click(csvRow);
  ASSERT_TRUE(eventually([&] { return saved.size() == 1; }));
  EXPECT_EQ(saved[0].first, u"таблица.csv"_qs);
}

// Assistive technology finds the table by its row count, the headers as sort
// buttons, and every cell in view by name; a cut cell is a button that opens it.
TEST_F(GridViewTest, EveryCellInViewIsANamedNode) {
  const QString longText = QString(300, u'я');
  open(tableOf({{u"A"_qs, u"Описание"_qs}, {u"x"_qs, longText}, {u"y"_qs, u"коротко"_qs}}), {900, 600});
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view->table());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->text(QAccessible::Name), u"Таблица, 2 строки"_qs);
  QHash<QString, QAccessibleInterface*> byName;
  for (int i = 0; i < table->childCount(); ++i)
    if (QAccessibleInterface* c = table->child(i)) byName.insert(c->text(QAccessible::Name), c);
  EXPECT_EQ(table->childCount(), 6);  // two headers, two rows of two
  QAccessibleInterface* cut = byName.value(u"Описание: "_qs + longText + u". Показать полностью"_qs);
  QAccessibleInterface* fits = byName.value(u"коротко"_qs);
  QAccessibleInterface* head = byName.value(u"A, сортировка"_qs);
  ASSERT_TRUE(cut && fits && head);
  EXPECT_EQ(cut->role(), QAccessible::Button);
  EXPECT_EQ(fits->role(), QAccessible::Cell);
  EXPECT_TRUE(fits->actionInterface()->actionNames().isEmpty());
  EXPECT_EQ(cut->parent(), table);
  EXPECT_EQ(table->childAt(cut->rect().center().x(), cut->rect().center().y()), cut);

  cut->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  uitest::settle();
  EXPECT_EQ(window.findChildren<AppModalHost*>().size(), 1);
  for (auto* h : window.findChildren<AppModalHost*>()) h->dismiss();
  uitest::settle();
  head->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(view->sortColumn(), 0);
  EXPECT_EQ(head->text(QAccessible::Name), u"A, сортировка: по возрастанию"_qs);
}

TEST_F(GridViewTest, ExportsHoldTheShownRows) {
  open(kTrees);
  view->tapHeader(0);
  view->tapHeader(0);
  type(u"е"_qs);  // Ель and ЁЛЬ
  view->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Дерево\tЦена\tДоля\nЕль\t1 500 ₽\t10%\nЁЛЬ\t300 ₽\t20%"_qs);
  view->csv();
  ASSERT_TRUE(eventually([&] { return saved.size() == 1; }));
  EXPECT_EQ(saved[0].first, u"таблица.csv"_qs);

  // Two quick taps on Excel: one request.
  uitest::click(view->tool(u"grid-excel"_qs));
  EXPECT_TRUE(view->tool(u"grid-excel"_qs)->busy());
  uitest::click(view->tool(u"grid-excel"_qs));
  ASSERT_TRUE(eventually([&] { return !view->busy(); }));
  EXPECT_EQ(workbooks->requestCount(), 1);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].first, u"таблица.xlsx"_qs);
  const auto rows = workbooks->requests()[0]["tables"][0]["rows"];
  EXPECT_EQ(rows.size(), 3u);

  workbooks->script(vtest::FakeRichTable::Answer::refuse(413));
  vtest::runTask(view->excel());
  EXPECT_EQ(said.back(), (std::pair<QString, bool>{u"Таблица слишком большая для Excel — возьмите CSV"_qs, true}));
}

TEST_F(GridViewTest, GoogleSheetNotices) {
  using Answer = vtest::FakeGoogleSheet::Answer;
  const rich::ReplyTable table = kTrees;
  said.clear();
  vtest::runTask(grid::tableToGoogleSheet(env(), table));
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], (std::pair<QString, bool>{u"Google Таблица создана"_qs, false}));
  EXPECT_TRUE(said[1].first.startsWith(u"open http://"_qs));
  EXPECT_EQ(sheets->requests()[0]["tables"][0]["rows"][1][0], "Ель");

  const std::pair<Answer, const char16_t*> failures[] = {
      {Answer::refuse(404), u"Сервер ещё не обновлён"},
      {Answer::refuse(409), u"Подключите Google: Настройки → Интеграции"},
      {Answer::refuse(413), u"Таблица слишком большая для Google Таблицы — возьмите CSV"},
      {Answer::refuse(422), u"Таблица слишком большая для Google Таблицы — возьмите CSV"},
      {Answer::refuse(429), u"Слишком часто — подождите минуту"},
      {Answer::refuse(500), u"Не удалось создать Google Таблицу — попробуйте ещё раз"},
      {Answer::notJson(), u"Не удалось создать Google Таблицу — попробуйте ещё раз"},
      {Answer::badUrl(), u"Не удалось создать Google Таблицу — попробуйте ещё раз"},
      {Answer::huge(), u"Не удалось создать Google Таблицу — попробуйте ещё раз"},
  };
  for (const auto& [answer, notice] : failures) {
    said.clear();
    sheets->script(answer);
    vtest::runTask(grid::tableToGoogleSheet(env(), table));
    ASSERT_EQ(said.size(), 1u) << QString::fromUtf16(notice).toStdString();
    EXPECT_EQ(said[0], (std::pair<QString, bool>{QString::fromUtf16(notice), true}));
  }
}

TEST(GridSheetBody, CapsRowsCellsAndCharacters) {
  std::vector<QStringList> rows;
  QStringList wide;
  for (int i = 0; i < 60; ++i) wide << QString::number(i);
  rows.push_back(wide);
  rows.push_back({QString(2500, u'x')});
  for (int i = 0; i < 6000; ++i) rows.push_back({QString::number(i)});
  const Json body = Json::parse(grid::googleSheetBody(rich::ReplyTable{rows}).toStdString());
  EXPECT_EQ(body["name"], "таблица");
  const Json& sent = body["tables"][0]["rows"];
  EXPECT_EQ(body["tables"][0]["name"], "Таблица 1");
  EXPECT_EQ(sent.size(), 5000u);
  EXPECT_EQ(sent[0].size(), 50u);
  EXPECT_EQ(sent[1][0].get<std::string>().size(), 2000u);
}

TEST_F(GridViewTest, OpensAsDialogOrPage) {
  auto grids = std::make_shared<core::Wiring>();
  grid::registerGrid(grids->fill<rich::ReplyRegistry>());
  wiring = grids;
  for (const int width : {1200, 700}) {
    window.resize(width, 800);
    uitest::settle();
    platform::quietly(rich::showDataGrid(&window, env(), kTrees, u"Дерево, Цена"_qs));
    uitest::settle();
    const auto hosts = window.findChildren<AppModalHost*>();
    ASSERT_EQ(hosts.size(), 1) << width;
    EXPECT_EQ(hosts[0]->kind(), width >= 720 ? AppModalKind::dialog : AppModalKind::sheet);
    EXPECT_TRUE(hosts[0]->findChild<DataGridView*>());
    EXPECT_TRUE(window.grab().save(dir() + QStringLiteral("/grid_%1.png").arg(width)));
    hosts[0]->dismiss();
    uitest::settle();
  }
}

}  // namespace
