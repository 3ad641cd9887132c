#include "api/billing_api.h"

#include <QStringList>
#include <cmath>

#include "api/api.h"
#include "api/providers.h"
#include "core/js_text.h"
#include "core/url_path.h"

namespace {

QList<Json> mapsOf(const Json& answer, const char* key) {
  QList<Json> out;
  const Json* list = jsonFind(answer, key);
  if (!list || list->is_null()) return out;
  if (!list->is_array()) throw BillingTypeError(std::string("billing ") + key);
  for (const Json& item : *list)
    if (item.is_object()) out << item;
  return out;
}

QCoro::Task<Json> mapCall(std::shared_ptr<Api> api, QString method, QString path, std::optional<Json> body) {
  if (!api) throw BillingTypeError("billing: no client");
  auto call = api->call(std::move(method), std::move(path), std::move(body));
  Json answer = co_await std::move(call);
  if (!answer.is_object()) throw BillingTypeError("billing");
  co_return answer;
}

std::optional<QString> trimmedOrNone(const QString& text) {
  const QString t = jsTrim(text);
  return t.isEmpty() ? std::nullopt : std::optional(t);
}

Json textOrNull(const std::optional<QString>& text) { return text ? jsonValue(*text) : Json(); }

}  // namespace

BillingView parseBilling(const Json& answer) {
  BillingView view;
  const QList<Json> cards = mapsOf(answer, "cards");
  view.upcoming = mapsOf(answer, "upcoming");
  QStringList providers;
  for (const Json& c : cards) providers << jsonMemberText(c, "provider");
  QStringList order = providers::providerOrder(providers);
  for (const QString& p : providers)
    if (!order.contains(p)) order << p;
  // Stable by the provider's place.
  for (const QString& p : order)
    for (int i = 0; i < cards.size(); ++i)
      if (providers[i] == p) view.cards << cards[i];
  if (const Json* at = jsonFind(answer, "refreshed_at")) view.refreshedAt = *at;
  if (jsonIsMap(answer, "exact")) view.retryAfter = jsonWhole(answer["exact"], "retry_after").value_or(0);
  view.refreshing = jsonTrue(answer, "refreshing");
  view.stale = jsonTrue(answer, "stale");
  return view;
}

std::optional<qint64> amountMinor(const QString& text) {
  QString s;
  for (const QChar c : jsTrim(text))
    if (!c.isSpace() && c != QChar(0x00A0)) s += c;
  s.replace(u',', u'.');
  bool ok = false;
  const double v = s.toDouble(&ok);
  if (s.isEmpty() || !ok || !std::isfinite(v) || v < 0 || v > 1e9) return std::nullopt;
  return qint64(std::llround(v * 100));
}

Json billingBody(const QString& plan, const QString& amount, const QString& currency, const QString& period,
                 const std::optional<QString>& lastPaidOn, const std::optional<QString>& nextChargeOn,
                 bool autoRenew, qint64 remindDays, const QString& notes) {
  Json body = Json::object();
  body["plan_name"] = textOrNull(trimmedOrNone(plan));
  const std::optional<qint64> minor = amountMinor(amount);
  body["price_minor"] = minor ? Json(*minor) : Json();
  body["currency"] = jsonValue(currency);
  body["period"] = jsonValue(period);
  body["last_paid_on"] = textOrNull(lastPaidOn);
  body["next_charge_on"] = textOrNull(nextChargeOn);
  body["auto_renew"] = autoRenew;
  body["remind_days"] = remindDays;
  body["notes"] = textOrNull(trimmedOrNone(notes));
  return body;
}

bool isRouterProvider(const QString& provider) { return providers::isRouterProvider(provider); }

bool isRouterCard(const Json& card) {
  return jsonIsMap(card, "balance") || isRouterProvider(jsonMemberText(card, "provider"));
}

QCoro::Task<Json> BillingApi::cards() const { return mapCall(_api, QStringLiteral("GET"), path(), std::nullopt); }

QCoro::Task<Json> BillingApi::refresh(bool manual) const {
  return mapCall(_api, QStringLiteral("POST"), path() + QStringLiteral("/refresh"),
                 manual ? std::optional<Json>(Json{{"manual", true}}) : std::nullopt);
}

QCoro::Task<Json> BillingApi::put(QString provider, Json body) const {
  return mapCall(_api, QStringLiteral("PUT"), path() + u'/' + pathSegment(provider), std::move(body));
}

QCoro::Task<Json> BillingApi::resetChatgpt(QString creditId, double expectPercent) const {
  Json body = {{"confirm", true}, {"credit_id", creditId.toStdString()}, {"expect_percent", expectPercent}};
  return mapCall(_api, QStringLiteral("POST"), path() + QStringLiteral("/chatgpt/reset"), std::move(body));
}
