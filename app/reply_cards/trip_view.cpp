#include "reply_cards/trip_view.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/ru_plural.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace reply_cards {

namespace {

constexpr int kMaxBody = 200000;

feed::BlockPtr text(const QString& s, const TextStyle& style, const QColor& color, int maxLines = 1) {
  return std::make_shared<feed::TextBlock>(s, style, color, maxLines);
}

feed::BlockPtr keyed(feed::BlockPtr child, const QString& key) {
  return std::make_shared<feed::PressBlock>(std::move(child), key, QString(), nullptr, 0);
}

feed::BlockPtr pressable(feed::BlockPtr child, const QString& key, const QString& label, std::function<void()> press) {
  auto b = std::make_shared<feed::PressBlock>(std::move(child), key, label, [press](QPoint, QRect) { press(); }, 8);
  b->setAccessible(label);
  return b;
}

QString modeOf(const TripItem& item, const TripBlock& block) { return item.mode.value_or(block.mode); }

QString modeIcon(const QString& mode) {
  if (mode == u"flight") return QStringLiteral("plane");
  if (mode == u"bus") return QStringLiteral("bus");
  return QStringLiteral("train-front");
}

QString modeTitle(const QString& mode) {
  if (mode == u"flight") return QStringLiteral("Рейсы");
  if (mode == u"bus") return QStringLiteral("Автобусы");
  return QStringLiteral("Поезда");
}

bool hasIdeograph(const QString& s) {
  return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

// The seat count of a chip: the number, else the text read as a plain number.
std::optional<double> seatCount(const TripSeat& seat) {
  if (seat.left) return seat.left;
  if (!seat.leftText) return std::nullopt;
  bool ok = false;
  const double d = seat.leftText->toDouble(&ok);
  return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

QString sortName(TripSort s) {
  switch (s) {
    case TripSort::early:
      return QStringLiteral("early");
    case TripSort::fast:
      return QStringLiteral("fast");
    case TripSort::cheap:
      return QStringLiteral("cheap");
  }
  return {};
}

QString sortLabel(TripSort s) {
  switch (s) {
    case TripSort::early:
      return QStringLiteral("Раньше");
    case TripSort::fast:
      return QStringLiteral("Быстрее");
    case TripSort::cheap:
      return QStringLiteral("Дешевле");
  }
  return {};
}

TextStyle timesStyle(qreal size) {
  TextStyle s = AppText::tnum(AppText::weight(rich::shownTitle(), 600));
  s.size = size;
  s.height = 1.1;
  return s;
}

TextStyle plusStyle() { return AppText::tnum(AppText::weight(rich::shownCaption(), 700)); }

// Children side by side at equal widths.
class EqualRow : public feed::ChildrenBlock {
 public:
  EqualRow(std::vector<feed::BlockPtr> children, qreal gap) : _gap(gap) {
    for (auto& c : children) addChild(std::move(c));
  }

 protected:
  QSizeF layout(qreal width) override {
    const std::size_t n = _children.size();
    _rects.assign(n, QRectF());
    if (n == 0) return {width, 0};
    const qreal w = std::max<qreal>(0, (width - _gap * qreal(n - 1)) / qreal(n));
    qreal h = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const QSizeF s = _children[i]->size(w);
      _rects[i] = QRectF(qreal(i) * (w + _gap), 0, w, s.height());
      h = std::max(h, s.height());
    }
    return {width, h};
  }

 private:
  qreal _gap;
};

qreal measured(const QString& s, const TextStyle& style) { return QFontMetricsF(style.font()).horizontalAdvance(s); }

// Departure, the route diagram, arrival: figures sized to leave room for the diagram.
class TimesRow : public feed::WrapperBlock {
 public:
  TimesRow(QString dep, QString arr, std::optional<QString> plus, feed::BlockPtr route, const AppTokens& t)
      : _dep(std::move(dep)), _arr(std::move(arr)), _plus(std::move(plus)), _route(std::move(route)), _t(&t) {}

 protected:
  Block* inner() const override { return _row.get(); }
  QSizeF layout(qreal width) override {
    const auto needed = [this](qreal s) {
      const TextStyle st = timesStyle(s);
      return measured(_dep, st) + measured(_arr, st) + (_plus ? measured(*_plus, plusStyle()) + 2 : 0);
    };
    const qreal size = tripTimesSize(needed, width);
    if (!_row || size != _size) {
      _size = size;
      const AppTokens& t = *_t;
      const bool diagram = width - needed(size) >= 40;
      auto arr = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
      std::vector<feed::BlockPtr> end{text(_arr, timesStyle(size), t.text)};
      if (_plus) end.push_back(keyed(text(*_plus, plusStyle(), t.amber), QStringLiteral("trip-plus")));
      _row = spreadRow(text(_dep, timesStyle(size), t.text),
                       diagram ? _route : std::make_shared<feed::SpaceBlock>(QSizeF(1, 1)), rowBlock(std::move(end), 2),
                       0);
      adopt(*_row);
    }
    return _row->size(width);
  }

 private:
  QString _dep, _arr;
  std::optional<QString> _plus;
  feed::BlockPtr _route, _row;
  const AppTokens* _t;
  qreal _size = 0;
};

// The mode icon and travel time over a line of dots, one per stop; nothing under 60 px.
class RouteLine : public feed::WrapperBlock {
 public:
  RouteLine(QString mode, std::optional<QString> duration, int stops, const AppTokens& t)
      : _mode(std::move(mode)), _duration(std::move(duration)), _stops(stops), _t(&t) {}
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    if (!_shown) return;
    feed::WrapperBlock::paint(p, at, env);
  }

 protected:
  Block* inner() const override { return _shown ? _column.get() : nullptr; }
  QPointF innerAt() const override { return {10, 0}; }
  QSizeF layout(qreal width) override {
    _shown = width >= 60;
    if (!_shown) return {width, 1};
    if (!_column) {
      const AppTokens& t = *_t;
      std::vector<feed::BlockPtr> head{iconBlock(modeIcon(_mode), 13, t.text3)};
      if (_duration) head.push_back(text(*_duration, AppText::tnum(rich::shownCaption()), t.text2));
      const int stops = _stops;
      auto dots = std::make_shared<feed::PaintedBlock>(
          [](qreal w) { return QSizeF(w, 10); },
          [stops, t](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            const qreal y = r.center().y();
            const int segments = stops + 1;
            const qreal seg = (r.width() - 16 - stops * 7) / segments;
            p.setPen(QPen(t.divider, 2, Qt::SolidLine, Qt::RoundCap));
            qreal x = r.left() + 8;
            for (int i = 0; i < segments; ++i) {
              p.drawLine(QPointF(x + 1, y), QPointF(x + seg - 1, y));
              x += seg;
              if (i < stops) {
                p.setPen(Qt::NoPen);
                p.setBrush(t.amber);
                p.drawEllipse(QPointF(x + 3.5, y), 3.5, 3.5);
                p.setPen(QPen(t.divider, 2, Qt::SolidLine, Qt::RoundCap));
                x += 7;
              }
            }
            p.setPen(QPen(t.text3, 2));
            p.setBrush(t.card);
            p.drawEllipse(QPointF(r.left() + 4, y), 3, 3);
            p.drawEllipse(QPointF(r.right() - 4, y), 3, 3);
            p.restore();
          });
      auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
      auto headRow = std::make_shared<feed::ColumnBlock>(feed::Cross::centre, 0);
      headRow->add(rowBlock(std::move(head), 4));
      column->add(headRow);
      column->add(dots);
      _column = column;
      adopt(*_column);
    }
    return QSizeF(width, _column->size(width - 20).height());
  }

 private:
  QString _mode;
  std::optional<QString> _duration;
  int _stops;
  const AppTokens* _t;
  feed::BlockPtr _column;
  bool _shown = false;
};

// Texts struck through: a sold-out seat class.
class Struck : public feed::WrapperBlock {
 public:
  Struck(feed::BlockPtr child, QColor color) : _child(std::move(child)), _color(color) { adopt(*_child); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    feed::WrapperBlock::paint(p, at, env);
    const qreal y = at.y() + lastSize().height() / 2;
    p.save();
    p.setPen(QPen(_color, 1));
    p.drawLine(QPointF(at.x(), y), QPointF(at.x() + lastSize().width(), y));
    p.restore();
  }

 protected:
  Block* inner() const override { return _child.get(); }
  QSizeF layout(qreal width) override { return _child->size(width); }

 private:
  feed::BlockPtr _child;
  QColor _color;
};

feed::BlockPtr station(const std::optional<QString>& value, bool right, const AppTokens& t) {
  const auto [name, detail] = stationParts(value.value_or(QString()));
  const Qt::Alignment align = right ? Qt::AlignRight : Qt::AlignLeft;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  auto nameBlock = std::make_shared<feed::TextBlock>(name, rich::shownCaption(), t.text2, detail ? 1 : 2);
  nameBlock->setAlign(align);
  column->add(nameBlock);
  if (detail) {
    auto d = std::make_shared<feed::TextBlock>(*detail, rich::shownCaption(), t.text3, 1);
    d->setAlign(align);
    column->add(d);
  }
  return column;
}

feed::BlockPtr seatChip(const TripSeat& seat, const std::optional<QString>& currency, const AppTokens& t) {
  const SeatState state = seat.state();
  QColor fill = t.fill, stateColor = t.text2, nameColor = t.text, priceColor = t.text2;
  switch (state) {
    case SeatState::ok:
      fill = t.greenTint, stateColor = t.green;
      break;
    case SeatState::warn:
      fill = t.amberTint, stateColor = t.amber;
      break;
    case SeatState::wait:
      fill = t.blueTint, stateColor = t.blue;
      break;
    case SeatState::none:
      stateColor = nameColor = priceColor = t.text3;
      break;
    case SeatState::plain:
      break;
  }
  const QString name = seatClassText(seat.className);
  const auto stateText = seatStateText(seat);
  const auto price = seatPriceText(seat, currency);
  std::vector<feed::BlockPtr> parts{text(name, rich::shownCaption(), nameColor)};
  QStringList label{name};
  if (stateText) parts.push_back(text(*stateText, AppText::tnum(AppText::weight(rich::shownCaption(), 700)), stateColor)),
      label << *stateText;
  if (price) parts.push_back(text(*price, AppText::tnum(rich::shownCaption()), priceColor)), label << *price;
  feed::BoxBlock::Look look;
  look.fill = fill;
  look.radius = 10;
  look.minHeight = 26;
  look.padding = QMarginsF(10, 5, 10, 5);
  auto chip = std::make_shared<feed::PressBlock>(std::make_shared<feed::BoxBlock>(
                                                     state == SeatState::none
                                                         ? feed::BlockPtr(std::make_shared<Struck>(rowBlock(std::move(parts), 6), t.text3))
                                                         : rowBlock(std::move(parts), 6),
                                                     look),
                                                 QStringLiteral("trip-seat"), QString(), nullptr, 10);
  chip->setAccessible(label.join(QStringLiteral(", ")) + (state == SeatState::none ? QStringLiteral(", нет мест") : QString()));
  return chip;
}

}  // namespace

QString stopsText(const TripItem& item, const QString& mode) {
  std::optional<int> count = item.stops;
  if (!count && !item.via.isEmpty()) count = int(item.via.size());
  if (!count) return {};
  // A train or a bus stops on its way; a flight's stops are changes.
  const bool onBoard = mode == u"train" || mode == u"bus";
  if (*count == 0) return onBoard ? QStringLiteral("без остановок") : QStringLiteral("без пересадок");
  QString s = onBoard ? ruCount(*count, QStringLiteral("остановка"), QStringLiteral("остановки"), QStringLiteral("остановок"))
                      : ruCount(*count, QStringLiteral("пересадка"), QStringLiteral("пересадки"), QStringLiteral("пересадок"));
  if (!item.via.isEmpty()) s += QStringLiteral(": ") + item.via.join(QStringLiteral(", "));
  return s;
}

std::pair<QString, std::optional<QString>> stationParts(const QString& value) {
  const QString trimmed = jsTrim(value);
  static const QRegularExpression re(QStringLiteral("^(.+?)\\s*[(\\x{FF08}]([^()\\x{FF08}\\x{FF09}]*)[)\\x{FF09}]\\s*$"),
                                     QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression code(QStringLiteral("^[A-Z0-9]{2,4}$"));
  const auto m = re.match(trimmed);
  if (m.hasMatch()) {
    const QString name = jsTrim(m.captured(1)), detail = jsTrim(m.captured(2));
    if (!detail.isEmpty() && !code.match(detail).hasMatch()) return {name, detail};
  }
  return {trimmed, std::nullopt};
}

QString seatClassText(const QString& value) {
  // The classes of Chinese railways, as a Russian reader knows them.
  static const std::pair<const char*, const char*> names[] = {
      {"商务座", "Бизнес-класс"},    {"特等座", "Премиум-класс"},        {"一等座", "1-й класс"},
      {"二等座", "2-й класс"},       {"一等卧", "Спальный 1-го класса"}, {"二等卧", "Спальный 2-го класса"},
      {"高级软卧", "Люкс"},          {"软卧", "Мягкий спальный"},        {"动卧", "Спальный"},
      {"硬卧", "Жёсткий спальный"},  {"软座", "Мягкое сиденье"},         {"硬座", "Жёсткое сиденье"},
      {"无座", "Без места"}};
  const QString shown = shortClass(value);
  for (const auto& [zh, ru] : names)
    if (shown == QString::fromUtf8(zh)) return QString::fromUtf8(ru);
  // Else the reply's own words in brackets: "三等座 (третий класс)".
  if (hasIdeograph(shown)) {
    static const QRegularExpression own(QStringLiteral("[(\\x{FF08}]\\s*([^()\\x{FF08}\\x{FF09}]*\\p{Cyrillic}[^()\\x{FF08}\\x{FF09}]*?)\\s*[)\\x{FF09}]"));
    if (const auto m = own.match(value); m.hasMatch()) {
      QString ru = jsTrim(m.captured(1));
      if (!ru.isEmpty()) ru[0] = ru[0].toUpper();
      if (!ru.isEmpty()) return ru;
    }
  }
  return shown;
}

QString shortClass(const QString& value) {
  static const QRegularExpression re(QStringLiteral("\\s*[(\\x{FF08}]"));
  const auto m = re.match(value);
  if (m.hasMatch() && m.capturedStart() >= 1) {
    const QString before = jsTrim(value.left(m.capturedStart()));
    if (!before.isEmpty()) return before;
  }
  return value;
}

bool tripInChina(const TripItem& item, const TripBlock& block) {
  if (block.source && block.source->toLower().contains(QStringLiteral("12306"))) return true;
  return item.from && item.to && hasIdeograph(*item.from) && hasIdeograph(*item.to);
}

QString tripTitle(const TripItem& item) {
  QStringList parts;
  if (item.no) parts << *item.no;
  if (item.from && item.to) parts << shortClass(*item.from) + QStringLiteral(" → ") + shortClass(*item.to);
  return parts.join(u' ');
}

std::optional<IcsEvent> tripEvent(const TripItem& item, const TripBlock& block) {
  auto date = trip::dateOf(item.date);
  if (!date) date = trip::dateOf(block.date);
  const auto start = trip::clockOf(item.dep);
  if (!date || !start) return std::nullopt;
  const bool china = tripInChina(item, block);
  const auto at = [china](QDate d, int minute) {
    const QTime time(minute / 60, minute % 60);
    return china ? QDateTime(d, time, QTimeZone(8 * 3600)) : QDateTime(d, time);
  };
  IcsEvent e;
  e.title = tripTitle(item);
  e.start = at(*date, *start);
  if (const auto arr = trip::clockOf(item.arr)) {
    QDateTime end = at(date->addDays(item.plusDays.value_or(0)), *arr);
    if (end <= e.start && !item.plusDays) end = at(date->addDays(1), *arr);
    if (end > e.start) e.end = end;
  }
  e.location = item.from;
  QStringList lines;
  if (item.to) lines << QStringLiteral("Куда: ") + *item.to;
  if (item.carrier) lines << *item.carrier;
  if (const auto d = item.durationLabel()) lines << *d;
  if (const auto p = item.priceLabel(block.currency)) lines << QStringLiteral("от ") + *p;
  if (item.note) lines << *item.note;
  if (!lines.isEmpty()) e.description = lines.join(u'\n');
  e.url = item.url;
  e.remind = 60;
  e.floating = !china;
  return e;
}

std::optional<QString> seatStateText(const TripSeat& seat) {
  const SeatState state = seat.state();
  const auto count = seatCount(seat);
  if (state == SeatState::warn && count)
    return moneyText(*count) + u' ' +
           ruPlural(qint64(std::round(*count)), QStringLiteral("место"), QStringLiteral("места"), QStringLiteral("мест"));
  if (state == SeatState::ok && count) return QStringLiteral("много");
  // The words of 12306 in Russian.
  if (seat.leftText) {
    const QString t = jsTrim(*seat.leftText);
    if (t == u"有") return QStringLiteral("есть");
    if (t == u"无") return QStringLiteral("нет");
    if (t == u"候补") return QStringLiteral("лист ожидания");
  }
  return seat.leftText;
}

std::optional<QString> seatPriceText(const TripSeat& seat, const std::optional<QString>& currency) {
  if (seat.price) return withCurrency(moneyText(*seat.price), currency);
  if (!seat.priceText || !currency) return seat.priceText;
  // "от 700" in a block priced in ¥ is "от ¥700"; a text with its own currency stays.
  static const QRegularExpression own(QStringLiteral("[¥$€£￥₽]|[A-Za-z]{3}|руб|юан"), QRegularExpression::CaseInsensitiveOption);
  if (own.match(*seat.priceText).hasMatch()) return seat.priceText;
  static const QRegularExpression number(QStringLiteral("\\d+(?:[.,]\\d+)?"));
  const auto m = number.match(*seat.priceText);
  if (!m.hasMatch()) return seat.priceText;
  bool ok = false;
  const double v = QString(m.captured(0)).replace(u',', u'.').toDouble(&ok);
  if (!ok || !std::isfinite(v)) return seat.priceText;
  QString out = *seat.priceText;
  out.replace(m.capturedStart(), m.capturedLength(), withCurrency(moneyText(v), currency));
  return out;
}

QString tripBlockLabel(const TripBlock& block) {
  return block.title.value_or(modeTitle(block.mode)) + QStringLiteral(", ") +
         ruCount(qint64(block.items.size()), QStringLiteral("вариант"), QStringLiteral("варианта"),
                 QStringLiteral("вариантов"));
}

QString keepDatesWhole(const QString& value) {
  static const QRegularExpression re(QStringLiteral("(\\d)\\s+(янв|фев|мар|апр|май|мая|июн|июл|авг|сен|окт|ноя|дек)"),
                                     QRegularExpression::CaseInsensitiveOption);
  QString out = value;
  return out.replace(re, QStringLiteral("\\1\u00A0\\2"));
}

qreal tripTimesSize(const std::function<qreal(qreal)>& needed, qreal width) {
  qreal s = 22;
  while (s > 16 && width - needed(s) < 64) s -= 1;
  return s;
}

TripBlockView::TripBlockView(feed::RichBlockContext env, std::shared_ptr<const TripBlock> block)
    : _env(std::move(env)), _block(std::move(block)), _label(tripBlockLabel(*_block)) {}

std::vector<const TripItem*> TripBlockView::ordered() const {
  std::vector<const TripItem*> items;
  for (const TripItem& i : _block->items) items.push_back(&i);
  if (!_sort) return items;
  const auto fallback = trip::dateOf(_block->date);
  const TripSort sort = *_sort;
  const auto key = [sort, &fallback](const TripItem* i) -> std::optional<double> {
    switch (sort) {
      case TripSort::early:
        if (const auto k = i->depKey(fallback)) return double(*k);
        return std::nullopt;
      case TripSort::fast:
        if (const auto m = i->minutes()) return double(*m);
        return std::nullopt;
      case TripSort::cheap:
        return i->minPrice();
    }
    return std::nullopt;
  };
  std::stable_sort(items.begin(), items.end(), [&key](const TripItem* a, const TripItem* b) {
    const auto ka = key(a), kb = key(b);
    if (!ka || !kb) return ka && !kb;
    return *ka < *kb;
  });
  return items;
}

int TripBlockView::shown() const {
  const int n = int(_block->items.size());
  return _expanded ? n : std::min(n, kShort);
}

bool TripBlockView::press(const QString& key) {
  if (!_content) rebuild();
  const auto it = _actions.find(key);
  if (it == _actions.end()) return false;
  const auto run = it->second;  // a rebuild replaces the map
  run();
  return true;
}

void TripBlockView::setSort(std::optional<TripSort> sort) {
  _sort = sort;
  _content.reset();
  markDirty(true);
}

void TripBlockView::expand() {
  _expanded = true;
  _content.reset();
  markDirty(true);
}

std::function<void()> TripBlockView::action(const QString& key, std::function<void(TripBlockView&)> fn) {
  if (_env.snapshot) return {};
  // Pieces hold the view weakly: the feed may drop it while a press is queued.
  std::function<void()> run = [weak = std::weak_ptr<feed::Block>(weak_from_this()), fn] {
    if (const auto view = weak.lock()) fn(static_cast<TripBlockView&>(*view));
  };
  _actions[key] = run;
  return run;
}

feed::BlockPtr TripBlockView::cardOf(const TripItem& item, int i) {
  const TripBlock& b = *_block;
  const AppTokens& t = *_tokens;
  const QString mode = modeOf(item, b);
  const auto price = item.priceLabel(b.currency);
  const auto duration = item.durationLabel();
  const QString stops = stopsText(item, mode);
  const auto event = tripEvent(item, b);
  auto card = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 10);

  auto tags = std::make_shared<feed::WrapBlock>(8, 6);
  if (item.no) {
    feed::BoxBlock::Look no;
    no.fill = t.fill;
    no.radius = 6;
    no.padding = QMarginsF(6, 2, 6, 2);
    tags->add(std::make_shared<feed::BoxBlock>(
        text(*item.no, AppText::tnum(AppText::weight(rich::shownLabel(), 700)), t.text), no));
  }
  if (item.carrier) {
    feed::BoxBlock::Look narrow;
    narrow.maxWidth = 170;
    tags->add(std::make_shared<feed::BoxBlock>(text(*item.carrier, rich::shownCaption(), t.text2), narrow));
  }
  if (item.badge) {
    PillLook badge;
    badge.fill = t.accentTint;
    badge.text = t.accentText;
    badge.radius = 999;
    badge.padding = QMarginsF(8, 2, 8, 2);
    tags->add(pillBlock({}, *item.badge, AppText::weight(rich::shownCaption(), 600), badge));
  }
  feed::BlockPtr priceBlock;
  if (price) {
    TextStyle big = AppText::tnum(AppText::weight(rich::shownLabel(), 700));
    big.size = 15;
    priceBlock = keyed(rowBlock({text(QStringLiteral("от "), rich::shownCaption(), t.text3), text(*price, big, t.text)}, 0),
                       QStringLiteral("trip-price"));
  }
  card->add(spreadRow(std::make_shared<feed::SpaceBlock>(QSizeF(0, 0)), tags, priceBlock, 8, false));

  const std::optional<QString> plus =
      item.plusDays && *item.plusDays >= 1 ? std::optional(QStringLiteral("+%1").arg(*item.plusDays)) : std::nullopt;
  const int dots = std::clamp(item.stops.value_or(int(item.via.size())), 0, 3);
  card->add(std::make_shared<TimesRow>(item.dep.value_or(QStringLiteral("—")), item.arr.value_or(QStringLiteral("—")),
                                       plus, std::make_shared<RouteLine>(mode, duration, dots, t), t));
  if (item.from || item.to) card->add(std::make_shared<EqualRow>(std::vector<feed::BlockPtr>{station(item.from, false, t), station(item.to, true, t)}, 12));
  if (!stops.isEmpty()) {
    const bool direct = item.stops == 0;
    card->add(rowBlock({iconBlock(direct ? QStringLiteral("circle-check") : QStringLiteral("git-compare"), 14,
                                  direct ? t.green : t.text3),
                        text(stops, rich::shownCaption(), t.text2, 2)},
                       6));
  }
  if (!item.seats.empty()) {
    auto chips = std::make_shared<feed::WrapBlock>(6, 6);
    for (const TripSeat& s : item.seats) chips->add(seatChip(s, b.currency, t));
    card->add(chips);
  }
  if (item.note) card->add(text(*item.note, rich::shownCaption(), t.text2, 3));
  if (item.url || event) {
    auto buttons = std::make_shared<feed::WrapBlock>(8, 8);
    if (item.url) {
      PillLook primary;
      primary.fill = t.ink;
      primary.text = t.onInk;
      const QString url = *item.url;
      const QString key = QStringLiteral("trip-book-%1").arg(i);
      buttons->add(pillBlock(QStringLiteral("external-link"), QStringLiteral("Бронь"), rich::shownLabel(), primary,
                             QStringLiteral("trip-book"), action(key, [url](TripBlockView& v) {
                               if (v._env.openLink) v._env.openLink(url);
                             })));
    }
    if (event) {
      PillLook tonal;
      tonal.fill = t.accentTint;
      tonal.text = t.accentText;
      const QString key = QStringLiteral("trip-ics-%1").arg(i);
      buttons->add(pillBlock(QStringLiteral("calendar-plus"), QStringLiteral("В календарь"), rich::shownLabel(), tonal,
                             QStringLiteral("trip-ics"),
                             action(key, [ev = *event](TripBlockView& v) { platform::quietly(saveIcs(v._env, ev)); })));
    }
    card->add(buttons);
  }

  QStringList label;
  if (item.no) label << *item.no;
  if (item.from && item.to) label << *item.from + QStringLiteral(" — ") + *item.to;
  if (item.dep) label << QStringLiteral("отправление ") + *item.dep;
  if (item.arr) label << QStringLiteral("прибытие ") + *item.arr + (plus ? u' ' + *plus : QString());
  if (duration) label << *duration;
  if (!stops.isEmpty()) label << stops;
  if (price) label << QStringLiteral("от ") + *price;
  feed::BoxBlock::Look look;
  look.border = t.border;
  look.radius = 14;
  look.padding = QMarginsF(14, 12, 14, 12);
  look.stretch = true;
  auto boxed = std::make_shared<feed::PressBlock>(std::make_shared<feed::BoxBlock>(card, look),
                                                  QStringLiteral("trip-card"), QString(), nullptr, 14);
  boxed->setAccessible(label.join(QStringLiteral(", ")));
  return boxed;
}

void TripBlockView::rebuild() {
  const TripBlock& b = *_block;
  if (!_tokens) _tokens = &AppTokens::of(nullptr);
  const AppTokens& t = *_tokens;
  _actions.clear();
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 10);

  // Header: the mode box, the title, the date and the source.
  feed::BoxBlock::Look box;
  box.fill = t.accentTint;
  box.radius = 8;
  box.padding = QMarginsF(7, 7, 7, 7);
  auto titles = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 2);
  titles->add(text(keepDatesWhole(b.title.value_or(modeTitle(b.mode))), rich::shownTitle(), t.text, 2));
  if (b.date) titles->add(text(dateText(*b.date), rich::shownCaption(), t.text3));
  feed::BlockPtr source;
  if (b.source) {
    PillLook pill;
    pill.fill = t.fill;
    pill.text = t.text2;
    pill.radius = 999;
    pill.padding = QMarginsF(8, 2, 8, 2);
    feed::BoxBlock::Look narrow;
    narrow.maxWidth = 110;
    source = std::make_shared<feed::BoxBlock>(pillBlock({}, *b.source, rich::shownCaption(), pill), narrow);
  }
  column->add(spreadRow(std::make_shared<feed::BoxBlock>(iconBlock(modeIcon(b.mode), 18, t.accentText), box), titles,
                        source, 12));

  if (b.items.size() >= 3) {
    feed::BoxBlock::Look bar;
    bar.fill = t.fill;
    bar.radius = 10;
    bar.padding = QMarginsF(3, 3, 3, 3);
    bar.stretch = true;
    std::vector<feed::BlockPtr> segments;
    for (TripSort s : {TripSort::early, TripSort::fast, TripSort::cheap}) {
      const bool chosen = _sort == s;
      feed::BoxBlock::Look seg;
      seg.minHeight = 28;
      seg.radius = 8;
      seg.stretch = true;
      seg.padding = QMarginsF(6, 5, 6, 5);
      if (chosen) seg.fill = t.card, seg.border = t.divider;
      auto label = std::make_shared<feed::TextBlock>(
          sortLabel(s), AppText::weight(rich::shownCaption(), chosen ? 600 : 500), chosen ? t.accentText : t.text2, 1);
      label->setAlign(Qt::AlignHCenter);
      const QString key = QStringLiteral("trip-sort-") + sortName(s);
      const auto run = action(key, [s](TripBlockView& v) { v.setSort(v._sort == s ? std::nullopt : std::optional(s)); });
      segments.push_back(pressable(std::make_shared<feed::BoxBlock>(label, seg), key,
                                   QStringLiteral("Сначала ") + sortLabel(s).toLower(), run));
    }
    column->add(std::make_shared<feed::BoxBlock>(std::make_shared<EqualRow>(std::move(segments), 4), bar));
  }

  const auto items = ordered();
  const int n = shown();
  for (int i = 0; i < n; ++i) {
    column->add(cardOf(*items[i], i));
  }

  if (n < int(b.items.size())) {
    PillLook link;
    link.text = t.accentText;
    link.padding = QMarginsF(0, 2, 0, 2);
    const int hidden = int(b.items.size()) - n;
    auto more = pillBlock(QStringLiteral("chevron-down"), QStringLiteral("Ещё %1").arg(hidden),
                          AppText::weight(rich::shownLabel(), 600), link, QStringLiteral("trip-more"),
                          action(QStringLiteral("trip-more"), [](TripBlockView& v) { v.expand(); }));
    column->add(rowBlock({more}, 0));
  }
  _content = column;
  adopt(*_content);
}

void TripBlockView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  // The colours are the feed's: a switch of the theme builds the cards again in the new set.
  if (env.tokens && env.tokens != _tokens && _content) {
    auto* self = const_cast<TripBlockView*>(this);
    self->_tokens = env.tokens;
    self->rebuild();
    self->_content->size(std::max<qreal>(0, lastSize().width() - 32));
  }
  CardBlock::paint(p, at, env);
}

QSizeF TripBlockView::layout(qreal width) {
  // Built at the first layout, when the feed holds the view, and again after a sort or "Ещё".
  if (!_content) rebuild();
  return cardSize(std::min(width, kMaxWidth));
}

feed::BlockPtr buildTripBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<TripBlock>(QStringLiteral("trip"), body, &TripBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<TripBlockView>(env, model);
}

}  // namespace reply_cards
