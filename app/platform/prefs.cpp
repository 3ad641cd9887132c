#include "platform/prefs.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <limits>

#include "platform/atomic_file.h"

namespace platform {

namespace {

std::shared_ptr<Prefs>& current() {
  static std::shared_ptr<Prefs> prefs;
  return prefs;
}

std::string keyText(const QString& key) { return key.toStdString(); }

Json loadFile(const QString& path) {
  auto bytes = readWholeFile(path);
  if (!bytes || bytes->isEmpty()) return Json::object();
  Json parsed = Json::parse(bytes->cbegin(), bytes->cend(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return Json::object();
  return parsed;
}

}  // namespace

QStringList Prefs::keys(const QString& prefix) const {
  QStringList out;
  for (const auto& k : keys()) {
    if (k.startsWith(prefix)) out.push_back(k);
  }
  return out;
}

Prefs& Prefs::instance() {
  auto& p = current();
  if (!p) p = std::make_shared<FilePrefs>();
  return *p;
}

void Prefs::setInstance(std::shared_ptr<Prefs> prefs) { current() = std::move(prefs); }

QString Prefs::defaultPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
      .filePath(QStringLiteral("prefs.json"));
}

JsonPrefs::JsonPrefs(Json values) : _values(std::move(values)) {
  if (!_values.is_object()) _values = Json::object();
}

const Json* JsonPrefs::find(const QString& key) const {
  auto it = _values.find(keyText(key));
  return it == _values.end() ? nullptr : &*it;
}

bool JsonPrefs::put(const QString& key, Json value) {
  const std::string k = keyText(key);
  auto it = _values.find(k);
  // Compared as written, so 1.0 is not taken for 1.
  if (it != _values.end() && it->dump() == value.dump()) return true;
  Json next = _values;
  next[k] = std::move(value);
  if (!commit(next)) return false;
  _values = std::move(next);
  return true;
}

std::optional<bool> JsonPrefs::getBool(const QString& key) const {
  const Json* v = find(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<qint64> JsonPrefs::getInt(const QString& key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  // The parser reads non-negative integers as unsigned.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<QString> JsonPrefs::getString(const QString& key) const {
  const Json* v = find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<QStringList> JsonPrefs::getStringList(const QString& key) const {
  const Json* v = find(key);
  if (!v || !v->is_array()) return std::nullopt;
  QStringList out;
  out.reserve(static_cast<qsizetype>(v->size()));
  for (const auto& item : *v) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(QString::fromStdString(item.get_ref<const std::string&>()));
  }
  return out;
}

bool JsonPrefs::setBool(const QString& key, bool value) { return put(key, Json(value)); }

bool JsonPrefs::setInt(const QString& key, qint64 value) {
  return put(key, Json(static_cast<std::int64_t>(value)));
}

bool JsonPrefs::setString(const QString& key, const QString& value) {
  return put(key, Json(value.toStdString()));
}

bool JsonPrefs::setStringList(const QString& key, const QStringList& value) {
  Json arr = Json::array();
  for (const auto& s : value) arr.push_back(s.toStdString());
  return put(key, std::move(arr));
}

bool JsonPrefs::remove(const QString& key) {
  const std::string k = keyText(key);
  if (!_values.contains(k)) return true;
  Json next = _values;
  next.erase(k);
  if (!commit(next)) return false;
  _values = std::move(next);
  return true;
}

bool JsonPrefs::contains(const QString& key) const { return find(key) != nullptr; }

QStringList JsonPrefs::keys() const {
  QStringList out;
  out.reserve(static_cast<qsizetype>(_values.size()));
  for (const auto& [k, v] : _values.items()) out.push_back(QString::fromStdString(k));
  return out;
}

FilePrefs::FilePrefs(QString path) : JsonPrefs(loadFile(path)), _path(std::move(path)) {}

bool FilePrefs::commit(const Json& next) {
  if (!QDir().mkpath(QFileInfo(_path).absolutePath())) return false;
  const std::string text = next.dump(2, ' ', false, Json::error_handler_t::replace);
  return writeFileAtomic(_path, QByteArray::fromStdString(text));
}

}  // namespace platform
