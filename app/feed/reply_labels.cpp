#include "feed/reply_labels.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "api/human_error.h"
#include "api/providers.h"
#include "core/js_text.h"
#include "core/server_words.h"
#include "platform/platform_utils.h"
#include "state/activity.h"
#include "state/open_chat_face.h"

namespace {

const QString kAuto = QStringLiteral("auto");
const QString kDot = QStringLiteral(" · ");

// The label of the first catalogue record with that id, when it has one.
std::optional<QString> catalogueLabel(const Json& models, const QString& id) {
  const Json* row = jsonRowWithId(models, id);
  return row ? jsonNonEmpty(*row, "label") : std::nullopt;
}

// "Claude · Claude Sonnet" → "Claude Sonnet"; "OpenAI · GPT-5" → "OpenAI GPT-5".
QString shortModel(const QString& label) {
  const qsizetype at = label.indexOf(kDot);
  if (at <= 0) return label;
  const QString provider = label.left(at), model = label.mid(at + kDot.size());
  if (model.toLower().startsWith(provider.toLower())) return model;
  return provider + u' ' + model;
}

// A text entry of a map, trimmed; "" when absent or not a text.
QString trimmedText(const Json& map, const char* key) { return jsTrim(jsonText(map, key)); }

// The text entries of a list member.
QStringList textEntries(const Json& map, const char* key) {
  QStringList out;
  const Json* list = jsonFind(map, key);
  if (!list || !list->is_array()) return out;
  for (const Json& v : *list)
    if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
  return out;
}

// A number with one decimal and the point written as `point`.
QString oneDecimal(double tenths, QChar point) {
  QString s = QString::number(tenths / 10, 'f', 1);
  if (point != u'.') s.replace(u'.', point);
  return s;
}

// Tenths of x / unit, halves rounded away from zero.
double tenthsOf(double x, double unit) { return std::round(x / (unit / 10)); }

// A number of tokens with ",0" dropped: "1,2", "10".
QString shortTenths(double tenths) { return oneDecimal(tenths, u',').remove(QStringLiteral(",0")); }

// "$" and an amount with a decimal comma for a cost above 0.
QString usdText(double amount) {
  QString s;
  if (amount == std::trunc(amount) && amount < 1e12) {
    s = QString::number(amount, 'f', 0);
  } else if (amount >= 0.01) {
    s = QString::number(amount, 'f', 2);
  } else if (amount < 0.0001) {
    return QStringLiteral("<$0,0001");
  } else {
    s = QString::number(amount, 'f', 4);
    while (s.endsWith(u'0')) s.chop(1);
    if (s.endsWith(u'.')) s.chop(1);
  }
  return u'$' + s.replace(u'.', u',');
}

std::optional<QTime> localTimeOf(const QString& iso, QDate* date = nullptr) {
  // Longer texts are no date-time of ours.
  if (iso.isEmpty() || iso.size() > 64) return std::nullopt;
  const QString text = iso.trimmed();
  QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
  if (!at.isValid()) return std::nullopt;
  const QDateTime local = at.toLocalTime();
  if (!local.isValid()) return std::nullopt;
  if (date) *date = local.date();
  return local.time();
}

}  // namespace

// ---- Model labels -------------------------------------------------------------

QString modelLabel(const Json& models, const std::optional<QString>& id) {
  if (!id) return {};
  if (*id == kAuto) return QStringLiteral("Авто");
  if (auto label = catalogueLabel(models, *id)) return *label;
  const QString canonical = providers::canonicalModelId(*id);
  if (canonical == *id) return *id;
  return catalogueLabel(models, canonical).value_or(*id);
}

QString shortModelLabel(const Json& models, const std::optional<QString>& id) {
  return shortModel(modelLabel(models, id));
}

Json replyRouteFacts(const Json& message, const Json& turnRouteMeta) {
  if (const Json* own = jsonFind(message, "route_meta"); own && own->is_object()) return *own;
  return turnRouteMeta.is_object() ? turnRouteMeta : Json();
}

namespace {

// The reply's model: its "model", else the router's pick.
std::optional<QString> replyModel(const Json& message, const Json& routeFacts) {
  if (auto m = jsonNonEmpty(message, "model")) return m;
  return jsonNonEmpty(routeFacts, "selected_model");
}

}  // namespace

QString replyModelMeta(const Json& models, const Json& message, const Json& routeFacts) {
  const QString shortLabel = shortModelLabel(models, replyModel(message, routeFacts));
  if (!jsonTrue(routeFacts, "auto")) return shortLabel;
  const QString category = trimmedText(routeFacts, "category_label");
  const QString tail = category.isEmpty() ? QString() : kDot + category;
  const QString reserve = jsonTrue(routeFacts, "fallback") ? QStringLiteral(" (резерв)") : QString();
  if (shortLabel.isEmpty()) return QStringLiteral("Авто") + tail + reserve;
  return QStringLiteral("Авто · ") + shortLabel + tail + reserve;
}

QString liveModelLabel(const Json& models, const LiveModelFacts& live) {
  if (live.consilium) return QStringLiteral("Консилиум");
  const std::optional<QString> model =
      live.model && !live.model->isEmpty() ? live.model : std::nullopt;
  if (live.chosenModel != kAuto && !jsonTrue(live.routeFacts, "auto") && model != kAuto)
    return modelLabel(models, model ? model : live.chosenModel);
  if (model && *model != kAuto) return QStringLiteral("Авто → ") + shortModelLabel(models, model);
  return QStringLiteral("Авто · подбор модели…");
}

// ---- Numbers --------------------------------------------------------------------

QString tookShort(double seconds) {
  if (!std::isfinite(seconds)) return tookShortSeconds(0);
  return tookShortSeconds(seconds);
}

QString tokensShort(double n) {
  if (!std::isfinite(n)) return QStringLiteral("0");
  if (n >= 999'500) return shortTenths(tenthsOf(n, 1e6)) + QStringLiteral(" млн");
  if (n >= 10'000) return QString::number(std::round(n / 1000), 'f', 0) + u'к';
  if (n >= 1'000) return shortTenths(tenthsOf(n, 1e3)) + u'к';
  return QString::number(std::round(n), 'f', 0);
}

QString compact(double x) {
  if (!std::isfinite(x)) return QStringLiteral("0.0");
  if (x >= 999'950) return oneDecimal(tenthsOf(x, 1e6), u'.') + QStringLiteral(" млн");
  if (x >= 1'000) return oneDecimal(tenthsOf(x, 1e3), u'.') + QStringLiteral(" тыс");
  // Below a thousand one decimal too: the caller passes a third of a size.
  return oneDecimal(tenthsOf(x, 1), u'.');
}

std::optional<qint64> spentTokens(const Json& spent) {
  if (!spent.is_object()) return std::nullopt;
  return jsonWhole(spent, "output").value_or(0);
}

qint64 roughTokens(const QString& text) { return qint64(std::llround(double(text.size()) / 3)); }

QString fallbackReasonText(const QString& reason) {
  if (auto text = OpenChatFace::knownReasonText(jsonValue(reason))) return *text;
  return knownDetail(reason).value_or(reason);
}

// ---- Times ------------------------------------------------------------------------

QString clockText(const QTime& t, bool use24h) {
  const QString minutes = QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0'));
  if (use24h) return QStringLiteral("%1:%2").arg(t.hour(), 2, 10, QLatin1Char('0')).arg(minutes);
  const int h = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
  return QStringLiteral("%1:%2 %3").arg(h).arg(minutes, t.hour() >= 12 ? QStringLiteral("PM")
                                                                        : QStringLiteral("AM"));
}

QString clockOfIso(const QString& iso, bool use24h) {
  const auto time = localTimeOf(iso);
  return time ? clockText(*time, use24h) : QString();
}

QString whenStamp(const QString& iso, const QDateTime& now, bool use24h) {
  QDate date;
  const auto time = localTimeOf(iso, &date);
  if (!time) return {};
  const QString clock = clockText(*time, use24h);
  const QDate today = now.toLocalTime().date();
  if (date == today) return clock;
  const QString dayMonth = QStringLiteral("%1.%2")
                               .arg(date.day(), 2, 10, QLatin1Char('0'))
                               .arg(date.month(), 2, 10, QLatin1Char('0'));
  if (date.year() == today.year()) return dayMonth + u' ' + clock;
  return dayMonth + u'.' + QString::number(date.year()) + u' ' + clock;
}

QString whenStamp(const QString& iso) { return whenStamp(iso, QDateTime::currentDateTime(), use24()); }

QString hourMinute(const QString& iso) { return clockOfIso(iso, true); }

// ---- Detail rows ------------------------------------------------------------------

QString detailRowsText(const DetailRows& rows) {
  QStringList lines;
  for (const DetailRow& r : rows) lines << r.label + QStringLiteral(": ") + r.value;
  return lines.join(u'\n');
}

QString contextLine(const Json& contexts) {
  const Json* totalValue = jsonFind(contexts, "total");
  const double total = totalValue && totalValue->is_number() ? totalValue->get<double>() : 0;
  if (!(total > 0) || !std::isfinite(total)) return {};
  static const QHash<QString, QString> labels = {
      {QStringLiteral("history"), QStringLiteral("история чата")},
      {QStringLiteral("files"), QStringLiteral("файлы")},
      {QStringLiteral("memory"), QStringLiteral("память других чатов")},
      {QStringLiteral("facts"), QStringLiteral("летопись")},
      {QStringLiteral("about"), QStringLiteral("о вас")},
      {QStringLiteral("summary"), QStringLiteral("пересказ начала")},
      {QStringLiteral("instructions"), QStringLiteral("инструкции проекта")},
      {QStringLiteral("page"), QStringLiteral("страница проекта")},
  };
  std::vector<std::pair<QString, double>> parts;
  if (const Json* map = jsonFind(contexts, "parts"); map && map->is_object()) {
    for (auto it = map->begin(); it != map->end() && parts.size() < 64; ++it) {
      if (!it->is_number()) continue;
      const double v = it->get<double>();
      if (!(v > 0) || !std::isfinite(v)) continue;
      parts.emplace_back(QString::fromStdString(it.key()), v);
    }
  }
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  QStringList shares;
  for (const auto& [key, v] : parts)
    shares << labels.value(key, key) + u' ' + QString::number(std::round(v * 100 / total), 'f', 0) + u'%';
  QString out = QStringLiteral("Запрос: ") + compact(total / 3) + QStringLiteral(" ток. (примерно)");
  // Without shares the line would end at its colon.
  if (!shares.isEmpty())
    out += QStringLiteral("\nИз того, что добавил Velmora (доли примерно): ") + shares.join(kDot);
  if (const Json* cut = jsonFind(contexts, "cut_from"); cut && !cut->is_null())
    out += QStringLiteral("\nСообщения до №") + jsonTextForm(*cut) +
           QStringLiteral(" — пересказом; модель может перечитать их дословно.");
  return out;
}

QString formatAutoCategoryLine(const QString& domainLabel, const QString& categoryLabel) {
  const QString domain = jsTrim(domainLabel), category = jsTrim(categoryLabel);
  if (category.isEmpty()) return domain;
  if (domain.isEmpty()) return category;
  if (category.contains(u':')) return category;
  static const QRegularExpression gaps(QStringLiteral("[^a-zа-яё0-9]+"));
  const QString lowerCategory = category.toLower();
  for (QString word : domain.toLower().split(gaps, Qt::SkipEmptyParts)) {
    const auto& link = serverwords::kLinkWords;
    if (word.size() < 3 || std::find(link.begin(), link.end(), word) != link.end()) continue;
    if (word.size() >= 5) word.chop(1);
    if (lowerCategory.contains(word)) return category;
  }
  return domain + kDot + category;
}

QString replyTurnKey(const Json& message) {
  if (auto turn = jsonNonEmpty(message, "turn_id")) return *turn;
  const Json* id = jsonFind(message, "id");
  return id && !id->is_null() ? jsonTextForm(*id) : QString();
}

TurnRecords turnRecordsOf(const OpenChatFace& chat, const QString& key) {
  using Fact = OpenChatFace::TurnFact;
  const auto entry = [&](Fact which) -> Json {
    const Json* v = chat.turnFact(which, key);
    return v ? *v : Json();
  };
  TurnRecords r;
  r.routeMeta = entry(Fact::routeMeta);
  r.effort = entry(Fact::efforts);
  r.spent = entry(Fact::spent);
  if (const auto ms = chat.took(key)) r.tookMs = *ms;
  r.sources = entry(Fact::sources);
  if (!r.sources.is_array()) r.sources = Json::array();
  r.contexts = entry(Fact::contexts);
  return r;
}

DetailRows replyDetailRows(const Json& message, const TurnRecords& turn, const Json& models) {
  const Json facts = replyRouteFacts(message, turn.routeMeta);
  const std::optional<QString> model = replyModel(message, facts);
  QString effort = jsonText(message, "effort");
  if (effort.isEmpty() && turn.effort.is_string()) effort = QString::fromStdString(turn.effort.get<std::string>());
  const bool automatic = jsonTrue(facts, "auto");

  QString fallback;
  if (automatic && jsonTrue(facts, "fallback")) {
    QStringList tried;
    const QStringList from = textEntries(facts, "fallback_from");
    for (const QString& id : from)
      if (QString l = shortModelLabel(models, id); !l.isEmpty()) tried << l;
    if (from.isEmpty()) {
      if (auto primary = jsonNonEmpty(facts, "primary_model"); primary && primary != model)
        tried << shortModelLabel(models, primary);
    }
    const QString reasonCode = jsonText(facts, "fallback_reason");
    const QString reason = reasonCode.isEmpty() ? QString() : fallbackReasonText(reasonCode);
    const QString was = QStringLiteral("с ") + tried.join(QStringLiteral(", "));
    if (!tried.isEmpty() && !reason.isEmpty()) fallback = was + QStringLiteral(" (") + reason + u')';
    else if (!tried.isEmpty()) fallback = was;
    else if (!reason.isEmpty()) fallback = reason;
    else fallback = QStringLiteral("да");
  }

  QString chain;
  if (const QStringList top = textEntries(facts, "candidates_top3"); top.size() >= 2) {
    QStringList labels;
    for (const QString& id : top)
      if (QString l = shortModelLabel(models, id); !l.isEmpty()) labels << l;
    chain = labels.join(QStringLiteral(" → "));
  }

  DetailRows rows;
  const auto add = [&rows](const char* label, const QString& value) {
    if (!value.isEmpty()) rows.push_back({QString::fromUtf8(label), value});
  };
  add("Модель", modelLabel(models, model));
  if (automatic) {
    add("Режим выбора", QStringLiteral("Авто (динамический)"));
    add("Категория запроса",
        formatAutoCategoryLine(trimmedText(facts, "domain_label"), trimmedText(facts, "category_label")));
    add("Почему выбрана", trimmedText(facts, "why"));
    add("Цепочка резерва", chain);
  }
  add("Резервный переход", fallback);
  if (!effort.isEmpty()) add("Глубина размышлений", effortLabel(effort));
  if (auto tokens = spentTokens(turn.spent)) add("Токены", tokensShort(double(*tokens)));
  if (const Json* cost = jsonFind(turn.spent, "cost_usd"); cost && cost->is_number()) {
    const double usd = cost->get<double>();
    if (usd > 0 && std::isfinite(usd)) add("Расход", usdText(usd));
  }
  if (turn.tookMs) add("Время ответа", tookShort(double(*turn.tookMs) / 1000));
  if (turn.sources.is_array() && !turn.sources.empty())
    add("Память", QString::number(turn.sources.size()));
  if (jsonPresent(turn.contexts, "cut_from")) add("Контекст", QStringLiteral("начало чата — в пересказе"));
  add("Окно", contextLine(turn.contexts));
  return rows;
}
