#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/buttons.h"
#include "ui/kit/date_picker.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

// 10 February 2021, a minute before midnight.
QDateTime fixedNow() { return QDateTime(QDate(2021, 2, 10), QTime(23, 59)); }

enum class Shown { picked, today, plain };

// How a day circle paints: a filled disc, an accent ring with an empty middle, or neither.
Shown shownMark(QWidget* cell, const QColor& accent) {
  QImage image = uitest::canvas(cell->width(), cell->height());
  cell->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  const QColor inside = image.pixelColor(5, cell->height() / 2);
  QColor ring = image.pixelColor(0, cell->height() / 2);
  for (int x = 1; x < 3; ++x) {
    const QColor c = image.pixelColor(x, cell->height() / 2);
    if (c.alpha() > ring.alpha()) ring = c;
  }
  const auto near = [&](const QColor& c) {
    return c.alpha() > 200 && std::abs(c.red() - accent.red()) < 24 &&
           std::abs(c.green() - accent.green()) < 24 && std::abs(c.blue() - accent.blue()) < 24;
  };
  if (near(inside)) return Shown::picked;
  if (near(ring) && inside.alpha() == 0) return Shown::today;
  return Shown::plain;
}

class DatePicker : public uitest::ModalWindow {
 protected:
  void SetUp() override {
    uitest::ModalWindow::SetUp();
    layout = new QVBoxLayout(&window);
  }

  // A picker 360 wide in the window that records every pick.
  AppDatePicker* make(std::optional<QDate> picked, bool clearable = true) {
    auto* p = new AppDatePicker(
        picked, clearable, [this](DatePick pick) { picks.append(pick); }, &window, fixedNow);
    p->setFixedWidth(360);
    layout->addWidget(p, 0, Qt::AlignTop | Qt::AlignLeft);
    settle();
    return p;
  }
  static void click(QWidget* w, QPoint at = {-1, -1}) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, at == QPoint(-1, -1) ? w->rect().center() : at);
  }
  // Every day's mark of the month shown.
  std::map<int, Shown> marks(AppDatePicker* p) {
    std::map<int, Shown> out;
    for (int d = 1; d <= 31; ++d) {
      if (Pressable* c = p->cell(d)) out[d] = shownMark(c, t.accent);
    }
    return out;
  }
  // The days painted with a mark other than plain.
  std::map<int, Shown> marked(AppDatePicker* p) {
    std::map<int, Shown> out;
    for (const auto& [d, m] : marks(p)) {
      if (m != Shown::plain) out[d] = m;
    }
    return out;
  }
  // Opens the picker's dialog; its answer lands in `answer`.
  void open(std::optional<QDate> picked, bool clearable = true) {
    answer.reset();
    [](QWidget* w, std::optional<QDate> picked, bool clearable,
       std::optional<std::optional<DatePick>>* out) -> QCoro::Task<> {
      auto task = showAppDatePicker(w, picked, "Срок", clearable, fixedNow);
      *out = co_await std::move(task);
    }(&window, picked, clearable, &answer);
    settle();
  }
  AppDatePicker* dialogPicker() { return host() ? host()->findChild<AppDatePicker*>() : nullptr; }
  void savePage(const QString& name) {
    ASSERT_NE(host(), nullptr);
    const QImage image = host()->grab(host()->pageGeometry().adjusted(-12, -12, 12, 12)).toImage();
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    const QString path = uitest::artifactDir() + "/" + name;
    ASSERT_TRUE(image.save(path)) << path.toStdString();
  }

  const AppTokens& t = AppTokens::light();
  QVBoxLayout* layout = nullptr;
  QList<DatePick> picks;
  std::optional<std::optional<DatePick>> answer;
};

TEST(MonthGrid, RowsAndFirstWeekday) {
  struct Case {
    int year, month, first, days, rows;
  };
  const Case cases[] = {
      {2021, 2, 1, 28, 4},   // starts on Monday, 28 days
      {2021, 8, 7, 31, 6},   // 31 days starting on Sunday
      {2015, 2, 7, 28, 5},   // 28 days starting on Sunday
      {2024, 2, 4, 29, 5},   // leap February
      {2020, 5, 5, 31, 5},   // 31 days from Friday fill five rows exactly
      {2021, 5, 6, 31, 6},   // 31 days from Saturday spill into a sixth row
      {2021, 12, 3, 31, 5},  // December: the day before 1 January of the next year
  };
  for (const Case& c : cases) {
    const MonthGrid g = monthGrid(c.year, c.month);
    EXPECT_EQ(g.first, c.first) << c.year << "-" << c.month;
    EXPECT_EQ(g.days, c.days) << c.year << "-" << c.month;
    EXPECT_EQ(g.rows, c.rows) << c.year << "-" << c.month;
  }
  const MonthGrid aug = monthGrid(2021, 8);
  EXPECT_EQ(aug.dayAt(0, 5), 0);
  EXPECT_EQ(aug.dayAt(0, 6), 1);
  EXPECT_EQ(aug.dayAt(5, 1), 31);
  EXPECT_EQ(aug.dayAt(5, 2), 0);
}

using NcalYear = std::array<std::vector<std::array<int, 7>>, 12>;

// Reads every month of a year from the lines of `ncal -b -M`: for each month, the grid's rows of
// days (0 for a blank), as many rows as it prints.
std::optional<NcalYear> parseNcalYear(const QStringList& lines) {
  NcalYear out;
  int block = 0;
  for (int i = 0; i < lines.size(); ++i) {
    if (!lines[i].startsWith("Mo Tu")) continue;
    for (int k = 0; k < 3; ++k) {
      auto& month = out[size_t(block * 3 + k)];
      for (int r = 1; r <= 6 && i + r < lines.size(); ++r) {
        const QString row = lines[i + r].mid(22 * k, 20).leftJustified(20);
        std::array<int, 7> days{};
        bool any = false;
        for (int c = 0; c < 7; ++c) {
          days[size_t(c)] = row.mid(3 * c, 2).trimmed().toInt();
          any = any || days[size_t(c)] > 0;
        }
        if (any) month.push_back(days);
      }
    }
    if (++block == 4) break;
  }
  if (block != 4) return std::nullopt;
  return out;
}

// All the years in one run of a shell, so a loaded machine is asked for one process, not 201.
std::optional<std::vector<NcalYear>> ncalYears(const QString& ncal, int from, int to) {
  QStringList args{"-c", "n=$1; shift; for y; do \"$n\" -h -b -M \"$y\" || exit 1; echo \"==\"; done", "sh", ncal};
  for (int y = from; y <= to; ++y) args << QString::number(y);
  QProcess proc;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "C");
  proc.setProcessEnvironment(env);
  for (int attempt = 0;; ++attempt) {
    proc.start("/bin/sh", args);
    if (proc.waitForFinished(300000) && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0) break;
    proc.kill();
    proc.waitForFinished();
    if (attempt == 2) return std::nullopt;
  }
  const QStringList lines = QString::fromUtf8(proc.readAllStandardOutput()).split('\n');
  std::vector<NcalYear> out;
  QStringList chunk;
  for (const QString& line : lines) {
    if (line != "==") {
      chunk << line;
      continue;
    }
    const auto year = parseNcalYear(chunk);
    if (!year) return std::nullopt;
    out.push_back(*year);
    chunk.clear();
  }
  if (int(out.size()) != to - from + 1) return std::nullopt;
  return out;
}

TEST_F(DatePicker, MatchesNcalFrom1900To2100) {
  const QString ncal = QStandardPaths::findExecutable("ncal");
  if (ncal.isEmpty()) GTEST_SKIP() << "ncal is not installed";
  // The picker pages through the whole range; each month's grid and the circles it shows
  // must fall where ncal prints the days.
  // Not shown: only where the circles are placed matters here.
  auto* p = new AppDatePicker(QDate(1900, 1, 1), true, {}, nullptr, fixedNow);
  p->resize(360, p->heightForWidth(360));
  const int column = 360 / 7;
  const auto printed = ncalYears(ncal, 1900, 2100);
  ASSERT_TRUE(printed.has_value());
  int months = 0;
  for (int year = 1900; year <= 2100; ++year) {
    for (int m = 1; m <= 12; ++m) {
      const auto& rows = (*printed)[size_t(year - 1900)][size_t(m - 1)];
      ASSERT_EQ(p->month(), QDate(year, m, 1));
      const MonthGrid g = monthGrid(year, m);
      ASSERT_EQ(g.rows, int(rows.size())) << year << "-" << m;
      ASSERT_EQ(p->rows(), g.rows) << year << "-" << m;
      const auto one = std::find(rows[0].begin(), rows[0].end(), 1);
      ASSERT_EQ(g.first, int(one - rows[0].begin()) + 1) << year << "-" << m;
      for (int i = 0; i < g.rows; ++i) {
        for (int j = 0; j < 7; ++j) {
          ASSERT_EQ(g.dayAt(i, j), rows[size_t(i)][size_t(j)])
              << year << "-" << m << " cell " << i << "," << j;
        }
      }
      Pressable* first = p->cell(1);
      Pressable* last = p->cell(g.days);
      ASSERT_TRUE(first && last && !p->cell(g.days + 1)) << year << "-" << m;
      ASSERT_EQ(first->geometry().center().x() / column, g.first - 1) << year << "-" << m;
      ASSERT_EQ((last->y() - first->y()) / 34, g.rows - 1) << year << "-" << m;
      ++months;
      p->shift(1);
    }
  }
  EXPECT_EQ(months, 201 * 12);
  delete p;
}

TEST_F(DatePicker, GridRowsKeysAndEmptyCells) {
  struct Case {
    QDate month;
    int rows;
    int firstColumn;
  };
  for (const Case& c : {Case{QDate(2021, 2, 1), 4, 0}, Case{QDate(2021, 8, 1), 6, 6}}) {
    AppDatePicker* p = make(c.month);
    EXPECT_EQ(p->rows(), c.rows);
    EXPECT_EQ(p->titleLabel()->objectName(), "date-month");
    // Keys are unpadded; every day has one circle and no other day does.
    const QString y = QString::number(c.month.year()), m = QString::number(c.month.month());
    auto* first = p->findChild<Pressable*>("day-" + y + "-" + m + "-1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, p->cell(1));
    EXPECT_EQ(p->cell(c.month.daysInMonth() + 1), nullptr);
    EXPECT_EQ(first->semantics().name, c.month.month() == 2 ? "1 февраля" : "1 августа");
    // Day 1 sits in its weekday's column of the first row; the last day on the last row.
    const int column = 360 / 7;
    EXPECT_EQ(first->geometry().center().x() / column, c.firstColumn);
    Pressable* last = p->cell(c.month.daysInMonth());
    EXPECT_EQ((last->y() - first->y()) / 34, c.rows - 1);
    EXPECT_LT(last->geometry().bottom(), p->todayButton()->y());
    EXPECT_EQ(p->height(), p->heightForWidth(360));

    // Taps on the empty cells before the 1st and after the last day pick nothing.
    const MonthGrid g = monthGrid(c.month.year(), c.month.month());
    const int gridTop = first->y() - 3;
    int empty = 0;
    for (int i = 0; i < g.rows; ++i) {
      for (int j = 0; j < 7; ++j) {
        if (g.dayAt(i, j) != 0) continue;
        const QPoint at((360 * j / 7 + 360 * (j + 1) / 7) / 2, gridTop + 34 * i + 17);
        EXPECT_EQ(dynamic_cast<Pressable*>(p->childAt(at)), nullptr) << i << "," << j;
        click(p, at);
        ++empty;
      }
    }
    EXPECT_EQ(empty, g.rows * 7 - g.days);
    EXPECT_TRUE(picks.isEmpty());
    delete p;
  }
}

TEST_F(DatePicker, MarksTodayAndPickedDay) {
  // No day given: today's month, only today's ring, nothing filled.
  AppDatePicker* none = make(std::nullopt);
  EXPECT_EQ(none->month(), QDate(2021, 2, 1));
  EXPECT_EQ(none->today(), QDate(2021, 2, 10));
  EXPECT_EQ(marked(none), (std::map<int, Shown>{{10, Shown::today}}));
  for (int d = 1; d <= 28; ++d) EXPECT_FALSE(none->cell(d)->selected().value_or(false)) << d;
  delete none;

  // A day in another month opens that month; paging to today's month shows its ring.
  AppDatePicker* p = make(QDate(2020, 12, 31));
  EXPECT_EQ(p->titleLabel()->text(), "Декабрь 2020");
  EXPECT_EQ(marked(p), (std::map<int, Shown>{{31, Shown::picked}}));
  EXPECT_TRUE(p->cell(31)->selected().value_or(false));
  click(p->nextButton());
  EXPECT_EQ(p->titleLabel()->text(), "Январь 2021");
  EXPECT_TRUE(marked(p).empty());
  click(p->nextButton());
  EXPECT_EQ(marked(p), (std::map<int, Shown>{{10, Shown::today}}));
  // Picking today fills it in place of the ring; a new picked day does not move the month.
  p->setPicked(QDate(2021, 2, 10));
  EXPECT_EQ(marked(p), (std::map<int, Shown>{{10, Shown::picked}}));
  p->setPicked(QDate(2019, 6, 1));
  EXPECT_EQ(p->month(), QDate(2021, 2, 1));
  EXPECT_EQ(marked(p), (std::map<int, Shown>{{10, Shown::today}}));
  delete p;

  // A day that is not a date counts as none.
  AppDatePicker* bad = make(QDate());
  EXPECT_EQ(bad->month(), QDate(2021, 2, 1));
  EXPECT_EQ(marked(bad), (std::map<int, Shown>{{10, Shown::today}}));
  delete bad;
}

TEST_F(DatePicker, PagingCrossesYears) {
  AppDatePicker* p = make(QDate(2021, 1, 15));
  click(p->previousButton());
  EXPECT_EQ(p->month(), QDate(2020, 12, 1));
  EXPECT_EQ(p->titleLabel()->text(), "Декабрь 2020");
  EXPECT_NE(p->findChild<Pressable*>("day-2020-12-31"), nullptr);
  EXPECT_EQ(p->findChild<Pressable*>("day-2021-1-15"), nullptr);
  click(p->nextButton());
  click(p->nextButton());
  EXPECT_EQ(p->month(), QDate(2021, 2, 1));
  EXPECT_EQ(p->rows(), 4);
  // Paging back to the picked month shows it picked again.
  click(p->previousButton());
  EXPECT_EQ(marked(p), (std::map<int, Shown>{{15, Shown::picked}}));
  // No bound: far back and far ahead still page.
  p->shift(-12 * 2100);
  EXPECT_TRUE(p->month().isValid());
  EXPECT_GE(p->rows(), 4);
  p->shift(12 * 4200);
  EXPECT_TRUE(p->month().isValid());
  EXPECT_EQ(p->month().month(), 1);
  delete p;
}

TEST_F(DatePicker, PicksOncePerTap) {
  AppDatePicker* p = make(QDate(2021, 5, 3));
  click(p->findChild<Pressable*>("day-2021-5-20"));
  click(p->nextButton());
  // "Сегодня" picks today whatever month is shown.
  click(p->todayButton());
  click(p->clearButton());
  ASSERT_EQ(picks.size(), 3);
  EXPECT_EQ(picks[0], DatePick{QDate(2021, 5, 20)});
  EXPECT_EQ(picks[1], DatePick{QDate(2021, 2, 10)});
  EXPECT_EQ(picks[2], DatePick{std::nullopt});
  // Enter on a focused day picks it as a tap would.
  Pressable* day = p->cell(7);
  day->setFocus(Qt::TabFocusReason);
  QTest::keyClick(day, Qt::Key_Return);
  ASSERT_EQ(picks.size(), 4);
  EXPECT_EQ(picks[3], DatePick{QDate(2021, 6, 7)});

  // Without a callback nothing picks, but the month still pages.
  p->setOnPick({});
  click(p->cell(8));
  click(p->todayButton());
  click(p->clearButton());
  EXPECT_EQ(picks.size(), 4);
  click(p->nextButton());
  EXPECT_EQ(p->month(), QDate(2021, 7, 1));
  delete p;
}

TEST_F(DatePicker, ButtonRowShareOrFillTheWidth) {
  AppDatePicker* both = make(std::nullopt, true);
  ASSERT_NE(both->clearButton(), nullptr);
  EXPECT_EQ(both->clearButton()->label(), "Без даты");
  EXPECT_EQ(both->clearButton()->kind(), AppButtonKind::text);
  EXPECT_EQ(both->todayButton()->kind(), AppButtonKind::secondary);
  EXPECT_LE(std::abs(both->clearButton()->width() - both->todayButton()->width()), 1);
  EXPECT_EQ(both->todayButton()->x() - both->clearButton()->geometry().right() - 1, 8);
  EXPECT_EQ(both->todayButton()->geometry().right(), 359);
  delete both;

  AppDatePicker* only = make(std::nullopt, false);
  EXPECT_EQ(only->clearButton(), nullptr);
  EXPECT_EQ(only->findChildren<AppButton*>().size(), 1);
  EXPECT_EQ(only->todayButton()->label(), "Сегодня");
  EXPECT_EQ(only->todayButton()->geometry(), QRect(0, only->todayButton()->y(), 360,
                                                   only->todayButton()->height()));
  delete only;
}

TEST_F(DatePicker, DialogAnswers) {
  // A day closes the dialog with that day.
  open(QDate(2021, 2, 14));
  AppDatePicker* p = dialogPicker();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(host()->pageGeometry().width(), 400);
  click(p->findChild<Pressable*>("day-2021-2-3"));
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, DatePick{QDate(2021, 2, 3)});
  EXPECT_EQ(host(), nullptr);

  // "Без даты" answers a pick without a date; dismissing answers nothing.
  open(std::nullopt);
  click(dialogPicker()->clearButton());
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, DatePick{std::nullopt});

  open(std::nullopt);
  QTest::keyClick(host(), Qt::Key_Escape);
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::nullopt);

  // Paging to a six-row month grows the dialog so the buttons stay inside it.
  open(QDate(2021, 7, 1), false);
  p = dialogPicker();
  const int fiveRows = host()->pageGeometry().height();
  click(p->nextButton());
  settle();
  EXPECT_EQ(p->rows(), 6);
  EXPECT_EQ(host()->pageGeometry().height(), fiveRows + 34);
  const QRect today = p->todayButton()->geometry().translated(p->mapTo(host(), QPoint()));
  EXPECT_TRUE(host()->pageGeometry().contains(today));
  click(p->todayButton());
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, DatePick{QDate(2021, 2, 10)});
}

TEST_F(DatePicker, Pictures) {
  // February 2021 with today's ring and a picked day: four rows.
  open(QDate(2021, 2, 19));
  savePage("date_picker_feb2021.png");
  host()->dismiss();
  settle();
  // August 2021, six rows, without "Без даты".
  open(QDate(2021, 8, 31), false);
  ASSERT_EQ(dialogPicker()->rows(), 6);
  savePage("date_picker_aug2021.png");
  host()->dismiss();
  settle();
  AppTheme::install(kavriTheme(Brightness::dark));
  open(std::nullopt);
  savePage("date_picker_feb2021_dark.png");
}

}  // namespace
