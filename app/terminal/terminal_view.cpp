#include "terminal/terminal_view.h"

#include <vterm.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "ui/tokens/app_fonts.h"
#include "ui/tokens/app_text.h"

namespace terminal {

QFont TerminalView::terminalFont(double size) {
  QFont f;
  // The app's mono family registers at its first use.
  f.setFamilies({AppFonts::familyOf(AppText::code()), QStringLiteral("JetBrainsMono"),
                 QStringLiteral("JetBrains Mono"), QStringLiteral("Menlo"), QStringLiteral("Monaco"),
                 QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"),
                 QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Color Emoji"),
                 QStringLiteral("Noto Sans Symbols"), QStringLiteral("monospace"), QStringLiteral("sans-serif")});
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(std::max(1, int(size)));
  return f;
}

TerminalView::TerminalView(TermModel* model, QWidget* parent) : QWidget(parent), _model(model) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::IBeamCursor);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled);
  connect(model, &TermModel::changed, this, qOverload<>(&QWidget::update));
  setFontSize(13);
}

void TerminalView::setFontSize(double size) {
  _font = terminalFont(size);
  AppFonts::serve(_font.family(), QFont::Bold);  // bold cells
  const QFontMetricsF m(_font);
  _cell = QSizeF(std::max(1.0, m.horizontalAdvance(QLatin1Char('M'))), std::max(1.0, std::round(size * 1.25)));
  _fit();
  update();
}

void TerminalView::setSelection(std::optional<TermRange> range) {
  _selection = range;
  update();
  Q_EMIT selectionChanged();
}

void TerminalView::resizeEvent(QResizeEvent*) { _fit(); }

void TerminalView::_fit() {
  if (!_model || width() <= 0 || height() <= 0) return;
  _model->resize(int(width() / _cell.width()), int(height() / _cell.height()));
}

int TerminalView::_firstLine() const { return _model ? _model->scrollbackLines() - _back : 0; }

TermPos TerminalView::_posAt(QPointF p) const {
  const int rows = _model ? _model->rows() : 0;
  const int row = std::clamp(int(p.y() / _cell.height()), 0, std::max(0, rows - 1));
  const int col = std::clamp(int(std::round(p.x() / _cell.width())), 0, _model ? _model->cols() : 0);
  return {_firstLine() + row, col};
}

void TerminalView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!_model) return;
  const TerminalTheme& th = _model->theme();
  p.fillRect(rect(), th.background);
  p.setFont(_font);
  const QFontMetricsF m(_font);
  const int first = _firstLine();
  std::optional<TermRange> sel;
  if (_selection) sel = TermRange{std::min(_selection->from, _selection->to), std::max(_selection->from, _selection->to)};
  for (int r = 0; r < _model->rows(); ++r) {
    const int line = first + r;
    const qreal y = r * _cell.height();
    for (int c = 0; c < _model->cols(); ++c) {
      TermCell cell = _model->cell(line, c);
      if (cell.width == 0) continue;
      QColor fg = cell.fg.isValid() ? cell.fg : th.foreground;
      QColor bg = cell.bg.isValid() ? cell.bg : th.background;
      if (cell.reverse) std::swap(fg, bg);
      const QRectF box(c * _cell.width(), y, _cell.width() * std::max(1, cell.width), _cell.height());
      if (bg != th.background) p.fillRect(box, bg);
      if (cell.ch > U' ') {
        QFont f = _font;
        f.setBold(cell.bold);
        f.setItalic(cell.italic);
        f.setUnderline(cell.underline);
        f.setStrikeOut(cell.strike);
        p.setFont(f);
        p.setPen(fg);
        p.drawText(QPointF(box.left(), y + (_cell.height() + m.ascent() - m.descent()) / 2),
                   QString::fromUcs4(&cell.ch, 1));
      }
      if (sel && TermPos{line, c} >= sel->from && TermPos{line, c} < sel->to) p.fillRect(box, th.selection);
    }
  }
  const TermPos cur = _model->cursor();
  if (_model->cursorVisible() && cur.line >= first && cur.line < first + _model->rows()) {
    const QRectF box(cur.col * _cell.width(), (cur.line - first) * _cell.height(), _cell.width(), _cell.height());
    QColor c = th.cursor;
    if (!hasFocus()) c.setAlphaF(0.5);
    p.fillRect(box, c);
  }
}

void TerminalView::keyPressEvent(QKeyEvent* e) {
  if (!_model) return;
  const auto mods = e->modifiers();
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && e->key() == Qt::Key_C) {
    if (_selection) QApplication::clipboard()->setText(_model->text(*_selection));
    return;
  }
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && e->key() == Qt::Key_V) {
    _model->paste(QApplication::clipboard()->text());
    return;
  }
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && e->key() == Qt::Key_A) {
    setSelection(TermRange{{0, 0}, {_model->totalLines() - 1, _model->cols()}});
    return;
  }
  int vm = VTERM_MOD_NONE;
  if (mods & Qt::ShiftModifier) vm |= VTERM_MOD_SHIFT;
  if (mods & Qt::AltModifier) vm |= VTERM_MOD_ALT;
  if (mods & Qt::ControlModifier) vm |= VTERM_MOD_CTRL;
  static const std::pair<int, int> kKeys[] = {
      {Qt::Key_Return, VTERM_KEY_ENTER},   {Qt::Key_Enter, VTERM_KEY_ENTER}, {Qt::Key_Tab, VTERM_KEY_TAB},
      {Qt::Key_Backspace, VTERM_KEY_BACKSPACE}, {Qt::Key_Escape, VTERM_KEY_ESCAPE}, {Qt::Key_Up, VTERM_KEY_UP},
      {Qt::Key_Down, VTERM_KEY_DOWN},      {Qt::Key_Left, VTERM_KEY_LEFT},   {Qt::Key_Right, VTERM_KEY_RIGHT},
      {Qt::Key_Insert, VTERM_KEY_INS},     {Qt::Key_Delete, VTERM_KEY_DEL},  {Qt::Key_Home, VTERM_KEY_HOME},
      {Qt::Key_End, VTERM_KEY_END},        {Qt::Key_PageUp, VTERM_KEY_PAGEUP}, {Qt::Key_PageDown, VTERM_KEY_PAGEDOWN},
  };
  for (const auto& [qt, vk] : kKeys)
    if (e->key() == qt) {
      _back = 0;
      _model->typeKey(vk, vm);
      return;
    }
  if (e->key() >= Qt::Key_F1 && e->key() <= Qt::Key_F12) {
    _model->typeKey(VTERM_KEY_FUNCTION(e->key() - Qt::Key_F1 + 1), vm);
    return;
  }
  if ((mods & Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
    _back = 0;
    _model->typeChar(char32_t(U'a' + (e->key() - Qt::Key_A)), vm);
    return;
  }
  const QString text = e->text();
  if (text.isEmpty()) return;
  _back = 0;
  for (const char32_t c : text.toUcs4())
    if (c >= 0x20 && c != 0x7f) _model->typeChar(c, vm & ~VTERM_MOD_SHIFT);
}

void TerminalView::wheelEvent(QWheelEvent* e) {
  if (!_model) return;
  const int steps = e->angleDelta().y() / 40;
  _back = std::clamp(_back + steps, 0, _model->scrollbackLines());
  update();
}

void TerminalView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (e->button() != Qt::LeftButton) return;
  _anchor = _posAt(e->position());
  if (_selection) setSelection(std::nullopt);
}

void TerminalView::mouseMoveEvent(QMouseEvent* e) {
  if (!_anchor) return;
  const TermPos at = _posAt(e->position());
  if (at != *_anchor) setSelection(TermRange{*_anchor, at});
}

void TerminalView::mouseReleaseEvent(QMouseEvent*) { _anchor.reset(); }

}  // namespace terminal
