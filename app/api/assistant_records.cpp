#include "api/assistant_records.h"

#include <cmath>

#include "api/assistant_info.h"
#include "core/js_text.h"

namespace assistant_read {

QString textForm(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  return v ? jsonTextForm(*v) : QStringLiteral("null");
}

std::optional<QString> textOrNone(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw AssistantTypeError(std::string("not a text: ") + key);
  return QString::fromStdString(v->get<std::string>());
}

std::optional<qint64> integerOrNone(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) throw AssistantTypeError(std::string("not a number: ") + key);
  return jsonWhole(*v).value_or(0);
}

}  // namespace assistant_read

namespace {

using assistant_read::integerOrNone;
using assistant_read::listOf;
using assistant_read::textForm;
using assistant_read::textOrNone;

QString textOr(const Json& obj, const char* key, const QString& fallback = QString()) {
  const Json* v = jsonFind(obj, key);
  if (!v || v->is_null()) return fallback;
  return jsonTextForm(*v);
}

// Tolerant text: another type gives the fallback.
QString lenientText(const Json& obj, const char* key) { return jsonString(obj, key).value_or(QString()); }

std::optional<QString> filled(const Json& obj, const char* key) { return jsonNonEmpty(obj, key); }

qint64 integer0(const Json& obj, const char* key) { return integerOrNone(obj, key).value_or(0); }

qint64 lenientInteger(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  return v ? jsonWhole(*v).value_or(0) : 0;
}

std::optional<double> lenientReal(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

bool notFalse(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  return !(v && v->is_boolean() && !v->get<bool>());
}

}  // namespace

// ---- Tasks, progress, approvals ----------------------------------------------------

AssistantTask AssistantTask::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  AssistantTask t;
  t.id = textForm(v, "id");
  t.title = lenientText(v, "title");
  static const QStringList known{"running", "waiting", "done", "failed", "stopped"};
  if (auto s = jsonString(v, "status"); s && known.contains(*s)) t.status = *s;
  t.question = lenientText(v, "question");
  t.machine = jsonString(v, "machine").value_or(lenientText(v, "machine_name"));
  t.threadId = jsonString(v, "thread_id");
  t.createdAt = jsonString(v, "created_at");
  t.updatedAt = jsonString(v, "updated_at");
  t.finishedAt = jsonString(v, "finished_at");
  return t;
}

TaskProgress TaskProgress::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  TaskProgress p;
  p.id = textForm(v, "id");
  p.step = jsTrim(textOr(v, "step"));
  if (p.step.isEmpty()) {
    for (const Json& s : assistantMaps(v.value("steps", Json()))) {
      const QString text = jsTrim(textOr(s, "text"));
      if (!text.isEmpty()) {
        p.step = text;
        break;
      }
    }
  }
  return p;
}

AssistantApproval AssistantApproval::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  AssistantApproval a;
  a.id = textForm(v, "id");
  a.taskTitle = textOr(v, "task_title");
  a.tool = textOr(v, "tool");
  a.what = textOr(v, "what");
  a.brief = textOr(v, "brief");
  a.summary = textOr(v, "summary");
  a.machine = textOr(v, "machine");
  return a;
}

AssistantApproval AssistantApproval::copyWith(std::optional<bool> b, std::optional<QString> o) const {
  AssistantApproval out = *this;
  if (b) out.busy = *b;
  if (o) out.outcome = std::move(o);
  return out;
}

// ---- Journal ------------------------------------------------------------------------

QString AssistantRun::kind() const { return textOr(raw, "kind"); }
QString AssistantRun::source() const { return textOr(raw, "source"); }
QString AssistantRun::model() const { return textOr(raw, "model"); }
qint64 AssistantRun::ms() const { return integer0(raw, "ms"); }
qint64 AssistantRun::found() const { return integer0(raw, "found"); }
qint64 AssistantRun::important() const { return integer0(raw, "important"); }
std::optional<QString> AssistantRun::error() const { return textOrNone(raw, "error"); }
std::optional<QString> AssistantRun::at() const { return textOrNone(raw, "at"); }

QString AssistantItem::id() const { return textForm(raw, "id"); }
QString AssistantItem::title() const { return textOr(raw, "title"); }
QString AssistantItem::sender() const { return textOr(raw, "sender"); }
QString AssistantItem::reason() const { return textOr(raw, "reason"); }
std::optional<qint64> AssistantItem::level() const { return integerOrNone(raw, "level"); }
std::optional<qint64> AssistantItem::feedback() const { return integerOrNone(raw, "feedback"); }
std::optional<QString> AssistantItem::at() const { return textOrNone(raw, "at"); }
std::optional<QString> AssistantItem::createdAt() const { return textOrNone(raw, "created_at"); }
QString AssistantItem::sourceLabel() const {
  if (jsonFind(raw, "source_label")) {
    const QString label = textForm(raw, "source_label");
    if (!label.isEmpty()) return label;
  }
  return assistantSourceWord(textOr(raw, "source"));
}

QString assistantSourceWord(const QString& source) {
  if (source == QLatin1String("gmail")) return QStringLiteral("Почта");
  if (source == QLatin1String("calendar")) return QStringLiteral("Календарь");
  if (source == QLatin1String("mcp")) return QStringLiteral("Источник MCP");
  return source;
}

QString AssistantMonitor::id() const { return textOr(raw, "id"); }

// ---- Skills ----------------------------------------------------------------------------

std::optional<SkillProposal> SkillProposal::parse(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  (void)textOrNone(v, "created_at");
  SkillProposal p;
  p.revisionId = textForm(v, "revision_id");
  p.why = textOr(v, "why");
  p.content = textOr(v, "content");
  p.isNew = jsonTrue(v, "new");
  return p;
}

BundledSkill BundledSkill::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  return {textForm(v, "name"), textOr(v, "description"), notFalse(v, "enabled")};
}

LearnedSkill LearnedSkill::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  (void)integerOrNone(v, "uses");
  for (const char* key : {"used_at", "created_at", "updated_at"}) (void)textOrNone(v, key);
  LearnedSkill s;
  s.id = textForm(v, "id");
  s.name = textForm(v, "name");
  s.description = textOr(v, "description");
  s.enabled = notFalse(v, "enabled");
  s.proposed = SkillProposal::parse(v.value("proposed", Json()));
  return s;
}

std::vector<LearnedSkill> AssistantSkillsView::pending() const {
  std::vector<LearnedSkill> out;
  for (const auto& s : learned)
    if (s.proposed) out.push_back(s);
  return out;
}

AssistantSkillsView AssistantSkillsView::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  return {listOf<BundledSkill>(v, "bundled"), listOf<LearnedSkill>(v, "learned")};
}

SkillRevision SkillRevision::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  return {textForm(v, "id"), textOr(v, "state"), textOr(v, "by"), textOr(v, "why"), textOrNone(v, "created_at")};
}

SkillDetail SkillDetail::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  SkillDetail d;
  if (const Json* id = jsonFind(v, "id"); id && !id->is_null()) d.id = jsonTextForm(*id);
  d.name = textOr(v, "name");
  d.description = textOr(v, "description");
  d.content = textOr(v, "content");
  d.proposed = SkillProposal::parse(v.value("proposed", Json()));
  d.revisions = listOf<SkillRevision>(v, "revisions");
  return d;
}

// ---- Notes --------------------------------------------------------------------------------

AssistantNote AssistantNote::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  for (const char* key : {"created_at", "updated_at", "subject", "valid_from"}) (void)textOrNone(v, key);
  AssistantNote n;
  n.id = textForm(v, "id");
  n.kind = textOr(v, "kind", QStringLiteral("pref"));
  n.text = textOr(v, "text");
  n.origin = textOr(v, "origin", QStringLiteral("learned"));
  n.source = textOrNone(v, "source");
  n.topic = textOrNone(v, "topic");
  n.until = textOrNone(v, "until");
  if (const Json* was = jsonFind(v, "was")) {
    for (const Json& w : assistantMaps(*was)) {
      (void)textOrNone(w, "valid_from");
      n.was.push_back({textOr(w, "text"), textOrNone(w, "invalid_at")});
    }
  }
  return n;
}

std::vector<AssistantNote> AssistantNotes::ofKind(const QString& kind) const {
  std::vector<AssistantNote> out;
  for (const auto& n : notes)
    if (n.kind == kind) out.push_back(n);
  return out;
}

qint64 AssistantNotes::limit(const QString& kind) const {
  if (auto it = limits.find(kind); it != limits.end()) return it->second;
  return kind == QLatin1String("pref") ? 3000 : 6000;
}

qint64 AssistantNotes::usedOf(const QString& kind) const {
  if (auto it = used.find(kind); it != used.end()) return it->second;
  qint64 sum = 0;
  for (const auto& n : ofKind(kind)) sum += n.text.size();
  return sum;
}

AssistantNotes AssistantNotes::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  AssistantNotes out;
  out.notes = listOf<AssistantNote>(v, "notes");
  const auto numbers = [](const Json& m, std::map<QString, qint64>& into) {
    for (auto it = m.begin(); it != m.end(); ++it)
      if (it->is_number())
        if (auto n = jsonWhole(*it)) into[QString::fromStdString(it.key())] = *n;
  };
  numbers(assistantMapAt(v, "limits"), out.limits);
  numbers(assistantMapAt(v, "used"), out.used);
  out.learnAt = textOrNone(v, "learn_at");
  out.learnError = filled(v, "learn_error");
  return out;
}

// ---- Self-check ---------------------------------------------------------------------------

DoctorCheck DoctorCheck::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  DoctorCheck c;
  c.id = textOr(v, "id");
  c.title = textOr(v, "title");
  c.status = textOr(v, "status", QStringLiteral("warn"));
  if (c.status != QLatin1String("ok") && c.status != QLatin1String("fail")) c.status = QStringLiteral("warn");
  c.detail = textOr(v, "detail");
  c.how = filled(v, "how");
  c.fix = filled(v, "fix");
  return c;
}

bool DoctorReport::fixable() const {
  return std::any_of(checks.begin(), checks.end(), [](const DoctorCheck& c) { return c.fix.has_value(); });
}

int DoctorReport::warnings() const {
  return int(std::count_if(checks.begin(), checks.end(), [](const DoctorCheck& c) { return c.status == u"warn"; }));
}

int DoctorReport::problems() const {
  return int(std::count_if(checks.begin(), checks.end(), [](const DoctorCheck& c) { return c.status == u"fail"; }));
}

DoctorReport DoctorReport::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  DoctorReport r;
  r.checks = listOf<DoctorCheck>(v, "checks");
  r.summary = textOr(v, "summary");
  const Json cost = assistantMapAt(v, "cost_7d");
  r.calls = lenientInteger(cost, "calls");
  r.tokens = lenientInteger(cost, "input_tokens") + lenientInteger(cost, "output_tokens");
  r.costUsd = lenientReal(cost, "cost_usd");
  return r;
}

// ---- Voice ----------------------------------------------------------------------------------

std::optional<LiveStatus> LiveStatus::parse(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  (void)integerOrNone(v, "minutes_left");
  (void)textOrNone(v, "source");
  LiveStatus s;
  s.available = jsonTrue(v, "available");
  s.reason = textOrNone(v, "reason");
  s.provider = textOr(v, "provider", QStringLiteral("xai"));
  return s;
}
