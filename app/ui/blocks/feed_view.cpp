#include "ui/blocks/feed_view.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPicture>
#include <QScrollBar>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QToolTip>
#include <QWheelEvent>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include "ui/kit/keyboard.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_tokens.h"

namespace feed {

namespace {

constexpr qreal kExtent = 750;         // laid out beyond each edge of the viewport
constexpr qreal kSearchExtent = 1200;  // the same while search hits are shown
constexpr qreal kBottomZone = 48;      // within it the view follows the newest end
constexpr qreal kLine = 20;            // one wheel line, one arrow key
constexpr qreal kPage = 0.9;           // of the viewport, per page key
constexpr qreal kMaxRow = 1e6;         // no row counts taller
constexpr qreal kDefaultEstimate = 40;
constexpr int kRestMs = 150;
constexpr int kTickMs = 16;
constexpr int kMaxWalks = 8;   // extent walks per round
constexpr int kMaxRounds = 3;  // walk + adjust rounds per pass

qreal sane(qreal v) { return std::isfinite(v) ? std::clamp<qreal>(v, 0, kMaxRow) : 0; }

template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    qWarning("feed view: %s failed: %s", what, e.what());
  } catch (...) {
    qWarning("feed view: %s failed", what);
  }
}

qint64 steadyMs() {
  static const QElapsedTimer started = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return started.elapsed();
}

// CSS ease-out.
const QEasingCurve& easeOut() {
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
  }();
  return curve;
}

QList<FeedView*>& liveViews() {
  static QList<FeedView*> views;
  return views;
}

FeedView::PaintingRow*& painting() {
  static FeedView::PaintingRow* row = nullptr;
  return row;
}

// Names the row being painted while it lives.
class PaintingScope {
 public:
  PaintingScope(FeedView* view, const QString& key) : _row{view, key}, _saved(painting()) { painting() = &_row; }
  ~PaintingScope() { painting() = _saved; }
  PaintingScope(const PaintingScope&) = delete;
  PaintingScope& operator=(const PaintingScope&) = delete;

 private:
  FeedView::PaintingRow _row;
  FeedView::PaintingRow* _saved;
};

// The accessible name of a message: the start of its text.
constexpr int kMessageNameChars = 500;

// The band behind a row that is marked (the focused message or the current
// search hit) or is one of the search hits.
struct FeedMarkStyle {
  QColor markedFill, hitFill, markedBorder;
  QColor ring;  // the keyboard focus ring: the kit buttons' one
  qreal borderWidth = 1;
  qreal outsetX = 8, outsetY = 4;  // beyond the row's block on each side
  qreal radius = 12;
  qreal ringWidth = 2, ringRadius = 8;  // the keyboard focus ring

  static FeedMarkStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    FeedMarkStyle s;
    s.markedFill = t.selected;
    s.hitFill = t.hover;
    s.markedBorder = t.border;
    s.ring = PressableStyle::of(w).focusRing;
    return s;
  }
};

}  // namespace

struct FeedView::Impl {
  explicit Impl(FeedView* view) : q(view) {}

  FeedView* q;
  RowSource source;

  struct Row {
    BlockPtr block;
    std::optional<qreal> last;  // block height at the last layout since made
    bool stale = false;         // make(entry, old) again before the next layout
    bool fresh = false;         // that make gets no old block (its colours are another theme's)
    bool placed = false;        // the block has a place on the viewport
    // The accessible name and text of the message, for the block at the size it had.
    mutable QString name, text;
    mutable const Block* namedBlock = nullptr;
    mutable QSizeF namedSize;
    const QString& accessibleName() const {
      accessibleText();
      return name;
    }
    const QString& accessibleText() const {
      if (namedBlock != block.get() || namedSize != block->lastSize()) {
        // A long reply's whole text is costly to gather on every frame.
        text = block->plainText();
        name = text.left(kMessageNameChars);
        namedBlock = block.get();
        namedSize = block->lastSize();
      }
      return text;
    }
  };
  struct Kept {
    qreal height = 0, width = -1;
  };
  QHash<QString, Row> rows;           // made rows
  const AppTokens* tokens = nullptr;  // the set in force at the last pass
  std::vector<Kept> kept;             // per entry: the measured height of a row dropped from the extent
  QSet<QString> appeared;             // new since the last pass; the offset has not counted them
  std::vector<qreal> h;               // counted height of each entry, with the gap
  mutable std::vector<qreal> prefix;  // prefix[i]: the heights above entry i
  mutable bool prefixDirty = true;
  qreal pendingShift = 0;  // from unmade rows that left the list below the viewport
  bool pinnedTop = false;  // the view stays at the oldest end while rows there are measured
  qreal width = -1;        // block width the counted heights are for
  qreal lastTotal = 0;

  struct Event {
    enum Kind { attach, size, grow, detach } kind;
    int index;
    FeedEntry entry;
    qreal delta = 0, height = 0;
  };
  std::vector<Event> events;
  std::vector<QString> goneKeys;  // made rows that left the list; told after the next pass

  std::vector<std::function<void()>> steps;
  std::vector<std::function<void()>> doneQueue;
  bool inPass = false, again = false, needLayout = true;
  std::vector<BlockPtr> retired;  // blocks made anew in this pass (see made)
  QTimer frameTimer, animTimer, restTimer;

  struct Anim {
    qreal from = 0, to = 0;
    qint64 start = 0, ms = 1;
    std::function<void()> done;
    QEasingCurve curve = easeOut();
  };
  std::optional<Anim> anim;
  std::function<qint64()> clock;

  std::optional<QPointF> mouse;  // viewport coordinates
  QString hoverKey, hoverRow, pressedKey;
  std::function<void()> hoverExit;  // the hovered target's exit

  // Accessible nodes of painted rows (row coordinates), by row key; the node
  // interfaces made so far by full key.
  QHash<QString, std::vector<AccessibleNode>> nodes;
  mutable QHash<QString, QAccessible::Id> nodeIds;

  // The text selection.
  FeedSelection selection;
  QSet<QString> selectedRows;           // rows whose blocks hold a part of it
  QHash<QString, QString> droppedText;  // texts of rows dropped while it exists
  std::function<QString(const FeedEntry&)> rowText;
  std::optional<QPointF> pressAt, dragAt;  // the left press; the pointer since
  std::function<void(QPointF d)> drag;  // the pressed target moves with the pointer
  std::function<void()> dragEnd;        // and hears when the button is let go
  QPointF dragFrom;
  std::optional<TextPoint> pressPoint;
  bool selecting = false;      // the press became a drag
  bool wordSelected = false;   // a double click selected a word: its release keeps it
  bool secondaryOnSelection = false;
  QTimer selectionScroll;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  bool userScrolling = false, syncingBar = false;
  qreal notified = 0;

  // ---- geometry ----

  int count() const { return q->_list ? int(q->_list->entries.size()) : 0; }
  qreal viewportH() const { return q->viewport()->height(); }
  qreal viewportW() const { return q->viewport()->width(); }
  qreal extent() const { return q->_list && q->_list->searchHits ? kSearchExtent : kExtent; }
  bool ready() const { return q->_list && viewportW() > 0 && viewportH() > 0; }

  QRectF column() const {
    const qreal vw = viewportW();
    const qreal lw = q->_list ? q->_list->width : 0;
    const qreal cw = lw > 0 && std::isfinite(lw) ? std::min(vw, lw) : vw;
    return QRectF((vw - cw) / 2, 0, cw, viewportH());
  }
  qreal pad() const {
    const qreal p = q->_list ? q->_list->pad : 0;
    return std::isfinite(p) ? std::clamp<qreal>(p, 0, column().width() / 2) : 0;
  }
  qreal blockWidth() const { return std::max<qreal>(1, column().width() - 2 * pad()); }

  void ensurePrefix() const {
    if (!prefixDirty && prefix.size() == h.size() + 1) return;
    prefix.resize(h.size() + 1);
    prefix[0] = 0;
    for (std::size_t i = 0; i < h.size(); ++i) prefix[i + 1] = prefix[i] + h[i];
    prefixDirty = false;
  }
  qreal total() const {
    ensurePrefix();
    return prefix.back();
  }
  qreal maxOffset() const { return std::max<qreal>(0, total() - viewportH()); }
  // The viewport's upper edge in list coordinates.
  qreal viewTop(qreal offset) const { return total() - offset - viewportH(); }

  // Rows that meet [top, bottom) in list coordinates; first > last when none.
  std::pair<int, int> rowsIn(qreal top, qreal bottom) const {
    ensurePrefix();
    const int n = int(h.size());
    if (n == 0 || bottom <= top) return {0, -1};
    const int first =
        int(std::upper_bound(prefix.begin() + 1, prefix.end(), top) - (prefix.begin() + 1));
    const int last =
        int(std::lower_bound(prefix.begin(), prefix.begin() + n, bottom) - prefix.begin()) - 1;
    return {first, std::min(last, n - 1)};
  }
  std::pair<int, int> extentRows(qreal offset) const {
    const qreal top = viewTop(offset);
    return rowsIn(top - extent(), top + viewportH() + extent());
  }
  std::pair<int, int> visibleRows() const {
    const qreal top = viewTop(q->_offset);
    return rowsIn(top, top + viewportH());
  }
  int rowAt(QPointF viewportPoint) const {
    const qreal y = viewportPoint.y() + viewTop(q->_offset);
    if (y < 0 || y >= total()) return -1;
    const auto [first, last] = rowsIn(y, std::nextafter(y, y + 1));
    return first <= last ? first : -1;
  }

  const Row* laidOutRow(int i) const {
    if (i < 0 || i >= count()) return nullptr;
    auto it = rows.constFind(q->_list->entries[std::size_t(i)].key);
    return it != rows.cend() && it->last ? &*it : nullptr;
  }
  int indexOf(const QString& key) const { return q->_list ? q->_list->indexOf(key) : -1; }

  // The block's rectangle of row i in list coordinates.
  QRectF blockRect(int i) const {
    ensurePrefix();
    const qreal bh = std::max<qreal>(0, h[std::size_t(i)] - kRowGap);
    return QRectF(column().left() + pad(), prefix[std::size_t(i)] + kRowGap / 2, blockWidth(), bh);
  }
  QRectF onScreen(const QRectF& listRect) const {
    return listRect.translated(0, -viewTop(q->_offset));
  }

  qreal estimateFor(const FeedEntry& e, const Kept* measured = nullptr) const {
    if (measured && measured->width >= 0 && measured->width == width) return measured->height;
    if (!source.estimate) return kDefaultEstimate;
    qreal v = kDefaultEstimate;
    guarded("estimate", [&] { v = sane(source.estimate(e, width)); });
    return v;
  }

  // ---- rows ----

  void wire(const BlockPtr& block) {
    block->changed = [self = QPointer<FeedView>(q)](bool relayout) {
      if (!self) return;
      if (relayout)
        self->requestFrame();
      else
        self->viewport()->update();
    };
    block->areaChanged = [self = QPointer<FeedView>(q), row = block.get()](const QRectF& rowArea) {
      if (!self) return;
      Impl& d = *self->_d;
      for (auto it = d.rows.begin(); it != d.rows.end(); ++it) {
        if (it->block.get() != row) continue;
        const int i = d.indexOf(it.key());
        if (!d.laidOutRow(i)) break;
        const QRectF r = d.onScreen(d.blockRect(i));
        self->viewport()->update(rowArea.translated(r.topLeft()).toAlignedRect().adjusted(-1, -1, 1, 1));
        return;
      }
      self->viewport()->update();
    };
  }
  void unplace(Row& row) {
    if (row.placed && row.block) row.block->place(q->viewport(), std::nullopt);
    row.placed = false;
  }
  void release(Row& row) {
    unplace(row);
    if (row.block) {
      row.block->changed = nullptr;
      row.block->areaChanged = nullptr;
    }
  }

  Row* made(int i) {
    const FeedEntry& e = q->_list->entries[std::size_t(i)];
    auto it = rows.find(e.key);
    if (it != rows.end()) {
      if (it->stale) {
        it->stale = false;
        const BlockPtr old = it->fresh ? nullptr : it->block;
        it->fresh = false;
        BlockPtr next;
        if (source.make) guarded("make", [&] { next = source.make(e, old); });
        if (next && next != it->block) {
          release(*it);
          // Lives out the pass: the new block takes its shapes as it lays out.
          retired.push_back(std::move(it->block));
          it->block = std::move(next);
          wire(it->block);
        }
      }
      return &*it;
    }
    if (!source.make) return nullptr;
    BlockPtr block;
    guarded("make", [&] { block = source.make(e, nullptr); });
    if (!block) return nullptr;
    wire(block);
    ++q->_rowsMade;
    kept[std::size_t(i)] = {};
    Row row;
    row.block = std::move(block);
    return &*rows.insert(e.key, std::move(row));
  }

  // ---- setList ----

  void relist(const std::shared_ptr<const FeedList>& old) {
    ensurePrefix();
    const qreal oldTotal = prefix.back();
    const qreal offset = q->_offset;
    if (width < 0) width = blockWidth();
    static const std::vector<FeedEntry> none;
    const auto& ne = q->_list ? q->_list->entries : none;
    const auto& oe = old && h.size() == old->entries.size() ? old->entries : none;
    const std::size_t n = ne.size(), on = oe.size();

    // Keys kept at both ends need no lookups (the usual change is at the newest end).
    std::size_t head = 0;
    while (head < n && head < on && ne[head].key == oe[head].key) ++head;
    std::size_t tail = 0;
    while (tail < n - head && tail < on - head && ne[n - 1 - tail].key == oe[on - 1 - tail].key)
      ++tail;

    std::vector<qreal> nh(n);
    std::vector<Kept> nk(n);
    for (std::size_t i = 0; i < head; ++i) {
      nh[i] = h[i];
      nk[i] = kept[i];
    }
    for (std::size_t i = 0; i < tail; ++i) {
      nh[n - 1 - i] = h[on - 1 - i];
      nk[n - 1 - i] = kept[on - 1 - i];
    }
    TextMap<int> oldMiddle, newMiddle;
    oldMiddle.reserve(on - head - tail);
    for (std::size_t j = head; j < on - tail; ++j) oldMiddle.insert_or_assign(oe[j].key, int(j));
    newMiddle.reserve(n - head - tail);
    for (std::size_t i = head; i < n - tail; ++i) {
      const QString& key = ne[i].key;
      newMiddle.insert_or_assign(key, int(i));
      if (auto it = oldMiddle.find(key); it != oldMiddle.end()) {
        nh[i] = h[std::size_t(it->second)];
        nk[i] = kept[std::size_t(it->second)];
      } else {
        nh[i] = estimateFor(ne[i]) + kRowGap;
        appeared.insert(key);
      }
    }
    for (std::size_t j = head; j < on - tail; ++j) {
      const QString& key = oe[j].key;
      if (newMiddle.contains(key)) continue;
      if (auto it = rows.find(key); it != rows.end()) {
        release(*it);
        rows.erase(it);
        goneKeys.push_back(key);
      } else if (!appeared.remove(key) && offset > kBottomZone && oldTotal - prefix[j] <= offset) {
        pendingShift -= h[j];
      }
    }
    if (!old) {  // a first list: nothing was counted before
      appeared.clear();
      pendingShift = 0;
    }
    h = std::move(nh);
    kept = std::move(nk);
    prefixDirty = true;
    pinnedTop = false;  // rows put before the oldest end do not pull the view up
    for (Row& row : rows) row.stale = true;
  }

  // ---- the layout pass ----

  void reestimate() {
    const qreal bw = blockWidth();
    if (bw == width) return;
    ensurePrefix();
    const qreal offset = q->_offset;
    qreal below = 0, shift = 0;
    width = bw;
    for (int i = count() - 1; i >= 0; --i) {
      const FeedEntry& e = q->_list->entries[std::size_t(i)];
      const qreal prev = h[std::size_t(i)];
      if (!rows.contains(e.key)) {
        const qreal next = estimateFor(e, &kept[std::size_t(i)]) + kRowGap;
        if (offset > kBottomZone && below + prev <= offset && !appeared.contains(e.key))
          shift += next - prev;
        h[std::size_t(i)] = next;
      }
      below += prev;
    }
    prefixDirty = true;
    q->_offset += shift;
  }

  // Appeared rows not laid out count now: below the viewport they move the offset.
  void settleAppeared(bool outsideExtentOnly) {
    if (appeared.isEmpty()) return;
    std::vector<int> idx;
    idx.reserve(std::size_t(appeared.size()));
    for (auto it = appeared.begin(); it != appeared.end();) {
      if (const int i = indexOf(*it); i >= 0) {
        idx.push_back(i);
        ++it;
      } else {
        it = appeared.erase(it);
      }
    }
    std::sort(idx.begin(), idx.end(), std::greater<int>());
    const auto [first, last] = extentRows(q->_offset);
    const qreal t = total();
    for (int i : idx) {
      if (outsideExtentOnly && i >= first && i <= last) continue;
      const qreal o = q->_offset;
      if (o > kBottomZone && t - prefix[std::size_t(i)] <= o) q->_offset = o + h[std::size_t(i)];
      appeared.remove(q->_list->entries[std::size_t(i)].key);
    }
  }

  // Makes and lays out the rows in the extent until it stands.
  void walk() {
    for (int round = 0; round < kMaxWalks; ++round) {
      ensurePrefix();
      const auto [first, last] = extentRows(q->_offset);
      if (first > last) return;
      bool changed = false;
      qreal o = q->_offset;
      qreal below = total() - prefix[std::size_t(last) + 1];
      for (int i = last; i >= first; --i) {
        const FeedEntry& e = q->_list->entries[std::size_t(i)];
        const qreal prev = h[std::size_t(i)];
        qreal now = prev;
        bool reported = false, laid = false;
        if (Row* row = made(i)) {
          Block& b = *row->block;
          if (b.dirty() || b.lastWidth() != width || !row->last) {
            const qreal bh = sane(b.size(width).height());
            ++q->_layouts;
            laid = true;
            now = bh + kRowGap;
            if (!row->last) {
              events.push_back({Event::attach, i, e});
              std::optional<qreal> h0;
              if (source.initialHeight)
                guarded("initialHeight", [&] { h0 = source.initialHeight(e); });
              if (h0 && std::isfinite(*h0) && std::abs(*h0) <= kMaxRow) {
                reported = true;
                row->last = *h0;
              }
            } else {
              reported = true;
            }
            events.push_back({Event::size, i, e, 0, bh});
            if (row->last && *row->last != bh)
              events.push_back({Event::grow, i, e, bh - *row->last, bh});
            row->last = bh;
          }
        }
        const bool fresh = laid && appeared.remove(e.key);
        const qreal seen = fresh ? 0 : prev;
        if (laid && !reported && now != seen && o > kBottomZone && below + prev <= o)
          o += now - seen;
        if (now != prev) {
          h[std::size_t(i)] = now;
          changed = true;
          prefixDirty = true;
        }
        below += now;
      }
      q->_offset = o;
      if (!changed) return;
    }
  }

  void dropOutside() {
    if (rows.isEmpty()) return;
    const auto [first, last] = extentRows(q->_offset);
    for (auto it = rows.begin(); it != rows.end();) {
      const int i = indexOf(it.key());
      if (i >= first && i <= last) {
        ++it;
        continue;
      }
      if (it->last && i >= 0) kept[std::size_t(i)] = Kept{*it->last, width};
      if (selection.active()) droppedText.insert(it.key(), it->block->plainText());
      release(*it);
      if (i >= 0) events.push_back({Event::detach, i, q->_list->entries[std::size_t(i)]});
      it = rows.erase(it);
    }
  }

  void runEvents() {
    std::vector<QString> gone;
    gone.swap(goneKeys);
    std::vector<Event> evs;
    evs.swap(events);
    std::stable_sort(evs.begin(), evs.end(),
                     [](const Event& a, const Event& b) { return a.index < b.index; });
    for (const QString& key : gone)
      if (source.detached) guarded("detached", [&] { source.detached(key); });
    for (const Event& ev : evs) {
      switch (ev.kind) {
        case Event::attach:
          if (source.attached) guarded("attached", [&] { source.attached(ev.entry); });
          break;
        case Event::size:
          if (source.onSize) guarded("onSize", [&] { source.onSize(ev.entry, ev.height); });
          break;
        case Event::grow:
          if (source.onGrow)
            guarded("onGrow", [&] { source.onGrow(ev.entry, ev.delta, ev.height); });
          break;
        case Event::detach:
          if (source.detached) guarded("detached", [&] { source.detached(ev.entry.key); });
          break;
      }
    }
  }

  void stepAnimation() {
    if (!anim) return;
    const qint64 now = clock ? clock() : steadyMs();
    const qreal t = std::clamp<qreal>(qreal(now - anim->start) / qreal(anim->ms), 0, 1);
    const qreal o = anim->from + (anim->to - anim->from) * anim->curve.valueForProgress(t);
    q->_offset = std::clamp<qreal>(o, 0, maxOffset());
    if (t >= 1) {
      if (anim->done) doneQueue.push_back(std::move(anim->done));
      anim.reset();
      animTimer.stop();
    }
  }

  void stopAnimation() {
    if (!anim) return;
    auto done = std::move(anim->done);
    anim.reset();
    animTimer.stop();
    if (done) guarded("animation done", done);
  }

  // Rows are built with the colours of the theme in force: after a switch the
  // made rows are made anew (rows outside the extent are made when they come).
  void followTheme() {
    const AppTokens* now = &AppTokens::of(q);
    if (now == tokens) return;
    if (tokens)
      for (Row& row : rows) row.stale = row.fresh = true;
    tokens = now;
  }

  void pass() {
    if (inPass) {
      again = true;
      return;
    }
    inPass = true;
    needLayout = false;
    followTheme();
    stepAnimation();
    if (ready()) {
      for (int round = 0; round < kMaxRounds; ++round) {
        const qreal before = q->_offset;
        reestimate();
        if (pendingShift != 0) {
          if (q->_offset > kBottomZone) q->_offset += pendingShift;
          pendingShift = 0;
        }
        settleAppeared(true);
        walk();
        settleAppeared(false);
        dropOutside();
        runEvents();
        if (!q->_list) break;  // a callback took the list away
        const qreal walked = q->_offset;
        const qreal top = maxOffset();
        qreal next = std::clamp<qreal>(q->_offset, 0, top);
        const qreal t = total();
        if (t != lastTotal) {
          lastTotal = t;
          if (q->adjustOffset) {
            qreal answer = next;
            guarded("adjustOffset", [&] { answer = q->adjustOffset(before, next, 0, top); });
            if (std::isfinite(answer)) next = std::clamp<qreal>(answer, 0, top);
          }
        }
        if (pinnedTop && !anim) next = top;
        q->_offset = next;
        // What the pass moved to keep the content in place moves a running
        // animation's ends with it.
        if (anim && anim->to > kBottomZone && next != before) {
          anim->from += next - before;
          anim->to += next - before;
        }
        if (next == walked && !needLayout) break;
      }
      const qreal top = maxOffset();
      pinnedTop = top > 0 && q->_offset >= top - 0.5;
    } else {
      runEvents();
      q->_offset = std::clamp<qreal>(q->_offset, 0, maxOffset());
    }
    placeLive();
    syncBar();
    refreshHover();
    retired.clear();
    inPass = false;
    notify();
    std::vector<std::function<void()>> done;
    done.swap(doneQueue);
    for (auto& d : done) guarded("animation done", d);
    std::vector<std::function<void()>> run;
    run.swap(steps);
    for (auto& step : run) guarded("after frame", step);
    if (again || needLayout) {
      again = false;
      q->requestFrame();
    }
  }

  void placeLive() {
    if (rows.isEmpty()) return;
    const auto [first, last] = ready() ? visibleRows() : std::pair<int, int>{0, -1};
    for (auto it = rows.begin(); it != rows.end(); ++it) {
      const int i = indexOf(it.key());
      if (it->last && i >= first && i <= last) {
        it->block->place(q->viewport(), onScreen(blockRect(i)));
        it->placed = true;
      } else {
        unplace(*it);
      }
    }
  }

  void syncBar() {
    QScrollBar* bar = q->verticalScrollBar();
    syncingBar = true;
    const int top = qRound(maxOffset());
    bar->setRange(0, top);
    bar->setPageStep(std::max(1, int(viewportH())));
    bar->setSingleStep(int(kLine));
    bar->setValue(std::clamp(qRound(maxOffset() - q->_offset), 0, top));
    syncingBar = false;
  }

  void notify() {
    if (q->_offset == notified) return;
    notified = q->_offset;
    const qreal o = notified;
    if (q->_onScroll) guarded("scrolled", [&] { q->_onScroll(o); });
    Q_EMIT q->offsetChanged(o);
  }

  // ---- offset ----

  void setOffset(qreal o) {
    if (!std::isfinite(o)) return;
    o = std::clamp<qreal>(o, 0, maxOffset());
    pinnedTop = maxOffset() > 0 && o >= maxOffset() - 0.5;
    if (o == q->_offset) return;
    q->_offset = o;
    q->requestFrame();
    if (!inPass) {
      syncBar();
      notify();
    }
  }

  void userScroll(qreal o) {
    stopAnimation();
    // Set first: the offset's listeners see the user's scroll already running.
    userScrolling = true;
    setOffset(o);
    if (!q->verticalScrollBar()->isSliderDown()) restTimer.start();
  }

  // ---- pointer ----

  std::optional<Hit> hitAt(QPointF p) const {
    const int i = rowAt(p);
    const Row* row = laidOutRow(i);
    if (!row) return std::nullopt;
    const QRectF r = onScreen(blockRect(i));
    std::optional<Hit> hit = row->block->hitTest(p - r.topLeft());
    if (hit) hit->rect.translate(r.topLeft());
    return hit;
  }

  // ---- selection ----

  QString textNow(const QString& key) const {
    auto it = rows.constFind(key);
    if (it != rows.cend()) return it->block->plainText();
    return droppedText.value(key);
  }
  std::optional<FeedSelection::Ends> ends() const {
    return selection.ordered([this](const QString& key) { return indexOf(key); });
  }
  void selectionMoved() {
    q->viewport()->update();
    if (q->selectionChanged) guarded("selectionChanged", [&] { q->selectionChanged(); });
  }
  void extendTo(QPointF p) {
    const auto at = q->textPointAt(p);
    if (!at) return;
    if (selection.focus() == at) return;
    selection.extend(*at, textNow(at->key));
    selectionMoved();
  }
  // Puts each painted row's part of the selection into its block.
  void selectRow(int i, Block& block, const std::optional<FeedSelection::Ends>& e) {
    const QString& key = q->_list->entries[std::size_t(i)].key;
    if (!e && !selectedRows.contains(key)) return;
    const auto range = e ? FeedSelection::rangeIn(*e, i, block.selectionLength()) : std::nullopt;
    if (range) {
      block.setSelection(range->first, range->second);
      selectedRows.insert(key);
    } else if (selectedRows.remove(key)) {
      block.setSelection(0, 0);
    }
  }

  // ---- assistive technology ----

  static QStringList nodeKeysOf(const QString& row, const std::vector<AccessibleNode>& list) {
    QStringList keys;
    QHash<QString, int> seen;
    for (const AccessibleNode& n : list) {
      const int k = ++seen[n.key];
      keys << row + u'/' + n.key + (k > 1 ? QStringLiteral("#%1").arg(k) : QString());
    }
    return keys;
  }
  void noteNodes(const QString& row, std::vector<AccessibleNode> list) {
    auto it = nodes.find(row);
    if (it == nodes.end() && list.empty()) return;
    const bool same = it != nodes.end() && nodeKeysOf(row, *it) == nodeKeysOf(row, list);
    if (list.empty()) {
      if (it != nodes.end()) nodes.erase(it);
    } else {
      nodes.insert(row, std::move(list));
    }
    if (!same) nodesMoved();
  }
  // Drops the nodes of rows that are no longer made, and the interfaces of nodes gone.
  void pruneNodes() {
    bool gone = false;
    for (auto it = nodes.begin(); it != nodes.end();) {
      if (rows.contains(it.key())) {
        ++it;
      } else {
        it = nodes.erase(it);
        gone = true;
      }
    }
    if (gone) nodesMoved();
    if (nodeIds.isEmpty()) return;
    const QStringList live = q->accessibleKeys();
    for (auto it = nodeIds.begin(); it != nodeIds.end();) {
      if (live.contains(it.key())) {
        ++it;
        continue;
      }
      if (it.key() == toldFocus) {
        // A reader reads the next focus against this one, which must still answer then
        // (Orca says nothing of a focus whose last one is gone): it hears of the view meanwhile.
        toldFocus.clear();
        if (q->hasFocus()) {
          QAccessibleEvent event(q, QAccessible::Focus);
          QAccessible::updateAccessibility(&event);
        }
      }
      if (QAccessible::accessibleInterface(*it)) QAccessible::deleteAccessibleInterface(*it);
      it = nodeIds.erase(it);
    }
  }
  void nodesMoved() {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(q->viewport(), QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
  }
  // Positions in a row's node list of the children of the node at `at` (-1:
  // the row's top level): each child's span skips its own children.
  static std::vector<int> childrenOf(const std::vector<AccessibleNode>& list, int at) {
    std::vector<int> out;
    const int size = int(list.size());
    const int end = at < 0 ? size : std::min(size, at + 1 + std::max(0, list[std::size_t(at)].span));
    for (int j = at + 1; j < end; j += 1 + std::max(0, list[std::size_t(j)].span)) out.push_back(j);
    return out;
  }
  // The position of the innermost node holding the one at `at`; -1: none.
  static int parentOf(const std::vector<AccessibleNode>& list, int at) {
    for (int i = at - 1; i >= 0; --i)
      if (i + list[std::size_t(i)].span >= at) return i;
    return -1;
  }
  // The node's row, its list and its position there.
  struct Place {
    QString row;
    const std::vector<AccessibleNode>* list = nullptr;
    int at = -1;
  };
  Place placeOf(const QString& full) const {
    const qsizetype slash = full.lastIndexOf(u'/');
    if (slash < 0) return {};
    const QString row = full.left(slash);
    const auto it = nodes.constFind(row);
    if (it == nodes.constEnd()) return {};
    const qsizetype i = nodeKeysOf(row, *it).indexOf(full);
    if (i < 0) return {};
    return {row, &*it, int(i)};
  }
  // The row key and the node of a full key.
  std::pair<QString, const AccessibleNode*> nodeOf(const QString& full) const {
    const qsizetype slash = full.lastIndexOf(u'/');
    if (slash < 0) return {};
    const QString row = full.left(slash);
    const auto it = nodes.constFind(row);
    if (it == nodes.constEnd()) return {};
    const QStringList keys = nodeKeysOf(row, *it);
    const qsizetype i = keys.indexOf(full);
    if (i < 0) return {};
    return {row, &(*it)[std::size_t(i)]};
  }

  // ---- keyboard focus ----
  QString focusRow;      // the message with the keyboard focus; empty: none yet
  int focusStop = -1;    // its stop with the focus; -1: the message itself
  // The reading caret of assistive technology in a message's text; a message
  // other than caretRow reads from its start.
  QString caretRow;
  int caret = 0;
  bool announceQueued = false;
  bool announceOnPaint = false;
  QString toldFocus;     // the node a reader was last told holds the focus
  bool walking = false;  // the walk itself is moving the focus

  bool focusWithin() const {
    QWidget* f = QApplication::focusWidget();
    return f && (f == q || q->viewport()->isAncestorOf(f));
  }
  bool rowFocused(const QString& key) const { return !focusRow.isEmpty() && key == focusRow && focusWithin(); }
  // Positions in the row's node list of its stops; `fresh` paints first, so
  // that parts shown only to the focused row are there.
  std::vector<int> stopsOf(const QString& row, bool fresh = true) {
    if (fresh && q->isVisible()) q->viewport()->repaint();
    std::vector<int> out;
    const auto it = nodes.constFind(row);
    if (it == nodes.constEnd()) return out;
    for (std::size_t i = 0; i < it->size(); ++i)
      if ((*it)[i].focusable()) out.push_back(int(i));
    return out;
  }
  const AccessibleNode* stopNode(const QString& row, int stop) {
    if (stop < 0) return nullptr;
    const std::vector<int> stops = stopsOf(row);
    if (std::size_t(stop) >= stops.size()) return nullptr;
    return &nodes.find(row)->at(std::size_t(stops[std::size_t(stop)]));
  }
  QString stopKey(const QString& row, int stop) {
    if (stop < 0) return row + QStringLiteral("/message");
    const std::vector<int> stops = stopsOf(row, false);
    const auto it = nodes.constFind(row);
    if (std::size_t(stop) >= stops.size() || it == nodes.constEnd()) return {};
    return nodeKeysOf(row, *it)[stops[std::size_t(stop)]];
  }
  // The focusable widgets of a hosted widget, in its children's order.
  static QList<QWidget*> focusables(QWidget* host) {
    QList<QWidget*> out;
    if (!host) return out;
    QList<QWidget*> all{host};
    all += host->findChildren<QWidget*>();
    for (QWidget* w : all)
      if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) out << w;
    return out;
  }
  // The widget of `host` after (before) `current`; none given: its first (last).
  static QWidget* focusableIn(QWidget* host, QWidget* current, bool next) {
    const QList<QWidget*> list = focusables(host);
    if (list.isEmpty()) return nullptr;
    if (!current) return next ? list.first() : list.last();
    const qsizetype i = list.indexOf(current);
    if (i < 0) return nullptr;
    const qsizetype to = next ? i + 1 : i - 1;
    return to >= 0 && to < list.size() ? list[to] : nullptr;
  }
  void focusOn(QWidget* w, Qt::FocusReason reason) {
    walking = true;
    w->setFocus(reason);
    walking = false;
  }
  // The message the feed enters at: the one it had while that is in view, else
  // the newest one in view.
  void pickRow() {
    const QStringList shown = q->visibleKeys();
    if (shown.isEmpty()) return;
    if (!shown.contains(focusRow)) {
      focusRow = shown.last();
      focusStop = -1;
    }
  }
  // Scrolls the least that shows [top, top + height) of the row (row coordinates).
  void show(const QString& key, qreal top, qreal height) {
    const auto r = q->rowOnScreen(key);
    if (!r) return;
    const qreal vh = viewportH();
    const qreal y = r->top() + top;
    if (y >= 0 && y + height <= vh) return;
    const qreal align = (y < 0 || height > vh) ? 0 : 1;
    if (const auto to = q->offsetShowing(key, top, std::min(height, vh), align)) q->jumpTo(*to);
  }
  void showFocus() {
    if (focusRow.isEmpty()) return;
    q->layoutNow();
    if (const AccessibleNode* n = stopNode(focusRow, focusStop)) {
      show(focusRow, n->rect.top(), n->rect.height());
    } else if (const auto r = q->rowOnScreen(focusRow)) {
      show(focusRow, 0, r->height());
    }
    q->viewport()->update();
    announce();
  }
  // Tells the node with the focus after the events queued now: Qt tells of the
  // view itself once its focusInEvent returns, and the last word is the node's.
  void announce() {
    if (!QAccessible::isActive() || announceQueued) return;
    announceQueued = true;
    QMetaObject::invokeMethod(
        q,
        [self = QPointer<FeedView>(q)] {
          if (!self) return;
          self->_d->announceQueued = false;
          if (!self->hasFocus()) return;
          QAccessibleInterface* i = self->accessibleInterface(self->focusedNodeKey());
          // A row not painted yet (after a jump) has no node: it is told once painted.
          self->_d->announceOnPaint = !i;
          if (!i) return;
          self->_d->toldFocus = self->focusedNodeKey();
          QAccessibleEvent event(i, QAccessible::Focus);
          QAccessible::updateAccessibility(&event);
        },
        Qt::QueuedConnection);
  }
  // ---- the reading caret ----
  // The row of a node with text and where that text starts in its message's.
  std::optional<std::pair<QString, int>> textBase(const QString& key) const {
    const Place at = placeOf(key);
    if (!at.list) return std::nullopt;
    if (at.at == 0 && (*at.list)[0].role == QAccessible::ListItem) return std::pair(at.row, 0);
    const auto r = q->accessibleTextRange(key);
    if (!r) return std::nullopt;
    return std::pair(at.row, r->first);
  }
  const Block* rowBlock(const QString& row) const {
    const auto it = rows.constFind(row);
    return it != rows.constEnd() && it->block ? it->block.get() : nullptr;
  }
  // The line of the character at `offset` in a row's text: the bottom of its painted line.
  // A line break between blocks (`parted`) ends the line before it.
  std::optional<qreal> lineOf(const Block& block, int offset, bool parted = false) const {
    const auto c = block.caretAt(offset, parted);
    return c ? std::optional<qreal>(c->bottom.y()) : std::nullopt;
  }
  // Moves the caret of the focused message by a character or a word.
  bool moveCaret(bool forward, bool word) {
    const QString key = q->focusedNodeKey();
    const QString text = q->accessibleText(key);
    if (text.isEmpty()) return false;
    const int from = caretRow == focusRow ? std::clamp(caret, 0, int(text.size())) : 0;
    QTextBoundaryFinder finder(word ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(from);
    int to = from;
    for (;;) {
      const qsizetype next = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
      if (next < 0) break;
      to = int(next);
      // A word step lands on the start of a word (or the text's end), never on punctuation.
      if (!word || to == text.size() || to == 0) break;
      if ((finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) && text[to].isLetterOrNumber()) break;
    }
    placeCaret(key, to);
    return true;
  }
  // Moves it to the start of the painted line above (below); false on the first (last) line.
  bool moveCaretByLine(bool down) {
    const QString key = q->focusedNodeKey();
    const int length = int(q->accessibleText(key).size());
    if (length == 0) return false;
    const int from = caretRow == focusRow ? std::clamp(caret, 0, length) : 0;
    const auto line = q->accessibleLineAt(key, from);
    if (!line) return false;
    if (down ? line->second >= length : line->first <= 0) return false;
    const auto to = down ? line : q->accessibleLineAt(key, line->first - 1);
    if (!to) return false;
    placeCaret(key, down ? to->second : to->first);
    return true;
  }
  void placeCaret(const QString& key, int to) {
    caretRow = focusRow;
    caret = to;
    if (const Block* b = rowBlock(focusRow))
      if (const auto c = b->caretAt(caret, false)) show(focusRow, c->bottom.y() - c->lineHeight, c->lineHeight);
    if (QAccessible::isActive())
      if (QAccessibleInterface* i = q->accessibleInterface(key)) {
        QAccessibleTextCursorEvent event(i, caret);
        QAccessible::updateAccessibility(&event);
      }
  }
  // Leaves the feed for the widget after (before) it in the window's chain.
  bool leave(bool next) {
    focusStop = -1;
    QWidget* w = next ? q->nextInFocusChain() : q->previousInFocusChain();
    while (w && w != q) {
      const bool inside = q->isAncestorOf(w);
      if (!inside && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
        focusOn(w, next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
      }
      w = next ? w->nextInFocusChain() : w->previousInFocusChain();
    }
    focusOn(q, Qt::OtherFocusReason);
    showFocus();
    return true;
  }
  void press(const AccessibleNode& n) {
    QRect anchor;
    if (const auto r = q->rowOnScreen(focusRow)) {
      const QRectF at = n.rect.translated(r->topLeft());
      anchor = QRect(q->viewport()->mapToGlobal(at.topLeft().toPoint()), at.size().toSize());
    }
    if (n.pressAt) {
      auto f = n.pressAt;  // may repaint the view and drop the node
      guarded("key press", [&] { f(anchor.center(), anchor); });
    } else if (n.press) {
      auto f = n.press;
      guarded("key press", f);
    }
  }

  void refreshHover() {
    QString key, rowKey;
    Qt::CursorShape shape = Qt::ArrowCursor;
    std::optional<Hit> hit;
    if (mouse && ready()) {
      const int i = rowAt(*mouse);
      if (laidOutRow(i)) rowKey = q->_list->entries[std::size_t(i)].key;
      if ((hit = hitAt(*mouse))) {
        key = hit->key;
        shape = hit->cursor;
      }
    }
    if (key != hoverKey || rowKey != hoverRow) {
      hoverKey = key;
      hoverRow = rowKey;
      q->viewport()->update();
      if (auto exit = std::exchange(hoverExit, nullptr)) guarded("exit", exit);
      if (hit) {
        hoverExit = hit->exit;
        if (auto enter = hit->enter) {
          const QPoint global = q->viewport()->mapToGlobal(mouse->toPoint());
          guarded("enter", [&] { enter(q->viewport(), global); });
        }
      }
    }
    if (shape != cursor) {
      cursor = shape;
      if (shape == Qt::ArrowCursor)
        q->viewport()->unsetCursor();
      else
        q->viewport()->setCursor(shape);
    }
  }
};

// ---- accessibility ----

namespace {

// A cell of a painted table; row -1 holds the column headers.
class FeedCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  FeedCell(FeedView* view, QString table, int row, int column)
      : _view(view), _table(std::move(table)), _row(row), _column(column) {}

  bool isValid() const override { return _cells() != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return _view ? _view->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return _view ? _view->accessibleInterface(_table) : nullptr; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    const QStringList* cells = _cells();
    return cells && t == QAccessible::Name ? cells->value(_column) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  // Cells are not painted one by one: each stands where its table does.
  QRect rect() const override {
    const auto r = _view ? _view->accessibleRect(_table) : std::nullopt;
    return r ? *r : QRect();
  }
  QAccessible::Role role() const override { return _row < 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) s.invalid = true;
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface && _row >= 0) return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
  }

  bool isSelected() const override { return false; }
  QList<QAccessibleInterface*> columnHeaderCells() const override;
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return _column; }
  int rowIndex() const override { return _row; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

 private:
  const QStringList* _cells() const {
    const AccessibleNode* n = _view ? _view->accessibleNode(_table) : nullptr;
    if (!n || !n->table || _column < 0 || _column >= n->table->columns.size()) return nullptr;
    if (_row < 0) return &n->table->columns;
    return std::size_t(_row) < n->table->rows.size() ? &n->table->rows[std::size_t(_row)] : nullptr;
  }

  QPointer<FeedView> _view;
  QString _table;
  int _row, _column;
};

// A node a painted part gave; it reads the view's last paint on every question.
class FeedNode : public QAccessibleInterface,
                 public QAccessibleActionInterface,
                 public QAccessibleTextInterface,
                 public QAccessibleHyperlinkInterface,
                 public QAccessibleTableInterface {
 public:
  FeedNode(FeedView* view, QString key) : _view(view), _key(std::move(key)) {}
  ~FeedNode() override {
    for (QAccessible::Id id : std::as_const(_cellIds))
      if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
  }
  FeedNode(const FeedNode&) = delete;
  FeedNode& operator=(const FeedNode&) = delete;

  bool isValid() const override { return _node() != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return _view ? _view->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i)
      if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
    return nullptr;
  }
  QAccessibleInterface* parent() const override {
    if (!_view) return nullptr;
    const QString up = _view->accessibleParent(_key);
    return up.isEmpty() ? QAccessible::queryAccessibleInterface(_view->viewport()) : _view->accessibleInterface(up);
  }
  // A table's cells, the header row first; then the nodes inside it (a
  // table's links).
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || !_view) return nullptr;
    const int cells = _cellCount();
    if (index < cells) {
      const int columns = int(_table()->columns.size());
      return cell(index / columns - 1, index % columns);
    }
    const QStringList keys = _view->accessibleChildren(_key);
    return index - cells < keys.size() ? _view->accessibleInterface(keys[index - cells]) : nullptr;
  }
  int childCount() const override {
    return _cellCount() + (_view ? int(_view->accessibleChildren(_key).size()) : 0);
  }
  int indexOfChild(const QAccessibleInterface* c) const override {
    for (int i = 0; c && i < childCount(); ++i)
      if (child(i) == c) return i;
    return -1;
  }
  QString text(QAccessible::Text t) const override {
    const AccessibleNode* n = _node();
    if (!n) return {};
    // A paragraph or heading reads as its text alone: a reader says a name beside the text twice.
    if (t == QAccessible::Name)
      return n->role == QAccessible::Paragraph || n->role == QAccessible::Heading ? QString() : n->name;
    if (t == QAccessible::Description) return n->description;
    if (t == QAccessible::Value) return n->value;
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const auto r = _view ? _view->accessibleRect(_key) : std::nullopt;
    return r ? *r : QRect();
  }
  QAccessible::Role role() const override {
    const AccessibleNode* n = _node();
    return n ? n->role : QAccessible::NoRole;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const AccessibleNode* n = _node();
    if (!n) {
      s.invalid = true;
      return s;
    }
    const QRect onScreen(_view->viewport()->mapToGlobal(QPoint(0, 0)), _view->viewport()->size());
    if (!onScreen.intersects(rect())) s.offscreen = true;
    s.focusable = n->focusable() || n->role == QAccessible::ListItem;
    if (!n->text.isEmpty()) s.readOnly = s.multiLine = true;
    s.focused = _view->hasFocus() && _view->focusedNodeKey() == _key;
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    const AccessibleNode* n = _node();
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    // A message, a paragraph, a heading and a node with a text of its own read
    // as text: a reader walks them by characters, words, sentences and lines.
    if (t == QAccessible::TextInterface && n &&
        (n->role == QAccessible::ListItem || n->role == QAccessible::Paragraph || n->role == QAccessible::Heading ||
         !n->text.isEmpty()))
      return static_cast<QAccessibleTextInterface*>(this);
    // A link says where in its message's text it stands.
    if (t == QAccessible::HyperlinkInterface && n && n->role == QAccessible::Link)
      return static_cast<QAccessibleHyperlinkInterface*>(this);
    if (t == QAccessible::TableInterface && n && n->table) return static_cast<QAccessibleTableInterface*>(this);
    return nullptr;
  }

  // ---- the text of a message (a reading caret, no selection of its own) ----
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return _view ? _view->accessibleCaret(_key) : 0; }
  void setCursorPosition(int position) override {
    if (_view) _view->setAccessibleCaret(_key, position);
  }
  // Lines are the painted ones; words, sentences and characters the text's own.
  // (Qt's own walk never ends at the text's end, where a caret often stands.)
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    const QString all = _text();
    const auto [s, e] = _spanAt(all, offset, type);
    *start = s;
    *end = e;
    return all.mid(s, e - s);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    const QString all = _text();
    const int at = _spanAt(all, offset, type).first;
    if (at <= 0) {
      *start = *end = -1;
      return {};
    }
    return textAtOffset(at - 1, type, start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    const QString all = _text();
    const int at = _spanAt(all, offset, type).second;
    if (at >= all.size()) {
      *start = *end = -1;
      return {};
    }
    return textAtOffset(at, type, start, end);
  }
  QString text(int start, int end) const override {
    const QString all = _text();
    start = std::clamp(start, 0, int(all.size()));
    end = end < 0 ? int(all.size()) : std::clamp(end, start, int(all.size()));
    return all.mid(start, end - start);
  }
  int characterCount() const override { return int(_text().size()); }
  QRect characterRect(int offset) const override {
    return _view ? _view->accessibleCharacterRect(_key, offset) : QRect();
  }
  int offsetAtPoint(const QPoint& point) const override {
    return _view ? _view->accessibleOffsetAt(_key, point) : -1;
  }
  void scrollToSubstring(int, int) override {}
  // No attributes: one run over the whole text (an empty run at each offset
  // made Orca drop a line's last letter).
  QString attributes(int offset, int* start, int* end) const override {
    const int count = characterCount();
    if (offset < 0 || offset > count) {
      *start = *end = -1;
      return {};
    }
    *start = 0;
    *end = count;
    return {};
  }

  // ---- a link ----
  // Its words and address; where it stands in the text of what holds it.
  QString anchor() const override {
    const AccessibleNode* n = _node();
    return !n ? QString() : n->inText.isEmpty() ? n->name : n->inText;
  }
  QString anchorTarget() const override {
    const AccessibleNode* n = _node();
    return !n ? QString() : n->href.isEmpty() ? n->description : n->href;
  }
  int startIndex() const override { return _inParent().first; }
  int endIndex() const override { return _inParent().second; }

  // ---- a table (nothing in it is selected) ----
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    const AccessibleTable* t = _table();
    if (!t || row < 0 || column < 0 || std::size_t(row) >= t->rows.size() || column >= t->columns.size())
      return nullptr;
    return cell(row, column);
  }
  int selectedCellCount() const override { return 0; }
  QList<QAccessibleInterface*> selectedCells() const override { return {}; }
  QString columnDescription(int column) const override {
    const AccessibleTable* t = _table();
    return t ? t->columns.value(column) : QString();
  }
  QString rowDescription(int row) const override {
    const AccessibleTable* t = _table();
    return t && row >= 0 && std::size_t(row) < t->rows.size() ? t->rows[std::size_t(row)].value(0) : QString();
  }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  int columnCount() const override {
    const AccessibleTable* t = _table();
    return t ? int(t->columns.size()) : 0;
  }
  int rowCount() const override {
    const AccessibleTable* t = _table();
    return t ? int(t->rows.size()) : 0;
  }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

  // The cell at `row` (-1: the header) and `column`, made once.
  QAccessibleInterface* cell(int row, int column) const {
    const qint64 at = (qint64(row) << 32) | quint32(column);
    if (const auto it = _cellIds.constFind(at); it != _cellIds.constEnd())
      if (QAccessibleInterface* i = QAccessible::accessibleInterface(*it)) return i;
    auto* made = new FeedCell(_view, _key, row, column);
    _cellIds.insert(at, QAccessible::registerAccessibleInterface(made));
    return made;
  }

  QStringList actionNames() const override {
    const AccessibleNode* n = _node();
    QStringList out;
    if (n && (n->press || n->pressAt)) out << pressAction();
    if (n && n->increase) out << increaseAction();
    if (n && n->decrease) out << decreaseAction();
    return out;
  }
  void doAction(const QString& name) override {
    const AccessibleNode* n = _node();
    if (!n) return;
    // Copied: the action may repaint the view and drop the node.
    std::function<void()> act = name == pressAction()      ? n->press
                                : name == increaseAction() ? n->increase
                                : name == decreaseAction() ? n->decrease
                                                           : std::function<void()>();
    if (!act && name == pressAction() && n->pressAt) {
      // Menus open at the node's rectangle on screen.
      const QRect at = rect();
      act = [f = n->pressAt, at] { f(at.center(), at); };
    }
    if (act) guarded("accessible action", act);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  const AccessibleNode* _node() const { return _view ? _view->accessibleNode(_key) : nullptr; }
  const AccessibleTable* _table() const {
    const AccessibleNode* n = _node();
    return n ? n->table.get() : nullptr;
  }
  int _cellCount() const {
    const AccessibleTable* t = _table();
    return t ? int(t->columns.size() * (qsizetype(t->rows.size()) + 1)) : 0;
  }
  QString _text() const { return _view ? _view->accessibleText(_key) : QString(); }
  // The item of a kind holding `offset` (at the end: the last one), as [from, to).
  std::pair<int, int> _spanAt(const QString& all, int offset, QAccessible::TextBoundaryType type) const {
    const int n = int(all.size());
    if (n == 0) return {0, 0};
    if (type == QAccessible::NoBoundary) return {0, n};
    const int at = std::clamp(offset, 0, n - 1);
    if (type == QAccessible::LineBoundary)
      if (const auto line = _view ? _view->accessibleLineAt(_key, at) : std::nullopt) return *line;
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
      const int from = int(all.lastIndexOf(u'\n', at - 1 < 0 ? 0 : at - 1)) + 1;
      const qsizetype stop = all.indexOf(u'\n', at);
      return {at > 0 && all[at - 1] == u'\n' ? at : std::min(from, at), stop < 0 ? n : int(stop) + 1};
    }
    const auto kind = type == QAccessible::WordBoundary       ? QTextBoundaryFinder::Word
                      : type == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence
                                                              : QTextBoundaryFinder::Grapheme;
    QTextBoundaryFinder finder(kind, all);
    finder.setPosition(at);
    int from = at;
    if (!finder.isAtBoundary()) {
      const qsizetype back = finder.toPreviousBoundary();
      from = back < 0 ? 0 : int(back);
    }
    finder.setPosition(at);
    const qsizetype next = finder.toNextBoundary();
    return {from, next < 0 || next <= at ? std::min(n, at + 1) : int(next)};
  }
  std::pair<int, int> _inParent() const {
    const auto [from, to] = _range();
    if (from < 0 || !_view) return {from, to};
    const QString up = _view->accessibleParent(_key);
    const auto at = up.isEmpty() ? std::nullopt : _view->accessibleTextRange(up);
    return at ? std::pair(from - at->first, to - at->first) : std::pair(from, to);
  }
  std::pair<int, int> _range() const {
    const auto r = _view ? _view->accessibleTextRange(_key) : std::nullopt;
    return r.value_or(std::pair(-1, -1));
  }

  QPointer<FeedView> _view;
  QString _key;
  mutable QHash<qint64, QAccessible::Id> _cellIds;
};

QList<QAccessibleInterface*> FeedCell::columnHeaderCells() const {
  auto* table = _view ? dynamic_cast<FeedNode*>(_view->accessibleInterface(_table)) : nullptr;
  if (!table || _row < 0) return {};
  return {table->cell(-1, _column)};
}

// The viewport: its widgets but those read inside a node, then the messages.
class FeedViewportAccessible : public QAccessibleWidget {
 public:
  FeedViewportAccessible(QWidget* viewport, FeedView* view)
      : QAccessibleWidget(viewport, QAccessible::Client), _view(view) {}

  int childCount() const override {
    return int(_own().size()) + (_view ? int(_view->accessibleChildren(QString()).size()) : 0);
  }
  QAccessibleInterface* child(int index) const override {
    const QList<QAccessibleInterface*> own = _own();
    if (index < 0) return nullptr;
    if (index < own.size()) return own[index];
    if (!_view) return nullptr;
    const QStringList keys = _view->accessibleChildren(QString());
    return index - own.size() < keys.size() ? _view->accessibleInterface(keys[index - own.size()]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* c) const override {
    if (!c) return -1;
    const QList<QAccessibleInterface*> own = _own();
    if (const qsizetype i = own.indexOf(const_cast<QAccessibleInterface*>(c)); i >= 0) return int(i);
    if (!_view) return -1;
    const QStringList keys = _view->accessibleChildren(QString());
    for (qsizetype i = 0; i < keys.size(); ++i)
      if (_view->accessibleInterface(keys[i]) == c) return int(own.size() + i);
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // The innermost node at the point: a message holds its parts.
    if (_view) {
      QString best;
      qint64 area = -1;
      for (const QString& key : _view->accessibleKeys())
        if (const auto r = _view->accessibleRect(key); r && r->contains(x, y)) {
          const qint64 a = qint64(r->width()) * r->height();
          if (area < 0 || a <= area) best = key, area = a;
        }
      if (!best.isEmpty()) return _view->accessibleInterface(best);
    }
    return QAccessibleWidget::childAt(x, y);
  }

 private:
  QList<QAccessibleInterface*> _own() const {
    QList<QAccessibleInterface*> out;
    for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
      QAccessibleInterface* c = QAccessibleWidget::child(i);
      if (c && !(_view && _view->readsInside(c->object()))) out << c;
    }
    return out;
  }

  QPointer<FeedView> _view;
};

// The feed views' viewports by address: the factory is asked about every
// object, also those of libraries built without RTTI (the web view's), which
// a cast must not touch.
QHash<const QObject*, QPointer<FeedView>>& feedViewports() {
  static QHash<const QObject*, QPointer<FeedView>> viewports;
  return viewports;
}

QAccessibleInterface* feedViewportFactory(const QString&, QObject* object) {
  const QPointer<FeedView> view = feedViewports().value(object);
  if (view && view->viewport() == object) return new FeedViewportAccessible(view->viewport(), view);
  return nullptr;
}

}  // namespace

QStringList FeedView::accessibleKeys() const {
  QStringList out;
  if (!_list) return out;
  for (const FeedEntry& e : _list->entries)
    if (const auto it = _d->nodes.constFind(e.key); it != _d->nodes.constEnd()) {
      const QStringList keys = Impl::nodeKeysOf(e.key, *it);
      // A hosted widget speaks for itself.
      for (std::size_t i = 0; i < it->size(); ++i)
        if (!(*it)[i].widget) out << keys[qsizetype(i)];
    }
  return out;
}

const AccessibleNode* FeedView::accessibleNode(const QString& key) const { return _d->nodeOf(key).second; }

std::optional<QRect> FeedView::accessibleRect(const QString& key) const {
  const auto [row, node] = _d->nodeOf(key);
  if (!node) return std::nullopt;
  const auto r = rowOnScreen(row);
  if (!r) return std::nullopt;
  const QRectF at = node->rect.translated(r->topLeft());
  return QRect(viewport()->mapToGlobal(at.topLeft().toPoint()), at.size().toSize());
}

QAccessibleInterface* FeedView::accessibleInterface(const QString& key) const {
  const AccessibleNode* n = accessibleNode(key);
  if (!n) return nullptr;
  if (n->widget) return QAccessible::queryAccessibleInterface(n->widget);
  if (const auto it = _d->nodeIds.constFind(key); it != _d->nodeIds.constEnd())
    if (QAccessibleInterface* i = QAccessible::accessibleInterface(*it)) return i;
  auto* node = new FeedNode(const_cast<FeedView*>(this), key);
  _d->nodeIds.insert(key, QAccessible::registerAccessibleInterface(node));
  return node;
}

QStringList FeedView::accessibleChildren(const QString& key) const {
  QStringList out;
  if (key.isEmpty()) {
    // The top level: what no node holds, hosted widgets left to the viewport's own.
    if (!_list) return out;
    for (const FeedEntry& e : _list->entries)
      if (const auto it = _d->nodes.constFind(e.key); it != _d->nodes.constEnd()) {
        const QStringList keys = Impl::nodeKeysOf(e.key, *it);
        for (int i : Impl::childrenOf(*it, -1))
          if (!(*it)[std::size_t(i)].widget) out << keys[i];
      }
    return out;
  }
  const Impl::Place at = _d->placeOf(key);
  if (!at.list) return out;
  const QStringList keys = Impl::nodeKeysOf(at.row, *at.list);
  for (int i : Impl::childrenOf(*at.list, at.at)) out << keys[i];
  return out;
}

QString FeedView::accessibleParent(const QString& key) const {
  const Impl::Place at = _d->placeOf(key);
  if (!at.list) return {};
  const int up = Impl::parentOf(*at.list, at.at);
  return up < 0 ? QString() : Impl::nodeKeysOf(at.row, *at.list)[up];
}

QString FeedView::accessibleText(const QString& key) const {
  const Impl::Place at = _d->placeOf(key);
  if (!at.list) return {};
  if (at.at == 0 && (*at.list)[0].role == QAccessible::ListItem)
    if (const auto row = _d->rows.constFind(at.row); row != _d->rows.constEnd() && row->block)
      return row->accessibleText();
  const AccessibleNode& n = (*at.list)[std::size_t(at.at)];
  return n.text.isEmpty() ? n.name : n.text;
}

std::optional<std::pair<int, int>> FeedView::accessibleTextRange(const QString& key) const {
  const Impl::Place at = _d->placeOf(key);
  if (!at.list || at.at <= 0) return std::nullopt;
  const QString text = accessibleText(Impl::nodeKeysOf(at.row, *at.list)[0]);
  // Each node is looked for after the one before it; a paragraph's or a
  // heading's links are found inside it.
  qsizetype from = 0;
  for (int i = 1; i <= at.at; ++i) {
    const AccessibleNode& n = (*at.list)[std::size_t(i)];
    // A node with a text of its own stands in the message as that text.
    const QString& sought = !n.inText.isEmpty() ? n.inText : n.text.isEmpty() ? n.name : n.text;
    if (sought.isEmpty()) continue;
    const qsizetype found = text.indexOf(sought, from);
    if (i == at.at) {
      if (found < 0) return std::nullopt;
      return std::pair(int(found), int(found + sought.size()));
    }
    if (found < 0) continue;
    const bool holds = n.role == QAccessible::Paragraph || n.role == QAccessible::Heading;
    from = holds ? found : found + sought.size();
  }
  return std::nullopt;
}

int FeedView::accessibleCaret(const QString& key) const {
  const auto base = _d->textBase(key);
  if (!base || base->first != _d->caretRow) return 0;
  const int at = _d->caret - base->second;
  return std::clamp(at, 0, int(accessibleText(key).size()));
}

void FeedView::setAccessibleCaret(const QString& key, int offset) {
  const auto base = _d->textBase(key);
  if (!base) return;
  _d->caretRow = base->first;
  _d->caret = base->second + std::clamp(offset, 0, int(accessibleText(key).size()));
  // A reader going through the text brings each line into view.
  if (const Block* b = _d->rowBlock(base->first))
    if (const auto c = b->caretAt(_d->caret, false)) _d->show(base->first, c->bottom.y() - c->lineHeight, c->lineHeight);
}

QRect FeedView::accessibleCharacterRect(const QString& key, int offset) const {
  const auto base = _d->textBase(key);
  const Block* b = base ? _d->rowBlock(base->first) : nullptr;
  const auto row = base ? rowOnScreen(base->first) : std::nullopt;
  if (!b || !row || offset < 0 || offset >= accessibleText(key).size()) return {};
  const int at = base->second + offset;
  const auto from = b->caretAt(at, false);
  if (!from) return {};
  const auto to = b->caretAt(at + 1, true);
  // The last character of a line (or one without a place of its own) gets a narrow box.
  const qreal width = to && std::abs(to->bottom.y() - from->bottom.y()) < 0.5 && to->bottom.x() > from->bottom.x()
                          ? to->bottom.x() - from->bottom.x()
                          : std::max<qreal>(1, from->lineHeight / 3);
  const QRectF box(from->bottom.x(), from->bottom.y() - from->lineHeight, width, from->lineHeight);
  const QRectF onViewport = box.translated(row->topLeft());
  return QRect(viewport()->mapToGlobal(onViewport.topLeft().toPoint()), onViewport.size().toSize());
}

int FeedView::accessibleOffsetAt(const QString& key, QPoint global) const {
  const auto base = _d->textBase(key);
  const Block* b = base ? _d->rowBlock(base->first) : nullptr;
  const auto row = base ? rowOnScreen(base->first) : std::nullopt;
  if (!b || !row) return -1;
  const QPointF inRow = QPointF(viewport()->mapFromGlobal(global)) - row->topLeft();
  const int at = b->selectionOffsetAt(inRow) - base->second;
  const int length = int(accessibleText(key).size());
  return at < 0 || at > length ? -1 : std::min(at, std::max(0, length - 1));
}

std::optional<std::pair<int, int>> FeedView::accessibleLineAt(const QString& key, int offset) const {
  const auto base = _d->textBase(key);
  const Block* b = base ? _d->rowBlock(base->first) : nullptr;
  const int length = int(accessibleText(key).size());
  if (!b || length == 0) return std::nullopt;
  const int lo = base->second, hi = base->second + length;
  const int at = std::clamp(base->second + offset, lo, hi - 1);
  const QString& all = _d->rows.constFind(base->first)->accessibleText();
  const auto lineOf = [&](int i) { return _d->lineOf(*b, i, i < all.size() && all[i] == u'\n'); };
  const auto y = lineOf(at);
  if (!y) return std::nullopt;
  // A line is the run of characters painted on the same line; a long one is cut.
  constexpr int kLongestLine = 4000;
  int from = at, to = at + 1;
  while (from > lo && at - from < kLongestLine) {
    const auto o = lineOf(from - 1);
    if (!o || std::abs(*o - *y) > 0.5) break;
    --from;
  }
  while (to < hi && to - at < kLongestLine) {
    const auto o = lineOf(to);
    if (!o || std::abs(*o - *y) > 0.5) break;
    ++to;
  }
  return std::pair(from - lo, to - lo);
}

bool FeedView::readsInside(const QObject* widget) const {
  if (!widget) return false;
  for (const auto& list : std::as_const(_d->nodes))
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].widget == widget && Impl::parentOf(list, int(i)) >= 0) return true;
  return false;
}

// ---- FeedView ----

FeedView::FeedView(QWidget* parent)
    : QAbstractScrollArea(parent), _d(std::make_unique<Impl>(this)) {
  static const bool installed = [] {
    QAccessible::installFactory(feedViewportFactory);
    return true;
  }();
  Q_UNUSED(installed);
  feedViewports().insert(viewport(), this);
  setObjectName(QStringLiteral("feed-view"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);

  _d->frameTimer.setSingleShot(true);
  _d->frameTimer.setInterval(0);
  connect(&_d->frameTimer, &QTimer::timeout, this, [this] {
    if (_d->needLayout || !_d->steps.empty()) _d->pass();
  });
  _d->animTimer.setInterval(kTickMs);
  connect(&_d->animTimer, &QTimer::timeout, this, [this] { requestFrame(); });
  _d->restTimer.setSingleShot(true);
  _d->restTimer.setInterval(kRestMs);
  connect(&_d->restTimer, &QTimer::timeout, this, [this] { finishScroll(); });
  _d->selectionScroll.setInterval(kTickMs);
  connect(&_d->selectionScroll, &QTimer::timeout, this, [this] { selectionScrollStep(); });

  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::sliderPressed, this, [this] {
    _d->stopAnimation();
    _d->userScrolling = true;
    _d->restTimer.stop();
  });
  connect(bar, &QScrollBar::sliderReleased, this, [this] {
    if (_d->userScrolling) _d->restTimer.start();
  });
  liveViews().push_back(this);
  setFocusPolicy(Qt::StrongFocus);
  // Sees the focus reach a hosted widget through the window's Tab chain.
  if (qApp) qApp->installEventFilter(this);
}

FeedView::~FeedView() {
  if (auto exit = std::exchange(_d->hoverExit, nullptr)) guarded("exit", exit);
  for (QAccessible::Id id : std::as_const(_d->nodeIds))
    if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
  liveViews().removeAll(this);
  feedViewports().remove(viewport());
  _d->anim.reset();
  for (auto& row : _d->rows) _d->release(row);
}

void FeedView::setSource(RowSource source) {
  _d->source = std::move(source);
  for (auto& row : _d->rows) row.stale = true;
  requestFrame();
}

void FeedView::setList(std::shared_ptr<const FeedList> list, Frame frame) {
  _frame = std::move(frame);
  if (list == _list) {
    for (auto& row : _d->rows) row.stale = true;
  } else {
    auto old = std::move(_list);
    _list = std::move(list);
    _d->relist(old);
    // The focused message replaced (a regenerated reply): the message now at its place, or
    // the newest, keeps the keyboard focus and its ring.
    if (!_d->focusRow.isEmpty() && _list && _d->indexOf(_d->focusRow) < 0 && !_list->entries.empty()) {
      qsizetype at = -1;
      if (old)
        for (std::size_t i = 0; i < old->entries.size(); ++i)
          if (old->entries[i].key == _d->focusRow) at = qsizetype(i);
      const std::size_t to = at >= 0 ? std::min(std::size_t(at), _list->entries.size() - 1) : _list->entries.size() - 1;
      _d->focusRow = _list->entries[to].key;
      _d->focusStop = -1;
    }
    if (!_list) {
      _d->h.clear();
      _d->prefixDirty = true;
      _d->appeared.clear();
    }
    // A selection whose end row left the list ends with it.
    const auto& sel = _d->selection;
    if (sel.active() && (_d->indexOf(sel.anchor()->key) < 0 || _d->indexOf(sel.focus()->key) < 0))
      clearSelection();
  }
  requestFrame();
}

void FeedView::jumpTo(qreal offset) {
  if (!std::isfinite(offset)) return;
  _d->stopAnimation();
  _d->setOffset(offset);
}

void FeedView::scrolled(std::function<void(qreal)> callback) { _onScroll = std::move(callback); }

qreal FeedView::maxOffset() const { return _d->maxOffset(); }
qreal FeedView::viewportHeight() const { return _d->viewportH(); }
QRectF FeedView::columnRect() const { return _d->column(); }
qreal FeedView::listHeight() const { return _d->total(); }
bool FeedView::hasPosition() const { return _d->ready(); }

void FeedView::layoutNow() { _d->pass(); }

void FeedView::afterFrame(std::function<void()> step) {
  if (!step) return;
  _d->steps.push_back(std::move(step));
  requestFrame();
}

void FeedView::requestFrame() {
  _d->needLayout = true;
  viewport()->update();
  if (!_d->frameTimer.isActive()) _d->frameTimer.start();
}

std::optional<qreal> FeedView::farEdge(const QString& key) const {
  const int i = _d->indexOf(key);
  if (!_d->laidOutRow(i)) return std::nullopt;
  return _d->total() - _d->blockRect(i).top();
}

std::optional<QRectF> FeedView::rowRect(const QString& key) const {
  const int i = _d->indexOf(key);
  if (!_d->laidOutRow(i)) return std::nullopt;
  return _d->blockRect(i);
}

std::optional<QRectF> FeedView::rowOnScreen(const QString& key) const {
  const auto r = rowRect(key);
  if (!r) return std::nullopt;
  return _d->onScreen(*r);
}

std::optional<QRectF> FeedView::countedRect(const QString& key) const {
  const int i = _d->indexOf(key);
  if (i < 0 || std::size_t(i) >= _d->h.size()) return std::nullopt;
  return _d->blockRect(i);
}

bool FeedView::laidOut(const QString& key) const {
  return _d->laidOutRow(_d->indexOf(key)) != nullptr;
}

Block* FeedView::rowBlock(const QString& key) const {
  auto it = _d->rows.constFind(key);
  return it != _d->rows.cend() ? it->block.get() : nullptr;
}

QStringList FeedView::laidOutKeys() const {
  std::vector<std::pair<int, QString>> found;
  for (auto it = _d->rows.cbegin(); it != _d->rows.cend(); ++it)
    if (const int i = _d->indexOf(it.key()); i >= 0 && it->last) found.emplace_back(i, it.key());
  std::sort(found.begin(), found.end());
  QStringList keys;
  for (auto& [i, key] : found) keys << key;
  return keys;
}

QStringList FeedView::visibleKeys() const {
  QStringList keys;
  if (!_d->ready()) return keys;
  const auto [first, last] = _d->visibleRows();
  for (int i = first; i <= last; ++i) keys << _list->entries[std::size_t(i)].key;
  return keys;
}

QStringList FeedView::rowTexts(int first, int last) const {
  QStringList texts;
  const int n = _d->count();
  first = std::max(first, 0);
  last = std::min(last, n - 1);
  for (int i = first; i <= last; ++i) {
    auto it = _d->rows.constFind(_list->entries[std::size_t(i)].key);
    texts << (it != _d->rows.cend() ? it->block->plainText() : QString());
  }
  return texts;
}

void FeedView::animateTo(qreal offset, std::chrono::milliseconds duration,
                         std::function<void()> done) {
  _d->stopAnimation();
  if (!std::isfinite(offset) || duration.count() <= 0) {
    jumpTo(offset);
    if (done) guarded("animation done", done);
    return;
  }
  const qint64 now = _d->clock ? _d->clock() : steadyMs();
  _d->anim = Impl::Anim{_offset, offset, now, qint64(duration.count()), std::move(done)};
  _d->animTimer.start();
  requestFrame();
}

void FeedView::animateTo(qreal offset, std::chrono::milliseconds duration, const QEasingCurve& curve,
                         std::function<void()> done) {
  animateTo(offset, duration, std::move(done));
  if (_d->anim) _d->anim->curve = curve;
}

bool FeedView::animating() const { return _d->anim.has_value(); }

const FeedView::PaintingRow* FeedView::paintingRow() { return painting(); }

const QList<FeedView*>& FeedView::views() { return liveViews(); }

void FeedView::setNeedle(const QString& needle) {
  if (needle == _needle) return;
  _needle = needle;
  viewport()->update();
}

bool FeedView::paintRowAside(const QString& key) {
  const int i = _d->indexOf(key);
  const Impl::Row* row = _d->laidOutRow(i);
  if (!row) return false;
  const BlockPtr block = row->block;
  QPicture nothing;
  QPainter p(&nothing);
  PaintEnv env;
  env.tokens = &AppTokens::of(this);
  env.dpr = viewport()->devicePixelRatioF();
  env.reducedMotion = AppMotion::reduce(this);
  block->setSelection(0, block->selectionLength());
  {
    PaintingScope scope(this, key);
    block->notePainted(env);
    block->paint(p, QPointF(), env);
  }
  p.end();
  block->setSelection(0, 0);
  _d->selectedRows.remove(key);
  _d->selectRow(i, *block, _d->ends());
  return true;
}

std::optional<qreal> FeedView::offsetShowing(const QString& key, qreal top, qreal height, qreal alignment) const {
  const auto r = rowOnScreen(key);
  if (!r || !std::isfinite(top) || !std::isfinite(height) || !std::isfinite(alignment)) return std::nullopt;
  const qreal vh = viewportHeight();
  // Where the part's top should sit; the feed's offset grows as the content moves down.
  const qreal wanted = alignment * (vh - height);
  const qreal to = _offset + wanted - (r->top() + top);
  return std::clamp<qreal>(to, 0, std::max<qreal>(0, maxOffset()));
}

void FeedView::setAnimationClock(std::function<qint64()> nowMs) { _d->clock = std::move(nowMs); }

void FeedView::finishScroll() {
  _d->restTimer.stop();
  if (!_d->userScrolling) return;
  _d->userScrolling = false;
  Q_EMIT scrollEnded();
}

bool FeedView::scrolling() const { return _d->userScrolling; }

std::optional<Hit> FeedView::hitAt(QPointF viewportPoint) const {
  if (!_d->ready()) return std::nullopt;
  return _d->hitAt(viewportPoint);
}

const QString& FeedView::hoverKey() const { return _d->hoverKey; }

// ---- selection ----

QString FeedView::selectedText() const {
  const auto e = _d->ends();
  if (!e || !_list) return {};
  return FeedSelection::extract(*e, [this](int i) -> std::optional<QString> {
    const FeedEntry& entry = _list->entries[std::size_t(i)];
    auto it = _d->rows.constFind(entry.key);
    if (it != _d->rows.cend()) return it->block->plainText();
    if (auto d = _d->droppedText.constFind(entry.key); d != _d->droppedText.cend()) return *d;
    if (_d->rowText) {
      QString text;
      guarded("rowText", [&] { text = _d->rowText(entry); });
      return text;
    }
    return std::nullopt;
  });
}

bool FeedView::hasSelection() const { return _d->ends().has_value(); }

void FeedView::clearSelection() {
  _d->selectionScroll.stop();
  _d->selecting = false;
  if (!_d->selection.active()) return;
  _d->selection.clear();
  _d->droppedText.clear();
  _d->selectionMoved();
}

void FeedView::setSelection(const TextPoint& anchor, const TextPoint& focus) {
  _d->droppedText.clear();
  _d->selection.set(anchor, _d->textNow(anchor.key), focus, _d->textNow(focus.key));
  _d->selectionMoved();
}

const FeedSelection& FeedView::selection() const { return _d->selection; }

std::optional<TextPoint> FeedView::textPointAt(QPointF viewportPoint) const {
  const int n = _d->count();
  if (!_d->ready() || n == 0) return std::nullopt;
  const qreal vh = _d->viewportH();
  const QPointF p(viewportPoint.x(), std::clamp<qreal>(viewportPoint.y(), 0, std::max<qreal>(0, vh - 1)));
  const qreal y = p.y() + _d->viewTop(_offset);
  int i = _d->rowAt(p);
  if (i < 0) {
    const QString& key = _list->entries[std::size_t(y < 0 ? 0 : n - 1)].key;
    if (y < 0) return TextPoint{key, 0};
    auto it = _d->rows.constFind(key);
    return TextPoint{key, it != _d->rows.cend() ? it->block->selectionLength() : 0};
  }
  const QString& key = _list->entries[std::size_t(i)].key;
  const Impl::Row* row = _d->laidOutRow(i);
  if (!row) return TextPoint{key, 0};
  const QRectF r = _d->onScreen(_d->blockRect(i));
  return TextPoint{key, row->block->selectionOffsetAt(p - r.topLeft())};
}

std::optional<SelectionEnds> FeedView::selectionEnds() const {
  const auto e = _d->ends();
  if (!e) return std::nullopt;
  static constexpr qreal kLineGuess = 20;
  const auto at = [this](int i, int offset, bool last) -> std::pair<QPointF, qreal> {
    const QRectF r = _d->onScreen(_d->blockRect(i));
    if (const Impl::Row* row = _d->laidOutRow(i)) {
      if (auto c = row->block->caretAt(offset, last)) return {r.topLeft() + c->bottom, c->lineHeight};
    }
    return {last ? r.bottomRight() : QPointF(r.left(), r.top() + kLineGuess), kLineGuess};
  };
  const auto [start, startHeight] = at(e->firstRow, e->first.offset, false);
  const auto [end, endHeight] = at(e->lastRow, e->last.offset, true);
  return SelectionEnds{start, end, startHeight, endHeight};
}

void FeedView::selectionScrollStep() {
  if (!_d->selecting || !_d->dragAt) {
    _d->selectionScroll.stop();
    return;
  }
  constexpr qreal kMinStep = 4, kMaxStep = 60;
  const qreal y = _d->dragAt->y(), vh = viewportHeight();
  qreal dy = 0;
  if (y < 0)
    dy = std::min(kMaxStep, kMinStep + -y / 2);  // older rows: a larger offset
  else if (y >= vh)
    dy = -std::min(kMaxStep, kMinStep + (y - vh) / 2);
  if (dy == 0) {
    _d->selectionScroll.stop();
    return;
  }
  _d->stopAnimation();
  _d->setOffset(_offset + dy);
  layoutNow();
  _d->extendTo(*_d->dragAt);
}

bool FeedView::selectionScrolling() const { return _d->selectionScroll.isActive(); }

void FeedView::setRowText(std::function<QString(const FeedEntry&)> text) { _d->rowText = std::move(text); }

// ---- events ----

void FeedView::paintEvent(QPaintEvent* event) {
  _d->pass();
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (!_d->ready()) return;
  const AppTokens& t = AppTokens::of(this);
  PaintEnv env;
  env.tokens = &t;
  env.dpr = viewport()->devicePixelRatioF();
  env.hoverKey = _d->hoverKey;
  env.pressedKey = _d->pressedKey;
  env.reducedMotion = AppMotion::reduce(this);
  env.needle = _needle;
  const QRectF clip = event->rect();
  const qreal top = _d->viewTop(_offset);
  const auto [first, last] = _d->rowsIn(top + clip.top(), top + clip.bottom() + 1);
  const QRectF col = _d->column();
  const auto ends = _d->ends();
  for (int i = first; i <= last; ++i) {
    const Impl::Row* row = _d->laidOutRow(i);
    if (!row) continue;
    _d->selectRow(i, *row->block, ends);
    const QString& key = _list->entries[std::size_t(i)].key;
    const QRectF r = _d->onScreen(_d->blockRect(i));
    const bool marked = (_frame.highlightId && *_frame.highlightId == key) ||
                        (_frame.searchCurrent && *_frame.searchCurrent == key);
    if (marked || _frame.searchHits.contains(key)) {
      const FeedMarkStyle mark = FeedMarkStyle::of(this);
      p.setPen(marked ? QPen(mark.markedBorder, mark.borderWidth) : Qt::NoPen);
      p.setBrush(marked ? mark.markedFill : mark.hitFill);
      const QRectF band(col.left() + _d->pad() - mark.outsetX, r.top() - mark.outsetY,
                        col.width() - 2 * _d->pad() + 2 * mark.outsetX, r.height() + 2 * mark.outsetY);
      p.drawRoundedRect(band, mark.radius, mark.radius);
    }
    PaintEnv e = env;
    if (_d->mouse && _d->hoverRow == key) e.mouse = *_d->mouse - r.topLeft();
    e.focused = _d->rowFocused(key);
    std::vector<AccessibleNode> nodes;
    {
      // The message itself, named by its text.
      AccessibleNode message;
      message.key = QStringLiteral("message");
      message.role = QAccessible::ListItem;
      message.name = row->accessibleName();
      message.rect = QRectF(QPointF(), row->block->lastSize());
      nodes.push_back(std::move(message));
    }
    e.accessible = &nodes;
    p.save();
    PaintingScope scope(this, key);
    row->block->notePainted(e);
    row->block->paint(p, r.topLeft(), e);
    if (row->block->tintsSelection())
      p.fillRect(QRectF(r.topLeft(), row->block->lastSize()), selectionColors(&t, QColor()).background);
    p.restore();
    if (e.focused && focusRingShown(this)) {
      // The focus ring: around the painted stop with the focus, else the message.
      const FeedMarkStyle mark = FeedMarkStyle::of(this);
      QRectF ring(col.left() + _d->pad() - mark.outsetX, r.top() - mark.outsetY,
                  col.width() - 2 * _d->pad() + 2 * mark.outsetX, r.height() + 2 * mark.outsetY);
      qreal radius = mark.radius;
      if (_d->focusStop >= 0) {
        int seen = -1;
        for (const AccessibleNode& n : nodes)
          if (n.focusable() && ++seen == _d->focusStop) {
            ring = n.rect.translated(r.topLeft()).adjusted(-2, -2, 2, 2);
            radius = mark.ringRadius;
          }
      }
      p.setPen(QPen(mark.ring, mark.ringWidth));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(ring, radius, radius);
    }
    // The message holds every node its parts noted.
    nodes.front().span = int(nodes.size()) - 1;
    _d->noteNodes(key, std::move(nodes));
  }
  _d->pruneNodes();
  if (_d->announceOnPaint) {
    _d->announceOnPaint = false;
    _d->announce();
  }
}

void FeedView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  requestFrame();
}

void FeedView::wheelEvent(QWheelEvent* event) {
  // Ctrl with the wheel zooms a target that zooms (a diagram); the plain wheel scrolls the feed.
  if (event->modifiers() & Qt::ControlModifier) {
    const QPoint px = event->pixelDelta();
    const qreal dy = !px.isNull() ? qreal(px.y()) : event->angleDelta().y() * (kLine * 3 / 120.0);
    if (const auto hit = hitAt(event->position()); hit && hit->zoom && dy != 0) {
      auto zoom = hit->zoom;
      bool taken = false;
      guarded("zoom", [&] { taken = zoom(dy); });
      if (taken) viewport()->update();
      event->accept();
      return;
    }
  }
  // A sideways wheel (or Shift with a vertical one) goes to a target that scrolls sideways.
  {
    const QPoint px = event->pixelDelta();
    const bool precise = !px.isNull();
    const qreal unit = kLine * 3 / 120.0;
    qreal dx = precise ? -qreal(px.x()) : -event->angleDelta().x() * unit;
    qreal dy = precise ? qreal(px.y()) : event->angleDelta().y() * unit;
    const bool shifted = event->modifiers() & Qt::ShiftModifier;
    if (shifted && dx == 0) std::swap(dx, dy), dx = -dx;
    if (dx != 0 && std::abs(dx) >= std::abs(dy)) {
      const auto hit = hitAt(event->position());
      bool taken = false;
      if (hit && hit->scrollX) {
        auto scroll = hit->scrollX;
        guarded("scroll", [&] { taken = scroll(dx); });
      }
      if (taken) viewport()->update();
      if (taken || dy == 0) {
        event->setAccepted(taken);
        return;
      }
    }
  }
  const QPoint pixels = event->pixelDelta();
  const qreal dy = !pixels.isNull()
                       ? qreal(pixels.y())
                       : event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() * kLine;
  if (dy == 0) {
    event->ignore();
    return;
  }
  // A target that scrolls inside itself (an output box) takes the wheel first.
  if (const auto hit = hitAt(event->position()); hit && hit->scrollY) {
    auto scroll = hit->scrollY;
    bool taken = false;
    guarded("scroll", [&] { taken = scroll(dy); });
    if (taken) {
      viewport()->update();
      event->accept();
      return;
    }
  }
  // Up shows older rows: a larger offset.
  if (onOverscrollOldest) {
    const qreal top = maxOffset();
    const qreal beyond = _offset + dy - top;
    const bool atEdge = _offset >= top - 0.5;
    bool taken = false;
    if (beyond > 0) {
      auto hook = onOverscrollOldest;
      guarded("pull", [&] { taken = hook(beyond); });
      if (taken) {
        _d->userScroll(top);  // the rest of the way; the rest timer runs
        event->accept();
        return;
      }
    } else if (dy < 0 && atEdge) {
      auto hook = onOverscrollOldest;
      guarded("pull", [&] { taken = hook(dy); });
      if (taken) {
        _d->userScroll(_offset);
        event->accept();
        return;
      }
    }
  }
  _d->userScroll(_offset + dy);
  event->accept();
}

void FeedView::scrollContentsBy(int, int) {
  if (_d->syncingBar) return;
  _d->userScroll(maxOffset() - verticalScrollBar()->value());
}

void FeedView::keyPressEvent(QKeyEvent* event) {
  if (const AccessibleNode* n = hasFocus() ? _d->stopNode(_d->focusRow, _d->focusStop) : nullptr) {
    // The stop's own keys, then a slider's arrows.
    bool taken = false;
    if (auto keys = n->keys) guarded("stop keys", [&] { taken = keys(*event); });
    std::function<void()> step;
    if (!taken && (event->key() == Qt::Key_Right || event->key() == Qt::Key_Left) &&
        event->modifiers() == Qt::NoModifier)
      step = event->key() == Qt::Key_Right ? n->increase : n->decrease;
    if (step) {
      guarded("slider step", step);
      taken = true;
    }
    if (taken) {
      event->accept();
      return;
    }
  }
  if (event->matches(QKeySequence::Copy) && hasSelection()) {
    const QString text = selectedText();
    if (copySelection) {
      auto copy = copySelection;
      guarded("copy", [&] { copy(text); });
    } else {
      QGuiApplication::clipboard()->setText(text);
    }
    event->accept();
    return;
  }
  const qreal page = kPage * viewportHeight();
  switch (event->key()) {
    case Qt::Key_PageUp:
      _d->userScroll(_offset + page);
      break;
    case Qt::Key_PageDown:
      _d->userScroll(_offset - page);
      break;
    case Qt::Key_Home:
      if (toOldest) {
        auto go = toOldest;
        guarded("toOldest", go);
      } else {
        _d->userScroll(maxOffset());
      }
      break;
    case Qt::Key_End:
      _d->userScroll(0);
      break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const bool up = event->key() == Qt::Key_Up;
      const int i = _d->indexOf(_d->focusRow);
      if (i < 0 || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        _d->userScroll(_offset + (up ? kLine : -kLine));
        break;
      }
      // While a reader listens they move the message's caret by its painted lines first.
      if (QAccessible::isActive() && hasFocus() && _d->focusStop < 0 &&
          (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
          _d->moveCaretByLine(!up))
        break;
      // A message taller than the view is read through before the next one.
      const auto r = rowOnScreen(_d->focusRow);
      const bool rest = r && (up ? r->top() < -0.5 : r->bottom() > viewportHeight() + 0.5);
      const int to = up ? i - 1 : i + 1;
      if (!rest && to >= 0 && to < _d->count()) {
        focusRow(_list->entries[std::size_t(to)].key);
      } else {
        // At either end the arrows still scroll the rest of the message into view.
        _d->userScroll(_offset + (up ? kLine : -kLine));
      }
      break;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
      // On a message they move its reading caret: by a character, with Ctrl by a word.
      const auto mods = event->modifiers() & ~Qt::KeypadModifier;
      const bool plain = mods == Qt::NoModifier || mods == Qt::ControlModifier;
      if (!plain || !hasFocus() || _d->focusStop >= 0 || _d->indexOf(_d->focusRow) < 0 ||
          !_d->moveCaret(event->key() == Qt::Key_Right, mods == Qt::ControlModifier)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
      }
      break;
    }
    case Qt::Key_Escape:
      if (_d->focusStop < 0 && hasFocus()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
      }
      _d->focusStop = -1;
      _d->focusOn(this, Qt::OtherFocusReason);
      _d->showFocus();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
      const AccessibleNode* n = hasFocus() ? _d->stopNode(_d->focusRow, _d->focusStop) : nullptr;
      if (!n || n->widget) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
      }
      const AccessibleNode node = *n;
      _d->press(node);
      break;
    }
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  event->accept();
}

void FeedView::mouseMoveEvent(QMouseEvent* event) {
  _d->mouse = event->position();
  _d->refreshHover();
  if (!(event->buttons() & Qt::LeftButton) || !_d->pressAt) return;
  if (_d->drag) {
    const QPointF d = event->position() - _d->dragFrom;
    _d->dragFrom = event->position();
    // The press no longer clicks; the target follows the pointer.
    _d->pressedKey.clear();
    if (!d.isNull()) {
      auto drag = _d->drag;
      guarded("drag", [&] { drag(d); });
    }
    return;
  }
  _d->dragAt = event->position();
  if (!_d->selecting) {
    const QPointF moved = event->position() - *_d->pressAt;
    if (moved.manhattanLength() < QApplication::startDragDistance() || !_d->pressPoint) return;
    // The press becomes a drag: no click, a new selection from the pressed character.
    _d->selecting = true;
    _d->wordSelected = false;
    if (!_d->pressedKey.isEmpty()) viewport()->update();
    _d->pressedKey.clear();
    _d->droppedText.clear();
    _d->selection.start(*_d->pressPoint, _d->textNow(_d->pressPoint->key));
    setFocus(Qt::MouseFocusReason);
  }
  _d->extendTo(event->position());
  const qreal y = event->position().y();
  const bool beyond = y < 0 || y >= viewportHeight();
  if (beyond && !_d->selectionScroll.isActive())
    _d->selectionScroll.start();
  else if (!beyond)
    _d->selectionScroll.stop();
}

void FeedView::mousePressEvent(QMouseEvent* event) {
  _d->mouse = event->position();
  _d->refreshHover();
  if (const int i = _d->rowAt(event->position()); i >= 0 && _list) {
    _d->focusRow = _list->entries[std::size_t(i)].key;
    _d->focusStop = -1;
    // A press on a stop that takes keys (a slide pager) gives it the keys.
    if (const auto r = rowOnScreen(_d->focusRow); r && _d->nodes.contains(_d->focusRow)) {
      const std::vector<int> stops = _d->stopsOf(_d->focusRow, false);
      const std::vector<AccessibleNode>& list = *_d->nodes.constFind(_d->focusRow);
      for (std::size_t s = 0; s < stops.size(); ++s) {
        const AccessibleNode& n = list[std::size_t(stops[s])];
        if (n.keys && n.rect.translated(r->topLeft()).contains(event->position())) _d->focusStop = int(s);
      }
    }
  }
  if (event->button() == Qt::RightButton && event->buttons() == Qt::RightButton && onSelectionAt &&
      hasSelection()) {
    bool on = false;
    guarded("onSelectionAt", [&] { on = onSelectionAt(event->position()); });
    _d->secondaryOnSelection = on;
    if (on) {
      event->accept();
      return;
    }
  }
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const auto hit = hitAt(event->position());
  _d->pressedKey = hit ? hit->key : QString();
  if (hit) viewport()->update();
  _d->pressAt = event->position();
  _d->dragAt.reset();
  _d->drag = nullptr;
  _d->dragEnd = hit && (hit->drag || hit->dragX) ? hit->dragEnd : nullptr;
  if (hit && hit->drag) {
    _d->drag = hit->drag;
  } else if (hit && hit->dragX) {
    _d->drag = [dragX = hit->dragX](QPointF d) {
      if (d.x() != 0) dragX(d.x());
    };
  }
  _d->dragFrom = event->position();
  _d->pressPoint = textPointAt(event->position());
  _d->selecting = false;
  _d->wordSelected = false;
  if (event->buttons() == Qt::LeftButton && primaryHeld) guarded("primaryHeld", [&] { primaryHeld(true); });
  event->accept();
}

void FeedView::mouseDoubleClickEvent(QMouseEvent* event) {
  const auto hit = event->button() == Qt::LeftButton ? hitAt(event->position()) : std::nullopt;
  if (event->button() != Qt::LeftButton || (hit && hit->press)) {
    mousePressEvent(event);
    return;
  }
  mousePressEvent(event);
  const auto at = _d->pressPoint;
  if (!at) return;
  const QString text = _d->textNow(at->key);
  const auto [from, to] = wordAt(text, at->offset);
  if (from >= to) return;
  _d->wordSelected = true;
  setSelection({at->key, from}, {at->key, to});
  setFocus(Qt::MouseFocusReason);
}

void FeedView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && _d->secondaryOnSelection) {
    _d->secondaryOnSelection = false;
    event->accept();
    if (selectionMenu) {
      auto menu = selectionMenu;
      const QPoint global = event->globalPosition().toPoint();
      guarded("selectionMenu", [&] { menu(global); });
    }
    return;
  }
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  _d->selectionScroll.stop();
  _d->drag = nullptr;
  if (auto end = std::exchange(_d->dragEnd, nullptr)) guarded("dragEnd", [&] { end(); });
  const bool dragged = std::exchange(_d->selecting, false);
  const bool pressedHere = _d->pressAt.has_value();
  _d->pressAt.reset();
  _d->dragAt.reset();
  _d->pressPoint.reset();
  // A click (no drag, no word) drops the selection.
  if (pressedHere && !dragged && !std::exchange(_d->wordSelected, false)) clearSelection();
  if (pressedHere && primaryHeld) guarded("primaryHeld", [&] { primaryHeld(false); });
  const QString pressed = std::exchange(_d->pressedKey, QString());
  if (pressed.isEmpty()) return;
  viewport()->update();
  const auto hit = hitAt(event->position());
  if (!hit || hit->key != pressed || !hit->press) return;
  const QRect anchor(viewport()->mapToGlobal(hit->rect.topLeft().toPoint()),
                     hit->rect.size().toSize());
  const QPoint global = event->globalPosition().toPoint();
  auto press = hit->press;  // may close the view: nothing of it is touched after
  guarded("press", [&] { press(global, anchor); });
}

void FeedView::contextMenuEvent(QContextMenuEvent* event) {
  if (_d->secondaryOnSelection && event->reason() == QContextMenuEvent::Mouse) {
    event->accept();  // the release opens the selection's menu
    return;
  }
  const auto hit = hitAt(QPointF(event->pos()));
  if (!hit || !hit->context) {
    event->ignore();
    return;
  }
  auto context = hit->context;
  const QPoint global = event->globalPos();
  guarded("context", [&] { context(global); });
  event->accept();
}

bool FeedView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip: {
      auto* help = static_cast<QHelpEvent*>(event);
      const auto hit = hitAt(help->pos());
      if (hit && !hit->tooltip.isEmpty()) {
        QToolTip::showText(help->globalPos(), hit->tooltip, viewport(), hit->rect.toAlignedRect());
        event->accept();
      } else {
        QToolTip::hideText();
        event->ignore();
      }
      return true;
    }
    case QEvent::Leave:
      _d->mouse.reset();
      _d->refreshHover();
      break;
    default:
      break;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// ---- keyboard ----

const QString& FeedView::focusedRow() const { return _d->focusRow; }
int FeedView::focusedStop() const { return _d->focusStop; }
bool FeedView::focusWithin() const { return _d->focusWithin(); }

QString FeedView::focusedNodeKey() const {
  if (_d->focusRow.isEmpty()) return {};
  return _d->stopKey(_d->focusRow, _d->focusStop);
}

void FeedView::focusRow(const QString& key) {
  if (_d->indexOf(key) < 0) return;
  _d->focusRow = key;
  _d->focusStop = -1;
  if (!hasFocus()) _d->focusOn(this, Qt::OtherFocusReason);
  _d->showFocus();
}

bool FeedView::focusNode(const QString& key) {
  const QString row = key.section(u'/', 0, 0);
  if (_d->indexOf(row) < 0) return false;
  const std::vector<int> stops = _d->stopsOf(row);
  const auto it = _d->nodes.constFind(row);
  if (it == _d->nodes.constEnd()) return false;
  const QStringList keys = Impl::nodeKeysOf(row, *it);
  for (std::size_t s = 0; s < stops.size(); ++s) {
    if (keys.value(stops[s]) != key) continue;
    _d->focusRow = row;
    _d->focusStop = int(s);
    if (!hasFocus()) _d->focusOn(this, Qt::OtherFocusReason);
    _d->showFocus();
    return true;
  }
  return false;
}

void FeedView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  if (!_d->walking) {
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) _d->focusStop = -1;
    _d->pickRow();
  }
  viewport()->update();
  _d->announce();
}

void FeedView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

bool FeedView::focusNextPrevChild(bool next) {
  QWidget* f = QApplication::focusWidget();
  if (!_d->focusWithin() || _d->indexOf(_d->focusRow) < 0) return QAbstractScrollArea::focusNextPrevChild(next);
  const QString row = _d->focusRow;
  const std::vector<int> stops = _d->stopsOf(row);
  const std::vector<AccessibleNode>* list = _d->nodes.contains(row) ? &*_d->nodes.find(row) : nullptr;
  int at = f == this ? _d->focusStop : -1;
  if (f != this) {
    // In a hosted widget: its own fields first, then the stop after it.
    int owner = -1;
    for (std::size_t i = 0; list && i < stops.size(); ++i) {
      QWidget* w = (*list)[std::size_t(stops[i])].widget;
      if (w && (w == f || w->isAncestorOf(f))) owner = int(i);
    }
    if (owner < 0) return _d->leave(next);
    if (QWidget* w = Impl::focusableIn((*list)[std::size_t(stops[std::size_t(owner)])].widget, f, next)) {
      _d->focusOn(w, next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
    at = owner;
  }
  const int to = next ? at + 1 : at - 1;
  if (to < -1 || to >= int(stops.size())) return _d->leave(next);
  _d->focusStop = to;
  QWidget* host = to >= 0 && list ? (*list)[std::size_t(stops[std::size_t(to)])].widget.data() : nullptr;
  if (QWidget* w = host ? Impl::focusableIn(host, nullptr, next) : nullptr) {
    _d->focusOn(w, next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    viewport()->update();
    return true;
  }
  if (!hasFocus()) _d->focusOn(this, next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  _d->showFocus();
  return true;
}

bool FeedView::eventFilter(QObject* watched, QEvent* event) {
  // Esc on a painted stop goes back to its message before a shortcut of the
  // window takes the key (hosted widgets keep their own Esc).
  if (event->type() == QEvent::ShortcutOverride && watched == this && hasFocus() && _d->focusStop >= 0) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
      event->accept();
      return true;
    }
  }
  // The window's own Tab chain reached a hosted widget from outside (Shift+Tab
  // from below the feed): the feed takes it at the message in view instead.
  if (event->type() == QEvent::FocusIn && !_d->walking) {
    auto* w = qobject_cast<QWidget*>(watched);
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (w && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && viewport()->isAncestorOf(w)) {
      QPointer<FeedView> self(this);
      QMetaObject::invokeMethod(this, [self, reason] {
        if (!self) return;
        self->_d->focusStop = -1;
        self->setFocus(reason);
      }, Qt::QueuedConnection);
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

}  // namespace feed
