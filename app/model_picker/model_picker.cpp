#include "model_picker/model_picker.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "api/providers.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "model_picker/consilium_setup.h"
#include "model_picker/effort_panel.h"
#include "model_picker/limit_facts.h"
#include "model_picker/model_choice.h"
#include "model_picker/provider_summary.h"
#include "platform/async.h"
#include "state/models_face.h"
#include "ui/kit/badge.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/one_answer.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr int kFactsEveryMs = 60'000;
constexpr int kMaxQuery = 200;
// Hidden rows and headers kept for the next keystrokes.
constexpr qsizetype kMostKept = 2048;
constexpr int kWarmPerTurn = 24;
constexpr qsizetype kMostWarm = 512;  // rows made ahead, however long the list

bool isRouterKey(const QString& p) {
  static const QStringList routers{QStringLiteral("featherless"), QStringLiteral("orcarouter"),
                                   QStringLiteral("openrouter"), QStringLiteral("daduda")};
  return routers.contains(p);
}

// A member as text: a text as is, a number or flag as printed.
QString textForm(const Json& model, const char* key) {
  const Json* v = jsonFind(model, key);
  if (!v || v->is_null()) return {};
  if (v->is_string()) return QString::fromStdString(v->get<std::string>());
  if (v->is_number() || v->is_boolean()) return QString::fromStdString(v->dump());
  return {};
}

bool matchesQuery(const Json& model, const QString& q) {
  const QString provider = textForm(model, "provider");
  for (const QString& field : {textForm(model, "label"), textForm(model, "id"), modelNote(model).value_or(QString()),
                               provider, providers::providerName(provider)})
    if (field.contains(q, Qt::CaseInsensitive)) return true;
  return false;
}

class Hairline : public QWidget {
 public:
  Hairline(int left, int right, QWidget* parent) : QWidget(parent), _left(left), _right(right) {
    setFixedHeight(9);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(_left, 4, std::max(0, width() - _left - _right), 1), AppTokens::of(this).divider);
  }

 private:
  int _left, _right;
};

TextStyle rowTitle(const QWidget* w, bool selected) {
  return AppTextScale::at(w, styled(AppText::desktop().body, 13.5, 19.0 / 13.5, selected ? 600 : 400));
}
TextStyle topTitle(const QWidget* w, bool selected) {
  return AppTextScale::at(w, styled(AppText::desktop().body, 13.5, 19.0 / 13.5, selected ? 600 : 500));
}
TextStyle subStyle(const QWidget* w) { return AppTextScale::at(w, styled(AppText::caption(), 12, 16.0 / 12, 400)); }

}  // namespace

// ---- PickerRow ----

PickerRow::PickerRow(Kind kind, QString icon, QString title, QString subtitle, bool selected, bool accent,
                     std::function<void()> onTap, QWidget* parent)
    : Pressable(parent), _kind(kind), _icon(std::move(icon)), _title(oneLineLabel(title.left(2048))),
      _subtitle(oneLineLabel(subtitle.left(4096))), _isSelected(selected), _accent(accent) {
  setOnTap(std::move(onTap));
  setRadius(8);
  setAttribute(Qt::WA_Hover);
  setSelected(selected);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (_kind == Kind::model && !_subtitle.isEmpty()) setToolTip(_subtitle);
  if (selected) {
    auto* check = new LucideIcon(QStringLiteral("check"), 16, this);
    check->setColor(AppTokens::of(parent ? parent : this).accent);
    check->setAttribute(Qt::WA_TransparentForMouseEvents);
    _check = check;
  }
}

void PickerRow::setNew(bool isNew) {
  _new = isNew;
  if (isNew && !_badge) {
    _badge = new NewBadge(this);
    _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  if (_badge) _badge->setVisible(isNew);
  _place();
}

void PickerRow::setLimit(std::optional<WindowLimit> limit) {
  _limit = std::move(limit);
  delete _strip;
  _strip = _limit ? new LimitStrip(*_limit, this) : nullptr;
  if (_strip) _strip->show();
  _place();
}

const PickerRow::Measures& PickerRow::_measures() const {
  const qreal scale = AppTextScale::of(this);
  if (_m.scale == scale) return _m;
  _m.scale = scale;
  const TextStyle title = _kind == Kind::top ? topTitle(this, _isSelected) : rowTitle(this, _isSelected);
  _m.label = _kind == Kind::model ? textWidth(_title, title) : 0;
  _m.line = lineHeightOf(title);
  _m.sub = _kind == Kind::top ? lineHeightOf(subStyle(this)) : 0;
  return _m;
}

qreal PickerRow::_labelWidth() const { return _measures().label; }

QSize PickerRow::sizeHint() const {
  const Measures& m = _measures();
  if (_kind == Kind::top) {
    const qreal h = 10 + m.line + (_subtitle.isEmpty() ? 0 : 2 * m.sub) + 10;
    return QSize(360, int(std::ceil(std::max<qreal>(46, h))));
  }
  return QSize(360, int(std::ceil(std::max<qreal>(36, m.line + 14))));
}

QSize PickerRow::minimumSizeHint() const { return QSize(100, sizeHint().height()); }

KitSemantics PickerRow::semantics() const {
  KitSemantics s = Pressable::semantics();
  if (_kind == Kind::top) {
    s.name = _title + QStringLiteral(". ") + _subtitle;
  } else {
    QStringList parts{_title};
    if (_new) parts << QStringLiteral("новая");
    if (!_subtitle.isEmpty()) parts << _subtitle;
    if (_limit)
      parts << _limit->label + QStringLiteral(": осталось ") + remainingQuota(_limit->used) + QStringLiteral(" %");
    s.name = parts.join(QStringLiteral(". "));
  }
  s.selected = _isSelected;
  return s;
}

void PickerRow::_place() {
  const int slot = 23;
  const int right = width() - 10 - slot;
  if (_check) _check->setGeometry(right + (slot - 16) / 2, (height() - 16) / 2, 16, 16);
  if (_kind != Kind::model) return;
  int x = 10 + int(std::ceil(std::min<qreal>(_labelWidth(), std::max(0, right - 10 - 40))));
  if (_badge && _badge->isVisibleTo(this)) {
    const QSize b = _badge->sizeHint();
    x += 6;
    _badge->setGeometry(x, (height() - b.height()) / 2, b.width(), b.height());
    x += b.width();
  }
  if (_strip) {
    const QSize s = _strip->sizeHint();
    const int w = std::min(s.width(), int(width() * 0.55));
    const int left = std::max(x + 8, right - 4 - w);
    _strip->setGeometry(left, (height() - s.height()) / 2, std::max(0, std::min(w, right - 4 - left)), s.height());
  }
}

void PickerRow::resizeEvent(QResizeEvent* event) {
  Pressable::resizeEvent(event);
  _place();
}

void PickerRow::enterEvent(QEnterEvent* event) {
  _hover = true;
  update();
  Pressable::enterEvent(event);
}

void PickerRow::leaveEvent(QEvent* event) {
  _hover = false;
  update();
  Pressable::leaveEvent(event);
}

void PickerRow::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  if (_isSelected)
    p.fillPath(roundedRect(r, 8), t.selected);
  else if (_hover)
    p.fillPath(roundedRect(r, 8), t.hover);
  const qreal right = r.width() - 10 - 23;
  if (_kind == Kind::top) {
    const QColor iconColor = _isSelected && _accent ? t.accent : t.text2;
    LucideIcon::paint(p, QRectF(10, (r.height() - 18) / 2, 18, 18), LucideIcon::pathOf(_icon), iconColor, 1.75);
    const TextStyle title = topTitle(this, _isSelected), sub = subStyle(this);
    const LaidText subText = layText(_subtitle, sub, std::max<qreal>(0, right - 38 - 4), 2);
    const qreal h = lineHeightOf(title) + subText.size.height();
    const qreal top = (r.height() - h) / 2;
    drawLine(p, _title, title, QRectF(38, top, std::max<qreal>(0, right - 38 - 4), lineHeightOf(title)), Qt::AlignLeft,
             t.text);
    drawText(p, subText, QRectF(38, top + lineHeightOf(title), std::max<qreal>(0, right - 38 - 4), subText.size.height()),
             Qt::AlignLeft, t.text3);
    return;
  }
  qreal labelRight = right - 4;
  if (_badge && _badge->isVisibleTo(this)) labelRight = std::min<qreal>(labelRight, _badge->x() - 6);
  else if (_strip) labelRight = std::min<qreal>(labelRight, _strip->x() - 8);
  _lines.draw(p, _title, rowTitle(this, _isSelected), QRectF(10, 0, std::max<qreal>(0, labelRight - 10), r.height()),
              Qt::AlignLeft, t.text);
}

// ---- PickerColumn ----

namespace {

constexpr int kRevealPerTurn = 8;
// Items this close below or above the screen show with it.
constexpr int kSightMargin = 48;

}  // namespace

PickerColumn::PickerColumn(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  _rest.setSingleShot(true);
  _rest.setInterval(0);
  connect(&_rest, &QTimer::timeout, this, [this] { _showRest(); });
}

void PickerColumn::setItems(std::vector<QWidget*> items) {
  _items = std::move(items);
  // A reader reads the children in their order: kept items and items made
  // later take their places in the column's order.
  for (QWidget* item : _items)
    if (item->parentWidget() == this) item->raise();
  _measuredWidth = -1;
  updateGeometry();
  _place();
}

const std::vector<int>& PickerColumn::_heights(int width) const {
  if (width == _measuredWidth && _measured.size() == _items.size()) return _measured;
  _measuredWidth = width;
  _measured.clear();
  _measured.reserve(_items.size());
  for (QWidget* w : _items)
    _measured.push_back(w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height());
  return _measured;
}

int PickerColumn::heightForWidth(int width) const {
  int total = 0;
  for (int h : _heights(std::max(1, width))) total += std::max(0, h);
  return total;
}

QSize PickerColumn::sizeHint() const {
  const int w = width() > 0 ? width() : 380;
  return QSize(w, heightForWidth(w));
}

QSize PickerColumn::minimumSizeHint() const { return QSize(0, 0); }

QRect PickerColumn::sight() const {
  QRect r = rect();
  for (const QWidget* w = parentWidget(); w && !r.isEmpty(); w = w->parentWidget()) {
    r &= QRect(mapFrom(w, QPoint(0, 0)), w->size());
    if (w->isWindow()) break;
  }
  return r;
}

void PickerColumn::_place() {
  const int w = std::max(1, width());
  const std::vector<int>& heights = _heights(w);
  int y = 0;
  for (std::size_t i = 0; i < _items.size(); ++i) {
    const QRect r(0, y, w, std::max(0, heights[i]));
    if (_items[i]->geometry() != r) _items[i]->setGeometry(r);
    y += r.height();
  }
  _reveal();
}

void PickerColumn::_reveal() {
  if (!isVisible()) return;
  _watchScroll();
  const QRect seen = sight().adjusted(0, -kSightMargin, 0, kSightMargin);
  bool rest = false;
  for (QWidget* item : _items) {
    if (!item->isHidden()) continue;
    if (item->geometry().intersects(seen))
      item->show();
    else
      rest = true;
  }
  if (rest)
    _rest.start();
  else
    _rest.stop();
}

void PickerColumn::_showRest() {
  // Out of sight, a few at a time: the keyboard and the screen reader reach them.
  int shown = 0;
  for (QWidget* item : _items) {
    if (!item->isHidden()) continue;
    if (shown == kRevealPerTurn) {
      _rest.start();
      return;
    }
    item->show();
    ++shown;
  }
}

void PickerColumn::_watchScroll() {
  // The scrolling view holding the picker moves it past its viewport.
  QWidget* viewport = nullptr;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w) {
      viewport = w;
      break;
    }
  if (viewport == _viewport) return;
  if (_viewport) _viewport->removeEventFilter(this);
  disconnect(_scrolled);
  _viewport = viewport;
  if (!viewport) return;
  viewport->installEventFilter(this);
  auto* area = static_cast<QAbstractScrollArea*>(viewport->parentWidget());
  _scrolled = connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _reveal(); });
}

bool PickerColumn::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _viewport && event->type() == QEvent::Resize) _reveal();
  return QWidget::eventFilter(watched, event);
}

bool PickerColumn::event(QEvent* event) {
  // An item's size changed (updateGeometry of a child with no layout above it).
  if (event->type() == QEvent::LayoutRequest) {
    _measuredWidth = -1;
    updateGeometry();
    _place();
    return true;
  }
  return QWidget::event(event);
}

void PickerColumn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

void PickerColumn::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _reveal();
}

// ---- ModelPicker ----
void ModelPicker::keyPressEvent(QKeyEvent* event) {
  const bool down = event->key() == Qt::Key_Down;
  if ((!down && event->key() != Qt::Key_Up) || event->modifiers() & ~Qt::KeypadModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  // The stops in Tab order: the search field and every row or header that takes a press.
  QList<QWidget*> stops;
  QWidget* field = _search->lineEdit();
  for (QWidget* w : tabStopsIn(this))
    if (w == field || (qobject_cast<Pressable*>(w) && !_search->isAncestorOf(w))) stops << w;
  const int at = int(stops.indexOf(QApplication::focusWidget()));
  const int to = at + (down ? 1 : -1);
  if (at >= 0 && to >= 0 && to < stops.size()) {
    stops[to]->setFocus(down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    scrollIntoSight(stops[to]);
  }
  event->accept();
}

ModelPicker::ModelPicker(ModelsFace state, ModelPickerOptions options, QWidget* parent)
    : QWidget(parent), _state(state), _options(std::move(options)) {
  setObjectName(QStringLiteral("model-picker"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  _top = new QWidget(this);
  _search = new AppSearchField(QStringLiteral("Поиск модели или провайдера"), {}, false, this);
  _search->setObjectName(QStringLiteral("model-search"));
  _search->lineEdit()->setMaxLength(kMaxQuery);
  QWidget* clear = _search->clearButton();
  if (clear) {
    clear->setObjectName(QStringLiteral("model-search-clear"));
    clear->setToolTip(QStringLiteral("Очистить"));
  }
  // Typed, cleared or set: the query follows; blanks alone offer no clearing.
  connect(_search->lineEdit(), &QLineEdit::textChanged, this, [this, clear](const QString& text) {
    if (clear) clear->setVisible(!jsTrim(text).isEmpty());
    setQuery(text);
  });
  auto* searchWrap = new QWidget(this);
  searchWrap->setObjectName(QStringLiteral("model-search-wrap"));
  auto* sw = new QVBoxLayout(searchWrap);
  sw->setContentsMargins(4, 6, 4, 6);
  sw->addWidget(_search);
  _bottom = new PickerColumn(this);
  if (_options.withEffort) {
    _effort = new EffortPanel(state, this);
    if (!_options.effortOnTop) _effortRule = new Hairline(0, 0, this);
  }
  if (_effort && _options.effortOnTop) _column->addWidget(_effort);
  _column->addWidget(_top);
  _column->addWidget(searchWrap);
  _column->addWidget(_bottom);
  if (_effortRule) _column->addWidget(_effortRule);
  if (_effort && !_options.effortOnTop) _column->addWidget(_effort);
  _column->addStretch(0);
  auto* topColumn = new QVBoxLayout(_top);
  topColumn->setContentsMargins(0, 0, 0, 0);
  topColumn->setSpacing(0);
  state.onChanged(this, [this] {
      // One rebuild per turn of the event loop however often the state notifies.
      if (_rebuildQueued) return;
      _rebuildQueued = true;
      QTimer::singleShot(0, this, [this] {
        _rebuildQueued = false;
        rebuild();
      });
    });
  _facts.setInterval(kFactsEveryMs);
  connect(&_facts, &QTimer::timeout, this, &ModelPicker::reloadFacts);
  _facts.start();
  _warm.setSingleShot(true);
  _warm.setInterval(0);
  connect(&_warm, &QTimer::timeout, this, &ModelPicker::_warmRows);
  QPointer<ModelPicker> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->reloadFacts();
  });
  rebuild();
}

ModelPicker::~ModelPicker() {
  _facts.stop();
  _warm.stop();
}

void ModelPicker::reloadFacts() {
  if (_state) platform::outliving([&] { return _state.loadPickerFacts(); });
}

void ModelPicker::setQuery(const QString& query) {
  if (query == _query) return;
  _query = query;
  if (_search->lineEdit()->text() != query) _search->lineEdit()->setText(query);
  _rebuild(true);
}

void ModelPicker::toggleProvider(const QString& provider) {
  if (!jsTrim(_query).isEmpty()) return;
  _open = _open == provider ? std::nullopt : std::optional<QString>(provider);
  _rebuild(true);
}

bool ModelPicker::_allowed() const { return !_options.beforeSelect || _options.beforeSelect(); }

void ModelPicker::_pick(const Json& model) {
  if (!_state || !_allowed()) return;
  const ModelsFace st = _state;
  const QString id = textForm(model, "id");
  if (st.consiliumOn())
    platform::outliving([&] { return st.chooseSingleModel(id); });
  else
    platform::outliving([&] { return st.chooseModel(id); });
  if (_options.keepOpenForEffort && effortChoice(st)) return;
  if (_options.onPicked) _options.onPicked();
}

void ModelPicker::_pickAuto() {
  if (!_state || !_allowed()) return;
  const ModelsFace st = _state;
  const QString id = QStringLiteral("auto");
  if (st.consiliumOn())
    platform::outliving([&] { return st.chooseSingleModel(id); });
  else
    platform::outliving([&] { return st.chooseModel(id); });
  if (_options.onPicked) _options.onPicked();
}

void ModelPicker::_openConsilium() {
  if (!_state || !_allowed()) return;
  QPointer<QWidget> root = window();
  ModelsFace st = _state;
  const auto onPicked = _options.onPicked;
  if (onPicked) onPicked();
  // The picker may be gone now; only the copies above are used.
  if (root && st) platform::outliving([&] { return showConsiliumSetup(root, st); });
}

void ModelPicker::_addGroup(std::vector<QWidget*>& into, const QString& provider, const std::vector<const Json*>& members,
                            bool searching, bool first) {
  const ModelsFace& st = _state;
  const bool open = searching || _open == provider;
  const bool consilium = st.consiliumOn();
  const std::optional<QString> chosen = st.composerModel();
  const bool chosenAuto = chosen && providers::isAutoModel(*chosen);
  bool holdsCurrent = false;
  if (!consilium && !chosenAuto && chosen)
    holdsCurrent = std::any_of(members.begin(), members.end(),
                               [&](const Json* m) { return textForm(*m, "id") == *chosen; });
  if (!first) {
    const QString ruleKey = QStringLiteral("s") + QChar(0x1F) + provider;
    QWidget* rule = _reused(ruleKey);
    if (!rule) {
      rule = new Hairline(38, 10, _bottom);
      rule->setProperty("reuseKey", ruleKey);
    }
    into.push_back(rule);
  }
  QPointer<ModelPicker> self(this);
  const ProviderSummary summary = providerSummary(st, provider);
  // The count and the open state change as one types: a kept header takes them.
  const QString headerKey = QStringList{QStringLiteral("h"), provider, QString::number(holdsCurrent), summary.text,
                                        summary.description, summary.label, summary.value,
                                        QString::number(summary.usedPercent.value_or(-1)), QString::number(summary.stale),
                                        QString::number(int(summary.kind)), QString::number(int(summary.tone))}
                                .join(QChar(0x1F));
  auto* header = static_cast<ModelProviderHeader*>(_reused(headerKey));
  if (header)
    header->setShape(int(members.size()), open);
  else
    header = new ModelProviderHeader(provider, int(members.size()), open, holdsCurrent, summary,
                                     [self, provider] {
                                       if (self) self->toggleProvider(provider);
                                     },
                                     _bottom);
  header->setProperty("reuseKey", headerKey);
  into.push_back(header);
  if (!open) return;
  const Json limits = pickerLimits(st, provider);
  const std::optional<WindowLimit> providerWindow = modelLimit(limits, provider);
  for (const Json* m : members) into.push_back(_modelRow(*m, provider, limits, providerWindow, true));
}

QWidget* ModelPicker::_modelRow(const Json& m, const QString& provider, const Json& limits,
                                const std::optional<WindowLimit>& providerWindow, bool take) {
  const ModelsFace& st = _state;
  const bool consilium = st.consiliumOn();
  const std::optional<QString>& chosen = st.composerModel();
  const QString id = textForm(m, "id");
  const QString label = providers::bareLabel(textForm(m, "label").left(4096));
  const bool selected = !consilium && chosen && id == *chosen;
  const QString note = modelNote(m).value_or(QString());
  std::optional<WindowLimit> own = modelLimit(limits, provider, m);
  if (own == providerWindow) own.reset();
  const bool isNew = modelIsNew(m);
  const QString key = QStringList{QStringLiteral("r"), id, label, note, QString::number(bool(selected)),
                                  QString::number(isNew), own ? own->shortName : QString(),
                                  own ? QString::number(own->used) : QString(), own ? own->label : QString()}
                          .join(QChar(0x1F));
  if (!take) {
    if (_reuse.contains(key)) return nullptr;
  } else if (QWidget* kept = _reused(key)) {
    return kept;
  }
  QPointer<ModelPicker> self(this);
  auto* row = new PickerRow(PickerRow::Kind::model, {}, label.isEmpty() ? id : label, note, selected, false,
                            [self, id] {
                              if (self) self->_pick(Json{{"id", id.toStdString()}});
                            },
                            _bottom);
  row->setObjectName(QStringLiteral("model-row-") + id.left(200));
  row->setProperty("reuseKey", key);
  if (row->check()) row->check()->setObjectName(QStringLiteral("model-check"));
  row->setNew(isNew);
  if (own) row->setLimit(own);
  if (!take) {
    // Made ahead, it waits hidden and nameless like a kept one.
    row->ensurePolished();
    // Measured and sized now, so showing it shapes no text.
    row->resize(std::max(1, _bottom->width()), row->sizeHint().height());
    row->setProperty("reuseName", row->objectName());
    row->setObjectName(QString());
    _reuse.insert(key, row);
  }
  return row;
}

void ModelPicker::_warmRows() {
  // The rows a search shows, made a few at a time while the picker waits for
  // the first keystroke, so that it shows them without making them.
  if (!_state || !jsTrim(_query).isEmpty()) return;
  const ModelsFace& st = _state;
  const Json& list = st.modelList();
  if (!list.is_array()) return;
  int made = 0;
  QString lastProvider;
  Json limits;
  std::optional<WindowLimit> providerWindow;
  for (; _warmAt < list.size() && made < kWarmPerTurn && _reuse.size() < kMostWarm; ++_warmAt) {
    const Json& m = list[_warmAt];
    if (!m.is_object() || jsonTrue(m, "hidden")) continue;
    const QString id = textForm(m, "id");
    if (providers::isAutoModel(id)) continue;
    const QString provider = textForm(m, "provider");
    if (_open == provider) continue;  // shown already
    if (provider != lastProvider || made == 0) {
      lastProvider = provider;
      limits = pickerLimits(st, provider);
      providerWindow = modelLimit(limits, provider);
    }
    if (_modelRow(m, provider, limits, providerWindow, false)) ++made;
  }
  if (_warmAt < list.size() && _reuse.size() < kMostWarm) _warm.start();
}

QWidget* ModelPicker::_reused(const QString& key) {
  auto it = _reuse.find(key);
  if (it == _reuse.end()) return nullptr;
  QWidget* w = it.value();
  _reuse.erase(it);
  if (const QVariant name = w->property("reuseName"); name.isValid()) {
    w->setObjectName(name.toString());
    w->setProperty("reuseName", QVariant());
  }
  return w;
}

void ModelPicker::rebuild() { _rebuild(false); }

void ModelPicker::_rebuild(bool keep) {
  // Rows and headers that look the same are kept: typing rebuilds often.
  const auto drop = [](QWidget* w) {
    // A row may be running its own tap: it goes at the next turn.
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  };
  if (!keep) {
    for (QWidget* w : std::as_const(_reuse)) drop(w);
    _reuse.clear();
  }
  keep = keep && _state;
  // A load may land while the keyboard is on a row that is made again: the
  // one made under the same name takes the focus back once the build is done.
  QString focusName;
  bool focusRing = false;
  if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f) && !_search->isAncestorOf(f)) {
    focusName = f->objectName();
    if (auto* pressable = qobject_cast<Pressable*>(f)) focusRing = pressable->focusShown();
  }
  const auto refocus = qScopeGuard([this, &focusName, focusRing] { _refocus(focusName, focusRing); });
  // Each top row shown would lay the whole picker out again: the layout waits
  // until every row is in place.
  _column->setEnabled(false);
  const auto resume = qScopeGuard([this, keep] {
    _column->setEnabled(true);
    _column->invalidate();
    // Kept rows moved: a reader reads them in their new places.
    readInLayoutOrder(this);
    // New top rows show now, not at the next turn: a Tab pressed before then would skip them.
    if (!keep && _top->isVisible())
      for (int i = 0; i < _top->layout()->count(); ++i)
        if (QWidget* w = _top->layout()->itemAt(i)->widget();
            w && w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
          w->show();
  });
  if (!keep)
    while (QLayoutItem* item = _top->layout()->takeAt(0)) {
      QWidget* w = item->widget();
      delete item;
      if (w) drop(w);
    }
  for (QWidget* w : _bottom->items()) {
    const QVariant key = w->property("reuseKey");
    if (key.isValid() && !_reuse.contains(key.toString()))
      _reuse.insert(key.toString(), w);
    else
      drop(w);
  }
  std::vector<QWidget*> items;
  // The column lists only what this build placed, whatever way it ends.
  const auto place = qScopeGuard([this, &items] { _bottom->setItems(std::move(items)); });
  _providers.clear();
  if (!_state) return;
  const ModelsFace& st = _state;
  const AppTokens& t = AppTokens::of(this);

  // As pickableModels picks them, read in place: a copy of every model per keystroke costs.
  std::vector<const Json*> models;
  if (const Json& list = st.modelList(); list.is_array())
    for (const Json& m : list) {
      if (!m.is_object()) continue;
      if (jsonTrue(m, "hidden") && !(st.composerModel() && jsonString(m, "id") == st.composerModel())) continue;
      models.push_back(&m);
    }
  std::vector<const Json*> nonAuto;
  bool autoOffered = false;
  for (const Json* pm : models) {
    const Json& m = *pm;
    const QString id = textForm(m, "id");
    const QString provider = textForm(m, "provider");
    if (providers::isAutoModel(id) || !isRouterKey(provider)) autoOffered = true;
    if (!providers::isAutoModel(id)) nonAuto.push_back(&m);
  }
  const QString q = jsTrim(_query).toLower();
  const bool searching = !q.isEmpty();
  std::vector<const Json*> shown;
  if (searching) {
    for (const Json* m : nonAuto)
      if (matchesQuery(*m, q)) shown.push_back(m);
  } else {
    shown = nonAuto;
  }
  QStringList keys;
  for (const Json* m : shown) keys << textForm(*m, "provider");
  _providers = providers::providerOrder(keys);

  const bool consilium = st.consiliumOn();
  const bool many = nonAuto.size() >= 2;
  // The top rows follow the state alone.
  if (!keep) _buildTopRows(autoOffered, consilium, many);
  _search->parentWidget()->setVisible(many);
  if (!many && !_query.isEmpty()) {
    _query.clear();
    _search->lineEdit()->clear();
  }
  const auto empty = [&](const QString& text) {
    auto* label = new KitLabel(text, styled(AppText::caption(), 12.5, 1.35, 400), t.text3, 2, _bottom);
    label->setObjectName(QStringLiteral("models-empty"));
    label->setContentsMargins(10, 10, 10, 10);
    items.push_back(label);
  };
  if (_providers.isEmpty()) {
    if (searching)
      empty(QStringLiteral("Ничего не найдено"));
    else if (!st.modelsLoading() && !st.modelsError() && !autoOffered)
      empty(QStringLiteral("Нет доступных моделей"));
  }
  // Members by provider, in list order.
  QHash<QString, std::vector<const Json*>> byProvider;
  for (const Json* m : shown) byProvider[textForm(*m, "provider")].push_back(m);
  bool first = true;
  for (const QString& p : _providers) {
    _addGroup(items, p, byProvider.value(p), searching, first);
    first = false;
  }
  // Kept ones not shown now wait hidden while only the query changes, up to a bound.
  if (keep && _reuse.size() <= kMostKept) {
    // Waiting ones go nameless: a name finds the shown widget alone.
    for (QWidget* w : std::as_const(_reuse)) {
      w->hide();
      if (!w->objectName().isEmpty()) w->setProperty("reuseName", w->objectName());
      w->setObjectName(QString());
    }
  } else {
    for (QWidget* w : std::as_const(_reuse)) drop(w);
    _reuse.clear();
  }
  if (_effort) {
    _effort->refresh();
    if (_effortRule) _effortRule->setVisible(_effort->isVisibleTo(this));
  }
  _warmAt = 0;
  if (searching)
    _warm.stop();
  else
    _warm.start();
  updateGeometry();
}

void ModelPicker::_refocus(const QString& name, bool ring) {
  if (name.isEmpty()) return;
  if (QWidget* f = QApplication::focusWidget(); f && f->objectName() == name && isAncestorOf(f)) return;
  // Waiting rows are nameless and dropped ones have left: the name finds the shown one.
  QWidget* target = nullptr;
  for (QWidget* w : findChildren<QWidget*>(name))
    if (!_search->isAncestorOf(w)) {
      target = w;
      break;
    }
  if (!target || target->focusPolicy() == Qt::NoFocus) return;
  // New widgets show at the next turn and the column may hold this one back: it shows now.
  for (QWidget* w = target; w && w != this; w = w->parentWidget())
    if (w->isHidden() && (!w->testAttribute(Qt::WA_WState_ExplicitShowHide) || w->parentWidget() == _bottom))
      w->show();
  if (target->isVisible()) target->setFocus(ring ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

// Loading, errors, Auto and the consilium, above the groups.
void ModelPicker::_buildTopRows(bool autoOffered, bool consilium, bool many) {
  const ModelsFace& st = _state;
  const AppTokens& t = AppTokens::of(this);
  auto* top = static_cast<QVBoxLayout*>(_top->layout());
  QPointer<ModelPicker> self(this);
  const auto caption = [&](const QString& text, const QString& key, const QColor& colour) {
    auto* label = new KitLabel(text, styled(AppText::caption(), 12.5, 1.35, 400), colour, 3, _top);
    label->setObjectName(key);
    label->setContentsMargins(10, 8, 10, 8);
    top->addWidget(label);
    return label;
  };
  if (st.modelsLoading()) caption(QStringLiteral("Загружаем список моделей…"), QStringLiteral("models-loading"), t.text3);
  if (st.modelsError()) {
    caption(QStringLiteral("Не удалось загрузить модели. ") + oneLineLabel(st.modelsError()->left(500)),
            QStringLiteral("models-error"), t.red);
    auto* retry = new AppButton(QStringLiteral("Повторить"), {}, AppButtonKind::tonal, AppButtonSize::sm, _top);
    retry->setObjectName(QStringLiteral("models-retry"));
    ModelsFace sp = st;
    if (!st.modelsLoading())
      retry->setOnPressed([sp] {
        if (sp) platform::outliving([&] { return sp.loadModels(); });
      });
    top->addWidget(retry, 0, Qt::AlignLeft);
  }
  if (st.limitsFailed() || st.pickerBillingError()) {
    auto* line = new QWidget(_top);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(10, 4, 6, 4);
    h->addWidget(new KitLabel(QStringLiteral("Данные не обновились"), styled(AppText::caption(), 12, 1.35, 400),
                              t.text3, 1, line),
                 1);
    ModelsFace sp = st;
    auto* again = new AppButton(QStringLiteral("Обновить"), [sp] {
      if (sp) platform::outliving([&] { return sp.loadPickerFacts(); });
    }, AppButtonKind::text, AppButtonSize::sm, line);
    again->setObjectName(QStringLiteral("provider-facts-retry"));
    h->addWidget(again);
    top->addWidget(line);
  }
  if (autoOffered) {
    const bool selected = !consilium && st.composerModel() && providers::isAutoModel(*st.composerModel());
    auto* row = new PickerRow(PickerRow::Kind::top, QStringLiteral("sparkles"), QStringLiteral("Авто"),
                              QStringLiteral("Умный выбор лучшей топ-модели под каждый запрос"), selected, true,
                              [self] {
                                if (self) self->_pickAuto();
                              },
                              _top);
    row->setObjectName(QStringLiteral("auto-model-row"));
    if (row->check()) row->check()->setObjectName(QStringLiteral("auto-model-check"));
    top->addWidget(row);
    top->addWidget(new Hairline(0, 0, _top));
  }
  if (many) {
    auto* row = new PickerRow(PickerRow::Kind::top, QStringLiteral("users"), QStringLiteral("Консилиум"),
                              QStringLiteral("Несколько моделей обсуждают и сходятся на ответе"), consilium, false,
                              [self] {
                                if (self) self->_openConsilium();
                              },
                              _top);
    row->setObjectName(QStringLiteral("consilium-row"));
    if (row->check()) row->check()->setObjectName(QStringLiteral("consilium-check"));
    top->addWidget(row);
    top->addWidget(new Hairline(0, 0, _top));
  }
}

int ModelPicker::heightForWidth(int width) const {
  return _column->hasHeightForWidth() ? _column->totalHeightForWidth(width) : _column->sizeHint().height();
}

QSize ModelPicker::sizeHint() const { return QSize(380, heightForWidth(380)); }

// ---- The popover ----

namespace {

constexpr int kPopoverWidth = 380, kMargin = 8, kGapAbove = 6, kLeast = 160, kRadius = 16, kInner = 6;

}  // namespace

PickerPlacement pickerPlacement(QSize window, QMargins insets, int anchorTop, int anchorRight, int anchorBottom) {
  PickerPlacement pl;
  pl.width = std::max(0, std::min(kPopoverWidth, window.width() - insets.left() - insets.right() - 2 * kMargin));
  const int low = insets.left() + kMargin;
  const int high = std::max(low, window.width() - insets.right() - pl.width - kMargin);
  pl.left = std::clamp(anchorRight - pl.width, low, high);
  pl.bottom = anchorTop - kGapAbove;
  pl.maxHeight = std::max(kLeast, anchorTop - insets.top() - 12);
  const int roomAbove = anchorTop - insets.top() - 12;
  const int roomBelow = window.height() - insets.bottom() - anchorBottom - 12;
  if (anchorBottom >= 0 && roomAbove < kLeast && roomBelow > roomAbove) {
    pl.below = true;
    pl.top = anchorBottom + kGapAbove;
    pl.maxHeight = std::max(0, roomBelow);
  }
  return pl;
}

ModelPopover::ModelPopover(QWidget* window, QRect anchorGlobal, ModelsFace state)
    : AnchoredPopover(window, anchorGlobal,
                      {.layerName = QStringLiteral("model-popover-layer"),
                       .cardName = QStringLiteral("model-popover"),
                       .accessibleName = QStringLiteral("Закрыть"),
                       .dialogName = QStringLiteral("Выбор модели"),
                       .fade = std::chrono::milliseconds(150),
                       .fadeInCurve = curves::easeOutQuint()}) {
  QPointer<ModelPopover> self(this);
  ModelPickerOptions options;
  options.withEffort = true;
  options.onPicked = [self] {
    if (self) self->dismiss();
  };
  _picker = new ModelPicker(state, std::move(options));
  open(_picker);
}

ModelPopover::~ModelPopover() {
  if (claimAnswer() && _onFinished) _onFinished();
}

void ModelPopover::answered() {
  if (_onFinished) _onFinished();
}

void ModelPopover::placeCard(QWidget* window, QRect anchor) {
  _placement = pickerPlacement(window->size(), QMargins(), anchor.top(), anchor.right() + 1, anchor.bottom() + 1);
  const int w = _placement.width;
  const int content = _picker->heightForWidth(std::max(0, w - 2 * kInner)) + 2 * kInner;
  const int h = std::min(content, _placement.maxHeight);
  const int top = _placement.below ? _placement.top : _placement.bottom - h;
  card()->setGeometry(_placement.left, top, w, h);
  scroll()->setGeometry(card()->rect().adjusted(kInner, kInner, -kInner, -kInner));
}

AnchoredPopover::CardLook ModelPopover::cardLook(const AppTokens& t) const {
  CardLook look;
  look.shadows = t.shadowLg;
  look.radius = kRadius;
  look.border = t.divider;
  return look;
}

QCoro::Task<> showModelPicker(QWidget* anchor, ModelsFace state) {
  QWidget* window = anchor ? anchor->window() : nullptr;
  if (!window) co_return;
  if (!state.modelsLoading()) platform::outliving([&] { return state.loadModels(); });
  const QRect rect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  auto* popover = new ModelPopover(window, rect, state);
  OneAnswer<bool> answer;
  popover->setOnFinished([answer] { answer.answer(true); });
  popover->show();
  popover->focusCard();
  co_await answer;
}

QCoro::Task<> showModelSheet(QWidget* context, ModelsFace state, bool withEffort) {
  ModelsFace st = state;
  if (!state.modelsLoading()) platform::outliving([&] { return state.loadModels(); });
  const bool effort = withEffort && effortChoice(state).has_value();
  AppModalBuilder build = [st, effort](AppModalHost* host) -> QWidget* {
    if (!st) return nullptr;
    ModelPickerOptions options;
    options.withEffort = effort;
    QPointer<AppModalHost> h(host);
    options.onPicked = [h] {
      if (h && !h->closing()) h->close(QStringLiteral("picked"));
    };
    auto* picker = new ModelPicker(st, std::move(options), host);
    auto* area = new QScrollArea(host);
    area->setObjectName(QStringLiteral("model-sheet"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    picker->setContentsMargins(12, 0, 12, 12);
    area->setWidget(picker);
    return area;
  };
  AppSheetOptions options;
  options.title = QStringLiteral("Текстовая модель для диалога");
  options.closable = true;
  options.scroll = false;
  auto sheet = showAppSheet<QString>(context, std::move(build), options);
  co_await std::move(sheet);
}
