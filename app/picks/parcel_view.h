#pragma once

// The card of "velmora-parcel" blocks: the carrier's tile and name with the
// track number (copied by a tap), the status pill and expected date, the
// pickup code on a white plate (copied by a tap; masked in a snapshot), the
// route and pickup point, the tracking steps (five, or all), and the actions
// "Отследить" and "Следить за статусом".

#include <QTimer>
#include <map>
#include <memory>

#include "picks/parcel.h"
#include "reply/reply_body.h"
#include "ui/blocks/keyed_card.h"

namespace md {
struct BuildContext;
}

namespace picks {

class ParcelBlockView : public feed::KeyedCard {
 public:
  static constexpr int kCopiedMs = 1600;
  static constexpr int kFewSteps = 5, kSnapshotSteps = 12;

  ParcelBlockView(std::shared_ptr<const ParcelBlock> block, feed::RichBlockContext env);
  const ParcelBlock& block() const { return *_block; }
  bool expanded() const { return _expanded; }
  // Whether the copied look of the track or the code is on, and its pending reset.
  bool copied(const QString& what) const;
  const QTimer* resetTimer(const QString& what) const;
  int shownSteps() const;
  // The first step shown: a list that runs from the oldest (its first step
  // done, a later one not) folds away its oldest steps, never the current one.
  int firstShownStep() const;
  // The screen-reader summary of the card.
  QString summary() const;
  // Runs the action behind a key ("parcel-track", "parcel-code-plate",
  // "parcel-steps-toggle", "parcel-open", "parcel-watch"); false when none is shown.
  using feed::KeyedCard::press;
  QString plainText() const override { return summary(); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 private:
  void _build(qreal width) override;
  // The card's parts, top to bottom.
  void _addHead(feed::ColumnBlock& card);
  void _addStatus(feed::ColumnBlock& card);
  void _addPlate(feed::ColumnBlock& card);
  void _addLines(feed::ColumnBlock& card);
  void _addSteps(feed::ColumnBlock& card);
  void _addActions(feed::ColumnBlock& card);
  void _copy(const QString& what, const QString& text, const QString& notice);

  std::shared_ptr<const ParcelBlock> _block;
  feed::RichBlockContext _env;
  bool _expanded = false;
  std::map<QString, bool> _copied;
  std::map<QString, std::unique_ptr<QTimer>> _timers;
};

feed::BlockPtr buildParcelBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                const QString& body);

}  // namespace picks
