// MediaComposer: the request body, its quote 450 ms after the last change,
// the price line and the reasons not to send, and the markers that keep a
// submission of unknown outcome from being paid twice.

#include <algorithm>
#include <cmath>

#include "api/api_error.h"
#include "core/errors.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "media/media_composer.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.media")

namespace {

const QString kDoubleCharge = QStringLiteral("Сначала проверьте предыдущую отправку — повтор может списать деньги дважды");

Json copyOf(const Json& v) { return jsonParseOrDiscarded(v.dump()); }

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

bool emptyText(const Json& options, const char* key) {
  const Json* v = jsonFind(options, key);
  return v && v->is_string() && v->get_ref<const std::string&>().empty();
}

// The option checks of the body: what the chosen model cannot take is left out.
Json checkedOptions(Json o, const QString& kind, const QString& task, const std::optional<MediaModel>& m) {
  if (!o.is_object()) o = Json::object();
  if (kind == QLatin1String("image")) {
    if (m) {
      const QString res = jsonMemberText(o, "resolution");
      if (!res.isEmpty() && !listOr([&] { return m->resolutions(); }).contains(res)) o.erase("resolution");
      if (jsonTrue(o, "transparent") && !m->supportsTransparent()) o.erase("transparent");
    }
    if (emptyText(o, "style_preset")) o.erase("style_preset");
    if (!o.contains("use_context")) o["use_context"] = true;
  } else if (kind == QLatin1String("video")) {
    if (m) {
      const QString res = jsonMemberText(o, "resolution");
      const QStringList listed = listOr([&] { return m->resolutions(); });
      if (!res.isEmpty() && !listed.isEmpty() && !listed.contains(res)) o.erase("resolution");
      if (const Json* d = jsonFind(o, "duration")) {
        const std::vector<int> durations = listOr([&] { return m->durations(); });
        const auto seconds = mediaNumber(*d);
        const bool listedHere = seconds && std::isfinite(*seconds) &&
                                std::find(durations.begin(), durations.end(), std::trunc(*seconds)) != durations.end();
        if (!durations.empty() && !listedHere) o.erase("duration");
      }
      if (jsonTrue(o, "end_frame") && !m->hasLastFrame()) o.erase("end_frame");
    }
    if (emptyText(o, "style_preset")) o.erase("style_preset");
    if (emptyText(o, "camera_motion")) o.erase("camera_motion");
  } else if (kind == QLatin1String("audio")) {
    if (o.contains("speed")) {
      const auto speed = mediaNumber(o["speed"]);
      const double s = speed && std::isfinite(*speed) ? *speed : 1.0;
      if (task != QLatin1String("audio.speech") || (m && !m->supportsSpeed()) || std::fabs(s - 1.0) < 0.01)
        o.erase("speed");
    }
    if (o.contains("timestamps") &&
        (task != QLatin1String("audio.transcribe") || !jsonTrue(o, "timestamps") || (m && !m->supportsTimestamps())))
      o.erase("timestamps");
    if (emptyText(o, "style_preset")) o.erase("style_preset");
    if (m)
      if (const Json* d = jsonFind(o, "duration")) {
        const std::vector<int> durations = listOr([&] { return m->durations(); });
        const auto seconds = mediaNumber(*d);
        const bool listedHere = seconds && std::isfinite(*seconds) &&
                                std::find(durations.begin(), durations.end(), std::trunc(*seconds)) != durations.end();
        if (!durations.empty() && !listedHere) o.erase("duration");
      }
  }
  return o;
}

// The "reason" of a media error, when the server gave one.
QString reasonOf(const ApiError& e) {
  if (!e.extra) return QString();
  return jsTrim(jsonMemberText(*e.extra, "reason")).isEmpty() ? QString() : jsonMemberText(*e.extra, "reason");
}

}  // namespace

// ---- Body ----------------------------------------------------------------------------

Json MediaComposer::body(const QString& text, const Json& attachments) const {
  const auto m = mode();
  const QString task = m ? m->id : QString();
  const Json p = profile();
  Json ids = Json::array();
  if (attachments.is_array())
    for (const Json& a : attachments)
      if (const Json* id = jsonFind(a, "id"); id && !id->is_null()) ids.push_back(*id);
  Json checked = checkedOptions(options(), kind(), task, chosen());
  if (task == QLatin1String("audio.song")) checked["lyrics"] = jsonValue(jsonMemberText(p, "lyrics"));
  if (task == QLatin1String("audio.song") || task == QLatin1String("audio.instrumental"))
    checked["style"] = jsonValue(jsonMemberText(p, "style"));
  const Json inputs = sources();
  Json out = Json::object();
  out["id"] = "";
  out["mode"] = jsonValue(task);
  out["text"] = jsonValue(text);
  out["attachments"] = std::move(ids);
  out["model"] = jsonValue(model());
  out["options"] = std::move(checked);
  if (inputs.size() == 1)
    out["source"] = inputs[0];
  else if (inputs.size() >= 2)
    out["source"] = Json();
  else
    out["source"] = jsonIsMap(p, "source") ? p["source"] : Json();
  if (inputs.size() >= 2) out["sources"] = inputs;
  out["confirm_usd"] = Json();
  return copyOf(out);
}

// ---- Quotes ---------------------------------------------------------------------------

bool MediaComposer::_quotable() const {
  if (_disposed || !active() || songWriting()) return false;
  if (!_thread || _thread->startsWith(QLatin1String("new:"))) return false;
  return mode().has_value();
}

void MediaComposer::_invalidateQuote() {
  ++_quoteGeneration;
  _currentQuote.reset();
  _quoteError.reset();
  _quoting = false;
  if (!_quotable()) return;
  const Space* space = _bound();
  if (!space || !space->synchronize) return;
  if (jsTrim(draft()).isEmpty() && mode()->needs == QLatin1String("none")) return;
  const quint64 gen = _quoteGeneration;
  std::weak_ptr<bool> alive = _alive;
  _clock->later(kQuoteDelayMs, this, [this, alive, gen] {
    if (alive.expired() || gen != _quoteGeneration) return;
    platform::quietly(refreshQuote());
  });
}

QCoro::Task<> MediaComposer::refreshQuote() {
  if (!_quotable()) co_return;
  auto api = _apiRef();
  if (!api) co_return;
  auto self = shared_from_this();
  const quint64 gen = ++_quoteGeneration;
  const QString chat = *_thread;
  Json request = body(draft(), files());
  request.erase("id");
  _quoting = true;
  _notify();
  std::optional<MediaQuote> answer;
  std::optional<QString> failure;
  try {
    auto call = MediaApi::of(api).quote(chat, std::move(request));
    answer = co_await std::move(call);
  } catch (...) {
    failure = quoteFailureText(std::current_exception());
  }
  if (_disposed || gen != _quoteGeneration || _thread != chat) co_return;
  if (answer) {
    _currentQuote = std::move(answer);
    _quoteError.reset();
  } else {
    _quoteError = failure;
  }
  _quoting = false;
  _notify();
}

QString MediaComposer::quoteFailureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    const QString& code = e.message;
    if (code == QLatin1String("media_needs_image")) return QStringLiteral("Приложите фото");
    if (code == QLatin1String("media_needs_video")) return QStringLiteral("Приложите видео");
    if (code == QLatin1String("media_needs_audio")) return QStringLiteral("Приложите одну запись до 30 МБ и 30 минут");
    if (code == QLatin1String("media_lyrics")) {
      const QString why = reasonOf(e);
      return why.isEmpty() ? QStringLiteral("Добавьте слова песни в «Слова песни»") : why;
    }
    if (code == QLatin1String("media_options"))
      return QStringLiteral("Параметры не подходят модели. Откройте «Модель и параметры»");
    if (code == QLatin1String("media_text")) return QStringLiteral("Добавьте описание задания (до 4000 знаков)");
    if (code == QLatin1String("media_pricing_unknown"))
      return QStringLiteral("Для этих параметров цена неизвестна — выберите другую модель");
    if (code == QLatin1String("media_no_gateway"))
      return QStringLiteral("Нет доступной модели. Причины указаны в выборе моделей");
    if (code == QLatin1String("media_model_unavailable")) {
      const QString why = reasonOf(e);
      return why.isEmpty() ? QStringLiteral("Модель недоступна через это подключение") : why;
    }
    return QStringLiteral("Не удалось рассчитать задание. Проверьте соединение и повторите");
  } catch (...) {
    // No answer at all: the draft stays and the next change asks again.
    return QStringLiteral("Нет связи. Черновик сохранён");
  }
}

QString MediaComposer::priceLabel() const {
  if (songWriting()) return QStringLiteral("Сейчас только текст: музыка не запускается");
  if (_currentQuote && _currentQuote->fresh(_clock->epochMs())) return _currentQuote->priceLabel();
  const auto m = chosen();
  if (m && m->billingKind == QLatin1String("subscription")) return QStringLiteral("Без доплаты по подписке");
  if (m && m->isIncluded()) return QStringLiteral("Без доплаты · на сервере");
  if (m && m->isFree()) return QStringLiteral("Бесплатно");
  return _quoting ? QStringLiteral("Рассчитываю всё задание…") : QStringLiteral("Точный расчёт перед отправкой");
}

std::optional<double> MediaComposer::estimate() const {
  if (!_currentQuote || !_currentQuote->fresh(_clock->epochMs())) return std::nullopt;
  return _currentQuote->estimateUsd;
}

std::optional<QString> MediaComposer::blocked(bool audio, bool picture, bool video) const {
  if (!active()) return std::nullopt;
  if (uncertain()) return kDoubleCharge;
  const auto m = mode();
  if (!m) return _catalogLoaded ? QStringLiteral("Режим пока недоступен") : QStringLiteral("Загружаю модели");
  if (isPhotoDialog() || isVideoDialog() || isAudioDialog()) return std::nullopt;
  const Json p = profile();
  const bool anyFlag = audio || picture || video;
  const bool hasSource = source().has_value();
  if (songWriting()) {
    if (anyFlag || !files().empty() || hasSource)
      return QStringLiteral("Слова песни пишутся по тексту: уберите файлы из этого режима");
    if (!jsonNonEmpty(p, "text_model")) return QStringLiteral("Выберите автора слов или вставьте свои в «Слова песни»");
    return std::nullopt;
  }
  if (m->id == QLatin1String("audio.song") && jsTrim(lyrics()).isEmpty()) return QStringLiteral("Добавьте слова песни");
  const auto c = chosen();
  if (!c || !c->ready) return c && !c->why.isEmpty() ? c->why : QStringLiteral("Выберите доступную модель");
  if (kind() == QLatin1String("audio") && m->id != QLatin1String("audio.transcribe") && (hasSource || anyFlag))
    return QStringLiteral("Этот сценарий не использует файлы — уберите их или выберите расшифровку");
  if (sources().empty()) {
    if (m->needs == QLatin1String("image") && !picture) return QStringLiteral("Приложите фото");
    if (m->needs == QLatin1String("video") && !video) return QStringLiteral("Приложите видео");
    if (m->needs == QLatin1String("audio") && !audio && !video) return QStringLiteral("Приложите аудио или видео");
  }
  return std::nullopt;
}

// ---- Submission markers ------------------------------------------------------------------

MediaComposer::SpacePtr MediaComposer::_spaceFor(const QString& key) {
  if (SpacePtr found = _spaceAt(key)) return found;
  auto made = std::make_shared<Space>();
  _spaces.emplace_back(key, made);
  return made;
}

void MediaComposer::armSubmission(const QString& chatId, const Json& body) {
  _spaceFor(chatId)->uncertain = copyOf(body);
  if (hooks.armed) hooks.armed(chatId);
  _notify();
}

void MediaComposer::settleSubmission(const QString& chatId, const QString& submissionId) {
  if (SpacePtr space = _spaceAt(chatId); space && space->uncertain.is_object() &&
                                         jsonMemberText(space->uncertain, "id") == submissionId)
    space->uncertain = Json();
  _notify();
}

bool MediaComposer::uncertainIn(const QString& chatId) const {
  const SpacePtr space = _spaceAt(chatId);
  return space && space->uncertain.is_object();
}

QCoro::Task<> MediaComposer::recoverSubmission() {
  if (_disposed || !_thread || _thread->startsWith(QLatin1String("new:"))) co_return;
  const QString chat = *_thread;
  const SpacePtr space = _spaceAt(chat);
  if (!space || !space->uncertain.is_object()) co_return;
  auto api = _apiRef();
  if (!api) co_return;
  auto self = shared_from_this();
  const QString id = jsonMemberText(space->uncertain, "id");
  bool found = false;
  try {
    auto call = MediaApi::of(api).submission(chat, id);
    co_await std::move(call);
    found = true;
  } catch (...) {
    // Not known yet, or no answer: the marker stays.
    logDropped(lcArea(), "looking up a media submission");
  }
  if (_disposed) co_return;
  if (found) {
    settleSubmission(chat, id);
    _quoteError = QStringLiteral("Задание принято. Его результат — в истории чата");
    _notify();
    if (hooks.afterSubmit) {
      try {
        auto after = hooks.afterSubmit(chat);
        co_await std::move(after);
      } catch (...) {
        logDropped(lcArea(), "refreshing the chat after a found submission");
      }
    }
  } else {
    _quoteError = QStringLiteral("Подтверждения ещё нет. Новая генерация не запускалась; проверьте позже");
  }
  _notify();
}

QCoro::Task<> MediaComposer::allowSeparateSubmission() {
  if (_disposed || !_thread) co_return;
  auto self = shared_from_this();
  const QString chat = *_thread;
  if (SpacePtr space = _spaceAt(chat)) space->uncertain = Json();
  _quoteError = QStringLiteral("Следующая отправка будет новым заданием");
  _notify();
  if (!hooks.afterSubmit) co_return;
  try {
    auto after = hooks.afterSubmit(chat);
    co_await std::move(after);
  } catch (...) {
    logDropped(lcArea(), "refreshing the chat after freeing it");
  }
}

void MediaComposer::armRepeat(const QString& chatId, const QString& key, const Json& request) {
  _spaceFor(chatId)->repeats[key.toStdString()] = copyOf(request);
}

void MediaComposer::settleRepeat(const QString& chatId, const QString& key) {
  if (SpacePtr space = _spaceAt(chatId); space && space->repeats.is_object()) space->repeats.erase(key.toStdString());
}

std::optional<Json> MediaComposer::repeatRequest(const QString& chatId, const QString& key) const {
  const SpacePtr space = _spaceAt(chatId);
  if (!space || !space->repeats.is_object()) return std::nullopt;
  const Json* found = jsonFind(space->repeats, key.toStdString().c_str());
  if (!found) return std::nullopt;
  return copyOf(*found);
}

void MediaComposer::restoreMarkers(const Json& saved) {
  if (!saved.is_object()) return;
  int taken = 0;
  for (auto it = saved.begin(); it != saved.end() && taken < kMaxRestoredSpaces; ++it) {
    const Json& entry = it.value();
    if (!entry.is_object() || it.key().empty() || it.key().size() > 512) continue;
    const QString key = QString::fromStdString(it.key());
    const Json* uncertain = jsonFind(entry, "uncertain");
    const bool hasUncertain = uncertain && uncertain->is_object() && !jsonMemberText(*uncertain, "id").isEmpty() &&
                              uncertain->dump().size() <= kMaxMarkerBytes;
    Json repeats = Json::object();
    if (const Json* r = jsonFind(entry, "repeats"); r && r->is_object())
      for (auto e = r->begin(); e != r->end() && int(repeats.size()) < kMaxRepeats; ++e)
        if (e.value().is_object() && !e.key().empty() && e.key().size() <= 512 &&
            e.value().dump().size() <= kMaxMarkerBytes)
          repeats[e.key()] = e.value();
    if (!hasUncertain && repeats.empty()) continue;
    SpacePtr space = _spaceFor(key);
    ++taken;
    // What this run armed since is newer.
    if (hasUncertain && !space->uncertain.is_object()) space->uncertain = copyOf(*uncertain);
    for (auto e = repeats.begin(); e != repeats.end(); ++e)
      if (!space->repeats.contains(e.key())) space->repeats[e.key()] = e.value();
  }
  _notify();
}

// ---- Past requests ---------------------------------------------------------------------------

bool MediaComposer::restoreRequest(const Json& request, const QString& chatKey) {
  if (!request.is_object() || !_catalog) return false;
  const auto m = _catalog->mode(jsonMemberText(request, "mode"));
  if (!m) return false;
  // `pick` asks the chat's guard.
  const QString withModel = jsonNonEmpty(request, "model").value_or(QStringLiteral("auto"));
  if (!pick(SendingFace(), *m, chatKey, std::nullopt, withModel)) return false;
  SpacePtr space = _space();
  if (const Json* files = jsonFind(request, "files"); files && files->is_array())
    for (const Json& f : *files)
      if (f.is_object() && f.contains("id") && !f["id"].is_null())
        space->files[jsonTextForm(f["id"]).toStdString()] = copyOf(f);
  Json patch = Json::object();
  if (!request.contains("draft") && jsonFind(request, "text") && request["text"].is_string())
    patch["draft"] = request["text"];
  for (const char* k : {"draft", "attachments", "source"})
    if (request.contains(k)) patch[k] = request[k];
  Json options = jsonIsMap(request, "options") ? request["options"] : Json::object();
  const Json given = options;
  options.erase("lyrics");
  options.erase("style");
  // Keys of the task's defaults that the request lacks go.
  const Json now = this->options();
  for (auto it = now.begin(); it != now.end(); ++it)
    if (!options.contains(it.key())) options[it.key()] = Json();
  patch["options"] = std::move(options);
  if (m->id == QLatin1String("audio.song")) {
    patch["lyrics"] = jsonValue(jsonMemberText(given, "lyrics"));
    patch["stage"] = "render";
  }
  if (m->kind == QLatin1String("audio")) patch["style"] = jsonValue(jsonMemberText(given, "style"));
  _edit(patch, false);
  ++_generation;
  _notify();
  return true;
}

bool MediaComposer::hasRequestDraftConflict(const Json& request, const QString& chatKey) const {
  if (!request.is_object() || !_catalog) return false;
  const auto m = _catalog->mode(jsonMemberText(request, "mode"));
  if (!m) return false;
  const SpacePtr space = _spaceAt(chatKey);
  if (!space) return false;
  const Json p = _profileIn(*space, m->kind);
  for (const char* k : {"draft", "lyrics", "style"})
    if (!jsTrim(jsonMemberText(p, k)).isEmpty()) return true;
  if (const Json* a = jsonFind(p, "attachments"); a && a->is_array() && !a->empty()) return true;
  return jsonPresent(p, "source");
}
