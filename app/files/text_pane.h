#pragma once

// Text files shown as lines in the code font: the text is cut into blocks of
// 200 lines, only the lines in view are laid out and painted, and each
// block is highlighted once, when it first comes into view. One selection
// over the whole text with copying; long lines are painted only where seen.

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "reply_cards/highlight.h"

namespace files {

inline constexpr int kLinesPerBlock = 200;

class TextPane : public QAbstractScrollArea {
  Q_OBJECT
 public:
  struct Spec {
    QString text;
    std::optional<QString> language;
    std::optional<qint64> fullSize;  // the file's bytes when only its start is shown
    std::function<void(const QString& selected)> onSelected;
  };
  explicit TextPane(Spec spec, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return _spec.text; }
  int lineCount() const { return int(_lineStarts.size()); }
  int blockCount() const { return (lineCount() + kLinesPerBlock - 1) / kLinesPerBlock; }
  QString blockText(int block) const;
  int highlightedBlocks() const { return int(_styled.size()); }
  // "Показано начало файла: …" when only the start is shown, else "".
  QString cutRowText() const;

  // Selection as (line, column) pairs, the end exclusive.
  void select(int fromLine, int fromCol, int toLine, int toCol);
  void selectAll();
  void clearSelection();
  QString selectedText() const;
  void copy() const;

  // Scrolls so that the line is at the top.
  void scrollToLine(int line);
  int firstVisibleLine() const;

  // Called once after the first frame with text was painted.
  std::function<void()> onFirstPaint;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Pos {
    int line = 0, col = 0;
    auto operator<=>(const Pos&) const = default;
  };
  void _split();
  void _updateBars();
  QStringView _line(int line) const;
  Pos _posAt(QPointF point) const;
  const reply_cards::StyledCode* _stylesOf(int block);
  void _report();
  qsizetype _offset(Pos pos) const;

  Spec _spec;
  std::vector<qsizetype> _lineStarts;
  int _longest = 0;  // characters of the longest line
  QHash<int, reply_cards::StyledCode> _styled;
  qreal _lineHeight = 18, _charWidth = 8;
  Pos _anchor, _caret;
  bool _selecting = false;
  bool _painted = false;
  QString _lastReported;
};

}  // namespace files
