#pragma once

// Walks a reply's block tree depth first, through the markdown body, repaint
// boundaries, rich block slots, containers, boxes and pressable parts.

#include <QMap>
#include <functional>
#include <optional>
#include <vector>

#include "reply/markdown_cache.h"
#include "reply/rich_block_scope.h"
#include "reply/rich_blocks.h"
#include "ui/blocks/feed_block.h"
#include "ui/tokens/app_text_scale.h"

namespace vtest {

inline void collectBlocks(const feed::Block* b, std::vector<const feed::Block*>& out) {
  if (!b) return;
  out.push_back(b);
  if (auto* body = dynamic_cast<const rich::SharedMarkdownBody*>(b))
    for (const feed::BlockPtr& c : body->blocks()) collectBlocks(c.get(), out);
  else if (auto* boundary = dynamic_cast<const rich::RepaintBoundary*>(b))
    collectBlocks(boundary->child(), out);
  else if (auto* slot = dynamic_cast<const rich::RichBlockSlot*>(b))
    collectBlocks(slot->shown(), out);
  else if (auto* scope = dynamic_cast<const feed::RichBlockScope*>(b))
    collectBlocks(scope->child(), out);
  else if (auto* parent = dynamic_cast<const feed::ChildrenBlock*>(b))
    for (const feed::BlockPtr& c : parent->children()) collectBlocks(c.get(), out);
  else if (auto* box = dynamic_cast<const feed::BoxBlock*>(b))
    collectBlocks(box->child(), out);
  else if (auto* press = dynamic_cast<const feed::PressBlock*>(b))
    collectBlocks(press->child(), out);
}

inline std::vector<const feed::Block*> blocksOf(const feed::Block* root) {
  std::vector<const feed::Block*> out;
  collectBlocks(root, out);
  return out;
}

// The blocks of type T under `root`, in reading order.
template <class T>
std::vector<const T*> blocksOfType(const feed::Block* root) {
  std::vector<const T*> out;
  for (const feed::Block* b : blocksOf(root))
    if (auto* t = dynamic_cast<const T*>(b)) out.push_back(t);
  return out;
}

// Each text of the block `build` makes at the app text `scale`, laid out at `width`, with its
// size (a wrapper's own child is walked): the table a card's scale test compares. The scale
// goes back to 100 % after.
inline QMap<QString, qreal> textSizesAt(qreal scale, const std::function<feed::BlockPtr()>& build, qreal width = 700) {
  AppTextScale::instance().setValue(scale);
  QMap<QString, qreal> out;
  if (const feed::BlockPtr block = build()) {
    block->size(width);
    const feed::Block* root = block.get();
    if (auto* wrapper = dynamic_cast<const feed::WrapperBlock*>(root)) root = wrapper->wrapped();
    for (const feed::TextBlock* t : blocksOfType<feed::TextBlock>(root)) out[t->text()] = t->style().size;
  }
  AppTextScale::instance().setValue(1);
  return out;
}

// Where the pressable part keyed `key` sits under `root` after a layout, in
// root coordinates (through rows, columns, boxes and pressable parts).
inline std::optional<QRectF> keyedRect(const feed::Block* root, const QString& key, QPointF at = {}) {
  if (!root) return std::nullopt;
  if (auto* press = dynamic_cast<const feed::PressBlock*>(root)) {
    if (press->key() == key) return QRectF(at, press->lastSize());
    return keyedRect(press->child(), key, at);
  }
  if (auto* box = dynamic_cast<const feed::BoxBlock*>(root))
    return keyedRect(box->child(), key, at + QPointF(box->look().padding.left(), box->look().padding.top()));
  if (auto* parent = dynamic_cast<const feed::ChildrenBlock*>(root))
    for (std::size_t i = 0; i < parent->children().size(); ++i)
      if (auto r = keyedRect(parent->children()[i].get(), key, at + parent->childRect(i).topLeft())) return r;
  return std::nullopt;
}

// The first hit target keyed `key` found over a laid-out block, on a 2-pixel grid.
inline std::optional<feed::Hit> hitKeyed(const feed::Block& block, const QString& key) {
  const QSizeF size = block.lastSize();
  for (qreal y = 1; y < size.height(); y += 2)
    for (qreal x = 1; x < size.width(); x += 2)
      if (auto hit = block.hitTest(QPointF(x, y)); hit && hit->key == key) return hit;
  return std::nullopt;
}

}  // namespace vtest
