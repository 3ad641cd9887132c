#include "fake_assistant.h"

#include <chrono>

#include "fake_reply.h"
#include "fake_seed.h"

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
    const auto until = std::chrono::system_clock::now() + std::chrono::hours(2);
    return jsonReply(200, {{"tasks", stopped}, {"turns", 0}, {"paused_until", isoUtc(until)}});
  });
  const auto task = [this](const RecordedRequest& req, bool stop) {
    std::lock_guard lock(_mu);
    const std::string id = pathSegment(req, 3);
    for (J& t : _tasks) {
      if (textOf(t, "id") != id) continue;
      (stop ? _stopped : _rejected).push_back(id);
      if (stop) t["status"] = "stopped";
      return jsonReply(200, {{"ok", true}});
    }
    return jsonReply(404, {{"detail", "not_found"}});
  };
  serve(auth, kStopTask, [task](const RecordedRequest& req) { return task(req, true); });
  serve(auth, kRejectTask, [task](const RecordedRequest& req) { return task(req, false); });
  const auto skill = [this](const RecordedRequest& req, const char* action) {
    std::lock_guard lock(_mu);
    const J body = J::parse(req.body, nullptr, false);
    const std::string revision = textOf(body, "revision_id");
    if (revision.empty()) return jsonReply(422, {{"detail", "revision_id"}});
    for (const SkillDecision& d : _decisions)
      if (d.revisionId == revision) return jsonReply(409, {{"detail", "revision_gone"}});
    SkillDecision d{pathSegment(req, 3), action, revision, std::nullopt};
    if (body.is_object() && body.contains("content") && body["content"].is_string())
      d.content = body["content"].get<std::string>();
    if (_judge)
      if (auto judged = _judge(d)) {
        if (judged->first == 200) _decisions.push_back(std::move(d));
        return jsonReply(judged->first, judged->second);
      }
    _decisions.push_back(std::move(d));
    return jsonReply(200, {{"bundled", J::array()}, {"learned", J::array()}});
  };
  serve(auth, kApproveSkill, [skill](const RecordedRequest& req) { return skill(req, "approve"); });
  serve(auth, kDeclineSkill, [skill](const RecordedRequest& req) { return skill(req, "decline"); });
  serve(auth, kMonitors, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"monitors", _monitors}});
  });
  serve(auth, kDeleteMonitor, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = pathSegment(req, 3);
    const auto before = _monitors.size();
    J kept = J::array();
    for (const J& m : _monitors)
      if (textOf(m, "id") != id) kept.push_back(m);
    if (kept.size() == before) return jsonReply(404, {{"detail", "not_found"}});
    _monitors = std::move(kept);
    return jsonReply(200, {{"ok", true}});
  });
  serve(auth, kCheck, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    ++_checks;
    return jsonReply(200, {{"ok", true}});
  });
  serve(auth, kDigest, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    ++_digests;
    return jsonReply(200, {{"ok", true}});
  });
  serve(auth, kItems, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"items", _items}});
  });
  serve(auth, kRuns, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"runs", _runs}});
  });
  serve(auth, kFeedback, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = pathSegment(req, 3);
    const J body = J::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("level", J()).is_number_integer()) return jsonReply(422, {{"detail", "level"}});
    const long long level = body["level"].get<long long>();
    if (level < 0 || level > 3) return jsonReply(422, {{"detail", "level"}});
    for (J& item : _items) {
      if (textOf(item, "id") != id) continue;
      item["feedback"] = level;
      _feedback.push_back({{"id", id}, {"level", level}, {"rule", body.value("rule", J())}});
      return jsonReply(200, {{"item", item}});
    }
    return jsonReply(404, {{"detail", "not_found"}});
  });
}

void FakeAssistant::setMonitors(J monitors) {
  std::lock_guard lock(_mu);
  _monitors = std::move(monitors);
}

FakeAssistant::J FakeAssistant::monitors() const {
  std::lock_guard lock(_mu);
  return _monitors;
}

void FakeAssistant::setItems(J items) {
  std::lock_guard lock(_mu);
  _items = std::move(items);
}

void FakeAssistant::setRuns(J runs) {
  std::lock_guard lock(_mu);
  _runs = std::move(runs);
}

int FakeAssistant::checkCount() const {
  std::lock_guard lock(_mu);
  return _checks;
}

int FakeAssistant::digestCount() const {
  std::lock_guard lock(_mu);
  return _digests;
}

std::vector<FakeAssistant::J> FakeAssistant::feedback() const {
  std::lock_guard lock(_mu);
  return _feedback;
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

std::vector<std::string> FakeAssistant::stoppedTasks() const {
  std::lock_guard lock(_mu);
  return _stopped;
}

std::vector<std::string> FakeAssistant::rejectedTasks() const {
  std::lock_guard lock(_mu);
  return _rejected;
}

void FakeAssistant::judgeSkills(SkillJudge judge) {
  std::lock_guard lock(_mu);
  _judge = std::move(judge);
}

std::vector<FakeAssistant::SkillDecision> FakeAssistant::skillDecisions() const {
  std::lock_guard lock(_mu);
  return _decisions;
}

}  // namespace vtest
