#pragma once

// What acts on a text selection: the floating bar over the chat feed, the
// test of whether a point lies on the selected text, the Russian labels of
// the stock text menus, and a selectable label for views outside the feed.

#include <QLabel>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/blocks/feed_selection.h"
#include "ui/tokens/app_text.h"

class QMenu;
class QScrollArea;
class AppIconButton;

// "⌘C" on macOS, else "Ctrl+C".
QString copyShortcutLabel(bool mac);
QString copyShortcutLabel();  // for the platform it runs on

// A reply's markdown as its painted blocks read, one block a line: what a
// selection copies of a reply whose row is not made.
QString shownReplyText(const QString& markdown);

// Whether a point lies on the selected text, from the selection's ends (each
// the bottom of its line) and their line heights, all in one coordinate
// space: within 12 px beside and 8 px above or below the selected lines. A
// blank fragment is never hit; a selection without geometry yet (`laidOut`
// false) always is; no ends: not hit.
bool isOnSelection(QPointF point, const QString& fragment,
                   const std::optional<feed::SelectionEnds>& ends, bool laidOut = true);

// Relabels the stock context menu of a text widget: copy "Копировать", select
// all "Выделить всё", share "Поделиться"; other entries keep their labels.
// With `onCopied` or `clearAfterCopy`, the copy entry copies, then (with
// `clearAfterCopy`) drops `owner`'s selection, then calls `onCopied`.
void selectionItemsRu(QMenu* menu, QWidget* owner, std::function<void()> onCopied = {},
                      bool clearAfterCopy = false);
// The stock menu of a QLineEdit, QTextEdit or QPlainTextEdit at `pos`, or a
// copy and select-all menu for a selectable QLabel, relabelled as above;
// null for other widgets. The caller owns it.
QMenu* selectionMenuRu(QWidget* owner, QPoint pos, std::function<void()> onCopied = {},
                       bool clearAfterCopy = false);

// Plain text the user can select with the mouse and keyboard and copy through
// the Russian menu.
class SelectionAwareText : public QLabel {
  Q_OBJECT
 public:
  SelectionAwareText(const QString& text, const TextStyle& style, QWidget* parent = nullptr);
  void setStyle(const TextStyle& style);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _apply();
  TextStyle _style;
};

// The pill at the bottom of the feed while a selection exists: "Копировать"
// (with the copy shortcut), "Ответить на это", "Спросить об этом" and a close
// button. It shows while the fragment is not blank and nothing suppresses it
// (a held mouse button, an open menu); it places itself in its parent.
class DesktopSelectionBar : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopSelectionBar(QWidget* parent = nullptr);

  void setFragment(const QString& fragment);
  void setSuppressed(bool suppressed);
  const QString& fragment() const { return _fragment; }
  bool suppressed() const { return _suppressed; }
  // Not suppressed and the fragment is not blank.
  bool wanted() const;

  std::function<void(const QString& text)> onCopy, onQuote, onAsk;
  std::function<void()> onClear;
  // Given the bar's place in its parent, the lowest its bottom may come: above
  // a row's tools it would cover. None, or a limit the bar cannot keep: its place.
  std::function<int(const QRect& bar)> bottomLimit;

  // Where the bar goes in an area of `area` (its parent): centred between 16
  // px from the left and 68 px from the right, its pill at most 560 px wide
  // and 12 px above the bottom.
  QRect placeIn(QSize area) const;
  void place();
  // The pill inside the widget (the rest is room for the shadow).
  QRect pill() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _sync();
  int _pillHeight() const;
  QString _fragment;
  bool _suppressed = false;
  QScrollArea* _scroll = nullptr;
  QWidget* _row = nullptr;
  QWidget* _first = nullptr;  // the copy action
};
