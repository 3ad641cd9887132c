#include "fake_chats.h"
#include "fake_reply.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_map>

namespace vtest {

namespace {

std::string percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

bool belongs(const std::string& scope, const FakeJson& row) {
  const bool archived = row.value("archived", false) == true;
  if (scope == "archive") return archived;
  if (archived) return false;
  if (scope == "all") return true;
  if (scope == "top") return row.value("pinned_top", false) == true;
  const FakeJson project = row.contains("project_id") ? row["project_id"] : FakeJson();
  if (scope == "unfiled") return project.is_null();
  return project.is_string() && "project:" + project.get<std::string>() == scope;
}

// A message's "seq"; 0 when it has none that is a number.
long long seqOf(const FakeJson& m) {
  if (!m.is_object()) return 0;
  auto it = m.find("seq");
  if (it == m.end()) return 0;
  if (it->is_number_unsigned())
    return (long long)std::min<unsigned long long>(it->get<unsigned long long>(), std::numeric_limits<long long>::max());
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    return std::isfinite(d) && std::fabs(d) < 9e18 ? (long long)d : 0;
  }
  return 0;
}

}  // namespace

std::multimap<std::string, std::string> queryParams(const std::string& rawQuery) {
  std::multimap<std::string, std::string> out;
  std::size_t start = 0;
  while (start < rawQuery.size()) {
    auto end = rawQuery.find('&', start);
    if (end == std::string::npos) end = rawQuery.size();
    auto part = rawQuery.substr(start, end - start);
    auto eq = part.find('=');
    if (!part.empty())
      out.emplace(percentDecode(part.substr(0, eq)),
                  eq == std::string::npos ? std::string() : percentDecode(part.substr(eq + 1)));
    start = end + 1;
  }
  return out;
}

std::string queryParam(const RecordedRequest& req, const std::string& name) {
  auto params = queryParams(req.query);
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

FakeChats::FakeChats(FakeServer& server, FakeAuth& auth) : _auth(auth), _server(server) {
  _auth.protectedRoute("GET", "/v1/me", [this](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    // Unset: the signed-in user's bare record; anything set goes out as it is.
    FakeJson me = _me.is_null() ? FakeJson{{"id", user}} : _me;
    return answer("/v1/me", me);
  });
  _auth.protectedRoute("GET", "/v1/threads", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    const bool archived = queryParam(req, "archived") == "true";
    FakeJson out = FakeJson::array();
    for (const auto& row : _threads)
      if (belongs(archived ? "archive" : "all", row)) out.push_back(row);
    return answer("/v1/threads", out);
  });
  _auth.protectedRoute("GET", "/v1/threads/page",
                       [this](const RecordedRequest& req, const std::string&) {
                         std::lock_guard lock(_mu);
                         return page(req);
                       });
  _auth.protectedRoute("GET", "/v1/projects", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    if (queryParam(req, "archived") == "true") return answer("/v1/projects", _archivedProjects);
    return answer("/v1/projects", _projects);
  });
  routeList("/v1/threads/attention", &FakeChats::_attention);
  _auth.protectedRoute("GET", "/v1/models", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(_mu);
    FakeJson models = _models.is_null() ? FakeJson{{"models", FakeJson::array()}} : _models;
    return answer("/v1/models", models);
  });
  _auth.protectedRoute("GET", "/v1/machines", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(_mu);
    FakeJson machines = _machines.is_null()
                            ? FakeJson{{"machines", FakeJson::array()}, {"server", nullptr}}
                            : _machines;
    return answer("/v1/machines", machines);
  });
  _auth.protectedRoute("GET", "/v1/devices", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(_mu);
    if (_devices.is_null() && !override("/v1/devices")) return jsonReply(404, {{"detail", "not_found"}});
    return answer("/v1/devices", _devices);
  });
  // One chat's row; exact paths ("/v1/threads/page", ".../attention") win.
  _auth.protectedRoute("GET", "/v1/threads/*", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    if (auto o = override(req.path)) return *o;
    const std::string id = pathSegment(req, 2);
    for (const auto& row : _threads)
      if (row.is_object() && row.value("id", "") == id) return answer(req.path, row);
    return jsonReply(404, {{"detail", "not_found"}});
  });
  _auth.protectedRoute("POST", "/v1/threads/*/read", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    if (auto o = override(req.path)) return *o;
    const std::string id = pathSegment(req, 2);
    FakeJson* row = nullptr;
    for (auto& r : _threads)
      if (r.is_object() && r.value("id", "") == id) row = &r;
    if (!row) return jsonReply(404, {{"detail", "not_found"}});
    (*row)["unread"] = false;
    (*row)["marked_unread"] = false;
    return jsonReply(200, {{"ok", true}});
  });
  _auth.protectedRoute("GET", "/v1/assistant", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(_mu);
    if (auto o = override("/v1/assistant")) return *o;
    return jsonReply(404, {{"detail", "not_found"}});
  });
}

void FakeChats::routeList(const std::string& path, FakeJson FakeChats::*field) {
  _auth.protectedRoute("GET", path, [this, path, field](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(_mu);
    return answer(path, this->*field);
  });
}

std::optional<Reply> FakeChats::override(const std::string& path) const {
  auto it = _failures.find(path);
  if (it == _failures.end()) return std::nullopt;
  return jsonReply(it->second.first, {{"detail", it->second.second}});
}

Reply FakeChats::answer(const std::string& path, FakeJson body) const {
  if (auto d = _delays.find(path); d != _delays.end()) {
    auto delay = d->second;
    Reply r = override(path).value_or(jsonReply(200, body));
    r.delayBefore = delay;
    return r;
  }
  if (auto o = override(path)) return *o;
  return jsonReply(200, body);
}

void FakeChats::put(FakeJson& field, FakeJson value) {
  std::lock_guard lock(_mu);
  field = std::move(value);
}
void FakeChats::setMe(FakeJson me) { put(_me, std::move(me)); }
FakeJson FakeChats::me() const {
  std::lock_guard lock(_mu);
  return _me;
}
void FakeChats::setProjects(FakeJson list) { put(_projects, std::move(list)); }
void FakeChats::setThreads(FakeJson list) { put(_threads, std::move(list)); }
void FakeChats::setAttention(FakeJson list) { put(_attention, std::move(list)); }
void FakeChats::setModels(FakeJson answer) { put(_models, std::move(answer)); }
void FakeChats::setMachines(FakeJson answer) { put(_machines, std::move(answer)); }
void FakeChats::setArchivedProjects(FakeJson list) { put(_archivedProjects, std::move(list)); }
void FakeChats::setDevices(FakeJson list) { put(_devices, std::move(list)); }
void FakeChats::failPath(const std::string& path, int status, const std::string& detail) {
  std::lock_guard lock(_mu);
  _failures[path] = {status, detail};
}
void FakeChats::clearFailure(const std::string& path) {
  std::lock_guard lock(_mu);
  _failures.erase(path);
}
void FakeChats::delayPath(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(_mu);
  _delays[path] = delay;
}

namespace {
FakeJson* rowWithId(FakeJson& list, const std::string& id) {
  for (auto& row : list)
    if (row.is_object() && row.value("id", "") == id) return &row;
  return nullptr;
}
}  // namespace

bool FakeChats::updateThread(const std::string& id, const std::function<void(FakeJson&)>& change) {
  std::lock_guard lock(_mu);
  FakeJson* row = rowWithId(_threads, id);
  if (!row) return false;
  change(*row);
  if (FakeJson* a = rowWithId(_attention, id)) change(*a);
  return true;
}

bool FakeChats::removeThread(const std::string& id) {
  std::lock_guard lock(_mu);
  bool found = false;
  for (FakeJson* list : {&_threads, &_attention}) {
    FakeJson kept = FakeJson::array();
    for (auto& row : *list) {
      if (row.is_object() && row.value("id", "") == id)
        found = true;
      else
        kept.push_back(row);
    }
    *list = std::move(kept);
  }
  _chats.erase(id);
  return found;
}

bool FakeChats::updateProject(const std::string& id, const std::function<void(FakeJson&)>& change) {
  std::lock_guard lock(_mu);
  FakeJson* row = rowWithId(_projects, id);
  if (!row) return false;
  change(*row);
  return true;
}

bool FakeChats::addProject(FakeJson row) {
  std::lock_guard lock(_mu);
  const std::string id = row.is_object() && row["id"].is_string() ? row["id"].get<std::string>() : "";
  if (rowWithId(_projects, id)) return false;
  _projects.push_back(std::move(row));
  return true;
}

FakeJson FakeChats::thread(const std::string& id) const {
  std::lock_guard lock(_mu);
  for (const auto& row : _threads)
    if (row.is_object() && row.value("id", "") == id) return row;
  return nullptr;
}

FakeJson FakeChats::authorOfNew(const std::string& chat) const {
  const FakeJson row = thread(chat), me = this->me();
  FakeJson out = FakeJson::object();
  if (!row.is_object() || !me.is_object() || !me.value("id", FakeJson()).is_string()) return out;
  const bool shared =
      row.value("shared", false) == true || row.value("share_count", 0) >= 1 || row.contains("federated");
  if (!shared) return out;
  out["author_id"] = me["id"];
  out["author_name"] = me.value("display_name", "");
  out["author_username"] = me.value("username", "");
  return out;
}

FakeJson FakeChats::messagesOf(const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _chats.find(id);
  return it == _chats.end() ? FakeJson::array() : it->second.messages;
}

FakeJson FakeChats::threads() const {
  std::lock_guard lock(_mu);
  return _threads;
}

FakeJson FakeChats::projects() const {
  std::lock_guard lock(_mu);
  return _projects;
}

std::size_t FakeChats::hits(const std::string& path) const {
  std::size_t n = 0;
  for (const auto& r : _server.requests())
    if (r.path == path) ++n;
  return n;
}

Reply FakeChats::page(const RecordedRequest& req) const {
  if (auto o = override("/v1/threads/page")) return *o;
  auto params = queryParams(req.query);
  std::string scope = "unfiled";
  if (params.count("all")) scope = "all";
  if (params.count("top")) scope = "top";
  if (params.count("archived")) scope = "archive";
  if (auto p = params.find("project_id"); p != params.end()) scope = "project:" + p->second;
  std::size_t limit = 50;
  if (auto l = params.find("limit"); l != params.end()) limit = std::stoul(l->second);
  std::size_t offset = 0;
  if (auto c = params.find("cursor"); c != params.end()) offset = std::stoul(c->second);
  FakeJson rows = FakeJson::array();
  for (const auto& row : _threads)
    if (belongs(scope, row)) rows.push_back(row);
  FakeJson items = FakeJson::array();
  for (std::size_t i = offset; i < rows.size() && items.size() < limit; ++i) items.push_back(rows[i]);
  FakeJson out{{"items", items}};
  if (offset + items.size() < rows.size()) out["next_cursor"] = std::to_string(offset + items.size());
  return answer("/v1/threads/page", out);
}

void FakeChats::putChat(const std::string& id, FakeChat chat) {
  {
    std::lock_guard lock(_mu);
    _chats[id] = std::move(chat);
  }
  const std::string base = "/v1/threads/" + id;
  _auth.protectedRoute("GET", base + "/bundle", [this, id](const RecordedRequest& req, const std::string&) {
    return withChat(id, req.path, [&](const FakeChat& c) { return bundle(id, c, req); });
  });
  for (const char* kind : {"messages", "turns", "actions", "steps", "sources", "recorded", "usage"}) {
    std::string k = kind;
    _auth.protectedRoute("GET", base + "/" + k, [this, id, k](const RecordedRequest& req, const std::string&) {
      return withChat(id, req.path, [&](const FakeChat& c) { return part(c, k, req); });
    });
  }
}

bool FakeChats::changeChat(const std::string& id, const std::function<void(FakeChat&)>& change) {
  std::lock_guard lock(_mu);
  auto it = _chats.find(id);
  if (it == _chats.end()) return false;
  change(it->second);
  return true;
}

bool FakeChats::hasChat(const std::string& id) const {
  std::lock_guard lock(_mu);
  return _chats.count(id) > 0;
}

long long FakeChats::nextSeq(const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _chats.find(id);
  if (it == _chats.end() || it->second.messages.empty()) return 0;
  return seqOf(it->second.messages.back()) + 1;
}

Reply FakeChats::withChat(const std::string& id, const std::string& path,
                          const std::function<Reply(const FakeChat&)>& make) const {
  // The answer is made at once, under the lock, without copying the chat
  // (long chats stay cheap); only its sending waits.
  Reply reply;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(_mu);
    if (auto o = override(path)) return *o;
    auto it = _chats.find(id);
    if (it == _chats.end()) return jsonReply(404, {{"detail", "not_found"}});
    delay = it->second.delay;
    reply = it->second.status != 200 ? jsonReply(it->second.status, {{"detail", "failed"}}) : make(it->second);
  }
  if (delay.count()) std::this_thread::sleep_for(delay);
  return reply;
}

namespace {

constexpr long long kNoWindow = 2147483647LL;

// The last `limit` messages below `before`, in stored order.
FakeJson windowOf(const FakeJson& all, long long before, std::size_t limit, bool* more) {
  std::vector<std::size_t> below;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (seqOf(all[i]) < before) below.push_back(i);
  const std::size_t from = below.size() > limit ? below.size() - limit : 0;
  *more = from > 0;
  FakeJson out = FakeJson::array();
  for (std::size_t i = from; i < below.size(); ++i) out.push_back(all[below[i]]);
  return out;
}

// A whole number of the query; the fallback when absent or not one.
long long numberParam(const std::multimap<std::string, std::string>& params, const std::string& name,
                      long long fallback) {
  auto it = params.find(name);
  if (it == params.end()) return fallback;
  long long value = 0;
  const char* end = it->second.data() + it->second.size();
  const auto [at, ec] = std::from_chars(it->second.data(), end, value);
  return ec == std::errc() && at == end ? value : fallback;
}

std::optional<long long> optionalParam(const std::multimap<std::string, std::string>& params,
                                       const std::string& name) {
  if (!params.count(name)) return std::nullopt;
  const long long missing = std::numeric_limits<long long>::min();
  const long long value = numberParam(params, name, missing);
  if (value == missing) return std::nullopt;
  return value;
}

std::size_t limitParam(const std::multimap<std::string, std::string>& params) {
  const long long limit = numberParam(params, "limit", 40);
  return limit < 0 ? 0 : std::size_t(std::min(limit, 100000LL));
}

std::string textOf(const FakeJson& map, const char* key) {
  if (!map.is_object()) return {};
  auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Which turns go with the messages whose seq is in [low, high): a turn tied
// to one of them, a running turn, and a turn tied to no stored message.
class TurnSpan {
 public:
  TurnSpan(const FakeChat& chat, long long low, long long high) {
    struct Tie {
      bool any = false, in = false;
    };
    std::unordered_map<std::string, bool> messageIn;
    std::unordered_map<std::string, Tie> ties;
    for (const auto& m : chat.messages) {
      const long long seq = seqOf(m);
      const bool in = seq >= low && seq < high;
      if (auto id = textOf(m, "id"); !id.empty()) messageIn[id] = in;
      if (auto turn = textOf(m, "turn_id"); !turn.empty()) {
        Tie& t = ties[turn];
        t.any = true;
        t.in = t.in || in;
      }
    }
    for (const auto& turn : chat.turns) {
      const std::string id = textOf(turn, "id");
      if (id.empty()) continue;
      Tie t = ties[id];
      for (const char* key : {"user_message_id", "assistant_message_id"})
        if (auto m = messageIn.find(textOf(turn, key)); m != messageIn.end()) {
          t.any = true;
          t.in = t.in || m->second;
        }
      const std::string status = textOf(turn, "status");
      _keep[id] = !t.any || t.in || status == "running" || status == "pending";
    }
  }

  // The turns kept, and the entries (with "turn_id") of kept or unknown turns.
  FakeJson turns(const FakeJson& list) const { return select(list, "id"); }
  FakeJson entries(const FakeJson& list) const { return select(list, "turn_id"); }

 private:
  FakeJson select(const FakeJson& list, const char* key) const {
    FakeJson out = FakeJson::array();
    if (!list.is_array()) return out;
    for (const auto& item : list) {
      auto it = _keep.find(textOf(item, key));
      if (it == _keep.end() || it->second) out.push_back(item);
    }
    return out;
  }

  std::unordered_map<std::string, bool> _keep;
};

// The client counts a message in its known window that was hidden since.
bool staleCount(const FakeChat& chat, const std::multimap<std::string, std::string>& params) {
  const auto known = optionalParam(params, "known_next_seq");
  const auto from = optionalParam(params, "known_window_from");
  const auto count = optionalParam(params, "known_visible_count");
  if (chat.hidden.empty() || !known || !from || !count) return false;
  const auto inWindow = [&](const FakeJson& m) {
    const long long seq = seqOf(m);
    return seq >= *from && seq < *known;
  };
  if (std::none_of(chat.hidden.begin(), chat.hidden.end(), inWindow)) return false;
  return std::count_if(chat.messages.begin(), chat.messages.end(), inWindow) != *count;
}

// A running turn is news the known messages cannot hold: a client that
// comes back to the chat follows it from the answer's turns.
bool working(const FakeChat& chat) {
  return std::any_of(chat.turns.begin(), chat.turns.end(), [](const FakeJson& turn) {
    const std::string status = textOf(turn, "status");
    return status == "running" || status == "pending";
  });
}

}  // namespace

Reply FakeChats::bundle(const std::string& id, const FakeChat& chat, const RecordedRequest& req) const {
  if (!chat.bundles) return jsonReply(200, {{"detail", "no bundles here"}});

  const long long next = chat.messages.empty() ? 0 : seqOf(chat.messages.back()) + 1;
  // A chat put without a time of its own has its list row's.
  std::string updatedAt = chat.updatedAt;
  if (updatedAt.empty())
    for (const auto& row : _threads)
      if (row.is_object() && textOf(row, "id") == id) updatedAt = textOf(row, "updated_at");
  FakeJson out{{"bundle", 1}, {"next_seq", next}, {"updated_at", updatedAt}};
  auto params = queryParams(req.query);
  const auto known = optionalParam(params, "known_next_seq");
  const std::string lastId = params.count("known_last_msg_id") ? params.find("known_last_msg_id")->second : "";
  const bool knownLast =
      !lastId.empty() && std::any_of(chat.messages.begin(), chat.messages.end(),
                                     [&](const FakeJson& m) { return textOf(m, "id") == lastId; });
  const bool stale = staleCount(chat, params);
  if (known && *known == next && !chat.messages.empty() && !lastId.empty() &&
      lastId == textOf(chat.messages.back(), "id") && chat.changed.empty() && !stale && !working(chat)) {
    out["unchanged"] = true;
    return jsonReply(200, out);
  }
  FakeJson messages;
  long long low = 0, high = kNoWindow;
  if (known && chat.deltas && knownLast && *known <= next && !stale) {
    messages = FakeJson::array();
    low = std::min(*known, numberParam(params, "known_window_from", *known));
    for (const auto& m : chat.messages) {
      const std::string id = textOf(m, "id");
      const bool edited = std::find(chat.changed.begin(), chat.changed.end(), id) != chat.changed.end();
      if (seqOf(m) >= *known || edited) {
        messages.push_back(m);
        low = std::min(low, seqOf(m));
      }
    }
    out["delta"] = true;
    high = std::numeric_limits<long long>::max();
  } else {
    bool more = false;
    high = numberParam(params, "before", kNoWindow);
    messages = windowOf(chat.messages, high, limitParam(params), &more);
    low = messages.empty() ? high : seqOf(messages.front());
    out["window_from"] = messages.empty() ? kNoWindow : low;
    out["more_older"] = more;
  }
  // The per-turn lists go with the messages sent (the known window's too for
  // a tail), so a long chat's page stays small.
  const TurnSpan span(chat, low, high);
  out["messages"] = std::move(messages);
  out["turns"] = span.turns(chat.turns);
  out["actions"] = span.entries(chat.actions);
  out["steps"] = span.entries(chat.steps);
  out["usage"] = span.entries(chat.usage);
  out["sources"] = span.entries(chat.sources);
  out["recorded"] = span.entries(chat.recorded);
  for (auto it = chat.extra.begin(); it != chat.extra.end(); ++it) out[it.key()] = it.value();
  return jsonReply(200, out);
}

Reply FakeChats::part(const FakeChat& chat, const std::string& kind, const RecordedRequest& req) const {
  auto params = queryParams(req.query);
  if (kind == "messages") {
    bool more = false;
    return jsonReply(200, windowOf(chat.messages, numberParam(params, "before", kNoWindow),
                                   limitParam(params), &more));
  }
  // A window's parts: from_seq up to to_seq (open without it); all without from_seq.
  const auto from = optionalParam(params, "from_seq");
  const TurnSpan span(chat, from.value_or(std::numeric_limits<long long>::min()),
                      numberParam(params, "to_seq", std::numeric_limits<long long>::max()));
  if (kind == "turns") return jsonReply(200, span.turns(chat.turns));
  if (kind == "actions") return jsonReply(200, {{"actions", span.entries(chat.actions)}, {"cut", FakeJson::object()}});
  if (kind == "steps") return jsonReply(200, span.entries(chat.steps));
  if (kind == "usage") return jsonReply(200, span.entries(chat.usage));
  if (kind == "sources") return jsonReply(200, span.entries(chat.sources));
  if (kind == "recorded") return jsonReply(200, span.entries(chat.recorded));
  return jsonReply(200, FakeJson::array());
}

}  // namespace vtest
