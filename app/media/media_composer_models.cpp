// MediaComposer: the model of the task and the options of the active profile.

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "media/media_composer.h"

namespace {

// A capability list as the model reads it; a malformed one counts as none.
template <typename F>
auto listOr(F read) -> decltype(read()) {
  try {
    return read();
  } catch (const FormatError&) {
    // A list of another shape reads as none, so nothing is offered.
    return {};
  }
}

// The smallest entry at least `value`, else the largest.
double nearestUp(std::vector<double> entries, double value) {
  std::sort(entries.begin(), entries.end());
  for (double e : entries)
    if (e >= value) return e;
  return entries.back();
}

bool numberLike(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

}  // namespace

// ---- Derived values --------------------------------------------------------------------

std::optional<MediaModel> MediaComposer::chosen() const {
  const auto m = mode();
  if (!m) return std::nullopt;
  const QString id = model();
  if (id == QLatin1String("auto")) return m->byDefault();
  return m->modelOf(id);
}

QStringList MediaComposer::recentModels() const {
  QStringList out;
  if (!active()) return out;
  const Json p = profile();
  if (!jsonIsList(p, "recent_models")) return out;
  for (const Json& id : p["recent_models"]) {
    if (out.size() >= kRecentModels) break;
    out << jsonTextForm(id);
  }
  return out;
}

QString MediaComposer::modelLabel() const {
  if (songWriting()) {
    const QString author = jsonMemberText(profile(), "text_model");
    if (author.isEmpty()) return QStringLiteral("Выбрать автора слов");
    const QString label = hooks.modelLabelOf ? hooks.modelLabelOf(author) : QString();
    return label.isEmpty() ? author : label;
  }
  if (const auto m = chosen()) return m->title.isEmpty() ? m->id : m->title;
  const QString id = model();
  return id == QLatin1String("auto") ? QStringLiteral("Выбрать модель") : id;
}

std::optional<MediaModel> MediaComposer::compatibleEditModel() const {
  std::optional<MediaMode> from;
  if (_catalog) from = _catalog->mode(QStringLiteral("image.edit"));
  if (!from) from = mode();
  if (!from) return std::nullopt;
  for (const MediaModel& m : from->models)
    if (m.ready && m.maxRefs() > 0) return m;
  return std::nullopt;
}

// ---- Choosing the model -----------------------------------------------------------------

void MediaComposer::setModel(const QString& id) {
  Json patch = Json::object();
  patch["model"] = jsonValue(id);
  if (!active()) {
    _edit(patch);
    return;
  }
  if (!id.isEmpty() && id != QLatin1String("auto")) {
    Json recent = Json::array();
    recent.push_back(jsonValue(id));
    for (const QString& r : recentModels())
      if (r != id && recent.size() < size_t(kRecentModels)) recent.push_back(jsonValue(r));
    patch["recent_models"] = recent;
  }
  const auto m = mode();
  std::optional<MediaModel> target;
  if (m) target = id == QLatin1String("auto") ? m->byDefault() : m->modelOf(id);
  if (!target) {
    _edit(patch);
    return;
  }
  const MediaModel& model = *target;
  const Json before = options();
  Json o = before;
  const QString k = kind();
  const QStringList resolutions = listOr([&] { return model.resolutions(); });
  const auto fitResolution = [&](bool dropWithoutList) {
    if (!o.contains("resolution")) return;
    if (!resolutions.isEmpty()) {
      if (!resolutions.contains(jsonTextForm(o["resolution"]))) o["resolution"] = jsonValue(resolutions.first());
    } else if (dropWithoutList) {
      o.erase("resolution");
    }
  };
  const auto fitDuration = [&] {
    if (!o.contains("duration")) return;
    const auto d = mediaNumber(o["duration"]);
    const std::vector<int> durations = listOr([&] { return model.durations(); });
    if (!d || durations.empty()) return;
    const double now = std::trunc(*d);
    if (std::find(durations.begin(), durations.end(), now) != durations.end()) return;
    o["duration"] = int(nearestUp(std::vector<double>(durations.begin(), durations.end()), now));
  };
  if (k == QLatin1String("image")) {
    fitResolution(true);
    if (o.value("transparent", Json()) == Json(true) && !model.supportsTransparent()) o.erase("transparent");
    if (const Json* n = jsonFind(o, "n"); n && numberLike(*n) && n->get<double>() > model.maxVariants())
      o["n"] = model.maxVariants();
  } else if (k == QLatin1String("video")) {
    fitResolution(false);
    fitDuration();
    const QStringList aspects = listOr([&] { return model.aspects(); });
    if (const Json* a = jsonFind(o, "aspect")) {
      const QString aspect = jsonTextForm(*a);
      if (!aspect.isEmpty() && aspect != QLatin1String("auto") && !aspects.isEmpty() && !aspects.contains(aspect))
        o["aspect"] = jsonValue(aspects.first());
    }
    if (o.value("end_frame", Json()) == Json(true) && !model.hasLastFrame()) o.erase("end_frame");
    if (model.alwaysAudio() && o.value("sound", Json()) == Json(false))
      o["sound"] = true;
    else if (model.capabilities.is_object() && model.capabilities.contains("audio") && !model.supportsAudio() &&
             !model.alwaysAudio() && o.contains("sound"))
      o.erase("sound");
  } else if (k == QLatin1String("audio")) {
    fitDuration();
    const QStringList voices = listOr([&] { return model.voices(); });
    if (const Json* v = jsonFind(o, "voice")) {
      const QString voice = jsonTextForm(*v);
      if (!voice.isEmpty() && !voices.isEmpty() && !voices.contains(voice)) o.erase("voice");
    }
    if (o.contains("speed") && !model.supportsSpeed()) o.erase("speed");
    if (o.contains("timestamps") && !model.supportsTimestamps()) o.erase("timestamps");
  }
  if (o != before) {
    Json next = o;
    for (auto it = before.begin(); it != before.end(); ++it)
      if (!o.contains(it.key())) next[it.key()] = Json();
    patch["options"] = next;
  }
  _edit(patch);
}

Json MediaComposer::suggestedOptions(const std::optional<MediaModel>& candidate) const {
  Json out = Json::object();
  if (!candidate) return out;
  const Json o = options();
  const Json& caps = candidate->capabilities;
  static const std::pair<const char*, const char*> kPairs[] = {
      {"aspect", "aspects"}, {"duration", "dur"}, {"resolution", "res"}, {"voice", "voices"}};
  for (const auto& [key, cap] : kPairs) {
    const Json* value = jsonFind(o, key);
    if (!value || value->is_null()) continue;
    if (value->is_string()) {
      const std::string s = value->get<std::string>();
      if (s.empty() || s == "auto") continue;
    }
    const Json* list = caps.is_object() ? jsonFind(caps, cap) : nullptr;
    if (!list || !list->is_array() || list->empty()) continue;
    if (std::find(list->begin(), list->end(), *value) != list->end()) continue;
    const bool numbers =
        numberLike(*value) && std::all_of(list->begin(), list->end(), [](const Json& e) { return numberLike(e); });
    if (numbers) {
      std::vector<double> entries;
      for (const Json& e : *list) entries.push_back(e.get<double>());
      const double pick = nearestUp(entries, value->get<double>());
      out[key] = *std::find_if(list->begin(), list->end(), [&](const Json& e) { return e.get<double>() == pick; });
    } else {
      out[key] = (*list)[0];
    }
  }
  const Json* nmax = caps.is_object() ? jsonFind(caps, "nmax") : nullptr;
  const Json* n = jsonFind(o, "n");
  if (nmax && numberLike(*nmax) && n && numberLike(*n) && n->get<double>() > nmax->get<double>()) out["n"] = *nmax;
  return out;
}

// ---- Options ------------------------------------------------------------------------------

void MediaComposer::_putOptions(const Json& next) {
  if (!active()) return;
  const Json before = options();
  if (next == before) return;
  Json patch = next;
  for (auto it = before.begin(); it != before.end(); ++it)
    if (!next.contains(it.key())) patch[it.key()] = Json();
  _edit(Json{{"options", patch}});
}

QString MediaComposer::_optionText(const char* key) const {
  const Json o = options();
  const Json* v = jsonFind(o, key);
  return v ? jsonTextForm(*v) : QString();
}

bool MediaComposer::_optionTrue(const char* key) const { return options().value(key, Json()) == Json(true); }

void MediaComposer::setOption(const QString& key, Json value) { setOptions(Json{{key.toStdString(), std::move(value)}}); }

void MediaComposer::setOptions(const Json& values) {
  if (!values.is_object()) return;
  Json o = options();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it.value().is_null())
      o.erase(it.key());
    else
      o[it.key()] = it.value();
  }
  _putOptions(o);
}

void MediaComposer::setDuration(Json seconds) { setOption(QStringLiteral("duration"), std::move(seconds)); }

void MediaComposer::setResolution(const QString& value) {
  setOption(QStringLiteral("resolution"), value.isEmpty() ? Json() : jsonValue(value));
}
QString MediaComposer::resolution() const { return _optionText("resolution"); }

void MediaComposer::setSound(std::optional<bool> value) {
  setOption(QStringLiteral("sound"), value ? Json(*value) : Json());
}

void MediaComposer::setTransparent(bool value) {
  setOption(QStringLiteral("transparent"), value ? Json(true) : Json());
}
bool MediaComposer::transparent() const { return _optionTrue("transparent"); }

void MediaComposer::setStylePreset(const QString& value) {
  const bool clear = value.isEmpty() || value == stylePreset();
  setOption(QStringLiteral("style_preset"), clear ? Json() : jsonValue(value));
}
QString MediaComposer::stylePreset() const { return _optionText("style_preset"); }

void MediaComposer::setCameraMotion(const QString& value) {
  const bool clear = value.isEmpty() || value == cameraMotion();
  setOption(QStringLiteral("camera_motion"), clear ? Json() : jsonValue(value));
}
QString MediaComposer::cameraMotion() const { return _optionText("camera_motion"); }

void MediaComposer::setEndFrame(bool value) { setOption(QStringLiteral("end_frame"), value ? Json(true) : Json()); }
bool MediaComposer::endFrame() const { return _optionTrue("end_frame"); }

void MediaComposer::setUseContext(bool value) { setOption(QStringLiteral("use_context"), value); }
bool MediaComposer::useContext() const {
  const QString k = kind();
  if (k != QLatin1String("image") && k != QLatin1String("video")) return false;
  return options().value("use_context", Json()) != Json(false);
}

void MediaComposer::setAudioSpeed(double value) {
  const bool plain = !std::isfinite(value) || std::fabs(value - 1.0) < 0.01;
  setOption(QStringLiteral("speed"), plain ? Json() : Json(value));
}
double MediaComposer::audioSpeed() const {
  const Json o = options();
  const Json* v = jsonFind(o, "speed");
  const auto d = v ? mediaNumber(*v) : std::nullopt;
  return d && std::isfinite(*d) ? *d : 1.0;
}

void MediaComposer::setAudioTimestamps(bool value) {
  setOption(QStringLiteral("timestamps"), value ? Json(true) : Json());
}
bool MediaComposer::audioTimestamps() const { return _optionTrue("timestamps"); }

void MediaComposer::setAudioLanguage(const QString& value) {
  const bool clear = value.isEmpty() || value == QLatin1String("auto");
  setOption(QStringLiteral("language"), clear ? Json() : jsonValue(value));
}
QString MediaComposer::audioLanguage() const { return _optionText("language"); }

void MediaComposer::setAudioVoice(const QString& value) {
  setOption(QStringLiteral("voice"), value.isEmpty() ? Json() : jsonValue(value));
}
QString MediaComposer::audioVoice() const { return _optionText("voice"); }
