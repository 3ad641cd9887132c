#include "platform/secrets.h"

#include <QLoggingCategory>
#include <QUrl>
#include <vector>

#include "core/js_text.h"
#include "core/json.h"
#include "platform/deployment.h"
#include "platform/state_error.h"

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcSecrets, "velmora.secrets")

const QString kRefresh = QStringLiteral("refresh.");
const QString kOldRefresh = QStringLiteral("kavri.refresh.");
const QString kOldDevice = QStringLiteral("kavri.device.");

QString encode(const std::map<QString, QString>& map) {
  Json obj = Json::object();
  for (const auto& [k, v] : map) obj[k.toStdString()] = v.toStdString();
  return QString::fromStdString(obj.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The entries that are texts; an entry of another type, or a stored text
// that is no JSON object at all, is dropped with a warning, and the next
// write replaces it.
std::map<QString, QString> decode(const QString& text) {
  std::map<QString, QString> out;
  Json parsed = jsonParseOrDiscarded(text);
  if (!parsed.is_object()) {
    qCWarning(lcSecrets) << "the stored map is not a JSON object; starting from an empty one";
    return out;
  }
  for (const auto& [k, v] : parsed.items()) {
    if (!v.is_string()) {
      qCWarning(lcSecrets) << "stored entry that is not a text dropped:" << k.c_str();
      continue;
    }
    out[QString::fromStdString(k)] = QString::fromStdString(v.get_ref<const std::string&>());
  }
  return out;
}

}  // namespace

QString canonicalServerUrl(const QString& text) {
  // Blanks and slashes at the end, in any mix ("https://h.example /").
  QString s = jsTrim(text);
  while (s.endsWith(u'/')) {
    while (s.endsWith(u'/')) s.chop(1);
    s = jsTrim(s);
  }
  if (s.isEmpty()) return s;
  const QUrl url(s, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return s;
  const QString scheme = url.scheme().toLower();
  const int port = url.port();
  const bool defaultPort =
      port == -1 || (port == 443 && scheme == u"https") || (port == 80 && scheme == u"http");
  if (url.host().toLower() == kLegacyServerHost && (scheme == u"https" || scheme == u"http") &&
      !s.contains(u'@') && url.userInfo().isEmpty() && defaultPort &&
      (url.path().isEmpty() || url.path() == u"/") && !url.hasQuery() && !url.hasFragment()) {
    return kDefaultServerUrl.toString();
  }
  return s;
}

bool acceptedServerUrl(const QString& canonical) {
  return canonical.startsWith(QLatin1String("https://"));
}

Secrets::Secrets(std::shared_ptr<SecureStore> store, SeedMigration migrateSeed, Access access)
    : _store(std::move(store)), _migrateSeed(std::move(migrateSeed)), _access(access) {}

std::unique_ptr<Secrets> Secrets::onDesktop(Access access) {
  SecureStoreOptions options;
  options.moveFileEntries = access == Access::readWrite;
  return std::make_unique<Secrets>(std::make_shared<AutoSecureStore>(std::move(options)), SeedMigration(), access);
}

std::unique_ptr<Secrets> Secrets::inMemory() { return std::make_unique<Secrets>(std::make_shared<MemorySecureStore>()); }

QCoro::Task<bool> Secrets::_load() {
  if (_map) co_return true;
  // Named first: g++ 12 mishandles a capturing lambda inside co_await.
  std::function<QCoro::Task<bool>()> start = [this] { return _loadOnce(); };
  co_return co_await _loading.run(std::move(start));
}

void Secrets::preload() { quietly(_preload(this)); }

QCoro::Task<> Secrets::_preload(Secrets* self) { co_await self->_load(); }

QCoro::Task<bool> Secrets::_loadOnce() {
  if (_map) co_return true;
  Map map;
  try {
    auto text = co_await _store->read(QString::fromLatin1(kEntryKey));
    if (text) map = decode(*text);
  } catch (const std::exception& e) {
    qCWarning(lcSecrets) << "secure store unreadable:" << e.what();
    co_return false;
  } catch (...) {
    qCWarning(lcSecrets) << "secure store unreadable";
    co_return false;
  }
  if (!readOnly()) map = co_await _migrate(std::move(map));
  _map = std::make_shared<const Map>(std::move(map));
  co_return true;
}

QCoro::Task<bool> Secrets::_moveSeed(QString oldAddress, QString newAddress) {
  const SeedMigration& migrate = _migrateSeed;
  if (!migrate) co_return false;
  try {
    co_return co_await migrate(std::move(oldAddress), std::move(newAddress));
  } catch (const std::exception& e) {
    qCWarning(lcSecrets) << "device key move failed:" << e.what();
  } catch (...) {
    qCWarning(lcSecrets) << "device key move failed";
  }
  co_return false;
}

QCoro::Task<Secrets::Map> Secrets::_migrate(Map map) {
  Map entries;
  try {
    entries = co_await _store->readAll();
  } catch (const std::exception& e) {
    qCWarning(lcSecrets) << "secure store entries not listed:" << e.what();
  } catch (...) {
    qCWarning(lcSecrets) << "secure store entries not listed";
  }
  bool changed = false;

  // Separate entries of the old layout.
  for (const auto& [key, value] : entries) {
    if (key.startsWith(kOldRefresh)) {
      map.emplace(kRefresh + key.mid(kOldRefresh.size()), value);
      changed = true;
    } else if (key.startsWith(kOldDevice)) {
      if (key.endsWith(u".token")) {
        const QString idKey = key.chopped(6) + QStringLiteral(".id");
        auto id = entries.find(idKey);
        if (id != entries.end() && !map.contains(key) && !map.contains(idKey)) {
          map[key] = value;
          map[idKey] = id->second;
        }
      }
      changed = true;
    }
  }

  // Tokens kept under another form of an address.
  std::vector<QString> refreshKeys;
  for (const auto& [key, value] : map) {
    if (key.startsWith(kRefresh)) refreshKeys.push_back(key);
  }
  for (const auto& key : refreshKeys) {
    const QString address = key.mid(kRefresh.size());
    const QString canonical = canonicalServerUrl(address);
    if (address == canonical) continue;
    const QString token = map[key];
    map.erase(key);
    changed = true;
    const QString target = kRefresh + canonical;
    if (map.contains(target)) continue;
    if (co_await _moveSeed(address, canonical)) map[target] = token;
  }

  if (changed) {
    bool written = false;
    try {
      co_await _store->write(QString::fromLatin1(kEntryKey), encode(map));
      written = true;
    } catch (const std::exception& e) {
      // The old entries stay, so the next start migrates again.
      qCWarning(lcSecrets) << "migrated map not saved:" << e.what();
      _dirty = true;
    }
    if (written) {
      for (const auto& [key, value] : entries) {
        if (!key.startsWith(kOldRefresh) && !key.startsWith(kOldDevice)) continue;
        try {
          co_await _store->remove(key);
        } catch (const std::exception& e) {
          qCWarning(lcSecrets) << "old entry not removed:" << e.what();
        }
      }
    }
  }
  co_return map;
}

QCoro::Task<> Secrets::_persist() {
  auto snapshot = _map;
  try {
    co_await _store->write(QString::fromLatin1(kEntryKey), encode(*snapshot));
    if (_map == snapshot) _dirty = false;
  } catch (const std::exception& e) {
    qCWarning(lcSecrets) << "map not saved, kept for the next write:" << e.what();
    _dirty = true;
  }
}

QCoro::Task<std::optional<QString>> Secrets::read(QString key) {
  if (!co_await _load()) co_return std::nullopt;
  auto it = _map->find(key);
  if (it == _map->end()) co_return std::nullopt;
  co_return QString(it->second);
}

QCoro::Task<std::optional<Secrets::Map>> Secrets::_stored() {
  try {
    auto text = co_await _store->read(QString::fromLatin1(kEntryKey));
    co_return text ? decode(*text) : Map();
  } catch (const std::exception& e) {
    qCWarning(lcSecrets) << "secure store not read again:" << e.what();
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> Secrets::reread(QString key) {
  auto turn = co_await _chain.lock();
  if (!co_await _load()) co_return std::nullopt;
  const std::optional<Map> stored = co_await _stored();
  if (!stored) co_return std::nullopt;
  auto copy = std::make_shared<Map>(*_map);
  const auto it = stored->find(key);
  if (it == stored->end())
    copy->erase(key);
  else
    (*copy)[key] = it->second;
  _map = std::move(copy);
  if (it == stored->end()) co_return std::nullopt;
  co_return QString(it->second);
}

QCoro::Task<> Secrets::write(QString key, std::optional<QString> value) {
  if (readOnly()) co_return;
  auto turn = co_await _chain.lock();
  if (!co_await _load()) throw StateError(openFailedText());
  // What this process holds unsaved stays; otherwise the store's map is the base.
  if (!_dirty) {
    if (std::optional<Map> stored = co_await _stored()) _map = std::make_shared<const Map>(std::move(*stored));
  }
  auto copy = std::make_shared<Map>(*_map);
  if (!value) {
    if (!copy->contains(key) && !_dirty) co_return;
    copy->erase(key);
    co_await _store->write(QString::fromLatin1(kEntryKey), encode(*copy));
    _map = std::move(copy);
    _dirty = false;
    co_return;
  }
  auto it = _map->find(key);
  if (it != _map->end() && it->second == *value && !_dirty) co_return;
  (*copy)[key] = *value;
  _map = std::move(copy);
  co_await _persist();
}

QCoro::Task<> Secrets::flush() {
  if (readOnly()) co_return;
  auto turn = co_await _chain.lock();
  if (_dirty && _map) co_await _persist();
}

}  // namespace platform
