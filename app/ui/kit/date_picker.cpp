#include "ui/kit/date_picker.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr int kTopGap = 8;
constexpr int kWeekdayGap = 6;
constexpr int kGridGap = 4;
constexpr int kButtonGap = 10;
constexpr int kCellHeight = 34;
constexpr int kCircle = 28;

const std::array<const char*, 12> kMonths = {"Январь", "Февраль", "Март",     "Апрель",
                                             "Май",    "Июнь",    "Июль",     "Август",
                                             "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
const std::array<const char*, 12> kMonthsOf = {"января", "февраля", "марта",    "апреля",
                                               "мая",    "июня",    "июля",     "августа",
                                               "сентября", "октября", "ноября", "декабря"};
const std::array<const char*, 7> kWeekdays = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};

enum class Mark { picked, today, plain };

TextStyle dayStyle(const QWidget* w, Mark mark) {
  const double weight = mark == Mark::plain ? 450 : 600;
  return AppTextScale::at(w, AppText::tnum(styled(AppText::body(), AppText::body().size, 1.0,
                                                  weight)));
}

// One day's circle.
class DayCell : public Pressable {
 public:
  explicit DayCell(QWidget* parent) : Pressable(parent) {
    setRadius(999);
    setButton(true);
    setFixedSize(kCircle, kCircle);
  }

  void set(int day, Mark mark) {
    _day = day;
    _mark = mark;
    update();
  }

 protected:
  QSize contentSize() const override { return QSize(kCircle, kCircle); }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QRectF box = contentRect();
    QColor number = t.text;
    if (_mark == Mark::picked) {
      p.setPen(Qt::NoPen);
      p.setBrush(t.accent);
      p.drawEllipse(box);
      number = t.onAccent;
    } else if (_mark == Mark::today) {
      constexpr qreal ring = 1.5;
      p.setPen(QPen(t.accent, ring));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(box.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
      number = t.accentText;
    }
    drawLine(p, QString::number(_day), dayStyle(this, _mark), box, Qt::AlignHCenter, number);
  }

 private:
  int _day = 0;
  Mark _mark = Mark::plain;
};

// Left edge of column `j` of seven across `width`.
int columnX(int width, int j) { return (width * j + 3) / 7; }

}  // namespace

QDate localDay(const QDateTime& at) { return at.toLocalTime().date(); }

int MonthGrid::dayAt(int row, int column) const {
  const int day = row * 7 + column - first + 2;
  return day >= 1 && day <= days ? day : 0;
}

MonthGrid monthGrid(int year, int month) {
  MonthGrid g;
  const QDate start(year, month, 1);
  if (!start.isValid()) return g;
  g.first = start.dayOfWeek();
  g.days = start.addMonths(1).addDays(-1).day();
  g.rows = (g.first + g.days - 1 + 6) / 7;
  return g;
}

QString monthTitle(const QDate& month) {
  if (!month.isValid()) return {};
  return QString::fromUtf8(kMonths[size_t(month.month() - 1)]) + ' ' +
         QString::number(month.year());
}

AppDatePicker::AppDatePicker(std::optional<QDate> picked, bool clearable,
                             std::function<void(DatePick)> onPick, QWidget* parent,
                             DateClock clock)
    : QWidget(parent), _picked(picked), _clearable(clearable), _onPick(std::move(onPick)) {
  _today = localDay(clock ? clock() : QDateTime::currentDateTime());
  const QDate from = _picked && _picked->isValid() ? *_picked : _today;
  _month = QDate(from.year(), from.month(), 1);

  const AppTokens& t = AppTokens::of(this);
  _title = new KitLabel(QString(), AppText::weight(AppText::body(), 600), t.text, 1, this);
  _title->setObjectName(QStringLiteral("date-month"));
  _prev = new AppIconButton(
      QStringLiteral("chevron-left"), [this] { shift(-1); }, QStringLiteral("Прошлый месяц"),
      this);
  _next = new AppIconButton(
      QStringLiteral("chevron-right"), [this] { shift(1); }, QStringLiteral("Следующий месяц"),
      this);
  _prev->setObjectName(QStringLiteral("date-prev"));
  _next->setObjectName(QStringLiteral("date-next"));
  // One circle per day of the longest month, reused from month to month; made before the
  // buttons below them so that focus moves through the days first.
  for (int d = 1; d <= 31; ++d) _cells.append(new DayCell(this));
  // Made with their actions, so they do not fade in from the disabled look.
  if (_clearable) {
    _clear = new AppButton(QStringLiteral("Без даты"), _clearAction(), AppButtonKind::text,
                           AppButtonSize::md, this);
    _clear->setExpand(true);
    _clear->setObjectName(QStringLiteral("date-clear"));
  }
  _todayButton = new AppButton(QStringLiteral("Сегодня"), _todayAction(),
                               AppButtonKind::secondary, AppButtonSize::md, this);
  _todayButton->setExpand(true);
  _todayButton->setObjectName(QStringLiteral("date-today"));
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    updateGeometry();
    _place();
  });
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  _rebuildGrid();
}

void AppDatePicker::setPicked(std::optional<QDate> picked) {
  _picked = picked;
  _rebuildGrid();
}

void AppDatePicker::setOnPick(std::function<void(DatePick)> onPick) {
  _onPick = std::move(onPick);
  if (_clear) _clear->setOnPressed(_clearAction());
  _todayButton->setOnPressed(_todayAction());
  _rebuildGrid();
}

std::function<void()> AppDatePicker::_clearAction() {
  if (!_onPick) return {};
  return [this] { _pick(DatePick{}); };
}

std::function<void()> AppDatePicker::_todayAction() {
  if (!_onPick) return {};
  return [this] { _pick(DatePick{_today}); };
}

void AppDatePicker::_pick(DatePick pick) {
  // Copied: the callback may replace or drop the picker's own.
  const auto onPick = _onPick;
  if (onPick) onPick(std::move(pick));
}

Pressable* AppDatePicker::cell(int day) const {
  return day >= 1 && day <= _grid.days && day <= _cells.size() ? _cells[day - 1] : nullptr;
}

void AppDatePicker::shift(int months) {
  _month = _month.addMonths(months);
  _rebuildGrid();
}

void AppDatePicker::_rebuildGrid() {
  const int oldRows = _grid.rows;
  _grid = monthGrid(_month.year(), _month.month());
  _title->setText(monthTitle(_month));
  const QString of = QString::fromUtf8(kMonthsOf[size_t(_month.month() - 1)]);
  // The days a month lacks are hidden and take no taps.
  for (int d = 1; d <= _cells.size(); ++d) {
    auto* c = static_cast<DayCell*>(_cells[d - 1]);
    if (d > _grid.days) {
      c->hide();
      c->setObjectName(QString());
      c->setOnTap({});
      continue;
    }
    const QDate date(_month.year(), _month.month(), d);
    const Mark mark = _picked && date == *_picked ? Mark::picked
                      : date == _today            ? Mark::today
                                                  : Mark::plain;
    c->set(d, mark);
    c->setObjectName(QStringLiteral("day-%1-%2-%3").arg(date.year()).arg(date.month()).arg(d));
    c->setSemanticLabel(QString::number(d) + ' ' + of);
    c->setSelected(mark == Mark::picked);
    if (_onPick) {
      c->setOnTap([this, date] { _pick(DatePick{date}); });
    } else {
      c->setOnTap({});
    }
    c->show();
  }
  if (_grid.rows != oldRows) updateGeometry();
  _place();
  update();
}

AppDatePicker::Metrics AppDatePicker::_metrics() const {
  // Sizes follow only the text scale; kept until it changes.
  const qreal scale = AppTextScale::of(this);
  if (_kept && _keptScale == scale) return *_kept;
  Metrics m{};
  // The title keeps to one line.
  m.title = int(std::ceil(lineHeightOf(_title->shownStyle())));
  m.header = std::max({m.title, _prev->sizeHint().height(), _next->sizeHint().height()});
  m.weekdays = int(std::ceil(lineHeightOf(AppTextScale::at(this, AppText::caption()))));
  m.buttons = _todayButton->sizeHint().height();
  if (_clear) m.buttons = std::max(m.buttons, _clear->sizeHint().height());
  _kept = m;
  _keptScale = scale;
  return m;
}

int AppDatePicker::_gridTop() const {
  const Metrics m = _metrics();
  return kTopGap + m.header + kWeekdayGap + m.weekdays + kGridGap;
}

int AppDatePicker::heightForWidth(int) const {
  return _gridTop() + _grid.rows * kCellHeight + kButtonGap + _metrics().buttons;
}

QSize AppDatePicker::sizeHint() const { return QSize(360, heightForWidth(360)); }

QSize AppDatePicker::minimumSizeHint() const { return QSize(0, heightForWidth(0)); }

void AppDatePicker::resizeEvent(QResizeEvent*) { _place(); }

void AppDatePicker::_place() {
  const int w = width();
  const Metrics m = _metrics();
  const int navX = w - _next->width() - _prev->width();
  _title->setGeometry(0, kTopGap + (m.header - m.title) / 2, std::max(navX, 0), m.title);
  _prev->move(navX, kTopGap + (m.header - _prev->height()) / 2);
  _next->move(w - _next->width(), kTopGap + (m.header - _next->height()) / 2);

  const int top = _gridTop();
  for (int d = 1; d <= std::min<int>(_grid.days, _cells.size()); ++d) {
    const int k = d + _grid.first - 2;
    const int row = k / 7, column = k % 7;
    const int x0 = columnX(w, column), x1 = columnX(w, column + 1);
    _cells[d - 1]->move((x0 + x1 - kCircle) / 2,
                        top + row * kCellHeight + (kCellHeight - kCircle) / 2);
  }

  const int y = top + _grid.rows * kCellHeight + kButtonGap;
  if (_clear) {
    constexpr int gap = 8;
    const int half = (w - gap) / 2;
    _clear->setGeometry(0, y, half, m.buttons);
    _todayButton->setGeometry(half + gap, y, w - half - gap, m.buttons);
  } else {
    _todayButton->setGeometry(0, y, w, m.buttons);
  }
}

void AppDatePicker::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Metrics m = _metrics();
  const TextStyle caption = AppTextScale::at(this, AppText::caption());
  const int y = kTopGap + m.header + kWeekdayGap;
  for (int j = 0; j < 7; ++j) {
    const int x0 = columnX(width(), j), x1 = columnX(width(), j + 1);
    drawLine(p, QString::fromUtf8(kWeekdays[size_t(j)]), caption, QRectF(x0, y, x1 - x0, m.weekdays),
             Qt::AlignHCenter, j < 5 ? t.text3 : t.text4);
  }
}

QCoro::Task<std::optional<DatePick>> showAppDatePicker(QWidget* context,
                                                       std::optional<QDate> picked, QString title,
                                                       bool clearable, DateClock clock) {
  AppModalBuilder build = [picked, title, clearable, clock](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    auto* picker = new AppDatePicker(
        picked, clearable,
        [h](DatePick pick) {
          if (h) h->close(QVariant::fromValue(pick));
        },
        nullptr, clock);
    AppDialog::Options o;
    o.title = title;
    o.content = picker;
    o.width = 400;
    return new AppDialog(std::move(o), host);
  };
  auto task = showAppDialog<DatePick>(context, std::move(build));
  std::optional<DatePick> answer = co_await std::move(task);
  co_return answer;
}
