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
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace picks {

class ParcelBlockView : public feed::WrapperBlock {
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
  // Keys of the parts shown at the last layout.
  const QStringList& keys() const { return _keys; }
  // Runs the action behind a key ("parcel-track", "parcel-code-plate",
  // "parcel-steps-toggle", "parcel-open", "parcel-watch"); false when none is shown.
  bool press(const QString& key);
  QString plainText() const override { return summary(); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _content.get(); }

 private:
  void _build();
  // The card's parts, top to bottom.
  void _addHead(feed::ColumnBlock& card);
  void _addStatus(feed::ColumnBlock& card);
  void _addPlate(feed::ColumnBlock& card);
  void _addLines(feed::ColumnBlock& card);
  void _addSteps(feed::ColumnBlock& card);
  void _addActions(feed::ColumnBlock& card);
  void _copy(const QString& what, const QString& text, const QString& notice);
  void _changed();

  std::shared_ptr<const ParcelBlock> _block;
  feed::RichBlockContext _env;
  bool _expanded = false;
  std::map<QString, bool> _copied;
  std::map<QString, std::unique_ptr<QTimer>> _timers;
  feed::BlockPtr _content;
  qreal _builtFor = -1;
  bool _stale = true;
  QStringList _keys;
  std::map<QString, std::function<void()>> _actions;
};

feed::BlockPtr buildParcelBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                const QString& body);

}  // namespace picks
