#include "fake_project_pages.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>

#include "fake_actions.h"
#include "fake_chats.h"
#include "fake_overview.h"
#include "fake_reply.h"
#include "fake_turns.h"

namespace vtest {

using J = nlohmann::ordered_json;

namespace {

// The chat behind a seeded row: a question and its answer, at the row's time.
FakeChat askedAndAnswered(const std::string& id, const std::string& question, const std::string& answer,
                          const std::string& at) {
  FakeChat c;
  c.messages.push_back({{"id", id + "-m1"}, {"thread_id", id}, {"seq", 1}, {"role", "user"}, {"text", question},
                        {"created_at", at}});
  c.messages.push_back({{"id", id + "-m2"}, {"thread_id", id}, {"seq", 2}, {"role", "assistant"}, {"text", answer},
                        {"turn_id", id + "-t1"}, {"created_at", at}});
  c.turns.push_back({{"id", id + "-t1"}, {"user_message_id", id + "-m1"}, {"status", "done"}});
  c.updatedAt = at;
  return c;
}

std::string decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// "/v1/projects/{id}/..." → the decoded id.
std::string idOf(const std::string& path) {
  const std::string head = "/v1/projects/";
  const auto end = path.find('/', head.size());
  return decoded(path.substr(head.size(), end - head.size()));
}

std::string queryValue(const std::string& query, const std::string& key) {
  size_t at = 0;
  while (at <= query.size()) {
    const auto amp = query.find('&', at);
    const std::string part = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (part.rfind(key + "=", 0) == 0) return decoded(part.substr(key.size() + 1));
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return {};
}

}  // namespace

FakeProjectPages::FakeProjectPages(FakeServer& /*server*/, FakeAuth& auth) {
  serve(auth, kPageGet, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = idOf(req.path);
    _ids.push_back(id);
    if (auto raw = _pageBodies.find(id); raw != _pageBodies.end()) {
      Reply r;
      r.body = raw->second;
      return r;
    }
    auto it = _pages.find(id);
    return jsonReply(200, it == _pages.end() ? J{{"text", ""}} : it->second);
  });
  serve(auth, kPagePut, [this](const RecordedRequest& req) {
    J body = J::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body["text"].is_string())
      return jsonReply(422, {{"detail", "bad_body"}});
    std::lock_guard lock(_mu);
    const std::string id = idOf(req.path);
    _ids.push_back(id);
    _pageBodies.erase(id);
    _pages[id] = J{{"text", body["text"]}};
    return jsonReply(200, _pages[id]);
  });
  serve(auth, kRoadmapGet, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = idOf(req.path);
    _ids.push_back(id);
    auto it = _roadmaps.find(id);
    return jsonReply(200, it == _roadmaps.end() ? J{{"text", ""}} : it->second);
  });
  serve(auth, kRoadmapPut, [this](const RecordedRequest& req) {
    J body = J::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body["text"].is_string())
      return jsonReply(422, {{"detail", "bad_body"}});
    std::lock_guard lock(_mu);
    const std::string id = idOf(req.path);
    _ids.push_back(id);
    _puts.push_back(body);
    J& stored = _roadmaps[id];
    if (!stored.is_object()) stored = J{{"text", ""}};
    const J current = stored.contains("updated_at") ? stored["updated_at"] : J();
    const J base = body.contains("base") ? body["base"] : J();
    if (!current.is_null() && base != current) return jsonReply(409, {{"detail", "roadmap_changed"}});
    stored = J{{"text", body["text"]}, {"updated_at", stamp()}};
    return jsonReply(200, stored);
  });
  serve(auth, "GET /v1/version", [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, _version);
  });
  serve(auth, kReleases, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string platform = queryValue(req.query, "platform");
    _releasesAsked.push_back(platform);
    if (_releasesStatus != 200) return jsonReply(_releasesStatus, {{"detail", "failed"}});
    auto it = _releases.find(platform);
    return jsonReply(200, it == _releases.end() ? J{{"releases", J::array()}} : it->second);
  });
}

FakeProjectPages::~FakeProjectPages() { releaseAll(); }

// The moment of the change in UTC, as a server writes it; two changes in the
// same millisecond still get different stamps.
std::string FakeProjectPages::stamp() {
  _lastStampMs = std::max(_lastStampMs + 1, QDateTime::currentMSecsSinceEpoch());
  return QDateTime::fromMSecsSinceEpoch(_lastStampMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

void FakeProjectPages::setPage(const std::string& id, J record) {
  std::lock_guard lock(_mu);
  _pageBodies.erase(id);
  _pages[id] = std::move(record);
}

void FakeProjectPages::setPageBody(const std::string& id, std::string body) {
  std::lock_guard lock(_mu);
  _pageBodies[id] = std::move(body);
}

std::string FakeProjectPages::pageText(const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _pages.find(id);
  return it != _pages.end() && it->second.contains("text") && it->second["text"].is_string()
             ? it->second["text"].get<std::string>()
             : std::string();
}

void FakeProjectPages::setRoadmap(const std::string& id, const std::string& text, std::optional<std::string> updatedAt) {
  std::lock_guard lock(_mu);
  J r{{"text", text}};
  if (updatedAt) r["updated_at"] = *updatedAt;
  _roadmaps[id] = r;
}

void FakeProjectPages::editRoadmap(const std::string& id, const std::string& text) {
  std::lock_guard lock(_mu);
  _roadmaps[id] = J{{"text", text}, {"updated_at", stamp()}};
}

J FakeProjectPages::roadmap(const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _roadmaps.find(id);
  return it == _roadmaps.end() ? J() : it->second;
}

std::vector<J> FakeProjectPages::roadmapPuts() const {
  std::lock_guard lock(_mu);
  return _puts;
}

void FakeProjectPages::setVersion(J record) {
  std::lock_guard lock(_mu);
  _version = std::move(record);
}

void FakeProjectPages::setReleases(const std::string& platform, J body) {
  std::lock_guard lock(_mu);
  _releases[platform] = std::move(body);
}

void FakeProjectPages::setReleasesStatus(int status) {
  std::lock_guard lock(_mu);
  _releasesStatus = status;
}

std::vector<std::string> FakeProjectPages::releasesAsked() const {
  std::lock_guard lock(_mu);
  return _releasesAsked;
}

std::vector<std::string> FakeProjectPages::idsAsked() const {
  std::lock_guard lock(_mu);
  return _ids;
}

J demoTilesTurn(const std::string& at) {
  return {{"id", "c-tiles-t2"}, {"user_message_id", "c-tiles-m3"}, {"status", "running"},
          {"model", "claude/sonnet"}, {"started_at", at}, {"created_at", at}};
}

J demoTilesAction(const std::string& at) {
  return {{"id", "c-tiles-a1"}, {"turn_id", "c-tiles-t2"}, {"thread_id", "c-tiles"}, {"seq", 1},
          {"tool", "shell"}, {"summary", "удалить старые замеры"}, {"status", "waiting"}, {"started_at", at}};
}

void seedDemoTilesTask(FakeTurns& turns, FakeActions& actions) {
  const std::string at = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate).toStdString();
  turns.setRecord("c-tiles-t2", demoTilesTurn(at));
  FakeTurns::Connection stream;
  stream.events = {FakeTurns::event("started", {{"model", "claude/sonnet"}}),
                   FakeTurns::event("action", demoTilesAction(at))};
  stream.stall = true;
  turns.script("c-tiles-t2", {stream});
  actions.add(demoTilesAction(at));
}

void seedDemoProjectPages(FakeChats& chats, FakeProjectPages& pages, FakeOverview& overview) {
  chats.addProject({{"id", "p-home"}, {"title", "Дом"}, {"icon", "🏠"}, {"color", "amber"}});
  chats.addProject({{"id", "p-repair"}, {"title", "Ремонт"}, {"parent_id", "p-home"}, {"default_access", "full"}});
  chats.addProject({{"id", "p-kitchen"}, {"title", "Кухня"}, {"parent_id", "p-repair"}});
  const QDateTime now = QDateTime::currentDateTimeUtc();
  auto ago = [&](qint64 secs) { return now.addSecs(-secs).toString(Qt::ISODate).toStdString(); };
  FakeJson rows = chats.threads();
  rows.push_back({{"id", "c-tiles"}, {"title", "Плитка на фартук"}, {"project_id", "p-kitchen"}, {"running", true},
                  {"updated_at", ago(120)}, {"last_user_at", ago(120)}});
  rows.push_back({{"id", "c-estimate"}, {"title", "Смета ремонта"}, {"project_id", "p-repair"}, {"unread", true},
                  {"updated_at", ago(59 * 60)}, {"last_user_at", ago(59 * 60)}});
  rows.push_back({{"id", "c-paint"}, {"title", "Краска для стен"}, {"project_id", "p-repair"}, {"pinned_at", ago(3600)},
                  {"updated_at", ago(23 * 3600)}, {"last_user_at", ago(23 * 3600)}, {"share_count", 2}});
  rows.push_back({{"id", "c-voice"}, {"title", "Список покупок голосом"}, {"project_id", "p-home"}, {"unread", true},
                  {"updated_at", ago(2 * 86400)}, {"last_user_at", ago(2 * 86400)}});
  chats.setThreads(rows);
  // Rows with a chat behind them: a background sync keeps each once it has it.
  // The running task the overview describes: its plan's step waits for the
  // user's «да» in the chat (seedDemoTilesTask streams it).
  FakeChat tiles = askedAndAnswered("c-tiles", "Какую плитку взять на фартук кухни?",
                                    "Для фартука подойдёт глазурованная керамика 10×20: её легко мыть, "
                                    "а швы лучше затереть эпоксидной затиркой.",
                                    ago(600));
  tiles.messages.push_back({{"id", "c-tiles-m3"}, {"thread_id", "c-tiles"}, {"seq", 3}, {"role", "user"},
                            {"text", "Распиши по шагам, как положить плитку на фартук"}, {"created_at", ago(120)}});
  tiles.turns.push_back(demoTilesTurn(ago(120)));
  tiles.actions.push_back(demoTilesAction(ago(60)));
  tiles.updatedAt = ago(120);
  chats.putChat("c-tiles", tiles);
  chats.putChat("c-estimate", askedAndAnswered("c-estimate", "Собери смету ремонта кухни",
                                               "Смета: электрика 85 тыс., плитка и работа 120 тыс., "
                                               "кухонный гарнитур 310 тыс. Итого 515 тыс.",
                                               ago(59 * 60)));
  chats.putChat("c-paint", askedAndAnswered("c-paint", "Какая краска лучше для стен в коридоре?",
                                            "Моющаяся матовая краска класса 1 по истиранию: следы от обуви "
                                            "и сумок смываются без разводов.",
                                            ago(23 * 3600)));
  chats.putChat("c-voice", askedAndAnswered("c-voice", "ну короче запиши что купить молоко хлеб и это яблоки",
                                            "Список покупок: молоко, хлеб, яблоки, сыр, чай.", ago(2 * 86400)));
  pages.setVersion({{"version", "1.4.310"}, {"build", 310}, {"commit", "9c1e2f7"}});
  const qint64 day = 86400, at = QDateTime::currentSecsSinceEpoch();
  J releases = J::array();
  releases.push_back({{"build", 2176}, {"version", "1.1.2176"}, {"created", at - 3 * day},
                      {"news", J::array({"Ссылки из ответов открываются рядом с чатом",
                                         "Настройки: обновления и версии"})}});
  releases.push_back({{"build", 2150}, {"version", "1.1.2150"}, {"created", at - 40 * day},
                      {"news", J::array({"Память: факты и их прежние значения"})}});
  releases.push_back({{"build", 2100}, {"version", "1.1.2100"}, {"created", at - 90 * day}});
  pages.setReleases("windows", {{"releases", releases}});
  pages.setPage("p-repair", {{"text", "Ремонт квартиры на Лесной.\nБюджет: 900 тыс.\nСроки: до конца мая.\n"
                                      "Бригада: Сергей, Ильдар.\nКухня — первой.\nЭлектрика готова.\n"
                                      "Потом — ванная.\nПлитку берём в «Керамике»."}});
  pages.setRoadmap("p-repair",
                   "## Сейчас\n- [x] Электрика\n- [ ] Плитка на кухне\n    - [ ] фартук\n    - купить затирку\n\n"
                   "## Потом\n- [ ] Ванная\n- идея: тёплый пол",
                   ago(3600));
  FakeJson plan{{"title", "Фартук"}, {"steps", FakeJson::array()}};
  const char* steps[] = {"Замерить стену", "Выбрать плитку", "Купить клей", "Снять старую", "Выровнять стену",
                         "Положить плитку", "Затереть швы", "Убрать"};
  for (int i = 0; i < 8; ++i)
    plan["steps"].push_back({{"text", steps[i]}, {"status", i < 5 ? "done" : i == 5 ? "active" : "pending"}});
  // The overview follows the chats, as the sidebar counts them; two of them
  // carry the details a real server adds.
  FakeJson details{{"running", FakeJson::array()}, {"unread", FakeJson::array()}};
  details["running"].push_back(
      {{"thread_id", "c-tiles"},
       {"thread_title", "Плитка на фартук"},
       {"project_id", "p-kitchen"},
       {"project_path", "Дом › Ремонт › Кухня"},
       {"thread_running", true},
       {"status", "running"},
       {"prompt_text", "Распиши по шагам, как положить плитку на фартук"},
       {"turn_count", 3},
       {"updated_at", ago(120)},
       {"plan", plan},
       {"live_action",
        {{"tool", "shell"}, {"summary", "удалить старые замеры"}, {"status", "waiting"}}}});
  details["unread"].push_back(
      {{"thread_id", "c-voice"},
       {"thread_title", "Список покупок голосом"},
       {"project_id", "p-home"},
       {"project_path", "Дом"},
       {"thread_unread", true},
       {"status", "done"},
       {"from_voice", true},
       {"prompt_text", "ну короче запиши что купить молоко хлеб и это яблоки"},
       {"finished_at", ago(2 * 86400)},
       {"summary",
        {{"summary",
          {{"task", "Составить список покупок"},
           {"done", FakeJson::array({"Молоко", "Хлеб", "Яблоки", "Сыр", "Чай"})}}}}}});
  overview.followRows([&chats] { return chats.threads(); }, std::move(details));
}

bool roadmapLine(FakeProjectPages& pages, const std::string& line) {
  if (line.rfind("/roadmap ", 0) != 0) return false;
  const std::string rest = line.substr(9);
  const auto space = rest.find(' ');
  if (space == std::string::npos || space == 0) {
    std::printf("roadmap: /roadmap ID TEXT\n");
    std::fflush(stdout);
    return true;
  }
  std::string text = rest.substr(space + 1);
  for (auto at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1)) text.replace(at, 2, "\n");
  const std::string id = rest.substr(0, space);
  pages.editRoadmap(id, text);
  std::printf("roadmap %s changed\n", id.c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace vtest
