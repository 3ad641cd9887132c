#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class AppButton;
class AppIconButton;
class KitLabel;
class Pressable;

// The answer of a date pick: a calendar day, or none when the user chose to leave it empty.
struct DatePick {
  std::optional<QDate> date;

  friend bool operator==(const DatePick&, const DatePick&) = default;
};
Q_DECLARE_METATYPE(DatePick)

// The local calendar day of a point in time.
QDate localDay(const QDateTime& at);

// Where a month's days fall in a Monday-first grid.
struct MonthGrid {
  int first = 1;  // weekday of the 1st, Monday 1 to Sunday 7
  int days = 0;   // days in the month
  int rows = 0;   // week rows, 4 to 6

  // The day shown at a cell (both from 0), or 0 for an empty cell.
  int dayAt(int row, int column) const;
};
MonthGrid monthGrid(int year, int month);

// "Январь 2021": the month's name and the year.
QString monthTitle(const QDate& month);

// The local clock the picker takes today from.
using DateClock = std::function<QDateTime()>;

// A month calendar for picking one day: Monday first, with month paging, "Сегодня" and, when
// clearable, "Без даты". Each pick calls the callback once; without a callback nothing can be
// picked. Today is fixed when the picker is made; the shown month changes only by paging.
class AppDatePicker : public QWidget {
  Q_OBJECT
 public:
  AppDatePicker(std::optional<QDate> picked, bool clearable, std::function<void(DatePick)> onPick,
                QWidget* parent = nullptr, DateClock clock = {});

  // A new picked day does not move the shown month.
  void setPicked(std::optional<QDate> picked);
  void setOnPick(std::function<void(DatePick)> onPick);

  const std::optional<QDate>& picked() const { return _picked; }
  QDate today() const { return _today; }
  // The first day of the month shown.
  QDate month() const { return _month; }
  int rows() const { return _grid.rows; }
  // The day circle of a day of the shown month, or null.
  Pressable* cell(int day) const;
  AppIconButton* previousButton() const { return _prev; }
  AppIconButton* nextButton() const { return _next; }
  AppButton* clearButton() const { return _clear; }
  AppButton* todayButton() const { return _todayButton; }
  KitLabel* titleLabel() const { return _title; }

  // Pages by whole months.
  void shift(int months);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Metrics {
    int title, header, weekdays, buttons;
  };
  Metrics _metrics() const;
  int _gridTop() const;
  void _rebuildGrid();
  void _place();
  void _pick(DatePick pick);
  std::function<void()> _clearAction();
  std::function<void()> _todayAction();

  std::optional<QDate> _picked;
  bool _clearable;
  std::function<void(DatePick)> _onPick;
  QDate _today;
  QDate _month;
  MonthGrid _grid;
  mutable std::optional<Metrics> _kept;
  mutable qreal _keptScale = 0;
  KitLabel* _title = nullptr;
  AppIconButton* _prev = nullptr;
  AppIconButton* _next = nullptr;
  AppButton* _clear = nullptr;
  AppButton* _todayButton = nullptr;
  QList<Pressable*> _cells;  // by day - 1; those past the month's days are hidden
};

// Shows the picker in a dialog 400 wide under `title`. Every pick closes it with that pick;
// dismissing it yields nothing.
QCoro::Task<std::optional<DatePick>> showAppDatePicker(QWidget* context,
                                                       std::optional<QDate> picked, QString title,
                                                       bool clearable = true, DateClock clock = {});
