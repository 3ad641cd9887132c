#include "fake_assistant_memory.h"

#include <QDateTime>
#include <QString>

#include "fake_reply.h"

namespace vtest {

namespace {

using J = nlohmann::ordered_json;

std::string textOf(const J& j, const char* key) {
  if (!j.is_object()) return {};
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string nowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

std::string queryValue(const std::string& query, const std::string& key) {
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string part = query.substr(at, end - at);
    if (part.rfind(key + "=", 0) == 0) return part.substr(key.size() + 1);
    at = end + 1;
  }
  return {};
}

// Characters as the client counts them (UTF-16 units).
qint64 lengthOf(const std::string& text) { return QString::fromStdString(text).size(); }

Reply missing() { return jsonReply(404, {{"detail", "not_found"}}); }

}  // namespace

FakeAssistantMemory::FakeAssistantMemory(FakeAuth& auth, FakeAssistant& assistant)
    : _auth(auth), _assistant(assistant) {
  serve(auth, kNotes, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    return jsonReply(200, notesAnswer(queryValue(req.query, "history") == "true"));
  });
  serve(auth, kAddNote, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const J body = J::parse(req.body, nullptr, false);
    const std::string kind = textOf(body, "kind"), text = textOf(body, "text");
    if (kind != "pref" && kind != "work") return jsonReply(422, {{"detail", "invalid_kind"}});
    const qint64 length = lengthOf(text);
    if (length < 3 || length > 300) return jsonReply(422, {{"detail", "invalid_text"}});
    const J answer = notesAnswer(true);
    const qint64 used = answer.value("used", J::object()).value(kind, qint64(0));
    const qint64 limit = answer.value("limits", J::object()).value(kind, qint64(kind == "pref" ? 3000 : 6000));
    if (used + length > limit) return jsonReply(409, {{"detail", "notes_full"}});
    _notes.push_back({{"id", "n-new-" + std::to_string(++_made)}, {"kind", kind}, {"text", text},
                      {"origin", "user"}, {"source", "owner"}});
    return jsonReply(200, notesAnswer(true));
  });
  serve(auth, kEditNote, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = pathSegment(req, 3);
    const J body = J::parse(req.body, nullptr, false);
    for (J& n : _notes) {
      if (textOf(n, "id") != id) continue;
      if (body.is_object() && body.contains("text")) {
        const std::string text = textOf(body, "text");
        if (lengthOf(text) < 3 || lengthOf(text) > 300) return jsonReply(422, {{"detail", "invalid_text"}});
        if (!n["was"].is_array()) n["was"] = J::array();
        n["was"].insert(n["was"].begin(), J{{"text", textOf(n, "text")}, {"invalid_at", nowIso()}});
        n["text"] = text;
        n["source"] = "owner";
      } else if (textOf(body, "source") == "owner") {
        n["source"] = "owner";
      } else {
        return jsonReply(422, {{"detail", "invalid_text"}});
      }
      return jsonReply(200, notesAnswer(true));
    }
    return missing();
  });
  serve(auth, kDeleteNote, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = pathSegment(req, 3);
    J kept = J::array();
    for (const J& n : _notes)
      if (textOf(n, "id") != id) kept.push_back(n);
    if (kept.size() == _notes.size()) return missing();
    _notes = std::move(kept);
    return jsonReply(200, notesAnswer(true));
  });
  serve(auth, kClearNotes, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string kind = queryValue(req.query, "kind");
    if (kind != "pref" && kind != "work") return jsonReply(422, {{"detail", "invalid_kind"}});
    J kept = J::array();
    for (const J& n : _notes)
      if (textOf(n, "kind") != kind) kept.push_back(n);
    _notes = std::move(kept);
    return jsonReply(200, notesAnswer(true));
  });
  serve(auth, kLearn, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    ++_learns;
    _learnAt = nowIso();
    return jsonReply(200, {{"ok", true}});
  });
  serve(auth, kSkills, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, skillsAnswer());
  });
  serve(auth, kSkill, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    J* s = learnedSkill(pathSegment(req, 3));
    if (!s) return missing();
    J out = *s;
    if (!out.contains("revisions")) out["revisions"] = J::array();
    return jsonReply(200, out);
  });
  serve(auth, kBundled, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    J* s = bundledSkill(pathSegment(req, 4));
    if (!s) return missing();
    J out = *s;
    out.erase("id");
    return jsonReply(200, out);
  });
  const auto enabledOf = [](const RecordedRequest& req) -> std::optional<bool> {
    const J body = J::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean()) return std::nullopt;
    return body["enabled"].get<bool>();
  };
  serve(auth, kSetSkill, [this, enabledOf](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const auto on = enabledOf(req);
    if (!on) return jsonReply(422, {{"detail", "invalid_enabled"}});
    J* s = learnedSkill(pathSegment(req, 3));
    if (!s) return missing();
    if (*on && textOf(*s, "content").empty()) return jsonReply(409, {{"detail", "skill_not_approved"}});
    (*s)["enabled"] = *on;
    return jsonReply(200, skillsAnswer());
  });
  serve(auth, kSetBundled, [this, enabledOf](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const auto on = enabledOf(req);
    if (!on) return jsonReply(422, {{"detail", "invalid_enabled"}});
    J* s = bundledSkill(pathSegment(req, 4));
    if (!s) return missing();
    (*s)["enabled"] = *on;
    return jsonReply(200, skillsAnswer());
  });
  serve(auth, kDeleteSkill, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = pathSegment(req, 3);
    J kept = J::array();
    for (const J& s : _learned)
      if (textOf(s, "id") != id) kept.push_back(s);
    if (kept.size() == _learned.size()) return missing();
    _learned = std::move(kept);
    return jsonReply(200, skillsAnswer());
  });
  serve(auth, kRollbackSkill, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    J* s = learnedSkill(pathSegment(req, 3));
    if (!s) return missing();
    const std::string revision = textOf(J::parse(req.body, nullptr, false), "revision_id");
    J& revisions = (*s)["revisions"];
    if (!revisions.is_array()) return jsonReply(409, {{"detail", "revision_gone"}});
    J* target = nullptr;
    for (J& r : revisions)
      if (textOf(r, "id") == revision && textOf(r, "state") != "proposed") target = &r;
    if (!target) return jsonReply(409, {{"detail", "revision_gone"}});
    (*s)["content"] = target->value("content", textOf(*s, "content"));
    for (J& r : revisions)
      if (textOf(r, "state") == "applied") r["state"] = "replaced";
    J back = {{"id", "r-back-" + std::to_string(++_made)}, {"state", "applied"}, {"by", "rollback"},
              {"why", "Возврат к версии от " + textOf(*target, "created_at").substr(0, 10)},
              {"created_at", nowIso()}, {"content", (*s)["content"]}};
    revisions.insert(revisions.begin(), back);
    J out = *s;
    return jsonReply(200, out);
  });
  _assistant.judgeSkills([this](const FakeAssistant::SkillDecision& d) { return decide(d); });
}

FakeAssistantMemory::~FakeAssistantMemory() {
  _assistant.judgeSkills({});
  releaseAll();
}

std::optional<std::pair<int, FakeAssistantMemory::J>> FakeAssistantMemory::decide(
    const FakeAssistant::SkillDecision& d) {
  std::lock_guard lock(_mu);
  J* s = learnedSkill(d.skillId);
  if (!s) return std::nullopt;  // a skill of another test or of the chat's card
  const J proposed = (*s)["proposed"];
  if (!proposed.is_object() || textOf(proposed, "revision_id") != d.revisionId)
    return std::pair{409, J{{"detail", "revision_gone"}}};
  const std::string content = d.content.value_or(textOf(proposed, "content"));
  if (d.action == "approve" && content.find("rm -rf") != std::string::npos)
    return std::pair{409, J{{"detail", "skill_refused"}}};
  if (d.action == "approve" && content.rfind("---", 0) != 0)
    return std::pair{422, J{{"detail", "invalid_skill_format"}}};
  J& revisions = (*s)["revisions"];
  if (!revisions.is_array()) revisions = J::array();
  for (J& r : revisions) {
    if (textOf(r, "id") == d.revisionId) r["state"] = d.action == "approve" ? "applied" : "declined";
    else if (d.action == "approve" && textOf(r, "state") == "applied") r["state"] = "replaced";
  }
  if (d.action == "approve") {
    for (J& r : revisions)
      if (textOf(r, "id") == d.revisionId) {
        r["content"] = content;
        if (d.content) r["by"] = "user";
      }
    (*s)["content"] = content;
    (*s)["enabled"] = true;
  }
  s->erase("proposed");
  // A declined whole new skill goes away with its proposal.
  if (d.action == "decline" && textOf(*s, "content").empty()) {
    J kept = J::array();
    for (const J& k : _learned)
      if (textOf(k, "id") != d.skillId) kept.push_back(k);
    _learned = std::move(kept);
  }
  return std::pair{200, skillsAnswer()};
}

J* FakeAssistantMemory::learnedSkill(const std::string& id) {
  for (J& s : _learned)
    if (textOf(s, "id") == id) return &s;
  return nullptr;
}

J* FakeAssistantMemory::bundledSkill(const std::string& name) {
  for (J& s : _bundled)
    if (textOf(s, "name") == name) return &s;
  return nullptr;
}

FakeAssistantMemory::J FakeAssistantMemory::notesAnswer(bool history) const {
  J notes = J::array();
  J used = {{"pref", 0}, {"work", 0}};
  for (J n : _notes) {
    const std::string kind = textOf(n, "kind");
    used[kind] = used.value(kind, qint64(0)) + lengthOf(textOf(n, "text"));
    if (!history) n.erase("was");
    notes.push_back(std::move(n));
  }
  J out = {{"notes", notes}, {"used", used}};
  if (!_limits.empty()) out["limits"] = _limits;
  if (!_learnAt.empty()) out["learn_at"] = _learnAt;
  return out;
}

FakeAssistantMemory::J FakeAssistantMemory::skillsAnswer() const {
  J learned = J::array();
  for (const J& s : _learned)
    learned.push_back({{"id", s.value("id", "")}, {"name", s.value("name", "")},
                       {"description", s.value("description", "")}, {"enabled", s.value("enabled", true)},
                       {"proposed", s.value("proposed", J())}});
  J bundled = J::array();
  for (const J& s : _bundled)
    bundled.push_back({{"name", s.value("name", "")}, {"description", s.value("description", "")},
                       {"enabled", s.value("enabled", true)}});
  return {{"bundled", bundled}, {"learned", learned}};
}

void FakeAssistantMemory::setNotes(J notes) {
  std::lock_guard lock(_mu);
  _notes = std::move(notes);
}

FakeAssistantMemory::J FakeAssistantMemory::notes() const {
  std::lock_guard lock(_mu);
  return _notes;
}

void FakeAssistantMemory::setLimits(J limits) {
  std::lock_guard lock(_mu);
  _limits = std::move(limits);
}

void FakeAssistantMemory::setLearned(J skills) {
  std::lock_guard lock(_mu);
  _learned = std::move(skills);
}

void FakeAssistantMemory::setBundled(J skills) {
  std::lock_guard lock(_mu);
  _bundled = std::move(skills);
}

FakeAssistantMemory::J FakeAssistantMemory::learned() const {
  std::lock_guard lock(_mu);
  return _learned;
}

FakeAssistantMemory::J FakeAssistantMemory::bundled() const {
  std::lock_guard lock(_mu);
  return _bundled;
}

int FakeAssistantMemory::learnCount() const {
  std::lock_guard lock(_mu);
  return _learns;
}

void FakeAssistantMemory::seedDemo() {
  const std::string day = QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODate).toStdString();
  const std::string later = QDateTime::currentDateTimeUtc().addDays(12).toString(Qt::ISODate).toStdString();
  setNotes(J::array({
      {{"id", "n-1"}, {"kind", "pref"}, {"text", "Отвечать коротко, списком, без вступлений"}, {"origin", "user"},
       {"source", "owner"}, {"topic", "style"}},
      {{"id", "n-2"}, {"kind", "pref"}, {"text", "Отели — у метро, с завтраком, не дороже 9 000 ₽ за ночь"},
       {"origin", "learned"}, {"source", "inferred"}, {"topic", "travel"},
       {"was", J::array({{{"text", "Отели — рядом с центром"}, {"invalid_at", day}}})}},
      {{"id", "n-3"}, {"kind", "pref"}, {"text", "Не ест острое, любит грузинскую кухню"}, {"origin", "learned"},
       {"source", "external"}, {"topic", "food"}},
      {{"id", "n-4"}, {"kind", "work"}, {"text", "Отчёт по продажам — каждый понедельник к 10:00"},
       {"origin", "learned"}, {"topic", "work"}},
      {{"id", "n-5"}, {"kind", "work"}, {"text", "Командировка в Казань до конца месяца"}, {"origin", "learned"},
       {"source", "inferred"}, {"topic", "travel"}, {"until", later}},
  }));
  const std::string weekAgo = QDateTime::currentDateTimeUtc().addDays(-7).toString(Qt::ISODate).toStdString();
  const std::string report =
      "---\nname: weekly-report\ndescription: Собирает недельный отчёт по продажам\n---\n"
      "1. Взять выгрузку из CRM за неделю.\n2. Свести по менеджерам.\n3. Отправить в чат отдела.\n";
  setLearned(J::array({
      {{"id", "sk-report"}, {"name", "Недельный отчёт"}, {"description", "Собирает отчёт по продажам за неделю"},
       {"enabled", true}, {"content", report},
       {"proposed",
        {{"revision_id", "r-report-3"}, {"why", "Вы дважды просили добавить итог по регионам"}, {"new", false},
         {"content", report + "4. Добавить итог по регионам.\n"}}},
       {"revisions", J::array({
                         {{"id", "r-report-3"}, {"state", "proposed"}, {"by", "learned"},
                          {"why", "Вы дважды просили добавить итог по регионам"}, {"created_at", day}},
                         {{"id", "r-report-2"}, {"state", "applied"}, {"by", "user"}, {"why", "Отправка в чат отдела"},
                          {"created_at", weekAgo}, {"content", report}},
                         {{"id", "r-report-1"}, {"state", "replaced"}, {"by", "learned"}, {"why", "Первая версия"},
                          {"created_at", "2026-02-01T09:00:00Z"},
                          {"content", "---\nname: weekly-report\ndescription: Отчёт\n---\n1. Выгрузка из CRM.\n"}},
                     })}},
      {{"id", "sk-taxi"}, {"name", "Такси до аэропорта"}, {"description", "Заказывает такси за 3 часа до вылета"},
       {"enabled", false}, {"content", ""},
       {"proposed",
        {{"revision_id", "r-taxi-1"}, {"why", "Вы трижды заказывали такси перед рейсом"}, {"new", true},
         {"content", "---\nname: airport-taxi\ndescription: Такси до аэропорта\n---\n"
                     "За 3 часа до вылета предложить такси «Комфорт» от дома.\n"}}},
       {"revisions", J::array({{{"id", "r-taxi-1"}, {"state", "proposed"}, {"by", "learned"},
                                {"why", "Вы трижды заказывали такси перед рейсом"}, {"created_at", day}}})}},
      {{"id", "sk-mail"}, {"name", "Разбор почты"}, {"description", "Утром сводит важные письма в одно сообщение"},
       {"enabled", true}, {"content", "---\nname: mail-digest\ndescription: Разбор почты\n---\nСвести важные письма.\n"},
       {"revisions", J::array({{{"id", "r-mail-1"}, {"state", "applied"}, {"by", "learned"}, {"why", ""},
                                {"created_at", weekAgo}}})}},
  }));
  setBundled(J::array({
      {{"name", "pdf"}, {"description", "Читает и собирает PDF-файлы"}, {"enabled", true},
       {"content", "---\nname: pdf\ndescription: PDF\n---\nРабота с PDF.\n"}},
      {{"name", "web search"}, {"description", "Ищет в интернете и приводит источники"}, {"enabled", true},
       {"content", "---\nname: web search\ndescription: Поиск\n---\nИскать и приводить ссылки.\n"}},
      {{"name", "docs/таблицы"}, {"description", "Правит таблицы и документы"}, {"enabled", false},
       {"content", "---\nname: docs/таблицы\ndescription: Таблицы\n---\nПравить таблицы.\n"}},
  }));
}

}  // namespace vtest
