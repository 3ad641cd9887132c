#include "fake_assistant_journal.h"

#include <QDate>
#include <QDateTime>

#include "fake_reply.h"

namespace vtest {

namespace {

int daysOf(const std::string& query) {
  const auto at = query.find("days=");
  if (at == std::string::npos) return 7;
  try {
    return std::stoi(query.substr(at + 5));
  } catch (const std::exception&) {
    return 7;
  }
}

}  // namespace

FakeAssistantJournal::J FakeAssistantJournal::seededJournal(int days, const std::string& today) {
  const QDate end = QDate::fromString(QString::fromStdString(today), Qt::ISODate);
  J feed = J::array();
  int tasks = 0, done = 0, failed = 0, waited = 0, asked = 0, allowed = 0, declined = 0, actions = 0;
  const int shown = days >= 30 ? 12 : 3;
  for (int i = 0; i < shown; ++i) {
    const std::string day = end.addDays(-i * (days >= 30 ? 2 : 1)).toString(Qt::ISODate).toStdString();
    J entries = J::array();
    const bool fails = i % 3 == 2;
    entries.push_back({{"kind", "task"}, {"at", day + "T09:1" + std::to_string(i % 10) + ":00"},
                       {"title", i == 0 ? "Собрать отчёт за неделю" : "Проверить почту"},
                       {"status", fails ? "failed" : "done"}, {"cost_usd", 0.0042 + i * 0.01},
                       {"input_tokens", 1200 + i * 300}, {"output_tokens", 300},
                       {"actions",
                        {{{"tool", "run"}, {"arg", "python3 report.py --week"}, {"status", "done"}, {"asked", true},
                          {"decided_by", "owner"}, {"verdict", "allowed"}},
                         {{"tool", "mail.send"}, {"arg", "boss@example.com"}, {"status", fails ? "failed" : "declined"},
                          {"error", fails ? "нет связи" : ""}, {"asked", true}, {"decided_by", fails ? "timeout" : "owner"},
                          {"verdict", fails ? "expired" : "declined"}}}}});
    entries.push_back({{"kind", "chat"}, {"at", day + "T18:40:00"}, {"title", ""}, {"status", "done"},
                       {"actions", {{{"tool", "calendar.add"}, {"arg", "Встреча в 10:00"}, {"status", "done"},
                                     {"asked", true}, {"decided_by", "guardian"}, {"why", ""}}}}});
    ++tasks;
    fails ? ++failed : ++done;
    asked += 3;
    allowed += fails ? 2 : 2;
    declined += fails ? 0 : 1;
    waited += i == 0 ? 1 : 0;
    actions += 3;
    feed.push_back({{"day", day}, {"entries", entries}});
  }
  return {{"days", days},
          {"summary",
           {{"usage", {{"input_tokens", 1260000 * (days >= 30 ? 4 : 1)}, {"output_tokens", 0}, {"cost_usd", 1.25 * days / 7}}},
            {"actions", {{"total", actions}}},
            {"approvals", {{"asked", asked}, {"allowed", allowed}, {"declined", declined}}},
            {"tasks", {{"total", tasks}, {"done", done}, {"failed", failed}, {"waited_owner", waited}}}}},
          {"feed", feed}};
}

FakeAssistantJournal::FakeAssistantJournal(FakeAuth& auth) : _auth(auth) {
  const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
  _week = seededJournal(7, today);
  _month = seededJournal(30, today);
  _checks = J::array({
      {{"id", "model"}, {"title", "Модель отвечает"}, {"status", "ok"}, {"detail", "Ответ за 1.2 с"}},
      {{"id", "google"}, {"title", "Доступ к Google"}, {"status", "fail"}, {"detail", "Токен истёк"},
       {"how", "Войдите в Google заново"}, {"fix", "google_refresh"}},
      {{"id", "queue"}, {"title", "Очередь поручений"}, {"status", "warn"}, {"detail", "2 поручения зависли"},
       {"how", "Остановите старые поручения"}, {"fix", "queue_clear"}},
  });
  serve(auth, kJournal, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const int days = daysOf(req.query);
    return jsonReply(200, days >= 30 ? _month : _week);
  });
  serve(auth, kDoctor, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, report());
  });
  serve(auth, kDoctorFix, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const J body = J::parse(req.body, nullptr, false);
    const bool all = !body.is_object() || !body.contains("fixes");
    J wanted = all ? J::array() : body["fixes"];
    _fixes.push_back(wanted);
    J done = J::array();
    for (J& c : _checks) {
      if (!c.contains("fix")) continue;
      const std::string fix = c["fix"].get<std::string>();
      bool hit = all;
      for (const J& w : wanted)
        if (w == fix) hit = true;
      if (!hit) continue;
      done.push_back({{"fix", fix}, {"detail", "Исправлено: " + c["title"].get<std::string>()}});
      c["status"] = "ok";
      c["detail"] = "Исправлено";
      c.erase("fix");
    }
    return jsonReply(200, {{"done", done}, {"report", report()}});
  });
  const auto zoneReply = [](const J& zone) {
    J out = {{"ok", true}};
    if (!zone.is_null()) out["zone"] = zone;
    return jsonReply(200, out);
  };
  serve(auth, kLocation, [this, zoneReply](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return zoneReply(_locationZone);
  });
  serve(auth, "GET /v1/assistant/portrait", [](const RecordedRequest&) {
    return jsonReply(200, {{"sections",
                            {{{"key", "food"}, {"title", "food"}, {"text", "Любит грузинскую кухню, не ест острое"}},
                             {{"key", "tone"}, {"text", "Коротко и по делу"}}}},
                           {"dreaming", true},
                           {"dream_at", "2026-03-05T03:00:00Z"}});
  });
  _revisions = J::array({{{"id", "rev-2"}, {"by", "dream"}, {"summary", "Слиты повторы"}, {"notes", 12},
                          {"created_at", "2026-03-05T03:00:00Z"}},
                         {{"id", "rev-1"}, {"by", "dream"}, {"summary", "Первый портрет"}, {"notes", 15},
                          {"created_at", "2026-03-04T03:00:00Z"}}});
  serve(auth, "GET /v1/assistant/notes/revisions", [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"revisions", _revisions}});
  });
  // A return to a revision is itself kept first in the history.
  serve(auth, "POST /v1/assistant/notes/rollback", [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const J body = J::parse(req.body, nullptr, false);
    const std::string id = body.is_object() && body.contains("revision_id") && body["revision_id"].is_string()
                               ? body["revision_id"].get<std::string>()
                               : std::string();
    for (const J& r : _revisions)
      if (r.value("id", "") == id) {
        const std::string at = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
        _revisions.insert(_revisions.begin(), J{{"id", "rev-back-" + std::to_string(_revisions.size() + 1)},
                                                {"by", "rollback"}, {"summary", "Как до уборки «" + r.value("summary", std::string()) + "»"},
                                                {"notes", r.value("notes", 0)}, {"created_at", at}});
        return jsonReply(200, {{"ok", true}});
      }
    return jsonReply(404, {{"detail", "not_found"}});
  });
}

void FakeAssistantJournal::setLocationZone(J zone) {
  std::lock_guard lock(_mu);
  _locationZone = std::move(zone);
}

FakeAssistantJournal::~FakeAssistantJournal() { releaseAll(); }

FakeAssistantJournal::J FakeAssistantJournal::report() const {
  bool fail = false, warn = false;
  for (const J& c : _checks) {
    fail = fail || c.value("status", "") == "fail";
    warn = warn || c.value("status", "") == "warn";
  }
  return {{"checks", _checks},
          {"summary", fail ? "Есть проблемы" : warn ? "Есть предупреждения" : "Всё в порядке"},
          {"cost_7d", {{"calls", 42}, {"input_tokens", 12000}, {"output_tokens", 3000}, {"cost_usd", 0.37}}}};
}

void FakeAssistantJournal::setJournal(int days, J journal) {
  std::lock_guard lock(_mu);
  (days >= 30 ? _month : _week) = std::move(journal);
}

void FakeAssistantJournal::setChecks(J checks) {
  std::lock_guard lock(_mu);
  _checks = std::move(checks);
}

void FakeAssistantJournal::answerWith(const std::string& route, int status, std::string body) {
  serve(_auth, route, [status, body](const RecordedRequest&) {
    Reply r;
    r.status = status;
    r.body = body;
    return r;
  });
}

std::vector<FakeAssistantJournal::J> FakeAssistantJournal::fixRequests() const {
  std::lock_guard lock(_mu);
  return _fixes;
}

}  // namespace vtest
