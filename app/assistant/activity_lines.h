#pragma once

// The journal's lines on the activity page (day titles, entries, actions) as
// one painted list: a month holds tens of thousands of lines, so none is a
// widget. Lines are measured at the list's width from the top, a slice at a
// time from the event loop and at once where a paint reaches them; lines not
// measured yet count one line high, and so do all at a width not the list's own.

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "assistant/activity_journal.h"
#include "ui/tokens/app_text.h"

namespace assistant {

class ActivityLines : public QWidget {
 public:
  enum class Role { day, title, caption, action, status };
  struct Line {
    QString text;
    Role role = Role::title;
    QColor color;
    int maxLines = 0;  // 0: any
    qreal gapBefore = 0;
    QString key;  // "activity-day-<date>" for day titles, else empty
  };

  explicit ActivityLines(const std::vector<ActivityDay>& feed, QWidget* parent = nullptr);

  const std::vector<Line>& lines() const { return _lines; }
  // The text of the line with `key`, or none.
  std::optional<QString> text(const QString& key) const;
  // How many lines are measured at the present width.
  std::size_t measured() const { return _measured; }
  static constexpr std::size_t kSlice = 400;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  const TextStyle& _style(Role role) const;
  qreal _lineHeight(Role role) const;
  void _reset(qreal width) const;
  // Measures every line up to `index` (exclusive).
  void _measureTo(std::size_t index) const;
  qreal _top(std::size_t i) const;
  qreal _total() const { return _top(_lines.size()); }
  void _slice();

  std::vector<Line> _lines;
  TextStyle _styles[5];
  qreal _heights[5] = {};
  std::vector<qreal> _estimatedTops;  // the tops with every line one line high; one more than the lines
  mutable std::vector<qreal> _tops;   // exact tops of the measured lines and the one after them
  mutable std::size_t _measured = 0;
  mutable qreal _width = -1;
  bool _slicing = false;
};

}  // namespace assistant
