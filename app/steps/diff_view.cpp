#include "steps/diff_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <algorithm>

#include "steps/step_blocks.h"

namespace steps {

namespace {

constexpr qreal kPad = 8;    // inside the box, left and right
constexpr qreal kSign = 14;  // the sign cell
constexpr qreal kRadius = 10;

QString numberCell(const std::optional<qint64>& n) {
  const QString s = n ? QString::number(*n) : QString();
  return s.rightJustified(4, u' ') + u' ';
}

const std::optional<qint64>& shownNumber(const DiffLine& line) {
  return line.kind == DiffKind::add ? line.newNo : line.oldNo;
}

bool counted(DiffKind k) { return k == DiffKind::add || k == DiffKind::del || k == DiffKind::context; }

qreal rowHeight(const DiffLine& line, qreal lineHeight) {
  return line.kind == DiffKind::hunk && line.text.isEmpty() ? 4 : lineHeight;
}

}  // namespace

DiffView::DiffView(std::vector<DiffLine> lines, qreal maxHeight) : _lines(std::move(lines)), _max(maxHeight) {
  _numbered = std::any_of(_lines.begin(), _lines.end(), [](const DiffLine& l) { return l.oldNo || l.newNo; });
}

QSizeF DiffView::layout(qreal width) {
  const TextStyle style = code12();
  const QFontMetricsF fm(style.font());
  _lineHeight = style.lineHeight().value_or(fm.height());
  _numberWidth = _numbered ? fm.horizontalAdvance(QStringLiteral("00000")) : 0;
  qreal widest = 0, height = 0;
  for (const DiffLine& line : _lines) {
    const qreal lead = counted(line.kind) ? _numberWidth + kSign : 0;
    widest = std::max(widest, lead + fm.horizontalAdvance(line.text.isEmpty() ? QStringLiteral(" ") : line.text));
    height += rowHeight(line, _lineHeight);
  }
  _contentWidth = std::max(width, widest + 2 * kPad);
  _contentHeight = height + 2 * 4;
  const qreal shown = std::min(_contentHeight, _max);
  _scroll.setX(std::clamp(_scroll.x(), qreal(0), std::max<qreal>(0, _contentWidth - width)));
  _scroll.setY(std::clamp(_scroll.y(), qreal(0), std::max<qreal>(0, _contentHeight - shown)));
  return {width, shown};
}

void DiffView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  const AppTokens& t = env.tokens ? *env.tokens : stepTokens();
  const QRectF box(at, lastSize());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(box, kRadius, kRadius);
  p.setClipPath(clip, Qt::IntersectClip);
  p.fillRect(box, t.inset());
  const TextStyle style = code12();
  p.setFont(style.font());
  const QFontMetricsF fm(style.font());
  const qreal baseline = (_lineHeight - fm.height()) / 2 + fm.ascent();
  qreal y = box.top() + 4 - _scroll.y();
  const qreal x0 = box.left() + kPad - _scroll.x();
  QColor addTint = t.green, delTint = t.red;
  addTint.setAlphaF(0.14);
  delTint.setAlphaF(0.13);
  for (const DiffLine& line : _lines) {
    const qreal h = rowHeight(line, _lineHeight);
    if (y + h < box.top()) {
      y += h;
      continue;
    }
    if (y > box.bottom()) break;
    switch (line.kind) {
      case DiffKind::hunk:
        if (!line.text.isEmpty()) {
          p.setPen(t.text3);
          p.drawText(QPointF(x0, y + baseline), line.text);
        }
        break;
      case DiffKind::note: {
        QFont italic = style.font();
        italic.setItalic(true);
        p.setFont(italic);
        p.setPen(t.text3);
        p.drawText(QPointF(x0, y + baseline), line.text);
        p.setFont(style.font());
        break;
      }
      default: {
        if (line.kind != DiffKind::context)
          p.fillRect(QRectF(box.left() - _scroll.x(), y, _contentWidth, h), line.kind == DiffKind::add ? addTint : delTint);
        qreal x = x0;
        if (_numbered) {
          p.setPen(t.text3);
          p.drawText(QPointF(x, y + baseline), numberCell(shownNumber(line)));
          x += _numberWidth;
        }
        if (line.kind != DiffKind::context) {
          p.setPen(line.kind == DiffKind::add ? t.green : t.red);
          p.drawText(QPointF(x, y + baseline), line.kind == DiffKind::add ? QStringLiteral("+") : QStringLiteral("−"));
        }
        x += kSign;
        p.setPen(t.text);
        p.drawText(QPointF(x, y + baseline), line.text.isEmpty() ? QStringLiteral(" ") : line.text);
      }
    }
    y += h;
  }
  p.restore();
}

bool DiffView::_scrollBy(QPointF delta) {
  const QSizeF size = lastSize();
  const QPointF next(std::clamp(_scroll.x() + delta.x(), qreal(0), std::max<qreal>(0, _contentWidth - size.width())),
                     std::clamp(_scroll.y() + delta.y(), qreal(0), std::max<qreal>(0, _contentHeight - size.height())));
  if (next == _scroll) return false;
  _scroll = next;
  markDirty(false);
  return true;
}

std::optional<feed::Hit> DiffView::hitTest(QPointF point) const {
  if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
  feed::Hit hit;
  hit.key = QStringLiteral("diff-view");
  hit.rect = QRectF(QPointF(), lastSize());
  hit.cursor = Qt::ArrowCursor;
  std::weak_ptr<feed::Block> weak = const_cast<DiffView*>(this)->shared_from_this();
  hit.scrollX = [weak](qreal dx) {
    auto self = std::static_pointer_cast<DiffView>(weak.lock());
    return self && self->_scrollBy({dx, 0});
  };
  hit.scrollY = [weak](qreal dy) {
    auto self = std::static_pointer_cast<DiffView>(weak.lock());
    return self && self->_scrollBy({0, -dy});
  };
  return hit;
}

QString DiffView::plainText() const {
  QStringList rows;
  for (const DiffLine& line : _lines) {
    if (line.kind == DiffKind::hunk) {
      if (!line.text.isEmpty()) rows << line.text;
      continue;
    }
    if (line.kind == DiffKind::note) {
      rows << line.text;
      continue;
    }
    QString row = _numbered ? numberCell(shownNumber(line)) : QString();
    row += line.kind == DiffKind::add ? u'+' : line.kind == DiffKind::del ? u'−' : u' ';
    rows << row + line.text;
  }
  return rows.join(u'\n');
}

}  // namespace steps
