#pragma once

// Mentions of the user's MCP servers and skills in the composer: typing "@"
// offers their names, the list filters as one types, and picking replaces
// the typed fragment with "@name ".
//
//   auto* picker = new MentionPicker(field, api, column);
//   field->onKey = [picker](QKeyEvent* e) { return picker->handleKey(e); };

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStaticText>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/text_hash.h"
#include "composer/composer_part.h"
#include "platform/task_set.h"

class Api;
class QKeyEvent;
class QWheelEvent;
struct MentionStyle;

struct MentionItem {
  QString name;  // normalised: see mentionName
  bool skill = false;
  QString kind;  // "Навык" or "MCP-сервер"

  friend bool operator==(const MentionItem&, const MentionItem&) = default;
};

// A text with its selection; an end below 0 makes the selection invalid.
struct EditingValue {
  QString text;
  int base = -1;    // where the selection began: the caret
  int extent = -1;  // where it ends

  static EditingValue at(QString text, int caret) { return {std::move(text), caret, caret}; }
  friend bool operator==(const EditingValue&, const EditingValue&) = default;
};

// The mention being typed at the caret: the text after the "@" and where the
// "@" stands.
struct MentionAt {
  QString query;
  int start = 0;

  friend bool operator==(const MentionAt&, const MentionAt&) = default;
};

// "@" at the start of the text or after white space, then letters, digits,
// "_" and "-" (ASCII) up to the caret; none otherwise.
std::optional<MentionAt> mentionAt(const EditingValue& value);
// The fragment from the "@" to the caret replaced by "@name "; the caret
// after that space. Unchanged without a mention at the caret.
EditingValue applyMention(const EditingValue& value, const QString& name);

// The longest name offered (UTF-16 code units); longer ones are cut.
inline constexpr int kMentionNameMax = 80;
// A server's name as offered: bidi and other control characters dropped,
// trimmed, lower-cased, each run of white space turned into one "-", and cut
// to kMentionNameMax (never inside a surrogate pair).
QString mentionName(const QString& raw);
// The items of the two lists: enabled MCP servers first ("enabled" missing
// counts as on), then skills whose "enabled" is true; nameless ones skipped.
// At most ToolsApi::kMaxToolEntries of each list are read.
QList<MentionItem> mentionItems(const Json& mcpServers, const Json& skills);

// The items of the session, from a process-wide cache kept 15 seconds and
// dropped at once by any change of tools (ToolsApi::toolsRevision) or of the
// session. One load at a time: callers during a load share it. A failed list
// counts as empty (and such a result is not kept). The 15 seconds are those of
// `clock`'s steady milliseconds.
QCoro::Task<QList<MentionItem>> loadMentionItems(std::shared_ptr<Api> api, core::Clock& clock = core::systemClock());

// The cache behind loadMentionItems.
struct MentionCache {
  static constexpr qint64 kKeepMs = 15'000;
  // Forgets the kept list (a running load still ends for its callers).
  static void clear();
};

// A list of items shared between the picker and its rows.
using MentionItems = std::shared_ptr<const QList<MentionItem>>;

// The painted rows of the list: one widget paints the rows in view from its
// own scroll position, with a thin thumb at its right edge when they do not
// all fit.
class MentionRows : public QWidget {
  Q_OBJECT
 public:
  explicit MentionRows(QWidget* parent = nullptr);

  // The rows: these items of the list, in this order. The view keeps the
  // selected row in sight; only rows in view that changed are painted again.
  void setRows(MentionItems items, QList<int> shown, int selected);
  int count() const { return int(_shown.size()); }
  const MentionItem& item(int row) const { return _items->at(_shown.at(row)); }
  int selected() const { return _selected; }
  // Every row's key: "mention-" and the item's name.
  QStringList keys() const;
  int rowHeight() const;
  // In this widget's coordinates, the scroll position taken off.
  QRect rowRect(int index) const;
  int rowAt(QPoint point) const;  // -1 when none

  // How far the rows are scrolled, in pixels, 0 to maxScroll().
  int scrollY() const { return _scrollY; }
  int maxScroll() const;
  void scrollTo(int y);
  // Scrolls just enough to show the whole row.
  void ensureVisible(int index);
  // The thumb in this widget's coordinates; empty when the rows all fit.
  QRect thumbRect() const;

  std::function<void(int index)> onTap;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // A name laid out once: cut to the room it has.
  struct NameText {
    QStaticText text;
    qreal top = 0, width = 0;
    // The name drawn once over the list's background, copied on later paints;
    // null until a plain row shows it. It starts kNameBleed left of the name.
    QPixmap image;
    int imageTop = 0;  // from the row's top
  };
  struct KindText {
    QStaticText text;
    qreal width = 0, top = 0;
  };
  // What the rows in view showed at the last paint request, to repaint only
  // those that change.
  struct Shown {
    const MentionItem* item = nullptr;
    bool selected = false, hover = false;
  };
  static constexpr int kTextsKept = 512;
  // Bytes of drawn names kept at most.
  static constexpr qsizetype kImageBytesKept = 4 << 20;
  // Pixels a drawn name keeps around its laid-out box.
  static constexpr int kNameBleed = 2;
  const MentionStyle& _style() const;
  void _measure() const;
  NameText& _name(const MentionItem& item) const;
  // The name drawn for a plain row at this device pixel ratio.
  const NameText& _nameImage(const MentionItem& item, qreal dpr) const;
  void _dropNames() const;
  const KindText& _kind(const QString& kind) const;
  const QPixmap& _icon(bool skill) const;
  const QPixmap& _highlight(bool selected) const;
  int _trackLeft() const;
  void _dragThumb(int y);
  void _hoverAt(QPoint point);
  std::vector<Shown> _inView() const;
  void _repaintChanged(const std::vector<Shown>& before, int scrollBefore, const QRect& thumbBefore);

  // Kept per style, font and width; dropped by changeEvent and resizeEvent.
  mutable const MentionStyle* _styleCache = nullptr;
  mutable QFont _nameFont, _kindFont;
  mutable bool _measured = false;
  mutable qreal _nameLeft = 0, _nameWidth = 0;
  // The rows' band a plain row's drawn name covers, from the row's top.
  mutable int _inkTop = 0, _inkBottom = 0;
  mutable std::unordered_map<QString, NameText, TextKeyHash, TextKeyEqual> _names;
  mutable qsizetype _imageBytes = 0;
  mutable std::unordered_map<QString, KindText, TextKeyHash, TextKeyEqual> _kinds;
  mutable QPixmap _skillIcon, _serverIcon;
  mutable QPixmap _selectedBg, _hoverBg;
  MentionItems _items = std::make_shared<const QList<MentionItem>>();
  QList<int> _shown;
  int _selected = 0;
  int _hover = -1;
  int _pressed = -1;
  int _scrollY = 0;
  // While the thumb is dragged: where in it the pointer took it; -1 otherwise.
  int _thumbGrip = -1;
};

// The list above the composer's field. It listens to the field's text and
// selection; the field's key handler hands it key presses first.
class MentionPicker : public ComposerPart {
  Q_OBJECT
 public:
  static constexpr int kMaxHeight = 220;

  MentionPicker(QPlainTextEdit* field, std::shared_ptr<Api> api, QWidget* parent = nullptr);
  ~MentionPicker() override;

  // Listens to another field (none: to nothing).
  void setField(QPlainTextEdit* field);
  QPlainTextEdit* field() const { return _field; }
  void setApi(std::shared_ptr<Api> api) { _api = std::move(api); }
  // The clock of the kept list; the system's unless set.
  void setClock(core::Clock& clock) { _clock = &clock; }

  // The items to show now: the filter of the query at the caret.
  QList<MentionItem> shown() const;
  // Arrows move the highlight (wrapping), Enter and Tab pick; true when the
  // key was used.
  bool handleKey(QKeyEvent* event);
  void pick(const MentionItem& item);

  int selected() const { return _selected; }
  const QList<MentionItem>& items() const { return *_items; }
  // The names shown now.
  QStringList shownNames() const;
  QWidget* box() const { return _box; }
  MentionRows* rows() const { return _rows; }
  // Called when the list's height changed (the composer fits its column).
  std::function<void()> onHeightChanged;

  // The view state's steps.
  QList<MentionItem> _filter(const std::optional<QString>& query) const;
  void _changed();
  static bool _sameNames(const QStringList& a, const QStringList& b);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  EditingValue _value() const;
  std::optional<QString> _queryNow() const;
  // The filter as places in the item list.
  QList<int> _filterAt(const std::optional<QString>& query) const;
  // The names of `at` in the items are those shown.
  bool _showing(const QList<int>& at) const;
  QCoro::Task<> _load();
  void _rebuild();

  QPointer<QPlainTextEdit> _field;
  std::shared_ptr<Api> _api;
  core::Clock* _clock = &core::systemClock();
  QList<QMetaObject::Connection> _listening;
  MentionItems _items = std::make_shared<const QList<MentionItem>>();
  int _selected = 0;
  std::optional<QString> _lastQuery;
  // The names shown: these places of that item list.
  MentionItems _shownFrom = _items;
  QList<int> _shown;
  // The filters of recent queries, the latest last: taking letters back or
  // typing a query again finds its answer here, and a longer query looks
  // only at what its longest kept beginning took.
  static constexpr std::size_t kMatchesKept = 32;
  struct Match {
    QString query;        // lower-cased
    QList<int> taken;     // places holding it, in item order
    QList<int> ordered;   // the same, those beginning with it first
  };
  mutable std::vector<Match> _matches;
  QWidget* _box = nullptr;
  MentionRows* _rows = nullptr;
  int _height = 0;
  platform::TaskSet _tasks;  // its list's load; it is aborted with it
};
