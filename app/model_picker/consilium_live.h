#pragma once

// The strip a running consilium turn shows: the round of how many, a bar
// of round segments, what is going on, one row per seat, the latest
// agreement and a clock. It reads the live turn's last consilium status on
// every rebuild and rebuilds once a second so the clock moves.

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "model_picker/consilium_model.h"
#include "ui/blocks/feed_block.h"
#include "state/models_face.h"

class ConsiliumStageLine;
struct LiveTurn;

class ConsiliumLive : public feed::WrapperBlock {
 public:
  using Clock = std::function<QDateTime()>;
  ConsiliumLive(ModelsFace state, std::shared_ptr<const LiveTurn> turn, Clock clock = {});
  ~ConsiliumLive() override;

  enum class Segment { current, done, ahead };
  struct SeatLine {
    QString letter, name, effort, word, caption;
    bool failed = false, writing = false;
  };
  // What the last rebuild shows.
  struct Shown {
    bool empty = true;
    QString title, clock, stage, agreement, crux;
    bool pulse = false;
    std::vector<Segment> segments;
    std::vector<SeatLine> seats;
  };
  const Shown& shown() const { return _shown; }
  // The timer's step: reads the status again and lays out anew.
  void tick();
  bool ticking() const { return _timer && _timer->isActive(); }
  // The stage line's opacity now: it breathes while a stage runs, else full.
  qreal stageOpacity(const feed::PaintEnv& env) const;
  bool stagePulsing() const;

  static QString clockText(qint64 seconds);
  static Shown shownOf(const Json& status, qint64 elapsedSeconds, const Json& models);

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _content.get(); }

 private:
  void _rebuild();

  ModelsFace _state;
  std::shared_ptr<const LiveTurn> _turn;
  Clock _clock;
  Shown _shown;
  std::shared_ptr<ConsiliumStageLine> _stage;
  feed::BlockPtr _content;
  std::unique_ptr<QTimer> _timer;
};
