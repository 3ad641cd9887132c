#pragma once

// The texts of the pay-per-token routers (Featherless, OrcaRouter, OpenRouter,
// Brenvik): dollar amounts, prices per million tokens, context sizes, token
// counts, a balance record and its age, the low-balance threshold the user
// types; and the fixed description of each router. Pure: a value of the
// wrong type gives the fallback text the routine names.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "core/json.h"
#include "ui/kit/brand_logo.h"

namespace router {

enum class BalanceTone { ok, warn, error, quiet };

// "$0", "<$0,0001", "$0,0123", "$1234,50"; "неизвестно" for what is no number.
QString moneyText(const Json& v);
// "$5", "$2,50", "−$2,50"; tiny amounts as moneyText.
QString usdText(const Json& v);
// One price per million tokens: "$0,15", "$3", "$15,46".
QString priceText(const Json& v);
// "$0,15 / $0,6 за 1 млн".
QString pricesText(const Json& in, const Json& out);
QString pricesOf(const Json& model);
// The value above its caption: "$0,15 / $0,6" over "за 1 млн".
std::pair<QString, QString> priceParts(const Json& model);
// "500", "128K", "1.9M"; "?" for what is no integer (131072.0 included) or ≤ 0.
QString contextText(const Json& v);
// "1 234 567" with no-break spaces; 0 for what is no integer.
QString tokensText(const Json& v);
// A model's lifetime use, or "Ещё не использовалась".
QString spendText(const Json& usage);
// "картинки", "нужен доступ HuggingFace".
QStringList modelTraits(const Json& model);
QString agentNote(const Json& cap, const QString& title);

struct BalanceTexts {
  QString headline, explanation;
  BalanceTone tone = BalanceTone::quiet;
};
BalanceTexts balanceText(const Json& balance, const QString& title, bool shared = false);
// "Обновлено 5 мин назад" for an ISO-8601 time; "Ещё не обновлялся" for what does not parse.
QString updatedText(const Json& at, const QDateTime& now);
// "org/Qwen2.5-72B_Instruct" → "Qwen2.5 72B Instruct".
QString defaultModelLabel(const QString& id);
// The typed threshold in dollars, 0 to 100 000; none else.
std::optional<double> lowUsdOf(const QString& typed);
// The stored threshold as the field's start text: "5", "2,5".
QString lowUsdField(const Json& v);

// The fixed description of one router; every server path starts "/v1/" + id.
struct RouterSpec {
  QString id, title, about, keysUrl, keyHint, searchHint, searchNote, spendNote;
  Brand brand;
  bool fullIds;

  QString base() const { return QStringLiteral("/v1/") + id; }
};

// The four routers, in the order routerSpecOf tests them.
const QList<RouterSpec>& routerSpecs();
// The router of that id; none for any other.
const RouterSpec* routerSpecOf(const QString& id);

}  // namespace router
