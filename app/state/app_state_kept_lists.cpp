// The lists snapshot kept on the shelf, and rows of chats that exist only
// on this device.

#include <QSet>

#include "state/app_state.h"

using platform::quietly;

Json AppState::_cloneJsonValue(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = _cloneJsonValue(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(_cloneJsonValue(v));
    return out;
  }
  return value;
}

// Maps compare by size and key by key, whatever their order; lists element by
// element.
bool AppState::_jsonEqual(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !_jsonEqual(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!_jsonEqual(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

void AppState::_keepLists() {
  if (!shelf || left || _modelsData.is_null()) return;
  Json keep = Json::array();
  for (const auto& row : (*_threads))
    if (!jsonTrue(row, "local")) keep.push_back(row);

  const ListRefs now{_projectsRev, _threadsRev, _modelsRev, _machinesRev};
  if (_lastLists && _lastListRefs) {
    const Json& last = *_lastLists;
    const ListRefs& refs = *_lastListRefs;
    bool projectsSame = refs.projects == now.projects || _jsonEqual(_projects, last["projects"]);
    bool threadsSame = refs.threads == now.threads || _jsonEqual(keep, last["threads"]);
    bool modelsSame = refs.models == now.models || _jsonEqual(_modelsData, last["models"]);
    bool machinesSame = false;
    if (const Json* m = jsonFind(last, "machines"); m && m->is_object()) {
      machinesSame = refs.machines == now.machines ||
                     (_jsonEqual(_machines, (*m)["rows"]) &&
                      _jsonEqual(_serverMachine, (*m)["server"]) &&
                      (*m)["old"] == Json(_machinesOld));
    }
    if (projectsSame && threadsSame && modelsSame && machinesSame) {
      _lastListRefs = now;
      return;
    }
  }

  Json doc = Json::object();
  doc["projects"] = _projects;
  doc["threads"] = std::move(keep);
  doc["models"] = _modelsData;
  Json machinesDoc = Json::object();
  machinesDoc["rows"] = _machines;
  machinesDoc["server"] = _serverMachine;
  machinesDoc["old"] = _machinesOld;
  doc["machines"] = std::move(machinesDoc);
  _lastLists = _cloneJsonValue(doc);
  _lastListRefs = now;
  auto sh = shelf;
  quietly(sh->write(QStringLiteral("lists"), std::move(doc)));
}

void AppState::_localChats() {
  std::vector<Json> gathered;
  for (const auto& item : outbox().unsent)
    if (item.chat.is_object()) gathered.push_back(item.chat);
  if (jsonTrue(currentThread, "local")) gathered.push_back(currentThread);

  QSet<QString> present;
  for (const auto& row : (*_threads))
    if (auto id = jsonString(row, "id")) present.insert(*id);

  Json added = Json::array();  // newest first
  for (const auto& chat : gathered) {
    auto id = jsonString(chat, "id");
    if (!id || present.contains(*id)) continue;
    present.insert(*id);
    Json row = chat;
    row["local"] = true;
    added.insert(added.begin(), std::move(row));
  }
  if (added.empty()) return;
  for (const auto& row : (*_threads)) added.push_back(row);
  setThreads(std::move(added));
}
