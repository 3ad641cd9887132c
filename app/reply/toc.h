#pragma once

// Headings and the contents box of a long reply. The contents side reads the
// raw reply text for its second- and third-level headings (`tocEntries`); the
// view side builds every such heading through `HeadingBuilder`, which wraps it
// in an `Anchor` registered under the same id, so that a tap on a contents line
// can find the heading in the feed and scroll to it.
//
//   auto box = rich::tocAbove(nullptr, info);  // null for short replies
//   rich::scrollToHeading(info.turnKey, entries[1].anchorId, 300ms);
//
// UI thread only.

#include <QColor>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/blocks/feed_block.h"
#include "reply/reply_body.h"
#include "markdown/md_build.h"
#include "reply/reply_slots.h"

namespace rich {

struct TocEntry {
  int level = 2;      // 2 or 3
  QString text;       // trimmed, never empty
  int index = 0;      // place in the reply's list, from 0
  QString anchorId;   // _anchorId(level, text, earlier entries with the same level and text)
  friend bool operator==(const TocEntry&, const TocEntry&) = default;
};

// "h<level>|<text>|<occurrence>".
QString _anchorId(int level, const QString& text, int occurrence);

// The h2 and h3 headings of a raw reply text in document order, quotes and
// lists included, code left out. Cached by text (least recently used first,
// 128 lists, 1,500,000 characters of keys, texts up to 200,000 characters).
std::vector<TocEntry> tocEntries(const QString& text);
void clearTocCacheForTests();
int tocCacheSizeForTests();
qint64 tocCacheCharsForTests();

// ---- Headings ---------------------------------------------------------------------

// Holds a heading while it lives, registered under its key (turn key, "|",
// anchor id): a newer anchor with the same key replaces it, and it removes its
// key only while the key still points at it.
class Anchor : public feed::Block {
 public:
  static std::shared_ptr<Anchor> create(QString key, feed::BlockPtr child);
  ~Anchor() override;

  const QString& key() const { return _key; }
  void setKey(QString key);
  feed::Block* child() const { return _child.get(); }
  // The registered anchor of a key; null when none lives.
  static std::shared_ptr<Anchor> find(const QString& key);

  // Where it was last painted in a feed row: the feed, the row, its top left there.
  struct Place {
    QPointer<QWidget> view;
    QString rowKey;
    QPointF origin;
  };
  const std::optional<Place>& paintedPlace() const { return _place; }
  void forgetPlace() { _place.reset(); }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _child->plainText(); }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  int selectionLength() const override { return _child->selectionLength(); }
  int selectionOffsetAt(QPointF point) const override { return _child->selectionOffsetAt(point); }
  void setSelection(int from, int to) override { _child->setSelection(from, to); }
  std::optional<Caret> caretAt(int offset, bool upstream) const override { return _child->caretAt(offset, upstream); }
  bool tintsSelection() const override { return _child->tintsSelection(); }

 protected:
  QSizeF layout(qreal width) override { return _child->size(width); }

 private:
  Anchor(QString key, feed::BlockPtr child);
  void _register();
  void _unregister(const QString& key);

  QString _key;
  feed::BlockPtr _child;
  mutable std::optional<Place> _place;
};

// Builds "h2" and "h3" as their text in the sheet's heading style (strong 700,
// em italic, code smaller in the code face on a raised panel), inside an
// Anchor when the reply has a turn id and the heading a text. One per build
// of a reply: it counts the headings of the same level and text.
class HeadingBuilder : public md::ElementBuilder {
 public:
  // A snapshot's copy of a reply anchors nothing: it would take the keys of the feed's headings.
  explicit HeadingBuilder(const feed::RichBlockContext& env) : _turnId(env.snapshot ? QString() : env.turnId) {}
  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override;

 private:
  QString _turnId;
  QHash<QString, int> _last;  // level "|" text → the last occurrence given out
};

// Scrolls the feed that shows the heading of `anchorId` in the reply of
// `turnKey` so that the heading sits at 0.1 of the viewport, along the
// standard curve; false (and nothing moves) when no such heading is built.
bool scrollToHeading(const QString& turnKey, const QString& anchorId, std::chrono::milliseconds duration);

// ---- The contents box ---------------------------------------------------------------

// A folding box: the header "Содержание · N" with a chevron, and while open one
// line per entry. The open flag of a reply outlives rebuilds of its row.
class ReplyToc : public feed::Block {
 public:
  static constexpr qreal kRadius = 12;
  static constexpr qreal kIcon = 16;
  static constexpr int kTurnMs = 150;
  static constexpr int kScrollMs = 300;
  static constexpr int kMostKeptFlags = 256;

  // The chevron turns on `clock`.
  ReplyToc(QString turnKey, std::vector<TocEntry> entries, core::Clock& clock = core::systemClock());
  ~ReplyToc() override;

  static QString key() { return QStringLiteral("reply-toc"); }
  static QString entryKey(int index) { return QStringLiteral("toc-%1").arg(index); }
  // Hit keys: the feed's hover is one for all rows, so they name the reply too.
  QString headerHitKey() const { return key() + u'|' + _turnKey; }
  QString entryHitKey(int index) const { return entryKey(index) + u'|' + _turnKey; }
  static QString headerText(int count);

  const QString& turnKey() const { return _turnKey; }
  const std::vector<TocEntry>& entries() const { return _entries; }
  bool isOpen() const { return _open; }
  void toggle();
  // The chevron's turn now: 0 closed, 0.5 open.
  qreal chevronTurns(bool reducedMotion) const;
  // Runs the tap of entry `index` as a press would.
  void tapEntry(int index);

  // After a layout, in block coordinates.
  QRectF boxRect() const { return _box; }
  QRectF headerRect() const { return _header; }
  QRectF entryRect(int index) const;
  QRectF entryTextRect(int index) const;
  QColor entryColor(int index, const AppTokens& tokens) const;
  static qreal indentOf(int level) { return level == 2 ? 8 : 28; }
  static TextStyle entryStyle();

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;

  static void clearFlagsForTests();

 protected:
  QSizeF layout(qreal width) override;

 private:
  struct Line {
    std::shared_ptr<feed::TextBlock> text;
    QRectF rect, textRect;
  };
  qint64 _now() const { return _clock.monotonicMs(); }
  void _askFrame() const;

  QString _turnKey;
  core::Clock& _clock;
  std::vector<TocEntry> _entries;
  bool _open = false;
  qreal _turnFrom = 0, _turnTo = 0;
  qint64 _turnStart = 0;
  std::shared_ptr<feed::TextBlock> _label;
  std::vector<Line> _lines;
  QRectF _box, _header;
  mutable bool _reduced = false;
  mutable bool _frameAsked = false;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace rich
