#include "feed/feed_anchor.h"

#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <exception>

namespace feed {

namespace {

constexpr qreal kHeldSlack = 0.5;  // a held row must move more than this to cause a jump

template <class F>
void safely(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    qWarning("feed anchor: %s failed: %s", what, e.what());
  } catch (...) {
    qWarning("feed anchor: %s failed", what);
  }
}

// Runs `step` after the geometry's next frame, or from a zero timer without
// one; never once `alive` is gone.
void afterFrame(FeedGeometry* geometry, const std::shared_ptr<bool>& alive, std::function<void()> step) {
  auto run = [weak = std::weak_ptr<bool>(alive), step = std::move(step)] {
    if (weak.lock()) safely("step after the frame", step);
  };
  if (geometry)
    geometry->afterFrame(std::move(run));
  else
    QTimer::singleShot(0, std::move(run));
}

}  // namespace

// ---- FeedAnchor ---------------------------------------------------------------

FeedAnchor::FeedAnchor(FeedGeometry* geometry) : _geometry(geometry) {}

FeedAnchor::~FeedAnchor() { *_alive = false; }

void FeedAnchor::setGeometry(FeedGeometry* geometry) {
  if (geometry == _geometry) return;
  const bool had = _geometry != nullptr;
  _geometry = geometry;
  if (!had) return;
  // Rows, the held one and the growth belong to the old view.
  _reporters.clear();
  _byRow.clear();
  _held.reset();
  _grown = 0;
}

void FeedAnchor::grew(qreal delta) {
  if (!std::isfinite(delta) || delta == 0) return;
  _grown = std::clamp<qreal>(_grown + delta, -1e9, 1e9);
  if (_resetQueued) return;
  _resetQueued = true;
  afterFrame(_geometry, _alive, [this] {
    _grown = 0;
    _resetQueued = false;
  });
}

FeedAnchor::Token FeedAnchor::registerRow(const QString& anchorKey, const QString& rowKey) {
  const Token token = ++_nextToken;
  for (Reporter& r : _reporters) {
    if (r.key != anchorKey) continue;
    r.rowKey = rowKey;
    r.token = token;
    return token;
  }
  _reporters.push_back(Reporter{anchorKey, rowKey, token});
  return token;
}

void FeedAnchor::unregisterRow(const QString& anchorKey, Token token) {
  auto it = std::find_if(_reporters.begin(), _reporters.end(),
                         [&](const Reporter& r) { return r.key == anchorKey && r.token == token; });
  if (it != _reporters.end()) _reporters.erase(it);
}

void FeedAnchor::rowAttached(const QString& anchorKey, const QString& rowKey) {
  rowDetached(rowKey);
  _byRow.insert(rowKey, {anchorKey, registerRow(anchorKey, rowKey)});
}

void FeedAnchor::rowDetached(const QString& rowKey) {
  auto it = _byRow.find(rowKey);
  if (it == _byRow.end()) return;
  unregisterRow(it->first, it->second);
  _byRow.erase(it);
}

std::optional<qreal> FeedAnchor::_top(const QString& anchorKey) const {
  if (!_geometry) return std::nullopt;
  for (const Reporter& r : _reporters)
    if (r.key == anchorKey) return _geometry->farEdge(r.rowKey);
  return std::nullopt;
}

bool FeedAnchor::hold(FeedGeometry& geometry, const QSet<QString>& skip, qreal fallback) {
  if (!geometry.hasPosition()) return false;
  if (!_geometry) _geometry = &geometry;
  const qreal offset = geometry.offset(), viewport = geometry.viewportHeight();
  if (!std::isfinite(offset) || !std::isfinite(viewport)) return false;
  const Reporter* best = nullptr;
  qreal bestTop = 0;
  for (const Reporter& r : _reporters) {
    if (skip.contains(r.key)) continue;
    const auto top = geometry.farEdge(r.rowKey);
    if (!top || !std::isfinite(*top) || *top < offset || *top > offset + viewport) continue;
    if (!best || *top > bestTop) {
      best = &r;
      bestTop = *top;
    }
  }
  if (!best) return false;
  _held = *best;
  _heldAt = bestTop;
  _goneShift = std::isfinite(fallback) ? fallback : 0;
  const quint64 serial = ++_holdSerial;
  afterFrame(&geometry, _alive, [this, serial] { _check(serial); });
  return true;
}

// After the frame: a held row no layout has released moves the feed itself.
void FeedAnchor::_check(quint64 serial) {
  if (serial != _holdSerial || !_held) return;
  const auto moved = _heldMoved();
  // A row that is gone without a change of the content's size leaves nothing
  // to correct.
  if (!moved || moved->gone || std::abs(moved->shift) <= kHeldSlack || !_geometry) return;
  FeedGeometry& g = *_geometry;
  if (!g.hasPosition()) return;
  const qreal to = std::clamp<qreal>(g.offset() + moved->shift, 0, std::max<qreal>(0, g.maxOffset()));
  jumping = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{jumping};
  g.jumpTo(to);
}

qreal FeedAnchor::_take() {
  const qreal grown = _grown;
  _grown = 0;
  return grown;
}

std::optional<FeedAnchor::Moved> FeedAnchor::_heldMoved() {
  if (!_held) return std::nullopt;
  const Reporter held = *_held;
  _held.reset();
  std::optional<qreal> now;
  if (_geometry) now = _geometry->farEdge(held.rowKey);
  if (!now || !std::isfinite(*now)) return Moved{_goneShift, true};
  return Moved{*now - _heldAt, false};
}

// ---- AnchoredFeedPhysics --------------------------------------------------------

qreal AnchoredFeedPhysics::adjust(qreal oldOffset, qreal newOffset, qreal minOffset, qreal maxOffset) const {
  qreal base = newOffset;
  const auto held = _anchor._heldMoved();
  const qreal grown = _anchor._take();
  const qreal shift = held ? held->shift + (held->gone ? grown : 0) : grown;
  if (shift == 0 || !std::isfinite(shift) || !std::isfinite(base) || newOffset <= kBottomZone) return base;
  if (!(minOffset <= maxOffset)) return base;
  // A held row's movement is all that changed below it, the view's own
  // corrections of this layout included: it counts from the old offset.
  if (held && !held->gone && std::isfinite(oldOffset)) base = oldOffset;
  return std::clamp(base + shift, minOffset, maxOffset);
}

// ---- Bottom rows ------------------------------------------------------------------

std::optional<BottomRow> bottomRowOf(FeedEntryKind kind) {
  switch (kind) {
    case FeedEntryKind::message: return BottomRow::message;
    case FeedEntryKind::day: return BottomRow::day;
    case FeedEntryKind::live: return BottomRow::live;
    case FeedEntryKind::retry: return BottomRow::retry;
    case FeedEntryKind::approvals: return BottomRow::approvals;
    case FeedEntryKind::waiting: return BottomRow::waiting;
    default: return std::nullopt;
  }
}

namespace {

const QString kRetry = QStringLiteral("retry");
const QString kWaiting = QStringLiteral("waiting");
const QString kApprovals = QStringLiteral("approvals");
const QString kMsg = QStringLiteral("m:");
const QString kDay = QStringLiteral("d:");

// Ids of the last `n` messages (those with a text id).
QSet<QString> lastIds(const Json& messages, std::size_t n) {
  QSet<QString> out;
  const std::size_t size = messages.size();
  for (std::size_t i = size; i > 0 && size - i < n; --i)
    if (auto id = jsonString(messages[i - 1], "id")) out.insert(*id);
  return out;
}

}  // namespace

BottomWatch::BottomWatch(FeedAnchor& anchor) : _anchor(anchor) {}

BottomWatch::~BottomWatch() { *_alive = false; }

void BottomWatch::_later(FeedGeometry* geometry, std::function<void()> step) {
  afterFrame(geometry, _alive, std::move(step));
}

void BottomWatch::switched() {
  rowHeights.clear();
  seenAtBottomId.reset();
}

void BottomWatch::watch(const BottomInputs& in) {
  static const Json none = Json::array();
  const Json& messages = in.messages && in.messages->is_array() ? *in.messages : none;
  FeedGeometry* geometry = in.geometry ? in.geometry : _anchor.geometry();
  const bool away = geometry && geometry->hasPosition() && geometry->offset() > kBottomZone;
  auto awaySync = [&] {
    if (scheduleAwaySync) scheduleAwaySync();
  };

  // A chat opened, or the first sight of one: nothing is new, nothing moves.
  if (in.chatId != watchedChatId || (!seenLastId && !seenLiveId && !seenWaiting && in.lastId)) {
    watchedChatId = in.chatId;
    seenLiveId = in.liveId;
    seenLastId = in.lastId;
    seenRetry = in.retry;
    seenWaiting = in.waiting;
    seenAtBottomId.reset();
    sentByMe = false;
    freshIds.clear();
    freshDayIds.clear();
    watchedIds = lastIds(messages, kWatched);
    if (messages.empty()) liveHeight = 0;
    return;
  }

  if (in.liveId && in.liveId != seenLiveId) liveFresh = true;
  const bool liveGone = seenLiveId && in.liveId != seenLiveId;
  if (in.liveId != seenLiveId) awaySync();

  qreal shrink = liveGone ? liveHeight + kGap : 0;
  QSet<QString> skip;
  if (seenRetry && !in.retry) shrink += _goneHeight(kRetry);
  if (seenWaiting && !in.waiting) shrink += _goneHeight(kWaiting);

  if (in.lastId) {
    const bool changed = in.lastId != seenLastId;
    QStringList arrivals;
    if (changed) {
      if (!seenAtBottomId && away) seenAtBottomId = seenLastId;
      awaySync();
      // New messages: back from the last one to the first watched one.
      for (std::size_t i = messages.size(); i > 0 && arrivals.size() < kArrivals; --i) {
        const auto id = jsonString(messages[i - 1], "id");
        if (!id) continue;
        if (watchedIds.contains(*id)) break;
        arrivals.push_back(*id);
      }
    }

    // Watched rows that left the tail are gone from below the reader; also
    // when the last message stayed (one above it was deleted).
    const QSet<QString> kept = lastIds(messages, kKept);
    for (const QString& id : std::as_const(watchedIds)) {
      if (kept.contains(id)) continue;
      skip.insert(kMsg + id);
      skip.insert(kDay + id);
      shrink += _goneHeight(kMsg + id) + _goneHeight(kDay + id);
    }

    if (changed) {
      bool userArrived = false;
      for (std::size_t i = messages.size(), n = 0; i > 0 && n < std::size_t(arrivals.size()); --i, ++n)
        if (jsonString(messages[i - 1], "role") == QStringLiteral("user")) {
          userArrived = true;
          break;
        }
      if (userArrived && sentByMe) {
        _later(geometry, [this] {
          if (toLatest) toLatest();
        });
      } else {
        freshIds = QSet<QString>(arrivals.cbegin(), arrivals.cend());
        freshDayIds = freshIds;
      }
      if (userArrived) sentByMe = false;
    }

    watchedIds = lastIds(messages, kWatched);
    for (auto it = rowHeights.begin(); it != rowHeights.end();) {
      if (it.key() != kRetry && it.key() != kWaiting && !watchedIds.contains(it.key().mid(2)))
        it = rowHeights.erase(it);
      else
        ++it;
    }
  } else if (!in.lastId) {
    watchedIds.clear();
    for (auto it = rowHeights.begin(); it != rowHeights.end();) {
      if (it.key() != kRetry && it.key() != kWaiting)
        it = rowHeights.erase(it);
      else
        ++it;
    }
  }

  if (shrink > 0) {
    const bool held = away && _anchor.hold(*geometry, skip, -shrink);
    if (!held) _anchor.grew(-shrink);
  }

  if (liveGone) liveHeight = 0;
  if (in.retry && !seenRetry) retryFresh = true;
  if (in.waiting && !seenWaiting) waitingFresh = true;

  seenLiveId = in.liveId;
  seenLastId = in.lastId;
  seenRetry = in.retry;
  seenWaiting = in.waiting;

  // The rows of this build take their −12 start in the next frame.
  if (liveFresh || retryFresh || waitingFresh || !freshIds.isEmpty() || !freshDayIds.isEmpty()) {
    _later(geometry, [this] {
      liveFresh = retryFresh = waitingFresh = false;
      freshIds.clear();
      freshDayIds.clear();
    });
  }
}

qreal BottomWatch::_goneHeight(const QString& key) {
  auto it = rowHeights.find(key);
  if (it == rowHeights.end()) return 0;
  const qreal h = *it;
  rowHeights.erase(it);
  return std::isfinite(h) ? h + kGap : 0;
}

void BottomWatch::_noteSize(const QString& prefix, const QString& id, qreal height) {
  if (!watchedIds.contains(id) || !std::isfinite(height)) return;
  rowHeights.insert(prefix + id, height);
}

void BottomWatch::_bottomGrew(qreal delta) {
  _anchor.grew(delta);
  if (scheduleAwaySync) scheduleAwaySync();
}

std::optional<qreal> BottomWatch::initialHeightOf(BottomRow row, const QString& id) const {
  bool fresh = false;
  switch (row) {
    case BottomRow::message: fresh = freshIds.contains(id); break;
    case BottomRow::day: fresh = freshDayIds.contains(id); break;
    case BottomRow::live: fresh = liveFresh; break;
    case BottomRow::retry: fresh = retryFresh; break;
    case BottomRow::waiting: fresh = waitingFresh; break;
    case BottomRow::approvals: break;
  }
  if (fresh) return kNewRow;
  return std::nullopt;
}

void BottomWatch::onGrow(BottomRow row, const QString& id, bool isLast, qreal delta, qreal height) {
  if (!std::isfinite(delta)) return;
  switch (row) {
    case BottomRow::message:
      if (!isLast && !freshIds.contains(id)) return;
      freshIds.remove(id);
      break;
    case BottomRow::day:
      if (!isLast && !freshDayIds.contains(id)) return;
      freshDayIds.remove(id);
      break;
    case BottomRow::live:
      liveFresh = false;
      if (std::isfinite(height)) liveHeight = height;
      break;
    case BottomRow::retry: retryFresh = false; break;
    case BottomRow::waiting: waitingFresh = false; break;
    case BottomRow::approvals: break;
  }
  _bottomGrew(delta);
}

void BottomWatch::onSize(BottomRow row, const QString& id, qreal height) {
  if (!std::isfinite(height)) return;
  switch (row) {
    case BottomRow::message: _noteSize(kMsg, id, height); break;
    case BottomRow::day: _noteSize(kDay, id, height); break;
    // The streamed reply's last height is what vanishes when it ends.
    case BottomRow::live: liveHeight = height; break;
    case BottomRow::retry: rowHeights.insert(kRetry, height); break;
    case BottomRow::waiting: rowHeights.insert(kWaiting, height); break;
    case BottomRow::approvals: rowHeights.insert(kApprovals, height); break;
  }
}

}  // namespace feed
