#include <QRegularExpression>
#include <QUrl>

#include "core/js_text.h"
#include "core/safe_url.h"
#include "stat_cards/figure_text.h"
#include "stat_cards/timeline.h"

namespace stat_cards {

namespace {

const char* const kMonths[] = {"янв", "фев", "мар", "апр", "мая", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"};

bool knownStatus(const QString& s) {
  static const QStringList names{QStringLiteral("done"), QStringLiteral("active"), QStringLiteral("planned"),
                                 QStringLiteral("blocked"), QStringLiteral("cancelled")};
  return names.contains(s);
}

}  // namespace

std::optional<QString> timelineUrl(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString s = jsTrim(QString::fromStdString(value->get<std::string>()));
  // A longer link is refused, never shortened into another address.
  if (s.isEmpty() || s.size() > 2000 || hasUnsafeUrlChars(s)) return std::nullopt;
  const QUrl url(s, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return std::nullopt;
  return s;
}

std::optional<TimelineItem> TimelineItem::parse(const Json& v) {
  if (v.is_string()) {
    auto title = cutText(&v, 120);
    if (!title) return std::nullopt;
    return TimelineItem{*title, {}, {}, {}, {}, {}, {}};
  }
  if (!v.is_object()) return std::nullopt;
  auto title = cutText(v, "title", 120);
  if (!title) return std::nullopt;
  TimelineItem item{*title, cutText(v, "date", 40), cutText(v, "time", 16), cutText(v, "text", 600), {},
                    cutText(v, "tag", 24), timelineUrl(jsonFind(v, "url"))};
  const QString status = jsonText(v, "status");
  if (knownStatus(status)) item.status = status;
  return item;
}

std::optional<TimelineBlock> TimelineBlock::parse(const QString& body) {
  const Json doc = jsonParseOrDiscarded(body);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const Json* items = jsonFind(doc, "items");
  if (!items || !items->is_array()) return std::nullopt;
  TimelineBlock block;
  for (const Json& e : *items) {
    if (auto item = TimelineItem::parse(e)) block.items.push_back(std::move(*item));
    if (block.items.size() == 60) break;
  }
  if (block.items.empty()) return std::nullopt;
  block.title = cutText(doc, "title", 120);
  return block;
}

std::optional<std::pair<QString, QString>> isoDateParts(const QString& date) {
  static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
  const auto m = iso.match(jsTrim(date));
  if (!m.hasMatch()) return std::nullopt;
  const int year = m.captured(1).toInt(), month = m.captured(2).toInt(), day = m.captured(3).toInt();
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return std::make_pair(QString::number(day), QString::fromUtf8(kMonths[month - 1]) + u' ' + QString::number(year));
}

QString timelineStatusWord(const std::optional<QString>& status) {
  if (status == QStringLiteral("done")) return QStringLiteral("сделано");
  if (status == QStringLiteral("active")) return QStringLiteral("в работе");
  if (status == QStringLiteral("blocked")) return QStringLiteral("заблокировано");
  if (status == QStringLiteral("cancelled")) return QStringLiteral("отменено");
  if (status == QStringLiteral("planned")) return QStringLiteral("запланировано");
  return {};
}

}  // namespace stat_cards
