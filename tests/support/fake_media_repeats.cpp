// Repeats of finished media jobs on the fake server: their quotes, the
// repeat itself (idempotent by "request_id"), and the faults a test or the
// seeded chat asks for.

#include <QDateTime>
#include <chrono>

#include "fake_media.h"
#include "fake_reply.h"
#include "fake_seed.h"
#include "fake_seed_markdown.h"

namespace vtest {

namespace {

std::string nowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString(); }

double number(const FakeJson& j, const char* key, double fallback) {
  const FakeJson v = j.is_object() ? j.value(key, FakeJson()) : FakeJson();
  return v.is_number() ? v.get<double>() : fallback;
}

}  // namespace

void FakeMedia::serveRepeats(FakeAuth& auth) {
  serve(auth, kAgainQuote, [this](const RecordedRequest& req) { return quoteAgain(req); });
  serve(auth, kAgain, [this](const RecordedRequest& req) { return again(req); });
}

void FakeMedia::refuseNextRepeat(int status, FakeJson body) {
  std::lock_guard lock(_mu);
  _repeatRefusals.emplace_back(status, std::move(body));
}

void FakeMedia::setRepeatFaults(const std::string& job, std::vector<std::string> faults) {
  std::lock_guard lock(_mu);
  _repeatFaults[job] = std::move(faults);
}

FakeJson FakeMedia::repeatBody(const std::string& id, const std::string& model) const {
  auto it = _jobs.find(id);
  if (it == _jobs.end()) return nullptr;
  const FakeJson& r = it->second.record;
  FakeJson body = r.value("request", FakeJson::object());
  if (!body.is_object()) body = FakeJson::object();
  body["mode"] = r.value("mode", "image.create");
  if (!body["text"].is_string()) body["text"] = r.value("prompt", "");
  if (!model.empty()) {
    body["model"] = model;
  } else if (!body["model"].is_string()) {
    const std::string gateway = r.value("gateway", ""), own = r.value("model", "");
    body["model"] = gateway.empty() || own.rfind(gateway + ":", 0) == 0 ? own : gateway + ":" + own;
  }
  body.erase("quote_fingerprint");
  body.erase("confirm_usd");
  body.erase("id");
  return body;
}

Reply FakeMedia::quoteAgain(const RecordedRequest& req) {
  const std::string id = pathSegment(req, 3);
  FakeJson asked = req.body.empty() ? FakeJson::object() : FakeJson::parse(req.body, nullptr, false);
  if (asked.is_discarded() || !asked.is_object()) return jsonReply(422, {{"detail", "bad_body"}});
  RecordedRequest priced = req;
  {
    std::lock_guard lock(_mu);
    _bodies[kAgainQuote].push_back(asked);
    const FakeJson wanted = asked.value("model", FakeJson());
    const FakeJson body = repeatBody(id, wanted.is_string() ? wanted.get<std::string>() : "");
    if (body.is_null()) return jsonReply(404, {{"detail", "not_found"}});
    priced.body = body.dump();
  }
  Reply r = quote(priced, false);
  if (r.status != 200) return r;
  FakeJson answer = FakeJson::parse(r.body, nullptr, false);
  std::lock_guard lock(_mu);
  const double usd = number(answer, "estimate_usd", 0);
  answer["within_day_limit"] =
      number(_settings, "spent_today_usd", 0) + usd <= number(_settings, "day_usd", 20) + 1e-9;
  return jsonReply(200, answer);
}

Reply FakeMedia::again(const RecordedRequest& req) {
  const std::string id = pathSegment(req, 3);
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body["request_id"].is_string() ||
      !body["quote_fingerprint"].is_string())
    return jsonReply(422, {{"detail", "bad_body"}});
  const std::string requestId = body["request_id"];
  const FakeJson asked = body.value("model", FakeJson());
  const std::string model = asked.is_string() ? asked.get<std::string>() : "";
  bool drop = false;
  RecordedRequest priced = req;
  FakeJson source;
  {
    std::lock_guard lock(_mu);
    _bodies[kAgain].push_back(body);
    if (auto it = _answers.find("again/" + requestId); it != _answers.end()) return jsonReply(200, it->second);
    if (!_repeatRefusals.empty()) {
      auto [status, answer] = _repeatRefusals.front();
      _repeatRefusals.erase(_repeatRefusals.begin());
      return jsonReply(status, answer);
    }
    auto job = _jobs.find(id);
    if (job == _jobs.end()) return jsonReply(404, {{"detail", "not_found"}});
    const std::string status = job->second.record.value("status", "");
    if (status == "queued" || status == "running") return jsonReply(409, {{"detail", "media_repeat_running"}});
    if (auto f = _repeatFaults.find(id); f != _repeatFaults.end() && !f->second.empty()) {
      const std::string fault = f->second.front();
      f->second.erase(f->second.begin());
      if (fault == "quote_changed") return jsonReply(409, {{"detail", "media_quote_changed"}});
      drop = fault == "drop";
    }
    source = job->second.record;
    priced.body = repeatBody(id, model).dump();
  }
  const Reply quoted = quote(priced, false);
  if (quoted.status != 200) return quoted;
  const FakeJson q = FakeJson::parse(quoted.body, nullptr, false);
  if (q.value("quote_fingerprint", "") != body["quote_fingerprint"])
    return jsonReply(409, {{"detail", "media_quote_changed"}});
  const double usd = number(q, "estimate_usd", 0);
  const std::string chat = source.value("thread_id", "");
  std::string jobId;
  {
    std::lock_guard lock(_mu);
    const double spent = number(_settings, "spent_today_usd", 0);
    if (spent + usd > number(_settings, "day_usd", 20) + 1e-9) return jsonReply(409, {{"detail", "media_day_limit"}});
    _settings["spent_today_usd"] = std::round((spent + usd) * 10000.0) / 10000.0;
    jobId = "job-s" + std::to_string(++_submitted);
  }
  FakeJson request = FakeJson::parse(priced.body, nullptr, false);
  const std::string mode = source.value("mode", "image.create");
  FakeJson job{{"id", jobId},
               {"thread_id", chat},
               {"mode", mode},
               {"kind", source.value("kind", "image")},
               {"title", ""},
               {"status", "queued"},
               {"progress", 0},
               {"gateway", q.value("gateway", "")},
               {"model", q.value("model", "")},
               {"model_title", q.value("model_title", "")},
               {"prompt", source.value("prompt", "")},
               {"estimate_usd", q.value("estimate_usd", FakeJson())},
               {"files", FakeJson::array()},
               {"tried", FakeJson::array()},
               {"request", request}};
  FakeJson reply;
  const std::string at = nowIso();
  _chats.changeChat(chat, [&](FakeChat& c) {
    const long long seq = c.messages.empty() ? 1 : c.messages.back().value("seq", 0LL) + 1;
    reply = {{"id", "r-again-" + requestId},
             {"thread_id", chat},
             {"role", "assistant"},
             {"provider", "media"},
             {"text", "Ещё вариант.\n\n```velmora-media\n{\"job\": \"" + jobId + "\"}\n```"},
             {"seq", seq},
             {"created_at", at}};
    c.messages.push_back(reply);
    c.updatedAt = at;
  });
  FakeJson answer{{"job", job}, {"reply", reply}};
  std::lock_guard lock(_mu);
  Job made;
  made.record = job;
  _jobs[jobId] = std::move(made);
  _plans[jobId] = Plan{};
  _answers["again/" + requestId] = answer;
  Reply r = jsonReply(200, answer);
  // Started and charged, but the answer never arrives.
  if (drop) r.cutAfter = 0;
  return r;
}

void FakeMedia::seedDemoRepeats() {
  const auto now = std::chrono::system_clock::now();
  auto fence = [](const char* job) { return std::string("```velmora-media\n{\"job\": \"") + job + "\"}\n```"; };
  {
    std::lock_guard lock(_mu);
    for (const char* id : {"job-lighthouse", "job-fox"})
      if (auto it = _jobs.find(id); it != _jobs.end()) it->second.record["thread_id"] = kRepeatsChat;
    _repeatFaults["job-fox"] = {"quote_changed"};
    _repeatFaults["job-lighthouse"] = {"drop"};
  }
  // A style transfer of the lighthouse, in the task with twelve ready models.
  Job styled;
  styled.files.push_back(demoPng(512, 384, 7));
  styled.previews.push_back(demoPng(128, 96, 7));
  styled.record = {{"id", "job-style"},
                   {"thread_id", kRepeatsChat},
                   {"mode", "image.style"},
                   {"kind", "image"},
                   {"title", "Маяк в стиле гравюры"},
                   {"status", "done"},
                   {"progress", 100},
                   {"gateway", "openrouter"},
                   {"model", "engrave-2"},
                   {"model_title", "Engrave 2"},
                   {"prompt", "Маяк в стиле старинной гравюры"},
                   {"estimate_usd", 0.05},
                   {"cost_usd", 0.05},
                   {"files", FakeJson::array({{{"n", 0},
                                               {"url", "/v1/media/jobs/job-style/files/0"},
                                               {"mime", "image/png"},
                                               {"name", "gravyura.png"},
                                               {"width", 512},
                                               {"height", 384},
                                               {"size", styled.files[0].size()}}})},
                   {"tried", FakeJson::array({{{"gateway", "openrouter"}, {"ok", true}}})},
                   {"request",
                    {{"mode", "image.style"},
                     {"model", "openrouter:engrave-2"},
                     {"text", "Маяк в стиле старинной гравюры"},
                     {"source", {{"job", "job-lighthouse"}, {"n", 0}}}}}};
  setJob("job-style", std::move(styled));
  addDemoChat(_chats, kRepeatsChat, "Студия: варианты маяка", isoUtc(now - std::chrono::minutes(30)),
              isoUtc(now - std::chrono::minutes(33)),
              questionsChat(kRepeatsChat,
                            {{"Нарисуй маяк на скале в тумане, акварелью, два варианта",
                              "Готово:\n\n" + fence("job-lighthouse")},
                             {"А теперь рыжую лису в осеннем лесу", "Вот лиса:\n\n" + fence("job-fox")},
                             {"Сделай первый маяк в стиле старинной гравюры", "Получилось так:\n\n" + fence("job-style")}},
                            now - std::chrono::minutes(30)));
}

}  // namespace vtest
