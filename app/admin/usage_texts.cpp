#include "admin/usage_texts.h"

#include <cmath>

#include "admin/admin_rules.h"
#include "api/providers.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "model_picker/limit_facts.h"
#include "usage/billing_texts.h"

namespace admin {

namespace {

const QString kNbsp = QStringLiteral("\u00A0");
const QString kJoin = QStringLiteral(" · ");

QString tokens(double n) { return billing::tokensShort(n); }

QString callsWord(qint64 n) {
  return ruPlural(n, QStringLiteral("вызов"), QStringLiteral("вызова"), QStringLiteral("вызовов"));
}

QString labelOf(const Json& model) {
  const QString label = textOf(model, "label");
  return label.isEmpty() ? textOf(model, "model") : label;
}

bool modelHit(const Json& model, const QString& query) {
  return labelOf(model).toLower().contains(query) || textOf(model, "model").toLower().contains(query) ||
         providers::providerName(textOf(model, "provider")).toLower().contains(query);
}

bool userHit(const Json& user, const QString& query) { return usageUserLine(user).toLower().contains(query); }

template <class Whole, class Part>
QList<UsageEntry> sliceOf(const QList<Json>& records, const char* inner, const QString& query, Whole whole,
                          Part part) {
  QList<UsageEntry> out;
  for (const Json& r : records) {
    const QList<Json> entries = mapsOf(r, inner);
    if (query.isEmpty() || whole(r, query)) {
      out.append({r, entries});
      continue;
    }
    QList<Json> kept;
    for (const Json& e : entries)
      if (part(e, query)) kept.append(e);
    if (!kept.isEmpty()) out.append({r, kept});
  }
  return out;
}

}  // namespace

QString scopeWord(AdminUsageScope scope) {
  switch (scope) {
    case AdminUsageScope::shared:
      return QStringLiteral("shared");
    case AdminUsageScope::personal:
      return QStringLiteral("personal");
    case AdminUsageScope::sponsored:
      return QStringLiteral("sponsored");
    case AdminUsageScope::all:
      break;
  }
  return QStringLiteral("all");
}

QString formatSharePercent(double share) {
  if (!std::isfinite(share)) share = 0;
  const double rounded = QString::number(share, 'f', 1).toDouble();
  QString body;
  if (rounded == std::floor(rounded))
    body = std::fabs(rounded) < 1e15 ? QString::number(qint64(rounded)) : QString::number(rounded, 'f', 0);
  else
    body = QString::number(rounded, 'f', 1).replace(u'.', u',');
  return body + kNbsp + u'%';
}

double usageNumber(const Json* value) {
  const std::optional<double> n = numberOf(value);
  return n && std::isfinite(*n) ? *n : 0.0;
}

double usageNumber(const Json& record, const char* key) { return usageNumber(jsonFind(record, key)); }

qint64 usageCount(const Json& record, const char* key) {
  const double n = std::trunc(usageNumber(record, key));
  return std::fabs(n) < 9e15 ? qint64(n) : 0;
}

QString usageCostText(double amount) {
  if (amount < 0.01) return QStringLiteral("<$0,01");
  return usage::usdText(Json(amount));
}

QStringList usageMoneyParts(const Json& record, bool brief) {
  QStringList out;
  if (jsonFind(record, "cost_paid_usd") || jsonFind(record, "cost_estimated_usd")) {
    const double paid = usageNumber(record, "cost_paid_usd");
    const double estimate = usageNumber(record, "cost_estimated_usd");
    if (paid > 0) out << QStringLiteral("Оплачено ") + usageCostText(paid);
    if (estimate > 0)
      out << (brief ? QStringLiteral("оценка ≈") : QStringLiteral("Оценка по подписке ≈")) +
                 usageCostText(estimate);
    return out;
  }
  const double cost = usageNumber(record, "cost_usd");
  if (cost > 0) out << usageCostText(cost);
  return out;
}

QString usageUserLine(const Json& user) {
  const QString display = jsTrim(textOf(user, "display_name"));
  const QString login = jsTrim(textOf(user, "username"));
  if (display.isEmpty()) return login.isEmpty() ? QStringLiteral("Пользователь") : u'@' + login;
  if (login.isEmpty() || display.compare(login, Qt::CaseInsensitive) == 0) return display;
  return display + QStringLiteral(" · @") + login;
}

std::optional<QString> usageFundingNote(const Json& model) {
  const QString funding = textOf(model, "funding");
  if (funding == QLatin1String("personal")) return QStringLiteral("личные ключи");
  if (funding == QLatin1String("mixed")) return QStringLiteral("общие и личные ключи");
  if (funding == QLatin1String("sponsored")) return QStringLiteral("гости других серверов");
  return std::nullopt;
}

QString usageDetailsLine(double cached, double calls, double input, double output, const Json& record,
                         std::optional<double> modelTotalTokens) {
  QStringList parts{QStringLiteral("вход ") + tokens(input) + QStringLiteral(" · выход ") + tokens(output)};
  if (cached > 0) parts << QStringLiteral("кэш ") + tokens(cached);
  const qint64 n = std::isfinite(calls) && std::fabs(calls) < 9e15 ? qint64(calls) : 0;
  parts << QString::number(n) + u' ' + callsWord(n);
  if (modelTotalTokens && *modelTotalTokens > 0) parts << QStringLiteral("всего по модели ") + tokens(*modelTotalTokens);
  parts << usageMoneyParts(record);
  return parts.join(kJoin);
}

QString usagePeriodText(int days) {
  switch (days) {
    case 1:
      return QStringLiteral("за 24 часа");
    case 7:
      return QStringLiteral("за 7 дней");
    case 30:
      return QStringLiteral("за 30 дней");
    default:
      return QStringLiteral("за всё время");
  }
}

QString usageOtherScopeLine(const Json& answer, AdminUsageScope scope) {
  const Json* scopes = jsonFind(answer, "scopes");
  if (!scopes || !scopes->is_object() || scope == AdminUsageScope::all) return {};
  const std::pair<AdminUsageScope, const char*> prefixes[] = {
      {AdminUsageScope::personal, "Ещё на личных ключах"},
      {AdminUsageScope::shared, "Ещё на общих аккаунтах"},
      {AdminUsageScope::sponsored, "Ещё у гостей других серверов"}};
  QStringList lines;
  for (const auto& [word, prefix] : prefixes) {
    if (word == scope) continue;
    const Json* entry = jsonFind(*scopes, scopeWord(word).toUtf8().constData());
    if (!entry || !entry->is_object()) continue;
    const double toks = usageNumber(*entry, "tokens"), calls = usageNumber(*entry, "calls");
    if (toks <= 0 && calls <= 0) continue;
    QString line = QString::fromUtf8(prefix) + QStringLiteral(": ") + tokens(toks) + QStringLiteral(" токенов");
    const QStringList money = usageMoneyParts(*entry, true);
    if (!money.isEmpty()) line += QStringLiteral(", ") + money.join(QStringLiteral(", "));
    lines << line;
  }
  return lines.join(u'\n');
}

bool usageHasSponsoredScope(const Json& answer, AdminUsageScope scope) {
  if (scope == AdminUsageScope::sponsored) return true;
  const Json* scopes = jsonFind(answer, "scopes");
  if (scopes && scopes->is_object() && jsonFind(*scopes, "sponsored")) return true;
  return textOf(answer, "scope") == QLatin1String("sponsored");
}

QList<UsageEntry> usageUsersSlice(const QList<Json>& users, const QString& query) {
  return sliceOf(users, "models", query, userHit, modelHit);
}

QList<UsageEntry> usageModelsSlice(const QList<Json>& models, const QString& query) {
  return sliceOf(models, "users", query, modelHit, userHit);
}

}  // namespace admin
