#include "shell/lent_prefs.h"

#include "core/failures.h"

VELMORA_LOG_AREA("velmora.shell")

namespace {

// One value with the type the store gives it; null when it has none of them.
Json valueOf(const platform::Prefs& store, const QString& key) {
  if (auto b = store.getBool(key)) return *b;
  if (auto i = store.getInt(key)) return *i;
  if (auto n = store.getNumber(key)) return *n;
  if (auto s = store.getString(key)) return jsonValue(*s);
  if (auto list = store.getStringList(key)) {
    Json out = Json::array();
    for (const auto& item : *list) out.push_back(jsonValue(item));
    return out;
  }
  return nullptr;
}

}  // namespace

bool LentPrefs::shared(const QString& key) {
  return key == QLatin1String("kavri.model") || key.startsWith(QLatin1String("kavri.model.")) ||
         key.startsWith(QLatin1String("kavri.effort.")) || key.startsWith(QLatin1String("kavri.chatEffort."));
}

bool LentPrefs::outbox(const QString& key) { return key.startsWith(QLatin1String("kavri.outbox.")); }

bool LentPrefs::withheld(const QString& key) {
  return outbox(key) || key == QLatin1String("kavri.session") ||
         key.startsWith(QLatin1String("kavri.windowsWaiting."));
}

Json LentPrefs::seedOf(const platform::Prefs& store) {
  Json values = Json::object();
  try {
    for (const QString& key : store.keys()) {
      if (withheld(key)) continue;
      Json value = valueOf(store, key);
      if (!value.is_null()) values[jsonKey(key)] = std::move(value);
    }
  } catch (...) {
    logDropped(lcArea(), "reading the settings to lend");
    return Json::object();
  }
  return values;
}

bool LentPrefs::lend(std::shared_ptr<platform::Prefs>& store, Forward forward) {
  if (dynamic_cast<LentPrefs*>(store.get())) return false;
  store = std::make_shared<LentPrefs>(store ? seedOf(*store) : Json::object(), std::move(forward));
  return true;
}

void LentPrefs::_tell(const QString& key, const Json& value) const {
  if (_forward && (outbox(key) || shared(key))) _forward(key, value);
}

bool LentPrefs::setBool(const QString& key, bool value) {
  _tell(key, value);
  return JsonPrefs::setBool(key, value);
}

bool LentPrefs::setInt(const QString& key, qint64 value) {
  _tell(key, value);
  return JsonPrefs::setInt(key, value);
}

bool LentPrefs::setNumber(const QString& key, double value) {
  _tell(key, value);
  return JsonPrefs::setNumber(key, value);
}

bool LentPrefs::setString(const QString& key, const QString& value) {
  _tell(key, jsonValue(value));
  return JsonPrefs::setString(key, value);
}

bool LentPrefs::setStringList(const QString& key, const QStringList& value) {
  Json list = Json::array();
  for (const auto& item : value) list.push_back(jsonValue(item));
  _tell(key, list);
  return JsonPrefs::setStringList(key, value);
}

bool LentPrefs::remove(const QString& key) {
  _tell(key, nullptr);
  return JsonPrefs::remove(key);
}
