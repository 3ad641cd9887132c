#pragma once

// The app's credentials that survive a restart (refresh markers, reveal keys,
// approval key ids, device-link credentials), kept as one JSON map in one
// secure-store entry, and the one canonical form of a server address used in
// every key that holds one.
//
// `main` makes the process's (onDesktop), which the wiring hands to every Api
// of a session; a test makes its own (inMemory).
//
//   std::shared_ptr<platform::Secrets> secrets = platform::Secrets::inMemory();
//   co_await secrets->write("refresh." + server, token);
//   auto token = co_await secrets->read("refresh." + server);

#include <QCoroTask>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/async.h"
#include "platform/secure_store.h"

namespace platform {

// Trimmed and without trailing "/"; the legacy alias of the official server
// (https or http, default port, no user, path, query or fragment) becomes
// kDefaultServerUrl.
QString canonicalServerUrl(const QString& text);

// Whether the app may sign in to a canonical address: https only.
bool acceptedServerUrl(const QString& canonical);

class Secrets {
 public:
  // Moves a server's stored device key from one address to another; true
  // when the new address may take the old address's token.
  using SeedMigration = std::function<QCoro::Task<bool>(QString oldAddress, QString newAddress)>;

  static constexpr const char* kEntryKey = "kavri.secrets";
  // Thrown (as StateError) by write when the store cannot be opened.
  static QString openFailedText() {
    return QStringLiteral("Не удалось открыть защищённое хранилище");
  }

  // Writes do nothing and loading does not migrate old entries: a child window's.
  enum class Access { readWrite, readOnly };

  // With no migrateSeed, every device-key move reports false until one is set.
  explicit Secrets(std::shared_ptr<SecureStore> store, SeedMigration migrateSeed = {},
                   Access access = Access::readWrite);
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;

  // On the desktop's store (AutoSecureStore); a child window's is read-only
  // and leaves the file store's entries where they are.
  static std::unique_ptr<Secrets> onDesktop(Access access);
  // On a MemorySecureStore of its own (tests, benchmarks, probes, a wiring given none).
  static std::unique_ptr<Secrets> inMemory();

  // The device-key move; set before the store is first read.
  void setSeedMigration(SeedMigration migrate) { _migrateSeed = std::move(migrate); }

  // The store the map is kept in, and the device keys beside it.
  const std::shared_ptr<SecureStore>& store() const { return _store; }
  bool readOnly() const { return _access == Access::readOnly; }

  // Starts reading the store, so that the first read finds it read (at
  // start-up, beside the other files the first view waits for).
  void preload();
  // None when absent or when the store cannot be opened. Does not wait for
  // queued writes.
  QCoro::Task<std::optional<QString>> read(QString key);
  // The value as the store holds it now, read again: another process on the
  // same data folder may have changed it. Kept for later reads; none when
  // absent or unreadable.
  QCoro::Task<std::optional<QString>> reread(QString key);
  // Sets the value, or deletes the key when value is none; runs after every
  // earlier write. The rest of the map is the store's as it stands then, so
  // what another process wrote meanwhile stays. Throws StateError when the store cannot be opened and the
  // store's error when a deletion cannot be saved. A failed save of a set
  // value is not reported: it stays in memory and the next write or flush
  // saves it again.
  QCoro::Task<> write(QString key, std::optional<QString> value);
  // Waits for queued writes and saves the map again when the last save failed.
  QCoro::Task<> flush();

 private:
  using Map = std::map<QString, QString>;

  QCoro::Task<bool> _load();
  static QCoro::Task<> _preload(Secrets* self);
  QCoro::Task<bool> _loadOnce();
  QCoro::Task<Map> _migrate(Map map);
  QCoro::Task<> _persist();
  QCoro::Task<bool> _moveSeed(QString oldAddress, QString newAddress);
  QCoro::Task<std::optional<Map>> _stored();

  std::shared_ptr<SecureStore> _store;
  SeedMigration _migrateSeed;
  Access _access;
  std::shared_ptr<const Map> _map;  // replaced whole on every change
  SingleFlight<bool> _loading;
  AsyncMutex _chain;
  bool _dirty = false;
};

}  // namespace platform
