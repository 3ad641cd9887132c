#include "media/media_studio_stand_in.h"

#include "api/api.h"
#include "api/media_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "state/sending_face.h"

VELMORA_LOG_AREA("velmora.media")

namespace {

constexpr int kMaxPrompt = 20000;  // an improved text longer than this is cut
constexpr int kMaxChanges = 20;
constexpr int kMaxChange = 200;

const QString kText = QStringLiteral("text");

QString textOf(const Json* profile, const char* key) {
  return profile ? jsonString(*profile, key).value_or(QString()) : QString();
}

QString bounded(const Json& j, const char* key, int limit = kMaxPrompt) {
  QString s = jsonString(j, key).value_or(QString());
  if (s.size() > limit) s.truncate(limit);
  return s;
}

Json filesOr(const Json& files) { return files.is_array() ? files : Json::array(); }

}  // namespace

MediaStudioStandIn::~MediaStudioStandIn() { *_alive = false; }

// ---- Spaces -------------------------------------------------------------------

MediaStudioStandIn::Space* MediaStudioStandIn::_space() {
  if (!_key) return nullptr;
  auto it = _spaces.find(*_key);
  return it == _spaces.end() ? nullptr : &it->second;
}

const MediaStudioStandIn::Space* MediaStudioStandIn::_space() const {
  if (!_key) return nullptr;
  auto it = _spaces.find(*_key);
  return it == _spaces.end() ? nullptr : &it->second;
}

Json* MediaStudioStandIn::_active() {
  Space* sp = _space();
  if (!sp) return nullptr;
  Json& p = sp->profiles[sp->kind];
  if (!p.is_object()) p = Json::object();
  return &p;
}

const Json* MediaStudioStandIn::_activeProfile() const {
  const Space* sp = _space();
  if (!sp) return nullptr;
  auto it = sp->profiles.find(sp->kind);
  return it == sp->profiles.end() ? nullptr : &it->second;
}

void MediaStudioStandIn::bind(SendingFace, const QString& draftKey, const QString& initialText,
                              const Json& initialFiles) {
  // A space that never left text mode holds nothing of its own.
  if (_key && *_key != draftKey)
    if (auto it = _spaces.find(*_key); it != _spaces.end() && it->second.kind == kText && it->second.modes.empty())
      _spaces.erase(it);
  _key = draftKey;
  Space& sp = _spaces[draftKey];
  // Text mode follows the composer's own drafts.
  Json& text = sp.profiles[kText];
  text = Json::object();
  text["draft"] = jsonValue(initialText);
  text["attachments"] = filesOr(initialFiles);
  // A text kept for the chat elsewhere (a failed send's) shows in an empty media draft.
  if (sp.kind != kText) {
    Json& media = sp.profiles[sp.kind];
    if (media.is_object() && jsonString(media, "draft").value_or(QString()).isEmpty() && !initialText.isEmpty())
      media["draft"] = jsonValue(initialText);
  }
  ++_revision;
}

void MediaStudioStandIn::unbind(SendingFace) { beforeChange = nullptr; }

bool MediaStudioStandIn::active() const {
  const Space* sp = _space();
  return sp && sp->kind != kText;
}

QString MediaStudioStandIn::draft() const { return textOf(_activeProfile(), "draft"); }

Json MediaStudioStandIn::files() const {
  const Json* p = _activeProfile();
  const Json* files = p ? jsonFind(*p, "attachments") : nullptr;
  return files && files->is_array() ? *files : Json::array();
}

void MediaStudioStandIn::capture(const QString& text, const Json& attachments) {
  Json* p = _active();
  if (!p) return;
  (*p)["draft"] = jsonValue(text);
  (*p)["attachments"] = filesOr(attachments);
}

std::optional<QString> MediaStudioStandIn::blocked(bool, bool, bool) const { return std::nullopt; }

void MediaStudioStandIn::rekey(SendingFace, const QString& from, const QString& chatId) {
  if (from == chatId) return;
  auto it = _spaces.find(from);
  if (it != _spaces.end()) {
    auto there = _spaces.find(chatId);
    // The chat's own media space wins over a bare one.
    if (there == _spaces.end() || (there->second.kind == kText && there->second.modes.empty())) {
      _spaces[chatId] = std::move(it->second);
      _spaces.erase(from);
      // The screen takes the moved draft on its next look.
      if (_key == from || _key == chatId) ++_revision;
    }
  }
  if (_key == from) _key = chatId;
}

// ---- Listeners and the catalogue -------------------------------------------------

int MediaStudioStandIn::listen(std::function<void()> listener) {
  const int id = _nextListener++;
  _listeners[id] = std::move(listener);
  return id;
}

void MediaStudioStandIn::unlisten(int id) { _listeners.erase(id); }

void MediaStudioStandIn::_notify() {
  // A listener may drop itself or another one.
  const auto alive = _alive;
  std::vector<int> ids;
  for (const auto& [id, _] : _listeners) ids.push_back(id);
  for (int id : ids) {
    if (!*alive) return;
    auto it = _listeners.find(id);
    if (it == _listeners.end() || !it->second) continue;
    auto listener = it->second;
    listener();
  }
}

void MediaStudioStandIn::refresh(SendingFace sending) {
  if (_loading || !sending.api() || sending.disposed()) return;
  _loading = true;
  platform::quietly(_load(sending.api()));
}

QCoro::Task<> MediaStudioStandIn::_load(std::shared_ptr<Api> api) {
  const auto alive = _alive;
  Json answer;
  bool ok = true;
  try {
    auto call = MediaApi::of(api).modes();
    answer = co_await std::move(call);
  } catch (...) {
    logDropped(lcArea(), "loading the studio modes");
    ok = false;
  }
  if (!*alive) co_return;
  _loading = false;
  if (!ok) {
    // Only before any answer: a known catalogue stays.
    if (!_answered && !_failed) {
      _failed = true;
      _notify();
    }
    co_return;
  }
  // The same answer again changes nothing.
  if (_answered && answer == _lastAnswer) co_return;
  _lastAnswer = answer;
  _answered = true;
  _failed = false;
  _catalog = MediaCatalog::parse(answer);
  _notify();
}

// ---- Modes ------------------------------------------------------------------------

bool MediaStudioStandIn::pick(SendingFace sending, const MediaMode& mode, const QString& draftKey,
                              const std::optional<QString>& stylePreset,
                              const std::optional<QString>& withModel) {
  if (mode.kind != QLatin1String("image") && mode.kind != QLatin1String("video") &&
      mode.kind != QLatin1String("audio"))
    return false;
  if (beforeChange && !beforeChange()) return false;
  if (_key != draftKey) bind(sending, draftKey, QString(), Json::array());
  Space& sp = _spaces[draftKey];
  const QString draftNow = draft();
  const Json filesNow = files();
  Json& p = sp.profiles[mode.kind];
  if (!p.is_object()) {
    p = Json::object();
    p["attachments"] = filesNow;
    p["sources"] = Json::array();
  }
  // A kind without a draft of its own starts from what the composer holds.
  if (jsonString(p, "draft").value_or(QString()).isEmpty()) p["draft"] = jsonValue(draftNow);
  const bool same = jsonString(p, "mode") == mode.id;
  p["mode"] = jsonValue(mode.id);
  QString model = QStringLiteral("auto");
  if (withModel && !withModel->isEmpty())
    model = *withModel;
  else if (auto best = mode.bestConcrete())
    model = best->id;
  p["model"] = jsonValue(model);
  if (!same || !jsonIsMap(p, "options")) p["options"] = Json::object();
  if (stylePreset) p["options"]["style_preset"] = jsonValue(*stylePreset);
  if (!same || !jsonString(p, "chat_mode")) p["chat_mode"] = "direct";
  if (mode.id == QLatin1String("audio.song") && (!same || !jsonString(p, "stage"))) p["stage"] = "lyrics";
  // The song's words are written by the chat's model until another author is chosen.
  if (mode.id == QLatin1String("audio.song") && !jsonNonEmpty(p, "text_model") &&
      sending.composerModel())
    p["text_model"] = jsonValue(*sending.composerModel());
  sp.modes[mode.kind] = mode;
  sp.kind = mode.kind;
  ++_revision;
  _notify();
  return true;
}

bool MediaStudioStandIn::leave(SendingFace) {
  Space* sp = _space();
  if (!sp || sp->kind == kText) return true;
  if (beforeChange && !beforeChange()) return false;
  sp = _space();
  if (!sp) return false;
  const QString draftNow = draft();
  sp->kind = kText;
  Json& text = sp->profiles[kText];
  if (!text.is_object()) text = Json::object();
  if (jsonString(text, "draft").value_or(QString()).isEmpty()) text["draft"] = jsonValue(draftNow);
  ++_revision;
  _notify();
  return true;
}

void MediaStudioStandIn::setChatMode(const QString& value) {
  if (value != QLatin1String("direct") && value != QLatin1String("dialog")) return;
  if (!active()) return;
  Json* p = _active();
  if (!p || jsonString(*p, "chat_mode") == value) return;
  (*p)["chat_mode"] = jsonValue(value);
  _notify();
}

QString MediaStudioStandIn::activeKind() const {
  const Space* sp = _space();
  return sp ? sp->kind : kText;
}

std::optional<MediaMode> MediaStudioStandIn::mode() const {
  const Space* sp = _space();
  if (!sp || sp->kind == kText) return std::nullopt;
  const QString id = textOf(_activeProfile(), "mode");
  if (_catalog)
    if (auto m = _catalog->mode(id)) return m;
  auto it = sp->modes.find(sp->kind);
  if (it == sp->modes.end()) return std::nullopt;
  return it->second;
}

bool MediaStudioStandIn::_dialogOf(const char* kind) const {
  return activeKind() == QLatin1String(kind) && textOf(_activeProfile(), "chat_mode") == QLatin1String("dialog");
}

bool MediaStudioStandIn::songWriting() const {
  if (activeKind() != QLatin1String("audio")) return false;
  const Json* p = _activeProfile();
  return textOf(p, "mode") == QLatin1String("audio.song") && textOf(p, "stage") != QLatin1String("render");
}

QString MediaStudioStandIn::model() const {
  if (!active()) return QStringLiteral("auto");
  const QString m = textOf(_activeProfile(), "model");
  return m.isEmpty() ? QStringLiteral("auto") : m;
}

Json MediaStudioStandIn::options() const {
  const Json* p = active() ? _activeProfile() : nullptr;
  const Json* o = p ? jsonFind(*p, "options") : nullptr;
  return o && o->is_object() ? *o : Json::object();
}

Json MediaStudioStandIn::sources() const {
  const Json* p = active() ? _activeProfile() : nullptr;
  const Json* s = p ? jsonFind(*p, "sources") : nullptr;
  return s && s->is_array() ? *s : Json::array();
}

QString MediaStudioStandIn::lyrics() const { return active() ? textOf(_activeProfile(), "lyrics") : QString(); }

Json MediaStudioStandIn::profile() const {
  const Json* p = _activeProfile();
  return p && p->is_object() ? *p : Json::object();
}

void MediaStudioStandIn::clearSources() {
  if (!active()) return;
  Json* p = _active();
  if (!p || sources().empty()) return;
  (*p)["sources"] = Json::array();
  _notify();
}

void MediaStudioStandIn::setValue(const QString& key, Json value) {
  if (!active()) return;
  Json* p = _active();
  if (!p) return;
  (*p)[jsonKey(key)] = std::move(value);
  if (key == QLatin1String("draft")) ++_revision;
  _notify();
}

void MediaStudioStandIn::addSource(const Json& file) {
  if (!active() || !file.is_object()) return;
  Json* p = _active();
  if (!p) return;
  Json list = sources();
  const auto id = jsonString(file, "id");
  for (const Json& f : list)
    if (id ? jsonString(f, "id") == id : f == file) return;
  list.push_back(file);
  (*p)["sources"] = std::move(list);
  _notify();
}

void MediaStudioStandIn::lyricsSent(const QString& draftKey, const QString& chatId, const QString& task) {
  bool changed = false, bound = false;
  for (const QString& key : {draftKey, chatId}) {
    auto it = _spaces.find(key);
    if (it == _spaces.end()) continue;
    auto p = it->second.profiles.find(QStringLiteral("audio"));
    if (p == it->second.profiles.end()) continue;
    Json& audio = p->second;
    if (jsonString(audio, "mode") != QStringLiteral("audio.song")) continue;
    if (jsonString(audio, "stage") == QStringLiteral("render")) continue;
    if (jsonString(audio, "draft").value_or(QString()) != task) continue;
    audio["draft"] = "";
    changed = true;
    if (_key == key && it->second.kind == QLatin1String("audio")) bound = true;
  }
  if (!changed) return;
  if (bound) ++_revision;
  _notify();
}

// ---- Prompt improvement -------------------------------------------------------------

QCoro::Task<std::optional<ChatMediaHooks::EngineeredPrompt>> MediaStudioStandIn::engineerPrompt(
    SendingFace sending, EngineerRequest request) {
  if (jsTrim(request.text).isEmpty() || _improving || !active() || !sending.api())
    co_return std::nullopt;
  const auto alive = _alive;
  const QString key = *_key;
  const QString kind = activeKind();
  const auto modeNow = mode();
  const QString modeId = modeNow ? modeNow->id : QString();
  const Json* p = _activeProfile();
  // An empty field in a song improves its lyrics.
  const bool ofLyrics = jsTrim(request.restore).isEmpty() && modeId == QLatin1String("audio.song");
  Json body = Json::object();
  body["text"] = jsonValue(request.text);
  body["improve"] = ofLyrics ? "lyrics" : "prompt";
  body["kind"] = jsonValue(kind);
  body["mode"] = jsonValue(modeId);
  body["model"] = jsonValue(model());
  body["options"] = options();
  body["has_image"] = request.picture;
  body["has_video"] = request.video;
  body["image_count"] = request.pictures;
  if (request.chatModel) body["chat_model"] = jsonValue(*request.chatModel);
  if (const QString style = textOf(p, "style"); !jsTrim(style).isEmpty()) body["style"] = jsonValue(style);
  // Saved before the answer can change anything.
  Json saved = Json::object();
  saved["draft"] = jsonValue(request.restore);
  saved["options"] = options();
  for (const char* k : {"lyrics", "style", "stage"}) saved[k] = p ? p->value(k, Json()) : Json();

  _improving = true;
  Json answer;
  try {
    auto call = MediaApi::of(sending.api()).enhancePrompt(request.chatId, std::move(body));
    answer = co_await std::move(call);
  } catch (...) {
    if (*alive) _improving = false;
    throw;
  }
  if (!*alive) co_return std::nullopt;
  _improving = false;
  EngineeredPrompt result;
  result.text = bounded(answer, "text");
  if (result.text.isEmpty()) result.text = bounded(answer, "prompt");
  result.summary = bounded(answer, "summary", 2000);
  result.model = bounded(answer, "model", 200);
  result.lyrics = bounded(answer, "lyrics");
  result.style = bounded(answer, "style", 2000);
  result.options = jsonIsMap(answer, "options") ? answer["options"] : Json::object();
  if (const Json* changes = jsonFind(answer, "changes"); changes && changes->is_array())
    for (const Json& c : *changes) {
      if (result.changes.size() >= kMaxChanges) break;
      if (!c.is_string()) continue;
      QString change = QString::fromStdString(c.get<std::string>());
      if (change.size() > kMaxChange) change.truncate(kMaxChange);
      if (!jsTrim(change).isEmpty()) result.changes << change;
    }
  if (jsTrim(result.text).isEmpty() && jsTrim(result.lyrics).isEmpty()) co_return std::nullopt;
  // Still the same space, kind and mode, and the screen still wants it.
  const auto modeAfter = mode();
  if (_key != key || activeKind() != kind || (modeAfter ? modeAfter->id : QString()) != modeId) co_return std::nullopt;
  if (request.stillCurrent && !request.stillCurrent()) co_return std::nullopt;
  Space* sp = _space();
  Json* active = _active();
  if (!sp || !active) co_return std::nullopt;
  sp->undo[kind] = std::move(saved);
  if (!jsTrim(result.text).isEmpty()) (*active)["draft"] = jsonValue(result.text);
  if (!result.options.empty()) {
    Json merged = options();
    for (auto it = result.options.begin(); it != result.options.end(); ++it) merged[it.key()] = it.value();
    (*active)["options"] = std::move(merged);
  }
  if (!jsTrim(result.lyrics).isEmpty()) (*active)["lyrics"] = jsonValue(result.lyrics);
  if (!jsTrim(result.style).isEmpty()) (*active)["style"] = jsonValue(result.style);
  ++_revision;
  _notify();
  co_return result;
}

bool MediaStudioStandIn::canUndoEngineeredPrompt() const {
  const Space* sp = _space();
  return sp && sp->kind != kText && sp->undo.count(sp->kind);
}

std::optional<QString> MediaStudioStandIn::undoEngineeredPrompt() {
  Space* sp = _space();
  if (!sp || sp->kind == kText) return std::nullopt;
  auto it = sp->undo.find(sp->kind);
  if (it == sp->undo.end()) return std::nullopt;
  const Json saved = std::move(it->second);
  sp->undo.erase(it);
  Json* p = _active();
  if (!p) return std::nullopt;
  const QString text = jsonString(saved, "draft").value_or(QString());
  (*p)["draft"] = jsonValue(text);
  (*p)["options"] = saved.value("options", Json::object());
  for (const char* k : {"lyrics", "style", "stage"}) {
    const Json v = saved.value(k, Json());
    if (v.is_null())
      p->erase(k);
    else
      (*p)[k] = v;
  }
  ++_revision;
  _notify();
  return text;
}
