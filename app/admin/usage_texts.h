#pragma once

// The texts and slices of the administrators' usage statistics, read from the
// usage answers as they came: numbers may be texts or garbage, lists may hold
// anything. Pure: bad input gives 0, the empty text or nothing.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "core/json.h"

namespace admin {

enum class AdminUsageScope { shared, personal, sponsored, all };
enum class AdminUsageSlice { models, users };

// The scope's wire word: "shared", "personal", "sponsored", "all".
QString scopeWord(AdminUsageScope scope);

// A share in percent: "33,3 %", "50 %", "100 %" for 99.96; NaN and infinities as 0.
QString formatSharePercent(double share);
// A number, or a text that spells a finite one; 0 for anything else.
double usageNumber(const Json* value);
double usageNumber(const Json& record, const char* key);
// The same cut to a whole number toward zero.
qint64 usageCount(const Json& record, const char* key);
// "<$0,01" below a cent, else the billing dollar text.
QString usageCostText(double amount);
// "Оплачено $1,20", "Оценка по подписке ≈$3,00", or the plain cost; none when 0.
// Brief: the estimate as "оценка ≈$3,00".
QStringList usageMoneyParts(const Json& record, bool brief = false);
// "Анна · @anna", "Анна", "@anna", "Пользователь".
QString usageUserLine(const Json& user);
// "личные ключи", "общие и личные ключи", "гости других серверов"; none else.
std::optional<QString> usageFundingNote(const Json& model);
// "вход 1,2 тыс · выход 300 · кэш 50 · 3 вызова · всего по модели 2 млн · Оплачено $1,00".
QString usageDetailsLine(double cached, double calls, double input, double output, const Json& record,
                         std::optional<double> modelTotalTokens = std::nullopt);
// "за 24 часа", "за 7 дней", "за 30 дней", "за всё время".
QString usagePeriodText(int days);
// The lines of the other scopes under the summary; empty for `all` or without "scopes".
QString usageOtherScopeLine(const Json& answer, AdminUsageScope scope);
// The answer reports a sponsored scope, or it is the chosen one.
bool usageHasSponsoredScope(const Json& answer, AdminUsageScope scope);

// A record with the entries of its list that the query keeps ("models" of a
// user, "users" of a model).
using UsageEntry = std::pair<Json, QList<Json>>;
// The users slice for a query already trimmed and lower-cased; every user
// whole for an empty one.
QList<UsageEntry> usageUsersSlice(const QList<Json>& users, const QString& query);
// The models slice the same way.
QList<UsageEntry> usageModelsSlice(const QList<Json>& models, const QString& query);

}  // namespace admin
