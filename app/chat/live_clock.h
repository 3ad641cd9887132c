#pragma once

// The status line under a running reply: a spinner (or a pause while it
// waits for the user), what happens now, and a short line of figures, the
// model, the tokens, the running action's clock and the count of actions.

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/json.h"

#include "steps/step_blocks.h"

struct LiveTurn;

class LiveClock : public steps::LiveBlock {
 public:
  LiveClock(std::shared_ptr<const LiveTurn> live, QString modelLabel, std::function<QDateTime()> now);

  // "42 с", "4:05", "1:02:03"; negative reads as 0.
  static QString span(std::chrono::seconds duration);
  QString status() const;
  QString figures() const;
  // The live action waits for the user.
  bool paused() const;

 private:
  feed::BlockPtr _make() const;
  QString _figures(const std::vector<Json>& actions) const;
  QString _status(const std::vector<Json>& actions) const;
  std::shared_ptr<const LiveTurn> _live;
  QString _model;
  std::function<QDateTime()> _now;
};
