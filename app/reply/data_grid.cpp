#include "reply/data_grid.h"

#include "reply/reply_registry.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "ui/kit/buttons.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_fonts.h"

namespace rich {

namespace {

struct DataGridStyle {
  int sideRoom = 48;     // the dialog's distance from the window's sides, in all
  int widest = 1100;
  qreal heightShare = 0.6;  // of the window, for the grid
};

const DataGridStyle& dataGridStyle() {
  static const DataGridStyle s;
  return s;
}

}  // namespace

ReplyTableModel::ReplyTableModel(ReplyTable table, QObject* parent)
    : QAbstractTableModel(parent), _table(std::move(table)) {
  for (const QStringList& row : _table.rows) _columns = std::max(_columns, int(row.size()));
}

int ReplyTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || _table.rows.empty()) return 0;
  return int(_table.rows.size()) - 1;
}

int ReplyTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _columns; }

QString ReplyTableModel::_cell(int row, int column) const {
  if (row < 0 || std::size_t(row) >= _table.rows.size()) return {};
  const QStringList& cells = _table.rows[std::size_t(row)];
  return column >= 0 && column < cells.size() ? cells[column] : QString();
}

bool numberCell(const QString& text) {
  // Digits in groups (spaces, no-break spaces), one decimal mark, a sign, a
  // percent or currency sign: "1 200 ₽", "-5", "12,5 %", "$3.20".
  static const QRegularExpression number(QStringLiteral(
      "^\\s*[+\\-\u2212]?[$€£¥₽]?\\s*\\d[\\d\\s\u00A0\u202F]*([.,]\\d+)?\\s*(%|₽|€|\\$|руб\\.?)?\\s*$"));
  return number.match(text).hasMatch();
}

QVariant ReplyTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::AlignVCenter |
                               (numberCell(_cell(index.row() + 1, index.column())) ? Qt::AlignRight : Qt::AlignLeft));
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  return _cell(index.row() + 1, index.column());
}

QVariant ReplyTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
  if (role == Qt::DisplayRole) return _cell(0, section);
  if (role == Qt::FontRole) {
    QFont bold;
    AppFonts::serve(bold.family(), QFont::Bold);
    bold.setBold(true);
    return bold;
  }
  return {};
}

DataGridView::DataGridView(ReplyTable table, QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("data-grid"));
  auto* model = new ReplyTableModel(std::move(table), this);
  setModel(model);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  horizontalHeader()->setDefaultSectionSize(140);
  horizontalHeader()->setStretchLastSection(model->columnCount() <= 6);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

QString DataGridView::selectedText() const {
  QModelIndexList cells = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
  std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
    return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
  });
  QStringList lines;
  int row = -1;
  QStringList line;
  for (const QModelIndex& cell : cells) {
    if (cell.row() != row) {
      if (row >= 0) lines << line.join(u'\t');
      line.clear();
      row = cell.row();
    }
    line << cell.data().toString();
  }
  if (row >= 0) lines << line.join(u'\t');
  return lines.join(u'\n');
}

void DataGridView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    QGuiApplication::clipboard()->setText(selectedText());
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

QCoro::Task<> showDataGrid(QPointer<QWidget> context, feed::RichBlockContext env, ReplyTable table, QString title) {
  if (const ShowDataGridFn grid = registryOf(env).dataGrid) {
    co_await grid(context, std::move(env), std::move(table), std::move(title));
    co_return;
  }
  if (!context) co_return;
  const DataGridStyle& st = dataGridStyle();
  QWidget* window = context->window();
  const int windowWidth = window ? window->width() : 0;
  const int windowHeight = window ? window->height() : 600;
  const int gridHeight = int(windowHeight * st.heightShare);
  const QString heading = title.isEmpty() ? QStringLiteral("Таблица") : title;
  if (windowWidth >= kDataGridDialogFrom) {
    const int width = std::min(st.widest, windowWidth - st.sideRoom);
    AppModalBuilder build = [table, heading, width, gridHeight](AppModalHost* host) -> QWidget* {
      auto* grid = new DataGridView(table);
      grid->setFixedHeight(gridHeight);
      auto* close = new AppButton(QStringLiteral("Закрыть"), [host] { host->close(true); }, AppButtonKind::text);
      close->setObjectName(QStringLiteral("data-grid-close"));
      AppDialog::Options o;
      o.title = heading;
      o.content = grid;
      o.actions = {close};
      o.width = width;
      return new AppDialog(std::move(o), host);
    };
    auto dialog = showAppDialog<bool>(context.data(), std::move(build), true, QStringLiteral("data-grid"));
    co_await std::move(dialog);
    co_return;
  }
  AppModalBuilder build = [table, gridHeight](AppModalHost*) -> QWidget* {
    auto* grid = new DataGridView(table);
    grid->setMinimumHeight(gridHeight);
    return grid;
  };
  auto sheet = showAppSheet<bool>(context.data(), std::move(build),
                                  AppSheetOptions{.title = heading, .closable = true, .scroll = false});
  co_await std::move(sheet);
}

}  // namespace rich
