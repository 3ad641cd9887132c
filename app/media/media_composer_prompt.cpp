// MediaComposer: the server's rewrite of the draft into a prompt for the
// task and model, its suggested options, lyrics and style, the banner that
// lists what changed, and one undo copy that gives the profile back.

#include <QLocale>
#include <cmath>

#include "api/media_api.h"
#include "core/js_text.h"
#include "core/text_cut.h"
#include "media/media_composer.h"

namespace {

constexpr int kMaxPrompt = 20000;  // an improved text longer than this is cut
constexpr int kMaxSummary = 2000;

Json copyOf(const Json& v) { return jsonParseOrDiscarded(v.dump()); }

// The trimmed text form of a member, cut to `limit`.
QString trimmedText(const Json& j, const char* key, int limit) {
  QString s = jsTrim(jsonMemberText(j, key));
  return cutPrefix(s, limit);
}

// A suggestion that is a text and not blank.
std::optional<QString> suggestion(const Json& j, const char* key) {
  const auto s = jsonString(j, key);
  if (!s || jsTrim(*s).isEmpty()) return std::nullopt;
  QString t = jsTrim(*s);
  return cutPrefix(t, kMaxPrompt);
}

using Labels = std::initializer_list<std::pair<const char*, const char*>>;
const Labels kCamera = {{"static", "Штатив"},      {"dolly_in", "Наезд"},    {"dolly_out", "Отъезд"},
                        {"pan", "Панорама"},       {"orbit", "Облет 360°"}, {"tracking", "Следование"},
                        {"handheld", "С рук"},     {"drone", "Дрон / Сверху"}};
const Labels kVideoStyle = {{"cinematic", "Кино"}, {"commercial", "Реклама"}, {"documentary", "Док / Лайв"},
                            {"anime", "Аниме"},    {"3d", "3D / CGI"},        {"minimal", "Минимал"}};
const Labels kVoice = {{"narrator", "Диктор"}, {"warm", "Тёплый"},    {"energetic", "Энергично"},
                       {"whisper", "Шёпот"},   {"dramatic", "Актёрски"}};
const Labels kSound = {{"nature", "Природа"}, {"cinema", "Кино / Фоли"}, {"ambience", "Атмосфера"},
                       {"ui", "UI / Сигнал"},  {"scifi", "Sci-Fi"}};
const Labels kMusic = {{"pop", "Поп"},          {"lofi", "Лоу-фай"}, {"cinematic", "Кино"},
                       {"synthwave", "Синтвейв"}, {"rock", "Рок"},    {"jazz", "Джаз"},
                       {"ambient", "Эмбиент"},  {"acoustic", "Акустика"}, {"electronic", "Электроника"}};
const Labels kImageStyle = {{"photo", "Фото"},      {"design", "Дизайн"},           {"typography", "Текст"},
                            {"3d", "3D / Хром"},     {"illustration", "Иллюстрация"}, {"minimal", "Минимал"}};

QString labelIn(const Labels& table, const QString& id) {
  for (const auto& [key, label] : table)
    if (id == QLatin1String(key)) return QString::fromUtf8(label);
  return id;
}

// A number of an option, finite; none otherwise.
std::optional<double> numberOf(const Json& options, const char* key) {
  const Json* v = jsonFind(options, key);
  const auto d = v ? mediaNumber(*v) : std::nullopt;
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

}  // namespace

QStringList MediaComposer::_formatAppliedOptions(const Json& options, const std::optional<QString>& lyrics,
                                                 const std::optional<QString>& style) const {
  QStringList out;
  if (!options.is_object()) return out;
  auto text = [&](const char* key) { return jsonMemberText(options, key); };
  if (const QString a = text("aspect"); !a.isEmpty() && a != QLatin1String("auto")) out << a;
  if (const auto d = numberOf(options, "duration"); d && std::trunc(*d) > 0)
    out << QString::number(qint64(std::min(std::trunc(*d), 9e15))) + QStringLiteral(" с");
  if (const QString r = text("resolution"); !r.isEmpty()) out << r;
  if (const auto s = numberOf(options, "speed"); s && std::fabs(*s - 1.0) >= 0.01 && std::fabs(*s) < 1e6)
    out << (*s == std::trunc(*s) ? QString::number(qint64(*s))
                                 : QString::number(*s, 'g', QLocale::FloatingPointShortest).replace(u'.', u',')) +
               QStringLiteral("×");
  if (const QString v = text("voice"); !v.isEmpty()) out << QStringLiteral("голос: ") + v;
  if (const Json* sound = jsonFind(options, "sound"); sound && sound->is_boolean())
    out << (sound->get<bool>() ? QStringLiteral("со звуком") : QStringLiteral("без звука"));
  if (jsonTrue(options, "transparent")) out << QStringLiteral("прозрачный фон");
  if (const QString c = text("camera_motion"); !c.isEmpty()) out << labelIn(kCamera, c);
  if (const QString p = text("style_preset"); !p.isEmpty()) {
    const QString k = kind();
    const auto m = mode();
    const QString task = m ? m->id : QString();
    const Labels& table = k == QLatin1String("video")                                       ? kVideoStyle
                          : k == QLatin1String("audio") && task == QLatin1String("audio.speech") ? kVoice
                          : k == QLatin1String("audio") && task == QLatin1String("audio.effect") ? kSound
                          : k == QLatin1String("audio")                                       ? kMusic
                                                                                              : kImageStyle;
    out << labelIn(table, p);
  }
  if (lyrics && !lyrics->isEmpty()) out << QStringLiteral("слова песни");
  if (style && !style->isEmpty()) out << QStringLiteral("стиль");
  return out;
}

QCoro::Task<std::optional<ChatMediaHooks::EngineeredPrompt>> MediaComposer::engineerPrompt(
    SendingFace, EngineerRequest request) {
  const QString text = jsTrim(request.text);
  auto api = _apiRef();
  if (text.isEmpty() || _enhancing || _disposed || !api) co_return std::nullopt;
  auto self = shared_from_this();
  const QString kindNow = kind();
  const std::optional<QString> chatNow = _thread;
  const auto modeNow = mode();
  const QString task = modeNow                             ? modeNow->id
                       : kindNow == QLatin1String("video") ? QStringLiteral("video.text")
                       : kindNow == QLatin1String("audio") ? QStringLiteral("audio.speech")
                                                           : QStringLiteral("image.create");
  const Json p = profile();
  const int chosenInputs = int(sources().size());
  Json body = Json::object();
  body["text"] = jsonValue(text);
  body["mode"] = jsonValue(task);
  body["style_preset"] = jsonValue(stylePreset());
  if (const QString motion = cameraMotion(); !motion.isEmpty()) body["camera_motion"] = jsonValue(motion);
  body["has_images"] = request.picture || chosenInputs > 0;
  const int images = request.pictures >= 1 ? request.pictures : chosenInputs + (request.picture ? 1 : 0);
  if (images > 0) body["image_count"] = images;
  if (request.video) body["has_video"] = true;
  if (request.chatModel && !request.chatModel->isEmpty()) body["model"] = jsonValue(*request.chatModel);
  if (const auto c = chosen())
    body["target_model"] = jsonValue(c->id);
  else if (model() != QLatin1String("auto"))
    body["target_model"] = jsonValue(model());
  if (const Json o = options(); !o.empty()) body["current_options"] = o;
  if (task == QLatin1String("audio.song") && !lyrics().isEmpty()) body["lyrics"] = jsonValue(lyrics());
  if (task == QLatin1String("audio.song") || task == QLatin1String("audio.instrumental"))
    if (const QString style = jsonMemberText(p, "style"); !style.isEmpty()) body["style"] = jsonValue(style);

  _enhancing = true;
  _notify();
  Json answer;
  try {
    auto call = MediaApi::of(api).enhancePrompt(request.chatId, std::move(body));
    answer = co_await std::move(call);
  } catch (...) {
    _enhancing = false;
    _notify();
    throw;
  }
  EngineeredPromptResult result;
  result.prompt = trimmedText(answer, "prompt", kMaxPrompt);
  result.lyrics = suggestion(answer, "suggested_lyrics");
  result.style = suggestion(answer, "suggested_style");
  result.summary = trimmedText(answer, "summary_ru", kMaxSummary);
  result.model = trimmedText(answer, "model", 200);
  result.suggestedOptions = jsonIsMap(answer, "suggested_options") ? copyOf(answer["suggested_options"]) : Json::object();
  const bool current = !_disposed && kind() == kindNow && _thread == chatNow &&
                       (!request.stillCurrent || request.stillCurrent());
  const bool empty = result.prompt.isEmpty() && !result.lyrics && !result.style;
  if (!empty) result.applied = _formatAppliedOptions(result.suggestedOptions, result.lyrics, result.style);
  if (!empty && current) applyEnhanceResult(result, request.restore);
  _enhancing = false;
  _notify();
  if (empty || !current) co_return std::nullopt;
  EngineeredPrompt out;
  out.text = result.prompt;
  out.summary = _promptBanner.value_or(result.summary);
  out.model = result.model;
  out.changes = _promptApplied;
  out.lyrics = result.lyrics.value_or(QString());
  out.style = result.style.value_or(QString());
  out.options = result.suggestedOptions;
  co_return out;
}

void MediaComposer::applyEnhanceResult(const EngineeredPromptResult& result, const QString& restore) {
  if (_disposed) return;
  const Json p = profile();
  _undoText = restore;
  _undoOptions = copyOf(options());
  _undoKind = kind();
  _undoLyrics = lyrics();
  _undoStyle = jsonMemberText(p, "style");
  _undoStage = jsonMemberText(p, "stage");
  if (!result.summary.isEmpty()) {
    _promptBanner = result.summary;
  } else {
    const auto c = chosen();
    _promptBanner = QStringLiteral("Промпт собран для ") +
                    (c ? (c->title.isEmpty() ? c->id : c->title) : QStringLiteral("модели"));
  }
  _promptApplied = !result.applied.isEmpty()
                       ? result.applied
                       : _formatAppliedOptions(result.suggestedOptions, result.lyrics, result.style);
  Json patch = Json::object();
  if (result.suggestedOptions.is_object() && !result.suggestedOptions.empty()) {
    Json next = options();
    for (auto it = result.suggestedOptions.begin(); it != result.suggestedOptions.end(); ++it)
      next[it.key()] = it.value();
    patch["options"] = std::move(next);
  }
  const auto m = mode();
  const QString task = m ? m->id : QString();
  if (task == QLatin1String("audio.song") && (result.lyrics || result.style)) {
    if (result.lyrics) patch["lyrics"] = jsonValue(*result.lyrics);
    if (result.style) patch["style"] = jsonValue(*result.style);
    patch["stage"] = "render";
  }
  if (task == QLatin1String("audio.instrumental") && result.style) patch["style"] = jsonValue(*result.style);
  if (patch.empty())
    _notify();
  else
    _edit(patch);
}

bool MediaComposer::canUndoPrompt() const { return _undoText && _undoKind == kind(); }

std::optional<QString> MediaComposer::undoEngineeredPrompt() {
  if (!canUndoPrompt()) return std::nullopt;
  const QString text = *_undoText;
  const std::optional<Json> savedOptions = std::move(_undoOptions);
  const QString savedLyrics = _undoLyrics.value_or(QString()), savedStyle = _undoStyle.value_or(QString()),
                savedStage = _undoStage.value_or(QString());
  _promptBanner.reset();
  _promptApplied.clear();
  _undoText.reset();
  _undoOptions.reset();
  _undoKind.reset();
  _undoLyrics.reset();
  _undoStyle.reset();
  _undoStage.reset();
  Json patch = Json::object();
  if (savedOptions) {
    // Options the improvement added go; the earlier ones come back.
    Json next = Json::object();
    const Json now = options();
    for (auto it = now.begin(); it != now.end(); ++it) next[it.key()] = Json();
    for (auto it = savedOptions->begin(); it != savedOptions->end(); ++it) next[it.key()] = it.value();
    patch["options"] = std::move(next);
  }
  if (kind() == QLatin1String("audio")) {
    patch["lyrics"] = jsonValue(savedLyrics);
    patch["style"] = jsonValue(savedStyle);
    patch["stage"] = savedStage.isEmpty() ? Json("lyrics") : jsonValue(savedStage);
  }
  // Nothing changed back still clears the banner.
  const Json before = profile();
  if (!patch.empty()) _edit(patch);
  if (profile() == before) _notify();
  return text;
}

void MediaComposer::clearPromptBanner() {
  if (!_promptBanner && !_undoText) return;
  _promptBanner.reset();
  _promptApplied.clear();
  _undoText.reset();
  _undoOptions.reset();
  _undoKind.reset();
  _undoLyrics.reset();
  _undoStyle.reset();
  _undoStage.reset();
  _notify();
}
