// Which model and effort the composer shows and messages go with, the
// user's choices per model and per chat, and the consilium.

#include <QPointer>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/providers.h"
#include "core/url_path.h"
#include "platform/prefs.h"
#include "state/app_state.h"
#include "core/failures.h"
#include "state/session_prefs.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

const QString kAuto = QStringLiteral("auto");

bool listHasId(const Json& list, const QString& id) {
  for (const auto& m : list)
    if (jsonString(m, "id") == id) return true;
  return false;
}

bool sameCanonical(const QString& a, const QString& b) {
  return providers::canonicalModelId(a) == providers::canonicalModelId(b);
}

const Json& autoRecord() {
  static const Json record = {{"id", "auto"},      {"label", "Авто"}, {"provider", "auto"},
                              {"vision", true},    {"agent", true},   {"autopilot", true},
                              {"web", true},       {"efforts", Json::array()}};
  return record;
}

// The effort held by a record: its text, "" for null (explicitly none).
QString effortOf(const Json* value) {
  return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

Json effortJson(const std::optional<QString>& effort) { return effort ? jsonValue(*effort) : Json(); }

// The member, or null.
const Json& member(const Json& j, const char* key) {
  static const Json none;
  const Json* v = jsonFind(j, key);
  return v ? *v : none;
}

}  // namespace

// ---- The list and its defaults ----------------------------------------------

const Json& AppState::modelList() const {
  static const Json empty = Json::array();
  const Json* list = jsonFind(_modelsData, "models");
  return list && list->is_array() ? *list : empty;
}

std::optional<QString> AppState::explicitModel() const {
  return modelChosen ? chosenModel : std::nullopt;
}

bool AppState::_routerModel(const std::optional<QString>& id) {
  if (!id || *id == kAuto) return false;
  const QString p = providers::providerOfModel(*id);
  return p == QLatin1String("featherless") || p == QLatin1String("orcarouter") ||
         p == QLatin1String("openrouter") || p == QLatin1String("daduda");
}

std::optional<QString> AppState::_resolveModelId(const std::optional<QString>& id) const {
  if (!id || *id == kAuto) return id;
  const Json& list = modelList();
  if (listHasId(list, *id)) return id;
  const QString canonical = providers::canonicalModelId(*id);
  if (canonical != *id && listHasId(list, canonical)) return canonical;
  return std::nullopt;
}

std::optional<QString> AppState::_safeDefaultModel() const {
  for (const auto& m : modelList()) {
    if (!m.is_object()) continue;
    const auto id = jsonString(m, "id");
    if (id == kAuto || !_routerModel(id)) return kAuto;
  }
  return std::nullopt;
}

std::optional<QString> AppState::_firstSubscriptionModel() const {
  for (const auto& m : modelList()) {
    const auto id = jsonString(m, "id");
    if (id && !id->isEmpty() && *id != kAuto && !_routerModel(id)) return id;
  }
  return std::nullopt;
}

// ---- The assistant's models -------------------------------------------------

std::optional<QString> AppState::_assistantChatModel() const {
  const AssistantHub* hub = assistantIfMade();
  if (!hub || !hub->record()) return std::nullopt;
  const Json& record = *hub->record();
  auto id = jsonNonEmpty(member(record, "settings"), "chat_model");
  if (!id) id = jsonNonEmpty(member(record, "recommended"), "chat");
  if (!id) return std::nullopt;
  const Json& list = modelList();
  if (list.empty()) return id;
  if (auto resolved = _resolveModelId(id)) return resolved;
  if (listHasId(list, kAuto)) return kAuto;
  return _firstSubscriptionModel();
}

QStringList AppState::_assistantKeepModels() const {
  QStringList out;
  const AssistantHub* hub = assistantIfMade();
  if (!hub || !hub->record()) return out;
  const Json& record = *hub->record();
  auto add = [&out](const Json& value) {
    if (out.size() >= 20 || !value.is_string()) return;
    const QString id = QString::fromStdString(value.get<std::string>());
    if (!id.isEmpty() && id != kAuto && !out.contains(id)) out << id;
  };
  const Json& settings = member(record, "settings");
  for (const char* key :
       {"chat_model", "voice_model", "worker_model", "triage_model", "digest_model", "learn_model"})
    if (const Json* v = jsonFind(settings, key)) add(*v);
  if (const Json* rec = jsonFind(record, "recommended"); rec && rec->is_object())
    for (const auto& [role, id] : rec->items()) add(id);
  return out;
}

// ---- The model in use -------------------------------------------------------

std::optional<QString> AppState::_openChatModel() const {
  if (!currentThread.is_object()) return std::nullopt;
  const AssistantHub* hub = assistantIfMade();
  if (hub && hub->isThread(currentThreadId()))
    if (auto own = _assistantChatModel()) return own;
  if (auto model = jsonNonEmpty(currentThread, "model")) return _resolveModelId(model);
  if (lastTurnModel && !_routerModel(lastTurnModel)) return _resolveModelId(lastTurnModel);
  return std::nullopt;
}

void AppState::_modelOnOpen() {
  modelChosen = false;
  chosenModel.reset();
  composerModel = _openChatModel();
  if (!composerModel) composerModel = _safeDefaultModel();
}

void AppState::_modelOnNewChat() {
  modelChosen = false;
  chosenModel.reset();
  composerModel = _safeDefaultModel();
  if (!composerModel && modelList().empty() && modelsMissing) composerModel = kAuto;
}

void AppState::_modelOnTurns() {
  const AssistantHub* hub = assistantIfMade();
  if (explicitModel() && jsonPresent(currentThread, "model") &&
      !(hub && hub->isThread(currentThreadId())))
    return;
  if (auto model = _openChatModel()) composerModel = model;
}

void AppState::_modelOnAssistantSync() {
  modelChosen = false;
  chosenModel.reset();
  composerModel = _assistantChatModel();
  lastTurnEffort.reset();
}

Json AppState::currentModel() const {
  if (!composerModel) return Json();
  const Json& list = modelList();
  if (*composerModel == kAuto) {
    for (const auto& m : list)
      if (jsonString(m, "id") == kAuto) return m;
    return autoRecord();
  }
  for (const auto& m : list)
    if (jsonString(m, "id") == composerModel) return m;
  const QString canonical = providers::canonicalModelId(*composerModel);
  for (const auto& m : list)
    if (jsonString(m, "id") == canonical) return m;
  return Json();
}

// ---- Efforts ----------------------------------------------------------------

std::optional<QString> AppState::_chatEffort() const {
  const auto id = currentThreadId();
  if (!currentThread.is_object() || !id) return std::nullopt;
  const auto chatModel = jsonString(currentThread, "model");
  if (composerModel && chatModel && sameCanonical(*chatModel, *composerModel))
    return effortOf(jsonFind(currentThread, "effort"));
  if (prefs)
    if (auto kept = prefs->getString(QStringLiteral("kavri.chatEffort.") + *id)) return kept;
  if (lastTurnEffort && composerModel && lastTurnModel && sameCanonical(*lastTurnModel, *composerModel))
    return effortOf(&*lastTurnEffort);
  return std::nullopt;
}

std::optional<QString> AppState::currentEffort() const {
  const AssistantHub* hub = assistantIfMade();
  if (hub && hub->isThread(currentThreadId())) return std::nullopt;
  const Json model = currentModel();
  if (model.is_null()) return std::nullopt;
  QStringList allowed;
  if (const Json* list = jsonFind(model, "efforts"); list && list->is_array())
    for (const auto& e : *list)
      if (e.is_string()) allowed << QString::fromStdString(e.get<std::string>());
  if (auto own = _chatEffort()) {
    if (own->isEmpty()) return std::nullopt;
    if (allowed.contains(*own)) return own;
  }
  if (auto id = jsonString(model, "id")) {
    auto it = efforts.constFind(*id);
    if (it != efforts.constEnd() && allowed.contains(*it)) return *it;
  }
  return std::nullopt;
}

// ---- Sending ----------------------------------------------------------------

bool AppState::isHostModel(const std::optional<QString>& id) {
  return id && id->startsWith(QLatin1String("host:"));
}

std::optional<QString> AppState::_sendModelFor(const QString& chatId) const {
  if (_fedPlain(chatId)) return std::nullopt;
  if (auto host = _fedHostFor(chatId)) return host;
  const AssistantHub* hub = assistantIfMade();
  if (hub && hub->isThread(chatId))
    if (auto own = _assistantChatModel()) return own;
  return composerModel;
}

std::optional<QString> AppState::_sendEffortFor(const QString& chatId) const {
  if (_fedPlain(chatId) || _fedHostFor(chatId)) return std::nullopt;
  const AssistantHub* hub = assistantIfMade();
  if (hub && hub->isThread(chatId)) return std::nullopt;
  return currentEffort();
}

bool AppState::_waitForModels() {
  if (modelsMissing) {
    say(modelsLoading ? QStringLiteral("Список моделей ещё загружается. Сообщение осталось в чате")
                      : QStringLiteral("Список моделей недоступен. Откройте выбор модели и повторите загрузку"), FailureKind::other);
    return true;
  }
  if (!composerModel && !modelList().empty()) {
    say(QStringLiteral("Выберите модель явно — модели по API-ключу не включаются автоматически"), FailureKind::other);
    return true;
  }
  return false;
}

void AppState::_reloadModelsOnForbidden(std::exception_ptr error) {
  if (const auto e = failureAs<ApiError>(error)) {
    if (e->message == QLatin1String("model_forbidden")) quietly(loadModels());
  }
}

// ---- Choosing ---------------------------------------------------------------

void AppState::_ownChoice(const QString& chatId, const std::optional<QString>& model, const Json& effort) {
  if (!model || isHostModel(model)) return;
  auto stamp = [&](Json record) {
    record["model"] = jsonValue(*model);
    record["effort"] = effort;
    return record;
  };
  Json changed;
  if (currentThreadId() == chatId && currentThread.is_object()) {
    currentThread = stamp(currentThread);
    changed = currentThread;
  }
  Json rows = (*_threads);
  bool found = false;
  for (auto& row : rows)
    if (row.is_object() && jsonString(row, "id") == chatId) {
      row = stamp(row);
      changed = row;
      found = true;
      break;
    }
  if (found) setThreads(std::move(rows));
  if (!changed.is_null() && threadPaging()) threadLists().observe(changed);
}

QCoro::Task<> AppState::chooseModel(QString id, std::optional<QString> effort) {
  if (disposed) co_return;
  composerModel = id;
  chosenModel = id;
  modelChosen = true;
  const auto chatId = currentThreadId();
  if (currentThread.is_object() && chatId) {
    const Json* own = jsonFind(currentThread, "model");
    const bool keeps = own && own->is_string() && sameCanonical(QString::fromStdString(own->get<std::string>()), id);
    Json recorded;
    if (id == kAuto)
      recorded = Json();
    else if (effort)
      recorded = jsonValue(*effort);
    else if (keeps)
      recorded = member(currentThread, "effort");
    else
      recorded = effortJson(currentEffort());
    if (!isHostModel(id)) {
      _ownChoice(*chatId, id, recorded);
      const std::optional<QString> saved =
          recorded.is_string() ? std::optional<QString>(QString::fromStdString(recorded.get<std::string>()))
                               : std::nullopt;
      quietly(_saveChoice(*chatId, id, saved));
    }
  }
  if (effort) {
    efforts.insert(id, *effort);
    _savePref(QStringLiteral("kavri.effort.") + id, *effort);
    if (chatId) _savePref(QStringLiteral("kavri.chatEffort.") + *chatId, *effort);
  }
  notifyListeners();
}

QCoro::Task<> AppState::_saveChoice(QString chatId, std::optional<QString> model, std::optional<QString> effort) {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  const quint64 gen = ++choiceSaves;
  auto a = api;
  Json body = Json::object();
  body["model"] = effortJson(model);
  body["effort"] = effortJson(effort);
  try {
    auto patch = a->call(QStringLiteral("PATCH"), QStringLiteral("/v1/threads/") + pathSegment(chatId), body);
    Json answer = co_await std::move(patch);
    if (!self || disposed || gen != choiceSaves) co_return;
    if (answer.is_object() && jsonString(answer, "id") == chatId && jsonString(answer, "model") == model)
      _landed(chatId, answer);
  } catch (...) {
    logDropped(lcArea(), "PATCH /v1/threads/…");
  }
}

QCoro::Task<> AppState::chooseSingleModel(QString id) {
  QPointer<AppState> self(this);
  if (consiliumOn()) {
    auto off = setConsilium(Json());
    const bool done = co_await std::move(off);
    if (!self || disposed || !done) co_return;
  }
  auto choose = chooseModel(id);
  co_await std::move(choose);
}

// ---- Consilium --------------------------------------------------------------

Json AppState::_consiliumBody(const Json& consilium) {
  Json members = Json::array();
  if (const Json* list = jsonFind(consilium, "members"); list && list->is_array())
    for (const auto& m : *list) members.push_back(jsonValue(jsonTextForm(m)));
  return Json{{"members", members}, {"chair", member(consilium, "chair")}, {"rounds", member(consilium, "rounds")}};
}

QString AppState::_consiliumError(std::exception_ptr error) {
  if (const auto e = failureAs<ApiError>(error)) {
    static const QHash<QString, QString> reasons{
        {QStringLiteral("consilium"),
         QStringLiteral("Консилиум настроен неверно: нужно 2–4 разные модели, председатель из них и 1–3 раунда")},
        {QStringLiteral("consilium_unknown_model"),
         QStringLiteral("Одной из моделей консилиума нет в каталоге — выберите другие")},
        {QStringLiteral("thread_archived"), QStringLiteral("Чат в архиве — консилиум в нём не изменить")},
        {QStringLiteral("model_forbidden"), QStringLiteral("Одна из выбранных моделей недоступна вашему аккаунту")},
        {QStringLiteral("featherless_not_added"),
         QStringLiteral("Одна из моделей Featherless не добавлена в ваш аккаунт — уберите её из консилиума")},
        {QStringLiteral("daduda_not_added"),
         QStringLiteral("Одна из моделей Brenvik не добавлена в ваш аккаунт — уберите её из консилиума")},
        {QStringLiteral("orcarouter_not_added"),
         QStringLiteral("Одна из моделей OrcaRouter не добавлена в ваш аккаунт — уберите её из консилиума")},
    };
    if (auto it = reasons.constFind(e->message); it != reasons.constEnd()) return *it;
  }
  return humanError(error);
}

Json AppState::consilium() const {
  const auto id = currentThreadId();
  if (!currentThread.is_object() || !id) return newConsilium;
  if (auto it = pendingConsilium.constFind(*id); it != pendingConsilium.constEnd()) return *it;
  const Json* own = jsonFind(currentThread, "consilium");
  return own && own->is_object() ? *own : Json();
}

Json AppState::lastConsilium() const {
  const platform::Prefs& store = sessionPrefs(*this);
  const auto text = store.getString(QStringLiteral("kavri.consilium.last"));
  if (!text) return Json();
  Json value = jsonParseOrDiscarded(*text);
  return value.is_object() ? value : Json();
}

QCoro::Task<bool> AppState::setConsilium(Json consilium) {
  if (disposed) co_return false;
  QPointer<AppState> self(this);
  auto a = api;
  std::exception_ptr failure;
  try {
    const auto id = currentThread.is_object() ? currentThreadId() : std::nullopt;
    const Json body = consilium.is_null() ? Json() : _consiliumBody(consilium);
    if (!id) {
      newConsilium = body;
    } else {
      pendingConsilium.remove(*id);
      const QString path = QStringLiteral("/v1/threads/") + pathSegment(*id) + QStringLiteral("/consilium");
      auto call = body.is_null() ? a->call(QStringLiteral("DELETE"), path)
                                 : a->call(QStringLiteral("PUT"), path, body);
      Json answer = co_await std::move(call);
      if (!self || disposed) co_return false;
      if (!answer.is_object()) throw FormatError("chat");
      _landed(*id, answer);
    }
    if (!body.is_null()) {
      _savePref(QStringLiteral("kavri.consilium.last"), QString::fromStdString(body.dump()));
      if (auto chair = jsonString(body, "chair")) {
        auto choose = chooseModel(*chair);
        co_await std::move(choose);
        if (!self || disposed) co_return false;
      }
    }
    notifyListeners();
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || disposed) co_return false;
  _reloadModelsOnForbidden(failure);
  say(_consiliumError(failure), failureKind(failure));
  co_return false;
}
