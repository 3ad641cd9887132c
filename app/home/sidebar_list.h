#pragma once

// The sidebar's section list: one scroll area that paints every row itself.
// Rows are found by binary search over the prefix sums of their heights; only
// footers, the skeleton and the archive bar get live widgets, and only while
// on screen. Row state (hover, chevron turn, drag dim) follows the item key.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QHash>
#include <QPointer>
#include <QImage>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "home/sidebar_items.h"

class QMimeData;
class QPixmap;
class QAccessibleInterface;
class KitAnnouncer;

namespace home {

struct ListStyle;

inline constexpr char kChatMime[] = "application/x-velmora-chat";
inline constexpr char kProjectMime[] = "application/x-velmora-project";

class SidebarList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  SidebarList(ListsFace state, SidebarHost& host, QWidget* parent = nullptr);
  ~SidebarList() override;

  // Replaces the items; rows keep their state by key, the scroll position
  // stays on the same item, and projects whose `open` flipped fold.
  void setList(SideList list);
  const SideList& list() const { return _list; }

  // Milliseconds of a monotonic clock; tests drive it and call advance().
  using Clock = std::function<qint64()>;
  void setClock(Clock clock);
  // Steps the running animations to the clock's time.
  void advance();

  // Parts of a row that take their own taps, tooltips and accessible nodes.
  enum class Part { none, row, pencil, menu, action, restore, title, pill, shareMark, media };

  // Takes the focus on the first chat or project row (Down from the search field).
  void focusFirst();
  const QString& focusKey() const { return _focusKey; }
  // The part of the focused row Enter acts on: the row, or a project's edit or menu button
  // (Right and Left move along them).
  Part focusPart() const { return _focusPart; }
  // Scrolls the least that shows the row of `key` and as much as fits below it.
  void reveal(const QString& key);

  // What tests and the accessibility layer read.
  int rowCount() const { return int(_rows.size()); }
  QString rowKey(int row) const;
  bool rowIsGhost(int row) const;
  QRect rowRect(const QString& key) const;  // viewport coordinates; empty when not laid out
  QRect partRect(const QString& key, Part part) const;
  QString keyAt(QPoint viewportPos) const;
  int contentHeight() const { return _tops.empty() ? 0 : _tops.back(); }
  const QStringList& paintedKeys() const { return _painted; }
  bool folding() const { return !_folds.empty(); }
  qreal chevronTurn(const QString& key) const;  // 0 closed .. 1 open
  const QString& hoveredKey() const { return _hoverKey; }
  const QString& dropKey() const { return _dropKey; }  // the lit drop target
  bool unfileLit() const { return _lit; }
  bool arcTicking() const { return _arcTimer.isActive(); }
  // Where the turning arcs were last painted, in the viewport.
  const std::vector<QRect>& arcRects() const { return _arcRects; }
  QWidget* liveWidget(const QString& key) const;
  // The drag payload and image of a row; null payload: not draggable.
  QMimeData* dragData(const QString& key) const;
  QPixmap dragImage(const QString& key) const;
  void setDragging(const QString& key);  // dims the row; empty: none

  // Accessible node of a row (by index among items) and its name.
  QString accessibleNameOf(int item) const;
  // A chat row's media badge ("Режим: Фото"); empty for any other row.
  QString accessibleDescriptionOf(int item) const;
  QAccessibleInterface* accessibleRow(const QString& key) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class SideNode;
  struct Row {
    const SideItem* item;
    const Json* record;  // null when the item has none
    int height;          // natural
    int shown;           // after folds
    bool ghost;
  };
  struct Ghost {
    std::vector<SideItem> items;
    std::vector<Json> records;
  };
  struct Anim {
    qreal from = 0, to = 0;
    qint64 start = 0, duration = 0;
    qreal at(qint64 now) const;
    bool done(qint64 now) const { return now - start >= duration; }
  };
  struct Fold {
    QString key;  // the project row's
    Anim anim;
    std::unique_ptr<Ghost> ghost;  // a closing block's old items
  };
  struct Geo;
  // A row on screen and what its look is made of.
  struct Seen {
    const SideItem* item;
    const Json* record;
    QRect rect;  // viewport coordinates
    std::optional<ChatRowFacts> chat;
    std::optional<ProjectRowFacts> project;
    bool known = true;  // false: its facts were never worked out (it may not show what it has)
  };
  // What lies under a turning arc (its box and a pixel around), as the last
  // full paint drew it: an arc's frame puts that back and the arc over it.
  struct ArcUnder {
    QString key;
    QRect box;
    QImage under;
    QColor color;
    qreal opacity = 1;
    // Once the arc has turned a frame over it: every frame's picture (what
    // lies under and the arc), drawn at once into one strip and put from it.
    QImage strip;
    // The strip's frames as pictures, and a frame drawn alone.
    QList<QImage> frames;
    QImage single;
    int puts = 0;
  };

  void _layout();
  // The rows on screen; `work` works out facts not known yet, else they stay unknown.
  std::vector<Seen> _seen(bool work) const;
  // What differs on screen between two looks of the list.
  QRegion _changed(const std::vector<Seen>& before, const std::vector<Seen>& after) const;
  const ListStyle& _style() const;
  qreal _turnOf(const SideItem& item) const;
  void _syncScroll();
  void _placeLive();
  int _rowAt(int contentY) const;
  int _rowOf(const QString& key) const;
  int _scrollY() const;
  Geo _geo(int row) const;
  void _chatGeo(Geo& g, const Row& row, int cy) const;
  Part _partAt(int row, QPoint viewportPos) const;
  const ChatRowFacts& _chatFactsOf(const Json& chat, bool inArchive) const;
  const ProjectRowFacts& _projectFactsOf(const Json& project) const;
  QAccessibleInterface* _node(const QString& key, Part part) const;
  int _naturalHeight(const SideItem& item, const Json* record) const;
  void _paintRow(QPainter& p, int row, const QRect& rect, const Geo& g);
  ArcUnder _arcUnder(int row, const QRect& rect, const Geo& g, const QRect& box);
  bool _paintArcFrame(QPainter& p);
  static void _drawArcFrame(QPainter& p, const ArcUnder& u, qreal stroke, int frame);
  // Each arc's next frame over what lies under it, straight on the screen;
  // false when one cannot go that way, and the arcs are repainted.
  bool _putArcFrames();
  // The picture of `frame` for `u`: from its strip when it has one.
  const QImage& _arcPicture(ArcUnder& u, qreal stroke, int frame, qsizetype& budget) const;
  bool _paintUnfileLight(QPainter& p, const SideItem& it, const QRect& rect) const;
  void _paintProjectActions(QPainter& p, const Geo& g) const;
  void _paintFocusRing(QPainter& p, const Geo& g) const;
  void _paintPill(QPainter& p, const Geo& g) const;
  void _paintCaptions(QPainter& p, const Geo& g) const;
  void _paintNoteRow(QPainter& p, const Row& row, const Geo& g, const QRect& rect, bool hovered) const;
  void _updateRow(const QString& key);
  void _tap(int row, Part part, QPoint global);
  void _menu(int row, QPoint global);
  bool _tappable(const SideItem& item) const;
  void _startAnimating();
  void _animStep();
  qint64 _now() const { return _clock(); }
  // The drop target at a position and whether it takes the payload.
  struct DropTarget {
    int row = -1;
    bool chat = false;
    std::optional<QString> project;  // target project id; none: top level or no project
    Json payload;
  };
  std::optional<DropTarget> _dropAt(const QMimeData* mime, QPoint viewportPos) const;
  void _setDrop(const QString& key, bool lit);
  void _beginDrag(int row);
  bool _focusStep(int delta);  // false at an end
  void _focusTo(int item);
  void _nearFooters();
  SideList _heldOrder(SideList list);
  void _hoverAfterScroll();
  int _firstFocusable() const;
  int _firstRow() const;

  ListsFace _state;
  SidebarHost& _host;
  SideList _list;
  std::vector<Row> _rows;
  std::vector<int> _tops;  // prefix sums of shown heights, size rows + 1
  std::deque<Fold> _folds;
  QHash<QString, Anim> _turns;  // chevron turns in flight, by key
  mutable QHash<const Json*, ChatRowFacts> _chatFacts;
  mutable QHash<const Json*, ProjectRowFacts> _projectFacts;
  QHash<QString, QPointer<QWidget>> _live;
  QHash<QString, int> _liveHeights;  // measured live rows, by key
  Clock _clock;
  QTimer _animTimer;
  // A bare timer: an arc's frame is one event, with no signal between.
  QBasicTimer _arcTimer;
  QStringList _painted;
  std::vector<QRect> _arcRects;  // viewport rects of the arcs of the last paint
  // The rows holding those arcs, laid out at _arcTop: an arc's frame paints them again as they are.
  QHash<QString, std::shared_ptr<const Geo>> _arcGeos;
  int _arcTop = 0;
  std::vector<ArcUnder> _arcUnders;  // under the arcs of _arcRects, in their order
  bool _underOnly = false;  // _paintRow leaves the arc out and notes its opacity
  qreal _underOpacity = 1;
  QString _hoverKey;
  Part _hoverPart = Part::none;
  QString _pressKey;
  Part _pressPart = Part::none;
  QPoint _pressPos;
  QString _dragKey;
  QString _dropKey;
  bool _lit = false;
  QString _focusKey;
  KitAnnouncer* _announcer = nullptr;  // made when the focused row first opens or folds
  Part _focusPart = Part::row;
  bool _pointerIn = false;
  std::unique_ptr<SideList> _held;  // the newest list while its order waits for the pointer to leave
  bool _inLayout = false;
  int _bodyH = 0, _captionH = 0;  // line heights of this layout
  mutable QHash<QString, unsigned> _nodes;  // accessible nodes by key and part
};

}  // namespace home
