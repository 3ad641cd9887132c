#pragma once

// The status line under a running reply: a spinner (or a pause while it
// waits for the user), what happens now, and a short line of figures, the
// model, the tokens, the running action's clock and the count of actions.

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "chat/live_text_cuts.h"
#include "core/json.h"

#include "steps/step_blocks.h"

struct LiveTurn;

// The live reply's actions sorted by "seq" (without an integer "seq" as 0),
// with the live action and the busy helpers; sorted again only when the
// reply's action map changed.
class LiveActions {
 public:
  const std::vector<Json>& sorted(const LiveTurn& live);
  // The last waiting action, else the last running one (of `sorted`).
  const Json* live(const LiveTurn& turn);
  int helpers(const LiveTurn& live);

 private:
  void _follow(const LiveTurn& live);
  const LiveTurn* _of = nullptr;
  std::uint64_t _revision = 0;
  std::vector<Json> _sorted;
  const Json* _live = nullptr;
  int _helpers = 0;
};

class LiveClock : public steps::LiveBlock {
 public:
  LiveClock(std::shared_ptr<const LiveTurn> live, QString modelLabel, std::function<QDateTime()> now,
            std::shared_ptr<LiveActions> actions = nullptr);

  // "42 с", "4:05", "1:02:03"; negative reads as 0.
  static QString span(std::chrono::seconds duration);
  // What the row shows now.
  const QString& status() const { return _shown.status; }
  const QString& figures() const { return _shown.figures; }
  // The live action waits for the user.
  bool paused() const { return _shown.pause; }

  // Follows the reply again (a live tick or the second's timer): the row is
  // made anew only when what it shows changed.
  void refresh(std::shared_ptr<const LiveTurn> live, QString modelLabel);
  void refresh();

 private:
  struct Face {
    QString status, figures;
    bool pause = false, shimmer = false;
    const void* theme = nullptr;
    quint64 ink = 0;  // the colours drawn
    double scale = 1;
    bool operator==(const Face&) const = default;
  };
  QDateTime _utcNow() const;
  Face _face(const QDateTime& now) const;
  feed::BlockPtr _make() const;
  QString _figures(const QDateTime& now) const;
  QString _status(const QDateTime& now) const;
  std::shared_ptr<const LiveTurn> _live;
  QString _model;
  std::function<QDateTime()> _now;
  std::shared_ptr<LiveActions> _actions;
  Face _shown;
};

// What the live row keeps between ticks: the sorted actions, the clock row,
// the work log's inputs, the finished pieces of the streamed text and its
// growing end.
struct LiveRowParts {
  std::shared_ptr<LiveActions> actions = std::make_shared<LiveActions>();
  std::shared_ptr<LiveClock> clock;
  // The log is made again only when one of these changed.
  struct Step {
    qint64 n = 0, after = 0, textLen = -1;
    QString kind, text;
    double secs = -1;
  };
  const LiveTurn* logOf = nullptr;
  std::uint64_t logRevision = 0;
  QString logView;
  std::vector<Step> logSteps;
  quint64 logGeneration = 0;
  struct Piece {
    QString text;
    feed::BlockPtr block;
  };
  std::vector<Piece> pieces;
  // Finished plain paragraphs kept as the pieces they grew in: where each
  // starts in the text and its size with the blank line after it.
  std::vector<std::pair<qsizetype, qsizetype>> sealed;
  // Where the last cutting of the text stood (live_text_cuts.h).
  LiveTextCutting cutting;
  // The growing end, the look it was made in and where it starts.
  struct Growing {
    QString text;
    feed::BlockPtr block;
    const void* tokens = nullptr;
    double scale = 0;
    bool narrow = false;
    qsizetype from = -1;
  };
  Growing growing;
  feed::BlockPtr link;  // the summary link for linkCount actions
  qint64 linkCount = -1;
  feed::BlockPtr clockRow;  // the clock as the row shows it
  // The last body's columns and what they hold: a tick that changed none of
  // their children takes them again.
  std::vector<feed::BlockPtr> textKids, rowKids;
  feed::BlockPtr textColumn, row;
};
