#pragma once

// The painted terminal: the model's cells in a monospaced font, a block
// cursor, the scrollback under the wheel, a mouse selection, and keys typed
// into the model. Its size in cells follows its own size.

#include <QPointer>
#include <QWidget>
#include <optional>

#include "terminal/term_model.h"

namespace terminal {

class TerminalView : public QWidget {
  Q_OBJECT

 public:
  explicit TerminalView(TermModel* model, QWidget* parent = nullptr);
  void setFontSize(double size);
  std::optional<TermRange> selection() const { return _selection; }
  void setSelection(std::optional<TermRange> range);
  void clearSelection() { setSelection(std::nullopt); }
  QSizeF cellSize() const { return _cell; }
  // Lines scrolled back from the bottom.
  int scrolledBack() const { return _back; }

  // The monospace families, the app's mono first.
  static QFont terminalFont(double size);

 Q_SIGNALS:
  void selectionChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }

 private:
  void _fit();
  TermPos _posAt(QPointF p) const;
  int _firstLine() const;

  QPointer<TermModel> _model;
  QFont _font;
  QSizeF _cell;
  int _back = 0;
  std::optional<TermRange> _selection;
  std::optional<TermPos> _anchor;
};

}  // namespace terminal
