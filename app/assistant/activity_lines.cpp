#include "assistant/activity_lines.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "assistant/activity_model.h"
#include "assistant/task_labels.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace assistant {

ActivityLines::ActivityLines(const std::vector<ActivityDay>& feed, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("activity-lines"));
  const AppTokens& t = AppTokens::of(parent);
  const TextStyle base[5] = {AppText::label(), AppText::body(), AppText::caption(), AppText::caption(),
                             AppText::caption()};
  for (int r = 0; r < 5; ++r) {
    _styles[r] = AppTextScale::at(parent, base[r]);
    _heights[r] = lineHeightOf(_styles[r]);
  }
  std::size_t count = 0;
  for (const ActivityDay& day : feed) {
    count += 1;
    for (const ActivityEntry& e : day.entries) count += 2 + 2 * e.actions.size();
  }
  _lines.reserve(count);
  for (const ActivityDay& day : feed) {
    _lines.push_back({dayTitle(day.day), Role::day, t.text3, 0, _lines.empty() ? 0.0 : 16.0,
                      QStringLiteral("activity-day-") + day.day});
    for (const ActivityEntry& e : day.entries) {
      _lines.push_back({entryTitle(e), Role::title, t.text, 2, 8, {}});
      if (QString caption = entryCaption(e); !caption.isEmpty())
        _lines.push_back({std::move(caption), Role::caption, e.isTask() ? toneColor(t, taskTone(e.status)) : t.text3,
                          0, 8, {}});
      for (const ActivityAction& a : e.actions) {
        _lines.push_back({actionLine(a), Role::action, t.text2, 2, 8, {}});
        _lines.push_back({actionStatusLine(a), Role::status, toneColor(t, actionTone(a.status)), 0, 8, {}});
      }
    }
  }
  _estimatedTops.resize(_lines.size() + 1);
  qreal y = 0;
  for (std::size_t i = 0; i < _lines.size(); ++i) {
    _estimatedTops[i] = y;
    y += _lines[i].gapBefore + _lineHeight(_lines[i].role);
  }
  _estimatedTops[_lines.size()] = y;
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

std::optional<QString> ActivityLines::text(const QString& key) const {
  for (const Line& line : _lines)
    if (line.key == key) return line.text;
  return std::nullopt;
}

const TextStyle& ActivityLines::_style(Role role) const { return _styles[int(role)]; }
qreal ActivityLines::_lineHeight(Role role) const { return _heights[int(role)]; }

void ActivityLines::_reset(qreal width) const {
  if (width == _width) return;
  _width = width;
  _measured = 0;
  _tops.assign(1, 0);
}

void ActivityLines::_measureTo(std::size_t index) const {
  index = std::min(index, _lines.size());
  for (; _measured < index; ++_measured) {
    const Line& line = _lines[_measured];
    const LaidText laid = layText(line.text, _style(line.role), std::max<qreal>(1, _width), line.maxLines);
    const qreal height = std::max<qreal>(1, laid.lines.size()) * laid.lineHeight;
    _tops.push_back(_tops.back() + line.gapBefore + height);
  }
}

qreal ActivityLines::_top(std::size_t i) const {
  if (i <= _measured) return _tops[i];
  return _tops[_measured] + (_estimatedTops[i] - _estimatedTops[_measured]);
}

int ActivityLines::heightForWidth(int width) const {
  // Only the list's own width is measured; a layout trying others gets the estimate.
  return int(std::ceil(width == _width ? _total() : _estimatedTops.back()));
}

QSize ActivityLines::sizeHint() const {
  const int w = width() > 0 ? width() : 480;
  return QSize(w, heightForWidth(w));
}

void ActivityLines::resizeEvent(QResizeEvent*) {
  _reset(width());
  if (!_slicing) _slice();
}

// Measures the next slice, then asks for the next one from the event loop.
void ActivityLines::_slice() {
  if (_measured >= _lines.size()) {
    _slicing = false;
    return;
  }
  _slicing = true;
  QPointer<ActivityLines> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    const int before = int(std::ceil(self->_total()));
    self->_measureTo(self->_measured + kSlice);
    if (int(std::ceil(self->_total())) != before) self->updateGeometry();
    self->_slicing = false;
    self->_slice();
  });
}

void ActivityLines::paintEvent(QPaintEvent* event) {
  _reset(width());
  const QRect area = event->rect();
  // The first line whose bottom is below the area's top.
  std::size_t first = 0, last = _lines.size();
  while (first < last) {
    const std::size_t mid = (first + last) / 2;
    if (_top(mid + 1) <= area.top()) first = mid + 1;
    else last = mid;
  }
  std::size_t end = first;
  while (end < _lines.size() && _top(end) < area.bottom()) ++end;
  const int before = int(std::ceil(_total()));
  _measureTo(end);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  for (std::size_t i = first; i < end && i < _measured; ++i) {
    const Line& line = _lines[i];
    const qreal top = _tops[i] + line.gapBefore;
    const LaidText laid = layText(line.text, _style(line.role), width(), line.maxLines);
    drawText(p, laid, QRectF(0, top, width(), _tops[i + 1] - top), Qt::AlignLeft, line.color);
  }
  if (int(std::ceil(_total())) != before) updateGeometry();
}

}  // namespace assistant
