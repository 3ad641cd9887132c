#include "stat_cards/view_model.h"

#include <QRegularExpression>

#include "core/js_text.h"
#include "core/safe_url.h"
#include "core/text_cut.h"
#include "stat_cards/figure_text.h"

namespace stat_cards {

namespace {

// A block-wide limit was broken.
struct Fail {};

struct Reader {
  int count = 0;

  std::vector<ViewNode> nodes(const Json* value, int depth, bool inAccordion) {
    std::vector<ViewNode> out;
    if (!value || !value->is_array()) return out;
    for (const Json& entry : *value) {
      if (!entry.is_object()) continue;
      if (++count > 80 || depth > 3) throw Fail{};
      if (auto n = node(entry, depth, inAccordion)) out.push_back(std::move(*n));
    }
    return out;
  }

  std::optional<ViewNode> node(const Json& o, int depth, bool inAccordion) {
    const Json* typeValue = jsonFind(o, "type");
    if (!typeValue || !typeValue->is_string()) return std::nullopt;
    ViewNode n;
    n.type = QString::fromStdString(typeValue->get<std::string>());
    static const Json kEmpty = Json::array();
    const Json* itemsValue = jsonFind(o, "items");
    const Json& items = itemsValue && itemsValue->is_array() ? *itemsValue : kEmpty;
    const auto first = [&](std::size_t k) { return std::min(k, items.size()); };
    const QString& t = n.type;
    if (t == QLatin1String("stats")) {
      for (std::size_t i = 0; i < first(8); ++i)
        if (auto s = StatItem::parse(items[i])) n.stats.push_back(std::move(*s));
      if (n.stats.empty()) return std::nullopt;
    } else if (t == QLatin1String("chart")) {
      const Json* chart = jsonFind(o, "chart");
      if (!chart || !chart->is_object()) return std::nullopt;
      auto spec = charts::ChartSpec::parse(*chart);
      if (!spec) return std::nullopt;
      n.chart = std::make_shared<const charts::ChartSpec>(std::move(*spec));
    } else if (t == QLatin1String("table")) {
      const Json* cols = jsonFind(o, "columns");
      if (cols && cols->is_array())
        for (std::size_t i = 0; i < std::min<std::size_t>(8, cols->size()); ++i)
          if (auto c = cutText(&(*cols)[i], 60)) n.columns.push_back(*c);
      const Json* rows = jsonFind(o, "rows");
      if (rows && rows->is_array())
        for (std::size_t i = 0; i < std::min<std::size_t>(50, rows->size()); ++i) {
          const Json& row = (*rows)[i];
          if (!row.is_array()) continue;
          std::vector<QString> cells;
          for (std::size_t c = 0; c < n.columns.size(); ++c) cells.push_back(c < row.size() ? viewScalar(row[c]) : QString());
          n.rows.push_back(std::move(cells));
        }
      if (n.columns.empty() || n.rows.empty()) return std::nullopt;
    } else if (t == QLatin1String("text")) {
      n.text = cutText(o, "text", 2000);
      if (!n.text) return std::nullopt;
    } else if (t == QLatin1String("list")) {
      for (std::size_t i = 0; i < first(20); ++i)
        if (auto s = cutText(&items[i], 300)) n.items.push_back(*s);
      const Json* ordered = jsonFind(o, "ordered");
      n.ordered = ordered && ordered->is_boolean() && ordered->get<bool>();
      if (n.items.empty()) return std::nullopt;
    } else if (t == QLatin1String("kv")) {
      for (std::size_t i = 0; i < first(20); ++i) {
        const Json& e = items[i];
        if (!e.is_object()) continue;
        const auto label = cutText(e, "label", 60);
        std::optional<QString> value;
        if (const Json* v = jsonFind(e, "value")) {
          if (v->is_string()) value = cutString(QString::fromStdString(v->get<std::string>()), 200);
          else if (v->is_number() || v->is_boolean()) value = viewScalar(*v);
        }
        if (label && value && !value->isEmpty()) n.pairs.push_back({*label, *value});
      }
      if (n.pairs.empty()) return std::nullopt;
    } else if (t == QLatin1String("badges")) {
      static const QStringList tones{QStringLiteral("good"), QStringLiteral("bad"), QStringLiteral("warn"),
                                     QStringLiteral("info"), QStringLiteral("neutral")};
      for (std::size_t i = 0; i < first(12); ++i) {
        const Json& e = items[i];
        if (!e.is_object()) continue;
        const auto text = cutText(e, "text", 40);
        if (!text) continue;
        const QString tone = jsonText(e, "tone");
        n.badges.push_back({*text, tones.contains(tone) ? tone : QStringLiteral("neutral")});
      }
      if (n.badges.empty()) return std::nullopt;
    } else if (t == QLatin1String("progress")) {
      n.label = cutText(o, "label", 80);
      const auto value = finiteNumber(o, "value");
      const Json* max = jsonFind(o, "max");
      if (max && !max->is_null()) {
        const auto m = finiteNumber(max);
        if (!m || *m <= 0) return std::nullopt;
        n.max = *m;
      }
      if (!n.label || !value) return std::nullopt;
      n.value = *value;
    } else if (t == QLatin1String("accordion")) {
      n.title = cutText(o, "title", 80);
      if (!n.title || inAccordion) return std::nullopt;
      n.children = nodes(itemsValue, depth + 1, true);
      if (n.children.empty()) return std::nullopt;
    } else if (t == QLatin1String("grid")) {
      n.children = nodes(itemsValue, depth + 1, inAccordion);
      const Json* cols = jsonFind(o, "columns");
      n.gridColumns = cols && cols->is_number() && cols->get<double>() == 3 ? 3 : 2;
      if (n.children.empty()) return std::nullopt;
    } else if (t == QLatin1String("actions")) {
      for (const Json& e : items) {
        if (n.actions.size() == 6) break;
        if (!e.is_object()) continue;
        const auto label = cutText(e, "label", 40);
        if (!label) continue;
        ViewAction a{*label, {}, {}, {}};
        if (const Json* url = jsonFind(e, "url")) {
          a.url = viewUrl(*url);
          if (!a.url) continue;
        } else if (jsonFind(e, "copy")) {
          a.copy = cutText(e, "copy", 2000);
          if (!a.copy) continue;
        } else if (const Json* send = jsonFind(e, "send")) {
          if (!send->is_string() || jsTrim(QString::fromStdString(send->get<std::string>())).size() > 500) continue;
          a.send = cutText(send, 500);
          if (!a.send) continue;
        } else {
          continue;
        }
        n.actions.push_back(std::move(a));
      }
      if (n.actions.empty()) return std::nullopt;
    } else if (t == QLatin1String("image")) {
      const Json* url = jsonFind(o, "url");
      n.url = url ? viewUrl(*url) : std::nullopt;
      if (!n.url) return std::nullopt;
      n.caption = cutText(o, "caption", 200);
    } else {
      return std::nullopt;
    }
    return n;
  }
};

}  // namespace

const QRegularExpression& viewUrlOkRegex() {
  // As a script engine reads it: "." stops at line ends, "$" only at the end.
  static const QRegularExpression ok(
      QStringLiteral("^https://[A-Za-z0-9_.-]+(?::[0-9]{1,5})?(?:[/?#][^\\n\\r\\x{2028}\\x{2029}]*)?\\z"));
  return ok;
}

const QRegularExpression& viewUrlBadRegex() {
  static const QRegularExpression bad(QString::fromLatin1(kUrlBadScript));
  return bad;
}

std::optional<QString> viewUrl(const QString& s) {
  const QRegularExpression &ok = viewUrlOkRegex(), &bad = viewUrlBadRegex();
  if (s.size() > 2000 || hasUnsafeUrlChars(s) || bad.match(s).hasMatch() || !ok.match(s).hasMatch())
    return std::nullopt;
  return s;
}

std::optional<QString> viewUrl(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return viewUrl(QString::fromStdString(value.get<std::string>()));
}

QString viewScalar(const Json& v) {
  QString s;
  if (v.is_string()) s = jsTrim(QString::fromStdString(v.get<std::string>()));
  else if (v.is_boolean()) s = v.get<bool>() ? QStringLiteral("да") : QStringLiteral("нет");
  else if (v.is_number_integer()) s = QString::fromStdString(v.dump());
  else if (v.is_number_float()) s = numberText(v.get<double>());
  s = cutWithEllipsis(s, 200);
  return s;
}

std::optional<ViewBlock> ViewBlock::parse(const QString& body) {
  const Json doc = jsonParseOrDiscarded(body);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  ViewBlock block;
  Reader reader;
  try {
    const Json* tabs = jsonFind(doc, "tabs");
    if (tabs && tabs->is_array() && !tabs->empty()) {
      if (tabs->size() > 6) return std::nullopt;
      for (const Json& entry : *tabs) {
        if (!entry.is_object()) continue;
        ViewTab tab{cutText(entry, "label", 40), reader.nodes(jsonFind(entry, "items"), 1, false)};
        if (tab.label && !tab.nodes.empty()) block.tabs.push_back(std::move(tab));
      }
    }
    ViewTab top{std::nullopt, reader.nodes(jsonFind(doc, "items"), 1, false)};
    if (!top.nodes.empty()) block.tabs.push_back(std::move(top));
  } catch (const Fail&) {
    // A block of another shape is no card; the reply shows it as text.
    return std::nullopt;
  }
  if (block.tabs.empty()) return std::nullopt;
  block.title = cutText(doc, "title", 120);
  block.subtitle = cutText(doc, "subtitle", 200);
  return block;
}

}  // namespace stat_cards
