#include "machines/machine_install.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "machines/grants.h"
#include "machines/install_parts.h"
#include "machines/machines_section.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "platform/state_error.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_parts.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_fonts.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace machines {

namespace {

const QString kExampleHost = QStringLiteral("192.168.1.20");
const QString kExampleUser = QStringLiteral("admin");
constexpr int kGrantsHeight = 260;
constexpr int kLogHeight = 140;

const std::pair<const char*, const char*> kSteps[] = {
    {"connect", "Подключение"}, {"system", "Система"}, {"install", "Установка"},
    {"start", "Запуск"},        {"online", "Машина на связи"},
};

bool whole(const QString& pattern, const QString& text) {
  const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
  return re.match(text).hasMatch();
}

QString upperFirst(QString s) {
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s;
}

// The framed box of a picker: the shown text on one line and a chevron.
class PickBox : public Pressable {
 public:
  PickBox(const QString& shown, QWidget* parent) : Pressable(parent) {
    const AppTokens& t = AppTokens::of(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 10, 8);
    auto* label = new KitLabel(shown, AppText::desktop().body, t.text, 1, this);
    label->setObjectName(QStringLiteral("pick-shown"));
    row->addWidget(label, 1);
    auto* chevron = new LucideIcon(QStringLiteral("chevron-down"), 16, this);
    chevron->setColor(t.text3);
    row->addWidget(chevron);
    setRadius(9);
    setMinimumHeight(38);
  }

 protected:
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(contentRect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  }
};

}  // namespace

// ---- field rules

bool isVaultName(const QString& name) { return whole(QStringLiteral("[a-z][a-z0-9_]{0,39}"), name); }

QString vaultSlug(const QString& text) {
  QString out;
  bool gap = false;
  for (const QChar c : text.toLower()) {
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
      if (gap) out += u'_';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  // Runs at the start never reach `out`; at the end they are dropped above.
  while (out.startsWith(u'_')) out.remove(0, 1);
  out = out.left(40);
  while (out.endsWith(u'_')) out.chop(1);
  return isVaultName(out) ? out : QString();
}

std::optional<QString> nameProblem(const QString& name, const QStringList& taken, const QString& other) {
  if (name.isEmpty()) return std::nullopt;
  if (!isVaultName(name)) return QStringLiteral("строчная латиница, цифры и _, до 40 знаков, с буквы");
  if (taken.contains(name)) return QStringLiteral("такое название уже есть в хранилище");
  if (!other.isEmpty() && name == other) return QStringLiteral("совпадает с названием подключения");
  return std::nullopt;
}

std::optional<QString> hostProblem(const QString& host) {
  if (host.isEmpty() || whole(QStringLiteral("[A-Za-z0-9][A-Za-z0-9.-]{0,252}"), host)) return std::nullopt;
  return QStringLiteral("адрес или имя, например ") + kExampleHost;
}

std::optional<QString> userProblem(const QString& user) {
  if (user.isEmpty() || whole(QStringLiteral("[A-Za-z0-9._][A-Za-z0-9._-]{0,63}"), user)) return std::nullopt;
  return QStringLiteral("латиница, цифры, . _ -");
}

std::optional<QString> portProblem(const QString& port) {
  bool ok = false;
  const int n = whole(QStringLiteral("[+-]?[0-9]+"), port) ? port.toInt(&ok) : 0;
  if (ok && n >= 1 && n <= 65535) return std::nullopt;
  return QStringLiteral("1–65535");
}

QString connectionLabel(const Json& entry) {
  const QString name = jsonMemberText(entry, "name");
  const Json* meta = jsonFind(entry, "meta");
  const Json* host = meta && meta->is_object() ? jsonFind(*meta, "host") : nullptr;
  if (!host || host->is_null()) return name;
  const Json* port = jsonFind(*meta, "port");
  return name + QStringLiteral(" — ") + jsonMemberText(*meta, "user") + u'@' + jsonTextForm(*host) + u':' +
         (!port || port->is_null() ? QStringLiteral("22") : jsonTextForm(*port));
}

std::optional<QString> authorizeCommand(const QString& publicKey) {
  for (const QChar c : publicKey)
    if (c == u'\'' || c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
      return std::nullopt;
  return QStringLiteral("mkdir -p ~/.ssh && echo '") + publicKey + QStringLiteral("' >> ~/.ssh/authorized_keys");
}

QList<InstallStep> installSteps(const Json& status) {
  const QString at = jsonMemberText(status, "step");
  const QString how = jsonMemberText(status, "status");
  int current = 0;
  for (int i = 0; i < 5; ++i)
    if (at == QLatin1String(kSteps[i].first)) current = i;
  QList<InstallStep> out;
  for (int i = 0; i < 5; ++i) {
    QString state;
    if (how == QLatin1String("done") || i < current) state = QStringLiteral("done");
    else if (i > current) state = QStringLiteral("next");
    else state = how == QLatin1String("failed") ? QStringLiteral("failed") : QStringLiteral("running");
    out.append({QString::fromLatin1(kSteps[i].first), QString::fromUtf8(kSteps[i].second), state});
  }
  return out;
}

// ---- the page

MachineInstall::MachineInstall(MachinesFace state, std::optional<Json> target, QWidget* parent)
    : QWidget(parent), _state(state), _target(std::move(target)) {
  setObjectName(QStringLiteral("machine-install"));
  _manualOnly = _state && _state.machinesOld();
  QPointer<MachineInstall> self(this);
  CatalogLoader::Hooks hooks;
  hooks.api = [self]() -> std::shared_ptr<Api> { return self && self->_state ? self->_state.api() : nullptr; };
  hooks.platform = [self]() -> std::optional<QString> {
    if (self && self->_target && jsonPresent(*self->_target, "platform")) return jsonMemberText(*self->_target, "platform");
    return std::nullopt;
  };
  hooks.loaded = [self](const GrantCatalog& catalog) {
    if (self) self->_chosen = allGrants(catalog);
  };
  _loader = new CatalogLoader(std::move(hooks), this);
  connect(_loader, &CatalogLoader::changed, this, [this] {
    if (!_installId) _fillGrants();
  });
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(0, 0, 0, 0);
  _build();
  if (!_manualOnly) {
    _tasks.start([this] { return loadVault(); });
    _loader->load();
  }
}

MachineInstall::~MachineInstall() {
  _closed = true;
  _pollTimer.reset();
}

QString MachineInstall::machineName() const {
  return _target ? jsonMemberText(*_target, "name") : jsTrim(_name);
}

std::optional<QString> MachineInstall::_device() const {
  if (_target) return jsonMemberText(*_target, "id");
  return _failedDevice;
}

QList<Json> MachineInstall::_kind(const char* kind) const {
  QList<Json> out;
  if (!_vault) return out;
  for (const Json& e : *_vault)
    if (jsonString(e, "kind") == QLatin1String(kind)) out << e;
  return out;
}

QStringList MachineInstall::_names() const {
  QStringList out;
  if (_vault)
    for (const Json& e : *_vault) out << jsonMemberText(e, "name");
  return out;
}

std::optional<QString> MachineInstall::_keyOf(const QString& connection) const {
  for (const Json& e : _kind("server")) {
    if (jsonMemberText(e, "name") != connection) continue;
    const Json* meta = jsonFind(e, "meta");
    const Json* key = meta && meta->is_object() ? jsonFind(*meta, "key") : nullptr;
    if (key && !key->is_null()) return jsonTextForm(*key);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<QString> MachineInstall::_keyNameProblem() const {
  return nameProblem(jsTrim(_keyName), _names(), jsTrim(_connName));
}

bool MachineInstall::_keyReady() const {
  if (_keyMode == QLatin1String("vault")) return _vaultKey.has_value();
  if (_keyMode == QLatin1String("paste"))
    return !jsTrim(_keyText).isEmpty() && !jsTrim(_keyName).isEmpty() && !_keyNameProblem();
  return false;
}

bool MachineInstall::ready() const {
  if (_busy || !_vault || !_connection) return false;
  if (!_target && machineName().isEmpty()) return false;
  if (!_connection->isEmpty()) return true;
  const QString conn = jsTrim(_connName), host = jsTrim(_host), user = jsTrim(_user);
  if (conn.isEmpty() || host.isEmpty() || user.isEmpty()) return false;
  if (nameProblem(conn, _names()) || hostProblem(host) || userProblem(user) || portProblem(jsTrim(_port)))
    return false;
  return _keyReady();
}

QString MachineInstall::manualText() const {
  return _manualReason.value_or(QStringLiteral("Этот сервер пока не умеет ставить машины сам")) +
         QStringLiteral(". Установите агента вручную: приложение покажет команду для Терминала на машине") +
         (_target ? QString() : QStringLiteral(" и её токен")) + u'.';
}

void MachineInstall::_onlyManual(std::exception_ptr error) {
  _manualOnly = true;
  _manualReason.reset();
  if (apiStatus(error) != 404) _manualReason = humanError(error);
}

namespace {
// The ApiError message of a failure; empty for any other failure.
QString apiMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    return e.message;
  } catch (...) {
    // Any other failure has no server message; the caller keeps it.
    return {};
  }
}
bool unavailable(const QString& message) {
  return message == QLatin1String("agent_unavailable") || message == QLatin1String("no_public_url");
}
}  // namespace

QCoro::Task<> MachineInstall::loadVault() {
  QPointer<MachineInstall> self(this);
  std::shared_ptr<Api> api = _state ? _state.api() : nullptr;
  std::exception_ptr failed;
  Json answer;
  try {
    if (!api) throw platform::StateError(QStringLiteral("Нет связи с сервером."));
    auto asking = api->call(QStringLiteral("GET"), QStringLiteral("/v1/vault"));
    answer = co_await std::move(asking);
    if (!answer.is_array()) throw platform::StateError(QStringLiteral("Сервер прислал не список."));
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self || self->_closed) co_return;
  if (failed) {
    if (unavailable(apiMessage(failed))) {
      self->_onlyManual(failed);
    } else {
      self->_vault.reset();
      self->_vaultProblem = QStringLiteral("Хранилище недоступно. ") + humanError(failed);
    }
    self->_build();
    co_return;
  }
  QList<Json> list;
  for (const Json& item : answer)
    if (item.is_object()) list << item;
  self->_vault = list;
  self->_vaultProblem.reset();
  const QList<Json> servers = self->_kind("server"), keys = self->_kind("ssh_key");
  auto named = [](const QList<Json>& l, const QString& n) {
    return std::any_of(l.begin(), l.end(), [&](const Json& e) { return jsonMemberText(e, "name") == n; });
  };
  if (!self->_connection || (!self->_connection->isEmpty() && !named(servers, *self->_connection)))
    self->_connection = servers.isEmpty() ? QString() : jsonMemberText(servers.first(), "name");
  if (!self->_vaultKey || !named(keys, *self->_vaultKey)) {
    self->_vaultKey.reset();
    if (!keys.isEmpty()) self->_vaultKey = jsonMemberText(keys.first(), "name");
  }
  if (keys.isEmpty() && self->_keyMode == QLatin1String("vault")) self->_keyMode = QStringLiteral("make");
  self->_build();
}

QCoro::Task<> MachineInstall::makeKey() {
  QPointer<MachineInstall> self(this);
  const QString name = jsTrim(_keyName);
  if (_busy || name.isEmpty() || _keyNameProblem()) co_return;
  _busy = true;
  _problem.reset();
  _build();
  std::shared_ptr<Api> api = _state ? _state.api() : nullptr;
  try {
    if (!api) throw platform::StateError(QStringLiteral("Нет связи с сервером."));
    Json body = Json::object();
    body["name"] = name.toStdString();
    auto making = api->call(QStringLiteral("POST"), QStringLiteral("/v1/vault/ssh-keygen"), body);
    const Json answer = co_await std::move(making);
    if (!answer.is_object()) throw platform::StateError(QStringLiteral("Сервер прислал не объект."));
    if (!self || self->_closed) co_return;
    self->_madeKey = name;
    self->_madePublic = jsTrim(jsonMemberText(answer, "public"));
    self->_keyMode = QStringLiteral("vault");
    self->_vaultKey = name;
    auto loading = self->loadVault();
    co_await std::move(loading);
  } catch (...) {
    const QString why = humanError(std::current_exception());
    if (self && !self->_closed) self->_problem = QStringLiteral("Ключ не создан. ") + why;
  }
  if (!self || self->_closed) co_return;
  self->_busy = false;
  self->_build();
}

QCoro::Task<QString> MachineInstall::_saveConnection() {
  QPointer<MachineInstall> self(this);
  const QString conn = jsTrim(_connName);
  const bool paste = _keyMode == QLatin1String("paste");
  const QString key = paste ? jsTrim(_keyName) : _vaultKey.value_or(QString());
  const QString name = machineName();
  std::shared_ptr<Api> api = _state ? _state.api() : nullptr;
  std::exception_ptr failed;
  try {
    if (!api) throw platform::StateError(QStringLiteral("Нет связи с сервером."));
    if (paste) {
      Json body = Json::object();
      body["name"] = key.toStdString();
      body["kind"] = "ssh_key";
      body["value"] = _keyText.toStdString();
      body["note"] = (QStringLiteral("SSH-ключ машины «") + name + QStringLiteral("»")).toStdString();
      auto saving = api->call(QStringLiteral("POST"), QStringLiteral("/v1/vault"), body);
      co_await std::move(saving);
      if (self) {
        self->_keyMode = QStringLiteral("vault");
        self->_vaultKey = key;
      }
    }
    if (!self) throw platform::StateError(QStringLiteral("Окно закрыто."));
    Json body = Json::object();
    body["name"] = conn.toStdString();
    body["kind"] = "server";
    body["host"] = jsTrim(self->_host).toStdString();
    body["user"] = jsTrim(self->_user).toStdString();
    body["port"] = jsTrim(self->_port).toInt();
    body["key"] = key.toStdString();
    body["note"] = (QStringLiteral("машина «") + name + QStringLiteral("»")).toStdString();
    auto saving = api->call(QStringLiteral("POST"), QStringLiteral("/v1/vault"), body);
    co_await std::move(saving);
  } catch (...) {
    failed = std::current_exception();
  }
  if (!failed && self) self->_connection = conn;
  if (self) {
    auto loading = self->loadVault();
    co_await std::move(loading);
  }
  if (failed) std::rethrow_exception(failed);
  co_return conn;
}

QCoro::Task<> MachineInstall::start() {
  QPointer<MachineInstall> self(this);
  if (!ready()) co_return;
  _busy = true;
  _problem.reset();
  _build();
  const std::optional<QString> device = _device();
  std::shared_ptr<Api> api = _state ? _state.api() : nullptr;
  std::exception_ptr failed;
  Json answer;
  try {
    if (!api) throw platform::StateError(QStringLiteral("Нет связи с сервером."));
    QString connection = _connection.value_or(QString());
    if (connection.isEmpty()) {
      auto saving = _saveConnection();
      connection = co_await std::move(saving);
    }
    if (!self) co_return;
    Json body = Json::object();
    body["server"] = connection.toStdString();
    if (device) body["device"] = device->toStdString();
    else body["name"] = self->machineName().toStdString();
    if (self->_loader->catalog()) {
      Json grants = Json::array();
      for (const QString& g : chosenGrants(*self->_loader->catalog(), self->_chosen)) grants.push_back(g.toStdString());
      body["grants"] = grants;
    }
    auto starting = api->call(QStringLiteral("POST"), QStringLiteral("/v1/machines/install"), body);
    answer = co_await std::move(starting);
    if (!answer.is_object()) throw platform::StateError(QStringLiteral("Сервер прислал не объект."));
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self || self->_closed) co_return;
  if (!failed) {
    self->_installId = jsonMemberText(answer, "install");
    self->_installState = Json{{"status", "running"}, {"step", "connect"}};
    self->_lostPolls = 0;
    self->_armPoll();
  } else {
    const std::optional<int> status = apiStatus(failed);
    const QString message = apiMessage(failed);
    if (status == 404 && message == QLatin1String("not_found")) {
      if (device) {
        self->_problem = QStringLiteral("Машины «") + self->machineName() +
                         QStringLiteral("» больше нет: её отключили. Добавьте её заново.");
        if (self->_state) platform::outliving([&] { return self->_state.loadMachines(); });
      } else {
        self->_problem = QStringLiteral("Подключение не найдено в хранилище.");
      }
      self->_failedDevice.reset();
    } else if (status == 404) {
      self->_manualOnly = true;
      self->_manualReason.reset();
    } else if (status && unavailable(message)) {
      self->_onlyManual(failed);
    } else {
      self->_problem = QStringLiteral("Не установлено. ") + humanError(failed);
    }
  }
  self->_busy = false;
  self->_build();
}

void MachineInstall::_armPoll() {
  QPointer<MachineInstall> self(this);
  _pollTimer = PanelTime::ticks().after(kPoll, [self] {
    if (!self || !self->_pollTimer) return;
    self->_armPoll();
    self->_tasks.start([&] { return self->_ask(); });
  });
}

QCoro::Task<> MachineInstall::_ask() {
  QPointer<MachineInstall> self(this);
  if (_polling || !_installId) co_return;
  _polling = true;
  std::shared_ptr<Api> api = _state ? _state.api() : nullptr;
  const QString id = *_installId;
  std::exception_ptr failed;
  Json answer;
  try {
    if (!api) throw platform::StateError(QStringLiteral("Нет связи с сервером."));
    auto asking = api->call(QStringLiteral("GET"), QStringLiteral("/v1/machines/install/") + pathSegment(id));
    answer = co_await std::move(asking);
    if (!answer.is_object()) throw platform::StateError(QStringLiteral("Сервер прислал не объект."));
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self) co_return;
  if (self->_closed) {
    self->_pollTimer.reset();
    self->_polling = false;
    co_return;
  }
  if (!failed) {
    const bool finished = jsonMemberText(answer, "status") != QLatin1String("running");
    if (finished) self->_pollTimer.reset();
    self->_installState = answer;
    self->_lostPolls = 0;
    const Json* dev = jsonFind(answer, "device");
    if (jsonMemberText(answer, "status") == QLatin1String("failed") && dev && !dev->is_null() && !self->_target)
      self->_failedDevice = jsonTextForm(*dev);
    if (finished && self->_state) platform::outliving([&] { return self->_state.loadMachines(); });
  } else if (apiStatus(failed) == 404) {
    self->_pollTimer.reset();
    Json copy = self->_installState.is_object() ? self->_installState : Json::object();
    copy["status"] = "failed";
    copy["error"] = "сервер больше не помнит эту установку (прошёл час или он перезапускался)";
    self->_installState = copy;
  } else {
    self->_lostPolls += 1;
  }
  self->_polling = false;
  if (self->_installId) self->_build();
}

void MachineInstall::back() {
  _pollTimer.reset();
  _installId.reset();
  _installState = Json::object();
  _build();
}

void MachineInstall::manual() { _close(_target ? QString() : jsTrim(_name)); }

void MachineInstall::_close(std::optional<QString> result) {
  _pollTimer.reset();
  if (onClose) onClose(std::move(result));
}

void MachineInstall::setConnection(QString value) {
  _connection = std::move(value);
  _build();
}

void MachineInstall::setKeyChoice(const QString& value) {
  if (value.startsWith(QLatin1String("key:"))) {
    _keyMode = QStringLiteral("vault");
    _vaultKey = value.mid(4);
  } else {
    _keyMode = value;
  }
  _build();
}

void MachineInstall::_named(const QString& text) {
  _name = text;
  if (!_connNameTyped) {
    _connName = vaultSlug(text);
    if (auto* f = _fields.value(QStringLiteral("conn-name")).data()) f->setText(_connName);
    _keyFollows(_connName);
  }
  _sync();
}

void MachineInstall::_keyFollows(const QString& connName) {
  if (_keyNameTyped) return;
  _keyName = connName.isEmpty() ? QString() : connName.left(36) + QStringLiteral("_key");
  if (auto* f = _fields.value(QStringLiteral("key-name")).data()) f->setText(_keyName);
}

// ---- building

AppTextField* MachineInstall::_field(const QString& label, const QString& key, const QString& hint, QString* text,
                                     std::function<void(const QString&)> onChanged, QWidget* parent) {
  QPointer<MachineInstall> self(this);
  AppTextField::Options o;
  o.label = label;
  o.hint = hint;
  o.onChanged = [self, text, onChanged](const QString& v) {
    if (!self) return;
    *text = v;
    if (onChanged) onChanged(v);
    self->_sync();
  };
  auto* f = new AppTextField(o, parent);
  f->setObjectName(key);
  f->setText(*text);
  _fields[key] = f;
  return f;
}

QWidget* MachineInstall::_pick(const QString& label, const QString& key, const QString& shown,
                               QList<std::pair<QString, QString>> options, const QString& chosen,
                               std::function<void(QString)> onPick, QWidget* parent) {
  const AppTokens& t = AppTokens::of(this);
  auto* w = new QWidget(parent);
  w->setObjectName(key);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(7);
  col->addWidget(keyedLabel(label, AppText::desktop().label, t.text2, w));
  auto* box = new PickBox(shown, w);
  box->setObjectName(key + QStringLiteral("-box"));
  box->setSemanticLabel(label + QStringLiteral(": ") + shown);
  QPointer<QWidget> guard(w);
  box->setOnTap([guard, label, options, chosen, onPick] {
    if (!guard) return;
    AppModalBuilder build = [options, chosen](AppModalHost* host) -> QWidget* {
      QPointer<AppModalHost> h(host);
      QList<QWidget*> rows;
      for (const auto& [value, text] : options) {
        AppRow::Options o;
        o.title = text;
        o.maxLines = 1;
        if (value == chosen) {
          auto* check = new LucideIcon(QStringLiteral("check"), 18);
          o.trailing = check;
        }
        const QString v = value;
        o.onTap = [h, v] {
          if (h) h->close(v);
        };
        auto* row = new AppRow(o);
        row->setObjectName(QStringLiteral("pick-") + value);
        rows << row;
      }
      auto* list = new QWidget;
      auto* pad = new QVBoxLayout(list);
      pad->setContentsMargins(16, 0, 16, 16);
      pad->addWidget(new AppGroup(rows));
      return list;
    };
    AppSheetOptions so;
    so.title = label;
    platform::outlivingCall([](QPointer<QWidget> c, AppModalBuilder b, AppSheetOptions o,
                         std::function<void(QString)> pick) -> QCoro::Task<> {
      auto shown = showAppSheet<QString>(c, std::move(b), o);
      const std::optional<QString> v = co_await std::move(shown);
      if (v && c) pick(*v);
    }, guard, std::move(build), so, onPick);
  });
  col->addWidget(box);
  return w;
}

QWidget* MachineInstall::_publicKey(QWidget* parent) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("public-key-block"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  const QString pub = _madePublic.value_or(QString());
  col->addWidget(keyedLabel(QStringLiteral("Ключ «") + _madeKey.value_or(QString()) + QStringLiteral("» создан. Открытая часть:"),
                            text.caption, t.text2, w));
  auto* box = new CopyBox(pub, w);
  box->setObjectName(QStringLiteral("key-public"));
  col->addWidget(box);
  // A key that could leave its quotes is never put into a command.
  if (const auto cmd = authorizeCommand(pub)) {
    col->addWidget(keyedLabel(QStringLiteral("Добавьте её на машине — выполните там в Терминале, затем «Установить»:"),
                              text.caption, t.text2, w));
    auto* authorize = new CopyBox(*cmd, w);
    authorize->setObjectName(QStringLiteral("key-authorize"));
    col->addWidget(authorize);
  } else {
    col->addWidget(keyedLabel(QStringLiteral("В открытой части есть кавычка или перевод строки, поэтому команды нет: "
                                             "добавьте её в ~/.ssh/authorized_keys на машине сами."),
                              text.caption, t.amber, w, QStringLiteral("key-unsafe")));
  }
  return w;
}

QWidget* MachineInstall::_connectionFields(QWidget* parent) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  QPointer<MachineInstall> self(this);
  auto* w = new QWidget(parent);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  col->addWidget(_field(QStringLiteral("Название подключения"), QStringLiteral("conn-name"), QStringLiteral("mac_mini"),
                        &_connName, [self](const QString& v) {
                          if (!self) return;
                          self->_connNameTyped = true;
                          self->_keyFollows(jsTrim(v));
                        }, w));
  col->addWidget(_field(QStringLiteral("Хост"), QStringLiteral("conn-host"), kExampleHost, &_host, {}, w));
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->addWidget(_field(QStringLiteral("Пользователь"), QStringLiteral("conn-user"), kExampleUser, &_user, {}, w), 1);
  auto* port = _field(QStringLiteral("Порт"), QStringLiteral("conn-port"), QStringLiteral("22"), &_port, {}, w);
  port->setFixedWidth(90);
  if (port->lineEdit()) port->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
  row->addWidget(port, 0, Qt::AlignTop);
  col->addLayout(row);
  QList<std::pair<QString, QString>> options;
  for (const Json& k : _kind("ssh_key")) options.append({QStringLiteral("key:") + jsonMemberText(k, "name"), jsonMemberText(k, "name")});
  options.append({QStringLiteral("paste"), QStringLiteral("Вставить закрытый ключ…")});
  options.append({QStringLiteral("make"), QStringLiteral("Создать на сервере…")});
  const bool vault = _keyMode == QLatin1String("vault");
  const QString chosen = vault ? QStringLiteral("key:") + _vaultKey.value_or(QString()) : _keyMode;
  const QString shown = _keyMode == QLatin1String("paste")  ? QStringLiteral("Вставить закрытый ключ…")
                        : _keyMode == QLatin1String("make") ? QStringLiteral("Создать на сервере…")
                                                            : _vaultKey.value_or(QString());
  col->addWidget(_pick(QStringLiteral("Ключ"), QStringLiteral("conn-key"), shown, options, chosen, [self](QString v) {
    if (self) self->setKeyChoice(v);
  }, w));
  auto keyName = [&] {
    return _field(QStringLiteral("Название ключа"), QStringLiteral("key-name"), QString(), &_keyName,
                  [self](const QString&) {
                    if (self) self->_keyNameTyped = true;
                  }, w);
  };
  if (_keyMode == QLatin1String("paste")) {
    col->addWidget(keyName());
    AppTextField::Options o;
    o.label = QStringLiteral("Закрытый ключ");
    o.hint = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
    o.mono = true;
    o.maxLines = 6;
    o.minHeight = 96;
    o.obscure = false;
    o.onChanged = [self](const QString& v) {
      if (!self) return;
      self->_keyText = v;
      self->_sync();
    };
    auto* value = new AppTextField(o, w);
    value->setObjectName(QStringLiteral("key-value"));
    value->setText(_keyText);
    _fields[QStringLiteral("key-value")] = value;
    col->addWidget(value);
  } else if (_keyMode == QLatin1String("make")) {
    col->addWidget(keyName());
    col->addWidget(keyedLabel(QStringLiteral("Сервер создаст ключ ed25519: закрытая часть останется в хранилище, открытую "
                                             "нужно добавить на машину."),
                              text.caption, t.text3, w));
    _makeButton = new AppButton(QStringLiteral("Создать ключ"), {}, AppButtonKind::link, AppButtonSize::sm, w);
    _makeButton->setObjectName(QStringLiteral("key-make"));
    col->addWidget(_makeButton, 0, Qt::AlignLeft);
  } else if (_madeKey && _madeKey == _vaultKey) {
    col->addWidget(_publicKey(w));
  }
  return w;
}

QWidget* MachineInstall::_form(QWidget* parent) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  QPointer<MachineInstall> self(this);
  auto* w = new QWidget(parent);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  col->addWidget(keyedLabel(_target ? QStringLiteral("Сервер снова поставит агента по SSH. Машина останется прежней; она "
                                                     "получит новый токен, старый перестанет действовать.")
                                    : QStringLiteral("Сервер подключится к машине по SSH и сам поставит агента. Нужен вход "
                                                     "по ключу, на Linux — ещё sudo без пароля или вход под root."),
                            text.caption, t.text2, w, QStringLiteral("install-intro")));
  if (!_target) {
    auto* name = _field(QStringLiteral("Имя"), QStringLiteral("install-name"), QStringLiteral("Mac mini"), &_name,
                        [self](const QString& v) {
                          if (self) self->_named(v);
                        }, w);
    if (name->lineEdit()) name->lineEdit()->setMaxLength(100);
    name->setEnabled(!_failedDevice);
    col->addWidget(name);
  }
  if (_failedDevice)
    col->addWidget(keyedLabel(QStringLiteral("«") + machineName() +
                                  QStringLiteral("» уже в списке машин: «Установить» снова поставит агента на неё."),
                              text.caption, t.text2, w, QStringLiteral("install-failed-device")));
  if (!_vault && _vaultProblem) {
    auto* row = new QWidget(w);
    row->setObjectName(QStringLiteral("vault-problem"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(keyedLabel(*_vaultProblem, text.caption, t.red, row), 1);
    auto* retry = new AppButton(QStringLiteral("Повторить"), [self] {
      if (!self) return;
      self->_vaultProblem.reset();
      self->_build();
      self->_tasks.start([&] { return self->loadVault(); });
    }, AppButtonKind::link, AppButtonSize::sm, row);
    retry->setObjectName(QStringLiteral("vault-retry"));
    h->addWidget(retry);
    col->addWidget(row);
  } else if (!_vault) {
    col->addWidget(new LinearProgress(w));
  } else {
    QList<std::pair<QString, QString>> options;
    QString shown = QStringLiteral("Новое подключение…");
    bool listed = false;
    for (const Json& s : _kind("server")) {
      options.append({jsonMemberText(s, "name"), connectionLabel(s)});
      if (_connection && jsonMemberText(s, "name") == *_connection)
        shown = connectionLabel(s), listed = true;
    }
    if (_connection && !_connection->isEmpty() && !listed) shown = *_connection;
    options.append({QString(), QStringLiteral("Новое подключение…")});
    col->addWidget(_pick(QStringLiteral("SSH-подключение"), QStringLiteral("install-server"), shown, options,
                         _connection.value_or(QString()), [self](QString v) {
                           if (self) self->setConnection(v);
                         }, w));
    if (_connection && _connection->isEmpty()) {
      col->addWidget(_connectionFields(w));
    } else if (_connection && _madeKey && _keyOf(*_connection) == _madeKey) {
      col->addWidget(_publicKey(w));
    }
    _grants = addGrantBox(col, t, w);
  }
  if (_problem) col->addWidget(keyedLabel(*_problem, text.caption, t.red, w, QStringLiteral("install-problem")));
  auto* link = new AppButton(QStringLiteral("Установить вручную"), [self] {
    if (self) self->manual();
  }, AppButtonKind::link, AppButtonSize::sm, w);
  link->setObjectName(QStringLiteral("install-manual-link"));
  col->addWidget(link, 0, Qt::AlignLeft);
  return w;
}

QWidget* MachineInstall::_steps(QWidget* parent) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  QPointer<MachineInstall> self(this);
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("install-steps"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  for (const InstallStep& s : installSteps(_installState)) {
    auto* row = new QWidget(w);
    row->setObjectName(QStringLiteral("install-step-") + s.step + u'-' + s.state);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    QWidget* marker;
    if (s.state == QLatin1String("running")) {
      auto* holder = new QWidget(row);
      holder->setFixedSize(18, 18);
      auto* spin = new CircleSpinner(14, 1.6, holder);
      spin->move(2, 2);
      marker = holder;
    } else {
      auto* icon = new LucideIcon(s.state == QLatin1String("done")     ? QStringLiteral("circle-check")
                                  : s.state == QLatin1String("failed") ? QStringLiteral("circle-x")
                                                                       : QStringLiteral("circle"),
                                  18, row);
      icon->setColor(s.state == QLatin1String("done") ? t.green : s.state == QLatin1String("failed") ? t.red : t.text4);
      marker = icon;
    }
    marker->setFixedSize(18, 18);
    h->addWidget(marker);
    h->addWidget(keyedLabel(s.title, text.body, s.state == QLatin1String("next") ? t.text4 : t.text, row), 1);
    col->addWidget(row);
  }
  const QString status = jsonMemberText(_installState, "status");
  if (status == QLatin1String("done")) {
    col->addWidget(keyedLabel(QStringLiteral("«") + machineName() + QStringLiteral("» на связи: в ней можно выполнять чаты."),
                              text.label, t.green, w, QStringLiteral("install-done")));
  } else if (status == QLatin1String("failed")) {
    const QString error = jsTrim(jsonMemberText(_installState, "error"));
    col->addWidget(keyedLabel(error.isEmpty() ? QStringLiteral("Не установлено.") : upperFirst(error), text.label, t.red, w,
                              QStringLiteral("install-error")));
    const QString log = jsTrim(jsonMemberText(_installState, "log"));
    if (!log.isEmpty()) {
      auto* box = installLog(t, QStringLiteral("install-log"), kLogHeight, w);
      box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      box->setPlainText(log);
      scrollToEndSoon(box);
      col->addWidget(box);
    }
    auto* link = new AppButton(QStringLiteral("Установить вручную"), [self] {
      if (self) self->manual();
    }, AppButtonKind::link, AppButtonSize::sm, w);
    link->setObjectName(QStringLiteral("install-manual-link"));
    col->addWidget(link, 0, Qt::AlignLeft);
  } else {
    if (_lostPolls >= 3)
      col->addWidget(keyedLabel(QStringLiteral("Нет связи с сервером, жду…"), text.caption, t.amber, w,
                                QStringLiteral("install-lost")));
    col->addWidget(keyedLabel(QStringLiteral("Обычно это занимает минуту-две. Окно можно закрыть: установка продолжится на "
                                             "сервере."),
                              text.caption, t.text3, w));
  }
  return w;
}

void MachineInstall::_build() {
  // Keep the caret where it was across a rebuild.
  QString focused;
  for (auto it = _fields.begin(); it != _fields.end(); ++it)
    if (it.value() && it.value()->focused()) focused = it.key();
  _fields.clear();
  _grants = nullptr;
  _startButton = nullptr;
  _makeButton = nullptr;
  retire(_page);
  QPointer<MachineInstall> self(this);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  QList<QWidget*> actions;
  auto closer = [self] {
    if (self) self->_close(std::nullopt);
  };
  auto button = [&](const QString& label, std::function<void()> f, AppButtonKind kind, const QString& key,
                    AppButtonSize size = AppButtonSize::md) {
    auto* b = new AppButton(label, std::move(f), kind, size);
    b->setObjectName(key);
    actions << b;
    return b;
  };
  if (_installId) {
    col->addWidget(_steps(content));
    const QString status = jsonMemberText(_installState, "status");
    if (status == QLatin1String("failed")) {
      button(QStringLiteral("Назад"), [self] { if (self) self->back(); }, AppButtonKind::text, QStringLiteral("install-back"));
      button(QStringLiteral("Закрыть"), closer, AppButtonKind::primary, QStringLiteral("install-close"));
    } else if (status == QLatin1String("done")) {
      button(QStringLiteral("Готово"), closer, AppButtonKind::primary, QStringLiteral("install-finish"));
    } else {
      button(QStringLiteral("Закрыть"), closer, AppButtonKind::primary, QStringLiteral("install-close"));
    }
  } else if (_manualOnly) {
    const AppTokens& t = AppTokens::of(this);
    col->addWidget(keyedLabel(manualText(), AppText::desktop().body, t.text, content, QStringLiteral("install-manual-only")));
    button(QStringLiteral("Отмена"), closer, AppButtonKind::text, QStringLiteral("install-cancel"));
    button(QStringLiteral("Установить вручную"), [self] { if (self) self->manual(); }, AppButtonKind::primary,
           QStringLiteral("install-manual"));
  } else {
    col->addWidget(_form(content));
    button(QStringLiteral("Отмена"), closer, AppButtonKind::text, QStringLiteral("install-cancel"));
    _startButton = button(QStringLiteral("Установить"), {}, AppButtonKind::primary, QStringLiteral("install-start"),
                          AppButtonSize::lg);
  }
  AppDialog::Options o;
  o.title = _target ? QStringLiteral("Переустановить «") + machineName() + QStringLiteral("»")
                    : QStringLiteral("Установка машины");
  o.content = content;
  o.actions = actions;
  o.width = 400;
  _page = new AppDialog(std::move(o), this);
  _outer->addWidget(_page);
  _fillGrants();
  _sync();
  if (auto* f = _fields.value(focused.isEmpty() && !_target && !_installId ? QStringLiteral("install-name") : focused).data())
    if (f->isEnabled() && f->input()) f->input()->setFocus();
}

void MachineInstall::_sync() {
  QPointer<MachineInstall> self(this);
  auto problem = [this](const QString& key, std::optional<QString> p) {
    if (auto* f = _fields.value(key).data()) f->setError(std::move(p));
  };
  const QStringList names = _names();
  problem(QStringLiteral("conn-name"), nameProblem(jsTrim(_connName), names));
  problem(QStringLiteral("conn-host"), hostProblem(jsTrim(_host)));
  problem(QStringLiteral("conn-user"), userProblem(jsTrim(_user)));
  problem(QStringLiteral("conn-port"), portProblem(jsTrim(_port)));
  problem(QStringLiteral("key-name"), _keyNameProblem());
  if (_startButton)
    _startButton->setOnPressed(ready() ? std::function<void()>([self] {
      if (self) platform::outliving([&] { return self->start(); });
    }) : std::function<void()>());
  if (_makeButton) {
    const bool can = !_busy && !jsTrim(_keyName).isEmpty() && !_keyNameProblem();
    _makeButton->setOnPressed(can ? std::function<void()>([self] {
      if (self) platform::outliving([&] { return self->makeKey(); });
    }) : std::function<void()>());
  }
}

void MachineInstall::_fillGrants() {
  if (!_grants) return;
  QPointer<MachineInstall> self(this);
  fillGrantBox(_grants, *_loader, _chosen, [self](QStringList next) {
    if (self) self->_chosen = std::move(next);
  }, {QStringLiteral("install-grants"), true, QFrame::StyledPanel, kGrantsHeight});
}

QCoro::Task<std::optional<QString>> openMachineInstall(QWidget* context, MachinesFace state, std::optional<Json> target) {
  MachinesFace s = state;
  AppModalBuilder build = [s, target](AppModalHost* modal) -> QWidget* {
    auto* page = new MachineInstall(s, target);
    QPointer<AppModalHost> m(modal);
    page->onClose = [m](std::optional<QString> result) {
      if (m) m->close(result ? QVariant(*result) : QVariant());
    };
    return page;
  };
  auto shown = showAppDialog<QString>(context, std::move(build), false, QStringLiteral("machine-install"));
  co_return co_await std::move(shown);
}

}  // namespace machines
