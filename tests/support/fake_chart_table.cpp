#include "fake_chart_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace vtest {

namespace {

using J = nlohmann::ordered_json;
using Row = std::vector<std::string>;

constexpr std::size_t kMostRows = 500;

const J* find(const J& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::string textOf(const J& v, const char* key) {
  const J* f = find(v, key);
  return f && f->is_string() ? f->get<std::string>() : "";
}

// A number with a decimal comma and at most two decimals.
std::string number(double v) {
  if (!std::isfinite(v)) return "—";
  char buf[64];
  if (std::fabs(v - std::round(v)) < 1e-9 && std::fabs(v) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
  }
  return buf;
}

// A cell: "|" escaped, line breaks made spaces.
std::string cell(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n' || c == '\r') out += ' ';
    else if (c == '|') out += "\\|";
    else out += c;
  }
  return out.empty() ? " " : out;
}

std::string scalar(const J& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return number(v.get<double>());
  return "—";
}

struct Units {
  std::string suffix;
  std::string of(const J& v) const { return v.is_number() ? number(v.get<double>()) + suffix : "—"; }
};

Units unitsOf(const J& chart) {
  const J* y = find(chart, "y");
  Units u;
  if (const std::string unit = y ? textOf(*y, "unit") : ""; !unit.empty()) u.suffix = unit == "%" ? "%" : " " + unit;
  else if (y && textOf(*y, "format") == "percent") u.suffix = "%";
  return u;
}

std::string table(const Row& head, const std::vector<Row>& rows) {
  std::string out = "|";
  for (const auto& h : head) out += " " + cell(h) + " |";
  out += "\n|";
  for (std::size_t i = 0; i < head.size(); ++i) out += i == 0 ? " --- |" : " ---: |";
  for (const Row& r : rows) {
    out += "\n|";
    for (std::size_t i = 0; i < head.size(); ++i) out += " " + cell(i < r.size() ? r[i] : "") + " |";
  }
  return out + "\n";
}

std::vector<const J*> seriesOf(const J& chart) {
  std::vector<const J*> out;
  if (const J* s = find(chart, "series"); s && s->is_array())
    for (const J& one : *s)
      if (const J* data = find(one, "data"); data && data->is_array()) out.push_back(&one);
  return out;
}

std::string seriesName(const J& s, std::size_t i, std::size_t count) {
  const std::string name = textOf(s, "name");
  if (!name.empty()) return name;
  return count == 1 ? "Значение" : "Ряд " + std::to_string(i + 1);
}

std::string candles(const J& chart, const J& series) {
  const Units u = unitsOf(chart);
  bool volume = false;
  std::vector<Row> rows;
  for (const J& c : series["data"]) {
    if (!c.is_array() || c.size() < 5 || rows.size() >= kMostRows) continue;
    Row r{scalar(c[0])};
    for (std::size_t k = 1; k < 5; ++k) r.push_back(u.of(c[k]));
    if (c.size() > 5 && c[5].is_number()) {
      volume = true;
      r.push_back(number(c[5].get<double>()));
    }
    rows.push_back(std::move(r));
  }
  Row head{"Дата", "Открытие", "Максимум", "Минимум", "Закрытие"};
  if (volume) head.push_back("Объём");
  return table(head, rows);
}

std::string points(const J& chart, const std::vector<const J*>& series) {
  const J* x = find(chart, "x");
  const J* y = find(chart, "y");
  const std::string xl = x ? textOf(*x, "label") : "", yl = y ? textOf(*y, "label") : "";
  std::vector<Row> rows;
  for (std::size_t i = 0; i < series.size(); ++i)
    for (const J& p : (*series[i])["data"])
      if (p.is_array() && p.size() >= 2 && rows.size() < kMostRows)
        rows.push_back({seriesName(*series[i], i, series.size()), scalar(p[0]), scalar(p[1])});
  return table({"Ряд", xl.empty() ? "x" : xl, yl.empty() ? "y" : yl}, rows);
}

std::string byCategory(const J& chart, const std::vector<const J*>& series) {
  const Units u = unitsOf(chart);
  const J* x = find(chart, "x");
  const J* cats = x ? find(*x, "categories") : nullptr;
  std::size_t n = cats && cats->is_array() ? cats->size() : 0;
  for (const J* s : series) n = std::max(n, (*s)["data"].size());
  n = std::min(n, kMostRows);
  const bool waterfall = textOf(chart, "type") == "waterfall";
  std::set<std::size_t> totals;
  if (const J* t = find(chart, "totals"); waterfall && t && t->is_array())
    for (const J& v : *t)
      if (v.is_number() && v.get<double>() >= 0 && v.get<double>() < double(n) && std::floor(v.get<double>()) == v.get<double>())
        totals.insert(std::size_t(v.get<double>()));
  Row head{x && !textOf(*x, "label").empty() ? textOf(*x, "label") : ""};
  for (std::size_t i = 0; i < series.size(); ++i) head.push_back(seriesName(*series[i], i, series.size()));
  std::vector<Row> rows;
  double sum = 0;
  for (std::size_t r = 0; r < n; ++r) {
    Row row{cats && cats->is_array() && r < cats->size() ? scalar((*cats)[r]) : std::to_string(r + 1)};
    for (const J* s : series) {
      const J& data = (*s)["data"];
      const J v = r < data.size() ? data[r] : J();
      if (waterfall && totals.count(r)) {
        row.push_back(u.of(J(sum)));
      } else {
        if (waterfall && v.is_number()) sum += v.get<double>();
        row.push_back(u.of(v));
      }
    }
    rows.push_back(std::move(row));
  }
  return table(head, rows);
}

std::string chartTable(const std::string& body) {
  const J chart = J::parse(body, nullptr, false);
  const std::vector<const J*> series = seriesOf(chart);
  if (!chart.is_object() || series.empty()) return "*График без данных*\n";
  std::string out;
  if (const std::string title = textOf(chart, "title"); !title.empty()) out += "**" + title + "**\n\n";
  std::string type = textOf(chart, "type");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const J& first = (*series[0])["data"];
  const bool paired = !first.empty() && first[0].is_array();
  if (type == "candlestick") return out + candles(chart, *series[0]);
  if (paired) return out + points(chart, series);
  return out + byCategory(chart, series);
}

std::string trimmed(const std::string& line) {
  const auto a = line.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return line.substr(a, line.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

std::string chartsAsTables(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (trimmed(line) != "```velmora-chart") {
      out += line;
      if (end < text.size()) out += '\n';
      at = end + 1;
      continue;
    }
    // The body runs to the closing fence, or to the end of an unclosed block.
    std::string body;
    std::size_t next = end + 1;
    while (next < text.size()) {
      std::size_t stop = text.find('\n', next);
      if (stop == std::string::npos) stop = text.size();
      const std::string inner = text.substr(next, stop - next);
      next = stop + 1;
      if (trimmed(inner) == "```") break;
      body += inner + '\n';
    }
    // Blank lines around the table keep the text next to it out of its rows.
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty() && out.size() >= 2 && out[out.size() - 2] != '\n') out += '\n';
    out += chartTable(body);
    if (next < text.size()) out += '\n';
    at = next;
  }
  return out;
}

}  // namespace vtest
