#include "home/sidebar_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCache>
#include <QCursor>
#include <QDrag>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <map>

#include "chat/new_chat/new_chat_hero.h"
#include "ui/kit/announcer.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/screen_put.h"
#include "ui/kit/progress_bar.h"
#include "dialogs/project_icon.h"
#include "media_studio/media_icon.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/running_arc.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

using namespace std::chrono_literals;

namespace home {

// Sizes of the list's rows, one set per layout.
struct ListStyle {
  int margin = 8;  // rows' space from the list's sides
  int rowMin = 32;
  int rightPad = 8;
  int trailingGap = 4;
  int headerAbove = 6;
  int headerMin = 28;
  int bannerGap = 6;
  int gapHeight = 24;
  int labelAbove = 12, labelBelow = 4;
  int captionPad = 4;
  qreal chevron = 14;
  qreal quietIcon = 14;
  qreal pin = 14;
  int actionSide = 32;
  qreal actionIcon = 16;
  qreal dot = 8;
  int arcSide = 12;
  qreal arcStroke = 1.8;
  qreal bell = 13;
  qreal shareMark = 14;
  qreal projectMark = 13;
  qreal projectIcon = 16;
  bool projectTile = false;
  int skeletonRows = 6;
  int skeletonRow = 44;
  int loadingHeight = 12;
  int centredHeight = 44;
  int foundPad = 6;
  int cardMaxTitle = 220;
  std::chrono::milliseconds fold{200};
  std::chrono::milliseconds tipDelay{700};
  TextStyle body, caption, heading, label;

  static const ListStyle& of(bool narrow) {
    static const ListStyle wide = [] {
      ListStyle s;
      s.body = AppText::desktop().body;
      s.caption = AppText::desktop().caption;
      s.heading = AppText::desktop().group;
      s.label = AppText::desktop().label;
      return s;
    }();
    static const ListStyle slim = [] {
      ListStyle s;
      s.rowMin = 44;
      s.headerAbove = 8;
      s.headerMin = 44;
      s.chevron = 18;
      s.quietIcon = 18;
      s.pin = 16;
      s.actionSide = 40;
      s.actionIcon = 20;
      s.projectIcon = 17;
      s.projectTile = true;
      s.body = AppText::body();
      s.caption = AppText::caption();
      s.heading = AppText::group();
      s.label = AppText::label();
      return s;
    }();
    return narrow ? slim : wide;
  }

  // The layout's sizes with its text, rows and marks at a text scale.
  static const ListStyle& of(bool narrow, qreal k) {
    if (std::abs(k - 1) < 0.001) return of(narrow);
    thread_local std::map<std::pair<bool, int>, ListStyle> scaled;
    const auto key = std::make_pair(narrow, int(std::lround(k * 1000)));
    auto it = scaled.find(key);
    if (it != scaled.end()) return it->second;
    ListStyle st = of(narrow);
    st.body = AppTextScale::apply(st.body, k);
    st.caption = AppTextScale::apply(st.caption, k);
    st.heading = AppTextScale::apply(st.heading, k);
    st.label = AppTextScale::apply(st.label, k);
    // Rows grow with their text and never shrink below the touch size of their layout.
    const auto grow = [k](int v) { return std::max(v, int(std::lround(v * k))); };
    st.rowMin = grow(st.rowMin);
    st.headerMin = grow(st.headerMin);
    st.centredHeight = grow(st.centredHeight);
    return scaled.emplace(key, st).first->second;
  }
};

namespace {

int lineOf(const TextStyle& s) { return int(std::ceil(lineHeightOf(s))); }

QEasingCurve standardCurve() {
  QEasingCurve c(QEasingCurve::BezierSpline);
  c.addCubicBezierSegment(QPointF(0.4, 0), QPointF(0.2, 1), QPointF(1, 1));
  return c;
}

bool maybeCaptioned(const SideItem& item, const Json* rec) {
  if (!rec || !rec->is_object()) return false;
  if (item.captioned) return *item.captioned;
  if (jsonTrue(*rec, "shared")) return true;
  const Json* fed = jsonFind(*rec, "federated");
  return fed && !fed->is_null();
}

QString oneLine(QString text) {
  for (QChar& c : text)
    if (c == '\n' || c == '\r' || c == QChar(0x2028) || c == QChar(0x2029)) c = ' ';
  return text;
}

constexpr qreal kIconStroke = 1.75;
// The most the kept arc strips of a list take (a 14 px strip is 75 KiB at scale 1).
constexpr qsizetype kArcStripBytes = 1 << 20;

void paintIcon(QPainter& p, const QString& name, QPointF centre, qreal size, const QColor& color,
               qreal turn = 0) {
  const QRectF box(centre.x() - size / 2, centre.y() - size / 2, size, size);
  if (turn == 0) {
    LucideIcon::paint(p, box, LucideIcon::pathOf(name), color, kIconStroke);
    return;
  }
  p.save();
  p.translate(centre);
  p.rotate(turn);
  p.translate(-centre);
  LucideIcon::paint(p, box, LucideIcon::pathOf(name), color, kIconStroke);
  p.restore();
}

void paintDot(QPainter& p, QPointF centre, qreal side, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(centre, side / 2, side / 2);
  p.setBrush(Qt::NoBrush);
}

// A project's look drawn in place: its emoji, else its glyph in its colour,
// on a tinted tile when asked.
void paintProjectMark(QPainter& p, const QWidget* context, const Json& project, QPointF centre,
                      qreal size, bool tile, bool open) {
  const QColor color = projectColor(context, project);
  if (tile) {
    const qreal side = 1.7 * size;
    QColor tint = color;
    tint.setAlphaF(0.14f);
    p.fillPath(roundedRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), 0.27 * side),
               tint);
  }
  const QRectF box(centre.x() - size / 2, centre.y() - size / 2, size, size);
  const std::optional<QString> emoji = projectEmoji(project);
  if (!emoji) {
    LucideIcon::paint(p, box, LucideIcon::pathOf(projectGlyphIcon(project, open)), color, 1.75);
    return;
  }
  TextStyle style = AppText::body();
  style.height = 1.1;
  const QFont font = style.font();
  const QColor ink = AppTokens::of(context).text;
  const qreal dpr = std::max<qreal>(p.device() ? p.device()->devicePixelRatioF() : 1, 1);
  // A colour emoji is shaped, loaded and scaled from its bitmap: do that once per
  // text, size, font, ink and pixel ratio, and draw the picture at whole device pixels.
  static QCache<QString, QPixmap> marks(128);
  const QString key = QStringLiteral("%1|%2|%3|%4|%5").arg(*emoji, QString::number(size), QString::number(dpr),
                                                           QString::number(ink.rgba()), font.key());
  QPixmap* mark = marks.object(key);
  if (!mark) {
    const QFontMetricsF fm(font);
    const qreal w = std::max<qreal>(fm.horizontalAdvance(*emoji), 1);
    const qreal h = std::max<qreal>(style.lineHeight().value_or(fm.height()), 1);
    const qreal k = std::min(size / w, size / h);
    const int side = std::max(1, int(std::ceil(size * dpr)));
    mark = new QPixmap(side, side);
    mark->setDevicePixelRatio(dpr);
    mark->fill(Qt::transparent);
    QPainter mp(mark);
    mp.setRenderHint(QPainter::Antialiasing);
    mp.setRenderHint(QPainter::TextAntialiasing);
    mp.setRenderHint(QPainter::SmoothPixmapTransform);
    mp.translate(size / 2, size / 2);
    mp.scale(k, k);
    mp.setFont(font);
    mp.setPen(ink);
    mp.drawText(QRectF(-w / 2, -h / 2, w, h), Qt::AlignCenter | Qt::TextSingleLine, *emoji);
    mp.end();
    marks.insert(key, mark);
  }
  const QPointF at(std::round(box.left() * dpr) / dpr, std::round(box.top() * dpr) / dpr);
  p.drawPixmap(at, *mark);
}

// The part of a row that the painter's clip lets through.
struct ClipView {
  QRectF seen;
  bool shows(const QRectF& box) const { return box.intersects(seen); }
  bool showsIcon(QPointF centre, qreal side) const {
    return shows(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side));
  }
};

// ---- Row looks: the colours and the fixed sizes of each kind of painted row;
// the sizes that follow the layout and the text scale are in ListStyle.

// What every row shares: its selection and hover fills, the unread dot and
// running arc, the focus ring, and the row being dragged.
struct SideRowStyle {
  QColor base;  // under the rows: the sidebar's own background
  QColor selected, hover, mark, focus;
  qreal focusWidth = 2, focusInset = 1;
  qreal draggedOpacity = 0.4;
  int captionGap = 1;  // between the title line and each caption line

  static SideRowStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    SideRowStyle s;
    s.base = t.sidebar;
    s.selected = t.selected;
    s.hover = t.hover;
    s.mark = t.accent;
    s.focus = PressableStyle::of(w).focusRing;
    return s;
  }
};

// The pill of a chat shared with others: an icon and a count on a tint.
struct SidePillStyle {
  QColor fill, ink;
  qreal pad = 6, icon = 11, iconGap = 3;
  qreal iconDrop = 0.5;  // below the pill's centre
  int weight = 600;

  static SidePillStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    SidePillStyle s;
    s.fill = t.accentTint;
    s.ink = t.accentText;
    return s;
  }
};

struct SideChatStyle {
  QColor title, openTitle, pin, shareMark, media, bell, bellOff;
  qreal mediaIcon = 14;
  qreal pinDrop = 0.5;  // below the lead's centre
  int weight = 450, openWeight = 550;

  static SideChatStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    SideChatStyle s;
    s.title = t.text2;
    s.openTitle = t.text;
    s.pin = t.text3;
    s.shareMark = t.accentText;
    s.media = t.text3;
    s.bell = t.accentText;
    s.bellOff = t.text3;
    return s;
  }
};

struct SideProjectStyle {
  QColor title, shareMark, action, actionHover, chevron;
  qreal tileMark = 17;  // the mark on its tile in the slim layout
  int weight = 500, selectedWeight = 600;

  static SideProjectStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    SideProjectStyle s;
    s.title = t.text;
    s.shareMark = t.accentText;
    s.action = t.text3;
    s.actionHover = t.hover;
    s.chevron = t.text4;
    return s;
  }
};

// A section's header: its title, fold chevron and add action.
struct SideSectionStyle {
  QColor title, chevron, action, actionHover, dropFill;
  qreal dropRadius = 8;

  static SideSectionStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    SideSectionStyle s;
    s.title = t.text3;
    s.chevron = t.text4;
    s.action = t.text3;
    s.actionHover = t.hover;
    s.dropFill = t.hover;
    return s;
  }
};

// The quiet rows: a new chat, more and fewer projects; and the labels.
struct SideQuietStyle {
  QColor icon, title, label;
  int labelRightPad = 8;

  static SideQuietStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    SideQuietStyle s;
    s.icon = t.text3;
    s.title = t.text3;
    s.label = t.text3;
    return s;
  }
};

struct SideArchivedStyle {
  QColor title, restore, restoreHover;
  qreal mark = 16, slimMark = 20;
  qreal restoreRadius = 6;

  static SideArchivedStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    SideArchivedStyle s;
    s.title = t.text2;
    s.restore = t.accentText;
    s.restoreHover = t.hover;
    return s;
  }
};

// A search hit: the chat's title and two lines of the matching text.
struct SideFoundStyle {
  QColor title, snippet;
  int snippetGap = 2;
  int snippetLines = 2;

  static SideFoundStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    SideFoundStyle s;
    s.title = t.text;
    s.snippet = t.text3;
    return s;
  }
};

// Texts in place of rows: empty lists, notes, the archive's error and the
// unfile banner.
struct SideNoteStyle {
  QColor text, error, errorHover, banner, bannerFill;
  int inset = 12, top = 8;
  qreal errorRadius = 6;

  static SideNoteStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    SideNoteStyle s;
    s.text = t.text3;
    s.error = t.accentText;
    s.errorHover = t.hover;
    s.banner = t.text;
    s.bannerFill = t.hover;
    return s;
  }
};

// An empty filter: an icon, a title and a line under it, centred.
struct SideFilterEmptyStyle {
  QColor icon, title, line;
  int top = 24;
  qreal iconSize = 24;
  int iconBox = 28, iconGap = 10;
  int side = 8, titleGap = 4;
  int lineHeight = 60, lineCount = 3;

  static SideFilterEmptyStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    SideFilterEmptyStyle s;
    s.icon = t.text4;
    s.title = t.text2;
    s.line = t.text3;
    return s;
  }
};

bool isLive(SideKind k) {
  return k == SideKind::footer || k == SideKind::skeleton || k == SideKind::archiveLoading;
}

const QString kTopLevelTitle = QStringLiteral("Проекты — на верхний уровень");
const QString kUnfileBanner = QStringLiteral("Вынести из проекта");

}  // namespace

// Where the parts of one row stand, in viewport coordinates.
struct SidebarList::Geo {
  QRect row;   // the background
  QRect area;  // the tappable part (headers: without the action)
  QRect lead;
  QRect title;  // the title's own box
  QString titleText;
  bool cut = false;
  QRect shareMark, media, bell, pill, mark, pencil, menu, chevron, action, restore;
  QString pillText;
  int titleTop = 0;  // of the title line
  int lineH = 0;
  std::vector<std::pair<QString, QColor>> captions;

  // The running or unread mark at the right end; returns what is left of it.
  int trailingMark(const ListStyle& s, int cy, int right, SideMark kind) {
    if (kind == SideMark::none) return right;
    const int side = kind == SideMark::running ? s.arcSide : int(s.dot);
    mark = QRect(right - side, cy - side / 2, side, side);
    return mark.left() - s.trailingGap;
  }
  // The title from left, as wide as it needs within right less reserved.
  // Where the caption lines go, under the title.
  QRectF captionsBox() const {
    return QRectF(title.left(), titleTop + lineH, row.right() - title.left() + 1,
                  std::max(0, row.bottom() - titleTop - lineH + 1));
  }
  void fitTitle(const QString& text, const TextStyle& style, int left, int right, int reserved) {
    titleText = text;
    const int natural = int(std::ceil(textWidth(text, style))) + 1;
    const int room = std::max(0, right - left - reserved);
    cut = natural > room;
    title = QRect(left, titleTop, std::min(natural, room), lineH);
  }
};

const ListStyle& SidebarList::_style() const {
  return ListStyle::of(_list.metrics.narrow, AppTextScale::of(this));
}

qreal SidebarList::Anim::at(qint64 now) const {
  if (duration <= 0 || now - start >= duration) return to;
  const qreal k = qreal(std::max<qint64>(now - start, 0)) / qreal(duration);
  return from + (to - from) * k;
}

// ---- accessibility ----

class SideNode : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  SideNode(SidebarList* list, QString key, SidebarList::Part part)
      : _list(list), _key(std::move(key)), _part(part) {}

  bool isValid() const override { return _list && _item() >= 0; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return _list ? _list->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i) {
      QAccessibleInterface* c = child(i);
      if (c && c->rect().contains(x, y)) return c;
    }
    return nullptr;
  }
  QAccessibleInterface* parent() const override {
    if (!_list) return nullptr;
    if (_part != SidebarList::Part::row) return _list->_node(_key, SidebarList::Part::row);
    return QAccessible::queryAccessibleInterface(_list.data());
  }
  QAccessibleInterface* child(int index) const override {
    const auto parts = _actions();
    if (index < 0 || index >= int(parts.size()) || !_list) return nullptr;
    return _list->_node(_key, parts[index]);
  }
  int childCount() const override { return int(_actions().size()); }
  int indexOfChild(const QAccessibleInterface* c) const override {
    for (int i = 0; i < childCount(); ++i)
      if (child(i) == c) return i;
    return -1;
  }
  QString text(QAccessible::Text t) const override {
    if ((t != QAccessible::Name && t != QAccessible::Description) || !_list) return {};
    const int i = _item();
    if (i < 0) return {};
    if (t == QAccessible::Description)
      return _part == SidebarList::Part::row ? _list->accessibleDescriptionOf(i) : QString();
    switch (_part) {
      case SidebarList::Part::pencil:
        return QStringLiteral("Редактировать");
      case SidebarList::Part::menu:
        return QStringLiteral("Меню проекта");
      case SidebarList::Part::action:
        return QStringLiteral("Новый проект");
      case SidebarList::Part::restore:
        return QStringLiteral("Вернуть");
      default:
        return _list->accessibleNameOf(i);
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!_list) return {};
    const QRect r = _part == SidebarList::Part::row ? _list->rowRect(_key) : _list->partRect(_key, _part);
    if (r.isEmpty()) return {};
    return QRect(_list->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override {
    if (_part != SidebarList::Part::row) return QAccessible::Button;
    const int i = _item();
    if (i < 0) return QAccessible::NoRole;
    const SideItem& it = _list->_list.items[i];
    return _list->_tappable(it) || it.kind == SideKind::archivedProject ? QAccessible::Button
                                                                         : QAccessible::StaticText;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const int i = _item();
    if (i < 0) {
      s.invalid = true;
      return s;
    }
    const SideItem& it = _list->_list.items[i];
    if (_list->rowRect(_key).isEmpty()) s.invisible = true;
    if (_part == SidebarList::Part::row) {
      s.focusable = _list->_tappable(it);
      s.focused = _list->hasFocus() && _list->_focusKey == _key;
      if (it.kind == SideKind::section) {
        s.expandable = true;
        s.expanded = !it.folded;
        s.collapsed = it.folded;
      }
      if (it.kind == SideKind::project) {
        s.expandable = true;
        s.expanded = it.open;
        s.collapsed = !it.open;
      }
      if (it.selected) s.selected = true;
    }
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }
  QStringList actionNames() const override {
    if (role() == QAccessible::Button) return {pressAction()};
    return {};
  }
  void doAction(const QString& name) override {
    if (name != pressAction() || !_list) return;
    const int row = _list->_rowOf(_key);
    if (row >= 0) _list->_tap(row, _part, _list->viewport()->mapToGlobal(_list->rowRect(_key).center()));
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  int _item() const { return _list ? _list->_list.indexOf(_key) : -1; }
  std::vector<SidebarList::Part> _actions() const {
    if (!_list || _part != SidebarList::Part::row) return {};
    const int i = _item();
    if (i < 0) return {};
    const SideItem& it = _list->_list.items[i];
    if (it.kind == SideKind::project) return {SidebarList::Part::pencil, SidebarList::Part::menu};
    if (it.kind == SideKind::section && it.action) return {SidebarList::Part::action};
    if (it.kind == SideKind::archivedProject) return {SidebarList::Part::restore};
    return {};
  }

  QPointer<SidebarList> _list;
  QString _key;
  SidebarList::Part _part;
};

namespace {

class ListAccessible : public QAccessibleWidget {
 public:
  explicit ListAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::List) {}
  SidebarList* list() const { return static_cast<SidebarList*>(widget()); }
  int childCount() const override { return int(list()->list().items.size()); }
  QAccessibleInterface* child(int index) const override {
    const auto& items = list()->list().items;
    if (index < 0 || index >= int(items.size())) return nullptr;
    return list()->accessibleRow(items[index].key);
  }
  int indexOfChild(const QAccessibleInterface* c) const override {
    for (int i = 0; i < childCount(); ++i)
      if (child(i) == c) return i;
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = list()->viewport()->mapFromGlobal(QPoint(x, y));
    const QString key = list()->keyAt(local);
    return key.isEmpty() ? nullptr : list()->accessibleRow(key);
  }
};

QAccessibleInterface* listFactory(const QString& className, QObject* object) {
  // Asked about every object, also those of libraries built without RTTI (the
  // web view's), which a cast must not touch.
  if (className != QLatin1String(SidebarList::staticMetaObject.className())) return nullptr;
  if (auto* l = qobject_cast<SidebarList*>(object)) return new ListAccessible(l);
  return nullptr;
}

}  // namespace

QAccessibleInterface* SidebarList::_node(const QString& key, Part part) const {
  const QString id = key + QLatin1Char('#') + QString::number(int(part));
  if (auto it = _nodes.constFind(id); it != _nodes.constEnd())
    if (QAccessibleInterface* i = QAccessible::accessibleInterface(*it)) return i;
  auto* node = new SideNode(const_cast<SidebarList*>(this), key, part);
  const unsigned nid = QAccessible::registerAccessibleInterface(node);
  _nodes.insert(id, nid);
  return node;
}

QAccessibleInterface* SidebarList::accessibleRow(const QString& key) const { return _node(key, Part::row); }

QString SidebarList::accessibleNameOf(int item) const {
  if (item < 0 || item >= int(_list.items.size())) return {};
  const SideItem& it = _list.items[item];
  const Json* rec = it.record >= 0 && it.record < int(_list.records.size()) ? &_list.records[it.record] : nullptr;
  switch (it.kind) {
    case SideKind::chat:
      return rec ? _chatFactsOf(*rec, it.inArchive).title : QString();
    case SideKind::project:
      return rec ? _projectFactsOf(*rec).title : QString();
    case SideKind::archivedProject:
      return rec ? oneLine(jsonText(*rec, "title")) : QString();
    case SideKind::skeleton:
      return QStringLiteral("Загружаем чаты");
    case SideKind::found:
      return rec ? oneLine(jsonText(*rec, "thread_title")) : QString();
    case SideKind::section:
      if (it.projectsDrop && _dropKey == it.key) return kTopLevelTitle;
      return it.text;
    case SideKind::empty:
      return it.text.isEmpty() ? QStringLiteral("Чатов пока нет") : it.text;
    case SideKind::foundEmpty:
      return it.text.isEmpty() ? QStringLiteral("Ничего не найдено") : it.text;
    default:
      return it.text;
  }
}

QString SidebarList::accessibleDescriptionOf(int item) const {
  if (item < 0 || item >= int(_list.items.size())) return {};
  const SideItem& it = _list.items[item];
  if (it.record < 0 || it.record >= int(_list.records.size())) return {};
  // A message found says the words it was found by, as its row shows them.
  if (it.kind == SideKind::found) return oneLine(jsonText(_list.records[it.record], "snippet"));
  if (it.kind != SideKind::chat) return {};
  return _chatFactsOf(_list.records[it.record], it.inArchive).media.label();
}

// ---- the list ----

SidebarList::SidebarList(ListsFace state, SidebarHost& host, QWidget* parent)
    : QAbstractScrollArea(parent), _state(state), _host(host) {
  static const bool installed = [] {
    QAccessible::installFactory(listFactory);
    return true;
  }();
  Q_UNUSED(installed);
  setObjectName(QStringLiteral("sidebar-list"));
  // A reader says it as the focus comes in, before the row.
  setAccessibleName(QStringLiteral("Чаты"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setMouseTracking(true);
  viewport()->setAcceptDrops(true);
  // The list paints its own background, so that an arc's frame repaints no widget under it.
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setAcceptDrops(true);
  verticalScrollBar()->setSingleStep(20);
  auto elapsed = std::make_shared<QElapsedTimer>();
  elapsed->start();
  _clock = [elapsed] { return elapsed->elapsed(); };
  _animTimer.setInterval(16);
  connect(&_animTimer, &QTimer::timeout, this, &SidebarList::advance);
  // Rows take a new text scale at once.
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    _liveHeights.clear();
    _layout();
    _placeLive();
    viewport()->update();
  });
}

SidebarList::~SidebarList() {
  for (unsigned id : std::as_const(_nodes))
    if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
}

void SidebarList::setClock(Clock clock) {
  if (clock) _clock = std::move(clock);
}

QString SidebarList::rowKey(int row) const {
  return row >= 0 && row < int(_rows.size()) ? _rows[row].item->key : QString();
}

bool SidebarList::rowIsGhost(int row) const { return row >= 0 && row < int(_rows.size()) && _rows[row].ghost; }

int SidebarList::_scrollY() const { return verticalScrollBar()->value(); }

int SidebarList::_rowOf(const QString& key) const {
  if (key.isEmpty()) return -1;
  // Live items first: a ghost may share a key with an item that moved.
  const int i = _list.indexOf(key);
  if (i >= 0)
    for (int r = 0; r < int(_rows.size()); ++r)
      if (_rows[r].item == &_list.items[i]) return r;
  for (int r = 0; r < int(_rows.size()); ++r)
    if (_rows[r].item->key == key) return r;
  return -1;
}

int SidebarList::_rowAt(int y) const {
  if (_rows.empty() || y < 0 || y >= _tops.back()) return -1;
  const auto it = std::upper_bound(_tops.begin(), _tops.end(), y);
  int r = int(it - _tops.begin()) - 1;
  // Skip rows folded to nothing.
  while (r < int(_rows.size()) && _rows[r].shown == 0) ++r;
  return r < int(_rows.size()) ? r : -1;
}

QRect SidebarList::rowRect(const QString& key) const {
  const int r = _rowOf(key);
  if (r < 0) return {};
  const ListStyle& s = _style();
  return QRect(s.margin, _tops[r] - _scrollY(), viewport()->width() - 2 * s.margin, _rows[r].height);
}

QString SidebarList::keyAt(QPoint pos) const { return rowKey(_rowAt(pos.y() + _scrollY())); }

qreal SidebarList::_turnOf(const SideItem& item) const {
  if (auto it = _turns.constFind(item.key); it != _turns.constEnd()) return it->at(_now());
  return item.open ? 1 : 0;
}

qreal SidebarList::chevronTurn(const QString& key) const {
  if (auto it = _turns.constFind(key); it != _turns.constEnd()) return it->at(_now());
  const int i = _list.indexOf(key);
  return i >= 0 && _list.items[i].open ? 1 : 0;
}

QWidget* SidebarList::liveWidget(const QString& key) const { return _live.value(key).data(); }

const ChatRowFacts& SidebarList::_chatFactsOf(const Json& rec, bool inArchive) const {
  auto it = _chatFacts.find(&rec);
  if (it == _chatFacts.end()) {
    ChatRowFacts f = chatRowFacts(_state, rec, inArchive);
    f.title = oneLine(f.title);
    it = _chatFacts.insert(&rec, std::move(f));
  }
  return *it;
}

const ProjectRowFacts& SidebarList::_projectFactsOf(const Json& rec) const {
  auto it = _projectFacts.find(&rec);
  if (it == _projectFacts.end()) {
    ProjectRowFacts f = projectRowFacts(_state, rec);
    f.title = oneLine(f.title);
    it = _projectFacts.insert(&rec, std::move(f));
  }
  return *it;
}

int SidebarList::_naturalHeight(const SideItem& it, const Json* rec) const {
  const ListStyle& s = _style();
  const int bodyH = _bodyH, capH = _captionH;
  auto withCaptions = [&](int lines) {
    if (lines <= 0) return s.rowMin;
    return std::max(s.rowMin, 2 * s.captionPad + bodyH + lines * (1 + capH));
  };
  const int textWidth = std::max(40, viewport()->width() - 2 * (s.margin + 12));
  switch (it.kind) {
    case SideKind::skeleton:
      return _liveHeights.value(it.key, s.skeletonRows * s.skeletonRow);
    case SideKind::archiveLoading:
      return s.loadingHeight;
    case SideKind::footer:
      return _liveHeights.value(it.key, 0);
    case SideKind::section:
      return s.headerAbove + s.headerMin + (it.banner ? s.bannerGap : 0);
    case SideKind::label:
      return s.labelAbove + capH + s.labelBelow;
    case SideKind::chat: {
      if (!maybeCaptioned(it, rec)) return s.rowMin;
      const ChatRowFacts& f = _chatFactsOf(*rec, it.inArchive);
      return withCaptions(f.ownerLine.isEmpty() ? 0 : f.fedNote.isEmpty() ? 1 : 2);
    }
    case SideKind::project: {
      if (!maybeCaptioned(it, rec)) return s.rowMin;
      return withCaptions(_projectFactsOf(*rec).caption.isEmpty() ? 0 : 1);
    }
    case SideKind::gap:
      return s.gapHeight + (it.banner ? s.bannerGap : 0);
    case SideKind::empty:
    case SideKind::foundEmpty:
      return s.centredHeight;
    case SideKind::oldServerNote:
    case SideKind::archiveEmpty:
      return 16 + int(std::ceil(layText(it.text, s.caption, textWidth, 0).size.height()));
    case SideKind::found: {
      // One line of snippet, two, or none: the row is as tall as what it shows.
      const QString snippet = rec ? oneLine(jsonText(*rec, "snippet")) : QString();
      // The width the row paints it in.
      const int w = viewport()->width() - 2 * s.margin - 1 - s.rightPad - _list.metrics.titleInset;
      const int lines = snippet.isEmpty() ? 0 : int(layText(snippet, s.caption, w, 2).lines.size());
      return 2 * s.foundPad + bodyH + (lines ? 2 + lines * capH : 0);
    }
    case SideKind::filterEmpty:
      return 24 + 28 + 10 + lineOf(s.label) + 4 +
             int(std::ceil(layText(QStringLiteral("Новые ответы и чаты с красной точкой появятся здесь"),
                                   s.caption, textWidth - 16, 3)
                               .size.height())) +
             24;
    default:
      return s.rowMin;
  }
}

SideList SidebarList::_heldOrder(SideList list) {
  // The same items in another order, while the pointer is over the list: the
  // rows stay where they are until it leaves, so nothing moves under it.
  _held.reset();
  if (!_pointerIn || list.items.size() != _list.items.size() || list.items.empty()) return list;
  // Mostly nothing moved: that needs no index.
  bool same = true;
  for (std::size_t i = 0; i < list.items.size() && same; ++i) same = list.items[i].key == _list.items[i].key;
  if (same) return list;
  QHash<QString, int> at;
  at.reserve(int(list.items.size()));
  for (int i = 0; i < int(list.items.size()); ++i) at.insert(list.items[std::size_t(i)].key, i);
  bool moved = false;
  for (int i = 0; i < int(_list.items.size()); ++i) {
    const int j = at.value(_list.items[std::size_t(i)].key, -1);
    if (j < 0) return list;
    moved = moved || j != i;
  }
  if (!moved) return list;
  SideList kept;
  kept.metrics = list.metrics;
  kept.items.reserve(list.items.size());
  for (const SideItem& old : _list.items) kept.items.push_back(list.items[std::size_t(at.value(old.key))]);
  kept.records = list.records;
  _held = std::make_unique<SideList>(std::move(list));
  return kept;
}

void SidebarList::setList(SideList list) {
  list = _heldOrder(std::move(list));
  // The item at the top of the view and how far into it the view starts.
  QString anchor;
  int anchorOffset = 0;
  if (_scrollY() > 0) {
    const int r = _rowAt(_scrollY());
    if (r >= 0) {
      anchor = _rows[r].item->key;
      anchorOffset = _scrollY() - _tops[r];
    }
  }
  const qint64 now = _now();
  const auto dur = AppMotion::d(this, ListStyle::of(list.metrics.narrow).fold).count();

  // Projects whose open flag flips fold their block and turn their chevron.
  std::deque<Fold> folds;
  QHash<QString, int> oldProjects;
  for (int i = 0; i < int(_list.items.size()); ++i)
    if (_list.items[i].kind == SideKind::project) oldProjects.insert(_list.items[i].key, i);
  for (int i = 0; i < int(list.items.size()); ++i) {
    const SideItem& it = list.items[i];
    if (it.kind != SideKind::project) continue;
    const int old = oldProjects.value(it.key, -1);
    const bool wasOpen = old >= 0 ? _list.items[old].open : it.open;
    const qreal turnNow = old >= 0 ? _turnOf(_list.items[old]) : (it.open ? 1 : 0);
    const qreal turnTo = it.open ? 1 : 0;
    if (turnNow != turnTo && dur > 0)
      _turns[it.key] = Anim{turnNow, turnTo, now, qint64(std::abs(turnTo - turnNow) * dur)};
    else
      _turns.remove(it.key);

    auto running = std::find_if(_folds.begin(), _folds.end(), [&](const Fold& f) { return f.key == it.key; });
    qreal at = wasOpen ? 1 : 0;
    if (running != _folds.end()) at = running->anim.at(now);
    const qreal to = it.open ? 1 : 0;
    if (old < 0 || at == to || dur <= 0 || it.filtered) continue;
    Fold f;
    f.key = it.key;
    f.anim = Anim{at, to, now, qint64(std::abs(to - at) * dur)};
    if (!it.open) {
      // The closing block keeps painting the items it had.
      auto ghost = std::make_unique<Ghost>();
      if (running != _folds.end() && running->ghost) {
        ghost = std::move(running->ghost);
      } else {
        const int level = _list.items[old].level;
        for (int j = old + 1; j < int(_list.items.size()) && _list.items[j].level > level; ++j) {
          SideItem copy = _list.items[j];
          if (copy.record >= 0 && copy.record < int(_list.records.size())) {
            ghost->records.push_back(_list.records[copy.record]);
            copy.record = int(ghost->records.size()) - 1;
          } else {
            copy.record = -1;
          }
          ghost->items.push_back(std::move(copy));
        }
      }
      if (ghost->items.empty()) continue;
      f.ghost = std::move(ghost);
    } else {
      if (i + 1 >= int(list.items.size()) || list.items[i + 1].level <= it.level) continue;
    }
    folds.push_back(std::move(f));
  }

  // Without folds the rows on screen are compared with what they showed: only those that
  // look different repaint (a new selection repaints its two rows).
  const bool compare = _folds.empty() && folds.empty() && _turns.isEmpty() && _list.metrics == list.metrics;
  const std::vector<Seen> before = compare ? _seen(false) : std::vector<Seen>();
  // A row a reader is on says it opened or closed.
  const auto openOf = [](const SideList& l, const QString& key) -> std::optional<bool> {
    const int i = key.isEmpty() ? -1 : l.indexOf(key);
    if (i < 0) return std::nullopt;
    const SideItem& it = l.items[size_t(i)];
    if (it.kind == SideKind::section) return !it.folded;
    if (it.kind == SideKind::project) return it.open;
    return std::nullopt;
  };
  const std::optional<bool> focusWasOpen = openOf(_list, _focusKey);
  // The old items and records stay alive until they are compared.
  const SideList old = std::exchange(_list, std::move(list));
  _folds = std::move(folds);
  _chatFacts.clear();
  _projectFacts.clear();
  // Accessible nodes of items that went away.
  for (auto it = _nodes.begin(); it != _nodes.end();) {
    const QString key = it.key().section(QLatin1Char('#'), 0, 0);
    if (_list.indexOf(key) < 0) {
      if (QAccessible::accessibleInterface(*it)) QAccessible::deleteAccessibleInterface(*it);
      it = _nodes.erase(it);
    } else {
      ++it;
    }
  }
  if (!_turns.isEmpty())
    for (auto it = _turns.begin(); it != _turns.end();)
      it = _list.indexOf(it.key()) < 0 ? _turns.erase(it) : std::next(it);
  if (!_dropKey.isEmpty() && _list.indexOf(_dropKey) < 0) _dropKey.clear();

  _layout();
  if (!anchor.isEmpty()) {
    // A scan finds it without indexing the whole list.
    for (int r = 0; r < int(_rows.size()); ++r)
      if (!_rows[r].ghost && _rows[r].item->key == anchor) {
        verticalScrollBar()->setValue(_tops[r] + anchorOffset);
        break;
      }
  }
  _placeLive();
  if (compare) {
    const QRegion changed = _changed(before, _seen(true));
    if (!changed.isEmpty()) viewport()->update(changed);
  } else {
    viewport()->update();
  }
  if (!_folds.empty() || !_turns.isEmpty()) _startAnimating();
  if (QAccessible::isActive()) {
    QAccessibleEvent ev(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&ev);
    // Said aloud: Qt 6.4's bridge carries no change of the expanded state.
    const std::optional<bool> focusOpen = openOf(_list, _focusKey);
    if (hasFocus() && focusWasOpen && focusOpen && *focusWasOpen != *focusOpen) {
      if (!_announcer) _announcer = new KitAnnouncer(this);
      _announcer->say(*focusOpen ? QStringLiteral("Развёрнуто") : QStringLiteral("Свёрнуто"));
    }
  }
}

std::vector<SidebarList::Seen> SidebarList::_seen(bool work) const {
  std::vector<Seen> seen;
  if (_rows.empty()) return seen;
  const ListStyle& s = _style();
  const int top = _scrollY(), bottom = top + viewport()->height();
  for (int r = std::max(_rowAt(top), 0); r < int(_rows.size()) && _tops[r] < bottom; ++r) {
    const Row& row = _rows[r];
    if (row.shown <= 0) continue;
    const QRect rect(s.margin, _tops[r] - top, viewport()->width() - 2 * s.margin, row.shown);
    Seen one{row.item, row.record, rect, {}, {}};
    const SideKind kind = row.item->kind;
    if (row.record && (kind == SideKind::chat || kind == SideKind::project)) {
      if (kind == SideKind::chat) {
        if (work || _chatFacts.contains(row.record))
          one.chat = _chatFactsOf(*row.record, row.item->inArchive);
      } else if (work || _projectFacts.contains(row.record)) {
        one.project = _projectFactsOf(*row.record);
      }
      one.known = one.chat || one.project;
    }
    seen.push_back(std::move(one));
  }
  return seen;
}

QRegion SidebarList::_changed(const std::vector<Seen>& before, const std::vector<Seen>& after) const {
  const auto sameLook = [](const Seen& a, const Seen& b) {
    return a.known && b.known && a.rect == b.rect && *a.item == *b.item &&
           (a.record == b.record || (a.record && b.record && *a.record == *b.record)) && a.chat == b.chat &&
           a.project == b.project;
  };
  QHash<QString, const Seen*> was;
  was.reserve(int(before.size()));
  for (const Seen& b : before) was.insert(b.item->key, &b);
  const int width = viewport()->width();
  const auto line = [width](const QRect& r) { return QRect(0, r.top(), width, r.height()); };
  QRegion changed;
  for (const Seen& a : after) {
    const Seen* b = was.take(a.item->key);
    if (b && sameLook(*b, a)) continue;
    changed += line(a.rect);
    if (b) changed += line(b->rect);
  }
  // Rows that left the screen, and what lay below the old last row.
  for (const Seen* b : std::as_const(was)) changed += line(b->rect);
  const auto bottomOf = [](const std::vector<Seen>& rows) {
    return rows.empty() ? 0 : rows.back().rect.bottom() + 1;
  };
  const int oldEnd = bottomOf(before), newEnd = bottomOf(after);
  if (oldEnd != newEnd) changed += QRect(0, std::min(oldEnd, newEnd), width, std::abs(oldEnd - newEnd));
  return changed;
}

void SidebarList::_layout() {
  const ListStyle& style = _style();
  _bodyH = lineOf(style.body);
  _captionH = lineOf(style.caption);
  _rows.clear();
  _rows.reserve(_list.items.size() + 8);
  for (int i = 0; i < int(_list.items.size()); ++i) {
    const SideItem& it = _list.items[i];
    const Json* rec = it.record >= 0 && it.record < int(_list.records.size()) ? &_list.records[it.record] : nullptr;
    _rows.push_back(Row{&it, rec, 0, 0, false});
    if (it.kind != SideKind::project || _folds.empty()) continue;
    for (const Fold& f : _folds) {
      if (f.key != it.key || !f.ghost) continue;
      for (const SideItem& g : f.ghost->items) {
        const Json* grec = g.record >= 0 ? &f.ghost->records[g.record] : nullptr;
        _rows.push_back(Row{&g, grec, 0, 0, true});
      }
    }
  }
  for (Row& r : _rows) r.shown = r.height = _naturalHeight(*r.item, r.record);

  if (!_folds.empty()) {
    // Inner blocks first, so an outer block folds what the inner left.
    struct Block {
      int start, end, level;
      qreal value;
    };
    std::vector<Block> blocks;
    const qint64 now = _now();
    static const QEasingCurve curve = standardCurve();
    for (const Fold& f : _folds) {
      int p = -1;
      for (int r = 0; r < int(_rows.size()); ++r)
        if (!_rows[r].ghost && _rows[r].item->key == f.key) {
          p = r;
          break;
        }
      if (p < 0) continue;
      const int level = _rows[p].item->level;
      int e = p + 1;
      while (e < int(_rows.size()) && _rows[e].item->level > level) ++e;
      blocks.push_back({p + 1, e, level, curve.valueForProgress(std::clamp<qreal>(f.anim.at(now), 0, 1))});
    }
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.level > b.level; });
    for (const Block& b : blocks) {
      int total = 0;
      for (int r = b.start; r < b.end; ++r) total += _rows[r].shown;
      int left = int(std::round(total * b.value));
      for (int r = b.start; r < b.end; ++r) {
        _rows[r].shown = std::min(_rows[r].shown, left);
        left -= _rows[r].shown;
      }
    }
  }

  _tops.assign(_rows.size() + 1, 0);
  for (int r = 0; r < int(_rows.size()); ++r) _tops[r + 1] = _tops[r] + _rows[r].shown;
  _syncScroll();
}

void SidebarList::_syncScroll() {
  QScrollBar* bar = verticalScrollBar();
  const int vh = viewport()->height();
  bar->setPageStep(vh);
  bar->setRange(0, std::max(0, contentHeight() - vh));
}

void SidebarList::_placeLive() {
  if (_inLayout) return;
  _inLayout = true;
  for (int pass = 0; pass < 3; ++pass) {
    const int top = _scrollY(), bottom = top + viewport()->height();
    QSet<QString> keep;
    bool remeasure = false;
    const ListStyle& s = _style();
    const int width = viewport()->width() - 2 * s.margin;
    for (int r = 0; r < int(_rows.size()); ++r) {
      const Row& row = _rows[r];
      if (!isLive(row.item->kind) || row.ghost) continue;
      if (_tops[r] > bottom || _tops[r] + std::max(row.shown, 1) < top) continue;
      const QString& key = row.item->key;
      keep.insert(key);
      QPointer<QWidget>& w = _live[key];
      if (!w) {
        switch (row.item->kind) {
          case SideKind::footer:
            w = _host.makeFooter(row.item->scope);
            break;
          case SideKind::skeleton:
            w = new SidebarSkeleton(s.skeletonRows, s.skeletonRow);
            break;
          default:
            w = new LinearProgress(nullptr, 2);
            break;
        }
        if (!w) {
          _live.remove(key);
          continue;
        }
        w->setParent(viewport());
        w->installEventFilter(this);
        w->show();
      }
      if (row.item->kind != SideKind::archiveLoading) {
        const int h = std::max(w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height(),
                               w->minimumHeight());
        if (_liveHeights.value(key, -1) != h) {
          _liveHeights[key] = std::max(h, 0);
          remeasure = true;
        }
      }
      if (row.item->kind == SideKind::archiveLoading)
        w->setGeometry(s.margin + 12, _tops[r] - top + (row.height - 2) / 2, width - 24, 2);
      else
        w->setGeometry(s.margin, _tops[r] - top, width, row.height);
      w->setVisible(row.shown > 0);
    }
    for (auto it = _live.begin(); it != _live.end();) {
      if (!keep.contains(it.key())) {
        if (*it) (*it)->deleteLater();
        it = _live.erase(it);
      } else {
        ++it;
      }
    }
    if (!remeasure) break;
    _layout();
    viewport()->update();
  }
  _inLayout = false;
}

bool SidebarList::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest && !_inLayout) {
    for (auto it = _live.cbegin(); it != _live.cend(); ++it)
      if (it->data() == watched) {
        QTimer::singleShot(0, this, [self = QPointer<SidebarList>(this)] {
          if (self) self->_placeLive();
        });
        break;
      }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void SidebarList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  _liveHeights.clear();
  _layout();
  _placeLive();
}

void SidebarList::scrollContentsBy(int, int dy) {
  if (std::abs(dy) < viewport()->height())
    viewport()->scroll(0, dy);
  else
    viewport()->update();
  _placeLive();
  _hoverAfterScroll();
  if (dy < 0) _nearFooters();
}

void SidebarList::_nearFooters() {
  // Scrolled down to within a screen of a paging footer: its next page may come.
  const int reach = _scrollY() + 2 * viewport()->height();
  for (int r = 0; r < int(_rows.size()); ++r) {
    const Row& row = _rows[r];
    if (row.ghost || row.item->kind != SideKind::footer || row.item->scope.isEmpty()) continue;
    if (_tops[r] > reach) break;
    if (_tops[r] + row.shown >= _scrollY()) _host.footerNear(row.item->scope);
  }
}

void SidebarList::_hoverAfterScroll() {
  // The row under a resting pointer changes as the list moves under it.
  if (_hoverKey.isEmpty() && !viewport()->underMouse()) return;
  const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
  const bool inside = viewport()->rect().contains(pos);
  const int r = inside ? _rowAt(pos.y() + _scrollY()) : -1;
  const QString key = r >= 0 && !_rows[r].ghost ? _rows[r].item->key : QString();
  if (key == _hoverKey) return;
  const QString old = _hoverKey;
  _hoverKey = key;
  _hoverPart = r >= 0 ? _partAt(r, pos) : Part::none;
  _updateRow(old);
  _updateRow(key);
}

void SidebarList::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  _placeLive();
}

// An arc's frame goes from the tick itself: one wakeup, no posted update.
void SidebarList::timerEvent(QTimerEvent* event) {
  if (event->timerId() != _arcTimer.timerId()) {
    QAbstractScrollArea::timerEvent(event);
    return;
  }
  if (_putArcFrames()) return;
  QRegion frame;
  for (const QRect& r : _arcRects) frame += r.adjusted(-1, -1, 1, 1);
  viewport()->repaint(frame);
}

void SidebarList::hideEvent(QHideEvent* event) {
  QAbstractScrollArea::hideEvent(event);
  _arcTimer.stop();
}

void SidebarList::_startAnimating() {
  if (!_animTimer.isActive()) _animTimer.start();
}

void SidebarList::advance() {
  const qint64 now = _now();
  for (auto it = _turns.begin(); it != _turns.end();) it = it->done(now) ? _turns.erase(it) : std::next(it);
  const bool hadFolds = !_folds.empty();
  _folds.erase(std::remove_if(_folds.begin(), _folds.end(), [&](const Fold& f) { return f.anim.done(now); }),
               _folds.end());
  if (hadFolds) {
    _layout();
    _placeLive();
  }
  viewport()->update();
  if (_folds.empty() && _turns.isEmpty()) _animTimer.stop();
}

void SidebarList::_animStep() { advance(); }

// ---- geometry ----

bool SidebarList::_tappable(const SideItem& it) const {
  switch (it.kind) {
    case SideKind::chat:
    case SideKind::project:
    case SideKind::quiet:
    case SideKind::projectsMore:
    case SideKind::projectsLess:
    case SideKind::found:
    case SideKind::section:
    case SideKind::archiveError:
      return true;
    default:
      return false;
  }
}

SidebarList::Geo SidebarList::_geo(int r) const {
  Geo g;
  const Row& row = _rows[r];
  const SideItem& it = *row.item;
  const ListStyle& s = _style();
  const SideMetrics& m = _list.metrics;
  g.row = QRect(s.margin, _tops[r] - _scrollY(), viewport()->width() - 2 * s.margin, row.height);
  g.area = g.row;
  g.lineH = lineOf(s.body);
  const int cy = g.row.center().y();
  switch (it.kind) {
    case SideKind::chat:
      _chatGeo(g, row, cy);
      break;
    case SideKind::project: {
      const ProjectRowFacts& f = _projectFactsOf(*row.record);
      g.row.setLeft(g.row.left() + it.indent);
      g.area = g.row;
      const int x0 = g.row.left() + 12;
      g.lead = QRect(x0, g.row.top(), m.leadingWidth, g.row.height());
      int right = g.row.right() + 1 - s.rightPad;
      const int cs = int(s.chevron);
      g.chevron = QRect(right - cs, cy - cs / 2, cs, cs);
      right = g.chevron.left() - 2;
      g.menu = QRect(right - s.actionSide, cy - s.actionSide / 2, s.actionSide, s.actionSide);
      g.pencil = g.menu.translated(-s.actionSide, 0);
      right = g.pencil.left() - 2;
      right = g.trailingMark(s, cy, right, it.mark);
      const int lines = f.caption.isEmpty() ? 0 : 1;
      const int block = g.lineH + lines * (1 + lineOf(s.caption));
      g.titleTop = g.row.top() + (g.row.height() - block) / 2;
      const int left = x0 + m.leadingWidth + m.gap;
      int reserved = 0, pillW = 0;
      const bool shared = !f.shareIcon.isEmpty();
      if (shared) reserved += 5 + int(s.projectMark);
      if (!shared && f.shareCount > 0) {
        g.pillText = QString::number(f.shareCount);
        pillW = 6 + 11 + 3 + int(std::ceil(textWidth(g.pillText, AppText::weight(s.caption, 600)))) + 6;
        reserved += 6 + pillW;
      }
      const TextStyle ts = AppText::weight(s.body, it.selected ? 600 : 500);
      g.fitTitle(f.title, ts, left, right, reserved);
      const int x = g.title.right() + 1;
      if (shared)
        g.shareMark = QRect(x + 5, g.titleTop + (g.lineH - int(s.projectMark)) / 2, int(s.projectMark),
                            int(s.projectMark));
      if (pillW) g.pill = QRect(x + 6, g.titleTop + (g.lineH - 16) / 2, pillW, 16);
      if (lines) g.captions.push_back({f.caption, AppTokens::of(this).text3});
      break;
    }
    case SideKind::section: {
      const int above = s.headerAbove + (it.banner ? s.bannerGap : 0);
      g.area = QRect(g.row.left(), g.row.top() + above, g.row.width(), g.row.height() - above);
      if (it.action) {
        g.action = QRect(g.area.right() + 1 - s.actionSide, g.area.center().y() - s.actionSide / 2, s.actionSide,
                         s.actionSide);
        g.area.setRight(g.action.left() - 1);
      }
      const int cs = int(s.chevron);
      const int acy = g.area.center().y();
      g.chevron = QRect(g.area.right() + 1 - 8 - cs, acy - cs / 2, cs, cs);
      g.lineH = lineOf(s.heading);
      g.titleTop = acy - g.lineH / 2;
      const QString text = it.projectsDrop && _dropKey == it.key ? kTopLevelTitle : it.text;
      const int left = g.area.left() + m.titleInset;
      const SideMark mark = it.folded ? it.mark : SideMark::none;
      const int markW = mark == SideMark::none ? 0 : 8 + (mark == SideMark::running ? s.arcSide : int(s.dot));
      g.fitTitle(text, s.heading, left, g.chevron.left() - 4, markW);
      if (mark != SideMark::none) {
        const int side = mark == SideMark::running ? s.arcSide : int(s.dot);
        g.mark = QRect(g.title.right() + 1 + 8, acy - side / 2, side, side);
      }
      break;
    }
    case SideKind::quiet:
    case SideKind::projectsMore:
    case SideKind::projectsLess: {
      const int x0 = g.row.left() + 12 + it.indent;
      g.lead = QRect(x0, g.row.top(), m.leadingWidth, g.row.height());
      int right = g.trailingMark(s, cy, g.row.right() + 1 - s.rightPad, it.mark);
      g.titleTop = cy - g.lineH / 2;
      g.fitTitle(it.text, s.body, x0 + m.leadingWidth + m.gap, right, 0);
      break;
    }
    case SideKind::archivedProject: {
      const int x0 = g.row.left() + 12 + it.indent;
      g.lead = QRect(x0, g.row.top(), m.leadingWidth, g.row.height());
      const QString label = QStringLiteral("Вернуть");
      const int bw = int(std::ceil(textWidth(label, s.label))) + 16;
      g.restore = QRect(g.row.right() + 1 - s.rightPad - bw, cy - 12, bw, 24);
      g.titleTop = cy - g.lineH / 2;
      g.fitTitle(row.record ? oneLine(jsonText(*row.record, "title")) : QString(), s.body,
               x0 + m.leadingWidth + m.gap, g.restore.left() - 4, 0);
      break;
    }
    case SideKind::found: {
      const int x0 = g.row.left() + m.titleInset;
      int right = g.trailingMark(s, cy, g.row.right() + 1 - s.rightPad, it.mark);
      g.titleTop = g.row.top() + s.foundPad;
      g.fitTitle(row.record ? oneLine(jsonText(*row.record, "thread_title")) : QString(), s.body, x0, right, 0);
      g.mark.moveTop(g.titleTop + (g.lineH - g.mark.height()) / 2);
      break;
    }
    case SideKind::archiveError: {
      const int w = std::min(g.row.width() - 24, int(std::ceil(textWidth(it.text, s.caption))) + 16);
      g.area = QRect(g.row.left() + 4, cy - 12, std::max(w, 0), 24);
      g.titleText = it.text;
      g.cut = textWidth(it.text, s.caption) > g.area.width() - 16;
      g.title = g.area.adjusted(8, 0, -8, 0);
      break;
    }
    default:
      break;
  }
  return g;
}

void SidebarList::_chatGeo(Geo& g, const Row& row, int cy) const {
  const SideItem& it = *row.item;
  const ListStyle& s = _style();
  const SideMetrics& m = _list.metrics;
  const ChatRowFacts& f = _chatFactsOf(*row.record, it.inArchive);
  const int x0 = g.row.left() + 12 + it.indent;
  g.lead = QRect(x0, g.row.top(), m.leadingWidth, g.row.height());
  int left = x0 + m.leadingWidth + m.gap;
  int right = g.row.right() + 1 - s.rightPad;
  right = g.trailingMark(s, cy, right, it.inArchive ? SideMark::none : f.mark);
  const int lines = f.ownerLine.isEmpty() ? 0 : f.fedNote.isEmpty() ? 1 : 2;
  const int capH = lineOf(s.caption);
  const int block = g.lineH + lines * (1 + capH);
  g.titleTop = g.row.top() + (g.row.height() - block) / 2;
  if (f.mirror || f.shared) {
    g.shareMark = QRect(left, g.titleTop + (g.lineH - int(s.shareMark)) / 2, int(s.shareMark), int(s.shareMark));
    left = g.shareMark.right() + 1 + 6;
  }
  if (f.media.shown()) {
    const int size = MediaChatBadge::kIconSize;
    g.media = QRect(left, g.titleTop + (g.lineH - size) / 2, size, size);
    left += f.media.width();
  }
  int reserved = 0;
  const bool bell = f.notifyMode == "off" || f.notifyMode == "sound";
  if (bell) reserved += 4 + int(s.bell);
  int pillW = 0;
  if (!f.shared && f.shareCount > 0) {
    g.pillText = QString::number(f.shareCount);
    const TextStyle ps = AppText::weight(s.caption, 600);
    pillW = 6 + 11 + 3 + int(std::ceil(textWidth(g.pillText, ps))) + 6;
    reserved += 6 + pillW;
  }
  g.fitTitle(f.title, AppText::weight(s.body, f.open ? 550 : 450), left, right, reserved);
  int x = g.title.right() + 1;
  if (bell) {
    g.bell = QRect(x + 4, g.titleTop + (g.lineH - int(s.bell)) / 2, int(s.bell), int(s.bell));
    x = g.bell.right() + 1;
  }
  if (pillW) g.pill = QRect(x + 6, g.titleTop + (g.lineH - 16) / 2, pillW, 16);
  if (lines) {
    g.captions.push_back({f.ownerLine, AppTokens::of(this).text3});
    if (lines > 1) g.captions.push_back({f.fedNote, AppTokens::of(this).amber});
  }
}

QRect SidebarList::partRect(const QString& key, Part part) const {
  const int r = _rowOf(key);
  if (r < 0) return {};
  const Geo g = _geo(r);
  switch (part) {
    case Part::row:
      return g.row;
    case Part::pencil:
      return g.pencil;
    case Part::menu:
      return g.menu;
    case Part::action:
      return g.action;
    case Part::restore:
      return g.restore;
    case Part::title:
      return g.title;
    case Part::pill:
      return g.pill;
    case Part::shareMark:
      return g.shareMark;
    case Part::media:
      return g.media;
    default:
      return {};
  }
}

SidebarList::Part SidebarList::_partAt(int r, QPoint pos) const {
  if (r < 0) return Part::none;
  const Geo g = _geo(r);
  if (g.pencil.contains(pos)) return Part::pencil;
  if (g.menu.contains(pos)) return Part::menu;
  if (g.action.contains(pos)) return Part::action;
  if (g.restore.contains(pos)) return Part::restore;
  if (g.pill.contains(pos)) return Part::pill;
  if (g.shareMark.contains(pos)) return Part::shareMark;
  if (g.media.contains(pos)) return Part::media;
  if (g.title.contains(pos)) return Part::title;
  if (_rows[r].item->kind == SideKind::section && !g.area.contains(pos)) return Part::none;
  if (_rows[r].item->kind == SideKind::archiveError && !g.area.contains(pos)) return Part::none;
  if (!g.row.contains(pos)) return Part::none;
  return Part::row;
}

// ---- painting ----

void SidebarList::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  const int top = _scrollY();
  // An arc's frame: nothing moved since the last paint but the arcs, so their
  // rows keep the layout they had.
  QRegion arcs;
  for (const QRect& a : std::as_const(_arcRects)) arcs += a.adjusted(-1, -1, 1, 1);
  const bool arcFrame = !_arcGeos.empty() && top == _arcTop && (event->region() - arcs).isEmpty();
  if (arcFrame && _paintArcFrame(p)) return;
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRect clip = event->rect();
  const QColor base = SideRowStyle::of(this).base;
  for (const QRect& r : event->region()) p.fillRect(r, base);
  if (!arcFrame) _arcGeos.clear();
  _painted.clear();
  _arcRects.clear();
  _arcUnders.clear();
  int r = _rowAt(top + clip.top());
  if (r < 0 && !_rows.empty() && top + clip.top() < 0) r = 0;
  for (; r >= 0 && r < int(_rows.size()); ++r) {
    const int y = _tops[r] - top;
    if (y > clip.bottom()) break;
    if (_rows[r].shown <= 0) continue;
    const ListStyle& s = _style();
    const QRect rect(s.margin, y, viewport()->width() - 2 * s.margin, _rows[r].height);
    const QString& key = _rows[r].item->key;
    std::shared_ptr<const Geo> kept = arcFrame ? _arcGeos.value(key) : nullptr;
    if (arcFrame && !kept) continue;  // a row between two arcs did not change
    const std::shared_ptr<const Geo> g = kept ? kept : std::make_shared<const Geo>(_geo(r));
    const std::size_t arcsBefore = _arcRects.size();
    p.save();
    p.setClipRect(QRect(0, y, viewport()->width(), _rows[r].shown).intersected(clip));
    _paintRow(p, r, rect, *g);
    p.restore();
    if (!arcFrame && _arcRects.size() > arcsBefore) _arcGeos.insert(key, g);
    for (std::size_t k = arcsBefore; k < _arcRects.size(); ++k) _arcUnders.push_back(_arcUnder(r, rect, *g, _arcRects[k]));
    _painted << key;
  }
  if (!arcFrame && !clip.contains(viewport()->rect())) {
    // A partial paint saw only some arcs: find the rest on screen.
    _arcRects.clear();
    _arcGeos.clear();
    _arcUnders.clear();
    const int bottom = top + viewport()->height();
    for (int k = std::max(_rowAt(top), 0); k < int(_rows.size()) && _tops[k] < bottom; ++k) {
      const Row& row = _rows[k];
      if (row.shown <= 0) continue;
      const SideItem& it = *row.item;
      bool arc = false;
      if (it.kind == SideKind::chat)
        arc = !it.inArchive && row.record && _chatFactsOf(*row.record, it.inArchive).mark == SideMark::running;
      else if (it.kind == SideKind::section)
        arc = it.folded && it.mark == SideMark::running;
      else
        arc = it.mark == SideMark::running;
      if (!arc) continue;
      auto g = std::make_shared<const Geo>(_geo(k));
      _arcRects.push_back(g->mark);
      _arcGeos.insert(it.key, std::move(g));
    }
  }
  _arcTop = top;
  if (!_arcRects.empty() && isVisible()) {
    if (!_arcTimer.isActive()) _arcTimer.start(running_arc::kFrameMs, this);
  } else {
    _arcTimer.stop();
  }
}

SidebarList::ArcUnder SidebarList::_arcUnder(int r, const QRect& rect, const Geo& g, const QRect& box) {
  const QRect area = box.adjusted(-1, -1, 1, 1);
  const qreal dpr = viewport()->devicePixelRatioF();
  ArcUnder u;
  u.key = _rows[r].item->key;
  u.box = box;
  u.under = QImage(area.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  u.color = SideRowStyle::of(this).mark;
  u.under.setDevicePixelRatio(dpr);
  QPainter q(&u.under);
  q.setRenderHint(QPainter::Antialiasing);
  q.setRenderHint(QPainter::TextAntialiasing);
  q.translate(-area.topLeft());
  q.fillRect(area, SideRowStyle::of(this).base);
  q.setClipRect(QRect(0, _tops[r] - _scrollY(), viewport()->width(), _rows[r].shown).intersected(area));
  _underOnly = true;
  _underOpacity = 1;
  _paintRow(q, r, rect, g);
  _underOnly = false;
  u.opacity = _underOpacity;
  return u;
}

// Paints each arc's picture of its next frame (what lies under it and the arc); false when an
// arc has nothing kept under it.
bool SidebarList::_paintArcFrame(QPainter& p) {
  if (_arcUnders.empty() || _arcUnders.size() != _arcRects.size()) return false;
  const int frame = running_arc::frameAt(_now());
  const qreal stroke = _style().arcStroke;
  _painted.clear();
  qsizetype budget = kArcStripBytes;
  for (ArcUnder& u : _arcUnders) {
    p.setOpacity(1);
    p.drawImage(u.box.topLeft() - QPoint(1, 1), _arcPicture(u, stroke, frame, budget));
    if (!_painted.contains(u.key)) _painted << u.key;
  }
  return true;
}

void SidebarList::_drawArcFrame(QPainter& p, const ArcUnder& u, qreal stroke, int frame) {
  p.setOpacity(1);
  p.drawImage(u.box.topLeft() - QPoint(1, 1), u.under);
  p.setOpacity(u.opacity);
  running_arc::paint(p, u.box, u.color, stroke, frame);
}

bool SidebarList::_putArcFrames() {
  if (_arcUnders.empty() || _arcUnders.size() != _arcRects.size() || _scrollY() != _arcTop) return false;
  const int frame = running_arc::frameAt(_now());
  const qreal stroke = _style().arcStroke;
  qsizetype budget = kArcStripBytes;
  for (ArcUnder& u : _arcUnders) {
    const QPoint at = u.box.topLeft() - QPoint(1, 1);
    if (!kit::putOnScreen(*viewport(), at, _arcPicture(u, stroke, frame, budget))) return false;
  }
  return true;
}

const QImage& SidebarList::_arcPicture(ArcUnder& u, qreal stroke, int frame, qsizetype& budget) const {
  const QPoint at = u.box.topLeft() - QPoint(1, 1);
  const QSize px = u.under.size();
  const qreal dpr = u.under.devicePixelRatio();
  const qsizetype bytes = qsizetype(px.width()) * px.height() * 4 * running_arc::kFrames;
  // The first frame after a paint may be the last before the next one: it is drawn alone.
  // A strip's frames lie at whole pixels only at a whole scale.
  if (u.strip.isNull() && ++u.puts > 1 && bytes <= budget && dpr == std::round(dpr)) {
    u.strip = QImage(px.width(), px.height() * running_arc::kFrames, QImage::Format_RGB32);
    u.strip.setDevicePixelRatio(dpr);
    u.strip.fill(0);
    QPainter p(&u.strip);
    const int h = qRound(px.height() / dpr);
    for (int k = 0; k < running_arc::kFrames; ++k) {
      p.save();
      p.setClipRect(QRect(0, k * h, u.under.deviceIndependentSize().toSize().width(), h));
      p.translate(-at + QPoint(0, k * h));
      _drawArcFrame(p, u, stroke, k);
      p.restore();
    }
    p.end();
    const qsizetype line = u.strip.bytesPerLine();
    u.frames.reserve(running_arc::kFrames);
    for (int k = 0; k < running_arc::kFrames; ++k) {
      QImage one(u.strip.constBits() + line * px.height() * k, px.width(), px.height(), line, QImage::Format_RGB32);
      one.setDevicePixelRatio(dpr);
      u.frames.push_back(one);
    }
  }
  if (!u.strip.isNull()) {
    budget -= bytes;
    return u.frames[((frame % running_arc::kFrames) + running_arc::kFrames) % running_arc::kFrames];
  }
  u.single = QImage(px, QImage::Format_RGB32);
  u.single.setDevicePixelRatio(dpr);
  u.single.fill(0);
  QPainter p(&u.single);
  p.translate(-at);
  _drawArcFrame(p, u, stroke, frame);
  return u.single;
}

void SidebarList::_paintRow(QPainter& p, int r, const QRect& rect, const Geo& g) {
  const Row& row = _rows[r];
  const SideItem& it = *row.item;
  const ListStyle& s = _style();
  const SideMetrics& m = _list.metrics;
  const SideRowStyle rs = SideRowStyle::of(this);
  // What lies outside the clip is not drawn: an arc's frame repaints only its box.
  const ClipView clipped{p.hasClipping() ? p.clipBoundingRect() : QRectF(rect)};
  auto shows = [&](const QRectF& box) { return clipped.shows(box); };
  auto showsIcon = [&](QPointF centre, qreal side) { return clipped.showsIcon(centre, side); };
  const bool hovered = !row.ghost && _hoverKey == it.key;
  const bool dimmed = !_dragKey.isEmpty() && _dragKey == it.key;
  if (dimmed) p.setOpacity(rs.draggedOpacity);

  // Drop lighting of the unfiled area.
  const bool lit = it.unfileSlot && _lit;
  if (lit && _paintUnfileLight(p, it, rect)) return;

  auto background = [&](const QRect& box, bool on) {
    if (on) p.fillPath(roundedRect(QRectF(box), m.radius), rs.selected);
  };
  auto arcAt = [&](const QRect& box) {
    if (_underOnly) {
      _underOpacity = p.opacity();
      return;
    }
    running_arc::paint(p, box, rs.mark, s.arcStroke, running_arc::frameAt(_now()));
    _arcRects.push_back(box);
  };
  auto mark = [&](SideMark kind) {
    if (kind == SideMark::running)
      arcAt(g.mark);
    else if (kind == SideMark::unread)
      paintDot(p, QRectF(g.mark).center(), s.dot, rs.mark);
  };

  switch (it.kind) {
    case SideKind::chat: {
      const ChatRowFacts& f = _chatFactsOf(*row.record, it.inArchive);
      const SideChatStyle cs = SideChatStyle::of(this);
      background(g.row, it.selected || (hovered && !lit));
      const QPointF pinAt(g.lead.left() + s.pin / 2, g.lead.center().y() + cs.pinDrop);
      if (f.pinned && !it.inArchive && showsIcon(pinAt, s.pin)) paintIcon(p, "pin", pinAt, s.pin, cs.pin);
      if (!g.shareMark.isEmpty() && shows(g.shareMark))
        paintIcon(p, f.mirror ? "globe" : "users", QRectF(g.shareMark).center(), s.shareMark, cs.shareMark);
      if (!g.media.isEmpty() && shows(g.media))
        paintIcon(p, f.media.icon(), QRectF(g.media).center(), cs.mediaIcon, cs.media);
      const TextStyle ts = AppText::weight(s.body, f.open ? cs.openWeight : cs.weight);
      if (shows(g.title)) drawLine(p, g.titleText, ts, QRectF(g.title), Qt::AlignLeft, f.open ? cs.openTitle : cs.title);
      if (!g.bell.isEmpty() && shows(g.bell))
        paintIcon(p, f.notifyMode == "off" ? "bell-off" : "bell-ring", QRectF(g.bell).center(), s.bell,
                  f.notifyMode == "off" ? cs.bellOff : cs.bell);
      if (shows(g.pill)) _paintPill(p, g);
      if (shows(g.captionsBox())) _paintCaptions(p, g);
      if (!it.inArchive) mark(f.mark);
      break;
    }
    case SideKind::project: {
      const ProjectRowFacts& f = _projectFactsOf(*row.record);
      const SideProjectStyle ps = SideProjectStyle::of(this);
      const bool highlighted = _dropKey == it.key;
      background(g.row, it.selected || highlighted || hovered);
      const QPointF markAt(g.lead.left() + m.leadingWidth / 2.0, g.lead.center().y());
      const qreal markSide = s.projectTile ? ps.tileMark : m.leadingWidth;
      if (showsIcon(markAt, s.projectTile ? 1.7 * markSide : markSide))
        paintProjectMark(p, this, *row.record, markAt, markSide, s.projectTile, it.open);
      if (shows(g.title))
        drawLine(p, g.titleText, AppText::weight(s.body, it.selected ? ps.selectedWeight : ps.weight),
                 QRectF(g.title), Qt::AlignLeft, ps.title);
      if (!g.shareMark.isEmpty() && shows(g.shareMark))
        paintIcon(p, f.shareIcon, QRectF(g.shareMark).center(), s.projectMark, ps.shareMark);
      if (shows(g.pill)) _paintPill(p, g);
      if (shows(g.captionsBox())) _paintCaptions(p, g);
      mark(it.mark);
      // Shown under the pointer, and while the keyboard is on one of them.
      if (hovered || (hasFocus() && _focusKey == it.key && _focusPart != Part::row)) _paintProjectActions(p, g);
      if (shows(g.chevron))
        paintIcon(p, "chevron-right", QRectF(g.chevron).center(), s.chevron, ps.chevron, 90 * _turnOf(it));
      break;
    }
    case SideKind::section: {
      const SideSectionStyle ss = SideSectionStyle::of(this);
      const bool highlighted = it.projectsDrop && _dropKey == it.key;
      if (highlighted) p.fillPath(roundedRect(QRectF(g.area), ss.dropRadius), ss.dropFill);
      if (shows(g.title)) drawLine(p, g.titleText, s.heading, QRectF(g.title), Qt::AlignLeft, ss.title);
      if (it.folded) mark(it.mark);
      if (it.folded || m.narrow || hovered)
        paintIcon(p, it.folded ? "chevron-right" : "chevron-down", QRectF(g.chevron).center(), s.chevron, ss.chevron);
      if (!g.action.isEmpty()) {
        if (hovered && _hoverPart == Part::action)
          p.fillPath(roundedRect(QRectF(g.action), g.action.width() / 2.0), ss.actionHover);
        paintIcon(p, "plus", QRectF(g.action).center(), s.actionIcon, ss.action);
      }
      break;
    }
    case SideKind::label:
    case SideKind::archivedProject:
    case SideKind::empty:
    case SideKind::foundEmpty:
    case SideKind::oldServerNote:
    case SideKind::archiveEmpty:
    case SideKind::archiveError:
    case SideKind::filterEmpty:
      _paintNoteRow(p, row, g, rect, hovered);
      break;
    case SideKind::quiet:
    case SideKind::projectsMore:
    case SideKind::projectsLess: {
      const SideQuietStyle qs = SideQuietStyle::of(this);
      background(g.row, hovered && !lit);
      QString icon;
      if (it.kind == SideKind::projectsMore) icon = "chevron-down";
      if (it.kind == SideKind::projectsLess) icon = "chevron-up";
      if (it.kind == SideKind::quiet && it.quiet == QuietAction::newChat) icon = "square-pen";
      if (!icon.isEmpty())
        paintIcon(p, icon, QPointF(g.lead.left() + s.quietIcon / 2, g.lead.center().y()), s.quietIcon, qs.icon);
      if (shows(g.title)) drawLine(p, g.titleText, s.body, QRectF(g.title), Qt::AlignLeft, qs.title);
      mark(it.mark);
      break;
    }
    case SideKind::found: {
      const SideFoundStyle fs = SideFoundStyle::of(this);
      background(g.row, it.selected || hovered);
      drawLine(p, g.titleText, s.body, QRectF(g.title), Qt::AlignLeft, fs.title);
      const QString snippet = row.record ? oneLine(jsonText(*row.record, "snippet")) : QString();
      const int w = g.row.right() - s.rightPad - g.title.left();
      const LaidText laid = layText(snippet, s.caption, w, fs.snippetLines);
      drawText(p, laid,
               QRectF(g.title.left(), g.titleTop + g.lineH + fs.snippetGap, w, fs.snippetLines * lineOf(s.caption)),
               Qt::AlignLeft, fs.snippet);
      mark(it.mark);
      break;
    }
    default:
      break;
  }

  if (hasFocus() && _focusKey == it.key && !row.ghost) _paintFocusRing(p, g);
}

// A project row's pencil and menu buttons.
void SidebarList::_paintProjectActions(QPainter& p, const Geo& g) const {
  const ListStyle& s = _style();
  const SideProjectStyle ps = SideProjectStyle::of(this);
  for (const auto& [box, icon, part] :
       {std::tuple{g.pencil, "pencil", Part::pencil}, std::tuple{g.menu, "ellipsis", Part::menu}}) {
    if (_hoverPart == part) p.fillPath(roundedRect(QRectF(box), box.width() / 2.0), ps.actionHover);
    paintIcon(p, icon, QRectF(box).center(), s.actionIcon, ps.action);
  }
}

// The keyboard's ring: round the focused button, or the whole row.
void SidebarList::_paintFocusRing(QPainter& p, const Geo& g) const {
  const SideRowStyle rs = SideRowStyle::of(this);
  p.setPen(QPen(rs.focus, rs.focusWidth));
  const qreal in = rs.focusInset;
  const QRect part = _focusPart == Part::pencil ? g.pencil : _focusPart == Part::menu ? g.menu : QRect();
  if (!part.isEmpty())
    p.drawPath(roundedRect(QRectF(part), part.width() / 2.0));
  else
    p.drawPath(roundedRect(QRectF(g.row).adjusted(in, in, -in, -in), _list.metrics.radius));
}

// Drop lighting of the unfiled area; true when the row is the banner, which shows nothing else.
bool SidebarList::_paintUnfileLight(QPainter& p, const SideItem& it, const QRect& rect) const {
  const ListStyle& s = _style();
  const SideMetrics& m = _list.metrics;
  const SideNoteStyle ns = SideNoteStyle::of(this);
  if (it.banner) {
    p.fillPath(roundedRect(QRectF(rect), m.radius), ns.bannerFill);
  } else {
    p.fillRect(rect, ns.bannerFill);
  }
  if (it.banner) {
    drawLine(p, kUnfileBanner, s.caption,
             QRectF(rect.left() + ns.inset, rect.top() + ns.top, rect.width() - 2 * ns.inset, lineOf(s.caption)),
             Qt::AlignLeft, ns.banner);
    return true;
  }
  return false;
}

// The caption lines under the title.
void SidebarList::_paintCaptions(QPainter& p, const Geo& g) const {
  const ListStyle& s = _style();
  const SideRowStyle rs = SideRowStyle::of(this);
  int y = g.titleTop + g.lineH + rs.captionGap;
  const int capH = lineOf(s.caption);
  for (const auto& [text, color] : g.captions) {
    drawLine(p, text, s.caption, QRectF(g.title.left(), y, g.row.right() - s.rightPad - g.title.left(), capH),
             Qt::AlignLeft, color);
    y += capH + rs.captionGap;
  }
}

void SidebarList::_paintPill(QPainter& p, const Geo& g) const {
  if (g.pill.isEmpty()) return;
  const ListStyle& s = _style();
  const SidePillStyle ps = SidePillStyle::of(this);
  const qreal textLeft = ps.pad + ps.icon + ps.iconGap;
  p.fillPath(roundedRect(QRectF(g.pill), g.pill.height() / 2.0), ps.fill);
  paintIcon(p, "users", QPointF(g.pill.left() + ps.pad + ps.icon / 2, g.pill.center().y() + ps.iconDrop), ps.icon,
            ps.ink);
  drawLine(p, g.pillText, AppText::weight(s.caption, ps.weight),
           QRectF(g.pill.left() + textLeft, g.pill.top(), g.pill.width() - textLeft, g.pill.height()),
           Qt::AlignLeft, ps.ink);
}

// Rows that are a note, a label or an archived project: no selection, no mark.
void SidebarList::_paintNoteRow(QPainter& p, const Row& row, const Geo& g, const QRect& rect, bool hovered) const {
  const SideItem& it = *row.item;
  const ListStyle& s = _style();
  const SideMetrics& m = _list.metrics;
  switch (it.kind) {
    case SideKind::label: {
      const SideQuietStyle qs = SideQuietStyle::of(this);
      drawLine(p, it.text, s.caption,
               QRectF(rect.left() + m.titleInset, rect.top() + s.labelAbove,
                      rect.width() - m.titleInset - qs.labelRightPad, lineOf(s.caption)),
               Qt::AlignLeft, qs.label);
      break;
    }
    case SideKind::archivedProject: {
      const SideArchivedStyle as = SideArchivedStyle::of(this);
      if (row.record)
        paintProjectMark(p, this, *row.record,
                         QPointF(g.lead.left() + m.leadingWidth / 2.0, g.lead.center().y()),
                         m.narrow ? as.slimMark : as.mark, false, false);
      drawLine(p, g.titleText, s.body, QRectF(g.title), Qt::AlignLeft, as.title);
      if (hovered && _hoverPart == Part::restore)
        p.fillPath(roundedRect(QRectF(g.restore), as.restoreRadius), as.restoreHover);
      drawLine(p, QStringLiteral("Вернуть"), s.label, QRectF(g.restore), Qt::AlignHCenter, as.restore);
      break;
    }
    case SideKind::empty:
    case SideKind::foundEmpty: {
      const QString text = !it.text.isEmpty()                 ? it.text
                           : it.kind == SideKind::empty       ? QStringLiteral("Чатов пока нет")
                                                              : QStringLiteral("Ничего не найдено");
      drawLine(p, text, s.body, QRectF(rect), Qt::AlignHCenter, SideNoteStyle::of(this).text);
      break;
    }
    case SideKind::oldServerNote:
    case SideKind::archiveEmpty: {
      const SideNoteStyle ns = SideNoteStyle::of(this);
      const int w = rect.width() - 2 * ns.inset;
      drawText(p, layText(it.text, s.caption, w, 0),
               QRectF(rect.left() + ns.inset, rect.top() + ns.top, w, rect.height() - 2 * ns.top), Qt::AlignLeft,
               ns.text);
      break;
    }
    case SideKind::archiveError: {
      const SideNoteStyle ns = SideNoteStyle::of(this);
      if (hovered) p.fillPath(roundedRect(QRectF(g.area), ns.errorRadius), ns.errorHover);
      drawLine(p, it.text, s.caption, QRectF(g.title), Qt::AlignLeft, ns.error);
      break;
    }
    case SideKind::filterEmpty: {
      const SideFilterEmptyStyle es = SideFilterEmptyStyle::of(this);
      const bool running = it.key.endsWith(QLatin1String("running"));
      const QString icon = running ? "loader" : "circle-check";
      const QString title = running ? "Нет чатов в работе" : "Все чаты прочитаны";
      const QString line = running ? "Активные чаты появятся здесь с проектами"
                                   : "Новые ответы и чаты с красной точкой появятся здесь";
      const int w = rect.width() - 2 * es.side;
      int y = rect.top() + es.top;
      paintIcon(p, icon, QPointF(rect.center().x(), y + es.iconBox / 2), es.iconSize, es.icon);
      y += es.iconBox + es.iconGap;
      drawLine(p, title, s.label, QRectF(rect.left() + es.side, y, w, lineOf(s.label)), Qt::AlignHCenter, es.title);
      y += lineOf(s.label) + es.titleGap;
      drawText(p, layText(line, s.caption, w, es.lineCount), QRectF(rect.left() + es.side, y, w, es.lineHeight),
               Qt::AlignHCenter, es.line);
      break;
    }
    default:
      break;
  }
}

void SidebarList::_updateRow(const QString& key) {
  const QRect r = rowRect(key);
  if (!r.isEmpty()) viewport()->update(QRect(0, r.top(), viewport()->width(), r.height()));
}

// ---- pointer ----

bool SidebarList::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip: {
      auto* help = static_cast<QHelpEvent*>(event);
      const int r = _rowAt(help->pos().y() + _scrollY());
      QString tip;
      if (r >= 0) {
        const Geo g = _geo(r);
        const Row& row = _rows[r];
        const Part part = _partAt(r, help->pos());
        switch (part) {
          case Part::title:
            if (g.cut) tip = g.titleText;
            break;
          case Part::pill:
            tip = QStringLiteral("Общий доступ (") + g.pillText + QLatin1Char(')');
            break;
          case Part::shareMark:
            if (row.item->kind == SideKind::chat) {
              const ChatRowFacts& f = _chatFactsOf(*row.record, row.item->inArchive);
              if (f.mirror) tip = f.serverName;
            } else if (row.item->kind == SideKind::project) {
              tip = _projectFactsOf(*row.record).shareTooltip;
            }
            break;
          case Part::media:
            if (row.item->kind == SideKind::chat) tip = _chatFactsOf(*row.record, row.item->inArchive).media.label();
            break;
          case Part::pencil:
            tip = QStringLiteral("Редактировать");
            break;
          case Part::menu:
            tip = QStringLiteral("Меню проекта");
            break;
          case Part::action:
            tip = QStringLiteral("Новый проект");
            break;
          default:
            if (row.item->kind == SideKind::archiveError && g.cut) tip = g.titleText;
            break;
        }
        if (!tip.isEmpty()) {
          QToolTip::showText(help->globalPos(), tip, viewport(), _geo(r).row);
          event->accept();
          return true;
        }
      }
      QToolTip::hideText();
      event->ignore();
      return true;
    }
    case QEvent::Enter:
      _pointerIn = true;
      break;
    case QEvent::Leave:
      _pointerIn = false;
      if (!_hoverKey.isEmpty()) {
        const QString old = _hoverKey;
        _hoverKey.clear();
        _hoverPart = Part::none;
        _updateRow(old);
      }
      if (_held) {
        // The order held while the pointer was over the list.
        SideList latest = std::move(*_held);
        _held.reset();
        setList(std::move(latest));
      }
      break;
    default:
      break;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void SidebarList::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int r = _rowAt(pos.y() + _scrollY());
  if (r < 0 || _rows[r].ghost) return;
  if (event->button() == Qt::RightButton) {
    _menu(r, event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  _pressKey = _rows[r].item->key;
  _pressPart = _partAt(r, pos);
  _pressPos = pos;
  if (_tappable(*_rows[r].item)) {
    _focusKey = _pressKey;
    setFocus(Qt::MouseFocusReason);
  }
}

void SidebarList::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  _pointerIn = true;
  if ((event->buttons() & Qt::LeftButton) && !_pressKey.isEmpty()) {
    if ((pos - _pressPos).manhattanLength() >= QApplication::startDragDistance()) {
      const int r = _rowOf(_pressKey);
      _pressKey.clear();
      if (r >= 0) _beginDrag(r);
    }
    return;
  }
  const int r = _rowAt(pos.y() + _scrollY());
  const QString key = r >= 0 && !_rows[r].ghost ? _rows[r].item->key : QString();
  const Part part = r >= 0 ? _partAt(r, pos) : Part::none;
  if (key == _hoverKey && part == _hoverPart) return;
  const QString old = _hoverKey;
  _hoverKey = key;
  _hoverPart = part;
  if (old != key) _updateRow(old);
  _updateRow(key);
  const bool hand = r >= 0 && (_tappable(*_rows[r].item) || part == Part::restore) && part != Part::none;
  viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SidebarList::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || _pressKey.isEmpty()) return;
  const QPoint pos = event->position().toPoint();
  const int r = _rowAt(pos.y() + _scrollY());
  const QString key = _pressKey;
  const Part pressed = _pressPart;
  _pressKey.clear();
  if (r < 0 || _rows[r].item->key != key) return;
  const Part part = _partAt(r, pos);
  // Actions take the tap only when pressed and released on them.
  const auto isAction = [](Part p) { return p == Part::pencil || p == Part::menu || p == Part::action || p == Part::restore; };
  if ((isAction(part) || isAction(pressed)) && part != pressed) return;
  if (part == Part::none) return;
  _tap(r, part, event->globalPosition().toPoint());
}

void SidebarList::mouseDoubleClickEvent(QMouseEvent* event) {
  _pressKey.clear();
  if (event->button() != Qt::LeftButton) return;
  const int r = _rowAt(event->position().toPoint().y() + _scrollY());
  if (r < 0 || _rows[r].ghost || _rows[r].item->kind != SideKind::chat || !_rows[r].record) return;
  const Json chat = *_rows[r].record;
  _host.openAndScroll(chat);
}

void SidebarList::_tap(int r, Part part, QPoint global) {
  if (r < 0 || r >= int(_rows.size()) || _rows[r].ghost) return;
  // The host may rebuild the list at once: act on copies.
  const SideItem item = *_rows[r].item;
  const Json rec = _rows[r].record ? *_rows[r].record : Json();
  const Geo g = _geo(r);
  switch (item.kind) {
    case SideKind::chat:
      _host.openThread(rec);
      break;
    case SideKind::project: {
      const QString id = item.target.isEmpty() ? _projectFactsOf(*_rows[r].record).id : item.target;
      if (part == Part::pencil)
        _host.projectEdit(id);
      else if (part == Part::menu)
        _host.projectMenu(rec, viewport()->mapToGlobal(g.menu.bottomLeft() + QPoint(0, 1)));
      else
        _host.projectTap(item, rec);
      break;
    }
    case SideKind::section:
      if (part == Part::action)
        _host.newProject();
      else
        _host.sectionTap(item);
      break;
    case SideKind::quiet:
      _host.quietTap(item);
      break;
    case SideKind::projectsMore:
      _host.showAllProjects(true);
      break;
    case SideKind::projectsLess:
      _host.showAllProjects(false);
      break;
    case SideKind::archivedProject:
      if (part == Part::restore) _host.restoreProject(rec);
      break;
    case SideKind::archiveError:
      _host.archiveRetry();
      break;
    case SideKind::found:
      _host.openFound(rec);
      break;
    default:
      break;
  }
  Q_UNUSED(global);
}

void SidebarList::_menu(int r, QPoint global) {
  const SideItem item = *_rows[r].item;
  const Json rec = _rows[r].record ? *_rows[r].record : Json();
  switch (item.kind) {
    case SideKind::chat:
      _host.threadMenu(rec, global, item.inArchive, item.top);
      break;
    case SideKind::found:
      // A hit takes the menu of the chat it names.
      if (const Json chat = _host.chatOfFound(rec); chat.is_object()) _host.threadMenu(chat, global, false, false);
      break;
    case SideKind::project:
      _host.projectMenu(rec, global);
      break;
    case SideKind::archivedProject:
      _host.archivedProjectMenu(rec, global);
      break;
    case SideKind::section:
      _host.sectionMenu(item, global);
      break;
    default:
      break;
  }
}

// ---- keyboard ----

void SidebarList::_focusTo(int i) {
  if (i < 0 || i >= int(_list.items.size()) || !_tappable(_list.items[i])) return;
  const QString old = _focusKey;
  _focusKey = _list.items[i].key;
  if (_focusKey != old) _focusPart = Part::row;
  const int r = _rowOf(_focusKey);
  if (r >= 0) {
    const int y = _tops[r], h = _rows[r].height, top = _scrollY(), vh = viewport()->height();
    if (y < top)
      verticalScrollBar()->setValue(y);
    else if (y + h > top + vh)
      verticalScrollBar()->setValue(y + h - vh);
  }
  _updateRow(old);
  _updateRow(_focusKey);
  if (QAccessible::isActive() && hasFocus())
    if (QAccessibleInterface* node = accessibleRow(_focusKey)) {
      QAccessibleEvent ev(node, QAccessible::Focus);
      QAccessible::updateAccessibility(&ev);
    }
}

bool SidebarList::_focusStep(int delta) {
  const int n = int(_list.items.size());
  if (!n) return false;
  int i = _list.indexOf(_focusKey);
  for (int step = 0; step < n; ++step) {
    i = i < 0 ? (delta > 0 ? 0 : n - 1) : i + delta;
    if (i < 0 || i >= n) return false;
    if (_tappable(_list.items[i])) break;
  }
  if (i < 0 || i >= n || !_tappable(_list.items[i])) return false;
  _focusTo(i);
  return true;
}

int SidebarList::_firstFocusable() const {
  // The open chat's row, else the first row under a section header.
  for (int i = 0; i < int(_list.items.size()); ++i) {
    const SideItem& it = _list.items[i];
    if (_tappable(it) && it.selected && it.kind == SideKind::chat) return i;
  }
  return _firstRow();
}

int SidebarList::_firstRow() const {
  // Section headers only fold: the keys land on the first chat or project,
  // and on a header only when nothing else takes a tap.
  int first = -1;
  for (int i = 0; i < int(_list.items.size()); ++i) {
    const SideItem& it = _list.items[i];
    if (!_tappable(it)) continue;
    if (it.kind != SideKind::section) return i;
    if (first < 0) first = i;
  }
  return first;
}

void SidebarList::reveal(const QString& key) {
  const int r = _rowOf(key);
  if (r < 0) return;
  const int vh = viewport()->height(), top = _tops[r];
  const int lo = std::max(0, std::min(contentHeight(), top + vh) - vh);
  verticalScrollBar()->setValue(std::clamp(_scrollY(), lo, std::max(lo, top)));
}

void SidebarList::focusFirst() {
  const int first = _firstRow();
  if (first < 0) return;
  _focusKey = _list.items[first].key;
  setFocus(Qt::OtherFocusReason);
  _focusTo(first);
}

void SidebarList::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // Arriving by Tab lands on the row last in focus while it is in view, else on
  // the open chat, else on the first row that takes a tap.
  const bool byTab = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  const int i = _list.indexOf(_focusKey);
  const bool valid = i >= 0 && _tappable(_list.items[i]);
  const QRect r = valid ? rowRect(_focusKey) : QRect();
  const bool inView = !r.isEmpty() && r.bottom() >= 0 && r.top() < viewport()->height();
  const int start = valid && (!byTab || inView) ? i : _firstFocusable();
  if (start >= 0) _focusTo(start);
}

void SidebarList::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  _updateRow(_focusKey);
}

void SidebarList::keyPressEvent(QKeyEvent* event) {
  const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  const int r = _rowOf(_focusKey);
  switch (event->key()) {
    case Qt::Key_Down:
      _focusStep(1);
      return;
    case Qt::Key_Up:
      if (!_focusStep(-1)) _host.leaveListUp();
      return;
    case Qt::Key_Home:
    case Qt::Key_End: {
      const int n = int(_list.items.size());
      const bool home = event->key() == Qt::Key_Home;
      for (int k = 0; k < n; ++k) {
        const int i = home ? k : n - 1 - k;
        if (_tappable(_list.items[i])) {
          _focusTo(i);
          break;
        }
      }
      return;
    }
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
      // A screenful of rows at a time.
      const int dir = event->key() == Qt::Key_PageDown ? 1 : -1;
      const int from = r >= 0 ? _tops[r] : _scrollY();
      const int goal = from + dir * std::max(viewport()->height() - 40, 40);
      int i = _list.indexOf(_focusKey);
      int best = -1;
      for (int k = i < 0 ? 0 : i + dir; k >= 0 && k < int(_list.items.size()); k += dir) {
        if (!_tappable(_list.items[k])) continue;
        const int kr = _rowOf(_list.items[k].key);
        if (kr < 0) continue;
        best = k;
        if (dir > 0 ? _tops[kr] >= goal : _tops[kr] <= goal) break;
      }
      if (best >= 0) _focusTo(best);
      return;
    }
    case Qt::Key_Right:
    case Qt::Key_Left: {
      // Along a project row: the row, its edit button, its menu.
      if (r < 0 || _rows[r].ghost || _rows[r].item->kind != SideKind::project || !_rows[r].record) break;
      const QList<Part> parts{Part::row, Part::pencil, Part::menu};
      const qsizetype at = std::max<qsizetype>(parts.indexOf(_focusPart), 0);
      const qsizetype to = std::clamp<qsizetype>(at + (event->key() == Qt::Key_Right ? 1 : -1), 0, parts.size() - 1);
      _focusPart = parts[to];
      _updateRow(_focusKey);
      return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (r >= 0) {
        const Part part = _rows[r].item->kind == SideKind::project ? _focusPart : Part::row;
        _tap(r, part, viewport()->mapToGlobal(rowRect(_focusKey).center()));
      }
      return;
    case Qt::Key_Menu:
      if (r >= 0) _menu(r, viewport()->mapToGlobal(rowRect(_focusKey).bottomLeft()));
      return;
    case Qt::Key_F10:
      if (event->modifiers() & Qt::ShiftModifier) {
        if (r >= 0) _menu(r, viewport()->mapToGlobal(rowRect(_focusKey).bottomLeft()));
        return;
      }
      break;
    case Qt::Key_F2:
    case Qt::Key_Delete:
      if (plain && r >= 0 && !_rows[r].ghost && _rows[r].record) {
        const SideKind kind = _rows[r].item->kind;
        const Json chat = kind == SideKind::chat    ? *_rows[r].record
                          : kind == SideKind::found ? _host.chatOfFound(*_rows[r].record)
                                                    : Json();
        if (!chat.is_object()) break;
        _host.chatAction(chat, kind == SideKind::chat && _rows[r].item->inArchive,
                         event->key() == Qt::Key_F2 ? QStringLiteral("rename") : QStringLiteral("delete"));
        return;
      }
      break;
    case Qt::Key_Escape:
      _host.listEscape();
      return;
    default:
      break;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

// ---- drag and drop ----

QMimeData* SidebarList::dragData(const QString& key) const {
  const int r = _rowOf(key);
  if (r < 0 || _rows[r].ghost || !_rows[r].record) return nullptr;
  const Row& row = _rows[r];
  const char* type = nullptr;
  if (row.item->kind == SideKind::chat && !row.item->inArchive && _chatFactsOf(*row.record, row.item->inArchive).draggable)
    type = kChatMime;
  else if (row.item->kind == SideKind::project && _projectFactsOf(*row.record).draggable)
    type = kProjectMime;
  if (!type) return nullptr;
  auto* mime = new QMimeData;
  mime->setData(QString::fromLatin1(type), QByteArray::fromStdString(row.record->dump()));
  return mime;
}

QPixmap SidebarList::dragImage(const QString& key) const {
  const int r = _rowOf(key);
  if (r < 0 || !_rows[r].record) return {};
  const Row& row = _rows[r];
  const ListStyle& s = _style();
  const AppTokens& t = AppTokens::of(this);
  const bool project = row.item->kind == SideKind::project;
  const QString title =
      project ? _projectFactsOf(*row.record).title : _chatFactsOf(*row.record, row.item->inArchive).title;
  const int titleW = std::min(s.cardMaxTitle, int(std::ceil(textWidth(title, s.body))));
  const int lead = project ? 16 + 6 : 0;
  const int lineH = lineOf(s.body);
  const int shadow = 8;
  const QSize card(12 + lead + titleW + 12, 7 + lineH + 7);
  const qreal dpr = devicePixelRatioF();
  QPixmap pm(QSize(card.width() + 2 * shadow, card.height() + 2 * shadow) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(shadow, shadow - 2, card.width(), card.height());
  paintShadows(p, box, 8, t.shadowMd);
  p.fillPath(roundedRect(box, 8), t.card);
  if (project)
    paintProjectMark(p, this, *row.record, QPointF(box.left() + 12 + 8, box.center().y()), 16, false, false);
  drawLine(p, title, s.body, QRectF(box.left() + 12 + lead, box.top() + 7, titleW, lineH), Qt::AlignLeft, t.text);
  return pm;
}

void SidebarList::setDragging(const QString& key) {
  const QString old = _dragKey;
  _dragKey = key;
  _updateRow(old);
  _updateRow(key);
}

void SidebarList::_beginDrag(int r) {
  const QString key = _rows[r].item->key;
  QMimeData* mime = dragData(key);
  if (!mime) return;
  QPointer<SidebarList> self(this);
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  const QPixmap image = dragImage(key);
  drag->setPixmap(image);
  drag->setHotSpot(QPoint(16, image.height() / int(std::max<qreal>(image.devicePixelRatio(), 1)) / 2));
  setDragging(key);
  drag->exec(Qt::MoveAction);
  if (self) setDragging({});
}

std::optional<SidebarList::DropTarget> SidebarList::_dropAt(const QMimeData* mime, QPoint pos) const {
  if (!mime) return std::nullopt;
  const bool chat = mime->hasFormat(QString::fromLatin1(kChatMime));
  const bool project = !chat && mime->hasFormat(QString::fromLatin1(kProjectMime));
  if (!chat && !project) return std::nullopt;
  const int r = _rowAt(pos.y() + _scrollY());
  if (r < 0 || _rows[r].ghost) return std::nullopt;
  const Row& row = _rows[r];
  Json payload = jsonParseOrDiscarded(mime->data(QString::fromLatin1(chat ? kChatMime : kProjectMime)));
  if (!payload.is_object()) return std::nullopt;
  DropTarget target;
  target.row = r;
  target.chat = chat;
  if (row.item->kind == SideKind::project && row.record) {
    const QString id = row.item->target.isEmpty() ? _projectFactsOf(*row.record).id : row.item->target;
    if (id.isEmpty()) return std::nullopt;
    target.project = id;
    const bool ok = chat ? chatDropAccepted(_state, target.project, payload)
                         : projectDropAccepted(_state, target.project, payload);
    if (!ok) return std::nullopt;
  } else if (chat && row.item->unfileSlot) {
    if (!chatDropAccepted(_state, std::nullopt, payload)) return std::nullopt;
  } else if (project && row.item->projectsDrop) {
    if (!projectDropAccepted(_state, std::nullopt, payload)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  target.payload = std::move(payload);
  return target;
}

void SidebarList::_setDrop(const QString& key, bool lit) {
  if (key == _dropKey && lit == _lit) return;
  const QString old = _dropKey;
  const bool litChanged = lit != _lit;
  _dropKey = key;
  _lit = lit;
  if (litChanged) {
    viewport()->update();
    return;
  }
  _updateRow(old);
  _updateRow(key);
}

void SidebarList::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void SidebarList::dragMoveEvent(QDragMoveEvent* event) {
  const QPoint pos = event->position().toPoint();
  const auto target = _dropAt(event->mimeData(), pos);
  if (!target) {
    _setDrop({}, false);
    // Keep listening while a known payload moves over rows that refuse it.
    const QMimeData* m = event->mimeData();
    if (event->type() == QEvent::DragEnter && m &&
        (m->hasFormat(QString::fromLatin1(kChatMime)) || m->hasFormat(QString::fromLatin1(kProjectMime)))) {
      event->accept();
      return;
    }
    event->ignore();
    return;
  }
  const SideItem& it = *_rows[target->row].item;
  const bool unfile = target->chat && it.kind != SideKind::project;
  _setDrop(unfile ? QString() : it.key, unfile);
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void SidebarList::dragLeaveEvent(QDragLeaveEvent*) { _setDrop({}, false); }

void SidebarList::dropEvent(QDropEvent* event) {
  const auto target = _dropAt(event->mimeData(), event->position().toPoint());
  _setDrop({}, false);
  if (!target) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
  if (target->chat)
    _host.dropChat(target->payload, target->project);
  else
    _host.dropProject(target->payload, target->project);
}

}  // namespace home
