#pragma once

#include <functional>
#include <map>

#include <QStringList>

#include "ui/blocks/feed_block.h"

namespace feed {

// A card that builds its content for a width, again only when the width
// changes or it was marked changed, and runs its parts' actions by key.
class KeyedCard : public WrapperBlock {
 public:
  // Runs the action behind a key; false when none is shown.
  bool press(const QString& key);
  // Keys of the parts shown at the last layout.
  const QStringList& keys() const { return _keys; }

 protected:
  QSizeF layout(qreal width) final;
  Block* inner() const final { return _content.get(); }
  // Sets _content (and the keys and actions of what it shows) for a width.
  virtual void _build(qreal width) = 0;
  // Builds again at the next layout.
  void _changed();
  // `child` as a pressable part named `label` that runs `act` by `key`.
  BlockPtr _pressable(BlockPtr child, const QString& key, const QString& label, std::function<void()> act,
                      qreal radius);

  BlockPtr _content;
  QStringList _keys;
  std::map<QString, std::function<void()>> _actions;

 private:
  qreal _builtFor = -1;
  bool _stale = true;
};

}  // namespace feed
