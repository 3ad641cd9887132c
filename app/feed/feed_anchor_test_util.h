#pragma once

// Test ground for the feed's place keeping: a real FeedView whose rows are
// plain blocks of set heights, wired as the chat screen wires it (message rows
// register with the anchor, bottom rows report to the watch, the anchor's
// physics adjusts the offset).

#include <QHash>
#include <memory>

#include "ui/blocks/feed_list.h"
#include "feed/feed_anchor.h"
#include "ui/blocks/feed_block.h"
#include "ui/blocks/feed_view.h"

namespace feedtest {

inline Json message(const std::string& id, const std::string& role = "assistant", int seq = 0) {
  Json m{{"id", id}, {"role", role}, {"text", "text " + id}};
  if (seq) m["seq"] = seq;
  return m;
}

inline Json messagesOf(int count, int firstSeq = 1) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    const int seq = firstSeq + i;
    list.push_back(message("m" + std::to_string(seq), seq % 2 ? "user" : "assistant", seq));
  }
  return list;
}

struct Feed {
  static constexpr qreal kRow = 40, kDay = 20;

  explicit Feed(Json* list = nullptr) : messages(list ? list : &own) {
    view.resize(400, 600);
    view.show();
    view.adjustOffset = [this](qreal o, qreal n, qreal lo, qreal hi) {
      return feed::AnchoredFeedPhysics(anchor).adjust(o, n, lo, hi);
    };
    feed::RowSource source;
    source.make = [this](const FeedEntry& e, const feed::BlockPtr& old) -> feed::BlockPtr {
      if (old) return old;
      const QString key = e.key;
      auto block = std::make_shared<feed::PaintedBlock>(
          [this, key](qreal w) { return QSizeF(w, heightOf(key)); }, [](QPainter&, const QRectF&, const feed::PaintEnv&) {});
      blocks.insert(key, block);
      return block;
    };
    source.estimate = [this](const FeedEntry& e, qreal) { return heightOf(e.key); };
    source.initialHeight = [this](const FeedEntry& e) -> std::optional<qreal> {
      const auto row = feed::bottomRowOf(e.kind);
      return row ? watch.initialHeightOf(*row, idOf(e)) : std::nullopt;
    };
    source.onGrow = [this](const FeedEntry& e, qreal delta, qreal height) {
      if (const auto row = feed::bottomRowOf(e.kind)) watch.onGrow(*row, idOf(e), isLast(e), delta, height);
    };
    source.onSize = [this](const FeedEntry& e, qreal height) {
      if (const auto row = feed::bottomRowOf(e.kind)) watch.onSize(*row, idOf(e), height);
    };
    source.attached = [this](const FeedEntry& e) {
      if (e.kind == FeedEntryKind::message) anchor.rowAttached(QStringLiteral("m:") + idOf(e), e.key);
    };
    source.detached = [this](const QString& key) { anchor.rowDetached(key); };
    view.setSource(std::move(source));
  }

  qreal heightOf(const QString& key) const {
    return heights.value(key, key.startsWith(QLatin1String("day-")) ? kDay : kRow);
  }
  QString idOf(const FeedEntry& e) const {
    if (e.message < 0 || std::size_t(e.message) >= messages->size()) return {};
    return jsonString((*messages)[std::size_t(e.message)], "id").value_or(QString());
  }
  bool isLast(const FeedEntry& e) const { return e.message >= 0 && std::size_t(e.message) + 1 == messages->size(); }

  void setHeight(const QString& key, qreal h) {
    heights.insert(key, h);
    if (auto b = blocks.value(key).lock()) b->markDirty();
  }

  feed::BottomInputs inputs() {
    feed::BottomInputs in;
    in.messages = messages;
    if (!messages->empty()) in.lastId = jsonString(messages->back(), "id");
    in.liveId = liveId;
    in.chatId = chatId;
    in.retry = retry;
    in.waiting = waiting;
    in.geometry = &view;
    return in;
  }

  // One rebuild of the feed and the frame after it.
  void build() {
    watch.watch(inputs());
    FeedFacts facts;
    facts.messages = messages;
    facts.liveId = liveId;
    facts.canRetry = retry;
    facts.waiting = waiting;
    facts.unreadFrom = unreadFrom;
    view.setList(makeFeedList(facts, memo), {});
    view.layoutNow();
  }

  // The row's top on screen.
  qreal screenTop(const QString& key) const {
    const auto r = view.rowOnScreen(key);
    return r ? r->top() : qQNaN();
  }

  Json own = Json::array();
  Json* messages;
  std::optional<QString> liveId, unreadFrom;
  bool retry = false, waiting = false;
  QString chatId = QStringLiteral("c1");
  QHash<QString, qreal> heights;
  QHash<QString, std::weak_ptr<feed::Block>> blocks;
  FeedMemo memo;
  feed::FeedView view;
  feed::FeedAnchor anchor{&view};
  feed::BottomWatch watch{anchor};
};

}  // namespace feedtest
