// The feed's place keeping on the chat screen: growth reports to the anchor,
// the bottom watch on every build of the feed, and the scroll routines
// (kept places, jumps to a message, the newest end, the away state).

#include <QCoroSignal>
#include <QShortcut>
#include <QTimer>

#include "chat/chat_state.h"
#include "feed/feed_anchor.h"
#include "feed/feed_place.h"
#include "platform/async.h"
#include "ui/blocks/feed_view.h"

void ChatState::_makePlace() {
  _anchor = std::make_unique<feed::FeedAnchor>(_feedView);
  _watch = std::make_unique<feed::BottomWatch>(*_anchor);
  _physics = std::make_unique<feed::AnchoredFeedPhysics>(*_anchor);
  QPointer<ChatState> self(this);
  _watch->scheduleAwaySync = [self] {
    if (self && self->_place) self->_place->_scheduleAwaySync();
  };
  _watch->toLatest = [self] {
    if (self && self->_mounted()) self->_toLatest();
  };
  feed::PlaceFacts facts;
  facts.mounted = [self] { return self && self->_mounted(); };
  facts.rebuild = [self] {
    if (self && self->_mounted()) self->build();
  };
  facts.rowKeyOf = [self](const QString& id) { return id; };
  facts.messageOfRow = [self](const QString& key) -> int {
    if (!self || !self->_feedCache) return -1;
    const int at = self->_feedCache->indexOf(key);
    if (at < 0) return -1;
    const FeedEntry& entry = self->_feedCache->entries[std::size_t(at)];
    return entry.kind == FeedEntryKind::message ? entry.message : -1;
  };
  facts.unreadFrom = [self]() -> std::optional<QString> { return self ? self->_unreadFrom : std::nullopt; };
  facts.setUnreadFrom = [self](const std::optional<QString>& id) {
    if (self) self->_unreadFrom = id;
  };
  facts.highlightId = [self]() -> std::optional<QString> { return self ? self->_highlightId : std::nullopt; };
  facts.setHighlightId = [self](const std::optional<QString>& id) {
    if (self) self->_highlightId = id;
  };
  facts.shownChatId = [self]() -> std::optional<QString> { return self ? self->_shownChatId : std::nullopt; };
  facts.awayChanged = [self](const feed::AwayState& away) {
    if (!self) return;
    self->_awayState = away;
    self->_showAway();
  };
  _place = std::make_unique<feed::FeedPlace>(_feedView, _view.state, std::move(facts), _watch.get());
  _feedView->adjustOffset = [self](qreal oldOffset, qreal newOffset, qreal minOffset, qreal maxOffset) {
    if (!self || !self->_physics) return newOffset;
    return self->_physics->adjust(oldOffset, newOffset, minOffset, maxOffset);
  };
  // Home in the feed, Ctrl+Home on the screen (a text field keeps its own).
  _feedView->toOldest = [self] {
    if (self) self->_tasks.start([&] { return self->_toOldest(); });
  };
  auto* oldest = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Home), _column);
  oldest->setContext(Qt::WidgetWithChildrenShortcut);
  connect(oldest, &QShortcut::activated, this, [self] {
    if (self) self->_tasks.start([&] { return self->_toOldest(); });
  });
  connect(_feedView, &feed::FeedView::offsetChanged, this, [self](qreal) {
    if (self && self->_place && !self->_anchor->jumping) self->_place->_watchAway();
    // Only a scroll moves the pill: the feed keeping rows in place as they grow is none.
    if (self && self->_place && !self->_place->_autoScrolling && !self->_anchor->jumping &&
        (self->_feedView->scrolling() || self->_feedView->animating()))
      self->_scheduleFloatDate();
  });
  connect(_feedView, &feed::FeedView::scrollEnded, this, [self] {
    if (!self || !self->_place) return;
    if (!self->_place->_autoScrolling && !self->_anchor->jumping) self->_restFloatDate();
    self->_placeRetry = false;
    self->_feedView->afterFrame([self] {
      if (self && self->_mounted() && !self->_place->_autoScrolling) self->_keepPlace(self->_shownChatId);
    });
  });
}

void ChatState::_anchorSource(feed::RowSource& source) {
  QPointer<ChatState> self(this);
  auto lastId = [self]() -> QString {
    AppState* state = self ? self->_view.state.data() : nullptr;
    if (!state || !state->messages.is_array() || state->messages.empty()) return {};
    return jsonString(state->messages.back(), "id").value_or(QString());
  };
  // Message and day rows report under the message's id.
  auto idOf = [self](const FeedEntry& entry) -> QString {
    AppState* state = self ? self->_view.state.data() : nullptr;
    if (!state || entry.message < 0 || !state->messages.is_array() ||
        std::size_t(entry.message) >= state->messages.size())
      return {};
    return jsonString(state->messages[std::size_t(entry.message)], "id").value_or(QString());
  };
  source.initialHeight = [self, idOf](const FeedEntry& entry) -> std::optional<qreal> {
    if (!self || !self->_watch) return std::nullopt;
    const auto row = feed::bottomRowOf(entry.kind);
    if (!row) return std::nullopt;
    return self->_watch->initialHeightOf(*row, idOf(entry));
  };
  source.onGrow = [self, idOf, lastId](const FeedEntry& entry, qreal delta, qreal height) {
    if (!self || !self->_watch) return;
    const auto row = feed::bottomRowOf(entry.kind);
    if (!row) return;
    const QString id = idOf(entry);
    self->_watch->onGrow(*row, id, !id.isEmpty() && id == lastId(), delta, height);
  };
  source.onSize = [self, idOf](const FeedEntry& entry, qreal height) {
    if (!self || !self->_watch) return;
    const auto row = feed::bottomRowOf(entry.kind);
    if (row) self->_watch->onSize(*row, idOf(entry), height);
  };
  source.attached = [self, idOf](const FeedEntry& entry) {
    if (!self || !self->_anchor) return;
    // Reaching the oldest loaded end loads the page before it.
    if (entry.kind == FeedEntryKind::older) {
      AppState* state = self->_view.state;
      if (state && !state->loadingOlder && !state->olderError && state->moreOlder) {
        QPointer<ChatState> later = self;
        QTimer::singleShot(0, self.data(), [later] {
          if (later && later->_mounted()) later->_loadOlderFromRow();
        });
      }
      return;
    }
    if (entry.kind != FeedEntryKind::message) return;
    const QString id = idOf(entry);
    if (!id.isEmpty()) self->_anchor->rowAttached(QStringLiteral("m:") + id, entry.key);
  };
  source.detached = [self](const QString& key) {
    if (self && self->_anchor) self->_anchor->rowDetached(key);
  };
}

void ChatState::_watchBottom() {
  AppState* state = _view.state;
  if (!state || !_watch) return;
  feed::BottomInputs in;
  in.messages = &state->messages;
  if (state->messages.is_array() && !state->messages.empty())
    in.lastId = jsonString(state->messages.back(), "id");
  if (state->liveTurn.is_object()) in.liveId = jsonString(state->liveTurn, "id");
  in.chatId = state->currentThreadId();
  in.retry = state->canRetry();
  in.waiting = _hasWaiting();
  in.geometry = _feedView;
  _watch->watch(in);
}

void ChatState::_keepPlace(const std::optional<QString>& chatId) {
  if (_place) _place->_keepPlace(chatId);
}

void ChatState::_openPlace() {
  ++placeRestores;
  if (_place) _place->_openPlace();
}

void ChatState::_toFocus() {
  ++focusJumps;
  if (_place) _place->_toFocus();
}

void ChatState::_toLatest() {
  ++latestJumps;
  if (_place) _place->_toLatest();
}

QCoro::Task<> ChatState::_toOldest() {
  QPointer<ChatState> self(this);
  QPointer<AppState> s = _view.state;
  const int jump = ++_oldestJumps;
  const auto chat = s ? s->currentThreadId() : std::nullopt;
  const auto still = [&] {
    return self && s && self->_mounted() && self->_oldestJumps == jump && s->currentThreadId() == chat;
  };
  // Pages until none is left; a load already running is waited for.
  for (int misses = 0; still() && s->moreOlder && !s->olderError && misses < 3;) {
    const std::size_t count = s->messages.size();
    if (s->loadingOlder) {
      auto changed = qCoro(s.data(), &AppState::changed);
      co_await std::move(changed);
    } else {
      auto older = s->loadOlder();
      co_await std::move(older);
    }
    if (!still()) co_return;
    misses = s->messages.size() > count || s->loadingOlder ? 0 : misses + 1;
  }
  if (!still() || !self->_feedView) co_return;
  // The view stays at the oldest end while the rows there are measured.
  self->_feedView->jumpTo(self->_feedView->maxOffset());
  // From the keys inside the feed the focus goes there too: the message it held is no longer
  // shown, and a reader hears the first one.
  if (!self->_feedView->focusWithin() || !self->_feedView->list()) co_return;
  for (const FeedEntry& e : self->_feedView->list()->entries)
    if (e.kind == FeedEntryKind::message) {
      self->_feedView->focusRow(e.key);
      break;
    }
}
