#pragma once

// A parsed table as a grid: the header row stays on top and scrolls sideways
// with the data; only the rows in view are painted. TablePane parses a file
// for it and says when the table was cut.

#include <QAbstractScrollArea>
#include <QWidget>
#include <vector>

#include "files/table_parse.h"

namespace files {

inline constexpr qsizetype kTableRows = 2001;

class TableGrid : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TableGrid(ParsedTable table, QWidget* parent = nullptr);
  const ParsedTable& table() const { return _table; }
  const std::vector<double>& widths() const { return _widths; }
  qreal rowHeight(bool header) const { return header ? _headerHeight : _rowHeight; }
  // The cell at a viewport point: (row, column), row 0 the header; -1 outside.
  std::pair<int, int> cellAt(QPointF point) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void _updateBars();
  ParsedTable _table;
  std::vector<double> _widths;
  double _total = 0;
  qreal _headerHeight = 0, _rowHeight = 0;
  std::pair<int, int> _picked{-1, -1};
};

class TablePane : public QWidget {
  Q_OBJECT
 public:
  TablePane(const QString& text, bool tsv, bool truncated, QWidget* parent = nullptr);
  TableGrid* grid() const { return _grid; }
  // "Показаны первые 2000 строк…" when the table was cut, else "".
  QString cutText() const { return _cut; }
  bool empty() const { return _grid == nullptr; }

 private:
  TableGrid* _grid = nullptr;
  QString _cut;
};

}  // namespace files
