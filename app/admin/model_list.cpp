#include "admin/model_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace admin {

namespace {

// The card's place in the list and a row's parts inside it, as an AppGroup
// of AppRows with a leading AppCheckbox would place them.
constexpr int kCardSide = 16;
constexpr int kRowPad = 14;
constexpr int kLead = 44;
constexpr int kLeadGap = 12;
constexpr int kHairIndent = 14;
// The header line: 20 from the left, 16 from the right, 14 above, 6 below.
constexpr int kHeadLeft = 20, kHeadRight = 16, kHeadAbove = 14, kHeadBelow = 6;
constexpr int kHeadGap = 6;
constexpr qreal kChevron = 16;
constexpr int kPillInset = 9, kPillHeight = 24;
// Lines kept drawn beyond the exposed area, so that card edges and shadows
// cut off by the clip never show.
constexpr int kOverdraw = 40;

const QString kHeaderKey = QStringLiteral("toggle-provider-");
const QString kGroupKey = QStringLiteral("policy-provider-");
const QString kModelKey = QStringLiteral("policy-model-");

}  // namespace

// The colours and shapes of one paint, read once from the theme.
struct ModelList::Colors {
  const AppTokens* tokens;
  AppGroupStyle group;
  AppRowStyle row;
  AppCheckboxStyle box;
  AppButtonStyle button;
  PressableStyle press;
};

void ModelList::Font::set(const TextStyle& style) {
  const QFont next = style.font();
  const qreal nextLine = style.lineHeight().value_or(QFontMetricsF(next).height());
  if (next == font && nextLine == line && !shaped.isEmpty()) return;
  font = next;
  metrics = QFontMetricsF(font);
  line = nextLine;
  baseline = (line - metrics.height()) / 2 + metrics.ascent();
  shaped.clear();
}

const ModelList::Shaped& ModelList::Font::shape(const QString& text, qreal boxWidth) const {
  // Rows come and go with the search; the kept texts stay a few screens' worth.
  constexpr qsizetype kKept = 4096;
  const QString key = QString::number(boxWidth, 'f', 2) + u'|' + text;
  if (auto it = shaped.constFind(key); it != shaped.constEnd()) return *it;
  if (shaped.size() >= kKept) shaped.clear();
  QString shown = text;
  if (shown.contains(u'\n') || shown.contains(u'\r')) shown = shown.simplified();
  qreal w = metrics.horizontalAdvance(shown);
  if (w > boxWidth) {
    shown = metrics.elidedText(shown, Qt::ElideRight, boxWidth);
    w = metrics.horizontalAdvance(shown);
  }
  Shaped out;
  out.text.setTextFormat(Qt::PlainText);
  out.text.setText(shown);
  out.text.prepare(QTransform(), font);
  out.width = w;
  return *shaped.insert(key, std::move(out));
}

void ModelList::_text(QPainter& p, const QString& text, const Font& f, const QRectF& box, Qt::Alignment align,
                      const QColor& color) {
  if (box.width() <= 0) return;
  const Shaped& s = f.shape(text, box.width());
  qreal x = box.left();
  if (align & Qt::AlignHCenter) x += (box.width() - s.width) / 2;
  if (align & Qt::AlignRight) x += box.width() - s.width;
  p.setFont(f.font);
  p.setPen(color);
  // A static text is placed by the top of its line, which sits an ascent above the baseline.
  p.drawStaticText(QPointF(x, box.top() + (box.height() - f.line) / 2 + f.baseline - f.metrics.ascent()), s.text);
}

// ---- accessibility ----

class ModelNode : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  ModelNode(ModelList* list, QString key) : _list(list), _key(std::move(key)) {}

  bool isValid() const override { return _index() >= 0; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return _list ? _list->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return _list ? QAccessible::queryAccessibleInterface(_list.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    const int i = _index();
    if (i < 0) return {};
    if (t == QAccessible::Name) return _list->accessibleNameOf(i);
    if (t == QAccessible::Description) return _list->accessibleDescriptionOf(i);
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (_index() < 0) return {};
    const QRect r = _list->itemRect(_key);
    return QRect(_list->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override {
    const int i = _index();
    if (i < 0) return QAccessible::NoRole;
    return _list->partOf(i) == ModelList::Part::model ? QAccessible::CheckBox : QAccessible::Button;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const int i = _index();
    if (i < 0) {
      s.invalid = true;
      return s;
    }
    const QRect r = _list->itemRect(_key);
    if (!_list->visibleRegion().intersects(r)) s.offscreen = true;
    s.focusable = _list->enabled(i);
    s.disabled = !_list->enabled(i);
    s.focused = _list->hasFocus() && _list->focusKey() == _key;
    if (_list->partOf(i) == ModelList::Part::model) {
      s.checkable = true;
      s.checked = _list->checked(_key.mid(kModelKey.size()));
    } else if (_list->partOf(i) == ModelList::Part::header) {
      s.expandable = true;
      s.expanded = !_list->folded(i);
      s.collapsed = _list->folded(i);
    }
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }
  QStringList actionNames() const override {
    const int i = _index();
    if (i < 0 || !_list->enabled(i)) return {};
    if (_list->partOf(i) == ModelList::Part::model) return {toggleAction(), pressAction()};
    return {pressAction()};
  }
  void doAction(const QString& name) override {
    const int i = _index();
    if (i < 0 || !_list->enabled(i)) return;
    if (name == pressAction() || name == toggleAction()) _list->activate(i);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  int _index() const { return _list ? _list->indexOf(_key) : -1; }

  QPointer<ModelList> _list;
  QString _key;
};

namespace {

class ListAccessible : public QAccessibleWidget {
 public:
  explicit ListAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::List) {}
  ModelList* list() const { return static_cast<ModelList*>(widget()); }
  int childCount() const override { return list()->itemCount(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= list()->itemCount()) return nullptr;
    return list()->accessibleItem(index);
  }
  int indexOfChild(const QAccessibleInterface* c) const override {
    if (!c) return -1;
    for (int i = 0; i < childCount(); ++i)
      if (child(i) == c) return i;
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QString key = list()->keyAt(list()->mapFromGlobal(QPoint(x, y)));
    return key.isEmpty() ? nullptr : list()->accessibleItem(list()->indexOf(key));
  }
};

QAccessibleInterface* listFactory(const QString& className, QObject* object) {
  // Asked about every object, also those of libraries built without RTTI (the
  // web view's), which a cast must not touch.
  if (className != QLatin1String(ModelList::staticMetaObject.className())) return nullptr;
  if (auto* l = qobject_cast<ModelList*>(object)) return new ListAccessible(l);
  return nullptr;
}

}  // namespace

// ---- the list ----

ModelList::ModelList(Actions actions, QWidget* parent) : QWidget(parent), _actions(std::move(actions)) {
  static const bool installed = [] {
    QAccessible::installFactory(listFactory);
    return true;
  }();
  Q_UNUSED(installed);
  setObjectName(QStringLiteral("policy-models-list"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    _layout();
    updateGeometry();
    update();
  });
  _layout();
}

ModelList::~ModelList() {
  for (unsigned id : std::as_const(_nodes))
    if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
}

void ModelList::setSections(QList<ModelListSection> sections, QSet<QString> checked, bool busy) {
  _sections = std::move(sections);
  _checked = std::move(checked);
  _busy = busy;
  _pressed = -1;
  const int oldHeight = _height;
  _layout();
  if (_height != oldHeight) updateGeometry();
  const int focus = indexOf(_focusKey);
  if (focus < 0) {
    _focusKey.clear();
    _focusShown = false;
  }
  _hover = -1;
  if (underMouse()) _setHover(_itemAt(mapFromGlobal(QCursor::pos())));
  update();
}

void ModelList::_layout() {
  const AppRowStyle row = AppRowStyle::of(this, false, false);
  _m.title.set(row.titleText);
  _m.subtitle.set(row.subtitleText);
  _m.heading.set(AppTextScale::at(this, AppText::group()));
  _m.pill.set(AppTextScale::at(this, AppText::weight(AppText::caption(), 550)));
  _m.button.set(AppButtonStyle::of(this, AppButtonKind::text, AppButtonSize::sm).label);
  _m.titleLine = int(std::ceil(_m.title.line));
  _m.subtitleLine = int(std::ceil(_m.subtitle.line));
  const int buttonHeight = AppButtonStyle::of(this, AppButtonKind::text, AppButtonSize::sm).height;
  const int headInner = std::max({int(kChevron), int(std::ceil(_m.heading.line)), kPillHeight, buttonHeight});
  _m.headerHeight = kHeadAbove + headInner + kHeadBelow;
  _m.rowHeight = std::max(row.minHeight, std::max(_m.titleLine, kLead) + 2 * row.verticalPadding);
  _m.tallRowHeight =
      std::max(row.tallHeight, std::max(_m.titleLine + row.subtitleGap + _m.subtitleLine, kLead) + 2 * row.verticalPadding);

  _lines.clear();
  _items.clear();
  _headerItem.clear();
  _lineItem.clear();
  _byKey.clear();
  _keysBuilt = false;
  int y = 0;
  for (int s = 0; s < _sections.size(); ++s) {
    const ModelListSection& sec = _sections[s];
    const int headerLine = int(_lines.size());
    _lines.push_back({s, -1, y, _m.headerHeight});
    y += _m.headerHeight;
    _headerItem.push_back(int(_items.size()));
    _lineItem.push_back(int(_items.size()));
    _items.push_back({Part::header, s, -1, headerLine});
    _items.push_back({Part::group, s, -1, headerLine});
    if (sec.folded) continue;
    for (int r = 0; r < sec.rows.size(); ++r) {
      const int h = sec.rows[r].subtitle ? _m.tallRowHeight : _m.rowHeight;
      _lineItem.push_back(int(_items.size()));
      _items.push_back({Part::model, s, r, int(_lines.size())});
      _lines.push_back({s, r, y, h});
      y += h;
    }
  }
  _height = y;
}

QSize ModelList::sizeHint() const { return QSize(320, _height); }

QString ModelList::keyOf(int item) const {
  if (item < 0 || item >= itemCount()) return {};
  const Item& it = _items[size_t(item)];
  const ModelListSection& s = _sections[it.section];
  switch (it.part) {
    case Part::header:
      return kHeaderKey + s.provider;
    case Part::group:
      return kGroupKey + s.provider;
    case Part::model:
      break;
  }
  return kModelKey + s.rows[it.row].id;
}

int ModelList::indexOf(const QString& key) const {
  if (key.isEmpty()) return -1;
  if (!_keysBuilt) {
    _byKey.reserve(qsizetype(_items.size()));
    // The first line of a key wins, as with object names.
    for (int i = itemCount() - 1; i >= 0; --i) _byKey.insert(keyOf(i), i);
    _keysBuilt = true;
  }
  return _byKey.value(key, -1);
}

bool ModelList::enabled(int item) const {
  if (item < 0 || item >= itemCount()) return false;
  switch (_items[size_t(item)].part) {
    case Part::header:
      return bool(_actions.fold);  // folding stays possible while busy
    case Part::group:
      return !_busy && _actions.group;
    case Part::model:
      break;
  }
  return !_busy && _actions.toggle;
}

bool ModelList::folded(int item) const {
  return item >= 0 && item < itemCount() && _sections[_items[size_t(item)].section].folded;
}

QString ModelList::_groupLabel(const ModelListSection& s) const {
  return s.total > 0 && s.picked == s.total ? QStringLiteral("Снять группу") : QStringLiteral("Выбрать группу");
}

QString ModelList::accessibleNameOf(int item) const {
  if (item < 0 || item >= itemCount()) return {};
  const Item& it = _items[size_t(item)];
  const ModelListSection& s = _sections[it.section];
  switch (it.part) {
    case Part::header: {
      QString name = s.label + QStringLiteral(" (") + QString::number(s.picked) + u'/' + QString::number(s.total) + u')';
      if (!s.available) name += QStringLiteral(", не подключён");
      return name;
    }
    case Part::group:
      return _groupLabel(s) + QStringLiteral(": ") + s.label;
    case Part::model:
      break;
  }
  return s.rows[it.row].title;
}

QString ModelList::accessibleDescriptionOf(int item) const {
  if (item < 0 || item >= itemCount()) return {};
  const Item& it = _items[size_t(item)];
  if (it.part != Part::model) return {};
  return _sections[it.section].rows[it.row].subtitle.value_or(QString());
}

QAccessibleInterface* ModelList::accessibleItem(int item) const {
  const QString key = keyOf(item);
  if (key.isEmpty()) return nullptr;
  if (auto it = _nodes.constFind(key); it != _nodes.constEnd())
    if (QAccessibleInterface* i = QAccessible::accessibleInterface(*it)) return i;
  auto* node = new ModelNode(const_cast<ModelList*>(this), key);
  _nodes.insert(key, QAccessible::registerAccessibleInterface(node));
  return node;
}

// ---- geometry ----

int ModelList::_lineAt(int y) const {
  if (_lines.empty() || y < 0 || y >= _height) return -1;
  auto it = std::upper_bound(_lines.begin(), _lines.end(), y, [](int v, const Line& l) { return v < l.top; });
  return int(it - _lines.begin()) - 1;
}

QRect ModelList::_groupRect(const Line& line) const {
  const ModelListSection& s = _sections[line.section];
  const AppButtonStyle st = AppButtonStyle::of(this, AppButtonKind::text, AppButtonSize::sm);
  const int w =
      std::max(st.minWidth, int(std::ceil(_m.button.metrics.horizontalAdvance(_groupLabel(s)))) + 2 * st.sidePadding);
  const int inner = line.height - kHeadAbove - kHeadBelow;
  const int top = line.top + kHeadAbove + (inner - st.height) / 2;
  return QRect(width() - kHeadRight - w, top, w, st.height);
}

QRect ModelList::_cardRect(int section) const {
  const int first = _headerItem[size_t(section)] + 2;
  if (first >= itemCount() || _items[size_t(first)].section != section) return {};
  int last = first;
  while (last + 1 < itemCount() && _items[size_t(last + 1)].section == section) ++last;
  const Line& a = _lines[size_t(_items[size_t(first)].line)];
  const Line& b = _lines[size_t(_items[size_t(last)].line)];
  return QRect(kCardSide, a.top, width() - 2 * kCardSide, b.top + b.height - a.top);
}

QRect ModelList::_itemRect(int item) const {
  if (item < 0 || item >= itemCount()) return {};
  const Item& it = _items[size_t(item)];
  const Line& line = _lines[size_t(it.line)];
  switch (it.part) {
    case Part::header:
      return QRect(0, line.top, _groupRect(line).left() - kHeadGap / 2, line.height);
    case Part::group:
      return _groupRect(line);
    case Part::model:
      break;
  }
  return QRect(kCardSide, line.top, width() - 2 * kCardSide, line.height);
}

QRect ModelList::itemRect(const QString& key) const { return _itemRect(indexOf(key)); }

int ModelList::_itemAt(QPoint pos) const {
  const int l = _lineAt(pos.y());
  if (l < 0) return -1;
  const Line& line = _lines[size_t(l)];
  const int item = _lineItem[size_t(l)];
  if (line.row >= 0) return _itemRect(item).contains(pos) ? item : -1;
  return _groupRect(line).contains(pos) ? item + 1 : item;
}

QString ModelList::keyAt(QPoint pos) const { return keyOf(_itemAt(pos)); }

// ---- painting ----

void ModelList::paintEvent(QPaintEvent* event) {
  _painted.clear();
  if (_lines.empty()) return;
  const Colors c{&AppTokens::of(this), AppGroupStyle::of(this), AppRowStyle::of(this, false, false),
                 AppCheckboxStyle::of(this), AppButtonStyle::of(this, AppButtonKind::text, AppButtonSize::sm),
                 PressableStyle::of(this)};
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect exposed = event->rect();
  const int top = exposed.top() - kOverdraw, bottom = exposed.bottom() + kOverdraw;
  int first = _lineAt(std::max(0, top));
  if (first < 0) first = 0;
  // Cards first, cut to the drawn band: the rows paint over them.
  int lastSection = -1;
  for (int l = first; l < int(_lines.size()) && _lines[size_t(l)].top <= bottom; ++l) {
    const int s = _lines[size_t(l)].section;
    if (s == lastSection) continue;
    lastSection = s;
    const QRect card = _cardRect(s);
    if (!card.isEmpty()) _paintCard(p, c, card, top, bottom);
  }
  for (int l = first; l < int(_lines.size()) && _lines[size_t(l)].top <= bottom; ++l) {
    const Line& line = _lines[size_t(l)];
    if (line.top + line.height < exposed.top() || line.top > exposed.bottom()) continue;
    if (line.row < 0)
      _paintHeader(p, c, line);
    else
      _paintRow(p, c, line);
    _painted << keyOf(_lineItem[size_t(l)]);
  }
}

void ModelList::_paintCard(QPainter& p, const Colors& c, const QRect& card, int bandTop, int bandBottom) {
  // Filling a tall rounded card and its shadow layers under an even-odd clip
  // costs a millisecond a paint; the card is drawn from a short picture of it
  // instead: its top and bottom edges as they are, the middle row stretched.
  constexpr int kReach = 8;  // room for the shadow around the card
  const int radius = int(std::ceil(c.group.radius));
  const int edge = kReach + radius;
  const qreal dpr = devicePixelRatioF();
  const QString key = QStringLiteral("%1 %2 %3 %4").arg(card.width()).arg(dpr).arg(c.group.card.rgba()).arg(
      c.group.shadow.isEmpty() ? 0u : c.group.shadow.first().color.rgba());
  if (key != _cardKey || _cardPicture.isNull()) {
    const QSize size(card.width() + 2 * kReach, 2 * edge + 1);
    QPixmap picture(size * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    QPainter q(&picture);
    q.setRenderHint(QPainter::Antialiasing);
    const QRectF shape(kReach, kReach, card.width(), size.height() - 2 * kReach);
    paintShadows(q, shape, c.group.radius, c.group.shadow);
    q.fillPath(roundedRect(shape, c.group.radius), c.group.card);
    q.end();
    _cardPicture = picture;
    _cardKey = key;
  }
  const int left = card.left() - kReach;
  const int width = card.width() + 2 * kReach;
  const auto source = [&](int y, int h) { return QRectF(0, y * dpr, width * dpr, h * dpr); };
  // Only the part in the band is drawn; an edge outside it is left out.
  int from = std::max(card.top() - kReach, bandTop);
  int to = std::min(card.bottom() + 1 + kReach, bandBottom);
  if (to <= from) return;
  const int topEdgeEnd = card.top() - kReach + edge;
  const int bottomEdgeStart = card.bottom() + 1 + kReach - edge;
  if (from < topEdgeEnd) {
    p.drawPixmap(QRectF(left, card.top() - kReach, width, edge), _cardPicture, source(0, edge));
    from = topEdgeEnd;
  }
  if (to > bottomEdgeStart) {
    p.drawPixmap(QRectF(left, bottomEdgeStart, width, edge), _cardPicture, source(edge + 1, edge));
    to = bottomEdgeStart;
  }
  if (to <= from) return;
  if (c.group.card.alpha() < 255) {
    p.drawPixmap(QRectF(left, from, width, to - from), _cardPicture, source(edge, 1));
    return;
  }
  // An opaque card hides the shadow under it: only the shadow's sides are
  // stretched from the picture, the card between them is a plain fill.
  const auto side = [&](int x) { return QRectF(x * dpr, edge * dpr, kReach * dpr, dpr); };
  p.drawPixmap(QRectF(left, from, kReach, to - from), _cardPicture, side(0));
  p.drawPixmap(QRectF(card.right() + 1, from, kReach, to - from), _cardPicture, side(width - kReach));
  p.fillRect(QRect(card.left(), from, card.width(), to - from), c.group.card);
}

void ModelList::_paintBox(QPainter& p, const Colors& c, QPointF at, bool on, bool enabled) {
  // Drawn once per look and place within a pixel, then copied: the rows of a
  // list differ only in that.
  const AppCheckboxStyle& box = c.box;
  const qreal dpr = devicePixelRatioF();
  const QPoint whole(int(std::floor(at.x())), int(std::floor(at.y())));
  const QPointF part = at - QPointF(whole);
  const QColor fill = enabled ? box.on : box.onDisabled;
  const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                          .arg(on ? fill.rgba() : box.border.rgba())
                          .arg(on)
                          .arg(box.check.rgba())
                          .arg(box.side)
                          .arg(box.radius)
                          .arg(dpr)
                          .arg(part.x())
                          .arg(part.y());
  auto it = _boxPictures.constFind(key);
  if (it == _boxPictures.constEnd()) {
    if (_boxPictures.size() > 16) _boxPictures.clear();
    const int size = int(std::ceil(box.side)) + 2;
    QPixmap picture(QSize(size, size) * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    QPainter q(&picture);
    q.setRenderHint(QPainter::Antialiasing);
    const QRectF mark(part, QSizeF(box.side, box.side));
    if (on) {
      q.fillPath(roundedRect(mark, box.radius), fill);
      const QRectF icon(mark.center().x() - box.iconSize / 2, mark.center().y() - box.iconSize / 2, box.iconSize,
                        box.iconSize);
      LucideIcon::paint(q, icon, LucideIcon::pathOf(QStringLiteral("check")), box.check, box.iconStroke);
    } else {
      const qreal half = box.borderWidth / 2;
      q.setPen(QPen(box.border, box.borderWidth));
      q.setBrush(Qt::NoBrush);
      q.drawPath(roundedRect(mark.adjusted(half, half, -half, -half), box.radius - half));
    }
    q.end();
    it = _boxPictures.insert(key, picture);
  }
  p.drawPixmap(whole, *it);
}

void ModelList::_overlay(QPainter& p, const Colors& c, int item, const QRect& r, qreal radius) {
  if (!enabled(item)) return;
  QColor fill;
  if (item == _pressed)
    fill = c.tokens->pressed;
  else if (item == _hover)
    fill = c.tokens->hover;
  if (fill.isValid()) p.fillPath(roundedRect(QRectF(r), radius), fill);
  if (hasFocus() && _focusShown && indexOf(_focusKey) == item) {
    const QRectF box(r);
    const qreal half = c.press.ringWidth / 2;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c.press.focusRing, c.press.ringWidth));
    p.drawPath(roundedRect(box.adjusted(half, half, -half, -half), std::max<qreal>(radius - half, 0)));
    const qreal in = c.press.ringWidth + c.press.gapWidth / 2;
    p.setPen(QPen(c.press.ringGap, c.press.gapWidth));
    p.drawPath(roundedRect(box.adjusted(in, in, -in, -in), std::max<qreal>(radius - in, 0)));
    p.setPen(Qt::NoPen);
  }
}

void ModelList::_paintHeader(QPainter& p, const Colors& c, const Line& line) {
  const AppTokens& t = *c.tokens;
  const ModelListSection& s = _sections[line.section];
  const int item = _lineItem[size_t(&line - _lines.data())];
  _overlay(p, c, item, _itemRect(item).adjusted(kCardSide / 2, kHeadAbove / 2, 0, 0), 8);
  const int inner = line.height - kHeadAbove - kHeadBelow;
  const qreal mid = line.top + kHeadAbove + inner / 2.0;
  qreal x = kHeadLeft;
  LucideIcon::paint(p, QRectF(x, mid - kChevron / 2, kChevron, kChevron),
                    LucideIcon::pathOf(s.folded ? QStringLiteral("chevron-right") : QStringLiteral("chevron-down")),
                    t.text3, 1.75);
  x += kChevron + kHeadGap;

  const QRect button = _groupRect(line);
  _overlay(p, c, item + 1, button, c.button.radius);
  _text(p, _groupLabel(s), _m.button, QRectF(button), Qt::AlignHCenter,
        enabled(item + 1) ? c.button.foreground : c.button.inactiveForeground);

  qreal right = button.left() - kHeadGap;
  if (!s.available) {
    const QString pill = QStringLiteral("не подключён");
    const qreal w = std::ceil(_m.pill.metrics.horizontalAdvance(pill)) + 2 * kPillInset;
    const QRectF box(right - w, mid - kPillHeight / 2.0, w, kPillHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(t.fill);
    p.drawRoundedRect(box, kPillHeight / 2.0, kPillHeight / 2.0);
    _text(p, pill, _m.pill, box.adjusted(kPillInset, 0, -kPillInset, 0), Qt::AlignLeft, t.text3);
    right = box.left() - kHeadGap;
  }
  const QString title =
      s.label + QStringLiteral(" (") + QString::number(s.picked) + u'/' + QString::number(s.total) + u')';
  _text(p, title, _m.heading, QRectF(x, line.top + kHeadAbove, right - x, inner), Qt::AlignLeft, t.text2);
}

void ModelList::_paintRow(QPainter& p, const Colors& c, const Line& line) {
  const ModelListSection& s = _sections[line.section];
  const ModelListRow& row = s.rows[line.row];
  const int item = _lineItem[size_t(&line - _lines.data())];
  const QRect r = _itemRect(item);
  // The first and last rows follow the card's round corners.
  const bool first = line.row == 0, last = line.row == s.rows.size() - 1;
  if (item == _pressed || item == _hover || (hasFocus() && _focusShown && _focusKey == keyOf(item))) {
    p.save();
    p.setClipPath(roundedRect(QRectF(_cardRect(line.section)), c.group.radius), Qt::IntersectClip);
    _overlay(p, c, item, r, first || last ? c.group.radius : 0);
    p.restore();
  }
  if (!first)
    p.fillRect(QRectF(r.left() + kHairIndent, r.top() - c.group.hairline / 2, r.width() - kHairIndent, c.group.hairline),
               c.group.divider);

  // The check box, centred in its 44 px tap area.
  const bool on = _checked.contains(row.id);
  const qreal mid = line.top + line.height / 2.0;
  _paintBox(p, c, QPointF(r.left() + kRowPad + (kLead - c.box.side) / 2, mid - c.box.side / 2), on, enabled(item));

  const qreal left = r.left() + kRowPad + kLead + kLeadGap;
  const qreal w = std::max<qreal>(1, r.right() + 1 - kRowPad - left);
  const qreal block = _m.titleLine + (row.subtitle ? c.row.subtitleGap + _m.subtitleLine : 0);
  const qreal top = mid - block / 2;
  _text(p, row.title, _m.title, QRectF(left, top, w, _m.titleLine), Qt::AlignLeft, c.row.title);
  if (row.subtitle)
    _text(p, *row.subtitle, _m.subtitle, QRectF(left, top + _m.titleLine + c.row.subtitleGap, w, _m.subtitleLine),
          Qt::AlignLeft, c.row.subtitle);
}

// ---- input ----

void ModelList::activate(int item) {
  if (!enabled(item)) return;
  const Item it = _items[size_t(item)];
  const ModelListSection& s = _sections[it.section];
  // The actions may redraw the page and this list with it: take copies first.
  switch (it.part) {
    case Part::header: {
      const QString provider = s.provider;
      const bool folded = s.folded;
      if (auto fold = _actions.fold) fold(provider, folded);
      break;
    }
    case Part::group: {
      const QString provider = s.provider;
      const bool select = !(s.total > 0 && s.picked == s.total);
      if (auto group = _actions.group) group(provider, select);
      break;
    }
    case Part::model: {
      const QString id = s.rows[it.row].id;
      if (auto toggle = _actions.toggle) toggle(id);
      break;
    }
  }
}

void ModelList::_setHover(int item) {
  if (item == _hover) return;
  _hover = item;
  if (enabled(item))
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  update();
}

void ModelList::mousePressEvent(QMouseEvent* event) {
  const int item = _itemAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || !enabled(item)) {
    event->ignore();
    return;
  }
  _pressed = item;
  _focusKey = keyOf(item);
  _focusShown = false;
  update();
}

void ModelList::mouseMoveEvent(QMouseEvent* event) {
  const int item = _itemAt(event->position().toPoint());
  _setHover(item);
  if (_pressed >= 0 && item != _pressed) {
    _pressed = -1;
    update();
  }
}

void ModelList::mouseReleaseEvent(QMouseEvent* event) {
  const int pressed = _pressed;
  _pressed = -1;
  if (pressed < 0 || event->button() != Qt::LeftButton) return;
  update();
  if (_itemAt(event->position().toPoint()) == pressed) activate(pressed);
}

void ModelList::leaveEvent(QEvent* event) {
  _setHover(-1);
  QWidget::leaveEvent(event);
}

int ModelList::_step(int from, int delta) const {
  for (int i = from + delta; i >= 0 && i < itemCount(); i += delta)
    if (enabled(i)) return i;
  return -1;
}

void ModelList::_focusTo(int item, bool shown) {
  if (item < 0) return;
  _focusKey = keyOf(item);
  _focusShown = shown;
  _reveal(item);
  update();
  if (QAccessible::isActive()) {
    QAccessibleEvent ev(accessibleItem(item), QAccessible::Focus);
    QAccessible::updateAccessibility(&ev);
  }
}

void ModelList::_reveal(int item) {
  const QRect r = _itemRect(item);
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(w);
    if (!area || !area->widget() || !area->widget()->isAncestorOf(this)) continue;
    const QPoint c = mapTo(area->widget(), r.center());
    area->ensureVisible(c.x(), c.y(), 0, r.height() / 2 + 8);
    return;
  }
}

void ModelList::keyPressEvent(QKeyEvent* event) {
  int current = indexOf(_focusKey);
  if (current >= 0 && !enabled(current)) current = -1;
  switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
      const int delta = event->key() == Qt::Key_Down ? 1 : -1;
      const int next = current < 0 ? _step(delta > 0 ? -1 : itemCount(), delta) : _step(current, delta);
      if (next >= 0) _focusTo(next, true);
      event->accept();
      return;
    }
    case Qt::Key_Home:
      _focusTo(_step(-1, 1), true);
      event->accept();
      return;
    case Qt::Key_End:
      _focusTo(_step(itemCount(), -1), true);
      event->accept();
      return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (current >= 0) {
        _focusShown = true;
        activate(current);
        event->accept();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void ModelList::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  const Qt::FocusReason why = event->reason();
  if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason) {
    int item = indexOf(_focusKey);
    if (item < 0 || !enabled(item)) item = why == Qt::BacktabFocusReason ? _step(itemCount(), -1) : _step(-1, 1);
    _focusTo(item, true);
  }
  update();
}

void ModelList::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  _focusShown = false;
  update();
}

bool ModelList::event(QEvent* event) {
  // Heights follow the text scale, not the width.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
    const int h = _height;
    _layout();
    if (h != _height) updateGeometry();
  }
  return QWidget::event(event);
}

}  // namespace admin
