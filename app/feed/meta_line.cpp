#include "feed/meta_line.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/tokens/app_text_scale.h"

namespace {

const QString kDot = QStringLiteral(" · ");
const QString kEllipsis = QStringLiteral("…");
constexpr qreal kModelMin = 24;  // the model is kept while this much of it fits

TextStyle captionStyle() { return AppTextScale::apply(AppText::caption(), AppTextScale::instance().effective()); }

}  // namespace

MetaLine replyMetaLine(const Json& message, const QString& modelText, const QDateTime& now, bool use24h) {
  const Json* id = jsonFind(message, "id");
  const QString at = jsonText(message, "created_at");
  return {id && !id->is_null() ? jsonTextForm(*id) : QString(), modelText, whenStamp(at, now, use24h),
          clockOfIso(at, use24h)};
}

MetaLineBlock::MetaLineBlock(MetaLine line, Measure measure)
    : _line(std::move(line)), _measure(std::move(measure)) {}

void MetaLineBlock::setLine(MetaLine line) {
  if (line == _line) return;
  _line = std::move(line);
  markDirty();
}

qreal MetaLineBlock::_width(const QString& text) const {
  if (_measure) return _measure(text);
  return QFontMetricsF(captionStyle().font()).horizontalAdvance(text);
}

QString MetaLineBlock::_cut(const QString& text, qreal width) const {
  if (_width(text) <= width) return text;
  if (_width(kEllipsis) > width) return {};
  qsizetype lo = 0, hi = text.size();
  while (lo < hi) {
    const qsizetype mid = (lo + hi + 1) / 2;
    if (_width(text.left(mid) + kEllipsis) <= width) lo = mid;
    else hi = mid - 1;
  }
  // Never half a surrogate pair.
  if (lo > 0 && text.at(lo - 1).isHighSurrogate()) --lo;
  return text.left(lo) + kEllipsis;
}

QSizeF MetaLineBlock::layout(qreal W) {
  QString time = _line.fullTime;
  if (!_line.fullTime.isEmpty() && !_line.shortTime.isEmpty() && _line.fullTime != _line.shortTime &&
      _width(_line.fullTime) > W)
    time = _line.shortTime;
  bool showModel = !_line.modelText.isEmpty() && W > 0;
  qreal timeWidth = 0;
  if (showModel && !time.isEmpty()) {
    timeWidth = _width(kDot + time);
    showModel = std::min(kModelMin, _width(_line.modelText)) + timeWidth <= W;
  }
  _model.clear();
  _modelWidth = 0;
  _modelCut = false;
  if (showModel) {
    _model = _cut(_line.modelText, std::max<qreal>(W - timeWidth, 0));
    _modelCut = _model != _line.modelText;
    _modelWidth = _width(_model);
    _time = time.isEmpty() ? QString() : kDot + time;
  } else {
    _time = time.isEmpty() ? QString() : _cut(time, std::max<qreal>(W, 0));
    timeWidth = _width(_time);
  }
  if (_model.isEmpty() && _time.isEmpty()) return {0, 0};
  const TextStyle style = captionStyle();
  const QFontMetricsF fm(style.font());
  const qreal lineHeight = std::max<qreal>(style.lineHeight().value_or(0), fm.height());
  return {std::ceil(_modelWidth + (_time.isEmpty() ? 0 : timeWidth)), lineHeight};
}

void MetaLineBlock::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  if (_model.isEmpty() && _time.isEmpty()) return;
  const TextStyle style = captionStyle();
  const QFont font = style.font();
  const QFontMetricsF fm(font);
  const qreal lineHeight = std::max<qreal>(style.lineHeight().value_or(0), fm.height());
  const qreal baseline = at.y() + (lineHeight - fm.height()) / 2 + fm.ascent();
  p.save();
  p.setFont(font);
  p.setPen(env.tokens ? env.tokens->text3 : QColor(0x8a, 0x8a, 0x8e));
  if (!_model.isEmpty()) p.drawText(QPointF(at.x(), baseline), _model);
  if (!_time.isEmpty()) p.drawText(QPointF(at.x() + _modelWidth, baseline), _time);
  p.restore();
}

feed::BlockPtr metaLineRow(const MetaLine& line, const DetailRows& rows, std::function<void()> open,
                           QMarginsF padding) {
  feed::BlockPtr meta = std::make_shared<MetaLineBlock>(line);
  if (!padding.isNull()) {
    feed::BoxBlock::Look look;
    look.padding = padding;
    meta = std::make_shared<feed::BoxBlock>(meta, look);
  }
  std::function<void(QPoint, QRect)> press;
  if (!rows.empty() && open) press = [open = std::move(open)](QPoint, QRect) { open(); };
  auto target = std::make_shared<feed::PressBlock>(meta, QStringLiteral("meta-") + line.messageId,
                                                   detailRowsText(rows), std::move(press));
  return std::make_shared<feed::NoSelectBlock>(target);
}
