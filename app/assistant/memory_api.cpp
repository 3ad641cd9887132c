#include "assistant/memory_api.h"

#include "api/api.h"
#include "api/assistant_info.h"
#include "api/assistant_records.h"

namespace assistant {

namespace {

using assistant_read::integerOrNone;
using assistant_read::textForm;
using assistant_read::textOrNone;

QString textOr(const Json& obj, const char* key) { return jsonMemberText(obj, key); }

QString ownTitle(const QString& key) {
  static const std::pair<const char*, const char*> kTitles[] = {
      {"places", "Отели и места"},       {"food", "Еда"},
      {"transport", "Транспорт"},        {"budget", "Бюджет и где экономить"},
      {"tone", "Тон и формат ответов"},  {"annoys", "Что раздражает"},
      {"decisions", "Как принимает решения"}};
  for (const auto& [k, title] : kTitles)
    if (key == QLatin1String(k)) return QString::fromUtf8(title);
  return {};
}

}  // namespace

PortraitSection PortraitSection::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  PortraitSection s;
  s.key = textOr(v, "key");
  s.text = textOr(v, "text");
  s.title = ownTitle(s.key);
  if (s.title.isEmpty()) {
    const Json* t = jsonFind(v, "title");
    const QString given = t ? jsonTextForm(*t) : QString();
    s.title = t && !t->is_null() && !given.isEmpty() ? given : s.key;
  }
  return s;
}

AssistantPortrait AssistantPortrait::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  (void)textForm(v, "brief");
  (void)textOrNone(v, "updated_at");
  AssistantPortrait p;
  for (const Json& item : assistantMaps(v.value("sections", Json()))) {
    PortraitSection s = PortraitSection::fromJson(item);
    if (!s.text.isEmpty()) p.sections.push_back(std::move(s));
  }
  const Json* dreaming = jsonFind(v, "dreaming");
  p.dreaming = !(dreaming && dreaming->is_boolean() && !dreaming->get<bool>());
  p.dreamAt = textOrNone(v, "dream_at");
  p.dreamError = jsonNonEmpty(v, "dream_error");
  return p;
}

NotesRevision NotesRevision::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  NotesRevision r;
  r.id = textForm(v, "id");
  r.by = textOr(v, "by");
  r.summary = textOr(v, "summary");
  r.notes = integerOrNone(v, "notes").value_or(0);
  r.createdAt = textOrNone(v, "created_at");
  return r;
}

QCoro::Task<AssistantPortrait> portrait(std::shared_ptr<Api> api) {
  co_return AssistantPortrait::fromJson(co_await api->call(QStringLiteral("GET"), QStringLiteral("/v1/assistant/portrait")));
}

QCoro::Task<std::vector<NotesRevision>> noteRevisions(std::shared_ptr<Api> api) {
  const Json answer = co_await api->call(QStringLiteral("GET"), QStringLiteral("/v1/assistant/notes/revisions"));
  std::vector<NotesRevision> out;
  if (!answer.is_object()) co_return out;
  for (const Json& item : assistantMaps(answer.value("revisions", Json()))) out.push_back(NotesRevision::fromJson(item));
  co_return out;
}

QCoro::Task<> rollbackNotes(std::shared_ptr<Api> api, QString revisionId) {
  Json body = Json::object();
  body["revision_id"] = revisionId.toStdString();
  co_await api->call(QStringLiteral("POST"), QStringLiteral("/v1/assistant/notes/rollback"), std::move(body));
}

std::optional<bool> dreamingSetting(const AssistantSettings& s) {
  const Json* v = jsonFind(s.raw, "dreaming");
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace assistant
