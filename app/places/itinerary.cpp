#include "places/itinerary.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <deque>

#include "core/js_text.h"
#include "places/places_view.h"
#include "places/taxi_card.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply_cards/trip.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_tokens.h"

namespace places {

namespace {

constexpr int kTabStrip = 34, kTabGap = 8, kTabMax = 220, kTimeColumn = 72, kSlotInset = 14;

QString planTitle(const ItineraryBlock& b) { return b.title.value_or(QStringLiteral("План поездки")); }

// The day last chosen on a plan's card, so that a card drawn afresh (the reply
// streams on, the feed rebuilds its blocks) shows the same day. A card finds
// its entry by its model (one per body in the parse cache) or, for a new body,
// by the reply and the first day's title. Newest last.
struct ChosenDay {
  std::weak_ptr<const ItineraryBlock> block;
  QString place;  // empty: the reply is unknown
  int day = 0;
};
constexpr std::size_t kChosenKept = 32;
std::deque<ChosenDay>& chosenDays() {
  static std::deque<ChosenDay> kept;
  return kept;
}

QString dayPlace(const feed::RichBlockContext& env, const ItineraryBlock& b) {
  if (env.turnId.isEmpty()) return {};
  return env.turnId + u'\n' + b.days.front().title;
}

int chosenDay(const feed::RichBlockContext& env, const std::shared_ptr<const ItineraryBlock>& block) {
  const QString place = dayPlace(env, *block);
  const auto& kept = chosenDays();
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    if (it->block.lock() == block || (!place.isEmpty() && it->place == place)) return it->day;
  return 0;
}

void keepChosenDay(const feed::RichBlockContext& env, const std::shared_ptr<const ItineraryBlock>& block, int day) {
  auto& kept = chosenDays();
  const QString place = dayPlace(env, *block);
  std::erase_if(kept, [&](const ChosenDay& c) {
    return c.block.expired() || c.block.lock() == block || (!place.isEmpty() && c.place == place);
  });
  kept.push_back({block, place, day});
  while (kept.size() > kChosenKept) kept.pop_front();
}

// One day's tab: a pill, the accent one when it is the shown day.
class DayTab : public Pressable {
 public:
  DayTab(const QString& title, bool chosen, std::function<void()> tap, QWidget* parent)
      : Pressable(parent), _label(tabLabel(title)), _chosen(chosen) {
    setRadius(kTabStrip / 2.0);
    setSemanticLabel(title);
    setButton(true);
    setSelected(chosen);
    setOnTap(std::move(tap));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  QSize contentSize() const override {
    const qreal w = textWidth(this, _label, style()) + 28;
    return QSize(int(std::ceil(std::min<qreal>(w, kTabMax))), kTabStrip - 4);
  }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QRectF r = QRectF(contentRect());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_chosen ? t.accent : t.fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    drawLine(p, _label, style(), r.adjusted(14, 0, -14, 0), Qt::AlignHCenter, _chosen ? QColor(Qt::white) : t.text2);
  }

 private:
  TextStyle style() const { return AppText::weight(rich::shownLabel(), _chosen ? 600 : 500); }
  QString _label;
  bool _chosen;
};

// The sideways strip of tabs: a sideways turn or a drag scrolls it.
class TabStrip : public QScrollArea {
 public:
  explicit TabStrip(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("itinerary-tabs"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setFixedHeight(kTabStrip);
    viewport()->setAutoFillBackground(false);
    QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
  }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const QPoint d = event->angleDelta();
    if (d.x() == 0 && d.y() == 0) return event->ignore();
    if (d.x() == 0) return event->ignore();  // an upright turn scrolls the page
    QScrollArea::wheelEvent(event);
  }
};

// The framed, rounded schedule list with hairlines between its lines.
class SlotList : public QWidget {
 public:
  explicit SlotList(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("itinerary-slots")); }
  std::vector<QWidget*> lines;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.divider, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const int y = lines[i]->geometry().top();
      p.drawLine(kSlotInset, y, width() - kSlotInset, y);
    }
  }
};

QWidget* slotLine(const feed::RichBlockContext& env, const rich::RichPlace& place, int k, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("itinerary-slot-%1").arg(k));
  const bool taxi = hasTaxiCard(place);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(14, 10, taxi ? 6 : 14, 10);
  row->setSpacing(0);
  auto* time = place.time
                   ? new KitLabel(*place.time, AppText::tnum(AppText::weight(rich::richLabel(), 600)), t.accent, 2, line)
                   : new KitLabel(QString::number(k + 1), AppText::tnum(rich::richLabel()), t.text4, 2, line);
  time->setFixedWidth(kTimeColumn);
  row->addWidget(time, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new KitLabel(place.name, AppText::weight(rich::richLabel(), 600), t.text, 2, line));
  if (place.note) texts->addWidget(new KitLabel(*place.note, rich::richCaption(), t.text3, 2, line));
  row->addLayout(texts, 1);
  if (taxi) {
    QPointer<QWidget> self(line);
    auto* button = new AppIconButton(
        QStringLiteral("car-taxi-front"),
        [self, env, place] {
          if (self) platform::outliving([&] { return showTaxiCard(self->window(), env, place); });
        },
        QStringLiteral("Показать таксисту"), line);
    button->setObjectName(QStringLiteral("itinerary-taxi-%1").arg(k));
    button->setColor(t.text3);
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  QStringList label;
  if (place.time) label << *place.time;
  label << place.name;
  if (place.note) label << *place.note;
  line->setAccessibleName(label.join(QStringLiteral(", ")));
  return line;
}

}  // namespace

ItineraryBlockView::ItineraryBlockView(feed::RichBlockContext env, std::shared_ptr<const ItineraryBlock> block,
                                       QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _block(std::move(block)) {
  setObjectName(QStringLiteral("itinerary-block"));
  setMaximumWidth(kMaxWidth);
  const AppTokens& t = AppTokens::of(parent);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 8, 0, 8);
  _column->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  auto* icon = new LucideIcon(QStringLiteral("calendar-days"), 18, this);
  icon->setColor(t.accent);
  head->addWidget(icon, 0, Qt::AlignTop);
  _title = new KitLabel(planTitle(*_block), rich::richTitle(), t.text, 2, this);
  _title->setObjectName(QStringLiteral("itinerary-title"));
  head->addWidget(_title, 1);
  _column->addLayout(head);
  _selected = chosenDay(_env, _block);
  if (_selected >= int(_block->days.size())) _selected = 0;
  _rebuild();
}

void ItineraryBlockView::setBlock(std::shared_ptr<const ItineraryBlock> block) {
  if (!block || block == _block) return;
  _block = std::move(block);
  if (_selected >= int(_block->days.size())) _selected = 0;
  keepChosenDay(_env, _block, _selected);
  _title->setText(planTitle(*_block));
  _rebuild();
}

void ItineraryBlockView::select(int index) {
  if (index < 0 || index >= int(_block->days.size()) || index == _selected) return;
  _selected = index;
  keepChosenDay(_env, _block, _selected);
  _rebuild();
}

void ItineraryBlockView::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  const int n = int(_block->days.size());
  _selected = std::clamp(_selected, 0, n - 1);
  setAccessibleName(planTitle(*_block) + QStringLiteral(", %1 дн.").arg(n));
  int scrolled = 0;
  if (_tabs) scrolled = _tabs->horizontalScrollBar()->value();
  if (_day) {
    _column->removeWidget(_day);
    _day->hide();
    _day->deleteLater();
  }
  _tabs = nullptr;
  _dayLine = nullptr;
  _map = nullptr;
  _slots = nullptr;
  _day = new QWidget(this);
  auto* column = new QVBoxLayout(_day);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const ItineraryDay& day = _block->days[std::size_t(_selected)];

  if (n > 1) {
    _tabs = new TabStrip(_day);
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kTabGap);
    QPointer<ItineraryBlockView> self(this);
    for (int j = 0; j < n; ++j) {
      auto* tab = new DayTab(_block->days[std::size_t(j)].title, j == _selected,
                             [self, j] {
                               if (self) self->select(j);
                             },
                             strip);
      tab->setObjectName(QStringLiteral("itinerary-tab-%1").arg(j));
      row->addWidget(tab);
    }
    strip->adjustSize();
    strip->setFixedHeight(kTabStrip);
    _tabs->setWidget(strip);
    _tabs->horizontalScrollBar()->setValue(scrolled);
    column->addWidget(_tabs);
  }

  QStringList line;
  if (day.date) line << reply_cards::dateText(*day.date);
  if (day.weather) line << *day.weather;
  if (day.budget) line << QStringLiteral("бюджет ") + *day.budget;
  if (!line.isEmpty()) {
    _dayLine = new KitLabel(line.join(QStringLiteral(" · ")), rich::richCaption(), t.text3, 2, _day);
    _dayLine->setObjectName(QStringLiteral("itinerary-dayline"));
    column->addWidget(_dayLine);
  }
  if (day.note) {
    auto* note = new KitLabel(*day.note, rich::richCaption(), t.text2, 4, _day);
    note->setObjectName(QStringLiteral("itinerary-note"));
    column->addWidget(note);
  }

  _map = new PlacesBlockView(_env, day.places, _day);
  _map->setObjectName(QStringLiteral("itinerary-map-%1").arg(_selected));
  column->addWidget(_map);

  auto* list = new SlotList(_day);
  auto* slotColumn = new QVBoxLayout(list);
  slotColumn->setContentsMargins(0, 0, 0, 0);
  slotColumn->setSpacing(0);
  for (std::size_t k = 0; k < day.places->places.size(); ++k) {
    QWidget* slot = slotLine(_env, day.places->places[k], int(k), list);
    list->lines.push_back(slot);
    slotColumn->addWidget(slot);
  }
  _slots = list;
  column->addWidget(list);

  _column->addWidget(_day);
  _day->show();
  updateGeometry();
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) w->updateGeometry();
}

int ItineraryBlockView::heightForWidth(int width) const {
  return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(std::min(width, kMaxWidth))
                                       : sizeHint().height();
}

ItineraryCard::ItineraryCard(feed::RichBlockContext env, std::shared_ptr<const ItineraryBlock> block)
    : agentask::WidgetBlock([env, block]() -> QWidget* { return new ItineraryBlockView(env, block); }) {
  QStringList lines{planTitle(*block)};
  for (const ItineraryDay& d : block->days) {
    QStringList names;
    for (const rich::RichPlace& p : d.places->places) names << p.name;
    lines << d.title + QStringLiteral(": ") + names.join(QStringLiteral(", "));
  }
  _summary = lines.join(u'\n');
}

ItineraryBlockView* ItineraryCard::view() const { return dynamic_cast<ItineraryBlockView*>(widget()); }

feed::BlockPtr buildItineraryBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > 200000) return nullptr;
  auto model = rich::cachedBlockParse<ItineraryBlock>(QStringLiteral("itinerary"), body, &ItineraryBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<ItineraryCard>(env, model);
}

}  // namespace places
