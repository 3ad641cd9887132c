#include "machines/permission_doc.h"

#include <QRegularExpression>
#include <QTimeZone>

#include "api/human_error.h"
#include "platform/state_error.h"

namespace machines {

namespace {

using platform::StateError;

const QString kChanged = QStringLiteral("Чат или сеанс изменился. Откройте окно заново.");

bool isText(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && v->is_string();
}
bool isBool(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && v->is_boolean();
}
// Absent, or true/false.
bool boolIfPresent(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return !v || v->is_boolean();
}
bool isNullOrAbsent(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return !v || v->is_null();
}

bool connectionOk(const Json& doc, const char* include, const char* connection, const char* who) {
  if (!boolIfPresent(doc, include)) return false;
  const Json* c = jsonFind(doc, connection);
  const bool none = !c || c->is_null();
  if (!none) {
    static const QRegularExpression id(QStringLiteral("^[a-f0-9]{24}$"));
    if (!c->is_object() || !isText(*c, "id") || !isText(*c, who)) return false;
    if (!id.match(jsonText(*c, "id")).hasMatch()) return false;
  }
  if (jsonTrue(doc, include) && none) return false;
  return true;
}

QString textForm(const Json& v) { return v.is_null() ? QStringLiteral("null") : jsonTextForm(v); }

}  // namespace

QString permissionExpiryText(const Json& value, const QDateTime& nowIn) {
  const QString text = textForm(value);
  QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
  if (!at.isValid()) return QStringLiteral("Срок: ") + text;
  at = at.toLocalTime();
  const QDateTime now = nowIn.isValid() ? nowIn.toLocalTime() : QDateTime::currentDateTime();
  const QString time = at.toString(QStringLiteral("HH:mm"));
  const qint64 ms = QDateTime(now.date(), QTime(0, 0)).msecsTo(QDateTime(at.date(), QTime(0, 0)));
  const qint64 days = ms / 86'400'000;
  if (days == 0) return QStringLiteral("Срок: до ") + time + QStringLiteral(" сегодня");
  if (days == 1) return QStringLiteral("Срок: до ") + time + QStringLiteral(" завтра");
  static const char* const months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                       "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  QString out = QStringLiteral("Срок: до ") + time + QStringLiteral(", ") + QString::number(at.date().day()) +
                QLatin1Char(' ') + QString::fromUtf8(months[at.date().month() - 1]);
  if (at.date().year() != now.date().year()) out += QLatin1Char(' ') + QString::number(at.date().year());
  return out;
}

std::optional<QString> permissionDocProblem(const Json& doc) {
  const QString unsupported = QStringLiteral("Сервер не поддерживает этот режим доступа.");
  if (!doc.is_object() || jsonText(doc, "scope") != QLatin1String("workspace-v1") || !jsonInteger(doc, "revision") ||
      !isText(doc, "workspace") || !isBool(doc, "supported") || !isBool(doc, "active"))
    return unsupported;
  if (const Json* m = jsonFind(doc, "mode"); m && !m->is_null()) {
    const QString mode = m->is_string() ? QString::fromStdString(m->get<std::string>()) : QString();
    if (mode != QLatin1String("manual") && mode != QLatin1String("auto") && mode != QLatin1String("full"))
      return unsupported;
  }
  if (!boolIfPresent(doc, "include_other_chats"))
    return QStringLiteral("Сервер прислал неверные сведения о доступе к истории.");
  if (!boolIfPresent(doc, "include_schedules"))
    return QStringLiteral("Сервер прислал неверные сведения о расписаниях.");
  if (!connectionOk(doc, "include_google", "google_connection", "email"))
    return QStringLiteral("Сервер прислал неверные сведения о подключении Google.");
  if (!connectionOk(doc, "include_apple", "apple_connection", "apple_id"))
    return QStringLiteral("Сервер прислал неверные сведения о подключении Apple Календаря.");
  if (const Json* e = jsonFind(doc, "executor"); e && !e->is_null()) {
    if (!e->is_object() || !isText(*e, "id") || !isText(*e, "name") || !isBool(*e, "available"))
      return QStringLiteral("Сервер прислал неверные сведения о машине.");
  }
  if (const Json* r = jsonFind(doc, "device_roots"); r && !r->is_null()) {
    bool ok = r->is_array();
    if (ok) {
      for (const Json& item : *r)
        ok = ok && item.is_object() && isText(item, "device_id") && isText(item, "root_id") && isText(item, "alias") &&
             isBool(item, "selected");
    }
    if (!ok) return QStringLiteral("Сервер прислал неверный список папок.");
  }
  if (const Json* v = jsonFind(doc, "vault_items"); v && !v->is_null()) {
    bool ok = v->is_array();
    if (ok) {
      for (const Json& item : *v)
        ok = ok && item.is_object() && isText(item, "id") && isText(item, "name") && isText(item, "kind") &&
             isBool(item, "selected") && (isNullOrAbsent(item, "key") || isText(item, "key"));
    }
    if (!ok) return QStringLiteral("Сервер прислал неверный список записей хранилища.");
  }
  return std::nullopt;
}

PermissionDoc::PermissionDoc(PermCalls calls, QObject* parent) : QObject(parent), _calls(std::move(calls)) {}

Json PermissionDoc::roots() const {
  const Json* r = _doc ? jsonFind(*_doc, "device_roots") : nullptr;
  return r && r->is_array() ? *r : Json::array();
}

Json PermissionDoc::vault() const {
  const Json* v = _doc ? jsonFind(*_doc, "vault_items") : nullptr;
  return v && v->is_array() ? *v : Json::array();
}

bool PermissionDoc::native() const { return _doc && jsonPresent(*_doc, "executor"); }

QString PermissionDoc::rootKey(const Json& item) {
  auto part = [&item](const char* k) {
    const Json* v = jsonFind(item, k);
    return v ? textForm(*v) : QStringLiteral("null");
  };
  return part("device_id") + QLatin1Char(':') + part("alias") + QLatin1Char(':') + part("root_id");
}

void PermissionDoc::_dropFull() {
  if (fullConsent) consentDropped = true;
  fullConsent = false;
}

void PermissionDoc::chooseMode(const QString& m) {
  mode = m;
  fullConsent = false;
  consentDropped = false;
  saved = false;
  Q_EMIT changed();
}

void PermissionDoc::chooseHours(int h) {
  hours = h;
  _dropFull();
  saved = false;
  Q_EMIT changed();
}

void PermissionDoc::tickFull(bool v) {
  fullConsent = v;
  consentDropped = false;
  Q_EMIT changed();
}

void PermissionDoc::tickRoot(const QString& key, bool v) {
  if (v) {
    pickedRoots.insert(key);
  } else {
    pickedRoots.erase(key);
  }
  deviceConsent = false;
  _dropFull();
  saved = false;
  Q_EMIT changed();
}

void PermissionDoc::tickVault(const QString& id, bool v) {
  pickedVault.removeAll(id);
  if (v) pickedVault << id;
  vaultConsent = false;
  _dropFull();
  saved = false;
  Q_EMIT changed();
}

#define VELMORA_REACH(fn, flag, consent) \
  void PermissionDoc::fn(bool v) {       \
    flag = v;                            \
    consent = false;                     \
    _dropFull();                         \
    saved = false;                       \
    Q_EMIT changed();                    \
  }
VELMORA_REACH(tickOtherChats, otherChats, memoryConsent)
VELMORA_REACH(tickSchedules, schedules, scheduleConsent)
VELMORA_REACH(tickGoogle, google, googleConsent)
VELMORA_REACH(tickApple, apple, appleConsent)
#undef VELMORA_REACH

bool PermissionDoc::vaultDependenciesSelected() const {
  const Json items = vault();
  for (const Json& item : items) {
    const QString id = jsonText(item, "id");
    if (!pickedVault.contains(id) || jsonText(item, "kind") != QLatin1String("server")) continue;
    const Json* key = jsonFind(item, "key");
    if (!key || key->is_null()) continue;
    const QString need = textForm(*key);
    bool found = false;
    for (const Json& other : items)
      if (jsonText(other, "name") == need && pickedVault.contains(jsonText(other, "id"))) found = true;
    if (!found) return false;
  }
  return true;
}

bool PermissionDoc::_gate() const {
  if (!_doc || !jsonTrue(*_doc, "supported")) return false;
  if (!mode) return false;
  if (*mode == QLatin1String("full") && !fullConsent) return false;
  if (native() && !executorConsent) return false;
  if (otherChats && !memoryConsent) return false;
  if (schedules && !scheduleConsent) return false;
  if (google && !(googleConsent && jsonPresent(*_doc, "google_connection"))) return false;
  if (apple && !(appleConsent && jsonPresent(*_doc, "apple_connection"))) return false;
  if (!pickedRoots.empty() && !deviceConsent) return false;
  if (!pickedVault.isEmpty() && !vaultConsent) return false;
  return vaultDependenciesSelected();
}

bool PermissionDoc::canApply() const { return _gate() && !busy; }

std::optional<std::pair<PermAnchor, QString>> PermissionDoc::missing() const {
  if (!_doc) return std::nullopt;
  using A = PermAnchor;
  if (mode == QStringLiteral("full") && !fullConsent)
    return std::make_pair(A::full, QStringLiteral("Чтобы применить «Полный», отметьте согласие: «Разрешаю команды без "
                                                  "карточек в выбранной области…»."));
  if (native() && !executorConsent)
    return std::make_pair(A::executor, QStringLiteral("Отметьте согласие на нативный доступ к машине."));
  if (otherChats && !memoryConsent)
    return std::make_pair(A::memory, QStringLiteral("Отметьте согласие на память: поиск и чтение других чатов."));
  if (schedules && !scheduleConsent)
    return std::make_pair(A::schedules, QStringLiteral("Отметьте согласие на напоминания и слежение."));
  if (google && !jsonPresent(*_doc, "google_connection"))
    return std::make_pair(A::google, QStringLiteral("Подключите Google в настройках интеграций."));
  if (google && !googleConsent) return std::make_pair(A::google, QStringLiteral("Отметьте согласие на доступ к Google."));
  if (apple && !jsonPresent(*_doc, "apple_connection"))
    return std::make_pair(A::apple, QStringLiteral("Подключите Apple Календарь в настройках интеграций."));
  if (apple && !appleConsent)
    return std::make_pair(A::apple, QStringLiteral("Отметьте согласие на доступ к Apple Календарю."));
  if (!pickedRoots.empty() && !deviceConsent)
    return std::make_pair(A::roots, QStringLiteral("Отметьте согласие на команды и запуск программ на компьютере."));
  if (!pickedVault.isEmpty() && !vaultConsent)
    return std::make_pair(A::vault, QStringLiteral("Отметьте согласие на передачу секретов командам."));
  if (!vaultDependenciesSelected())
    return std::make_pair(A::vaultKey, QStringLiteral("Выберите ключ сервера, который нужен выбранной записи."));
  return std::nullopt;
}

std::optional<QString> PermissionDoc::applyReason() const {
  if (!_doc || !mode || !jsonTrue(*_doc, "supported") || busy || canApply()) return std::nullopt;
  if (auto m = missing()) return m->second;
  return QStringLiteral("Не хватает данных для сохранения.");
}

bool PermissionDoc::showsRoots() const { return has("device_roots") && (!native() || !pickedRoots.empty()); }
bool PermissionDoc::showsVault() const { return has("vault_items") && (!native() || !pickedVault.isEmpty()); }

Json PermissionDoc::saveBody(const QDateTime& nowUtc) const {
  Json body = Json::object();
  if (!_doc) return body;
  const Json& d = *_doc;
  body["scope"] = "workspace-v1";
  body["mode"] = mode ? Json(mode->toStdString()) : Json();
  if (has("executor")) {
    const Json* e = jsonFind(d, "executor");
    body["expected_executor"] = e->is_object() ? (*e)["id"] : Json();
    body["executor_consent"] = executorConsent;
  }
  if (has("device_roots")) {
    Json list = Json::array();
    for (const Json& item : roots()) {
      if (!pickedRoots.count(rootKey(item))) continue;
      Json r = Json::object();
      r["device_id"] = item["device_id"];
      r["alias"] = item["alias"];
      r["root_id"] = item["root_id"];
      list.push_back(r);
    }
    body["device_roots"] = list;
    body["device_consent"] = deviceConsent;
  }
  if (has("vault_items")) {
    Json list = Json::array();
    for (const QString& id : pickedVault) list.push_back(id.toStdString());
    body["vault_items"] = list;
    body["vault_consent"] = vaultConsent;
  }
  auto connectionId = [&d](const char* key) {
    const Json* c = jsonFind(d, key);
    return c && c->is_object() ? (*c)["id"] : Json();
  };
  if (has("include_other_chats")) {
    body["include_other_chats"] = otherChats;
    body["memory_consent"] = memoryConsent;
  }
  if (has("include_google")) {
    body["include_google"] = google;
    body["google_consent"] = googleConsent;
    body["expected_google_connection"] = connectionId("google_connection");
  }
  if (has("include_apple")) {
    body["include_apple"] = apple;
    body["apple_consent"] = appleConsent;
    body["expected_apple_connection"] = connectionId("apple_connection");
  }
  if (has("include_schedules")) {
    body["include_schedules"] = schedules;
    body["schedule_consent"] = scheduleConsent;
  }
  body["expected_revision"] = d["revision"];
  body["expected_workspace"] = d["workspace"];
  if (hours > 0) {
    const QDateTime at = nowUtc.toUTC().addSecs(qint64(hours) * 3600);
    body["expires_at"] = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + "Z";
  } else {
    body["expires_at"] = nullptr;
  }
  return body;
}

void PermissionDoc::_accept(const Json& doc, bool saving) {
  _doc = doc;
  google = jsonTrue(doc, "include_google");
  apple = jsonTrue(doc, "include_apple");
  schedules = jsonTrue(doc, "include_schedules");
  otherChats = jsonTrue(doc, "include_other_chats");
  googleConsent = appleConsent = scheduleConsent = memoryConsent = false;
  executorConsent = false;
  pickedVault.clear();
  for (const Json& item : vault())
    if (jsonTrue(item, "selected")) pickedVault << jsonText(item, "id");
  vaultConsent = false;
  pickedRoots.clear();
  for (const Json& item : roots())
    if (jsonTrue(item, "selected")) pickedRoots.insert(rootKey(item));
  deviceConsent = false;
  const Json* m = jsonFind(doc, "mode");
  mode = m && m->is_string() ? std::optional<QString>(QString::fromStdString(m->get<std::string>())) : std::nullopt;
  fullConsent = false;
  consentDropped = false;
  saved = saving;
}

QCoro::Task<> PermissionDoc::_request(std::function<QCoro::Task<Json>()> call, bool saving) {
  if (busy) co_return;
  QPointer<PermissionDoc> self(this);
  busy = true;
  error.reset();
  saved = false;
  Q_EMIT changed();
  std::optional<QString> failed;
  try {
    if (!_calls.isCurrent || !_calls.isCurrent()) throw StateError(kChanged);
    auto running = call();
    const Json answer = co_await std::move(running);
    if (!self) co_return;
    if (!_calls.isCurrent || !_calls.isCurrent()) throw StateError(kChanged);
    if (auto problem = permissionDocProblem(answer)) throw StateError(*problem);
    _accept(answer, saving);
  } catch (const StateError& e) {
    failed = e.message();
  } catch (...) {
    failed = humanError(std::current_exception());
  }
  if (!self) co_return;
  if (failed) error = QStringLiteral("Не удалось изменить/прочитать доступ. ") + *failed;
  busy = false;
  Q_EMIT changed();
}

QCoro::Task<> PermissionDoc::load() {
  auto calls = _calls;
  std::function<QCoro::Task<Json>()> call = [calls]() { return calls.load(); };
  auto running = _request(std::move(call), false);
  co_await std::move(running);
}

QCoro::Task<> PermissionDoc::save() {
  if (!_gate()) co_return;
  const Json body = saveBody(QDateTime::currentDateTimeUtc());
  auto calls = _calls;
  std::function<QCoro::Task<Json>()> call = [calls, body]() { return calls.save(body); };
  auto running = _request(std::move(call), true);
  co_await std::move(running);
}

QCoro::Task<> PermissionDoc::revoke() {
  if (!_doc) co_return;
  const qint64 revision = jsonInteger(*_doc, "revision").value_or(0);
  auto calls = _calls;
  std::function<QCoro::Task<Json>()> call = [calls, revision]() { return calls.revoke(revision); };
  auto running = _request(std::move(call), true);
  co_await std::move(running);
}

}  // namespace machines
