#include "settings/memory_logic.h"

#include <QDateTime>
#include "core/js_text.h"

namespace settings {

namespace {

const QChar kNbsp(0x00A0);

// A member as shown: absent (or null) is none, anything else its text form.
std::optional<QString> shown(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  if (!v || v->is_null()) return std::nullopt;
  return jsonTextForm(*v);
}

// Plain interpolation: an absent member reads "null".
QString interpolated(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v ? jsonTextForm(*v) : QStringLiteral("null");
}

// "since", else "recorded_at".
Json recordedAt(const Json& fact) {
  if (const Json* v = jsonFind(fact, "since"); v && !v->is_null()) return *v;
  if (const Json* v = jsonFind(fact, "recorded_at")) return *v;
  return nullptr;
}

QString withUnit(const Json& fact) {
  QString out = interpolated(fact, "value");
  if (auto unit = shown(fact, "unit")) out += QLatin1Char(' ') + *unit;
  return out;
}

}  // namespace

int memoryPageCount(qsizetype count) {
  return count <= 0 ? 0 : int((count + kMemoryPageRows - 1) / kMemoryPageRows);
}

QString memoryDate(const Json& value) {
  if (value.is_null()) return {};
  const QString text = jsTrim(jsonTextForm(value));
  if (text.size() < 10 || !text[0].isDigit()) return {};
  QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
  if (!at.isValid() && text.size() == 10) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid()) at = day.startOfDay();
  }
  if (!at.isValid()) return {};
  static const char* const months[] = {"янв", "фев", "мар", "апр", "мая", "июн",
                                       "июл", "авг", "сен", "окт", "ноя", "дек"};
  const QDate local = at.toLocalTime().date();
  if (!local.isValid()) return {};
  return QString::number(local.day()) + kNbsp + QString::fromUtf8(months[local.month() - 1]);
}

QString chroniclePath(const std::optional<QString>& projectId) {
  if (!projectId) return QStringLiteral("/v1/chronicle");
  return QStringLiteral("/v1/chronicle?project_id=") + *projectId;
}

Chronicle chronicleOf(const Json& answer) {
  Chronicle c;
  auto list = [&](const char* key) {
    QList<Json> out;
    if (const Json* v = jsonFind(answer, key); v && v->is_array())
      for (const Json& e : *v) out.push_back(e);
    return out;
  };
  c.current = list("current");
  c.history = list("history");
  for (const Json& e : c.history) c.earlierByKey[shown(e, "key").value_or(QString())].push_back(e);
  return c;
}

QString factTimeline(const QList<Json>& history, const Json& fact) {
  using Triple = std::tuple<std::optional<QString>, std::optional<QString>, std::optional<QString>>;
  auto triple = [](const Json& e) {
    return Triple{shown(e, "value"), shown(e, "unit"), shown(e, "as_of")};
  };
  QList<Triple> seen{triple(fact)};
  const auto key = shown(fact, "key");
  const auto id = shown(fact, "id");
  QStringList out;
  for (const Json& e : history) {
    if (out.size() >= 3) break;
    if (shown(e, "key") != key || shown(e, "id") == id) continue;
    if (jsonTrue(e, "removed") || jsonText(e, "origin") == QLatin1String("retract")) continue;
    const Triple t = triple(e);
    if (seen.contains(t)) continue;
    seen.push_back(t);
    QString time;
    if (const Json* asOf = jsonFind(e, "as_of"); asOf && !asOf->is_null())
      time = QStringLiteral("с") + kNbsp + memoryDate(*asOf);
    else
      time = memoryDate(recordedAt(e));
    out.push_back(withUnit(e) + QStringLiteral(" (") + time + QLatin1Char(')'));
  }
  return out.join(QStringLiteral(" ← "));
}

QString factTitle(const Json& fact) { return interpolated(fact, "label") + QStringLiteral(": ") + withUnit(fact); }

QString factSubtitle(const Json& fact, const QString& earlier) {
  QStringList parts;
  if (const Json* asOf = jsonFind(fact, "as_of"); asOf && !asOf->is_null())
    parts << QStringLiteral("действует с") + kNbsp + memoryDate(*asOf);
  else
    parts << QStringLiteral("записано ") + memoryDate(recordedAt(fact));
  if (!earlier.isEmpty()) parts << QStringLiteral("раньше: ") + earlier;
  return parts.join(QStringLiteral(" · "));
}

QString factForAllText(const Json& fact) {
  QString out = factTitle(fact);
  if (const Json* asOf = jsonFind(fact, "as_of"); asOf && !asOf->is_null())
    out += QStringLiteral(" (с") + kNbsp + memoryDate(*asOf) + QLatin1Char(')');
  return out;
}

QString portraitSubtitle(const Json& item) {
  const Json* at = jsonFind(item, "created_at");
  const QString date = memoryDate(at ? *at : Json());
  if (jsonText(item, "origin") == QLatin1String("user")) return QStringLiteral("добавлено вами · ") + date;
  return QStringLiteral("из чата «") + shown(item, "thread_title").value_or(QString()) +
         QStringLiteral("» · ") + date;
}

}  // namespace settings
