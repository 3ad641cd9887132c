// The billing answer's parse, the editor's body and typed amounts.

#include "api/billing_api.h"

#include <gtest/gtest.h>

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

TEST(BillingParse, DefaultsAndIllTypedScalars) {
  const BillingView empty = parseBilling(Json::object());
  EXPECT_TRUE(empty.cards.isEmpty() && empty.upcoming.isEmpty());
  EXPECT_TRUE(empty.refreshedAt.is_null());
  EXPECT_EQ(empty.retryAfter, 0);
  EXPECT_FALSE(empty.refreshing || empty.stale);

  const BillingView odd = parseBilling(Json::parse(
      R"({"refreshing": "true", "stale": 1, "exact": {"retry_after": 90.9}, "refreshed_at": "2026-03-05T10:00:00Z",
          "cards": ["x", {"provider": "claude"}, 5], "upcoming": null})"));
  EXPECT_FALSE(odd.refreshing || odd.stale);
  EXPECT_EQ(odd.retryAfter, 90);
  EXPECT_EQ(odd.refreshedAt, "2026-03-05T10:00:00Z");
  EXPECT_EQ(odd.cards.size(), 1);
  EXPECT_EQ(parseBilling(Json::parse(R"({"exact": {"retry_after": "90"}})")).retryAfter, 0);
  EXPECT_EQ(parseBilling(Json::parse(R"({"exact": {"retry_after": 1e300}})")).retryAfter, 0);

  EXPECT_THROW(parseBilling(Json::parse(R"({"cards": {"provider": "claude"}})")), BillingTypeError);
  EXPECT_THROW(parseBilling(Json::parse(R"({"upcoming": "soon"})")), BillingTypeError);
}

TEST(BillingParse, CardsInProviderOrder) {
  const Json answer = Json::parse(R"({"cards": [
      {"provider": "openrouter"}, {"provider": "zeta"}, {"provider": "claude", "n": 1},
      {"provider": "acme"}, {"provider": "claude", "n": 2}, {"provider": 7}, {"plan": "none"}]})");
  QStringList got;
  for (const Json& c : parseBilling(answer).cards) got << jsonMemberText(c, "provider") + jsonMemberText(c, "n");
  EXPECT_EQ(got, (QStringList{"claude1", "claude2", "openrouter", "zeta", "acme", "7", ""}));
}

TEST(BillingAmounts, TypedAmountsToHundredths) {
  const std::pair<const char*, std::optional<qint64>> cases[] = {
      {"1 234,50", 123450}, {"1\u00a0234,50", 123450}, {"  12  ", 1200}, {"0", 0},     {"0,005", 1},
      {"-5", std::nullopt}, {"abc", std::nullopt},     {"NaN", std::nullopt},         {"", std::nullopt},
      {"1000000000", 100000000000}, {"1000000000.01", std::nullopt}, {"inf", std::nullopt}, {"1e300", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(amountMinor(q(text)), want) << text;
}

TEST(BillingAmounts, BodyHasNineKeysInOrder) {
  const Json body = billingBody(q("  "), q("20,00"), q("CNY"), q("month"), std::nullopt, q("2026-04-01"), true, 3,
                                q(" \t "));
  EXPECT_EQ(body.dump(),
            R"({"plan_name":null,"price_minor":2000,"currency":"CNY","period":"month","last_paid_on":null,)"
            R"("next_charge_on":"2026-04-01","auto_renew":true,"remind_days":3,"notes":null})");
  EXPECT_EQ(billingBody(q(" Max "), q("x"), q("USD"), q("year"), q("2026-01-01"), std::nullopt, false, 0, q(" a "))
                .dump(),
            R"({"plan_name":"Max","price_minor":null,"currency":"USD","period":"year","last_paid_on":"2026-01-01",)"
            R"("next_charge_on":null,"auto_renew":false,"remind_days":0,"notes":"a"})");
}

}  // namespace
