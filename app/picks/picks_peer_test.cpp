// The price reader, the number grouping, the currency marks, the carriers'
// name patterns and the rating's rounding against the same patterns run by
// JavaScript over shared tables; the carrier tiles against FNV-1a's
// published vectors.
#include <gtest/gtest.h>

#include "picks/parcel.h"
#include "picks/products.h"
#include "ui/node_peer_util.h"

namespace {

using namespace picks;

const char* kScript = R"JS(
let input = '';
process.stdin.on('data', (d) => input += d);
process.stdin.on('end', () => {
  const job = JSON.parse(input);
  const hasCurrency = /[¥￥$€£₽₹元]|rmb|cny|usd|eur|руб|rub|yuan/i;
  const group = (x) => {
    const a = Math.abs(x);
    let s = Number.isInteger(a) ? String(a) : a.toFixed(2).replace(/0+$/, '').replace(/\.$/, '');
    const [w, d] = s.split('.');
    const g = w.replace(/\B(?=(\d{3})+(?!\d))/g, '\u00A0');
    return (x < 0 ? '-' : '') + g + (d ? ',' + d : '');
  };
  const withCurrency = (c, amount) => c === '' ? amount : /[A-Za-zА-Яа-яЁё]/.test(c) ? amount + ' ' + c : c + amount;
  const price = (text, currency) => {
    const t = text.trim();
    if (t === '' || !/\d/.test(t)) return null;
    const compact = t.replace(/\s/g, '');
    if (/^\d+([.,]\d+)?$/.test(compact)) {
      const n = /^\d{1,3},\d{3}$/.test(compact) ? compact.replace(',', '') : compact.replace(',', '.');
      const v = parseFloat(n);
      return {text: withCurrency(currency, group(v)), value: v};
    }
    const first = compact.replace(/[^\d.,]/g, ' ').trim().split(' ')[0];
    let n = /^\d{1,3}(,\d{3})+(\.\d+)?$/.test(first) ? first.replace(/,/g, '') : first;
    n = n.replace(/,/g, '.');
    const v = /^\d+(\.\d+)?$/.test(n) || /^\.\d+$/.test(n) || /^\d+\.$/.test(n) ? Number(n) : null;
    const m = /^([¥￥$€£₹]?)\d[\d.,]*(₽|元)?$/.exec(compact);
    const pre = m ? m[1] || '' : '', suf = m ? m[2] || '' : '';
    const shown = v !== null && m && (pre === '') !== (suf === '') ? (pre === '' ? group(v) + '\u00A0' + suf : pre + group(v))
        : hasCurrency.test(t) ? t : /^[A-Za-zА-Яа-яЁё]/.test(t) ? (t + ' ' + currency).trim() : withCurrency(currency, t);
    return {text: shown, value: v};
  };
  const carriers = job.carriers.map((c) => [c.key, new RegExp(c.pattern, 'i')]);
  const carrierOf = (name) => { for (const [k, re] of carriers) if (re.test(name)) return k; return ''; };
  process.stdout.write(JSON.stringify({
    prices: job.prices.map((p) => price(p, '¥')),
    numbers: job.numbers.map(group),
    marks: job.marks.map((m) => hasCurrency.test(m)),
    carriers: job.names.map(carrierOf),
    ratings: job.ratings.map((r) => r.toFixed(1).replace('.', ',')),
  }));
});
)JS";

TEST(PicksPeer, JavaScriptAgreesOnTheTables) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const std::vector<std::string> prices{"1,299", "12,50", "1,2345", "$19.99", "по запросу", "1.299,00", "1 299",
                                        "от 1 200", "1,299.50 CNY", "99 руб.", "USD 5", "≈ 300", "12.5.6", "0,5"};
  const std::vector<double> numbers{0, 7, 999, 1000, 1234567, 1234.5, 0.25, 12.001, 0.999, -1500, 1e9, 0.125, 2.675};
  const std::vector<std::string> marks{"¥", "￥12", "12 RMB", "cny", "Usd", "€", "руб", "РУБ", "yuan", "12", "Rubin", "元"};
  const std::vector<std::string> names{"СДЭК", "cdek express", "Почта России", "Russian Post", "SF Express", "sf-express",
                                       "顺丰速运", "Cainiao", "菜鸟", "JD", "京东物流", "jdx", "Boxberry", "DHL Express",
                                       "Upstate Express", "UPS Ground", "FedEx", "Fed Ex", "Курьер", "adhl", "ups-x"};
  const std::vector<double> ratings{4.25, 4.35, 4.45, 4.5, 4, 0.05, 4.95, 3.75};
  Json input = {{"prices", prices}, {"numbers", numbers}, {"marks", marks}, {"names", names}, {"ratings", ratings},
                {"carriers", Json::array()}};
  for (const KnownCarrier& c : knownCarriers())
    input["carriers"].push_back({{"key", c.key.toStdString()}, {"pattern", c.pattern.toStdString()}});
  const Json answer = peertest::runNode(node, kScript, input);
  ASSERT_TRUE(answer.is_object());
  for (std::size_t i = 0; i < prices.size(); ++i) {
    const auto ours = parsePrice(Json(prices[i]), QStringLiteral("¥"));
    const Json& theirs = answer["prices"][i];
    ASSERT_EQ(ours.has_value(), !theirs.is_null()) << prices[i];
    if (!ours) continue;
    EXPECT_EQ(ours->text.toStdString(), theirs["text"].get<std::string>()) << prices[i];
    if (theirs["value"].is_null()) EXPECT_FALSE(ours->value) << prices[i];
    else EXPECT_EQ(ours->value, theirs["value"].get<double>()) << prices[i];
  }
  for (std::size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(formatNumber(numbers[i]).toStdString(), answer["numbers"][i].get<std::string>()) << numbers[i];
  for (std::size_t i = 0; i < marks.size(); ++i)
    EXPECT_EQ(hasCurrency(QString::fromStdString(marks[i])), answer["marks"][i].get<bool>()) << marks[i];
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(knownCarrier(std::nullopt, QString::fromStdString(names[i])).value_or(QString()).toStdString(),
              answer["carriers"][i].get<std::string>())
        << names[i];
  for (std::size_t i = 0; i < ratings.size(); ++i)
    EXPECT_EQ(ratingText(ratings[i]).toStdString(), answer["ratings"][i].get<std::string>()) << ratings[i];
}

TEST(PicksPeer, CarrierTilesFollowFnv1aVectors) {
  // The published 32-bit FNV-1a values: "" 0x811c9dc5, "a" 0xe40c292c, "foobar" 0xbf9cf968.
  EXPECT_EQ(carrierTone(QString()), int(0x811c9dc5u % 4));
  EXPECT_EQ(carrierTone(QStringLiteral("a")), int(0xe40c292cu % 4));
  EXPECT_EQ(carrierTone(QStringLiteral("foobar")), int(0xbf9cf968u % 4));
  EXPECT_EQ(carrierTone(QStringLiteral("СДЭК")), carrierTone(QStringLiteral("СДЭК")));
}

}  // namespace
