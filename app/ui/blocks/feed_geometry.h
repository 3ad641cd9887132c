#pragma once

// What the feed's place keeping needs of the feed view: its offset and range,
// where laid-out rows are, jumps, an animated scroll and steps after a frame.
// The feed is reversed: offset 0 is the newest end at the bottom.

#include <QRectF>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace feed {

class FeedGeometry {
 public:
  virtual ~FeedGeometry() = default;

  // False until the view has a size and a list (no scroll position yet).
  virtual bool hasPosition() const = 0;
  virtual qreal offset() const = 0;
  virtual qreal maxOffset() const = 0;  // the minimum is 0
  virtual qreal viewportHeight() const = 0;
  virtual void jumpTo(qreal offset) = 0;
  // Ease-out scroll; `done` runs when it ends or is interrupted.
  virtual void animateTo(qreal offset, std::chrono::milliseconds duration, std::function<void()> done) = 0;

  // Laid-out rows only; none otherwise.
  // Distance from the newest end to the row's upper edge.
  virtual std::optional<qreal> farEdge(const QString& key) const = 0;
  // The row in list coordinates: 0 is the top of the whole list, downwards.
  virtual std::optional<QRectF> rowRect(const QString& key) const = 0;
  // The list's own height (the sum of all rows with their gaps).
  virtual qreal listHeight() const = 0;
  // Keys of the rows laid out now, in feed order (oldest first).
  virtual QStringList laidOutKeys() const = 0;

  // Runs `step` after the next layout pass; asks for one.
  virtual void afterFrame(std::function<void()> step) = 0;
  virtual void requestFrame() = 0;
};

}  // namespace feed
