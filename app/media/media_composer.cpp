#include "media/media_composer.h"

#include <algorithm>
#include <cmath>

#include "api/api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "state/sending_face.h"

VELMORA_LOG_AREA("velmora.media")

namespace {

const QString kText = QStringLiteral("text");

// A deep copy through JSON text.
Json copyOf(const Json& v) { return jsonParseOrDiscarded(v.dump()); }

QString idText(const Json& id) { return jsonTextForm(id); }

struct Kept {
  std::weak_ptr<Api> api;
  std::shared_ptr<MediaComposer> value;
};

std::map<const Api*, Kept>& registry() {
  static std::map<const Api*, Kept> all;
  return all;
}

}  // namespace

// ---- Life -------------------------------------------------------------------------

std::shared_ptr<MediaComposer> MediaComposer::of(const std::shared_ptr<Api>& api) {
  if (!api) throw std::invalid_argument("MediaComposer::of: no client");
  auto& all = registry();
  for (auto it = all.begin(); it != all.end();) it = it->second.api.expired() ? all.erase(it) : std::next(it);
  Kept& slot = all[api.get()];
  if (!slot.value) {
    slot.api = api;
    slot.value = std::make_shared<MediaComposer>(api);
  }
  return slot.value;
}

void MediaComposer::disposeOf(const Api* api) {
  auto& all = registry();
  if (auto it = all.find(api); it != all.end()) {
    const std::shared_ptr<MediaComposer> gone = std::move(it->second.value);
    all.erase(it);
    if (gone) gone->dispose();
  }
  MediaApi::disposeOf(api);
}

MediaComposer::MediaComposer(std::shared_ptr<Api> api, core::Clock& clock) : _api(api), _clock(&clock) {}

MediaComposer::~MediaComposer() { *_alive = false; }

void MediaComposer::dispose() {
  if (_disposed) return;
  _disposed = true;
  ++_quoteGeneration;
  for (auto& [key, space] : _spaces) _cancelTimer(*space);
  _listeners.clear();
  disconnect(this, &MediaComposer::changed, nullptr, nullptr);
  _reads.clear();
}

MediaApi& MediaComposer::net() const {
  auto api = _apiRef();
  if (!api) throw std::runtime_error("media composer: the session is gone");
  return MediaApi::of(api);
}

void MediaComposer::_notify() {
  if (_disposed) return;
  Q_EMIT changed();
  // A listener may drop itself or another one.
  const auto alive = _alive;
  std::vector<int> ids;
  for (const auto& [id, _] : _listeners) ids.push_back(id);
  for (int id : ids) {
    if (!*alive || _disposed) return;
    auto it = _listeners.find(id);
    if (it == _listeners.end() || !it->second) continue;
    auto listener = it->second;
    listener();
  }
}

int MediaComposer::listen(std::function<void()> listener) {
  const int id = _nextListener++;
  _listeners[id] = std::move(listener);
  return id;
}

void MediaComposer::unlisten(int id) { _listeners.erase(id); }

bool MediaComposer::_guard() const { return !hooks.changeGuard || hooks.changeGuard(); }

void MediaComposer::_cancelTimer(Space& space) {
  ++space.timerGen;
  space.timerArmed = false;
}

// ---- Spaces -------------------------------------------------------------------------

MediaComposer::SpacePtr MediaComposer::_spaceAt(const QString& key) const {
  for (const auto& [k, space] : _spaces)
    if (k == key) return space;
  return nullptr;
}

MediaComposer::SpacePtr MediaComposer::_space() {
  const QString key = _thread.value_or(QStringLiteral("new:"));
  if (SpacePtr found = _spaceAt(key)) return found;
  auto made = std::make_shared<Space>();
  _spaces.emplace_back(key, made);
  return made;
}

const MediaComposer::Space* MediaComposer::_bound() const {
  return _spaceAt(_thread.value_or(QStringLiteral("new:"))).get();
}

Json MediaComposer::_profileIn(const Space& space, const QString& kind) {
  const Json* p = jsonFind(space.profiles, kind.toUtf8().constData());
  return p && p->is_object() ? copyOf(*p) : Json::object();
}

Json MediaComposer::profileOf(const QString& kind) const {
  const Space* space = _bound();
  return space ? _profileIn(*space, kind) : Json::object();
}

void MediaComposer::_merge(Space& space, const Json& changes) {
  if (!changes.is_object()) return;
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (!it.value().is_object()) continue;
    const QString kind = QString::fromStdString(it.key());
    const Json current = _profileIn(space, kind);
    const Json partial = copyOf(it.value());
    const Json* mode = jsonFind(partial, "mode");
    const bool modeChanges =
        mode && !mode->is_null() && mode->dump() != current.value("mode", Json()).dump();
    Json next = Json::object();
    for (auto c = current.begin(); c != current.end(); ++c) {
      if (modeChanges && (c.key() == "options" || c.key() == "model" || c.key() == "stage")) continue;
      next[c.key()] = c.value();
    }
    for (auto p = partial.begin(); p != partial.end(); ++p) next[p.key()] = p.value();
    if (const Json* options = jsonFind(partial, "options"); options && options->is_object()) {
      Json merged = Json::object();
      if (!modeChanges && jsonIsMap(current, "options")) merged = current["options"];
      for (auto o = options->begin(); o != options->end(); ++o) merged[o.key()] = o.value();
      Json kept = Json::object();
      for (auto o = merged.begin(); o != merged.end(); ++o)
        if (!o.value().is_null()) kept[o.key()] = o.value();
      next["options"] = std::move(kept);
    }
    space.profiles[it.key()] = std::move(next);
  }
}

void MediaComposer::bind(const QString& key, const QString& initialText, const Json& initialFiles,
                         bool synchronize) {
  if (_thread == key) {
    SpacePtr space = _space();
    if (space->synchronize == synchronize) {
      if (synchronize && !key.startsWith(QLatin1String("new:"))) _startLoad(key, space);
      return;
    }
  }
  _thread = key;
  SpacePtr space = _space();
  space->synchronize = synchronize;
  const std::string active = space->active.toStdString();
  if (!jsonIsMap(space->profiles, active.c_str())) {
    Json ids = Json::array();
    if (initialFiles.is_array())
      for (const Json& f : initialFiles)
        if (f.is_object() && f.contains("id")) ids.push_back(f["id"]);
    space->profiles[active] = Json{{"draft", initialText.toStdString()}, {"attachments", ids}};
    if (hooks.draftRevision) space->profiles[active]["draft_revision"] = hooks.draftRevision(key);
  }
  if (initialFiles.is_array())
    for (const Json& f : initialFiles)
      if (f.is_object() && f.contains("id")) space->files[idText(f["id"]).toStdString()] = copyOf(f);
  if (!space->seen && !space->loaded)
    space->seen = Json{{"active", space->active.toStdString()}, {"profiles", copyOf(space->profiles)}};
  // A text kept for the chat elsewhere (a failed send's) shows in an empty media draft.
  if (space->active != kText && !initialText.isEmpty() &&
      jsonMemberText(_profileIn(*space, space->active), "draft").isEmpty())
    _editSpace(key, space, space->active, Json{{"draft", initialText.toStdString()}});
  ++_generation;
  _invalidateQuote();
  if (synchronize && !key.startsWith(QLatin1String("new:"))) _startLoad(key, space);
}

void MediaComposer::rekey(const QString& from, const QString& to) {
  if (from == to) return;
  auto it = std::find_if(_spaces.begin(), _spaces.end(), [&](const auto& e) { return e.first == from; });
  if (it == _spaces.end()) return;
  SpacePtr space = it->second;
  _spaces.erase(it);
  _cancelTimer(*space);
  // A space already kept under the new key gives way.
  _spaces.erase(std::remove_if(_spaces.begin(), _spaces.end(), [&](const auto& e) { return e.first == to; }),
                _spaces.end());
  _spaces.emplace_back(to, space);
  space->loaded = true;
  space->seen = Json{{"active", "text"}, {"profiles", Json::object()}};
  space->unconfirmed = Json::array();
  space->lenient = false;
  // Draft revisions count per key: the chat's draft starts from its own.
  if (jsonIsMap(space->profiles, "text")) space->profiles["text"]["draft_revision"] = _draftRevision(to);
  space->pending = copyOf(space->profiles);
  space->pendingActive = space->active;
  if (_thread == from) _thread = to;
  _schedule(to, space);
}

void MediaComposer::forget(const QString& key) {
  auto it = std::find_if(_spaces.begin(), _spaces.end(), [&](const auto& e) { return e.first == key; });
  if (it == _spaces.end()) return;
  _cancelTimer(*it->second);
  _spaces.erase(it);
}

QString MediaComposer::kindFor(const QString& key, const QString& fallback) const {
  const SpacePtr space = _spaceAt(key);
  if (!space || (!space->loaded && !space->pendingActive)) return fallback;
  return space->active;
}

// ---- Catalogue ------------------------------------------------------------------------

QCoro::Task<> MediaComposer::refresh() {
  if (_refreshing || _disposed) co_return;
  auto api = _apiRef();
  if (!api) co_return;
  auto self = shared_from_this();
  _refreshing = true;
  std::optional<Json> answer;
  std::optional<MediaCatalog> read;
  bool ok = true;
  try {
    auto call = MediaApi::of(api).modesRaw();
    answer = co_await std::move(call);
    if (answer) read = MediaCatalog::fromJson(*answer);
  } catch (...) {
    logDropped(lcArea(), "loading the media catalogue");
    ok = false;
  }
  _refreshing = false;
  if (_disposed) co_return;
  if (!ok) {
    if (!_catalogLoaded && !_catalogFailed) {
      _catalogFailed = true;
      _notify();
    }
    co_return;
  }
  if (_catalogFailed) {
    _catalogFailed = false;
    _notify();
  }
  const QString text = answer ? QString::fromStdString(answer->dump()) : QString();
  if (_catalogLoaded && text == _catalogText) co_return;
  _catalogLoaded = true;
  _catalogText = text;
  _catalog = std::move(read);
  if (_catalog)
    for (const MediaMode& m : _catalog->modes) _knownModes[m.id] = m;
  _invalidateQuote();
  _notify();
}

void MediaComposer::refresh(SendingFace) {
  if (_refreshing || _disposed) return;
  platform::quietly(refresh());
}

// ---- Editing ----------------------------------------------------------------------------

Json MediaComposer::_editSpace(const QString& key, const SpacePtr& space, const QString& kind,
                               const Json& changes) {
  const Json current = _profileIn(*space, kind);
  Json kept = Json::object();
  // A new task drops the old model, options and stage, so given ones stay even when equal.
  const Json* mode = jsonFind(changes, "mode");
  const bool modeChanges = mode && !mode->is_null() && mode->dump() != current.value("mode", Json()).dump();
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const Json* now = jsonFind(current, it.key().c_str());
    const bool reset = modeChanges && (it.key() == "model" || it.key() == "options" || it.key() == "stage");
    if (reset || (now ? *now : Json()).dump() != it.value().dump()) kept[it.key()] = it.value();
  }
  if (kept.empty()) return kept;
  const std::string k = kind.toStdString();
  _merge(*space, Json{{k, kept}});
  Json& pending = space->pending[k];
  if (!pending.is_object()) pending = Json::object();
  for (auto it = kept.begin(); it != kept.end(); ++it) pending[it.key()] = copyOf(it.value());
  _invalidateQuote();
  _schedule(key, space);
  return kept;
}

void MediaComposer::_edit(const Json& changes, bool notify) {
  SpacePtr space = _space();
  const Json kept = _editSpace(_thread.value_or(QStringLiteral("new:")), space, space->active, changes);
  if (!kept.empty() && notify) _notify();
}

void MediaComposer::capture(const QString& text, const Json& attachments) {
  SpacePtr space = _space();
  Json ids = Json::array();
  if (attachments.is_array())
    for (const Json& a : attachments)
      if (a.is_object() && a.contains("id")) {
        ids.push_back(a["id"]);
        space->files[idText(a["id"]).toStdString()] = copyOf(a);
      }
  const Json profile = _profileIn(*space, space->active);
  Json changes = Json::object();
  if (!profile.contains("draft") || jsonMemberText(profile, "draft") != text) {
    changes["draft"] = text.toStdString();
    // The field's text, in any kind, goes with the revision of the session's draft.
    if (hooks.draftRevision && _thread) changes["draft_revision"] = hooks.draftRevision(*_thread);
  }
  const Json* current = jsonFind(profile, "attachments");
  if ((current ? *current : Json::array()).dump() != ids.dump()) changes["attachments"] = ids;
  if (!changes.empty()) _edit(changes, false);
}

void MediaComposer::clear() {
  if (!_guard()) return;
  SpacePtr space = _space();
  space->active = kText;
  space->pendingActive = kText;
  ++_generation;
  _invalidateQuote();
  _schedule(_thread, space);
  _notify();
}

void MediaComposer::setValue(const QString& key, Json value) {
  setValues(Json{{key.toStdString(), std::move(value)}});
}

void MediaComposer::setValues(const Json& changes) {
  if (!active() || !changes.is_object() || changes.empty()) return;
  _edit(changes, false);
  if (changes.contains("draft")) ++_generation;
  _notify();
}

// ---- Getters ----------------------------------------------------------------------------

QString MediaComposer::kind() const {
  const Space* space = _bound();
  return space ? space->active : kText;
}

Json MediaComposer::profile() const { return profileOf(kind()); }

QString MediaComposer::draft() const { return jsonMemberText(profile(), "draft"); }

bool MediaComposer::hasDraft() const { return profile().contains("draft"); }

bool MediaComposer::uncertain() const {
  const Space* space = _bound();
  return space && space->uncertain.is_object();
}

Json MediaComposer::saved() const {
  Json out = Json::object();
  for (const auto& [key, s] : _spaces) {
    Json entry = Json::object();
    entry["active"] = s->active.toStdString();
    entry["profiles"] = copyOf(s->profiles);
    entry["files"] = copyOf(s->files);
    entry["repeats"] = copyOf(s->repeats);
    entry["uncertain"] = copyOf(s->uncertain);
    entry["pending"] = copyOf(s->pending);
    entry["pending_active"] = s->pendingActive ? Json(s->pendingActive->toStdString()) : Json();
    entry["revision"] = s->revision;
    entry["seen"] = s->seen ? copyOf(*s->seen) : Json();
    entry["lenient"] = s->lenient;
    entry["unconfirmed"] = copyOf(s->unconfirmed);
    out[key.toStdString()] = std::move(entry);
  }
  return out;
}

Json MediaComposer::files() const {
  const Space* space = _bound();
  Json out = Json::array();
  if (!space) return out;
  const Json p = _profileIn(*space, space->active);
  if (const Json* ids = jsonFind(p, "attachments"); ids && ids->is_array())
    for (const Json& id : *ids)
      if (const Json* record = jsonFind(space->files, idText(id).toUtf8().constData())) out.push_back(*record);
  return out;
}

// ---- The chat screen's calls -------------------------------------------------------------

void MediaComposer::bind(SendingFace, const QString& draftKey, const QString& initialText,
                         const Json& initialFiles) {
  bind(draftKey, initialText, initialFiles, true);
}

void MediaComposer::unbind(SendingFace) { hooks = {}; }

void MediaComposer::rekey(SendingFace, const QString& from, const QString& chatId) { rekey(from, chatId); }

bool MediaComposer::pick(SendingFace sending, const MediaMode& mode, const QString& draftKey,
                         const std::optional<QString>& stylePreset, const std::optional<QString>& withModel) {
  return _pick(sending, mode, draftKey, stylePreset, withModel, nullptr);
}

bool MediaComposer::pickFrom(SendingFace sending, const MediaMode& mode, const QString& draftKey, const Json& from) {
  return _pick(sending, mode, draftKey, std::nullopt, std::nullopt, &from);
}

bool MediaComposer::_pick(SendingFace sending, const MediaMode& mode, const QString& draftKey,
                          const std::optional<QString>& stylePreset, const std::optional<QString>& withModel,
                          const Json* from) {
  if (mode.kind != QLatin1String("image") && mode.kind != QLatin1String("video") &&
      mode.kind != QLatin1String("audio"))
    return false;
  if (!_guard()) return false;
  if (_thread != draftKey) bind(draftKey, QString(), Json::array(), true);
  SpacePtr space = _space();
  const Json before = _profileIn(*space, space->active);
  _knownModes[mode.id] = mode;
  space->active = mode.kind;
  space->pendingActive = mode.kind;
  const Json p = _profileIn(*space, mode.kind);
  Json changes = Json::object();
  // A kind without a profile of its own starts from what the field holds.
  if (p.empty()) {
    changes["attachments"] = before.value("attachments", Json::array());
    changes["sources"] = Json::array();
  }
  if (jsonMemberText(p, "draft").isEmpty()) changes["draft"] = before.value("draft", Json(""));
  const bool same = jsonString(p, "mode") == mode.id;
  changes["mode"] = mode.id.toStdString();
  // A kept model stays while the task lists it as ready.
  const QString kept = jsonMemberText(p, "model");
  const auto keptModel = mode.modelOf(kept);
  const bool stillGood = !kept.isEmpty() && kept != QLatin1String("auto") && keptModel && keptModel->ready;
  QString model = QStringLiteral("auto");
  if (withModel && !withModel->isEmpty())
    model = *withModel;
  else if ((same || stillGood) && !kept.isEmpty())
    model = kept;
  else if (mode.recommendedModel)
    if (auto best = mode.bestConcrete()) model = best->id;
  changes["model"] = model.toStdString();
  Json options = Json::object();
  if (same && jsonIsMap(p, "options")) {
    options = p["options"];
  } else {
    for (const char* key : {"aspect", "n", "duration", "resolution"}) {
      const Json list = mode.option(QString::fromLatin1(key));
      if (!list.empty()) options[key] = list[0];
    }
    if (mode.options.is_object() && mode.options.value("sound", Json()) == Json(true)) options["sound"] = true;
    const auto target = model == QLatin1String("auto") ? mode.byDefault() : mode.modelOf(model);
    if (target && target->effective.is_object())
      for (const char* key : {"duration", "resolution"}) {
        const Json* v = jsonFind(target->effective, key);
        if (!v || v->is_null() || *v == Json("") || *v == Json(0)) continue;
        options[key] = *v;
      }
    for (auto it = options.begin(); it != options.end();)
      it = it.value().is_null() || it.value() == Json("") ? options.erase(it) : std::next(it);
  }
  if (stylePreset) {
    if (stylePreset->isEmpty())
      options.erase("style_preset");
    else
      options["style_preset"] = stylePreset->toStdString();
  }
  if (same && jsonIsMap(p, "options")) {
    // Keys dropped from the kept map go from the profile too.
    for (auto it = p["options"].begin(); it != p["options"].end(); ++it)
      if (!options.contains(it.key())) options[it.key()] = Json();
  }
  changes["options"] = options;
  if (!same) changes["source"] = Json();
  if (from) {
    changes["source"] = *from;
    changes["sources"] = Json::array({*from});
  }
  if (!same || !jsonString(p, "chat_mode")) changes["chat_mode"] = "direct";
  const bool song = mode.id == QLatin1String("audio.song");
  if (song && (!same || !jsonString(p, "stage"))) changes["stage"] = "lyrics";
  // The song's words are written by the chat's model until another author is chosen.
  if (song && !jsonNonEmpty(p, "text_model")) {
    std::optional<QString> textModel = hooks.currentTextModel ? hooks.currentTextModel() : std::nullopt;
    if (!textModel) textModel = sending.composerModel();
    if (textModel) changes["text_model"] = textModel->toStdString();
  }
  _edit(changes, false);
  ++_generation;
  _invalidateQuote();
  _schedule(_thread, space);
  _notify();
  return true;
}

bool MediaComposer::leave(SendingFace) {
  if (!active()) return true;
  if (!_guard()) return false;
  SpacePtr space = _space();
  const QString draftNow = draft();
  space->active = kText;
  space->pendingActive = kText;
  // An empty chat field takes what was typed for the media job.
  if (jsonMemberText(_profileIn(*space, kText), "draft").isEmpty() && !draftNow.isEmpty())
    _editSpace(_thread.value_or(QStringLiteral("new:")), space, kText, Json{{"draft", draftNow.toStdString()}});
  ++_generation;
  _invalidateQuote();
  _schedule(_thread, space);
  _notify();
  return true;
}

void MediaComposer::setChatMode(const QString& value) {
  if (value != QLatin1String("direct") && value != QLatin1String("dialog")) return;
  _edit(Json{{"chat_mode", value.toStdString()}});
}

std::optional<MediaMode> MediaComposer::mode() const {
  if (!active()) return std::nullopt;
  QString id = jsonMemberText(profile(), "mode");
  if (id.isEmpty()) {
    const QString k = kind();
    id = k == QLatin1String("image")   ? QStringLiteral("image.create")
         : k == QLatin1String("video") ? QStringLiteral("video.text")
                                       : QStringLiteral("audio.song");
  }
  if (_catalog)
    if (auto m = _catalog->mode(id)) return m;
  if (auto it = _knownModes.find(id); it != _knownModes.end()) return it->second;
  return std::nullopt;
}

bool MediaComposer::_dialogOf(const char* k) const {
  return kind() == QLatin1String(k) && jsonMemberText(profile(), "chat_mode") == QLatin1String("dialog");
}

bool MediaComposer::songWriting() const {
  if (kind() != QLatin1String("audio")) return false;
  const Json p = profile();
  return jsonMemberText(p, "mode") == QLatin1String("audio.song") &&
         jsonMemberText(p, "stage") != QLatin1String("render");
}

QString MediaComposer::model() const {
  if (!active()) return QStringLiteral("auto");
  const QString m = jsonMemberText(profile(), "model");
  return m.isEmpty() ? QStringLiteral("auto") : m;
}

Json MediaComposer::options() const {
  if (!active()) return Json::object();
  const Json p = profile();
  return jsonIsMap(p, "options") ? p["options"] : Json::object();
}

Json MediaComposer::sources() const {
  Json out = Json::array();
  if (!active()) return out;
  const Json p = profile();
  std::vector<const Json*> items;
  if (const Json* list = jsonFind(p, "sources"); list && list->is_array())
    for (const Json& item : *list) items.push_back(&item);
  if (const Json* one = jsonFind(p, "source")) items.push_back(one);
  for (const Json* item : items) {
    if (out.size() >= size_t(kMaxSources)) break;
    if (!item->is_object()) continue;
    const Json* job = jsonFind(*item, "job");
    const QString id = job ? jsonTextForm(*job) : QString();
    if (id.isEmpty()) continue;
    const Json* nv = jsonFind(*item, "n");
    const auto d = nv ? mediaNumber(*nv) : std::nullopt;
    const int n = d && std::isfinite(*d) ? int(std::clamp(std::trunc(*d), -1e9, 1e9)) : 0;
    const Json entry = Json{{"job", id.toStdString()}, {"n", n}};
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
  }
  return out;
}

std::optional<Json> MediaComposer::source() const {
  if (!active()) return std::nullopt;
  const Json p = profile();
  const Json* one = jsonFind(p, "source");
  if (!one || !one->is_object()) return std::nullopt;
  return *one;
}

void MediaComposer::removeSource(const QString& job, int n) {
  if (!active()) return;
  Json kept = Json::array();
  for (const Json& item : sources())
    if (!(item["job"] == job.toStdString() && item["n"] == n)) kept.push_back(item);
  const Json first = kept.empty() ? Json() : kept[0];
  _edit(Json{{"sources", kept}, {"source", first}});
}

QString MediaComposer::lyrics() const { return active() ? jsonMemberText(profile(), "lyrics") : QString(); }

void MediaComposer::clearSources() {
  if (!active()) return;
  _edit(Json{{"sources", Json::array()}, {"source", Json()}});
}

void MediaComposer::lyricsSent(const QString& draftKey, const QString& chatId, const QString& task) {
  bool bound = false;
  for (const QString& key : {draftKey, chatId}) {
    const SpacePtr space = _spaceAt(key);
    if (!space) continue;
    const Json audio = _profileIn(*space, QStringLiteral("audio"));
    if (jsonMemberText(audio, "mode") != QLatin1String("audio.song")) continue;
    if (jsonMemberText(audio, "stage") == QLatin1String("render")) continue;
    if (jsonMemberText(audio, "draft") != task) continue;
    _editSpace(key, space, QStringLiteral("audio"), Json{{"draft", ""}});
    if (_thread == key && space->active == QLatin1String("audio")) bound = true;
  }
  // Only the shown chat's field empties.
  if (!bound) return;
  ++_generation;
  _notify();
}
