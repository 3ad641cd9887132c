#pragma once

// A reply table in a read-only grid: the header row in bold, cells that can be
// selected and copied (Ctrl+C gives the selection as tab-separated text). In a
// dialog on windows at least 720 px wide, else on a page over the whole window.
//
//   co_await rich::showDataGrid(context, env, table, table.label());

#include <QAbstractTableModel>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QWidget>

#include "reply/reply_body.h"
#include "reply/tables.h"

namespace rich {

// A cell that reads as a number (digits in groups, a decimal mark, a sign, a
// percent or currency sign); the grid aligns such cells to the right.
bool numberCell(const QString& text);

// The body rows of a table as a model; the first row is the header. Rows
// shorter than the widest are padded with empty cells. Number cells align right.
class ReplyTableModel : public QAbstractTableModel {
 public:
  explicit ReplyTableModel(ReplyTable table, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QString _cell(int row, int column) const;  // row 0: the header

  ReplyTable _table;
  int _columns = 0;
};

class DataGridView : public QTableView {
 public:
  explicit DataGridView(ReplyTable table, QWidget* parent = nullptr);
  // The selected cells as tab-separated lines, row after row.
  QString selectedText() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

inline constexpr int kDataGridDialogFrom = 720;

// The interactive grid that takes this one's place, kept by the reply registry; null: this one.
using ShowDataGridFn = QCoro::Task<> (*)(QPointer<QWidget>, feed::RichBlockContext, ReplyTable, QString);

// Completes when the grid is closed.
QCoro::Task<> showDataGrid(QPointer<QWidget> context, feed::RichBlockContext env, ReplyTable table, QString title);

}  // namespace rich
