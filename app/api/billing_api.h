#pragma once

// The server's billing endpoints: provider subscriptions with their limit
// windows, router balances and the next charges. The answer is parsed into
// `BillingView`; card records stay plain maps.
//
//   BillingApi billing(api);
//   const BillingView view = parseBilling(co_await billing.cards());

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "core/errors.h"
#include "core/json.h"

class Api;

// A billing answer of the wrong shape.
class BillingTypeError : public FormatError {
 public:
  using FormatError::FormatError;
};

struct BillingView {
  QList<Json> cards;     // in provider order
  QList<Json> upcoming;  // as answered
  Json refreshedAt;      // a number, a text or null, as answered
  qint64 retryAfter = 0;  // seconds
  bool refreshing = false;
  bool stale = false;
};

// Throws BillingTypeError when "cards" or "upcoming" is there but no list.
BillingView parseBilling(const Json& answer);

// Hundredths of the typed amount ("1 234,50" → 123450); none for what is
// no number, below 0 or above 1e9.
std::optional<qint64> amountMinor(const QString& text);

// The editor's PUT body: nine keys, always, in order; none as null.
Json billingBody(const QString& plan, const QString& amount, const QString& currency, const QString& period,
                 const std::optional<QString>& lastPaidOn, const std::optional<QString>& nextChargeOn,
                 bool autoRenew, qint64 remindDays, const QString& notes);

// The router providers; a card with a "balance" map counts as one too.
bool isRouterProvider(const QString& provider);
bool isRouterCard(const Json& card);

class BillingApi {
 public:
  explicit BillingApi(std::shared_ptr<Api> api) : _api(std::move(api)) {}
  static QString path() { return QStringLiteral("/v1/billing"); }

  QCoro::Task<Json> cards() const;
  QCoro::Task<Json> refresh(bool manual = false) const;
  QCoro::Task<Json> put(QString provider, Json body) const;
  QCoro::Task<Json> resetChatgpt(QString creditId, double expectPercent) const;

 private:
  std::shared_ptr<Api> _api;
};
