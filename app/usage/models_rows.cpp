#include "usage/models_rows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

#include "api/models_api.h"
#include "ui/kit/badge.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace models {

namespace {

const QString kUpdated = QStringLiteral("Обновилась");

}  // namespace

// ---- a row's facts ----

QString ModelRow::id() const { return jsonMemberText(*_model, "id"); }

bool ModelRow::shown() const {
  const Json* v = jsonFind(*_model, "visible");
  return !(v && v->is_boolean() && !v->get<bool>());
}

bool ModelRow::dimmed() const {
  if (!_enabled) return true;
  const Json* sup = jsonFind(*_model, "superseded_by");
  return !shown() && ((sup && !sup->is_null()) || jsonTrue(*_model, "gone"));
}

bool ModelRow::updated() const { return jsonTrue(*_model, "updated"); }

const QString& ModelRow::name() const {
  if (!_name) _name = models_api::modelName(*_model);
  return *_name;
}

const QString& ModelRow::status() const {
  if (!_status) _status = models_api::modelStatus(*_model);
  return *_status;
}

QString ModelRow::detail() const {
  QString out = jsonMemberText(*_model, "resolved");
  return out.isEmpty() ? jsonMemberText(*_model, "id") : out;
}

QString ModelRow::accessibleName() const {
  QString label = QStringLiteral("Показывать ") + name() + QStringLiteral(" в выборе модели");
  if (!status().isEmpty()) label += QStringLiteral(", ") + status();
  return label;
}

ModelRowStyle ModelRowStyle::of(const QWidget* w) {
  ModelRowStyle s;
  s.title = AppTextScale::at(w, AppText::weight(AppText::body(), 500));
  s.detail = AppTextScale::at(w, AppText::caption());
  s.status = AppTextScale::at(w, AppText::tnum(AppText::caption()));
  s.label = AppTextScale::at(w, AppText::weight(AppText::caption(), 600));
  return s;
}

// ---- accessibility ----

class ModelRowNode : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  ModelRowNode(ModelRowList* list, QString key) : _list(list), _key(std::move(key)) {}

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
    if (i < 0 || t != QAccessible::Name) return {};
    return _list->row(i).accessibleName();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const int i = _index();
    if (i < 0) return {};
    const QRect r = _list->rowRect(i);
    return QRect(_list->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::CheckBox; }
  QAccessible::State state() const override {
    QAccessible::State s;
    const int i = _index();
    if (i < 0) {
      s.invalid = true;
      return s;
    }
    const ModelRow& row = _list->row(i);
    if (!_list->visibleRegion().intersects(_list->rowRect(i))) s.offscreen = true;
    s.focusable = row.enabled();
    s.disabled = !row.enabled();
    s.focused = _list->hasFocus() && _list->focusKey() == _key;
    s.checkable = true;
    s.checked = row.shown();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }
  QStringList actionNames() const override {
    const int i = _index();
    if (i < 0 || !_list->row(i).enabled()) return {};
    return {toggleAction(), pressAction()};
  }
  void doAction(const QString& name) override {
    const int i = _index();
    if (i >= 0 && (name == toggleAction() || name == pressAction())) _list->toggle(i);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  int _index() const { return _list ? _list->rowOf(_key) : -1; }

  QPointer<ModelRowList> _list;
  QString _key;
};

namespace {

class RowListAccessible : public QAccessibleWidget {
 public:
  explicit RowListAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::List) {}
  ModelRowList* list() const { return static_cast<ModelRowList*>(widget()); }
  int childCount() const override { return list()->rowCount(); }
  QAccessibleInterface* child(int index) const override { return list()->accessibleRow(index); }
  int indexOfChild(const QAccessibleInterface* c) const override {
    if (!c) return -1;
    for (int i = 0; i < childCount(); ++i)
      if (child(i) == c) return i;
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const int i = list()->rowAt(list()->mapFromGlobal(QPoint(x, y)));
    return i < 0 ? nullptr : list()->accessibleRow(i);
  }
};

QAccessibleInterface* rowListFactory(const QString& className, QObject* object) {
  // Asked about every object, also those of libraries built without RTTI (the
  // web view's), which a cast must not touch.
  if (className != QLatin1String(ModelRowList::staticMetaObject.className())) return nullptr;
  if (auto* l = qobject_cast<ModelRowList*>(object)) return new RowListAccessible(l);
  return nullptr;
}

}  // namespace

QAccessibleInterface* ModelRowList::accessibleRow(int i) const {
  if (i < 0 || i >= rowCount()) return nullptr;
  const QString key = row(i).key();
  if (auto it = _nodes.constFind(key); it != _nodes.constEnd())
    if (QAccessibleInterface* node = QAccessible::accessibleInterface(*it)) return node;
  auto* node = new ModelRowNode(const_cast<ModelRowList*>(this), key);
  _nodes.insert(key, QAccessible::registerAccessibleInterface(node));
  return node;
}

// ---- the list ----

ModelRowList::ModelRowList(QWidget* parent) : QWidget(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(rowListFactory);
    return true;
  }();
  Q_UNUSED(installed);
  setObjectName(QStringLiteral("model-rows"));
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    _layout();
    updateGeometry();
    update();
  });
  _layout();
  _syncFocusPolicy();
}

ModelRowList::~ModelRowList() {
  for (unsigned id : std::as_const(_nodes))
    if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
}

void ModelRowList::setSections(std::vector<Section> sections, Changed onChanged) {
  _sections = std::move(sections);
  _onChanged = std::move(onChanged);
  _pressed = -1;
  const int oldHeight = _height;
  _layout();
  if (_height != oldHeight) updateGeometry();
  if (rowOf(_focusKey) < 0) {
    _focusKey.clear();
    _focusShown = false;
  }
  // Nodes of rows that went away.
  for (auto it = _nodes.begin(); it != _nodes.end();) {
    if (rowOf(it.key()) >= 0) {
      ++it;
      continue;
    }
    if (QAccessible::accessibleInterface(*it)) QAccessible::deleteAccessibleInterface(*it);
    it = _nodes.erase(it);
  }
  _syncFocusPolicy();
  _hover = -1;
  if (underMouse()) _setHover(rowAt(mapFromGlobal(QCursor::pos())));
  update();
  if (QAccessible::isActive()) {
    QAccessibleEvent ev(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&ev);
  }
}

void ModelRowList::_syncFocusPolicy() {
  const bool any = std::any_of(_rows.begin(), _rows.end(), [](const Entry& e) { return e.row->enabled(); });
  setFocusPolicy(any ? Qt::StrongFocus : Qt::NoFocus);
}

void ModelRowList::_layout() {
  const ModelRowStyle s = ModelRowStyle::of(this);
  const qreal title = lineHeightOf(s.title), detail = lineHeightOf(s.detail), status = lineHeightOf(s.status);
  const int twoStatus = int(std::ceil(2 * status));
  _rowHeight = std::max(s.minHeight, std::max(int(std::ceil(title)), twoStatus) + 2 * s.padV);
  _tallHeight =
      std::max(s.minHeight, std::max(int(std::ceil(title + s.lineGap + detail)), twoStatus) + 2 * s.padV);
  _labelHeight = s.labelAbove + int(std::ceil(lineHeightOf(s.label))) + s.labelBelow;

  _rows.clear();
  _lines.clear();
  _byKey.clear();
  _keysBuilt = false;
  int y = 0;
  for (int si = 0; si < int(_sections.size()); ++si) {
    const Section& sec = _sections[size_t(si)];
    _lines.push_back({si, -1, y, _labelHeight});
    y += _labelHeight;
    for (const ModelRow& r : sec.rows) {
      const int h = r.detail().isEmpty() ? _rowHeight : _tallHeight;
      _rows.push_back({&r, int(_lines.size())});
      _lines.push_back({si, int(_rows.size()) - 1, y, h});
      y += h;
    }
  }
  _height = y;
}

QRect ModelRowList::rowRect(int i) const {
  if (i < 0 || i >= rowCount()) return {};
  const Line& l = _lines[size_t(_rows[size_t(i)].line)];
  return QRect(0, l.top, width(), l.height);
}

int ModelRowList::rowOf(const QString& key) const {
  if (key.isEmpty()) return -1;
  if (!_keysBuilt) {
    _byKey.reserve(qsizetype(_rows.size()));
    // The first row of a key wins, as with object names.
    for (int i = rowCount() - 1; i >= 0; --i) _byKey.insert(row(i).key(), i);
    _keysBuilt = true;
  }
  return _byKey.value(key, -1);
}

int ModelRowList::_lineAt(int y) const {
  if (_lines.empty() || y < 0 || y >= _height) return -1;
  auto it = std::upper_bound(_lines.begin(), _lines.end(), y, [](int v, const Line& l) { return v < l.top; });
  return int(it - _lines.begin()) - 1;
}

int ModelRowList::rowAt(QPoint pos) const {
  if (pos.x() < 0 || pos.x() >= width()) return -1;
  const int l = _lineAt(pos.y());
  return l < 0 ? -1 : _lines[size_t(l)].row;
}

QString ModelRowList::labelText(const QString& key) const {
  for (const Section& s : _sections)
    if (s.key == key) return s.label;
  return {};
}

QStringList ModelRowList::labelKeys() const {
  QStringList out;
  for (const Section& s : _sections) out << s.key;
  return out;
}

// ---- painting ----

void ModelRowList::paintEvent(QPaintEvent* event) {
  _painted.clear();
  if (_lines.empty()) return;
  const ModelRowStyle s = ModelRowStyle::of(this);
  const AppGroupStyle group = AppGroupStyle::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect exposed = event->rect();
  int first = _lineAt(std::max(0, exposed.top()));
  if (first < 0) first = 0;
  for (int l = first; l < int(_lines.size()) && _lines[size_t(l)].top <= exposed.bottom(); ++l) {
    const Line& line = _lines[size_t(l)];
    // The hairline above every line but the first, as the card draws between its rows.
    if (l > 0)
      p.fillRect(QRectF(s.hairIndent, line.top - group.hairline / 2, width() - s.hairIndent, group.hairline),
                 group.divider);
    if (line.row < 0) {
      _paintLabel(p, s, line);
      _painted << _sections[size_t(line.section)].key;
    } else {
      _paintRow(p, s, line);
      _painted << row(line.row).key();
    }
  }
}

void ModelRowList::_paintLabel(QPainter& p, const ModelRowStyle& s, const Line& line) {
  const AppTokens& t = AppTokens::of(this);
  const QRectF box(s.labelLeft, line.top + s.labelAbove, width() - 2 * s.labelLeft,
                   line.height - s.labelAbove - s.labelBelow);
  drawLine(p, _sections[size_t(line.section)].label, s.label, box, Qt::AlignLeft, t.text3);
}

void ModelRowList::_paintRow(QPainter& p, const ModelRowStyle& s, const Line& line) {
  const AppTokens& t = AppTokens::of(this);
  const ModelRow& r = row(line.row);
  const QRect rect(0, line.top, width(), line.height);
  if (r.enabled()) {
    QColor fill;
    if (line.row == _pressed)
      fill = t.pressed;
    else if (line.row == _hover)
      fill = t.hover;
    if (fill.isValid()) p.fillPath(roundedRect(QRectF(rect), s.hoverRadius), fill);
    if (hasFocus() && _focusShown && _focusKey == r.key()) {
      const PressableStyle ps = PressableStyle::of(this);
      const QRectF box(rect);
      const qreal half = ps.ringWidth / 2;
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(ps.focusRing, ps.ringWidth));
      p.drawPath(roundedRect(box.adjusted(half, half, -half, -half), std::max<qreal>(s.hoverRadius - half, 0)));
      const qreal in = ps.ringWidth + ps.gapWidth / 2;
      p.setPen(QPen(ps.ringGap, ps.gapWidth));
      p.drawPath(roundedRect(box.adjusted(in, in, -in, -in), std::max<qreal>(s.hoverRadius - in, 0)));
      p.setPen(Qt::NoPen);
    }
  }

  // The check box, centred in its tap area.
  const AppCheckboxStyle box = AppCheckboxStyle::of(this);
  const qreal mid = line.top + line.height / 2.0;
  const QRectF mark(s.padLeft + (s.tap - box.side) / 2, mid - box.side / 2, box.side, box.side);
  if (r.shown()) {
    p.fillPath(roundedRect(mark, box.radius), r.enabled() ? box.on : box.onDisabled);
    const QRectF icon(mark.center().x() - box.iconSize / 2, mark.center().y() - box.iconSize / 2, box.iconSize,
                      box.iconSize);
    LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("check")), box.check, box.iconStroke);
  } else {
    const qreal half = box.borderWidth / 2;
    p.setPen(QPen(box.border, box.borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(mark.adjusted(half, half, -half, -half), box.radius - half));
    p.setPen(Qt::NoPen);
  }

  const qreal left = s.padLeft + s.tap + s.gap;
  qreal right = width() - s.padRight;
  // The status on the right, up to two lines.
  if (!r.status().isEmpty()) {
    const qreal room = std::min<qreal>(s.statusMax, std::max<qreal>(1, right - left - s.gap));
    const LaidText laid = layText(r.status(), s.status, room, 2);
    const qreal w = std::min(room, std::ceil(laid.size.width()));
    const QRectF at(right - w, mid - laid.size.height() / 2, w, laid.size.height());
    drawText(p, laid, at, Qt::AlignRight, t.text3);
    right = at.left() - s.gap;
  }
  const QColor main = r.dimmed() ? t.text3 : t.text;
  const QString detail = r.detail();
  const qreal titleLine = lineHeightOf(s.title);
  const qreal detailLine = detail.isEmpty() ? 0 : lineHeightOf(s.detail);
  const qreal top = mid - (titleLine + (detail.isEmpty() ? 0 : s.lineGap + detailLine)) / 2;
  qreal titleRight = right;
  if (r.updated()) {
    BadgeOptions look;
    look.compact = true;
    const AppBadgeStyle badge = AppBadgeStyle::of(this, look);
    const qreal bw = std::ceil(textWidth(this, kUpdated, badge.text)) + 2 * badge.inset;
    const qreal nameW = textWidth(this, r.name(), s.title);
    const qreal bx = std::min(left + nameW + s.badgeGap, right - bw);
    const QRectF pill(std::max(left, bx), top + (titleLine - badge.height) / 2, bw, badge.height);
    if (badge.fill.isValid()) p.fillPath(roundedRect(pill, badge.height / 2), badge.fill);
    drawLine(p, kUpdated, badge.text, pill.adjusted(badge.inset, 0, -badge.inset, 0), Qt::AlignHCenter,
             badge.foreground);
    titleRight = pill.left() - s.badgeGap;
  }
  drawLine(p, r.name(), s.title, QRectF(left, top, std::max<qreal>(1, titleRight - left), titleLine), Qt::AlignLeft,
           main);
  if (!detail.isEmpty())
    drawLine(p, detail, s.detail, QRectF(left, top + titleLine + s.lineGap, std::max<qreal>(1, right - left), detailLine),
             Qt::AlignLeft, t.text3);
}

// ---- input ----

void ModelRowList::toggle(int i) {
  if (i < 0 || i >= rowCount() || !row(i).enabled() || !_onChanged) return;
  // The callback may set new rows: take copies first.
  const Json model = row(i).model();
  const bool next = !row(i).shown();
  Changed changed = _onChanged;
  changed(model, next);
}

void ModelRowList::_setHover(int i) {
  if (i == _hover) return;
  const int old = _hover;
  _hover = i;
  if (i >= 0 && row(i).enabled())
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  update(rowRect(old));
  update(rowRect(i));
}

void ModelRowList::mousePressEvent(QMouseEvent* event) {
  const int i = rowAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || i < 0 || !row(i).enabled()) {
    event->ignore();
    return;
  }
  _pressed = i;
  _focusKey = row(i).key();
  _focusShown = false;
  setFocus(Qt::MouseFocusReason);
  update(rowRect(i));
}

void ModelRowList::mouseMoveEvent(QMouseEvent* event) {
  const int i = rowAt(event->position().toPoint());
  _setHover(i);
  if (_pressed >= 0 && i != _pressed) {
    update(rowRect(_pressed));
    _pressed = -1;
  }
}

void ModelRowList::mouseReleaseEvent(QMouseEvent* event) {
  const int pressed = _pressed;
  _pressed = -1;
  if (pressed < 0 || event->button() != Qt::LeftButton) return;
  update(rowRect(pressed));
  if (rowAt(event->position().toPoint()) == pressed) toggle(pressed);
}

void ModelRowList::leaveEvent(QEvent* event) {
  _setHover(-1);
  QWidget::leaveEvent(event);
}

int ModelRowList::_step(int from, int delta) const {
  for (int i = from + delta; i >= 0 && i < rowCount(); i += delta)
    if (row(i).enabled()) return i;
  return -1;
}

void ModelRowList::_focusTo(int i, bool shown) {
  if (i < 0) return;
  const int old = rowOf(_focusKey);
  _focusKey = row(i).key();
  _focusShown = shown;
  _reveal(i);
  update(rowRect(old));
  update(rowRect(i));
  if (QAccessible::isActive() && hasFocus())
    if (QAccessibleInterface* node = accessibleRow(i)) {
      QAccessibleEvent ev(node, QAccessible::Focus);
      QAccessible::updateAccessibility(&ev);
    }
}

void ModelRowList::_reveal(int i) {
  const QRect r = rowRect(i);
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(w);
    if (!area || !area->widget() || !area->widget()->isAncestorOf(this)) continue;
    const QPoint c = mapTo(area->widget(), r.center());
    area->ensureVisible(c.x(), c.y(), 0, r.height() / 2 + 8);
    return;
  }
}

void ModelRowList::keyPressEvent(QKeyEvent* event) {
  int current = rowOf(_focusKey);
  if (current >= 0 && !row(current).enabled()) current = -1;
  switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
      const int delta = event->key() == Qt::Key_Down ? 1 : -1;
      const int next = current < 0 ? _step(delta > 0 ? -1 : rowCount(), delta) : _step(current, delta);
      if (next >= 0) {
        _focusTo(next, true);
        event->accept();
        return;
      }
      break;  // past the last row: the focus chain may move on
    }
    case Qt::Key_Home:
      _focusTo(_step(-1, 1), true);
      event->accept();
      return;
    case Qt::Key_End:
      _focusTo(_step(rowCount(), -1), true);
      event->accept();
      return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (current >= 0) {
        _focusShown = true;
        toggle(current);
        event->accept();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void ModelRowList::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  const Qt::FocusReason why = event->reason();
  if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason) {
    int i = rowOf(_focusKey);
    if (i < 0 || !row(i).enabled()) i = why == Qt::BacktabFocusReason ? _step(rowCount(), -1) : _step(-1, 1);
    _focusTo(i, true);
  } else if (why != Qt::MouseFocusReason && rowOf(_focusKey) >= 0) {
    // Focus handed back after the card was made anew keeps its ring as it was.
    _focusShown = _ringWhenLeft;
  }
  update(rowRect(rowOf(_focusKey)));
}

void ModelRowList::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  _ringWhenLeft = _focusShown;
  _focusShown = false;
  update(rowRect(rowOf(_focusKey)));
}

bool ModelRowList::event(QEvent* event) {
  // Heights follow the text scale, not the width.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
    const int h = _height;
    _layout();
    if (h != _height) updateGeometry();
  }
  return QWidget::event(event);
}

}  // namespace models
