#include "files/text_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "files/text_decode.h"
#include "files/file_kinds.h"
#include "ui/tokens/app_fonts.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace files {

namespace {
constexpr qreal kPad = 12;
}

TextPane::TextPane(Spec spec, QWidget* parent) : QAbstractScrollArea(parent), _spec(std::move(spec)) {
  setObjectName(QStringLiteral("viewer-text"));
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  viewport()->setCursor(Qt::IBeamCursor);
  const QFontMetricsF fm(AppText::code().font());
  _lineHeight = std::ceil(fm.height() * 1.35);
  _charWidth = fm.horizontalAdvance(u'M');
  _split();
}

void TextPane::setText(const QString& text) {
  if (text == _spec.text) return;
  _spec.text = text;
  _styled.clear();
  _anchor = _caret = {};
  _split();
  viewport()->update();
}

void TextPane::_split() {
  _lineStarts.clear();
  _lineStarts.push_back(0);
  _longest = 0;
  const QString& t = _spec.text;
  qsizetype from = 0;
  for (qsizetype i; (i = t.indexOf(u'\n', from)) >= 0; from = i + 1) {
    _longest = int(std::max<qsizetype>(_longest, i - from));
    _lineStarts.push_back(i + 1);
  }
  _longest = int(std::max<qsizetype>(_longest, t.size() - from));
  _updateBars();
}

QStringView TextPane::_line(int line) const {
  const qsizetype start = _lineStarts[std::size_t(line)];
  const qsizetype end = std::size_t(line + 1) < _lineStarts.size() ? _lineStarts[std::size_t(line + 1)] - 1
                                                                   : _spec.text.size();
  return QStringView(_spec.text).mid(start, end - start);
}

QString TextPane::blockText(int block) const {
  const int first = block * kLinesPerBlock;
  if (first >= lineCount()) return {};
  const int last = std::min(lineCount(), first + kLinesPerBlock) - 1;
  const qsizetype start = _lineStarts[std::size_t(first)];
  const QStringView end = _line(last);
  return _spec.text.mid(start, (end.data() - _spec.text.constData()) + end.size() - start);
}

QString TextPane::cutRowText() const {
  if (!_spec.fullSize) return {};
  return QStringLiteral("Показано начало файла: ") + sizeText(kTextLimit) + QStringLiteral(" из ") +
         sizeText(*_spec.fullSize) + QStringLiteral(". Файл целиком — в «Скачать».");
}

void TextPane::_updateBars() {
  const int rows = lineCount() + (_spec.fullSize ? 2 : 0);
  const int contentH = int(rows * _lineHeight + 2 * kPad);
  const int contentW = int(std::min(_longest, 100000) * _charWidth + 2 * kPad);
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(int(_lineHeight) * 3);
  verticalScrollBar()->setRange(0, std::max(0, contentH - viewport()->height()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(int(_charWidth) * 4);
  horizontalScrollBar()->setRange(0, std::max(0, contentW - viewport()->width()));
}

void TextPane::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  _updateBars();
}

void TextPane::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) _styled.clear();
}

const reply_cards::StyledCode* TextPane::_stylesOf(int block) {
  if (!_spec.language) return nullptr;
  auto it = _styled.find(block);
  if (it == _styled.end()) {
    QPointer<TextPane> self(this);
    reply_cards::StyledCode runs =
        reply_cards::highlightCode(blockText(block), _spec.language, false, AppTokens::of(this), [self, block] {
          if (!self) return;
          self->_styled.remove(block);
          self->viewport()->update();
        });
    // A plain answer is not kept: the highlighter's result comes later.
    if (runs.empty()) return nullptr;
    it = _styled.insert(block, std::move(runs));
  }
  return &*it;
}

int TextPane::firstVisibleLine() const {
  return std::clamp(int((verticalScrollBar()->value() - kPad) / _lineHeight), 0, std::max(0, lineCount() - 1));
}

void TextPane::scrollToLine(int line) {
  verticalScrollBar()->setValue(int(kPad + line * _lineHeight));
}

void TextPane::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const AppTokens& t = AppTokens::of(this);
  p.fillRect(viewport()->rect(), t.bg);
  const QFont font = AppText::code().font();
  AppFonts::serve(font.family(), QFont::Bold);  // bold runs
  p.setFont(font);
  const qreal top = verticalScrollBar()->value(), left = horizontalScrollBar()->value();
  const int first = firstVisibleLine();
  const int last = std::min(lineCount() - 1, int((top + viewport()->height()) / _lineHeight) + 1);
  const QFontMetricsF fm(font);
  const qreal ascent = (_lineHeight - fm.height()) / 2 + fm.ascent();
  const int firstCol = std::max(0, int((left - kPad) / _charWidth) - 1);
  const int cols = int(viewport()->width() / _charWidth) + 3;
  const Pos selFrom = std::min(_anchor, _caret), selTo = std::max(_anchor, _caret);
  QColor selection = t.accentTint;
  for (int line = first; line <= last; ++line) {
    const qreal y = kPad + line * _lineHeight - top;
    const QStringView text = _line(line);
    if (selFrom != selTo && line >= selFrom.line && line <= selTo.line) {
      const int a = line == selFrom.line ? selFrom.col : 0;
      const int b = line == selTo.line ? selTo.col : int(text.size()) + 1;
      p.fillRect(QRectF(kPad + a * _charWidth - left, y, (b - a) * _charWidth, _lineHeight), selection);
    }
    if (firstCol >= text.size()) continue;
    const QStringView shown = text.mid(firstCol, cols);
    const qreal x = kPad + firstCol * _charWidth - left;
    const reply_cards::StyledCode* runs = _stylesOf(line / kLinesPerBlock);
    if (!runs) {
      p.setPen(t.text);
      p.drawText(QPointF(x, y + ascent), shown.toString());
      continue;
    }
    // The block's runs, in block offsets, clipped to the shown slice.
    const qsizetype blockStart = _lineStarts[std::size_t((line / kLinesPerBlock) * kLinesPerBlock)];
    const qsizetype from = (text.data() - _spec.text.constData()) - blockStart + firstCol;
    const qsizetype to = from + shown.size();
    qsizetype at = from;
    auto drawTo = [&](qsizetype end, const QColor& color, bool bold, bool italic) {
      if (end <= at) return;
      QFont f = font;
      f.setBold(bold);
      f.setItalic(italic);
      p.setFont(f);
      p.setPen(color.isValid() ? color : t.text);
      p.drawText(QPointF(x + (at - from) * _charWidth, y + ascent), shown.mid(at - from, end - at).toString());
      at = end;
    };
    auto it = std::lower_bound(runs->begin(), runs->end(), from,
                               [](const reply_cards::CodeRun& r, qsizetype v) { return r.start + r.length <= v; });
    for (; it != runs->end() && it->start < to; ++it) {
      drawTo(std::max<qsizetype>(at, it->start), QColor(), false, false);
      drawTo(std::min<qsizetype>(to, it->start + it->length), it->color, it->bold, it->italic);
    }
    drawTo(to, QColor(), false, false);
    p.setFont(font);
  }
  if (_spec.fullSize) {
    const qreal y = kPad + (lineCount() + 0.5) * _lineHeight - top;
    p.setFont(AppText::caption().font());
    p.setPen(t.text3);
    p.drawText(QRectF(kPad, y, viewport()->width() - 2 * kPad, _lineHeight * 1.5), Qt::AlignLeft | Qt::AlignVCenter,
               cutRowText());
  }
  if (!_painted && !_spec.text.isEmpty()) {
    _painted = true;
    if (onFirstPaint) onFirstPaint();
  }
}

TextPane::Pos TextPane::_posAt(QPointF point) const {
  const qreal y = point.y() + verticalScrollBar()->value() - kPad;
  const qreal x = point.x() + horizontalScrollBar()->value() - kPad;
  Pos pos;
  pos.line = std::clamp(int(y / _lineHeight), 0, lineCount() - 1);
  pos.col = std::clamp(int(std::round(x / _charWidth)), 0, int(_line(pos.line).size()));
  return pos;
}

qsizetype TextPane::_offset(Pos pos) const {
  return _lineStarts[std::size_t(pos.line)] + pos.col;
}

void TextPane::select(int fromLine, int fromCol, int toLine, int toCol) {
  auto clampPos = [this](int line, int col) {
    Pos p;
    p.line = std::clamp(line, 0, lineCount() - 1);
    p.col = std::clamp(col, 0, int(_line(p.line).size()));
    return p;
  };
  _anchor = clampPos(fromLine, fromCol);
  _caret = clampPos(toLine, toCol);
  viewport()->update();
  _report();
}

void TextPane::selectAll() { select(0, 0, lineCount() - 1, int(_line(lineCount() - 1).size())); }

void TextPane::clearSelection() { select(_caret.line, _caret.col, _caret.line, _caret.col); }

QString TextPane::selectedText() const {
  const qsizetype a = _offset(std::min(_anchor, _caret)), b = _offset(std::max(_anchor, _caret));
  return _spec.text.mid(a, b - a);
}

void TextPane::copy() const {
  const QString text = selectedText();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TextPane::_report() {
  const QString text = selectedText();
  if (text == _lastReported) return;
  _lastReported = text;
  if (_spec.onSelected) _spec.onSelected(text);
}

void TextPane::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _caret = _posAt(event->position());
  if (!(event->modifiers() & Qt::ShiftModifier)) _anchor = _caret;
  _selecting = true;
  viewport()->update();
}

void TextPane::mouseMoveEvent(QMouseEvent* event) {
  if (!_selecting) return;
  _caret = _posAt(event->position());
  viewport()->update();
}

void TextPane::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _selecting = false;
  _report();
}

void TextPane::mouseDoubleClickEvent(QMouseEvent* event) {
  const Pos at = _posAt(event->position());
  const QStringView line = _line(at.line);
  int a = at.col, b = at.col;
  while (a > 0 && line[a - 1].isLetterOrNumber()) --a;
  while (b < line.size() && line[b].isLetterOrNumber()) ++b;
  select(at.line, a, at.line, b);
}

void TextPane::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) return copy();
  if (event->matches(QKeySequence::SelectAll)) return selectAll();
  QAbstractScrollArea::keyPressEvent(event);
}

void TextPane::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copyAction = menu.addAction(QStringLiteral("Копировать"), this, [this] { copy(); });
  copyAction->setEnabled(!selectedText().isEmpty());
  menu.addAction(QStringLiteral("Выделить всё"), this, [this] { selectAll(); });
  menu.exec(event->globalPos());
}

}  // namespace files
