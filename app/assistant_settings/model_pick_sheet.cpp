#include "assistant_settings/model_pick_sheet.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>

#include "api/providers.h"
#include "model_picker/model_choice.h"
#include "model_picker/model_sheet.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant_settings {

namespace {

const QString kMissingNote = QStringLiteral("Скрыта или недоступна в каталоге");
const QString kNothing = QStringLiteral("Нет подходящих подключённых моделей.");

// Sizes of the painted rows.
struct ModelListStyle {
  int header = 40, plain = 48, noted = 64, empty = 40;
  int padX = 20, check = 20, gap = 10;
  int badgePadX = 8, badgeHeight = 20, badgeRadius = 10;
  qreal radius = 8;
  QFont title, note, head, badge;
  QColor text, text2, text3, accent, green, greenTint;

  static ModelListStyle of(const QWidget* w) {
    const AppTokens& t = AppTokens::of(w);
    ModelListStyle s;
    s.title = AppText::body().font();
    s.note = AppText::caption().font();
    s.head = AppText::weight(AppText::label(), 600).font();
    s.badge = AppText::caption().font();
    s.text = t.text;
    s.text2 = t.text2;
    s.text3 = t.text3;
    s.accent = t.accent;
    s.green = t.green;
    s.greenTint = t.greenTint;
    return s;
  }
};

// The model's id as text; empty when absent or null.
QString idOf(const Json& model) { return jsonMemberText(model, "id"); }

bool sameValue(const std::optional<QString>& a, const std::optional<QString>& b) { return a == b; }

}  // namespace

bool autoChecked(const ModelSheetArgs& args) {
  if (sameValue(args.current, args.autoValue)) return true;
  return args.current && args.current->isEmpty() && !args.autoValue;
}

std::vector<ModelOfferGroup> offeredModels(const ModelSheetArgs& args) {
  const QString current = args.current.value_or(QString());
  const QString recommended = args.recommendedId.value_or(QString());
  QHash<QString, int> groupOf;
  std::vector<ModelOfferGroup> groups;
  QStringList words;
  const auto place = [&](const QString& provider, ModelOffer offer) {
    auto it = groupOf.find(provider);
    if (it == groupOf.end()) {
      it = groupOf.insert(provider, int(groups.size()));
      ModelOfferGroup g;
      g.provider = provider;
      g.router = providers::isRouterProvider(provider);
      g.header = providers::providerName(provider) + (g.router ? QStringLiteral(" · оплата за токены") : QString());
      groups.push_back(std::move(g));
      words << provider;
    }
    groups[*it].models.push_back(std::move(offer));
  };
  QSet<QString> seen;
  bool listed = false;
  if (args.models.is_array()) {
    for (const Json& m : args.models) {
      if (!m.is_object()) continue;
      const QString id = idOf(m);
      if (id.isEmpty()) continue;
      if (id == current) listed = true;
      // The catalogue's own automatic entry: the sheet's first row stands for it.
      if (providers::isAutoModel(id)) continue;
      if (seen.contains(id)) continue;
      seen.insert(id);
      const bool hidden = jsonTrue(m, "hidden");
      const Json* agent = jsonFind(m, "agent");
      const bool notAgent = agent && agent->is_boolean() && !agent->get<bool>();
      const bool offered = (!current.isEmpty() && id == current) || (!recommended.isEmpty() && id == recommended) ||
                           (!hidden && !(args.agentOnly && notAgent));
      if (!offered) continue;
      ModelOffer o;
      o.id = id;
      o.label = oneLineLabel(providers::bareLabel(jsonNonEmpty(m, "label").value_or(id)));
      if (auto note = modelNote(m)) o.note = oneLineLabel(*note);
      o.recommended = !recommended.isEmpty() && id == recommended;
      o.current = !current.isEmpty() && id == current;
      place(jsonNonEmpty(m, "provider").value_or(providers::providerOfModel(id)), std::move(o));
    }
  }
  if (!current.isEmpty() && !sameValue(args.current, args.autoValue) && !listed) {
    ModelOffer o;
    o.id = current;
    o.label = oneLineLabel(providers::bareLabel(current));
    o.note = kMissingNote;
    o.missing = true;
    o.current = true;
    o.recommended = !recommended.isEmpty() && current == recommended;
    place(providers::providerOfModel(current), std::move(o));
  }
  std::vector<ModelOfferGroup> out;
  out.reserve(groups.size());
  const QStringList order = providers::providerOrder(words);
  for (const bool routers : {false, true})
    for (const QString& p : order) {
      ModelOfferGroup& g = groups[groupOf.value(p)];
      if (g.router == routers) out.push_back(std::move(g));
    }
  return out;
}

// ---- The painted list ----

ModelPickList::ModelPickList(const ModelSheetArgs& args, std::function<void(std::optional<QString>)> onPick,
                             QWidget* parent)
    : PaintedList(PaintedList::Walk{}, parent), _onPick(std::move(onPick)) {
  setObjectName(QStringLiteral("pick-model-list"));
  setAccessibleName(args.title);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  const std::vector<ModelOfferGroup> groups = offeredModels(args);
  std::size_t count = 2;
  for (const auto& g : groups) count += 1 + g.models.size();
  _rows.reserve(count);
  Row a;
  a.kind = Row::automatic;
  a.key = QStringLiteral("pick-0");
  a.title = args.autoLabel;
  a.note = args.autoNote;
  a.checked = autoChecked(args);
  a.value = args.autoValue;
  _rows.push_back(std::move(a));
  if (groups.empty()) {
    Row e;
    e.kind = Row::empty;
    e.title = kNothing;
    _rows.push_back(std::move(e));
  }
  for (const ModelOfferGroup& g : groups) {
    Row h;
    h.kind = Row::header;
    h.title = g.header;
    _rows.push_back(std::move(h));
    for (const ModelOffer& m : g.models) {
      Row r;
      r.key = QStringLiteral("pick-") + m.id;
      r.title = m.label;
      r.note = m.note;
      r.checked = m.current;
      r.badge = m.recommended;
      r.missing = m.missing;
      r.value = m.id;
      _rows.push_back(std::move(r));
    }
  }
  for (int i = 0; i < int(_rows.size()); ++i)
    if (_rows[size_t(i)].kind == Row::automatic || _rows[size_t(i)].kind == Row::model) _items.push_back(i);
  _start = _rows.front().key;
  for (const Row& r : _rows)
    if (r.checked) {
      _start = r.key;
      break;
    }
  layoutItems();
  syncFocusPolicy();
  focusItem(indexOf(_start), false);
}

void ModelPickList::layoutItems() {
  const ModelListStyle s;  // sizes only
  clearLines();
  int y = 0;
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    Row& r = _rows[i];
    switch (r.kind) {
      case Row::automatic:
      case Row::model:
        r.height = r.note ? s.noted : s.plain;
        break;
      case Row::header:
        r.height = s.header;
        break;
      case Row::empty:
        r.height = s.empty;
        break;
    }
    r.top = y;
    y += r.height;
    addLine(0, int(i), r.height);
  }
  _height = y;
  setMinimumHeight(_height);
}

const ModelPickList::Row* ModelPickList::row(const QString& key) const {
  for (const Row& r : _rows)
    if (!r.key.isEmpty() && r.key == key) return &r;
  return nullptr;
}

bool ModelPickList::tap(const QString& key) {
  const int item = indexOf(key);
  if (item < 0) return false;
  activate(item);
  return true;
}

QString ModelPickList::keyOf(int item) const { return itemEnabled(item) ? _rowOf(item).key : QString(); }

QRect ModelPickList::itemRect(int item) const {
  if (!itemEnabled(item)) return {};
  const Row& r = _rowOf(item);
  return QRect(0, r.top, width(), r.height);
}

int ModelPickList::itemAt(QPoint pos) const {
  const int line = lineAt(pos.y());
  if (line < 0) return -1;
  const auto it = std::lower_bound(_items.begin(), _items.end(), lines()[size_t(line)].row);
  return it != _items.end() && *it == lines()[size_t(line)].row ? int(it - _items.begin()) : -1;
}

PaintedList::Node ModelPickList::nodeOf(int item) const {
  const Row& r = _rowOf(item);
  Node n;
  n.role = QAccessible::ListItem;
  n.name = r.title;
  // The group's header says whose model it is.
  QStringList about;
  if (r.kind == Row::model)
    for (int i = _items[size_t(item)]; i >= 0; --i)
      if (_rows[size_t(i)].kind == Row::header) {
        about << _rows[size_t(i)].title;
        break;
      }
  if (r.note) about << *r.note;
  if (r.badge) about << QStringLiteral("рекомендуется");
  n.description = about.join(QStringLiteral(". "));
  n.checked = r.checked;
  return n;
}

void ModelPickList::activate(int item) {
  if (itemEnabled(item) && _onPick) _onPick(_rowOf(item).value);
}

QSize ModelPickList::sizeHint() const { return QSize(480, _height); }

void ModelPickList::focusInEvent(QFocusEvent* event) {
  // Focus given with the sheet (the checked row first) shows its ring.
  PaintedList::focusInEvent(event);
  if (event->reason() != Qt::MouseFocusReason) focusItem(indexOf(focusKey()), true);
}

void ModelPickList::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ModelListStyle s = ModelListStyle::of(this);
  const QRect clip = event->rect();
  int first = lineAt(clip.top());
  if (first < 0) first = 0;
  const int w = width();
  const QFontMetrics titleFm(s.title), noteFm(s.note), headFm(s.head), badgeFm(s.badge);
  const QPainterPath& check = LucideIcon::pathOf(QStringLiteral("check"));
  const QString badgeText = QStringLiteral("рекомендуется");
  const int badgeWidth = badgeFm.horizontalAdvance(badgeText) + 2 * s.badgePadX;
  for (int i = first; i < int(_rows.size()) && _rows[size_t(i)].top < clip.bottom() + 1; ++i) {
    const Row& r = _rows[size_t(i)];
    const QRect box(0, r.top, w, r.height);
    if (r.kind == Row::header) {
      p.setFont(s.head);
      p.setPen(s.text2);
      const QRect text = box.adjusted(s.padX, 14, -s.padX, 0);
      p.drawText(text, Qt::AlignLeft | Qt::AlignTop, headFm.elidedText(r.title, Qt::ElideRight, text.width()));
      continue;
    }
    if (r.kind == Row::empty) {
      p.setFont(s.note);
      p.setPen(s.text3);
      p.drawText(box.adjusted(s.padX, 0, -s.padX, 0), Qt::AlignLeft | Qt::AlignVCenter,
                 noteFm.elidedText(r.title, Qt::ElideRight, w - 2 * s.padX));
      continue;
    }
    paintFeedback(p, indexOf(r.key), QRectF(box).adjusted(3, 2, -3, -2), s.radius);
    int right = w - s.padX;
    if (r.checked) {
      const QRectF mark(right - s.check, r.top + (r.height - s.check) / 2.0, s.check, s.check);
      LucideIcon::paint(p, mark, check, s.accent, 1.75);
      right -= s.check + s.gap;
    }
    if (r.badge) {
      const QRectF pill(right - badgeWidth, r.top + (r.height - s.badgeHeight) / 2.0, badgeWidth, s.badgeHeight);
      p.setPen(Qt::NoPen);
      p.setBrush(s.greenTint);
      p.drawRoundedRect(pill, s.badgeRadius, s.badgeRadius);
      p.setFont(s.badge);
      p.setPen(s.green);
      p.drawText(pill, Qt::AlignCenter, badgeText);
      right -= badgeWidth + s.gap;
    }
    const int textWidth = std::max(0, right - s.padX);
    if (r.note) {
      const int top = r.top + (r.height - titleFm.height() - noteFm.height() - 2) / 2;
      p.setFont(s.title);
      p.setPen(s.text);
      p.drawText(QRect(s.padX, top, textWidth, titleFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 titleFm.elidedText(r.title, Qt::ElideRight, textWidth));
      p.setFont(s.note);
      p.setPen(s.text3);
      p.drawText(QRect(s.padX, top + titleFm.height() + 2, textWidth, noteFm.height()),
                 Qt::AlignLeft | Qt::AlignVCenter, noteFm.elidedText(*r.note, Qt::ElideRight, textWidth));
    } else {
      p.setFont(s.title);
      p.setPen(s.text);
      p.drawText(QRect(s.padX, r.top, textWidth, r.height), Qt::AlignLeft | Qt::AlignVCenter,
                 titleFm.elidedText(r.title, Qt::ElideRight, textWidth));
    }
  }
}

// ---- The sheet ----

ModelPickBody::ModelPickBody(const ModelSheetArgs& args, std::function<void(std::optional<QString>)> onPick,
                             QWidget* parent)
    : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 8);
  col->setSpacing(0);
  _scroll = new QScrollArea(this);
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  _list = new ModelPickList(args, std::move(onPick), this);
  _scroll->setWidget(_list);
  col->addWidget(_scroll);
  setFocusProxy(_list);
}

int ModelPickBody::heightForWidth(int) const {
  const QWidget* top = window();
  const int room = top && top != this ? int(top->height() * 0.72) : _list->heightForWidth(0);
  return std::min(_list->heightForWidth(0), std::max(room, 0)) + 8;
}

QSize ModelPickBody::sizeHint() const { return QSize(480, heightForWidth(480)); }

QCoro::Task<std::optional<Picked<std::optional<QString>>>> pickModelSheet(QWidget* context, ModelSheetArgs args) {
  AppSheetOptions sheet;
  sheet.title = args.title;
  sheet.closable = true;
  sheet.scroll = false;
  auto shared = std::make_shared<ModelSheetArgs>(std::move(args));
  AppModalBuilder build = [shared](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> to(host);
    auto* body = new ModelPickBody(*shared, [to](std::optional<QString> value) {
      // An empty text stands for the null automatic value.
      if (to) to->close(value ? QVariant(*value) : QVariant(QString()));
    }, host);
    body->setObjectName(QStringLiteral("pick-model-body"));
    QMetaObject::invokeMethod(body->list(), [list = QPointer<QWidget>(body->list())] {
      if (list) list->setFocus(Qt::OtherFocusReason);
    }, Qt::QueuedConnection);
    return body;
  };
  auto shown = showAppSheet<QString>(context, std::move(build), sheet);
  const std::optional<QString> answer = co_await std::move(shown);
  if (!answer) co_return std::nullopt;
  const ModelSheetArgs& a = *shared;
  std::optional<QString> value = *answer;
  if (answer->isEmpty() && !a.autoValue) value = std::nullopt;
  co_return Picked<std::optional<QString>>{value, !(value == a.current)};
}

}  // namespace assistant_settings
