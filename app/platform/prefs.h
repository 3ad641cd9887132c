#pragma once

// The preference store: small typed values under opaque text keys.
//
// The API is synchronous: the whole store lives in memory and a change is
// saved before the setter returns (the file is small). Keys are kept exactly
// as given ("kavri.outbox.https://host:443/x.42" is one key, not a path).
//
//   auto& prefs = platform::Prefs::instance();
//   if (!prefs.setString("kavri.server", url)) { /* not saved */ }
//   auto mode = prefs.getString("kavri.entry_mode").value_or("auto");

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "core/json.h"

namespace platform {

class Prefs {
 public:
  virtual ~Prefs() = default;

  // None when the key is absent or holds a value of another type.
  virtual std::optional<bool> getBool(const QString& key) const = 0;
  virtual std::optional<qint64> getInt(const QString& key) const = 0;
  virtual std::optional<QString> getString(const QString& key) const = 0;
  virtual std::optional<QStringList> getStringList(const QString& key) const = 0;

  // False when the change could not be saved; the store then keeps the value
  // it had. Removing an absent key succeeds.
  virtual bool setBool(const QString& key, bool value) = 0;
  virtual bool setInt(const QString& key, qint64 value) = 0;
  virtual bool setString(const QString& key, const QString& value) = 0;
  virtual bool setStringList(const QString& key, const QStringList& value) = 0;
  virtual bool remove(const QString& key) = 0;

  virtual bool contains(const QString& key) const = 0;
  // Every key, in the order they were first set.
  virtual QStringList keys() const = 0;
  QStringList keys(const QString& prefix) const;

  // The process's store: the file store at defaultPath() unless another one
  // was set (child windows and tests set an in-memory one).
  static Prefs& instance();
  static void setInstance(std::shared_ptr<Prefs> prefs);
  // prefs.json in the app's data folder.
  static QString defaultPath();
};

// Keeps the values as one JSON object, each with its JSON type (boolean,
// integer, string, array of strings). Subclasses decide where it is saved.
class JsonPrefs : public Prefs {
 public:
  std::optional<bool> getBool(const QString& key) const override;
  std::optional<qint64> getInt(const QString& key) const override;
  std::optional<QString> getString(const QString& key) const override;
  std::optional<QStringList> getStringList(const QString& key) const override;

  bool setBool(const QString& key, bool value) override;
  bool setInt(const QString& key, qint64 value) override;
  bool setString(const QString& key, const QString& value) override;
  bool setStringList(const QString& key, const QStringList& value) override;
  bool remove(const QString& key) override;

  bool contains(const QString& key) const override;
  QStringList keys() const override;
  using Prefs::keys;

 protected:
  explicit JsonPrefs(Json values = Json::object());
  // Saves the whole next state; false leaves the store as it was.
  virtual bool commit(const Json& next) = 0;

 private:
  const Json* find(const QString& key) const;
  bool put(const QString& key, Json value);

  Json _values;
};

// Lives only as long as the process.
class MemoryPrefs final : public JsonPrefs {
 public:
  MemoryPrefs() = default;
  explicit MemoryPrefs(Json values) : JsonPrefs(std::move(values)) {}

 protected:
  bool commit(const Json&) override { return true; }
};

// One JSON file, read once when made and replaced whole on every change. A
// file that does not parse reads as empty; it stays on disk until the next
// successful change replaces it.
class FilePrefs final : public JsonPrefs {
 public:
  explicit FilePrefs(QString path = Prefs::defaultPath());
  const QString& path() const { return _path; }

 protected:
  bool commit(const Json& next) override;

 private:
  QString _path;
};

}  // namespace platform
