#include "fake_admin_usage.h"

#include <QByteArray>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

#include "fake_admin.h"
#include "fake_reply.h"

namespace vtest {

namespace {

Reply detail(int status, const char* word) { return jsonReply(status, {{"detail", word}}); }

std::string textIn(const FakeJson& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double numIn(const FakeJson& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_number() ? it->get<double>() : 0.0;
}

double cents(double usd) { return std::round(usd * 100) / 100; }

double share(double part, double whole) { return whole > 0 ? std::round(part / whole * 1000) / 10 : 0.0; }

// The sums a row adds to.
struct Sums {
  double input = 0, output = 0, cached = 0, calls = 0, paid = 0, estimated = 0;
  double tokens() const { return input + output; }
  void add(const FakeJson& row) {
    input += numIn(row, "input");
    output += numIn(row, "output");
    cached += numIn(row, "cached");
    calls += numIn(row, "calls");
    paid += numIn(row, "cost_paid_usd");
    estimated += numIn(row, "cost_estimated_usd");
  }
  FakeJson json() const {
    return {{"tokens", tokens()},      {"input", input},
            {"output", output},        {"cached", cached},
            {"calls", calls},          {"cost_paid_usd", cents(paid)},
            {"cost_estimated_usd", cents(estimated)}};
  }
};

void merge(FakeJson& into, const Sums& sums) {
  const FakeJson add = sums.json();
  for (auto it = add.begin(); it != add.end(); ++it) into[it.key()] = it.value();
}

// The id segment at `at` of the path, decoded.
std::string segment(const std::string& path, std::size_t at) {
  std::size_t from = 1;
  for (std::size_t i = 0; i < at; ++i) {
    from = path.find('/', from);
    if (from == std::string::npos) return {};
    ++from;
  }
  const std::size_t end = path.find('/', from);
  const std::string raw = path.substr(from, end == std::string::npos ? std::string::npos : end - from);
  return QByteArray::fromPercentEncoding(QByteArray::fromStdString(raw)).toStdString();
}

bool scopeWord(const std::string& s) { return s == "shared" || s == "personal" || s == "sponsored" || s == "all"; }

}  // namespace

FakeAdminUsage::FakeAdminUsage(FakeAuth& auth) {
  for (const char* route : {kOverview, kUser}) {
    const std::string r = route;
    const auto space = r.find(' ');
    auth.protectedRoute(r.substr(0, space), r.substr(space + 1),
                        [this, r](const RecordedRequest& req, const std::string& login) {
                          std::chrono::milliseconds delay{0};
                          {
                            std::lock_guard lock(_mu);
                            _queries[r].push_back(req.query);
                            if (r == kUser) _askedUsers.push_back(segment(req.path, 3));
                            if (!_admins.count(login)) return detail(403, "admin_required");
                            if (auto d = _delays.find(r); d != _delays.end()) delay = d->second;
                          }
                          enter(r);
                          std::optional<Reply> failed = failure(r);
                          Reply reply = failed ? *failed : handle(r, req);
                          reply.delayBefore = delay;
                          return finish(r, std::move(reply));
                        });
  }
}

FakeAdminUsage::~FakeAdminUsage() { releaseAll(); }

void FakeAdminUsage::setAdmins(std::set<std::string> logins) {
  std::lock_guard lock(_mu);
  _admins = std::move(logins);
}
void FakeAdminUsage::setUsers(FakeJson users) {
  std::lock_guard lock(_mu);
  _users = std::move(users);
}
void FakeAdminUsage::setRows(FakeJson rows) {
  std::lock_guard lock(_mu);
  _rows = std::move(rows);
}
void FakeAdminUsage::setAnswer(const std::string& route, std::optional<FakeJson> body) {
  std::lock_guard lock(_mu);
  if (body)
    _answers[route] = std::move(*body);
  else
    _answers.erase(route);
}
void FakeAdminUsage::setDelay(const std::string& route, std::chrono::milliseconds delay) {
  std::lock_guard lock(_mu);
  _delays[route] = delay;
}
int FakeAdminUsage::requests(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _queries.find(route);
  return it == _queries.end() ? 0 : int(it->second.size());
}
std::vector<std::string> FakeAdminUsage::queries(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _queries.find(route);
  return it == _queries.end() ? std::vector<std::string>() : it->second;
}
std::vector<std::string> FakeAdminUsage::askedUsers() const {
  std::lock_guard lock(_mu);
  return _askedUsers;
}

Reply FakeAdminUsage::handle(const std::string& route, const RecordedRequest& req) {
  const QUrlQuery q(QString::fromStdString(req.query));
  bool ok = false;
  const int days = q.queryItemValue(QStringLiteral("days")).toInt(&ok);
  if (!ok || days < 0 || days > 3650) return detail(400, "invalid_days");
  const std::string scope = q.queryItemValue(QStringLiteral("scope")).toStdString();
  if (!scopeWord(scope)) return detail(400, "invalid_scope");
  std::lock_guard lock(_mu);
  if (auto it = _answers.find(route); it != _answers.end()) return jsonReply(200, it->second);
  if (route == kOverview) return jsonReply(200, overview(days, scope));
  return jsonReply(200, userUsage(segment(req.path, 3), days));
}

FakeJson FakeAdminUsage::person(const std::string& id) const {
  for (const auto& u : _users)
    if (u.is_object() && textIn(u, "id") == id)
      return {{"user_id", id},
              {"display_name", textIn(u, "display_name")},
              {"username", textIn(u, "username")},
              {"active", u.value("active", true)},
              {"role", u.value("role", std::string("user"))}};
  return {{"user_id", id}, {"display_name", ""}, {"username", id}, {"active", true}, {"role", "user"}};
}

FakeJson FakeAdminUsage::overview(int days, const std::string& scope) const {
  const auto inPeriod = [days](const FakeJson& row) { return days == 0 || numIn(row, "days_ago") < days; };
  Sums total;
  std::map<std::string, Sums> byScope;
  // Models and users in the order they first appear, sums per pair.
  std::vector<std::string> modelOrder, userOrder;
  std::map<std::string, Sums> byModel, byUser;
  std::map<std::pair<std::string, std::string>, Sums> pair;
  std::map<std::string, FakeJson> modelInfo;
  std::map<std::string, std::set<std::string>> fundings;
  for (const auto& row : _rows) {
    if (!row.is_object() || !inPeriod(row)) continue;
    const std::string rowScope = textIn(row, "scope");
    byScope[rowScope].add(row);
    fundings[textIn(row, "model")].insert(rowScope);
    if (scope != "all" && rowScope != scope) continue;
    const std::string model = textIn(row, "model"), user = textIn(row, "user_id");
    total.add(row);
    if (!byModel.count(model)) modelOrder.push_back(model);
    if (!byUser.count(user)) userOrder.push_back(user);
    byModel[model].add(row);
    byUser[user].add(row);
    pair[{model, user}].add(row);
    modelInfo[model] = {{"model", model}, {"provider", textIn(row, "provider")}, {"label", textIn(row, "label")}};
  }
  const auto heavier = [](const std::map<std::string, Sums>& sums) {
    return [&sums](const std::string& a, const std::string& b) { return sums.at(a).tokens() > sums.at(b).tokens(); };
  };
  std::stable_sort(modelOrder.begin(), modelOrder.end(), heavier(byModel));
  std::stable_sort(userOrder.begin(), userOrder.end(), heavier(byUser));

  FakeJson models = FakeJson::array();
  for (const auto& m : modelOrder) {
    FakeJson entry = modelInfo[m];
    merge(entry, byModel[m]);
    const auto& f = fundings[m];
    if (f.count("sponsored") && f.size() == 1) entry["funding"] = "sponsored";
    else if (f.count("personal")) entry["funding"] = f.size() == 1 ? "personal" : "mixed";
    else entry["funding"] = "shared";
    FakeJson users = FakeJson::array();
    for (const auto& u : userOrder) {
      auto it = pair.find({m, u});
      if (it == pair.end()) continue;
      FakeJson ue = person(u);
      merge(ue, it->second);
      ue["share_percent"] = share(it->second.tokens(), byModel[m].tokens());
      users.push_back(ue);
    }
    entry["users"] = users;
    models.push_back(entry);
  }
  FakeJson users = FakeJson::array();
  for (const auto& u : userOrder) {
    FakeJson entry = person(u);
    merge(entry, byUser[u]);
    entry["share_percent"] = share(byUser[u].tokens(), total.tokens());
    FakeJson list = FakeJson::array();
    for (const auto& m : modelOrder) {
      auto it = pair.find({m, u});
      if (it == pair.end()) continue;
      FakeJson me = modelInfo[m];
      merge(me, it->second);
      me["model_total_tokens"] = byModel[m].tokens();
      me["share_percent"] = share(it->second.tokens(), byModel[m].tokens());
      list.push_back(me);
    }
    entry["models"] = list;
    users.push_back(entry);
  }
  FakeJson totals = total.json();
  totals["users_count"] = userOrder.size();
  totals["models_count"] = modelOrder.size();
  FakeJson scopes = FakeJson::object();
  for (const char* word : {"personal", "shared", "sponsored"})
    if (auto it = byScope.find(word); it != byScope.end()) {
      FakeJson s = it->second.json();
      scopes[word] = {{"tokens", s["tokens"]}, {"calls", s["calls"]},
                      {"cost_paid_usd", s["cost_paid_usd"]}, {"cost_estimated_usd", s["cost_estimated_usd"]}};
    }
  return {{"totals", totals}, {"models", models}, {"users", users}, {"scopes", scopes}, {"scope", scope}};
}

FakeJson FakeAdminUsage::userUsage(const std::string& id, int days) const {
  Sums mine, all;
  std::vector<std::string> order;
  std::map<std::string, Sums> byModel, modelAll;
  std::map<std::string, FakeJson> info;
  for (const auto& row : _rows) {
    if (!row.is_object() || (days != 0 && numIn(row, "days_ago") >= days)) continue;
    const std::string model = textIn(row, "model");
    all.add(row);
    modelAll[model].add(row);
    if (textIn(row, "user_id") != id) continue;
    mine.add(row);
    if (!byModel.count(model)) order.push_back(model);
    byModel[model].add(row);
    info[model] = {{"model", model}, {"provider", textIn(row, "provider")}, {"label", textIn(row, "label")}};
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](const std::string& a, const std::string& b) { return byModel[a].tokens() > byModel[b].tokens(); });
  FakeJson models = FakeJson::array();
  for (const auto& m : order) {
    FakeJson e = info[m];
    merge(e, byModel[m]);
    e["model_total_tokens"] = modelAll[m].tokens();
    e["share_percent"] = share(byModel[m].tokens(), modelAll[m].tokens());
    models.push_back(e);
  }
  FakeJson totals = mine.json();
  totals["share_percent"] = share(mine.tokens(), all.tokens());
  return {{"totals", totals}, {"models", models}};
}

void seedDemoAdminUsage(FakeAdminUsage& usage, const FakeAdmin& admin) {
  usage.setAdmins({"anna"});
  FakeJson people = admin.users();
  people.push_back({{"id", "fed-lena"},
                    {"username", "lena@partner.example"},
                    {"display_name", "Елена Гостева"},
                    {"role", "user"},
                    {"active", true}});
  usage.setUsers(people);

  struct Model {
    const char* id;
    const char* provider;
    const char* label;
    double inPrice, outPrice;  // dollars per million tokens
  };
  const Model models[] = {
      {"claude-opus-4", "claude", "Claude Opus 4", 15, 75},
      {"claude-sonnet-4", "claude", "Claude Sonnet 4", 3, 15},
      {"gpt-5", "chatgpt", "GPT-5", 1.25, 10},
      {"gpt-5-mini", "chatgpt", "GPT-5 mini", 0.25, 2},
      {"gemini-2.5-pro", "gemini", "Gemini 2.5 Pro", 1.25, 10},
      {"glm-4.6", "zai", "GLM-4.6", 0.6, 2.2},
      {"kimi-k2", "kimi", "Kimi K2", 0.6, 2.5},
      {"openrouter/deepseek/deepseek-chat-v3", "openrouter", "DeepSeek V3", 0.3, 0.9},
      {"grok-4", "grok", "Grok 4", 3, 15},
  };
  // Who calls what, how often on an average day, and how it is paid.
  struct Habit {
    const char* user;
    int model;
    const char* scope;
    double callsPerDay;
  };
  const Habit habits[] = {
      {"u-anna", 0, "shared", 14},     {"u-anna", 2, "shared", 9},       {"u-anna", 7, "personal", 6},
      {"u-petr", 1, "shared", 22},     {"u-petr", 2, "shared", 11},      {"u-petr", 5, "personal", 4},
      {"u-olga", 4, "shared", 8},      {"u-olga", 3, "shared", 17},      {"u-dima", 0, "shared", 5},
      {"u-dima", 1, "shared", 12},     {"u-dima", 6, "personal", 7},     {"u-dima", 8, "personal", 2},
      {"u-irina", 2, "shared", 3},     {"u-sergey", 1, "shared", 6},     {"u-sergey", 4, "personal", 3},
      {"u-max", 3, "shared", 4},       {"u-ci", 3, "shared", 30},        {"fed-lena", 1, "sponsored", 3},
      {"fed-lena", 2, "sponsored", 2},
  };
  // A fixed sequence, so the statistics read the same at every start.
  std::uint32_t seed = 20260102;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24);
  };
  FakeJson rows = FakeJson::array();
  for (const Habit& h : habits) {
    const Model& m = models[h.model];
    for (int day = 0; day < 60; ++day) {
      // Irina was switched off 40 days ago; the guest came a fortnight ago.
      if (std::string(h.user) == "u-irina" && day < 40) continue;
      if (std::string(h.user) == "fed-lena" && day > 14) continue;
      const double weekday = (day % 7 == 5 || day % 7 == 6) ? 0.35 : 1.0;
      const double calls = std::floor(h.callsPerDay * weekday * (0.4 + 1.2 * next()));
      if (calls <= 0) continue;
      const double input = std::round(calls * (1800 + 5200 * next()));
      const double output = std::round(calls * (350 + 900 * next()));
      const double cached = std::round(input * 0.45 * next());
      const double cost = (input - cached) / 1e6 * m.inPrice + cached / 1e6 * m.inPrice * 0.1 + output / 1e6 * m.outPrice;
      FakeJson row = {{"user_id", h.user}, {"model", m.id},   {"provider", m.provider}, {"label", m.label},
                      {"scope", h.scope},  {"days_ago", day}, {"input", input},         {"output", output},
                      {"cached", cached},  {"calls", calls}};
      row["cost_paid_usd"] = std::string(h.scope) == "shared" ? 0.0 : cost;
      row["cost_estimated_usd"] = std::string(h.scope) == "shared" ? cost : 0.0;
      rows.push_back(row);
    }
  }
  usage.setRows(rows);
}

}  // namespace vtest
