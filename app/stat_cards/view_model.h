#pragma once

// The summary-screen block's model: a JSON body read into tabs of typed
// nodes (figures, a chart, a table, text, lists, key–value rows, badges,
// progress bars, collapsible sections, grids, actions and pictures) with
// every limit and cut. A body that breaks a block-wide limit gives no block;
// a node that breaks its own rules is dropped.

#include <QRegularExpression>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "charts/chart_data.h"
#include "core/json.h"
#include "stat_cards/stats.h"

namespace stat_cards {

struct ViewKv {
  QString label, value;
};
struct ViewBadge {
  QString text, tone;  // tone: good, bad, warn, info, neutral
};
struct ViewAction {
  QString label;
  std::optional<QString> url, copy, send;  // exactly one is set
};

struct ViewNode {
  QString type;
  std::vector<StatItem> stats;
  std::shared_ptr<const charts::ChartSpec> chart;
  std::vector<QString> columns;
  std::vector<std::vector<QString>> rows;
  std::optional<QString> text, label, title, url, caption;
  std::vector<QString> items;
  bool ordered = false;
  std::vector<ViewKv> pairs;
  std::vector<ViewBadge> badges;
  double value = 0, max = 100;
  std::vector<ViewNode> children;
  int gridColumns = 2;
  std::vector<ViewAction> actions;
};

struct ViewTab {
  std::optional<QString> label;  // none: the tab of the top-level items
  std::vector<ViewNode> nodes;
};

struct ViewBlock {
  std::optional<QString> title, subtitle;
  std::vector<ViewTab> tabs;  // 1..7
  static std::optional<ViewBlock> parse(const QString& body);
};

// The address patterns as a script engine reads them (the peers run these).
inline constexpr const char* kUrlOkScript = R"(^https://[A-Za-z0-9_.-]+(?::[0-9]{1,5})?(?:[/?#].*)?$)";
inline constexpr const char* kUrlBadScript = R"(["<>\\^`{}|])";

const QRegularExpression& viewUrlOkRegex();
const QRegularExpression& viewUrlBadRegex();

// The value itself when it is an acceptable https picture or link address.
std::optional<QString> viewUrl(const Json& value);
std::optional<QString> viewUrl(const QString& value);
// The display text of a JSON scalar (table cells, key–value values).
QString viewScalar(const Json& value);

}  // namespace stat_cards
