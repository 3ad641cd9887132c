#include "admin/model_list.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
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

// ---- the list ----

ModelList::ModelList(Actions actions, QWidget* parent) : PaintedList({}, parent), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("policy-models-list"));
  setFocusPolicy(Qt::StrongFocus);
  layoutItems();
}

void ModelList::setSections(QList<ModelListSection> sections, QSet<QString> checked, bool busy) {
  _sections = std::move(sections);
  _checked = std::move(checked);
  _busy = busy;
  contentsChanged();
}

void ModelList::layoutItems() {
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

  clearLines();
  _items.clear();
  _headerItem.clear();
  _lineItem.clear();
  for (int s = 0; s < _sections.size(); ++s) {
    const ModelListSection& sec = _sections[s];
    const int headerLine = int(lines().size());
    addLine(s, -1, _m.headerHeight);
    _headerItem.push_back(int(_items.size()));
    _lineItem.push_back(int(_items.size()));
    _items.push_back({Part::header, s, -1, headerLine});
    _items.push_back({Part::group, s, -1, headerLine});
    if (sec.folded) continue;
    for (int r = 0; r < sec.rows.size(); ++r) {
      const int h = sec.rows[r].subtitle ? _m.tallRowHeight : _m.rowHeight;
      _lineItem.push_back(int(_items.size()));
      _items.push_back({Part::model, s, r, int(lines().size())});
      addLine(s, r, h);
    }
  }
}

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

bool ModelList::itemEnabled(int item) const {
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

PaintedList::Node ModelList::nodeOf(int item) const {
  const Item& it = _items[size_t(item)];
  Node n;
  n.name = accessibleNameOf(item);
  n.description = accessibleDescriptionOf(item);
  switch (it.part) {
    case Part::header:
      n.role = QAccessible::Button;
      n.expanded = !folded(item);
      break;
    case Part::group:
      n.role = QAccessible::Button;
      break;
    case Part::model:
      n.checked = checked(_sections[it.section].rows[it.row].id);
      break;
  }
  return n;
}

// ---- geometry ----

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
  const Line& a = lines()[size_t(_items[size_t(first)].line)];
  const Line& b = lines()[size_t(_items[size_t(last)].line)];
  return QRect(kCardSide, a.top, width() - 2 * kCardSide, b.top + b.height - a.top);
}

QRect ModelList::itemRect(int item) const {
  if (item < 0 || item >= itemCount()) return {};
  const Item& it = _items[size_t(item)];
  const Line& line = lines()[size_t(it.line)];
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

int ModelList::itemAt(QPoint pos) const {
  const int l = lineAt(pos.y());
  if (l < 0) return -1;
  const Line& line = lines()[size_t(l)];
  const int item = _lineItem[size_t(l)];
  if (line.row >= 0) return itemRect(item).contains(pos) ? item : -1;
  return _groupRect(line).contains(pos) ? item + 1 : item;
}

// ---- painting ----

void ModelList::paintEvent(QPaintEvent* event) {
  _painted.clear();
  if (lines().empty()) return;
  const Colors c{&AppTokens::of(this), AppGroupStyle::of(this), AppRowStyle::of(this, false, false),
                 AppCheckboxStyle::of(this), AppButtonStyle::of(this, AppButtonKind::text, AppButtonSize::sm)};
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect exposed = event->rect();
  const int top = exposed.top() - kOverdraw, bottom = exposed.bottom() + kOverdraw;
  int first = lineAt(std::max(0, top));
  if (first < 0) first = 0;
  // Cards first, cut to the drawn band: the rows paint over them.
  int lastSection = -1;
  for (int l = first; l < int(lines().size()) && lines()[size_t(l)].top <= bottom; ++l) {
    const int s = lines()[size_t(l)].section;
    if (s == lastSection) continue;
    lastSection = s;
    const QRect card = _cardRect(s);
    if (!card.isEmpty()) _paintCard(p, c, card, top, bottom);
  }
  for (int l = first; l < int(lines().size()) && lines()[size_t(l)].top <= bottom; ++l) {
    const Line& line = lines()[size_t(l)];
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
    paintCheckMark(q, box, QRectF(part, QSizeF(box.side, box.side)), on, enabled);
    q.end();
    it = _boxPictures.insert(key, picture);
  }
  p.drawPixmap(whole, *it);
}

void ModelList::_paintHeader(QPainter& p, const Colors& c, const Line& line) {
  const AppTokens& t = *c.tokens;
  const ModelListSection& s = _sections[line.section];
  const int item = _lineItem[size_t(&line - lines().data())];
  paintFeedback(p, item, QRectF(itemRect(item).adjusted(kCardSide / 2, kHeadAbove / 2, 0, 0)), 8);
  const int inner = line.height - kHeadAbove - kHeadBelow;
  const qreal mid = line.top + kHeadAbove + inner / 2.0;
  qreal x = kHeadLeft;
  LucideIcon::paint(p, QRectF(x, mid - kChevron / 2, kChevron, kChevron),
                    LucideIcon::pathOf(s.folded ? QStringLiteral("chevron-right") : QStringLiteral("chevron-down")),
                    t.text3, 1.75);
  x += kChevron + kHeadGap;

  const QRect button = _groupRect(line);
  paintFeedback(p, item + 1, QRectF(button), c.button.radius);
  _text(p, _groupLabel(s), _m.button, QRectF(button), Qt::AlignHCenter,
        itemEnabled(item + 1) ? c.button.foreground : c.button.inactiveForeground);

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
  const int item = _lineItem[size_t(&line - lines().data())];
  const QRect r = itemRect(item);
  // The first and last rows follow the card's round corners.
  const bool first = line.row == 0, last = line.row == s.rows.size() - 1;
  if (item == pressedItem() || item == hoverItem() || ringShown(item)) {
    p.save();
    p.setClipPath(roundedRect(QRectF(_cardRect(line.section)), c.group.radius), Qt::IntersectClip);
    paintFeedback(p, item, QRectF(r), first || last ? c.group.radius : 0);
    p.restore();
  }
  if (!first)
    p.fillRect(QRectF(r.left() + kHairIndent, r.top() - c.group.hairline / 2, r.width() - kHairIndent, c.group.hairline),
               c.group.divider);

  // The check box, centred in its 44 px tap area.
  const bool on = _checked.contains(row.id);
  const qreal mid = line.top + line.height / 2.0;
  _paintBox(p, c, QPointF(r.left() + kRowPad + (kLead - c.box.side) / 2, mid - c.box.side / 2), on, itemEnabled(item));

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
  if (!itemEnabled(item)) return;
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

}  // namespace admin
