#include "shell/chat_windows.h"

#include <stdexcept>

#include "api/api.h"
#include "core/failures.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/prefs.h"
#include "shell/lent_prefs.h"
#include "state/lists_face.h"
#include "state/outbox.h"
#include "state/outbox_file.h"

VELMORA_LOG_AREA("velmora.shell")

namespace {

const QString kNotHere = QStringLiteral("Этот чат пока нельзя открыть в отдельном окне");
const QString kTooMany = QStringLiteral("Открыто уже 4 окна с чатами — закройте одно, чтобы открыть ещё");
const QString kFailed = QStringLiteral("Не удалось открыть окно");

Json mapOf(const Json& argument) { return argument.is_object() ? argument : Json::object(); }

Json lent(Renewed how, const std::optional<QString>& access) {
  static const char* names[] = {"yes", "none", "refused", "offline"};
  return Json{{"how", names[static_cast<int>(how)]}, {"access", access ? jsonValue(*access) : Json()}};
}

}  // namespace

// ---- WindowAsk ----------------------------------------------------------------------------------

std::optional<WindowAsk> WindowAsk::of(const QStringList& args) {
  if (args.size() < 2 || args.first() != QLatin1String("multi_window")) return std::nullopt;
  WindowAsk ask;
  ask.window = args.at(1);
  const QString argument = args.size() > 2 ? args.at(2) : QString();
  if (auto chat = chatOf(argument)) {
    ask.chat = *chat;
    ask.server = jsonString(jsonParseOrDiscarded(argument), "server").value_or(QString());
  }
  return ask;
}

std::optional<QString> WindowAsk::chatOf(const QString& argument) {
  const Json value = jsonParseOrDiscarded(argument);
  if (!value.is_object() || jsonString(value, "kavri") != QStringLiteral("chat")) return std::nullopt;
  if (!jsonString(value, "server")) return std::nullopt;
  return jsonString(value, "chat");
}

QString WindowAsk::argument(const QString& server, const QString& chat) {
  const Json value{{"kavri", "chat"}, {"server", jsonValue(server)}, {"chat", jsonValue(chat)}};
  return QString::fromStdString(value.dump());
}

// ---- PluginWindows ------------------------------------------------------------------------------

platform::WindowFacility& PluginWindows::facility() const {
  platform::WindowFacility* facility = _source ? _source() : nullptr;
  if (!facility) throw std::runtime_error("no window facility");
  return *facility;
}

QCoro::Task<QString> PluginWindows::create(QString argument) {
  auto task = facility().create(std::move(argument));
  co_return co_await std::move(task);
}

QCoro::Task<> PluginWindows::show(QString window) {
  auto task = facility().show(std::move(window));
  co_await std::move(task);
}

QCoro::Task<> PluginWindows::front() {
  auto task = facility().front();
  co_await std::move(task);
}

QCoro::Task<std::map<QString, QString>> PluginWindows::others() {
  auto task = facility().others();
  co_return co_await std::move(task);
}

void PluginWindows::serve(platform::MainHandler handler) { facility().serveMain(std::move(handler)); }

QCoro::Task<Json> PluginWindows::call(QString window, QString method, Json argument) {
  auto task = facility().callWindow(std::move(window), std::move(method), std::move(argument));
  co_return co_await std::move(task);
}

// ---- ChatWindows --------------------------------------------------------------------------------

ChatWindows::ChatWindows(ListsFace state, PluginWindows windows)
    : _state(std::move(state)), _windows(windows) {}

ChatWindows::~ChatWindows() { QObject::disconnect(_changes); }

QCoro::Task<> ChatWindows::openWindow(Json row) {
  auto opening = open(std::move(row));
  co_await std::move(opening);
}

bool ChatWindows::canOpen(const Json& row) { return !jsonTrue(row, "local") && jsonString(row, "id").has_value(); }

platform::Prefs* ChatWindows::_store() const { return _state.prefs(); }

QString ChatWindows::_waitingKey() const {
  QString server, account = QStringLiteral("null");
  if (_state) {
    server = _state.server();
    if (auto id = jsonString(_state.me(), "id")) account = *id;
  }
  return QStringLiteral("kavri.windowsWaiting.") + server + u'.' + account;
}

std::shared_ptr<OutboxFile> ChatWindows::_waitingFile() {
  if (!_state) return nullptr;
  auto* prefs = dynamic_cast<platform::FilePrefs*>(_store());
  const auto user = jsonString(_state.me(), "id");
  if (!prefs || !user) return nullptr;
  // Beside the main window's own outbox folder, and gone with it.
  return std::make_shared<OutboxFile>(OutboxFile::folderFor(prefs->path(), _state.server(), *user) +
                                      QStringLiteral("-windows"));
}

QCoro::Task<> ChatWindows::start() {
  QPointer<ChatWindows> self(this);
  try {
    _windows.serve([self](QString caller, QString method, Json argument) -> QCoro::Task<Json> {
      if (!self) co_return Json();
      auto task = self->_handle(std::move(caller), std::move(method), std::move(argument));
      co_return co_await std::move(task);
    });
    _changes = connect(&_windows.facility(), &platform::WindowFacility::windowsChanged, this,
                       [this] { platform::quietly(_look()); });
  } catch (...) {
    logDropped(lcArea(), "serving the chat windows");
    co_return;
  }
  if (_stopped || !_state) co_return;
  _file = _waitingFile();
  if (std::shared_ptr<OutboxFile> file = _file) {
    auto loading = file->load();
    OutboxFile::Loaded loaded = co_await std::move(loading);
    if (!self || _stopped || !_state) co_return;
    _fileLoaded = true;
    if (!loaded.items.empty()) {
      Json list = Json::array();
      for (Json& item : loaded.items) list.push_back(std::move(item));
      _state.adoptWaiting(QString::fromStdString(list.dump(-1, ' ', false, Json::error_handler_t::replace)), true);
    }
    // The adopted items are the main window's now; the folder keeps only
    // what windows told since.
    if (!loaded.items.empty() || !_waiting.empty()) _keepWaiting();
  }
  // What an older version kept in the preferences: adopted once, then gone.
  platform::Prefs* store = _store();
  if (!store) co_return;
  const QString key = _waitingKey();
  const auto kept = store->getString(key);
  if (!kept) co_return;
  store->remove(key);
  const Json map = jsonParseOrDiscarded(*kept);
  if (!map.is_object()) co_return;
  for (const auto& [window, items] : map.items())
    if (items.is_string() && _state)
      _state.adoptWaiting(QString::fromStdString(items.get<std::string>()), true);
}

QCoro::Task<bool> ChatWindows::waitingOnDisk() {
  std::shared_ptr<OutboxFile> file = _file;
  if (!file || !_fileLoaded) co_return true;
  auto flushing = file->flush();
  co_return co_await std::move(flushing);
}

QCoro::Task<Json> ChatWindows::_handle(QString caller, QString method, Json argument) {
  // Only a window that proved itself on the link is served.
  if (_stopped || caller.isEmpty() || !_state) co_return Json();
  argument = mapOf(argument);
  if (method == QLatin1String("access")) {
    auto task = _access(std::move(argument));
    co_return co_await std::move(task);
  }
  if (method == QLatin1String("pref")) {
    _pref(argument);
  } else if (method == QLatin1String("waiting")) {
    _waitingOf(caller, argument);
  } else if (method == QLatin1String("open")) {
    if (auto chat = jsonString(argument, "chat")) {
      auto task = _openHere(*chat);
      co_await std::move(task);
    }
  }
  co_return Json();
}

QCoro::Task<Json> ChatWindows::_access(Json argument) {
  std::shared_ptr<Api> api = _state.api();
  if (!api || jsonString(argument, "server") != api->server) co_return lent(Renewed::refused, std::nullopt);
  const auto stale = jsonString(argument, "stale");
  if (api->accessToken && api->accessToken != stale) co_return lent(Renewed::yes, api->accessToken);
  auto renewing = api->renew();
  const Renewed how = co_await std::move(renewing);
  if (_stopped) co_return Json();
  co_return lent(how, how == Renewed::yes ? api->accessToken : std::nullopt);
}

void ChatWindows::_pref(const Json& argument) {
  const auto key = jsonString(argument, "key");
  if (!key || !LentPrefs::shared(*key)) return;
  const Json* value = jsonFind(argument, "value");
  platform::Prefs* store = _store();
  if (!store) return;
  if (!value || value->is_null()) {
    store->remove(*key);
  } else if (value->is_string()) {
    store->setString(*key, QString::fromStdString(value->get<std::string>()));
  }
}

void ChatWindows::_waitingOf(const QString& caller, const Json& argument) {
  const auto window = jsonString(argument, "window");
  // A window keeps only its own items.
  if (!window || *window != caller) return;
  std::optional<QString> before;
  if (auto it = _waiting.find(*window); it != _waiting.end()) before = it->second;
  const auto items = jsonString(argument, "items");
  if (items && *items != QLatin1String("[]"))
    _waiting[*window] = *items;
  else
    _waiting.erase(*window);
  std::optional<QString> after;
  if (auto it = _waiting.find(*window); it != _waiting.end()) after = it->second;
  if (before != after) _keepWaiting();
}

void ChatWindows::_keepWaiting() {
  if (_stopped || !_state) return;
  if (_file) {
    // Saved once the folder was read (start); until then the map holds them.
    if (!_fileLoaded) return;
    std::list<OutboxItem> items;
    QSet<QString> ids;
    for (const auto& [window, text] : _waiting) {
      const Json list = jsonParseOrDiscarded(text);
      if (!list.is_array()) continue;
      for (const Json& entry : list) {
        auto item = OutboxItem::fromJson(entry);
        if (!item || ids.contains(item->id)) continue;
        ids.insert(item->id);
        items.push_back(std::move(*item));
      }
    }
    _file->save(items);
    return;
  }
  platform::Prefs* store = _store();
  if (!store) return;
  const QString key = _waitingKey();
  if (_waiting.empty()) {
    store->remove(key);
    return;
  }
  Json map = Json::object();
  for (const auto& [window, items] : _waiting) map[jsonKey(window)] = jsonValue(items);
  store->setString(key, QString::fromStdString(map.dump()));
}

QCoro::Task<> ChatWindows::_openHere(QString chat) {
  QPointer<ChatWindows> self(this);
  try {
    Json row;
    if (const Json* found = jsonRowWithId(_state.threads(), chat)) {
      row = *found;
    } else {
      std::shared_ptr<Api> api = _state.api();
      if (!api) co_return;
      auto fetch = api->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/") + pathSegment(chat));
      Json fetched = co_await std::move(fetch);
      if (!fetched.is_object()) co_return;
      row = std::move(fetched);
    }
    if (!self || self->_stopped) co_return;
    auto front = _windows.front();
    co_await std::move(front);
    if (!self || self->_stopped || !self->_state) co_return;
    auto opening = _state.openThread(std::move(row));
    co_await std::move(opening);
  } catch (...) {
    logDropped(lcArea(), "GET /v1/threads/…");
  }
}

QCoro::Task<> ChatWindows::_look() {
  if (_stopped || _waiting.empty()) co_return;
  QPointer<ChatWindows> self(this);
  std::map<QString, QString> others;
  try {
    auto listing = _windows.others();
    others = co_await std::move(listing);
  } catch (...) {
    logDropped(lcArea(), "listing the other windows");
    co_return;
  }
  if (!self || _stopped) co_return;
  bool removed = false;
  for (auto it = _waiting.begin(); it != _waiting.end();) {
    if (others.count(it->first)) {
      ++it;
      continue;
    }
    const QString items = it->second;
    it = _waiting.erase(it);
    removed = true;
    _state.adoptWaiting(items, true);
  }
  if (removed) _keepWaiting();
}

QCoro::Task<std::optional<QString>> ChatWindows::open(Json row) {
  const auto id = jsonString(row, "id");
  if (_stopped || !id || !canOpen(row)) co_return kNotHere;
  if (_opening.contains(*id)) co_return std::nullopt;
  _opening.insert(*id);
  QPointer<ChatWindows> self(this);
  std::optional<QString> answer;
  try {
    auto listing = _windows.others();
    const auto others = co_await std::move(listing);
    if (!self) co_return std::nullopt;
    std::optional<QString> open;
    int chats = 0;
    for (const auto& [window, argument] : others) {
      const auto chat = WindowAsk::chatOf(argument);
      if (!chat) continue;
      ++chats;
      if (*chat == *id && !open) open = window;
    }
    if (_stopped || !_state) {
      answer = kNotHere;
    } else if (open) {
      auto showing = _windows.show(*open);
      co_await std::move(showing);
    } else if (chats >= kLimit) {
      answer = kTooMany;
    } else {
      const QString server = _state.server();
      auto creating = _windows.create(WindowAsk::argument(server, *id));
      co_await std::move(creating);
    }
  } catch (...) {
    logDropped(lcArea(), "opening a chat window");
    answer = kFailed;
  }
  if (self) self->_opening.remove(*id);
  co_return answer;
}

void ChatWindows::takeAll() {
  auto waiting = std::exchange(_waiting, {});
  if (!_state) return;
  for (const auto& [window, items] : waiting) _state.adoptWaiting(items, false);
}

QCoro::Task<> ChatWindows::stop() {
  if (_stopping) co_return;
  _stopping = true;
  _stopped = true;
  takeAll();
  QObject::disconnect(_changes);
  try {
    if (platform::Prefs* store = _store()) store->remove(_waitingKey());
  } catch (...) {
    logDropped(lcArea(), "forgetting the waiting windows");
  }
  QPointer<ChatWindows> self(this);
  if (_file && _fileLoaded) {
    _file->save({});
    std::shared_ptr<OutboxFile> file = _file;
    auto flushing = file->flush();
    co_await std::move(flushing);
    if (!self) co_return;
  }
  // A copy: the manager may go while the closes are under way.
  PluginWindows windows = _windows;
  try {
    auto listing = windows.others();
    const auto others = co_await std::move(listing);
    for (const auto& [window, argument] : others) {
      if (!WindowAsk::chatOf(argument)) continue;
      platform::quietly([](PluginWindows w, QString id) -> QCoro::Task<> {
        auto closing = w.call(std::move(id), QStringLiteral("close"), Json());
        co_await std::move(closing);
      }(windows, window));
    }
  } catch (...) {
    logDropped(lcArea(), "closing the chat windows");
  }
  try {
    windows.serve({});
  } catch (...) {
    logDropped(lcArea(), "stopping the window service");
  }
}
