// MediaComposer: earlier results and text-mode files as the task's inputs,
// the dialog and transcription openers, and the drafts a sent message or
// lyrics request leaves behind.

#include "core/js_text.h"
#include "media/media_composer.h"

namespace {

const QString kAudio = QStringLiteral("audio");

bool endsWithOneOf(const QString& name, std::initializer_list<const char*> extensions) {
  for (const char* e : extensions)
    if (name.endsWith(QLatin1Char('.') + QLatin1String(e))) return true;
  return false;
}

}  // namespace

void MediaComposer::_bindFor(const QString& key) {
  if (_thread != key) bind(key, QString(), Json::array(), false);
}

std::optional<MediaMode> MediaComposer::_modeOf(const QString& id, bool known) const {
  if (_catalog)
    if (auto m = _catalog->mode(id)) return m;
  if (known)
    if (auto it = _knownModes.find(id); it != _knownModes.end()) return it->second;
  return std::nullopt;
}

void MediaComposer::_appendSource(const QString& job, int n) {
  const Json item = Json{{"job", job.toStdString()}, {"n", n}};
  Json list = sources();
  for (const Json& s : list)
    if (s == item) return;
  list.push_back(item);
  while (list.size() > size_t(kMaxSources)) list.erase(list.end() - 1);
  _edit(Json{{"sources", list}, {"source", list[0]}});
}

void MediaComposer::addSource(const QString& job, int n, const QString& chatKey, bool switchToEdit) {
  if (!_guard()) return;
  _bindFor(chatKey);
  const QString k = kind();
  if (k != QLatin1String("image") && k != QLatin1String("video")) {
    std::optional<MediaMode> m = switchToEdit ? _modeOf(QStringLiteral("image.edit")) : std::nullopt;
    if (!m) m = _modeOf(QStringLiteral("image.create"));
    if (!m && _catalog) {
      const auto tasks = _catalog->tasks(QStringLiteral("image"));
      if (!tasks.empty()) m = tasks.front();
    }
    if (m) {
      const Json from = Json{{"job", job.toStdString()}, {"n", n}};
      _pick(SendingFace(), *m, chatKey, std::nullopt, std::nullopt, &from);
      return;
    }
  }
  _appendSource(job, n);
}

Json MediaComposer::reusableTextFiles() const {
  Json out = Json::array();
  const Space* space = _bound();
  if (!space || !active() || !files().empty() || source()) return out;
  const auto m = mode();
  const QString needs = m ? m->needs : QString();
  const Json text = _profileIn(*space, QStringLiteral("text"));
  const Json* ids = jsonFind(text, "attachments");
  if (!ids || !ids->is_array()) return out;
  for (const Json& id : *ids) {
    const Json* record = jsonFind(space->files, jsonTextForm(id).toUtf8().constData());
    if (!record || !record->is_object()) continue;
    const QString mime = jsonMemberText(*record, "mime");
    const QString name = jsonMemberText(*record, "name").toLower();
    const bool picture = jsonMemberText(*record, "kind") == QLatin1String("image") ||
                         mime.startsWith(QLatin1String("image/"));
    const bool video = mime.startsWith(QLatin1String("video/")) || endsWithOneOf(name, {"mp4", "mov", "webm"});
    const bool sound = mime.startsWith(QLatin1String("audio/")) ||
                       endsWithOneOf(name, {"mp3", "wav", "ogg", "m4a", "flac", "opus"});
    if ((needs == QLatin1String("image") && picture) || (needs == QLatin1String("video") && video) ||
        (needs == kAudio && (sound || video)))
      out.push_back(*record);
  }
  if (needs == QLatin1String("image")) return out.size() <= 8 ? out : Json::array();
  return out.size() == 1 ? out : Json::array();
}

void MediaComposer::reuseTextFiles() {
  if (!_guard()) return;
  const Json reusable = reusableTextFiles();
  if (reusable.empty()) return;
  Json ids = Json::array();
  for (const Json& r : reusable) ids.push_back(r["id"]);
  _edit(Json{{"attachments", ids}}, false);
  ++_generation;
  _notify();
}

QString MediaComposer::audioChatMode() const {
  return jsonMemberText(profile(), "chat_mode") == QLatin1String("dialog") ? QStringLiteral("dialog")
                                                                            : QStringLiteral("direct");
}

void MediaComposer::openAudioDialog(const QString& chatKey, const std::optional<QString>& modeId,
                                    const std::optional<QString>& job, int n) {
  if (!_guard()) return;
  _bindFor(chatKey);
  std::optional<MediaMode> m;
  if (modeId) m = _modeOf(*modeId);
  if (!m && kind() == kAudio) m = mode();
  if (!m) m = _modeOf(QStringLiteral("audio.song"));
  if (!m) m = _modeOf(QStringLiteral("audio.speech"));
  if (!m && _catalog) {
    const auto tasks = _catalog->tasks(kAudio);
    if (!tasks.empty()) m = tasks.front();
  }
  if (m && kind() != kAudio) {
    const Json from = job ? Json{{"job", job->toStdString()}, {"n", n}} : Json();
    _pick(SendingFace(), *m, chatKey, std::nullopt, std::nullopt, job ? &from : nullptr);
  } else if (job) {
    _appendSource(*job, n);
  }
  setChatMode(QStringLiteral("dialog"));
}

void MediaComposer::openVideoDialog(const QString& chatKey, const QString& job, int n) {
  if (!_guard()) return;
  _bindFor(chatKey);
  std::optional<MediaMode> m = _modeOf(QStringLiteral("video.edit"));
  if (!m) m = _modeOf(QStringLiteral("video.text"));
  if (!m && _catalog) {
    const auto tasks = _catalog->tasks(QStringLiteral("video"));
    if (!tasks.empty()) m = tasks.front();
  }
  if (!m || kind() == QLatin1String("video")) {
    addSource(job, n, chatKey, false);
  } else {
    const Json from = Json{{"job", job.toStdString()}, {"n", n}};
    _pick(SendingFace(), *m, chatKey, std::nullopt, std::nullopt, &from);
  }
  setChatMode(QStringLiteral("dialog"));
}

void MediaComposer::startAudioTranscribe(const QString& chatKey, const QString& job, int n) {
  if (!_guard()) return;
  _bindFor(chatKey);
  const auto m = _modeOf(QStringLiteral("audio.transcribe"), true);
  if (!m) return;
  const Json from = Json{{"job", job.toStdString()}, {"n", n}};
  if (_pick(SendingFace(), *m, chatKey, std::nullopt, std::nullopt, &from)) setChatMode(QStringLiteral("direct"));
}

void MediaComposer::startAudioSpeech(const QString& text, const QString& chatKey) {
  if (!_guard()) return;
  _bindFor(chatKey);
  const auto m = _modeOf(QStringLiteral("audio.speech"), true);
  if (!m || !_pick(SendingFace(), *m, chatKey, std::nullopt, std::nullopt, nullptr)) return;
  setChatMode(QStringLiteral("direct"));
  _edit(Json{{"draft", text.toStdString()}}, false);
  ++_generation;
  _notify();
}

void MediaComposer::insertPrompt(const QString& text) {
  const QString now = draft();
  _edit(Json{{"draft", (now.isEmpty() ? text : now + QLatin1Char('\n') + text).toStdString()}}, false);
  ++_generation;
  _notify();
}

void MediaComposer::textSent(const QString& draftKey, const QString& chatKey, const QString& text) {
  QStringList keys{draftKey};
  if (!chatKey.isEmpty() && chatKey != draftKey) keys << chatKey;
  for (const QString& key : keys) {
    const SpacePtr space = _spaceAt(key);
    if (!space || !space->profiles.is_object()) continue;
    // Every kind whose draft is the sent text is cleared: a studio prompt too.
    Json changes = Json::object();
    for (auto it = space->profiles.begin(); it != space->profiles.end(); ++it) {
      if (!it.value().is_object() || !it.value().contains("draft") || jsonMemberText(it.value(), "draft") != text)
        continue;
      Json cleared = it.key() == "text" ? Json{{"draft", ""}, {"attachments", Json::array()}, {"source", Json()}}
                                        : Json{{"draft", ""}};
      // The clear is a change of the draft like any other: it goes with its revision.
      if (hooks.draftRevision) cleared["draft_revision"] = hooks.draftRevision(key);
      changes[it.key()] = std::move(cleared);
    }
    if (changes.empty()) continue;
    _merge(*space, changes);
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      Json& pending = space->pending[it.key()];
      if (!pending.is_object()) pending = Json::object();
      for (auto c = it.value().begin(); c != it.value().end(); ++c) pending[c.key()] = c.value();
    }
    _schedule(key, space);
  }
}
