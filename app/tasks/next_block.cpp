#include "tasks/next_block.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "core/failures.h"
#include "core/js_text.h"
#include "core/json.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.tasks")

namespace tasks {

namespace {

const AppTokens& tokens() { return AppTokens::of(nullptr); }

// Icon, gap and text side by side, centred across; the text takes what is left.
class PillRow : public feed::ChildrenBlock {
 public:
  PillRow(feed::BlockPtr icon, feed::BlockPtr text) {
    addChild(std::move(icon));
    addChild(std::move(text));
  }

 protected:
  QSizeF layout(qreal width) override {
    constexpr qreal gap = 7;
    const QSizeF icon = _children[0]->size(width);
    const qreal room = std::max<qreal>(0, width - icon.width() - gap);
    auto* text = static_cast<feed::TextBlock*>(_children[1].get());
    QSizeF t = text->size(room);
    t.setWidth(std::min(room, std::ceil(text->naturalWidth())));
    const qreal h = std::max(icon.height(), t.height());
    _rects = {QRectF(QPointF(0, (h - icon.height()) / 2), icon),
              QRectF(QPointF(icon.width() + gap, (h - t.height()) / 2), t)};
    return {icon.width() + gap + t.width(), h};
  }
};

// One suggestion: a fully rounded outlined pill, filled while hovered. The
// pressable area reaches 4 px above and below it (a 44 px target).
class PillBlock : public feed::WrapperBlock {
 public:
  static constexpr qreal kReach = 4;
  PillBlock(QString key, QString text, std::function<void()> tap)
      : _key(std::move(key)), _text(std::move(text)), _tap(std::move(tap)) {
    const AppTokens& t = tokens();
    auto icon = std::make_shared<feed::PaintedBlock>(
        [](qreal) { return QSizeF(15, 15); },
        [color = t.text3](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          LucideIcon::paint(p, r, LucideIcon::pathOf(QStringLiteral("arrow-right")), color, 1.75);
          p.restore();
        });
    auto label = std::make_shared<feed::TextBlock>(_text, rich::shownLabel(), t.text2, 2);
    _row = std::make_shared<PillRow>(std::move(icon), std::move(label));
    adopt(*_row);
  }
  const QString& key() const { return _key; }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const AppTokens& t = env.tokens ? *env.tokens : tokens();
    const QRectF pill(at + QPointF(0, kReach), QSizeF(lastSize().width(), lastSize().height() - 2 * kReach));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF edge = pill.adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(edge, edge.height() / 2, edge.height() / 2);
    if (env.hoverKey == _key) p.fillPath(path, t.hover);
    p.setPen(QPen(t.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
    // A stop of the reply's Tab walk and a button for assistive technology.
    feed::AccessibleNode node;
    node.key = _key;
    node.name = _text;
    node.press = _tap;
    env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
    WrapperBlock::paint(p, at, env);
  }

  std::optional<feed::Hit> hitTest(QPointF point) const override {
    if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
    feed::Hit hit;
    hit.key = _key;
    hit.rect = QRectF(QPointF(), lastSize());
    hit.press = [tap = _tap](QPoint, QRect) { tap(); };
    return hit;
  }
  QString plainText() const override { return _text; }

 protected:
  QSizeF layout(qreal width) override {
    const QSizeF inner = _row->size(std::max<qreal>(0, width - 24));
    return {inner.width() + 24, std::max<qreal>(36, inner.height() + 14) + 2 * kReach};
  }
  feed::Block* inner() const override { return _row.get(); }
  QPointF innerAt() const override {
    const qreal pillH = lastSize().height() - 2 * kReach;
    return {12, kReach + (pillH - _row->lastSize().height()) / 2};
  }

 private:
  QString _key, _text;
  std::function<void()> _tap;
  feed::BlockPtr _row;
};

class NoneBlock : public feed::SpaceBlock {
 public:
  NoneBlock() : feed::SpaceBlock(QSizeF(0, 0)) {}
};

}  // namespace

std::optional<NextBlock> NextBlock::parse(const QString& body) {
  const Json json = jsonParseOrDiscarded(body);
  if (!json.is_object()) return std::nullopt;
  const Json* items = jsonFind(json, "items");
  if (!items || !items->is_array()) return std::nullopt;
  NextBlock block;
  for (const Json& item : *items) {
    if (!item.is_string()) continue;
    const QString text = jsTrim(QString::fromStdString(item.get<std::string>()));
    if (text.isEmpty() || text.size() > kMostChars || block.items.contains(text)) continue;
    block.items << text;
    if (block.items.size() == kMostItems) break;
  }
  if (block.items.isEmpty()) return std::nullopt;
  return block;
}

NextBlockView::NextBlockView(feed::RichBlockContext env, std::shared_ptr<const NextBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {}

bool NextBlockView::showsPills() const { return _env.send && _env.last && !_env.live && !_sending; }

QStringList NextBlockView::pillKeys() const {
  QStringList keys;
  if (!showsPills()) return keys;
  for (int i = 0; i < _block->items.size(); ++i) keys << QStringLiteral("next-%1").arg(i);
  return keys;
}

feed::BlockPtr NextBlockView::_pills() {
  // 8 px between pills; the pills' own reach makes up the space between runs.
  auto wrap = std::make_shared<feed::WrapBlock>(8, 8 - 2 * PillBlock::kReach, Qt::AlignLeft, false);
  std::weak_ptr<feed::Block> weak = weak_from_this();
  for (int i = 0; i < _block->items.size(); ++i) {
    const QString text = _block->items[i];
    wrap->add(std::make_shared<PillBlock>(QStringLiteral("next-%1").arg(i), text, [weak, text] {
      if (auto self = std::static_pointer_cast<NextBlockView>(weak.lock())) self->tap(text);
    }));
  }
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(0, 6 - PillBlock::kReach, 0, 6 - PillBlock::kReach);
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(wrap, look);
}

void NextBlockView::_rebuild() {
  _content = showsPills() ? _pills() : feed::BlockPtr(std::make_shared<NoneBlock>());
  adopt(*_content);
  _built = true;
}

QSizeF NextBlockView::layout(qreal width) {
  if (!_built) _rebuild();
  return _content->size(width);
}

void NextBlockView::tap(const QString& text) {
  if (!showsPills()) return;
  _sending = true;
  _rebuild();
  markDirty();
  std::weak_ptr<bool> alive = _alive;
  auto weak = std::static_pointer_cast<NextBlockView>(shared_from_this());
  platform::outlivingCall([](decltype(_env.send) send, QString text, std::weak_ptr<bool> alive,
                       std::weak_ptr<NextBlockView> weak) -> QCoro::Task<> {
    bool ok = false;
    try {
      auto sending = send(text);
      ok = co_await std::move(sending);
    } catch (...) {
      logDropped(lcArea(), "follow-up send");
    }
    auto self = weak.lock();
    if (ok || alive.expired() || !self) co_return;
    self->_sending = false;
    self->_rebuild();
    self->markDirty();
  }, _env.send, text, alive, weak);
}

feed::BlockPtr buildNextBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  auto block = rich::cachedBlockParse<NextBlock>(QStringLiteral("next"), body, &NextBlock::parse);
  if (!block) return nullptr;
  return std::make_shared<NextBlockView>(env, std::move(block));
}

}  // namespace tasks
