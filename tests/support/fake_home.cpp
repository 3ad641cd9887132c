#include "fake_home.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <chrono>
#include <ctime>

#include "fake_reply.h"
#include "fake_seed.h"

namespace vtest {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string text(const FakeJson& row, const char* key) {
  if (!row.is_object()) return {};
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Where `q` begins a word of `text` (both in lower case), as a full-text index
// matches a prefix; -1 when no word begins with it.
qsizetype wordMatch(const QString& text, const QString& q) {
  if (q.isEmpty()) return -1;
  for (qsizetype at = text.indexOf(q); at >= 0; at = text.indexOf(q, at + 1))
    if (at == 0 || !text.at(at - 1).isLetterOrNumber()) return at;
  return -1;
}

// The text around a match, white space folded, cut between words with "…"
// at either end.
std::string snippet(const QString& whole, qsizetype at, qsizetype length) {
  qsizetype from = std::max<qsizetype>(0, at - 30);
  qsizetype to = std::min(whole.size(), at + length + 70);
  while (from > 0 && from < at && !whole.at(from - 1).isSpace()) ++from;
  while (to < whole.size() && to > at + length && !whole.at(to).isSpace()) --to;
  QString s = whole.mid(from, to - from).simplified();
  if (from > 0) s.prepend(u'…');
  if (to < whole.size()) s.append(u'…');
  return s.toStdString();
}


std::string nowText() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

FakeJson hitOf(const FakeJson& row, const char* match) {
  FakeJson hit{{"thread_id", text(row, "id")}, {"thread_title", text(row, "title")}};
  hit["project_id"] = row.contains("project_id") ? row["project_id"] : FakeJson();
  hit["match"] = match;
  return hit;
}

}  // namespace

// A message as a reader sees it: without the reply's private fences, fence
// lines, markdown marks and link targets, as the service's search indexes it.
QString readableMessage(const QString& markdown) {
  static const QRegularExpression privateFence(QStringLiteral("(^|\\n) {0,3}(`{3,}|~{3,})[ \\t]*velmora-[^\\n]*\\n[\\s\\S]*?\\n {0,3}\\2[ \\t]*(?=\\n|$)"));
  static const QRegularExpression fenceLine(QStringLiteral("(^|\\n) {0,3}(`{3,}|~{3,})[^\\n]*"));
  static const QRegularExpression image(QStringLiteral("!\\[([^\\]]*)\\]\\([^)]*\\)"));
  static const QRegularExpression link(QStringLiteral("\\[([^\\]]*)\\]\\([^)]*\\)"));
  static const QRegularExpression lineMarks(QStringLiteral("(^|\\n)[ \\t]*(#{1,6}[ \\t]+|>[ \\t]?|[-*+][ \\t]+|\\d+[.)][ \\t]+)"));
  static const QRegularExpression tableRule(QStringLiteral("(^|\\n)[ \\t]*\\|?[ \\t:|-]*-[ \\t:|-]*(?=\\n|$)"));
  static const QRegularExpression emphasis(QStringLiteral("(\\*\\*|__|~~|`|\\*)"));
  QString t = markdown;
  t.replace(privateFence, QStringLiteral("\\1"));
  t.replace(fenceLine, QStringLiteral("\\1"));
  t.replace(image, QStringLiteral("\\1"));
  t.replace(link, QStringLiteral("\\1"));
  t.replace(tableRule, QStringLiteral("\\1"));
  t.replace(lineMarks, QStringLiteral("\\1"));
  t.replace(emphasis, QString());
  t.replace(u'|', u' ');
  return t.simplified();
}

std::string formDecode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += char(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

FakeHome::FakeHome(FakeAuth& auth, FakeChats& chats) : _auth(auth), _chats(chats) {
  serve(auth, kSearch, [this](const RecordedRequest& req) {
    std::string q;
    for (std::size_t start = 0; start <= req.query.size();) {
      auto end = req.query.find('&', start);
      if (end == std::string::npos) end = req.query.size();
      const std::string part = req.query.substr(start, end - start);
      if (part.rfind("q=", 0) == 0) q = formDecode(part.substr(2));
      start = end + 1;
    }
    if (QString::fromStdString(q).trimmed().isEmpty()) return jsonReply(422, {{"detail", "empty_query"}});
    return jsonReply(200, search(q));
  });
  serve(auth, kAssistantThread, [this](const RecordedRequest&) {
    std::unique_lock lock(_mu);
    if (_disabled) return jsonReply(403, {{"detail", "assistant_disabled"}});
    if (_thread && !_chats.thread(*_thread).is_null()) return jsonReply(200, {{"thread_id", *_thread}});
    const std::string id = "assistant-chat-" + std::to_string(++_made);
    const std::string name = _settings.is_object() && _settings["name"].is_string()
                                 ? _settings["name"].get<std::string>()
                                 : std::string("Помощник");
    _thread = id;
    lock.unlock();
    FakeJson rows = _chats.threads();
    rows.push_back({{"id", id}, {"title", name}, {"updated_at", nowText()}, {"project_id", nullptr}});
    _chats.setThreads(rows);
    FakeChat chat;
    chat.updatedAt = nowText();
    _chats.putChat(id, chat);
    return jsonReply(200, {{"thread_id", id}});
  });
}

FakeHome::~FakeHome() { releaseAll(); }

void FakeHome::serveAssistant(FakeJson settings) {
  {
    std::lock_guard lock(_mu);
    _settings = settings.is_object() ? std::move(settings) : FakeJson::object();
  }
  serve(_auth, kAssistant, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    if (_disabled) return jsonReply(403, {{"detail", "assistant_disabled"}});
    return jsonReply(200, record());
  });
  serve(_auth, kPutAssistant, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    if (_disabled) return jsonReply(403, {{"detail", "assistant_disabled"}});
    const FakeJson body = FakeJson::parse(req.body, nullptr, false);
    if (!body.is_object()) return jsonReply(422, {{"detail", "body"}});
    _puts.push_back(body);
    if (auto refused = refusedAssistantKey(body, record())) return jsonReply(422, {{"detail", *refused}});
    FakeJson patch = body;
    patch.erase("pause_minutes");
    _settings = mergedSettings(_settings, patch);
    if (const auto it = body.find("pause_minutes"); it != body.end()) {
      const long long minutes = it->get<long long>();
      if (minutes == 0) {
        _settings.erase("paused_until");
        _stateExtra["paused"] = false;
      } else if (minutes < 0) {
        _settings.erase("paused_until");
        _stateExtra["paused"] = true;
      } else {
        _settings["paused_until"] = isoUtc(std::chrono::system_clock::now() + std::chrono::minutes(minutes));
        _stateExtra["paused"] = true;
      }
    }
    return jsonReply(200, record());
  });
}

FakeJson FakeHome::record() const {
  FakeJson state{{"thread_running", false}, {"thread_unread", false}};
  for (const auto& [key, value] : _stateExtra.items()) state[key] = value;
  if (_thread) state["thread_id"] = *_thread;
  FakeJson out{{"settings", _settings}, {"state", state}};
  for (const auto& [key, value] : _recordExtra.items())
    if (key != "settings" && key != "state") out[key] = value;
  const FakeJson live = _recordLive ? _recordLive() : FakeJson::object();
  if (live.is_object())
    for (const auto& [key, value] : live.items()) {
      if (key == "settings" || key == "state") continue;
      if (out.contains(key) && out[key].is_object() && value.is_object())
        out[key].update(value);
      else
        out[key] = value;
    }
  return out;
}

void FakeHome::setAssistantRecordLive(std::function<FakeJson()> live) {
  std::lock_guard lock(_mu);
  _recordLive = std::move(live);
}

void FakeHome::setAssistantRecord(FakeJson extra) {
  std::lock_guard lock(_mu);
  _recordExtra = extra.is_object() ? std::move(extra) : FakeJson::object();
}

FakeJson FakeHome::assistantSettings() const {
  std::lock_guard lock(_mu);
  return _settings;
}

std::vector<FakeJson> FakeHome::assistantPuts() const {
  std::lock_guard lock(_mu);
  return _puts;
}

void FakeHome::setAssistantThread(std::optional<std::string> id) {
  std::lock_guard lock(_mu);
  _thread = std::move(id);
}

std::optional<std::string> FakeHome::assistantThread() const {
  std::lock_guard lock(_mu);
  return _thread;
}

void FakeHome::setAssistantState(FakeJson extra) {
  std::lock_guard lock(_mu);
  _stateExtra = extra.is_object() ? std::move(extra) : FakeJson::object();
}

void FakeHome::disableAssistant(bool off) {
  std::lock_guard lock(_mu);
  _disabled = off;
}

void FakeHome::setSearchLimit(std::size_t limit) {
  std::lock_guard lock(_mu);
  _limit = limit;
}

FakeJson FakeHome::search(const std::string& query) const {
  std::size_t limit;
  {
    std::lock_guard lock(_mu);
    limit = _limit;
  }
  const QString q = QString::fromStdString(query).trimmed().toLower();
  FakeJson rows = _chats.threads();
  std::vector<const FakeJson*> order;
  for (const auto& row : rows)
    if (row.is_object() && !text(row, "id").empty()) order.push_back(&row);
  std::stable_sort(order.begin(), order.end(), [](const FakeJson* a, const FakeJson* b) {
    return text(*a, "updated_at") > text(*b, "updated_at");
  });

  FakeJson titles = FakeJson::array(), messages = FakeJson::array();
  for (const FakeJson* row : order) {
    const std::string id = text(*row, "id");
    const QString title = QString::fromStdString(text(*row, "title"));
    FakeJson said = FakeJson::array();
    _chats.changeChat(id, [&](FakeChat& chat) { said = chat.messages; });
    // One hit per chat: its title when that matches (with its last message), else its
    // newest message that matches.
    if (wordMatch(title.toLower(), q) >= 0) {
      FakeJson hit = hitOf(*row, "title");
      std::string last;
      for (const auto& m : said)
        if (!text(m, "text").empty()) last = text(m, "text");
      hit["snippet"] = last.empty() ? title.toStdString() : snippet(readableMessage(QString::fromStdString(last)), 0, 0);
      titles.push_back(hit);
      continue;
    }
    for (auto m = said.rbegin(); m != said.rend(); ++m) {
      const QString body = readableMessage(QString::fromStdString(text(*m, "text")));
      const qsizetype at = wordMatch(body.toLower(), q);
      if (at < 0) continue;
      FakeJson hit = hitOf(*row, "message");
      hit["id"] = text(*m, "id");
      hit["snippet"] = snippet(body, at, q.size());
      messages.push_back(hit);
      break;
    }
  }
  FakeJson out = FakeJson::array();
  for (const FakeJson* list : {&titles, &messages})
    for (const auto& hit : *list)
      if (out.size() < limit) out.push_back(hit);
  return out;
}

}  // namespace vtest
