#include "files/table_grid.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace files {

namespace {
constexpr qreal kPadX = 10, kPadY = 7;
}

TableGrid::TableGrid(ParsedTable table, QWidget* parent)
    : QAbstractScrollArea(parent), _table(std::move(table)), _widths(tableColumnWidths(_table)) {
  setObjectName(QStringLiteral("viewer-table"));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  for (double w : _widths) _total += w;
  const QFontMetricsF label(AppText::label().font()), body(AppText::body().font());
  _headerHeight = std::ceil(label.height() * 2 + 2 * kPadY);
  _rowHeight = std::ceil(body.height() + 2 * kPadY);
  _updateBars();
}

void TableGrid::_updateBars() {
  const qsizetype dataRows = std::max<qsizetype>(0, qsizetype(_table.rows.size()) - 1);
  verticalScrollBar()->setRange(0, std::max(0, int(dataRows * _rowHeight + _headerHeight) - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(int(_rowHeight));
  horizontalScrollBar()->setRange(0, std::max(0, int(_total) - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(40);
}

void TableGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  _updateBars();
}

std::pair<int, int> TableGrid::cellAt(QPointF point) const {
  const qreal x = point.x() + horizontalScrollBar()->value();
  int col = -1;
  double at = 0;
  for (std::size_t c = 0; c < _widths.size(); ++c) {
    if (x >= at && x < at + _widths[c]) col = int(c);
    at += _widths[c];
  }
  int row = -1;
  if (point.y() < _headerHeight)
    row = 0;
  else
    row = 1 + int((point.y() - _headerHeight + verticalScrollBar()->value()) / _rowHeight);
  if (row >= int(_table.rows.size()) || col < 0) return {-1, -1};
  return {row, col};
}

void TableGrid::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const AppTokens& t = AppTokens::of(this);
  p.fillRect(viewport()->rect(), t.bg);
  if (_table.rows.empty()) return;
  const qreal left = horizontalScrollBar()->value(), top = verticalScrollBar()->value();
  auto paintRow = [&](const QStringList& row, qreal y, qreal h, bool header, int index) {
    const QColor bg = header ? t.fill : (index % 2 ? t.inset() : t.bg);
    p.fillRect(QRectF(-left, y, _total, h), bg);
    p.setPen(t.divider);
    p.drawLine(QPointF(-left, y + h - 0.5), QPointF(_total - left, y + h - 0.5));
    p.setFont(header ? AppText::label().font() : AppText::body().font());
    qreal x = -left;
    for (std::size_t c = 0; c < _widths.size(); ++c) {
      const qreal w = _widths[c];
      if (x + w >= 0 && x <= viewport()->width()) {
        const QString cell = qsizetype(c) < row.size() ? row[qsizetype(c)] : QString();
        const QRectF box(x + kPadX, y + kPadY, w - 2 * kPadX, h - 2 * kPadY);
        const bool picked = _picked == std::pair(header ? 0 : index + 1, int(c));
        if (picked) p.fillRect(QRectF(x, y, w, h), t.accentTint);
        p.setPen(header ? t.text : t.text2);
        // One painted line per row height; the text is cut with an ellipsis.
        const QString firstLines = cell.left(2000).section(u'\n', 0, header ? 1 : 0);
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   QFontMetricsF(p.font()).elidedText(firstLines, Qt::ElideRight, box.width() * (header ? 2 : 1)));
      }
      x += w;
      p.setPen(t.divider);
      p.drawLine(QPointF(x - 0.5, y), QPointF(x - 0.5, y + h));
    }
  };
  const int firstRow = int(top / _rowHeight);
  const int lastRow = std::min<int>(int(_table.rows.size()) - 2, int((top + viewport()->height()) / _rowHeight) + 1);
  for (int i = firstRow; i <= lastRow; ++i)
    paintRow(_table.rows[std::size_t(i + 1)], _headerHeight + i * _rowHeight - top, _rowHeight, false, i);
  paintRow(_table.rows.front(), 0, _headerHeight, true, 0);
}

void TableGrid::mousePressEvent(QMouseEvent* event) {
  _picked = cellAt(event->position());
  viewport()->update();
}

void TableGrid::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) && _picked.first >= 0) {
    const QStringList& row = _table.rows[std::size_t(_picked.first)];
    QGuiApplication::clipboard()->setText(_picked.second < row.size() ? row[_picked.second] : QString());
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

TablePane::TablePane(const QString& text, bool tsv, bool truncated, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ParsedTable table = parseTable(text, tsv ? std::optional(QChar(u'\t')) : std::nullopt, kTableRows);
  const AppTokens& t = AppTokens::of(this);
  if (table.rows.empty()) {
    auto* empty = new KitLabel(QStringLiteral("Таблица пуста"), AppText::title(), t.text2);
    empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(empty);
    return;
  }
  const bool cut = table.truncated || truncated;
  _grid = new TableGrid(std::move(table), this);
  layout->addWidget(_grid, 1);
  if (cut) {
    _cut = QStringLiteral("Показаны первые 2000 строк. Вся таблица — в «Скачать».");
    auto* bar = new KitLabel(_cut, AppText::caption(), t.text3);
    bar->setObjectName(QStringLiteral("viewer-table-cut"));
    bar->setContentsMargins(12, 6, 12, 6);
    layout->addWidget(bar);
  }
}

}  // namespace files
