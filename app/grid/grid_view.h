#pragma once

// A reply table as an interactive grid: title, search, the tool row of
// exports, the grid with its pinned first column, sortable headers and
// totals footer, and the count with the totals switch. A dialog on windows
// from 720 px, else a page.
//
//   co_await grid::showDataGrid(context, env, table, table.label());

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "grid/grid_model.h"
#include "reply/reply_body.h"
#include "ui/tokens/app_text.h"

class AppButton;
class AppSearchField;
class AppSegmented;
class KitLabel;

namespace rich {
struct ReplyRegistry;
}

namespace grid {

enum class Totals { automatic, sum, avg };

class GridTable;

class DataGridView : public QWidget {
  Q_OBJECT
 public:
  DataGridView(feed::RichBlockContext env, rich::ReplyTable table, QString caption, std::function<void()> onClose,
               QWidget* parent = nullptr);
  ~DataGridView() override;

  const GridModel& model() const { return _model; }
  const std::vector<int>& shown() const { return _idx; }
  std::optional<int> sortColumn() const { return _sortCol; }
  bool ascending() const { return _asc; }
  Totals totals() const { return _totals; }
  const std::optional<QString>& busy() const { return _busy; }
  const std::vector<qreal>& naturalWidths() const { return _w; }
  qreal rowHeight() const { return _rowH; }
  const TextStyle& cellStyle() const { return _cell; }
  GridTable* table() const { return _grid; }
  AppSearchField* search() const { return _search; }

  // The title, "Таблица · 5 строк".
  QString titleText() const;
  QString countText() const;
  // The segment the totals switch shows: true for "Среднее".
  bool showsAverage() const;
  bool averages(int col) const;
  // The footer text of a column: "Итого", "ср. 12,5%", "Σ 1 500 ₽" (drawn
  // with the sigma icon) or empty.
  QString footText(int col) const;
  // The widths the columns get in `width`: the first never grows.
  std::vector<qreal> widthsFor(qreal width) const;
  // The header icon of a column: "arrow-up", "arrow-down" or "chevrons-up-down".
  QString headIcon(int col) const;
  QString headLabel(int col) const;
  // Whether a text does not fit a cell `width` wide.
  bool cut(const QString& text, const TextStyle& style, qreal width) const;

  void tapHeader(int col);
  void setTotals(Totals totals);
  void refresh();
  void openCell(int col, const QString& text);

  // The header and the shown rows, as the exports see them.
  rich::ReplyTable shownTable() const { return _model.exportRows(_idx); }
  void copy();
  void csv();
  QCoro::Task<> excel();
  QCoro::Task<> sheet();
  QCoro::Task<> exportSheet();

  // The tool buttons by key ("grid-copy", "grid-csv", ...); null when not shown.
  AppButton* tool(const QString& key) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _rebuildTools();
  void _sync();

  feed::RichBlockContext _env;
  GridModel _model;
  QString _caption;
  std::function<void()> _onClose;
  std::optional<int> _sortCol;
  bool _asc = true;
  Totals _totals = Totals::automatic;
  std::vector<int> _idx;
  TextStyle _cell;
  std::vector<qreal> _w;
  qreal _rowH = 0;
  std::optional<QString> _busy;
  bool _wideTools = true;

  KitLabel* _title = nullptr;
  KitLabel* _captionLabel = nullptr;
  AppSearchField* _search = nullptr;
  QWidget* _tools = nullptr;
  GridTable* _grid = nullptr;
  QWidget* _empty = nullptr;
  KitLabel* _count = nullptr;
  AppSegmented* _switch = nullptr;
  std::vector<std::pair<QString, AppButton*>> _toolButtons;
};

// The painted grid: pinned first column, the other columns scrolling
// sideways, a fixed row height and only the rows in view drawn.
class GridTable : public QWidget {
  Q_OBJECT
 public:
  explicit GridTable(DataGridView* view);

  qreal scrollY() const { return _y; }
  qreal scrollX() const { return _x; }
  qreal maxScrollY() const;
  qreal maxScrollX() const;
  void scrollTo(qreal y, qreal x);
  // The rows of `shown()` drawn at the current offset.
  std::pair<int, int> rowsInView() const;
  // What a point touches: a header, a cell, or nothing.
  struct Spot {
    int col = -1;
    int row = -1;  // -1: the header; -2: the footer
  };
  std::optional<Spot> spotAt(QPointF at) const;
  QRectF cellRect(int col, int row) const;
  void tapAt(QPointF at);

  // What assistive technology finds on the table: the header buttons and the
  // cells in view ("head-<col>", "cell-<row>-<col>"). A cell cut short is a
  // button that shows it whole.
  struct CellNode {
    QString key, name;
    QRectF rect;  // table coordinates
    bool button = false;
  };
  std::vector<CellNode> accessibleCells() const;
  // The table's own name: "Таблица, 5 строк".
  QString accessibleTitle() const;
  void pressCell(const QString& key);

  static constexpr qreal kHead = 44, kFoot = 40;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  qreal _footH() const;
  DataGridView* _view;
  qreal _y = 0, _x = 0;
  std::optional<QPointF> _press;
  qreal _pressX = 0;
  bool _dragged = false;
};

// The shown table to a new Google Sheets spreadsheet, the outcome as a
// notice, the spreadsheet opened; never fails.
QCoro::Task<> tableToGoogleSheet(feed::RichBlockContext env, rich::ReplyTable table);
// The request body: at most 5,000 rows of 50 cells of 2,000 characters.
QByteArray googleSheetBody(const rich::ReplyTable& table);

inline constexpr int kGridDialogFrom = 720;
inline constexpr int kGridWideTools = 520;

// Completes when the grid is closed.
QCoro::Task<> showDataGrid(QPointer<QWidget> context, feed::RichBlockContext env, rich::ReplyTable table,
                           QString caption);

// The reply tables bar opens this grid.
void registerGrid(rich::ReplyRegistry& registry);

}  // namespace grid
