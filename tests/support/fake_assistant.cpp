#include "fake_assistant.h"

#include "fake_reply.h"

namespace vtest {

namespace {

std::string textOf(const nlohmann::ordered_json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

FakeAssistant::FakeAssistant(FakeAuth& auth, FakeActions& actions) : _auth(auth), _actions(actions) {
  serve(auth, kTasks, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"tasks", _tasks}});
  });
  serve(auth, kProgress, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"items", _progress}});
  });
  serve(auth, kApprovals, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    J items = J::array();
    for (const J& card : _cards) {
      const J action = _actions.action(textOf(card, "id"));
      if (textOf(action, "status") == "waiting" && (!action.contains("decision") || action["decision"].is_null()))
        items.push_back(card);
    }
    return jsonReply(200, {{"items", items}});
  });
  serve(auth, kRequest, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    auto it = _requests.find(pathSegment(req, 2));
    if (it == _requests.end()) return jsonReply(404, {{"detail", "not_found"}});
    return jsonReply(200, it->second);
  });
  serve(auth, kStopAll, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    ++_stops;
    int stopped = 0;
    for (J& t : _tasks) {
      const std::string s = textOf(t, "status");
      if (s == "running" || s == "waiting" || s.empty()) {
        t["status"] = "stopped";
        ++stopped;
      }
    }
    _progress = J::array();
    return jsonReply(200, {{"tasks", stopped}, {"turns", 0}, {"paused_until", nullptr}});
  });
}

FakeAssistant::~FakeAssistant() { releaseAll(); }

void FakeAssistant::setTasks(J tasks) {
  std::lock_guard lock(_mu);
  _tasks = std::move(tasks);
}

void FakeAssistant::setProgress(J items) {
  std::lock_guard lock(_mu);
  _progress = std::move(items);
}

FakeAssistant::J FakeAssistant::tasks() const {
  std::lock_guard lock(_mu);
  return _tasks;
}

void FakeAssistant::addApproval(J card, J request) {
  const std::string id = textOf(card, "id");
  _actions.add({{"id", id}, {"tool", card.value("tool", "run")}, {"status", "waiting"},
                {"summary", card.value("summary", "")}});
  std::lock_guard lock(_mu);
  std::erase_if(_cards, [&](const J& c) { return textOf(c, "id") == id; });
  _cards.push_back(std::move(card));
  _requests[id] = std::move(request);
}

std::string FakeAssistant::addDemoApproval() {
  int n;
  {
    std::lock_guard lock(_mu);
    n = ++_made;
  }
  const std::string id = "appr-" + std::to_string(n);
  addApproval({{"id", id}, {"task_title", "Отчёт за неделю"}, {"tool", "run"}, {"what", "Команда на компьютере"},
               {"brief", "python3 report.py --week"}, {"summary", "Запустить сборку отчёта"}, {"machine", "Ноутбук"}},
              {{"tool", "run"}, {"command", "python3 report.py --week " + std::to_string(n)}, {"cwd", "/work/reports"},
               {"args", {{"week", n}, {"format", "pdf"}, {"dry", false}}}});
  return id;
}

void FakeAssistant::answerWith(const std::string& route, int status, std::string body) {
  serve(_auth, route, [status, body](const RecordedRequest&) {
    Reply r;
    r.status = status;
    r.body = body;
    return r;
  });
}

int FakeAssistant::stopAllCount() const {
  std::lock_guard lock(_mu);
  return _stops;
}

}  // namespace vtest
