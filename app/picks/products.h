#pragma once

// Shopping picks of replies: the "velmora-products" block (products found in
// online shops with prices, ratings, technical details and links), the text
// routines every product view shares (prices, numbers, ratings, the
// marketplace a link comes from) and the best values of a comparison.
// Model only: core and Qt Core.

#include <QString>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/json.h"

namespace picks {

// Marketplace hosts a product link is recognised by; a host matches a domain
// when it equals it or ends with "." and the domain. Tried in this order.
struct MarketplaceDomains {
  QString platform;
  std::vector<QString> domains;
};
const std::vector<MarketplaceDomains>& marketplaceDomains();

struct Price {
  QString text;                  // with its currency
  std::optional<double> value;   // none: no readable number in the text
};

struct Product {
  QString name;
  std::optional<QString> image, price, oldPrice, shop, sales, url;
  std::optional<double> priceValue;
  QString platform = QStringLiteral("other");  // taobao, tmall, jd, pdd, 1688, other
  QString currency = QStringLiteral("¥");
  std::optional<double> rating;  // 0..5
  std::vector<std::pair<QString, QString>> specs;  // at most 12
  std::vector<QString> badges;                     // at most 3

  static std::optional<Product> parse(const Json& value);
};

struct ProductsBlock {
  std::optional<QString> title;
  bool compare = false;
  std::vector<Product> items;  // 1..20

  static std::optional<ProductsBlock> parse(const QString& body);
  bool canCompare() const;
};

// The price of a JSON value in `currency`, or none when it is unusable.
std::optional<Price> parsePrice(const Json& value, const QString& currency);
// Whole, or two decimals without trailing zeros; no-break space groups, a
// decimal comma, "-" for negatives ("1 234,5").
QString formatNumber(double x);
// One decimal with a comma ("4,5").
QString ratingText(double x);
// The amount with its currency: a word after it ("500 руб"), a sign before it ("¥500").
QString withCurrency(const QString& currency, const QString& amount);
// Whether a price text names a currency itself.
bool hasCurrency(const QString& text);
// The platform word of "platform", else of the link's host; "other" when neither tells.
QString platformOf(const Json* value, const std::optional<QString>& url);

// "Taobao", "Tmall", "JD", "Pinduoduo", "1688"; empty for "other".
QString platformLabel(const QString& platform);
// The sales text as a line: a count as "12 000 продано"; another text unchanged
// when it already says sold, else with " продано".
QString salesText(const QString& sales);
// The count a sales text gives ("已售 8000" → "8 000"), grouped; none for other words.
std::optional<QString> salesCount(const QString& sales);
// The chat request that asks to watch the product's price.
QString watchText(const Product& product);

// The positions of the best price (lowest, one currency, all priced) and the
// best rating (highest); ties all marked, all equal none.
struct BestOf {
  std::set<int> price, rating;
};
BestOf bestOf(const std::vector<const Product*>& products);
// The positions whose value is best; fewer than two values, or all equal: none.
std::set<int> pickBest(const std::vector<std::optional<double>>& values, bool lowest);

// How the card lays products out at a width: 0 a sideways ribbon, else the grid's columns.
int productColumns(qreal width);

// The first positions the comparison shows: products with specs (all when
// fewer than two have them), at most four.
std::vector<int> initialPicks(const std::vector<Product>& items);
// Toggles `i` in `picked` (kept 2..4, ascending); false when it may not change.
bool togglePick(std::vector<int>& picked, int i);

// The comparison's rows: a label and one optional value per compared product.
struct CompareLine {
  QString label;
  std::vector<std::optional<QString>> values;
  enum class Mark { none, price, rating } mark = Mark::none;
};
std::vector<CompareLine> compareLines(const std::vector<const Product*>& products);

}  // namespace picks
