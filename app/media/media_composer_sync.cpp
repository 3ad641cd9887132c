// The composer's workspace on the server: reads, debounced saves against the
// revision last accepted, and the three-way comparison that tells a change
// made elsewhere from a conflict.

#include <algorithm>
#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "core/errors.h"
#include "core/failures.h"
#include "media/media_composer.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.media")

namespace {

const QString kConflict = QStringLiteral("Черновик изменён на другом устройстве. Ваш вариант сохранён здесь");
const QString kUnsupported = QStringLiteral("Сервер пока не поддерживает сохранение медиа-режимов");
const QString kOffline = QStringLiteral("Нет связи. Черновик сохранён на устройстве");
const QString kWaiting = QStringLiteral("Изменения другого устройства применятся после загрузки файлов");
const QString kSaveFailed = QStringLiteral("Не удалось сохранить на сервере. Ваш черновик остался на устройстве");
const QString kModeChanged =
    QStringLiteral("На другом устройстве изменён режим. Загруженный файл и ваш черновик сохранены здесь");

Json copyOf(const Json& v) { return jsonParseOrDiscarded(v.dump()); }

bool blank(const Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
         ((v.is_array() || v.is_object()) && v.empty());
}

bool eq(const Json& a, const Json& b) {
  if (blank(a) && blank(b)) return true;
  if (a.is_object() && b.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!eq(it.value(), b.contains(it.key()) ? b[it.key()] : Json())) return false;
    for (auto it = b.begin(); it != b.end(); ++it)
      if (!eq(a.contains(it.key()) ? a[it.key()] : Json(), it.value())) return false;
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!eq(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// (field, value) pairs of a partial profile; options flattened to "options.<name>".
std::vector<std::pair<std::string, Json>> fields(const Json& partial) {
  std::vector<std::pair<std::string, Json>> out;
  if (!partial.is_object()) return out;
  for (auto it = partial.begin(); it != partial.end(); ++it) {
    if (it.key() == "options" && it.value().is_object()) {
      for (auto o = it.value().begin(); o != it.value().end(); ++o) out.emplace_back("options." + o.key(), o.value());
    } else {
      out.emplace_back(it.key(), it.value());
    }
  }
  return out;
}

Json at(const Json& profiles, const std::string& kind, const std::string& field) {
  if (!profiles.is_object() || !profiles.contains(kind) || !profiles[kind].is_object()) return Json();
  const Json& p = profiles[kind];
  if (field.rfind("options.", 0) == 0) {
    if (!p.contains("options") || !p["options"].is_object()) return Json();
    const std::string name = field.substr(8);
    return p["options"].contains(name) ? p["options"][name] : Json();
  }
  return p.contains(field) ? p[field] : Json();
}

qint64 revisionOf(const Json& document) {
  const Json* v = jsonFind(document, "revision");
  const auto d = v ? mediaNumber(*v) : std::nullopt;
  if (!d || std::fabs(*d) > 9.0e15) return 0;
  return qint64(std::trunc(*d));
}

QString activeOf(const Json& document) {
  const Json* v = jsonFind(document, "active");
  if (!v || v->is_null()) return QStringLiteral("text");
  return jsonTextForm(*v);
}

// The revision a text-mode profile's draft was made at; 0 when it has none.
qint64 draftRevisionOf(const Json& profile) {
  const Json* v = jsonFind(profile, "draft_revision");
  if (!v || !v->is_number()) return 0;
  const double d = v->get<double>();
  if (!(d > 0) || d > 9.0e15) return 0;
  return qint64(std::trunc(d));
}

Json profilesOf(const Json& document) {
  const Json* v = jsonFind(document, "profiles");
  return v && v->is_object() ? copyOf(*v) : Json::object();
}

}  // namespace

std::optional<QString> MediaComposer::_keyOf(const SpacePtr& space) const {
  for (const auto& [k, s] : _spaces)
    if (s == space) return k;
  return std::nullopt;
}

qint64 MediaComposer::_draftRevision(const QString& key) const {
  return hooks.draftRevision ? hooks.draftRevision(key) : 0;
}

void MediaComposer::_keepNewerDraft(const SpacePtr& space, const Json& serverProfiles, const QString& theirKind) {
  if (!hooks.adoptDraft) return;
  const auto key = _keyOf(space);
  if (!key) return;
  // The field shows one kind's draft, and that text is the session's draft:
  // the kind it shows once the document is in.
  const std::string shown = space->pendingActive.value_or(theirKind).toStdString();
  const qint64 ownRevision = _draftRevision(*key);
  const auto typed = [&](const std::string& kind) {
    const Json* mine = jsonFind(space->pending, kind.c_str());
    return mine && mine->is_object() && mine->contains("draft");
  };
  const auto keep = [&](const std::string& kind, const QString& text, qint64 revision) {
    Json& pending = space->pending[kind];
    if (!pending.is_object()) pending = Json::object();
    pending["draft"] = text.toStdString();
    pending["draft_revision"] = std::max(revision, ownRevision);
  };
  // A text that went out is no draft of any kind.
  if (hooks.draftSent)
    for (auto it = serverProfiles.begin(); it != serverProfiles.end(); ++it) {
      if (it.key() == shown || !it.value().is_object() || typed(it.key())) continue;
      const QString draft = jsonMemberText(it.value(), "draft");
      if (!draft.isEmpty() && hooks.draftSent(*key, draft)) keep(it.key(), QString(), 0);
    }
  // A draft typed since is on top already.
  if (typed(shown)) return;
  const Json local = _profileIn(*space, space->active);
  const Json* server = jsonFind(serverProfiles, shown.c_str());
  const Json theirs = server && server->is_object() ? *server : Json::object();
  const QString ours = jsonMemberText(local, "draft"), their = jsonMemberText(theirs, "draft");
  if (ours == their) return;
  if (hooks.adoptDraft(*key, their, draftRevisionOf(theirs))) return;
  keep(shown, ours, draftRevisionOf(local));
}

bool MediaComposer::_waiting(const Space& space) const {
  return (space.pending.is_object() && !space.pending.empty()) || space.pendingActive.has_value();
}

void MediaComposer::_schedule(const std::optional<QString>& key, const SpacePtr& space) {
  if (_disposed || !key || key->startsWith(QLatin1String("new:")) || !space->synchronize || space->unsupported ||
      space->conflicted || space->deferred)
    return;
  _cancelTimer(*space);
  space->timerArmed = true;
  const quint64 gen = space->timerGen;
  const QString k = *key;
  std::weak_ptr<Space> weak = space;
  _clock->later(kSaveDelayMs, this, [this, weak, gen, k] {
    SpacePtr s = weak.lock();
    if (!s || s->timerGen != gen || _disposed) return;
    s->timerArmed = false;
    platform::quietly(_sync(k, s));
  });
}

void MediaComposer::_startLoad(const QString& key, const SpacePtr& space) {
  if (!hooks.afterPaint) {
    _reads.start([this, key, space] { return _load(key, space); });
    return;
  }
  std::weak_ptr<MediaComposer> weak = weak_from_this();
  std::weak_ptr<Space> held = space;
  hooks.afterPaint([weak, held, key] {
    auto self = weak.lock();
    SpacePtr s = held.lock();
    // A space let go or rebound meanwhile loads when it is bound again.
    if (!self || !s || self->_disposed || self->_spaceAt(key) != s || self->_thread != key) return;
    self->_reads.start([composer = self.get(), key, s] { return composer->_load(key, s); });
  });
}

QCoro::Task<> MediaComposer::_sync(QString key, SpacePtr space) {
  if (_disposed || space->syncing || space->loading || space->conflicted || space->unsupported ||
      !space->synchronize)
    co_return;
  if (!space->loaded) {
    co_await _load(key, space);
    co_return;
  }
  if (!_waiting(*space)) co_return;
  auto api = _apiRef();
  if (!api) co_return;
  auto self = shared_from_this();
  space->syncing = true;
  const Json sentProfiles = copyOf(space->pending);
  const std::optional<QString> sentKind = space->pendingActive;
  space->pending = Json::object();
  space->pendingActive.reset();
  Json body = Json::object();
  body["expected_revision"] = space->revision;
  body["profiles"] = sentProfiles;
  if (sentKind) body["active"] = sentKind->toStdString();

  Json answer;
  std::exception_ptr failure;
  try {
    auto call = MediaApi::of(api).saveWorkspace(key, std::move(body));
    answer = co_await std::move(call);
    if (answer.dump().size() > size_t(kMaxDocumentBytes)) throw FormatError("media: the workspace is too large");
  } catch (...) {
    failure = std::current_exception();
  }
  if (_disposed) {
    space->syncing = false;
    co_return;
  }
  bool moved = false;
  if (!failure) {
    if (_spaceAt(key) != space) {
      space->syncing = false;
      co_return;
    }
    _accept(space, answer, true);
    if (hooks.onModeSaved) hooks.onModeSaved(key, space->active);
  } else {
    // The sent changes go back under the ones made meanwhile.
    Json merged = Json::object();
    for (auto it = sentProfiles.begin(); it != sentProfiles.end(); ++it) {
      Json entry = it.value().is_object() ? it.value() : Json::object();
      if (const Json* now = jsonFind(space->pending, it.key().c_str()); now && now->is_object())
        for (auto n = now->begin(); n != now->end(); ++n) entry[n.key()] = n.value();
      merged[it.key()] = std::move(entry);
    }
    for (auto it = space->pending.begin(); it != space->pending.end(); ++it)
      if (!merged.contains(it.key())) merged[it.key()] = it.value();
    space->pending = std::move(merged);
    if (!space->pendingActive) space->pendingActive = sentKind;
    int status = 0;
    QString message;
    try {
      std::rethrow_exception(failure);
    } catch (const ApiError& e) {
      status = e.status;
      message = e.message;
    } catch (...) {
      logDropped(lcArea(), "saving the media workspace");
    }
    moved = message == QLatin1String("media_workspace_changed");
    const bool refused = status >= 400 && status <= 499 && status != 408;
    if (!refused) {
      Json entry = Json{{"profiles", sentProfiles}};
      if (sentKind) entry["active"] = sentKind->toStdString();
      space->unconfirmed.push_back(std::move(entry));
      while (space->unconfirmed.size() > size_t(kMaxUnconfirmed)) space->unconfirmed.erase(space->unconfirmed.begin());
    }
    if (moved)
      space->syncError.reset();
    else
      space->syncError = kSaveFailed;
  }
  space->syncing = false;
  if (moved) {
    co_await _load(key, space);
    co_return;
  }
  if (_thread == key && !_disposed && _spaceAt(key) == space) _notify();
  if (!space->syncError && _waiting(*space)) _schedule(key, space);
}

QCoro::Task<> MediaComposer::_load(QString key, SpacePtr space) {
  if (space->loading || space->syncing || _disposed) co_return;
  auto api = _apiRef();
  if (!api) co_return;
  auto self = shared_from_this();
  space->loading = true;
  Json document;
  std::exception_ptr failure;
  try {
    auto call = MediaApi::of(api).workspace(key);
    document = co_await std::move(call);
    if (document.dump().size() > size_t(kMaxDocumentBytes)) throw FormatError("media: the workspace is too large");
  } catch (...) {
    failure = std::current_exception();
  }
  if (_disposed) {
    space->loading = false;
    co_return;
  }
  if (!failure) {
    if (_spaceAt(key) != space) {
      space->loading = false;
      co_return;
    }
    // A read that answers clears an earlier "unsupported": saves go again.
    space->unsupported = false;
    if (_clash(*space, document)) {
      space->conflicted = true;
      space->syncError = kConflict;
    } else {
      _accept(space, document);
    }
    space->loading = false;
    if (!space->conflicted && _waiting(*space)) _schedule(key, space);
  } else {
    bool notFound = false;
    try {
      std::rethrow_exception(failure);
    } catch (const ApiError& e) {
      notFound = e.status == 404;
    } catch (...) {
      logDropped(lcArea(), "reading the media workspace");
    }
    space->unsupported = notFound;
    space->syncError = notFound ? kUnsupported : kOffline;
    space->loading = false;
  }
  if (_thread == key && !_disposed) _notify();
}

void MediaComposer::_accept(const SpacePtr& space, const Json& document, bool fromSync) {
  const bool shown = _thread && _spaceAt(*_thread) == space;
  const bool busy = shown && hooks.filesSettled && !hooks.filesSettled();
  if (busy && _shows(*space, document)) {
    space->deferred = copyOf(document);
    space->deferredFromSync = fromSync;
    space->syncError = kWaiting;
    return;
  }
  space->deferred.reset();
  // The quote stays while the request it priced stays the same.
  const std::string asked = space->active.toStdString() + _profileIn(*space, space->active).dump();
  space->revision = revisionOf(document);
  const Json server = profilesOf(document);
  _keepNewerDraft(space, server, activeOf(document));
  const Json unsent = _unsent(*space, server);
  for (auto it = unsent.begin(); it != unsent.end(); ++it)
    if (!space->pending.contains(it.key())) space->pending[it.key()] = it.value();
  const QString theirs = activeOf(document);
  space->seen = Json{{"active", theirs.toStdString()}, {"profiles", copyOf(server)}};
  space->unconfirmed = Json::array();
  space->lenient = false;
  space->profiles = server;
  _merge(*space, space->pending);
  space->active = space->pendingActive.value_or(theirs);
  if (const Json* list = jsonFind(document, "attachments"); list && list->is_array())
    for (const Json& a : *list)
      if (a.is_object() && a.contains("id")) space->files[jsonTextForm(a["id"]).toStdString()] = copyOf(a);
  space->loaded = true;
  space->syncError.reset();
  if (shown) {
    if (!busy) ++_generation;
    if (asked != space->active.toStdString() + _profileIn(*space, space->active).dump()) _invalidateQuote();
    _notify();
  }
}

Json MediaComposer::_unsent(const Space& space, const Json& serverProfiles) {
  Json out = Json::object();
  for (auto it = space.profiles.begin(); it != space.profiles.end(); ++it) {
    if (serverProfiles.contains(it.key()) || !it.value().is_object()) continue;
    const QString draft = jsonMemberText(it.value(), "draft");
    if (draft.isEmpty()) {
      const Json* files = jsonFind(it.value(), "attachments");
      if (!files || !files->is_array() || files->empty()) continue;
    }
    out[it.key()] = copyOf(it.value());
  }
  return out;
}

bool MediaComposer::_shows(const Space& space, const Json& document) const {
  Space scratch;
  scratch.profiles = profilesOf(document);
  Json changes = _unsent(space, scratch.profiles);
  if (space.pending.is_object())
    for (auto it = space.pending.begin(); it != space.pending.end(); ++it) changes[it.key()] = copyOf(it.value());
  _merge(scratch, changes);
  const QString kind = space.pendingActive.value_or(activeOf(document));
  if (kind != space.active) return true;
  return !eq(_profileIn(scratch, kind), _profileIn(space, kind));
}

bool MediaComposer::_clash(const Space& space, const Json& document) const {
  if (!_waiting(space)) return false;
  if (revisionOf(document) == space.revision) return false;
  if (!space.seen) return true;
  const Json& seen = *space.seen;
  const Json base = jsonIsMap(seen, "profiles") ? seen["profiles"] : Json::object();
  const Json theirs = profilesOf(document);
  const QString theirKind = activeOf(document);
  const QString seenKind = activeOf(seen);
  const QString ourKind = space.pendingActive.value_or(space.active);
  if (theirKind != seenKind && theirKind != ourKind) {
    bool ours = false;
    for (const Json& u : space.unconfirmed)
      if (jsonString(u, "active") == theirKind) ours = true;
    if (!ours) return true;
  }
  for (auto it = space.pending.begin(); it != space.pending.end(); ++it) {
    if (!it.value().is_object()) continue;
    const std::string& kind = it.key();
    // A draft made at a later revision than the server's is newer, whatever
    // the server holds.
    const qint64 ourRevision = draftRevisionOf(it.value());
    const Json* theirProfile = jsonFind(theirs, kind.c_str());
    const qint64 theirRevision = theirProfile && theirProfile->is_object() ? draftRevisionOf(*theirProfile) : 0;
    const bool oursNewer = ourRevision > 0 && theirRevision < ourRevision;
    for (const auto& [field, ourValue] : fields(it.value())) {
      if (oursNewer && (field == "draft" || field == "draft_revision")) continue;
      const Json theirValue = at(theirs, kind, field);
      if (eq(theirValue, ourValue) || eq(theirValue, at(base, kind, field))) continue;
      bool ownSave = false;
      for (const Json& u : space.unconfirmed) {
        const Json* profiles = jsonFind(u, "profiles");
        if (!profiles || !profiles->is_object() || !profiles->contains(kind)) continue;
        for (const auto& [f, v] : fields((*profiles)[kind]))
          if (f == field && eq(v, theirValue)) ownSave = true;
      }
      if (!ownSave) return true;
    }
  }
  return false;
}

void MediaComposer::applyDeferred() {
  SpacePtr space = _space();
  if (!space->deferred || (hooks.filesSettled && !hooks.filesSettled())) return;
  const Json document = *space->deferred;
  if (!space->deferredFromSync && _clash(*space, document)) {
    space->deferred.reset();
    space->conflicted = true;
    space->syncError = kModeChanged;
    _notify();
    return;
  }
  _accept(space, document);
  if (_waiting(*space)) _schedule(_thread, space);
}

QCoro::Task<> MediaComposer::resolveConflict(bool keepMine) {
  if (!_thread) co_return;
  auto api = _apiRef();
  if (!api) co_return;
  auto self = shared_from_this();
  const QString key = *_thread;
  SpacePtr space = _space();
  auto call = MediaApi::of(api).workspace(key);
  const Json document = co_await std::move(call);
  if (_disposed || _spaceAt(key) != space) co_return;
  // The chosen text-mode draft becomes the newest: its revision passes both.
  if (hooks.adoptDraft) {
    const Json server = profilesOf(document);
    const Json* theirs = jsonFind(server, "text");
    const Json* ours = jsonFind(space->pending, "text");
    const qint64 theirRevision = theirs && theirs->is_object() ? draftRevisionOf(*theirs) : 0;
    const qint64 ourRevision = _draftRevision(key);
    if (!keepMine && theirs && theirs->is_object()) {
      hooks.adoptDraft(key, jsonMemberText(*theirs, "draft"), std::max(theirRevision, ourRevision + 1));
    } else if (keepMine && ours && ours->is_object() && ours->contains("draft")) {
      const qint64 revision = std::max(ourRevision, theirRevision + 1);
      space->pending["text"]["draft_revision"] = revision;
      hooks.adoptDraft(key, jsonMemberText(*ours, "draft"), revision);
    }
  }
  if (!keepMine) {
    space->pending = Json::object();
    space->pendingActive.reset();
  }
  space->conflicted = false;
  _accept(space, document);
  if (keepMine) co_await _sync(key, space);
}

QCoro::Task<> MediaComposer::retrySync() {
  if (!_thread || _thread->startsWith(QLatin1String("new:"))) co_return;
  SpacePtr space = _space();
  if (space->conflicted) co_return;
  auto self = shared_from_this();
  space->loaded = false;
  co_await _load(*_thread, space);
}

bool MediaComposer::conflicted() const {
  const Space* space = _bound();
  return space && space->conflicted;
}

std::optional<QString> MediaComposer::syncError() const {
  const Space* space = _bound();
  return space ? space->syncError : std::nullopt;
}
