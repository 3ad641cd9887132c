#include "feed/feed_place.h"

#include <QCoroTimer>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/async.h"
#include "feed/feed_anchor.h"

namespace feed {

namespace {

const QString kUnreadLine = QStringLiteral("unread-line");

template <class F>
void safely(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    qWarning("feed place: %s failed: %s", what, e.what());
  } catch (...) {
    qWarning("feed place: %s failed", what);
  }
}

bool isUser(const Json& message) { return jsonString(message, "role") == QStringLiteral("user"); }

bool hasId(const Json& messages, const QString& id) {
  for (const Json& m : messages)
    if (jsonString(m, "id") == id) return true;
  return false;
}

int indexOfId(const Json& messages, const QString& id) {
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (jsonString(messages[i], "id") == id) return int(i);
  return -1;
}

}  // namespace

FeedPlace::FeedPlace(FeedGeometry* geometry, OpenChatFace chat, PlaceFacts facts,
                     BottomWatch* watch)
    : _geometry(geometry), _chat(std::move(chat)), _facts(std::move(facts)), _watch(watch) {}

FeedPlace::~FeedPlace() { *_alive = false; }

std::optional<QString>& FeedPlace::_awayAnchorId() { return _watch ? _watch->seenAtBottomId : _ownAwayAnchor; }

bool FeedPlace::_mounted() const {
  if (!_facts.mounted) return true;
  bool mounted = false;
  safely("mounted", [&] { mounted = _facts.mounted(); });
  return mounted;
}

QString FeedPlace::_rowKey(const QString& messageId) const {
  return _facts.rowKeyOf ? _facts.rowKeyOf(messageId) : messageId;
}

std::function<int(const QString&)> FeedPlace::_messageOf() const {
  if (_facts.messageOfRow) return _facts.messageOfRow;
  // Row keys read as ids; the first message of an id.
  auto index = std::make_shared<QHash<QString, int>>();
  const Json& messages = _chat.messages();
  index->reserve(qsizetype(messages.size()));
  for (std::size_t i = messages.size(); i > 0; --i)
    if (auto id = jsonString(messages[i - 1], "id")) index->insert(*id, int(i - 1));
  return [index](const QString& key) { return index->value(key, -1); };
}

void FeedPlace::_later(std::function<void()> step) {
  auto run = [weak = std::weak_ptr<bool>(_alive), step = std::move(step)] {
    if (weak.lock()) safely("step after the frame", step);
  };
  if (_geometry)
    _geometry->afterFrame(std::move(run));
  else
    QTimer::singleShot(0, std::move(run));
}

QCoro::Task<> FeedPlace::_pause(std::chrono::milliseconds length) {
  if (wait) {
    auto w = wait(length);
    co_await std::move(w);
  } else {
    co_await QCoro::sleepFor(length);
  }
}

// ---- Scrolling to a row ---------------------------------------------------------

std::optional<qreal> FeedPlace::_topOf(const QString& key) const {
  const FeedGeometry* g = _geometry;
  if (!g || !g->hasPosition()) return std::nullopt;
  const auto rect = g->rowRect(key == kUnreadLine ? key : _rowKey(key));
  if (!rect) return std::nullopt;
  // The viewport's upper edge in list coordinates.
  const qreal viewTop = g->listHeight() - g->offset() - g->viewportHeight();
  const qreal top = rect->top() - viewTop;
  if (!std::isfinite(top)) return std::nullopt;
  return top;
}

void FeedPlace::_scrollTo(const QString& target, std::function<qreal(qreal)> place, int attempts,
                          std::optional<int> generation) {
  const int gen = generation ? *generation : _scrollSeq + 1;
  _scrollSeq = gen;
  _autoScrolling = true;
  Noted noted;
  if (_chat) noted = {_chat.chatId(), _chat.messagesRevision(), _chat.focusSerial()};
  _later([this, target, place = std::move(place), attempts, gen, noted] {
    _scrollStep(target, place, attempts, gen, noted);
  });
}

void FeedPlace::_scrollStep(QString target, std::function<qreal(qreal)> place, int attempts, int gen,
                            Noted noted) {
  FeedGeometry* g = _geometry;
  const OpenChatFace& s = _chat;
  const bool current = _mounted() && g && g->hasPosition() && attempts > 0 && s &&
                       s.chatId() == noted.chatId && s.messagesRevision() == noted.revision &&
                       s.focusSerial() == noted.focus && _scrollSeq == gen;
  auto stop = [&] {
    if (_scrollSeq == gen) _autoScrolling = false;
  };
  if (!current) return stop();

  const qreal offset = g->offset(), viewport = g->viewportHeight();
  const qreal top = std::max<qreal>(0, g->maxOffset());
  auto again = [&](qreal to) {
    g->jumpTo(std::clamp<qreal>(to, 0, top));
    _later([this, target, place, attempts, gen, noted] { _scrollStep(target, place, attempts - 1, gen, noted); });
    g->requestFrame();
  };

  if (const auto at = _topOf(target)) {
    qreal wanted = offset;
    if (place) {
      const qreal p = place(viewport);
      if (std::isfinite(p)) wanted = std::clamp<qreal>(offset + p - *at, 0, top);
    }
    if (std::abs(wanted - offset) >= 1) return again(wanted);
    return stop();
  }

  // Not laid out: a page towards it.
  const Json& messages = s.messages();
  std::optional<QString> id = target;
  if (target == kUnreadLine) {
    id.reset();
    if (_facts.unreadFrom) id = _facts.unreadFrom();
  }
  const int f = id ? indexOfId(messages, *id) : -1;
  int lowest = -1;
  if (f >= 0) {
    const auto messageOf = _messageOf();
    for (const QString& key : g->laidOutKeys()) {
      if (key == kUnreadLine) continue;
      const int i = messageOf(key);
      if (i >= 0 && std::size_t(i) < messages.size() && (lowest < 0 || i < lowest)) lowest = i;
    }
  }
  if (f < 0 || lowest < 0 || lowest >= f) {
    if (offset >= top) return stop();
    return again(offset + kPageStep * viewport);
  }
  if (offset <= 0) return stop();
  again(offset - kPageStep * viewport);
}

// ---- Jumping to a message -----------------------------------------------------------

void FeedPlace::_toFocus(int misses, int passes) {
  const OpenChatFace& s = _chat;
  if (!s || !s.focusId() || !_mounted()) return;
  const QString target = *s.focusId();
  if (hasId(s.messages(), target)) {
    s.setFocusId(std::nullopt);
    if (_facts.setHighlightId) _facts.setHighlightId(target);
    if (_facts.rebuild) _facts.rebuild();
    _scrollTo(target, [](qreal viewport) { return kFocusAt * viewport; }, kAttempts);
    platform::quietly(_unhighlight(target, ++_highlightSerial));
    return;
  }
  if (s.olderFailed()) return;  // a retry from the "older" row goes on
  if (!s.moreOlder() || passes >= kMaxPasses || misses >= kMaxMisses) {
    s.setFocusId(std::nullopt);
    return;
  }
  platform::quietly(_focusOlder(target, misses, passes));
}

QCoro::Task<> FeedPlace::_unhighlight(QString target, int serial) {
  std::weak_ptr<bool> alive = _alive;
  co_await _pause(kHighlight);
  if (!alive.lock() || serial != _highlightSerial || !_mounted()) co_return;
  if (_facts.highlightId && _facts.highlightId() != target) co_return;
  if (_facts.setHighlightId) _facts.setHighlightId(std::nullopt);
  if (_facts.rebuild) _facts.rebuild();
}

// Loads the page before the loaded messages and waits a moment; whether the
// list grew, or none when the screen, the chat, the load generation, the focus
// request or `still` changed meanwhile.
QCoro::Task<std::optional<bool>> FeedPlace::_olderPage(
    std::function<bool(const OpenChatFace&)> still) {
  std::weak_ptr<bool> alive = _alive;
  const OpenChatFace s = _chat;
  if (!s) co_return std::nullopt;
  const std::size_t count = s.messages().size();
  const auto chatId = s.chatId();
  const quint64 load = s.loadGen();
  const int focus = s.focusSerial();
  auto older = s.loadOlder();
  co_await std::move(older);
  if (!alive.lock() || !s) co_return std::nullopt;
  auto pause = _pause(kAfterLoad);
  co_await std::move(pause);
  if (!alive.lock() || !s || !_mounted()) co_return std::nullopt;
  if (s.chatId() != chatId || s.loadGen() != load || s.focusSerial() != focus ||
      (still && !still(s)))
    co_return std::nullopt;
  co_return s.messages().size() > count;
}

QCoro::Task<> FeedPlace::_focusOlder(QString target, int misses, int passes) {
  std::weak_ptr<bool> alive = _alive;
  auto page = _olderPage([target](const OpenChatFace& s) { return s.focusId() == target; });
  const std::optional<bool> grew = co_await std::move(page);
  if (!grew || !alive.lock()) co_return;
  _toFocus(*grew ? 0 : misses + 1, passes + 1);
}

// ---- The place of a chat ---------------------------------------------------------------

void FeedPlace::_openPlace(int passes, int misses) {
  const OpenChatFace& s = _chat;
  if (!s) return;
  const Json& messages = s.messages();
  if (s.takeOpenedFromNotice()) {
    for (std::size_t i = messages.size(); i > 0; --i) {
      const Json& m = messages[i - 1];
      if (isUser(m)) continue;
      if (auto id = jsonString(m, "id")) {
        s.setFocusId(*id);
        break;
      }
    }
  }
  if (s.focusId()) return _toFocus();

  std::optional<QString> firstUnread;
  const auto unreadSeq = s.unreadFromSeq();
  if (unreadSeq) {
    for (const Json& m : messages) {
      if (isUser(m) || jsonWhole(m, "seq").value_or(0) < *unreadSeq) continue;
      if ((firstUnread = jsonString(m, "id"))) break;
    }
  }
  std::optional<OpenChatFace::KeptPlace> kept;
  if (const auto chat = _facts.shownChatId ? _facts.shownChatId() : s.chatId())
    kept = s.keptPlace(*chat);
  const bool keptLoaded = kept && hasId(messages, kept->key);

  bool needsOlder = false;
  if (s.moreOlder()) {
    if (unreadSeq) {
      const auto firstLoaded = messages.empty() ? std::nullopt : jsonWhole(messages[0], "seq");
      needsOlder = firstLoaded && *unreadSeq < *firstLoaded;
    } else {
      needsOlder = kept && !keptLoaded;
    }
  }
  _placeNeedsOlder = needsOlder;

  if (!needsOlder) {
    if (firstUnread) {
      if (_facts.setUnreadFrom) _facts.setUnreadFrom(firstUnread);
      if (_facts.rebuild) _facts.rebuild();
      s.clearUnreadFromSeq();
      _scrollTo(kUnreadLine, [](qreal viewport) { return kFocusAt * viewport; }, kAttempts);
    } else if (keptLoaded) {
      const qreal top = kept->top;
      _scrollTo(kept->key, [top](qreal) { return top; }, kAttempts);
    } else {
      const int gen = ++_scrollSeq;
      _autoScrolling = true;
      _later([this, gen] {
        if (_geometry && _geometry->hasPosition()) {
          _geometry->jumpTo(0);
          _watchAway();
        }
        _later([this, gen] {
          if (_mounted() && _scrollSeq == gen) _autoScrolling = false;
        });
      });
    }
    return;
  }
  if (!s.olderFailed() && passes < kMaxPasses && misses < kMaxMisses)
    platform::quietly(_placeOlder(passes, misses));
}

QCoro::Task<> FeedPlace::_placeOlder(int passes, int misses) {
  std::weak_ptr<bool> alive = _alive;
  auto page = _olderPage({});
  const std::optional<bool> grew = co_await std::move(page);
  if (!grew || !alive.lock()) co_return;
  _openPlace(passes + 1, *grew ? 0 : misses + 1);
}

void FeedPlace::_keepPlace(const std::optional<QString>& chatId) {
  FeedGeometry* g = _geometry;
  const OpenChatFace& s = _chat;
  if (!chatId || !s || !g || !g->hasPosition()) return;
  if (g->offset() <= kBottomZone) {
    s.forgetPlace(*chatId);
    return;
  }
  const Json& messages = s.messages();
  const qreal viewTop = g->listHeight() - g->offset() - g->viewportHeight();
  std::optional<OpenChatFace::KeptPlace> best;
  const auto messageOf = _messageOf();
  for (const QString& key : g->laidOutKeys()) {
    if (key == kUnreadLine) continue;
    // Message rows are keyed by their ids ("#" + position only for a repeated
    // id); the session may already hold the next chat's messages when the
    // place of the one being left is kept, so the key is taken, not looked up.
    const int i = messageOf(key);
    if (i < 0) continue;
    std::optional<QString> id;
    if (!key.startsWith(u'#')) id = key;
    else if (std::size_t(i) < messages.size()) id = jsonString(messages[std::size_t(i)], "id");
    const auto rect = g->rowRect(key);
    if (!id || !rect) continue;
    const qreal top = rect->top() - viewTop;
    if (!std::isfinite(top) || top + rect->height() <= 0) continue;
    if (!best || top < best->top) best = OpenChatFace::KeptPlace{*id, top};
  }
  if (best) s.keepPlace(*chatId, *best);
}

// ---- Away from the newest end ---------------------------------------------------------

int FeedPlace::_newBelow() const {
  const auto& anchor = _watch ? _watch->seenAtBottomId : _ownAwayAnchor;
  if (!anchor) return 0;
  const Json& messages = _chat.messages();
  int at = -1;
  for (std::size_t i = messages.size(); i > 0; --i)
    if (jsonString(messages[i - 1], "id") == *anchor) {
      at = int(i - 1);
      break;
    }
  if (at < 0) return 0;
  int count = 0;
  for (std::size_t i = std::size_t(at) + 1; i < messages.size(); ++i)
    if (!isUser(messages[i])) ++count;
  return count;
}

void FeedPlace::_setAway(const AwayState& state) {
  if (state == _awayState) return;
  _awayState = state;
  if (_facts.awayChanged) _facts.awayChanged(state);
}

void FeedPlace::_watchAway() {
  const OpenChatFace& s = _chat;
  const bool live = s.replying();
  auto& anchor = _awayAnchorId();
  FeedGeometry* g = _geometry;
  if (!g || !g->hasPosition()) {
    anchor.reset();
    return _setAway({false, 0, false, live});
  }
  const qreal x = g->offset();
  if (x < kBottomZone) {
    anchor.reset();
  } else if (!anchor) {
    const Json& messages = s.messages();
    if (!messages.empty()) anchor = jsonString(messages.back(), "id");
  }
  _setAway({x > kAwayAt, _newBelow(), anchor.has_value(), live});
}

void FeedPlace::_scheduleAwaySync() {
  if (_awaySyncQueued) return;
  _awaySyncQueued = true;
  _later([this] {
    _awaySyncQueued = false;
    if (_mounted()) _watchAway();
  });
}

void FeedPlace::_toLatest() {
  FeedGeometry* g = _geometry;
  if (!g || !g->hasPosition()) return;
  const int gen = ++_scrollSeq;
  _autoScrolling = true;
  g->animateTo(0, kToLatest, [weak = std::weak_ptr<bool>(_alive), this, gen] {
    if (!weak.lock()) return;
    if (_scrollSeq == gen) _autoScrolling = false;
    if (!_mounted() || !_chat) return;
    if (const auto chat = _chat.chatId()) _chat.forgetPlace(*chat);
  });
}

}  // namespace feed
