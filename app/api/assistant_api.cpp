#include "api/assistant_api.h"

#include <QHash>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"

VELMORA_LOG_AREA("velmora.api")

namespace {

const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");
const QString kPut = QStringLiteral("PUT");
const QString kDelete = QStringLiteral("DELETE");

ApiError badAnswer() { return ApiError(502, QStringLiteral("bad_answer")); }

bool isNotFound(const std::exception_ptr& error) {
  const auto e = failureAs<ApiError>(error);
  return e && e->status == 404;
}

// The answer; none when the server answers 404.
QCoro::Task<std::optional<Json>> callOrAbsent(std::shared_ptr<Api> api, QString method, QString path) {
  std::exception_ptr failure;
  try {
    co_return co_await api->call(method, path);
  } catch (...) {
    failure = std::current_exception();
  }
  if (isNotFound(failure)) co_return std::nullopt;
  std::rethrow_exception(failure);
}

// The list under `key` of an object answer, or the answer itself.
std::vector<Json> listAnswer(const Json& answer, const char* key) {
  if (answer.is_object()) return assistantMaps(answer.value(key, Json()));
  return assistantMaps(answer);
}

std::vector<Json> listAt(const Json& answer, const char* key) { return assistantMaps(assistantMap(answer).value(key, Json())); }

template <typename R>
std::vector<R> records(const std::vector<Json>& maps) {
  std::vector<R> out;
  out.reserve(maps.size());
  for (const Json& m : maps) out.push_back(R::fromJson(m));
  return out;
}

template <typename R>
std::vector<R> views(const std::vector<Json>& maps) {
  std::vector<R> out;
  out.reserve(maps.size());
  for (const Json& m : maps) out.emplace_back(m);
  return out;
}

// A text member of at least one character, else 502 "bad_answer".
QString requiredText(const Json& answer, const char* key) {
  auto text = jsonNonEmpty(answer, key);
  if (!text) throw badAnswer();
  return *text;
}

QString seg(const QString& id) { return pathSegment(id); }

}  // namespace

// ---- Errors ----------------------------------------------------------------------

QString assistantError(std::exception_ptr error) {
  if (isAssistantDisabled(error)) return QStringLiteral("Помощник выключен администратором");
  const auto e = failureAs<ApiError>(error);
  if (e && e->status == 422) {
    static const QHash<QString, QString> fields = [] {
      QHash<QString, QString> t{
          {"name", QStringLiteral("Имя — от 1 до 40 знаков")},
          {"persona", QStringLiteral("Характер и указания — не больше 4000 знаков")},
          {"access", QStringLiteral("Неверный уровень доступа")},
          {"executor_id", QStringLiteral("Эта машина недоступна")},
          {"voice", QStringLiteral("Такого голоса нет")},
          {"live_provider", QStringLiteral("Этот провайдер живого голоса недоступен")},
          {"live_voice_id", QStringLiteral("Такого тембра живого голоса нет")},
          {"live_style", QStringLiteral("Такой манеры разговора нет")},
          {"avatar", QStringLiteral("Такого аватара нет")},
          {"voice_speed", QStringLiteral("Скорость голоса — от 0,8 до 2")},
          {"quiet", QStringLiteral("Неверное время тихих часов")},
          {"digest", QStringLiteral("Неверное время сводки")},
          {"meeting_lead_min", QStringLiteral("За сколько минут о встрече — от 0 до 240")},
          {"check_every_min", QStringLiteral("Частота проверок — от 1 до 120 минут")},
          {"notify_level", QStringLiteral("Неверный порог важности")},
          {"sources", QStringLiteral("Неверные источники: проверьте сервер и инструмент")},
          {"rules", QStringLiteral("Слишком длинные списки: до 200 строк в каждом")},
          {"pause_minutes", QStringLiteral("Неверная длительность паузы")},
          {"learn", QStringLiteral("Неверная настройка обучения")},
          {"invalid_learn", QStringLiteral("Неверная настройка обучения")},
          {"invalid_text", QStringLiteral("Заметка — от 3 до 300 знаков, обычный текст без невидимых символов")},
          {"invalid_kind", QStringLiteral("Неверный вид заметки")},
          {"invalid_enabled", QStringLiteral("Неверное значение переключателя")},
          {"invalid_skill_format",
           QStringLiteral("В начале навыка нужен заголовок --- с верным именем (name) и описанием (description)")},
      };
      for (const char* model : {"model", "chat_model", "voice_model", "triage_model", "digest_model", "learn_model",
                                "check_model", "guard_model", "dream_model", "facts_model", "podcast_model",
                                "worker_model"})
        t.insert(QString::fromLatin1(model), QStringLiteral("Эта модель недоступна. Выберите другую"));
      return t;
    }();
    if (auto it = fields.constFind(e->message); it != fields.constEnd()) return *it;
  }
  if (e && e->status == 409) {
    static const QHash<QString, QString> skills{
        {"notes_full", QStringLiteral("Места для заметок больше нет: удалите ненужные")},
        {"skill_not_approved", QStringLiteral("Этот навык ещё не принят: сначала примите предложенную версию")},
        {"revision_gone", QStringLiteral("Это предложение уже заменено или решено. Обновите страницу")},
        {"skill_refused", QStringLiteral("Текст навыка не прошёл проверку безопасности — его нельзя включить")},
    };
    if (auto it = skills.constFind(e->message); it != skills.constEnd()) return *it;
  }
  if (e && e->status == 404) return QStringLiteral("Этого уже нет. Обновите страницу");
  return humanError(error);
}

// ---- Assistant, chat, tasks, approvals ------------------------------------------------

QCoro::Task<std::optional<AssistantInfo>> AssistantApi::get() {
  auto answer = co_await callOrAbsent(_api, kGet, QStringLiteral("/v1/assistant"));
  if (!answer) co_return std::nullopt;
  co_return AssistantInfo::parse(*answer);
}

QCoro::Task<AssistantInfo> AssistantApi::put(Json patch, std::optional<int> pauseMinutes) {
  auto api = _api;
  Json body = assistantMap(patch);
  if (pauseMinutes) body["pause_minutes"] = *pauseMinutes;
  const Json answer = co_await api->call(kPut, QStringLiteral("/v1/assistant"), std::move(body));
  auto info = AssistantInfo::parse(answer);
  if (!info) throw badAnswer();
  co_return std::move(*info);
}

QCoro::Task<std::vector<AssistantTask>> AssistantApi::tasks() {
  auto answer = co_await callOrAbsent(_api, kGet, QStringLiteral("/v1/assistant/tasks"));
  co_return answer ? records<AssistantTask>(listAnswer(*answer, "tasks")) : std::vector<AssistantTask>{};
}

QCoro::Task<std::vector<TaskProgress>> AssistantApi::taskProgress() {
  auto answer = co_await callOrAbsent(_api, kGet, QStringLiteral("/v1/assistant/tasks/progress"));
  co_return answer ? records<TaskProgress>(listAnswer(*answer, "items")) : std::vector<TaskProgress>{};
}

QCoro::Task<std::vector<AssistantApproval>> AssistantApi::approvals() {
  auto answer = co_await callOrAbsent(_api, kGet, QStringLiteral("/v1/assistant/approvals"));
  co_return answer ? records<AssistantApproval>(listAnswer(*answer, "items")) : std::vector<AssistantApproval>{};
}

QCoro::Task<QString> AssistantApi::ensureThread() {
  auto api = _api;
  const Json answer = co_await api->call(kPost, QStringLiteral("/v1/assistant/thread"));
  co_return requiredText(answer, "thread_id");
}

QCoro::Task<Json> AssistantApi::stopAll() {
  auto api = _api;
  co_return assistantMap(co_await api->call(kPost, QStringLiteral("/v1/assistant/stop_all")));
}

QCoro::Task<> AssistantApi::rejectTask(QString taskId) {
  auto api = _api;
  co_await api->call(kPost, QStringLiteral("/v1/assistant/tasks/") + seg(taskId) + QStringLiteral("/reject"));
}

QCoro::Task<> AssistantApi::stopTask(QString taskId) {
  auto api = _api;
  co_await api->call(kPost, QStringLiteral("/v1/assistant/tasks/") + seg(taskId) + QStringLiteral("/stop"));
}

QCoro::Task<Json> AssistantApi::approvalRequest(QString actionId) {
  auto api = _api;
  co_return assistantMap(co_await api->call(kGet, QStringLiteral("/v1/actions/") + seg(actionId) + QStringLiteral("/request")));
}

QCoro::Task<Json> AssistantApi::decideApproval(QString actionId, bool allow) {
  auto api = _api;
  Json body{{"allow", allow}, {"scope", "once"}};
  co_return assistantMap(co_await api->call(kPost, QStringLiteral("/v1/actions/") + seg(actionId) + QStringLiteral("/decision"),
                                            std::move(body)));
}

// ---- Voice ---------------------------------------------------------------------------

QCoro::Task<std::optional<LiveStatus>> AssistantApi::live() {
  auto api = _api;
  try {
    const Json answer = co_await api->call(kGet, QStringLiteral("/v1/assistant/live"));
    co_return LiveStatus::parse(answer);
  } catch (...) {
    logDropped(lcArea(), "live status");
  }
  co_return std::nullopt;
}

QCoro::Task<QString> AssistantApi::liveTicket() {
  auto api = _api;
  const Json answer = co_await api->call(kPost, QStringLiteral("/v1/assistant/live/ticket"));
  co_return requiredText(answer, "ticket");
}

QCoro::Task<Said> AssistantApi::say(QString messageId, QString text) {
  auto api = _api;
  Json body{{"id", jsonValue(messageId)}, {"text", jsonValue(text)}};
  const Json answer = co_await api->call(kPost, QStringLiteral("/v1/assistant/say"), std::move(body));
  (void)assistant_read::textOrNone(assistantMapAt(answer, "message"), "id");
  auto turnId = jsonString(assistantMapAt(answer, "turn"), "id");
  if (!turnId) throw badAnswer();
  co_return Said{*turnId};
}

QCoro::Task<Heard> AssistantApi::hear(QByteArray audio, QString language, QString contentType) {
  auto api = _api;
  const Json answer = co_await api->callBytes(QStringLiteral("/v1/assistant/hear?lang=") + queryComponent(language),
                                              std::move(audio), std::move(contentType));
  const Json m = assistantMap(answer);
  if (const Json* s = jsonFind(m, "seconds"); s && !s->is_null() && !s->is_number())
    throw AssistantTypeError("not a number: seconds");
  const Json* text = jsonFind(m, "text");
  co_return Heard{text && !text->is_null() ? jsTrim(jsonTextForm(*text)) : QString()};
}

// ---- Journal ---------------------------------------------------------------------------

QCoro::Task<std::vector<AssistantRun>> AssistantApi::runs() {
  auto api = _api;
  co_return views<AssistantRun>(listAt(co_await api->call(kGet, QStringLiteral("/v1/assistant/runs?limit=50")), "runs"));
}

QCoro::Task<std::vector<AssistantItem>> AssistantApi::items() {
  auto api = _api;
  co_return views<AssistantItem>(
      listAt(co_await api->call(kGet, QStringLiteral("/v1/assistant/items?limit=50&min_level=0")), "items"));
}

QCoro::Task<AssistantItem> AssistantApi::feedback(QString itemId, int level, std::optional<QString> rule) {
  auto api = _api;
  Json body{{"level", level}, {"rule", rule ? jsonValue(*rule) : Json()}};
  const Json answer = co_await api->call(kPost, QStringLiteral("/v1/assistant/items/") + seg(itemId) + QStringLiteral("/feedback"),
                                         std::move(body));
  Json item = assistantMapAt(answer, "item");
  if (!item.contains("id")) item["id"] = jsonValue(itemId);
  co_return AssistantItem(std::move(item));
}

// ---- Skills ------------------------------------------------------------------------------

namespace {
QString skillPath(const QString& id) { return QStringLiteral("/v1/assistant/skills/") + seg(id); }
QString bundledPath(const QString& name) { return QStringLiteral("/v1/assistant/skills/bundled/") + seg(name); }
}  // namespace

QCoro::Task<AssistantSkillsView> AssistantApi::skills() {
  auto api = _api;
  co_return AssistantSkillsView::fromJson(co_await api->call(kGet, QStringLiteral("/v1/assistant/skills")));
}

QCoro::Task<SkillDetail> AssistantApi::bundledSkill(QString name) {
  auto api = _api;
  co_return SkillDetail::fromJson(co_await api->call(kGet, bundledPath(name)));
}

QCoro::Task<SkillDetail> AssistantApi::skill(QString skillId) {
  auto api = _api;
  co_return SkillDetail::fromJson(co_await api->call(kGet, skillPath(skillId)));
}

QCoro::Task<AssistantSkillsView> AssistantApi::setBundled(QString name, bool enabled) {
  auto api = _api;
  Json body{{"enabled", enabled}};
  co_return AssistantSkillsView::fromJson(co_await api->call(kPut, bundledPath(name), std::move(body)));
}

QCoro::Task<AssistantSkillsView> AssistantApi::setSkill(QString skillId, bool enabled) {
  auto api = _api;
  Json body{{"enabled", enabled}};
  co_return AssistantSkillsView::fromJson(co_await api->call(kPut, skillPath(skillId), std::move(body)));
}

QCoro::Task<AssistantSkillsView> AssistantApi::deleteSkill(QString skillId) {
  auto api = _api;
  co_return AssistantSkillsView::fromJson(co_await api->call(kDelete, skillPath(skillId)));
}

QCoro::Task<AssistantSkillsView> AssistantApi::approve(QString skillId, QString revisionId, std::optional<QString> content) {
  auto api = _api;
  Json body{{"revision_id", jsonValue(revisionId)}};
  if (content) body["content"] = jsonValue(*content);
  co_return AssistantSkillsView::fromJson(
      co_await api->call(kPost, skillPath(skillId) + QStringLiteral("/approve"), std::move(body)));
}

QCoro::Task<AssistantSkillsView> AssistantApi::decline(QString skillId, QString revisionId) {
  auto api = _api;
  Json body{{"revision_id", jsonValue(revisionId)}};
  co_return AssistantSkillsView::fromJson(co_await api->call(kPost, skillPath(skillId) + QStringLiteral("/decline"),
                                                             std::move(body)));
}

QCoro::Task<SkillDetail> AssistantApi::rollback(QString skillId, QString revisionId) {
  auto api = _api;
  Json body{{"revision_id", jsonValue(revisionId)}};
  co_return SkillDetail::fromJson(co_await api->call(kPost, skillPath(skillId) + QStringLiteral("/rollback"),
                                                     std::move(body)));
}

QCoro::Task<> AssistantApi::learnNow() {
  auto api = _api;
  co_await api->call(kPost, QStringLiteral("/v1/assistant/learn"));
}

// ---- Notes --------------------------------------------------------------------------------

namespace {
QString notePath(const QString& id) { return QStringLiteral("/v1/assistant/notes/") + seg(id); }
}  // namespace

QCoro::Task<AssistantNotes> AssistantApi::notes(bool history) {
  auto api = _api;
  const QString path = history ? QStringLiteral("/v1/assistant/notes?history=true") : QStringLiteral("/v1/assistant/notes");
  auto call = api->call(kGet, path);
  co_return AssistantNotes::fromJson(co_await std::move(call));
}

QCoro::Task<AssistantNotes> AssistantApi::addNote(QString kind, QString text) {
  auto api = _api;
  Json body{{"kind", jsonValue(kind)}, {"text", jsonValue(text)}};
  co_return AssistantNotes::fromJson(co_await api->call(kPost, QStringLiteral("/v1/assistant/notes"),
                                                        std::move(body)));
}

QCoro::Task<AssistantNotes> AssistantApi::editNote(QString noteId, QString text) {
  auto api = _api;
  Json body{{"text", jsonValue(text)}};
  co_return AssistantNotes::fromJson(co_await api->call(kPut, notePath(noteId), std::move(body)));
}

QCoro::Task<AssistantNotes> AssistantApi::confirmNote(QString noteId) {
  auto api = _api;
  Json body{{"source", "owner"}};
  co_return AssistantNotes::fromJson(co_await api->call(kPut, notePath(noteId), std::move(body)));
}

QCoro::Task<AssistantNotes> AssistantApi::removeNote(QString noteId) {
  auto api = _api;
  co_return AssistantNotes::fromJson(co_await api->call(kDelete, notePath(noteId)));
}

QCoro::Task<AssistantNotes> AssistantApi::clearNotes(QString kind) {
  auto api = _api;
  co_return AssistantNotes::fromJson(
      co_await api->call(kDelete, QStringLiteral("/v1/assistant/notes?kind=") + queryComponent(kind)));
}

// ---- Watches, routes, contacts, webhooks ----------------------------------------------------

QCoro::Task<std::optional<std::vector<AssistantMonitor>>> AssistantApi::monitors() {
  auto answer = co_await callOrAbsent(_api, kGet, QStringLiteral("/v1/assistant/monitors"));
  if (!answer) co_return std::nullopt;
  co_return views<AssistantMonitor>(listAt(*answer, "monitors"));
}

QCoro::Task<> AssistantApi::deleteMonitor(QString watchId) {
  auto api = _api;
  co_await api->call(kDelete, QStringLiteral("/v1/assistant/monitors/") + seg(watchId));
}

QCoro::Task<std::optional<std::vector<Json>>> AssistantApi::browserRoutes() {
  auto answer = co_await callOrAbsent(_api, kGet, QStringLiteral("/v1/browser/routes"));
  if (!answer) co_return std::nullopt;
  co_return listAt(*answer, "routes");
}

QCoro::Task<Json> AssistantApi::deleteBrowserRoute(QString routeId) {
  auto api = _api;
  co_return co_await api->call(kDelete, QStringLiteral("/v1/browser/routes/") + seg(routeId));
}

QCoro::Task<std::optional<std::vector<Json>>> AssistantApi::contacts() {
  auto answer = co_await callOrAbsent(_api, kGet, QStringLiteral("/v1/assistant/contacts"));
  if (!answer) co_return std::nullopt;
  co_return listAt(*answer, "contacts");
}

QCoro::Task<std::vector<Json>> AssistantApi::contactRequests() {
  auto api = _api;
  co_return listAt(co_await api->call(kGet, QStringLiteral("/v1/assistant/contact-requests")), "requests");
}

QCoro::Task<Json> AssistantApi::createContact(QString name) {
  auto api = _api;
  Json body{{"name", jsonValue(name)}};
  co_return assistantMapAt(co_await api->call(kPost, QStringLiteral("/v1/assistant/contacts"), std::move(body)),
                           "contact");
}

QCoro::Task<Json> AssistantApi::decideContactRequest(QString requestId, bool accept) {
  auto api = _api;
  Json body{{"accept", accept}};
  co_return co_await api->call(kPost, QStringLiteral("/v1/assistant/contact-requests/") + seg(requestId) + QStringLiteral("/decide"),
                               std::move(body));
}

QCoro::Task<Json> AssistantApi::deleteContact(QString contactId) {
  auto api = _api;
  co_return co_await api->call(kDelete, QStringLiteral("/v1/assistant/contacts/") + seg(contactId));
}

QCoro::Task<std::optional<std::vector<Json>>> AssistantApi::hooks() {
  auto answer = co_await callOrAbsent(_api, kGet, QStringLiteral("/v1/assistant/hooks"));
  if (!answer) co_return std::nullopt;
  co_return listAt(*answer, "hooks");
}

QCoro::Task<Json> AssistantApi::createHook(Json body) {
  auto api = _api;
  co_return assistantMapAt(co_await api->call(kPost, QStringLiteral("/v1/assistant/hooks"), std::move(body)), "hook");
}

QCoro::Task<Json> AssistantApi::updateHook(QString hookId, Json body) {
  auto api = _api;
  co_return assistantMapAt(co_await api->call(kPut, QStringLiteral("/v1/assistant/hooks/") + seg(hookId), std::move(body)),
                           "hook");
}

QCoro::Task<Json> AssistantApi::deleteHook(QString hookId) {
  auto api = _api;
  co_return co_await api->call(kDelete, QStringLiteral("/v1/assistant/hooks/") + seg(hookId));
}

QCoro::Task<std::vector<Json>> AssistantApi::hookEvents(QString hookId) {
  auto api = _api;
  co_return listAt(co_await api->call(kGet, QStringLiteral("/v1/assistant/hooks/") + seg(hookId) + QStringLiteral("/events")),
                   "events");
}

// ---- On demand, self-check ---------------------------------------------------------------------

QCoro::Task<> AssistantApi::digest() {
  auto api = _api;
  co_await api->call(kPost, QStringLiteral("/v1/assistant/digest"));
}

QCoro::Task<> AssistantApi::check() {
  auto api = _api;
  co_await api->call(kPost, QStringLiteral("/v1/assistant/check"));
}

QCoro::Task<DoctorReport> AssistantApi::doctor() {
  auto api = _api;
  co_return DoctorReport::fromJson(co_await api->call(kGet, QStringLiteral("/v1/assistant/doctor")));
}

QCoro::Task<DoctorFixed> AssistantApi::doctorFix(std::optional<QStringList> fixes) {
  auto api = _api;
  std::optional<Json> body;
  if (fixes) {
    Json list = Json::array();
    for (const QString& f : *fixes) list.push_back(jsonValue(f));
    body = Json{{"fixes", list}};
  }
  const Json answer = assistantMap(co_await api->call(kPost, QStringLiteral("/v1/assistant/doctor/fix"), std::move(body)));
  DoctorFixed out;
  for (const Json& d : assistantMaps(answer.value("done", Json()))) {
    const Json* detail = jsonFind(d, "detail");
    const QString text = detail && !detail->is_null() ? jsonTextForm(*detail) : QString();
    if (!text.isEmpty()) out.done << text;
  }
  out.report = DoctorReport::fromJson(answer.value("report", Json()));
  co_return out;
}
