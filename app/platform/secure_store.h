#pragma once

// The secure credential store: text entries under text keys, kept by the
// desktop's keychain service, or where none runs, in a file only the user can
// read.
//
// Every operation is a coroutine and reports failure by throwing
// SecureStoreError; its kind tells a store that cannot be reached at all
// (Unavailable) from an operation that failed on a working store (Failed).
// Reading an absent key gives none and removing one succeeds.
//
//   auto store = std::make_shared<platform::AutoSecureStore>();
//   co_await store->write("kavri.secrets", json);
//   auto text = co_await store->read("kavri.secrets");

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/async.h"

namespace platform {

class SecureStoreError : public std::runtime_error {
 public:
  enum class Kind { Unavailable, Failed };
  SecureStoreError(Kind kind, const QString& message);
  Kind kind() const { return _kind; }
  QString message() const { return _message; }

 private:
  Kind _kind;
  QString _message;
};

class SecureStore {
 public:
  virtual ~SecureStore() = default;

  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  virtual QCoro::Task<> remove(QString key) = 0;
  virtual QCoro::Task<std::map<QString, QString>> readAll() = 0;
};

// For tests and as a building block; operations finish without waiting.
class MemorySecureStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;
  QCoro::Task<std::map<QString, QString>> readAll() override;

  const std::map<QString, QString>& entries() const { return _entries; }

 private:
  std::map<QString, QString> _entries;
};

// Every entry in one JSON object in a file of mode 0600 inside a folder of
// mode 0700, replaced whole on every change. The file is read again by every
// operation, so a child window sees what the main window wrote; reads and
// writes run in order on the disk worker (Worker::disk()). A file that does
// not parse reads as empty, and entries that are not texts are skipped.
class FileSecureStore final : public SecureStore {
 public:
  explicit FileSecureStore(QString path = defaultPath());

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;
  QCoro::Task<std::map<QString, QString>> readAll() override;

  // Deletes the file.
  QCoro::Task<> discard();

  const QString& path() const { return _path; }
  // secure/store.json in the app's data folder.
  static QString defaultPath();

 private:
  QString _path;
};

// The desktop keychain through QtKeychain. The keychain cannot list its
// entries, so the store keeps the list of keys it wrote in one more entry
// (kIndexKey) and readAll reads those; entries written by other programs are
// not listed.
class KeychainStore final : public SecureStore {
 public:
  explicit KeychainStore(QString service = defaultService());

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;
  QCoro::Task<std::map<QString, QString>> readAll() override;

  static QString defaultService() { return QStringLiteral("Velmora"); }
  static constexpr const char* kIndexKey = ".index";

 private:
  QCoro::Task<std::optional<QString>> readEntry(QString key);
  QCoro::Task<> writeEntry(QString key, QString value);
  QCoro::Task<> removeEntry(QString key);
  QCoro::Task<QStringList> index();
  QCoro::Task<> updateIndex(QString key, bool present);

  QString _service;
  std::optional<QStringList> _index;
  AsyncMutex _indexLock;
};

// Passes reads through; writes and removals finish at once and do nothing.
class ReadOnlySecureStore final : public SecureStore {
 public:
  explicit ReadOnlySecureStore(std::shared_ptr<SecureStore> inner) : _inner(std::move(inner)) {}

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;
  QCoro::Task<std::map<QString, QString>> readAll() override;

 private:
  std::shared_ptr<SecureStore> _inner;
};

// The desktop keychain as the store chooser sees it.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // Whether a keychain service exists at all. It may take as long as the
  // desktop needs: a slow keychain is still a keychain.
  virtual QCoro::Task<bool> present() = 0;
  // The store the keychain keeps.
  virtual std::shared_ptr<SecureStore> store() = 0;
};

// Present when the session bus has a secret service (or a KDE wallet) running
// or startable, and QtKeychain does not report that it has no backend for it.
class DesktopKeychain final : public Keychain {
 public:
  explicit DesktopKeychain(QString service = KeychainStore::defaultService())
      : _service(std::move(service)) {}
  QCoro::Task<bool> present() override;
  std::shared_ptr<SecureStore> store() override;

 private:
  QString _service;
};

struct SecureStoreOptions {
  QString filePath;  // empty: FileSecureStore::defaultPath()
  std::shared_ptr<Keychain> keychain;  // empty: DesktopKeychain()
  // Set in a child window: entries are left where they are.
  bool moveFileEntries = true;
};

// The keychain store when a keychain service exists, else the file store.
// Entries the file store kept while no keychain was there move into the
// keychain and the file is deleted; if the move fails, the file store serves
// this run and the move is tried again at the next start.
QCoro::Task<std::shared_ptr<SecureStore>> chooseSecureStore(SecureStoreOptions options = {});

// Chooses its store (chooseSecureStore) at its first operation, once, and
// passes every operation to it.
class AutoSecureStore final : public SecureStore {
 public:
  explicit AutoSecureStore(SecureStoreOptions options = {}) : _options(std::move(options)) {}

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;
  QCoro::Task<std::map<QString, QString>> readAll() override;

  // The chosen store; made by the first call.
  QCoro::Task<std::shared_ptr<SecureStore>> chosen();
  // Starts choosing without waiting, so that a later first use finds it done.
  void prepare();

 private:
  SecureStoreOptions _options;
  std::shared_ptr<SecureStore> _chosen;
  SingleFlight<std::shared_ptr<SecureStore>> _choosing;
};

}  // namespace platform
