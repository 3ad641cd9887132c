#include "usage/models_rows.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "api/models_api.h"
#include "ui/kit/badge.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_paint.h"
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

// ---- the list ----

ModelRowList::ModelRowList(QWidget* parent) : PaintedList({.passEnds = true, .keepRing = true}, parent) {
  setObjectName(QStringLiteral("model-rows"));
  layoutItems();
  syncFocusPolicy();
}

void ModelRowList::setSections(std::vector<Section> sections, Changed onChanged) {
  _sections = std::move(sections);
  _onChanged = std::move(onChanged);
  contentsChanged();
  syncFocusPolicy();
}

void ModelRowList::layoutItems() {
  const ModelRowStyle s = ModelRowStyle::of(this);
  const qreal title = lineHeightOf(s.title), detail = lineHeightOf(s.detail), status = lineHeightOf(s.status);
  const int twoStatus = int(std::ceil(2 * status));
  _rowHeight = std::max(s.minHeight, std::max(int(std::ceil(title)), twoStatus) + 2 * s.padV);
  _tallHeight =
      std::max(s.minHeight, std::max(int(std::ceil(title + s.lineGap + detail)), twoStatus) + 2 * s.padV);
  _labelHeight = s.labelAbove + int(std::ceil(lineHeightOf(s.label))) + s.labelBelow;

  _rows.clear();
  clearLines();
  for (int si = 0; si < int(_sections.size()); ++si) {
    const Section& sec = _sections[size_t(si)];
    addLine(si, -1, _labelHeight);
    for (const ModelRow& r : sec.rows) {
      _rows.push_back({&r, int(lines().size())});
      addLine(si, int(_rows.size()) - 1, r.detail().isEmpty() ? _rowHeight : _tallHeight);
    }
  }
}

QString ModelRowList::keyOf(int i) const { return i < 0 || i >= itemCount() ? QString() : row(i).key(); }

bool ModelRowList::itemEnabled(int i) const { return i >= 0 && i < itemCount() && row(i).enabled(); }

QRect ModelRowList::itemRect(int i) const {
  if (i < 0 || i >= itemCount()) return {};
  const Line& l = lines()[size_t(_rows[size_t(i)].line)];
  return QRect(0, l.top, width(), l.height);
}

int ModelRowList::itemAt(QPoint pos) const {
  if (pos.x() < 0 || pos.x() >= width()) return -1;
  const int l = lineAt(pos.y());
  return l < 0 ? -1 : lines()[size_t(l)].row;
}

PaintedList::Node ModelRowList::nodeOf(int i) const {
  Node n;
  n.name = row(i).accessibleName();
  n.checked = row(i).shown();
  return n;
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
  if (lines().empty()) return;
  const ModelRowStyle s = ModelRowStyle::of(this);
  const AppGroupStyle group = AppGroupStyle::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect exposed = event->rect();
  int first = lineAt(std::max(0, exposed.top()));
  if (first < 0) first = 0;
  for (int l = first; l < int(lines().size()) && lines()[size_t(l)].top <= exposed.bottom(); ++l) {
    const Line& line = lines()[size_t(l)];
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
  paintFeedback(p, line.row, QRectF(rect), s.hoverRadius);

  // The check box, centred in its tap area.
  const AppCheckboxStyle box = AppCheckboxStyle::of(this);
  const qreal mid = line.top + line.height / 2.0;
  const QRectF mark(s.padLeft + (s.tap - box.side) / 2, mid - box.side / 2, box.side, box.side);
  paintCheckMark(p, box, mark, r.shown(), r.enabled());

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

void ModelRowList::activate(int i) {
  if (!itemEnabled(i) || !_onChanged) return;
  // The callback may set new rows: take copies first.
  const Json model = row(i).model();
  const bool next = !row(i).shown();
  Changed changed = _onChanged;
  changed(model, next);
}

}  // namespace models
