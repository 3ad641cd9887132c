#include "reply_cards/weather.h"

#include <QRegularExpression>
#include <QAccessible>
#include <cmath>
#include <limits>

#include "core/js_text.h"
#include "reply_cards/card_parts.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace reply_cards {

namespace {

const char* const kIconWords[] = {"sun", "cloud-sun", "cloud", "fog", "drizzle", "rain", "storm", "snow", "wind", "moon"};
const char* const kWeekdays[] = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};

struct WeatherStyle {
  qreal nowIcon = 44, factIcon = 15, factGap = 18, dayWidth = 62, dayGap = 2, stripHeight = 128, dayIcon = 24,
        rainIcon = 12, rainLine = 16, rainFrom = 30;
  static const WeatherStyle& of() {
    static const WeatherStyle s;
    return s;
  }
};

std::optional<double> finite(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Halves away from zero; held within int (a code of 1e10 is a large code).
int nearest(double d) {
  const double r = std::round(d);
  if (r >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (r <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(r);
}


std::optional<int> temperature(const Json& obj, const char* key) {
  const auto d = finite(jsonFind(obj, key));
  if (!d || std::abs(*d) >= 100) return std::nullopt;
  return nearest(*d);
}

feed::BlockPtr text(const QString& s, const TextStyle& style, const QColor& color, int maxLines = 1) {
  return std::make_shared<feed::TextBlock>(s, style, color, maxLines);
}

feed::BlockPtr keyed(feed::BlockPtr child, const QString& key) {
  return std::make_shared<feed::PressBlock>(std::move(child), key, QString(), nullptr, 0);
}

}  // namespace

QString weatherDayLabel(const WeatherDay& d) {
  const QDate day = d.day();
  QString out = weekdayOf(day) + u' ' + (day.isValid() ? QString::number(day.day()) : QString()) + QStringLiteral(": ") +
                (d.text ? *d.text + u' ' : QString()) + degrees(d.max) + QStringLiteral(" / ") + degrees(d.min);
  if (d.rain) out += QStringLiteral(", дождь ") + QString::number(*d.rain) + u'%';
  return out;
}

namespace {

feed::BlockPtr dayTile(const WeatherDay& d, int index, const AppTokens& t) {
  const bool first = index == 0;
  const WeatherStyle& s = WeatherStyle::of();
  // The tile widens with its text.
  const qreal dayWidth = std::round(s.dayWidth * std::max<qreal>(1, AppTextScale::instance().effective()));
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::centre, 6);
  // Holds the tile at its width.
  column->add(std::make_shared<feed::SpaceBlock>(QSizeF(dayWidth - 8, 0)));
  column->add(text(weekdayOf(d.day()), rich::shownLabel(), t.text), 0);
  column->add(iconBlock(weatherGlyph(d.icon), s.dayIcon, t.text2));
  auto temps = std::make_shared<feed::ColumnBlock>(feed::Cross::centre, 0);
  temps->add(text(degrees(d.max), AppText::tnum(AppText::weight(rich::shownLabel(), 600)), t.text));
  temps->add(text(degrees(d.min), AppText::tnum(rich::shownCaption()), t.text3));
  column->add(temps);
  if (d.rain) {
    const QColor c = *d.rain >= s.rainFrom ? t.accentText : t.text3;
    column->add(rowBlock({iconBlock(QStringLiteral("droplet"), s.rainIcon, c),
                          text(QString::number(*d.rain) + u'%', AppText::tnum(rich::shownCaption()), c)},
                         2));
  } else {
    column->add(std::make_shared<feed::SpaceBlock>(QSizeF(1, s.rainLine)));
  }
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(4, 10, 4, 10);
  look.maxWidth = dayWidth;
  look.minHeight = s.stripHeight;
  look.radius = 12;
  if (first) look.fill = t.fill;
  feed::AccessibleNode node;
  node.key = QStringLiteral("weather-day-%1").arg(index);
  node.role = QAccessible::StaticText;
  node.name = weatherDayLabel(d);
  return std::make_shared<AccessibleWrap>(keyed(std::make_shared<feed::BoxBlock>(column, look), QStringLiteral("weather-day")),
                                          std::move(node));
}

}  // namespace

QDate WeatherDay::day() const {
  static const QRegularExpression iso(QStringLiteral("^(\\d{4})-?(\\d{2})-?(\\d{2})$"));
  const auto m = iso.match(date);
  if (!m.hasMatch() || (date.size() != 10 && date.size() != 8)) return {};
  if (date.size() == 10 && (date[4] != u'-' || date[7] != u'-')) return {};
  return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

QString weatherIconWord(const Json* icon, const Json* code) {
  if (icon && icon->is_string()) {
    const QString word = jsonQString(*icon);
    for (const char* w : kIconWords)
      if (word == QLatin1String(w)) return word;
  }
  const auto d = finite(code);
  if (!d) return QStringLiteral("cloud");
  const int c = nearest(*d);
  if (c == 0) return QStringLiteral("sun");
  if (c < 0 || c == 1 || c == 2) return QStringLiteral("cloud-sun");
  if (c == 45 || c == 48) return QStringLiteral("fog");
  if (c >= 51 && c <= 57) return QStringLiteral("drizzle");
  if ((c >= 61 && c <= 67) || (c >= 80 && c <= 82)) return QStringLiteral("rain");
  if ((c >= 71 && c <= 77) || c == 85 || c == 86) return QStringLiteral("snow");
  if (c >= 95) return QStringLiteral("storm");
  return QStringLiteral("cloud");
}

QString weatherGlyph(const QString& word) {
  if (word == u"fog") return QStringLiteral("cloud-fog");
  if (word == u"drizzle") return QStringLiteral("cloud-drizzle");
  if (word == u"rain") return QStringLiteral("cloud-rain");
  if (word == u"storm") return QStringLiteral("cloud-lightning");
  if (word == u"snow") return QStringLiteral("cloud-snow");
  for (const char* w : {"sun", "cloud-sun", "cloud", "wind", "moon"})
    if (word == QLatin1String(w)) return word;
  return QStringLiteral("cloud");
}

QString degrees(std::optional<int> value) {
  return value ? QString::number(*value) + QChar(0x00B0) : QStringLiteral("—");
}

std::optional<QString> updatedText(const std::optional<QString>& updated) {
  if (!updated) return std::nullopt;
  static const QRegularExpression time(QStringLiteral("T(\\d{2}:\\d{2})"));
  const auto m = time.match(*updated);
  if (!m.hasMatch()) return std::nullopt;
  return QStringLiteral("обновлено ") + m.captured(1);
}

QString weekdayOf(const QDate& day) {
  return day.isValid() ? QString::fromUtf8(kWeekdays[day.dayOfWeek() - 1]) : QString();
}

std::optional<WeatherBlock> WeatherBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  std::optional<WeatherBlock> out(std::in_place);
  if (const Json* now = jsonFind(j, "now"); now && now->is_object()) {
    if (const auto t = temperature(*now, "t")) {
      WeatherNow n;
      n.t = *t;
      n.feels = temperature(*now, "feels");
      if (const auto h = finite(jsonFind(*now, "humidity")); h && *h >= 0 && *h <= 100) n.humidity = nearest(*h);
      n.text = cardText(*now, "text", 40);
      if (const auto w = finite(jsonFind(*now, "wind"))) {
        if (std::abs(*w) < 1e6) n.wind = QString::number(nearest(*w)) + QStringLiteral(" км/ч");
      } else {
        n.wind = cardText(*now, "wind", 24);
      }
      n.icon = weatherIconWord(jsonFind(*now, "icon"), jsonFind(*now, "code"));
      out->now = std::move(n);
    }
  }
  if (const Json* days = jsonFind(j, "days"); days && days->is_array()) {
    for (const Json& e : *days) {
      if (int(out->days.size()) >= kMaxDays) break;
      if (!e.is_object()) continue;
      WeatherDay d;
      // A date with a time reads by its date part.
      const auto date = cardText(e, "date", 1000);
      if (!date) continue;
      d.date = date->left(10);
      d.min = temperature(e, "min");
      d.max = temperature(e, "max");
      if (!d.day().isValid() || (!d.min && !d.max)) continue;
      d.icon = weatherIconWord(jsonFind(e, "icon"), jsonFind(e, "code"));
      d.text = cardText(e, "text", 40);
      if (const auto r = finite(jsonFind(e, "rain"))) d.rain = std::clamp(nearest(*r), 0, 100);
      out->days.push_back(std::move(d));
    }
  }
  if (!out->now && out->days.empty()) return std::nullopt;
  out->place = cardText(j, "place", 80).value_or(QStringLiteral("Погода"));
  out->source = cardText(j, "source", 30);
  out->updated = cardText(j, "updated", 30);
  return out;
}

WeatherBlockView::WeatherBlockView(std::shared_ptr<const WeatherBlock> block) : _block(std::move(block)) {
  const WeatherBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const WeatherStyle& s = WeatherStyle::of();
  _label = QStringLiteral("Погода: ") + b.place;
  if (b.now) {
    _label += QStringLiteral(", ") + degrees(b.now->t);
    if (b.now->text) _label += QStringLiteral(", ") + *b.now->text;
  }
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 10);
  column->add(text(b.place, rich::shownLabel(), t.text2));
  if (const auto& now = b.now) {
    TextStyle big = rich::shown(AppText::tnum(AppText::display()));
    auto side = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 2);
    if (now->text) side->add(text(*now->text, rich::shownBody(), t.text));
    if (now->feels) side->add(text(QStringLiteral("ощущается ") + degrees(now->feels), rich::shownCaption(), t.text3));
    column->add(rowBlock({iconBlock(weatherGlyph(now->icon), s.nowIcon, t.accentStrong),
                          keyed(text(degrees(now->t), big, t.text), QStringLiteral("weather-temp")), side},
                         14));
    if (now->wind || now->humidity) {
      auto facts = std::make_shared<feed::WrapBlock>(s.factGap, 6, Qt::AlignLeft, false);
      const auto fact = [&](const char* icon, const QString& line) {
        facts->add(rowBlock({iconBlock(QString::fromLatin1(icon), s.factIcon, t.text3),
                             text(line, rich::shownCaption(), t.text2)},
                            6));
      };
      if (now->wind) fact("wind", QStringLiteral("Ветер ") + *now->wind);
      if (now->humidity) fact("droplet", QStringLiteral("Влажность ") + QString::number(*now->humidity) + u'%');
      column->add(facts);
    }
  }
  if (!b.days.empty()) {
    if (b.now) {
      feed::BoxBlock::Look line;
      line.fill = t.border;
      line.stretch = true;
      column->add(std::make_shared<feed::BoxBlock>(std::make_shared<feed::SpaceBlock>(QSizeF(1, 1)), line));
    }
    std::vector<feed::BlockPtr> tiles;
    for (std::size_t i = 0; i < b.days.size(); ++i) tiles.push_back(dayTile(b.days[i], int(i), t));
    column->add(keyed(std::make_shared<rich::RichScroll>(rowBlock(std::move(tiles), s.dayGap)),
                      QStringLiteral("weather-days")));
  }
  QStringList footer;
  if (b.source) footer << *b.source;
  if (const auto u = updatedText(b.updated)) footer << *u;
  if (!footer.isEmpty()) column->add(text(footer.join(QStringLiteral(" · ")), rich::shownCaption(), t.text3));
  _content = column;
  adopt(*_content);
}

QSizeF WeatherBlockView::layout(qreal width) { return cardSize(std::min(width, kMaxWidth)); }

void WeatherBlockView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  // One group: the tiles and texts inside stay readable.
  feed::AccessibleNode node;
  node.key = QStringLiteral("weather-block");
  node.role = QAccessible::Grouping;
  node.name = _label;
  const std::size_t mark = env.accessibleMark();
  CardBlock::paint(p, at, env);
  env.noteAccessibleAround(std::move(node), QRectF(QPointF(), lastSize()), mark);
}

feed::BlockPtr buildWeatherBlock(const md::BuildContext&, const feed::RichBlockContext&, const QString& body) {
  auto model = rich::cachedBlockParse<WeatherBlock>(QStringLiteral("weather"), body, &WeatherBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<WeatherBlockView>(model);
}

}  // namespace reply_cards
