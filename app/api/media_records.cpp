#include "api/media_records.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/js_text.h"

namespace {

// Bounds of the lists a hostile answer may send.
constexpr size_t kMaxModes = 300;
constexpr size_t kMaxModels = 200;
constexpr size_t kMaxSubscriptions = 64;
constexpr size_t kMaxFiles = 200;
constexpr size_t kMaxTried = 64;
constexpr size_t kMaxWords = 50000;
constexpr size_t kMaxBars = 4096;
constexpr size_t kMaxTexts = 256;
// Milliseconds a time may lie from the epoch (JavaScript's range of dates).
constexpr double kMaxTimeMs = 8.64e15;

// The text form of a present, non-null member; else `def`.
QString textOf(const Json& j, const char* key, const QString& def = QString()) {
  const Json* v = jsonFind(j, key);
  if (!v || v->is_null()) return def;
  return jsonTextForm(*v);
}

std::optional<double> numOf(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v ? mediaNumber(*v) : std::nullopt;
}

// A number made whole, or none; values beyond qint64 count as none.
std::optional<qint64> wholeOf(const Json& j, const char* key) {
  const auto d = numOf(j, key);
  if (!d || std::fabs(*d) > 9.0e18) return std::nullopt;
  return qint64(std::trunc(*d));
}

bool trueOnly(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && v->is_boolean() && v->get<bool>();
}

bool unlessFalse(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return !(v && v->is_boolean() && !v->get<bool>());
}

Json mapOf(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && v->is_object() ? *v : Json::object();
}

// The list under `key`: none when absent or null, FormatError when no list.
const Json* listOf(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_array()) throw FormatError(std::string("media: \"") + key + "\" is no list");
  return v;
}

template <class Record>
std::vector<Record> recordsOf(const Json& j, const char* key, size_t limit) {
  std::vector<Record> out;
  const Json* list = listOf(j, key);
  if (!list) return out;
  for (const Json& item : *list) {
    if (out.size() >= limit) break;
    if (item.is_object()) out.push_back(Record::fromJson(item));
  }
  return out;
}

QStringList textsOf(const Json& j, const char* key) {
  QStringList out;
  const Json* list = listOf(j, key);
  if (!list) return out;
  for (const Json& item : *list) {
    if (size_t(out.size()) >= kMaxTexts) break;
    out << jsonTextForm(item);
  }
  return out;
}

// A text list that is not a list reads empty (quotes' warnings and notes).
QStringList lenientTexts(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  if (!v || !v->is_array()) return {};
  return textsOf(j, key);
}

const QRegularExpression& numberPattern() {
  static const QRegularExpression re(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  return re;
}

}  // namespace

// ---- Numbers ----------------------------------------------------------------

Json mediaNum(const Json& v) {
  if (v.is_number()) {
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return Json();
    return v;
  }
  if (v.is_null()) return Json();
  const QString text = jsTrim(jsonTextForm(v));
  if (!numberPattern().match(text).hasMatch()) return Json();
  const bool whole = !text.contains(u'.') && !text.contains(u'e') && !text.contains(u'E');
  if (whole) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (ok) return Json(n);
  }
  bool ok = false;
  const double d = text.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return Json();
  return Json(d);
}

std::optional<double> mediaNumber(const Json& v) {
  const Json n = mediaNum(v);
  if (!n.is_number()) return std::nullopt;
  return n.get<double>();
}

// ---- The catalogue ------------------------------------------------------------

MediaModel MediaModel::fromJson(const Json& j) {
  MediaModel m;
  m.id = textOf(j, "id", QStringLiteral("null"));
  m.title = textOf(j, "title", m.id);
  m.gateway = textOf(j, "gateway");
  m.priceUsd = numOf(j, "price_usd");
  m.priceText = textOf(j, "price_text");
  m.ready = unlessFalse(j, "ready");
  m.why = textOf(j, "why");
  m.note = textOf(j, "note");
  m.capabilities = mapOf(j, "capabilities");
  m.effective = mapOf(j, "effective");
  m.estimateUsd = numOf(j, "estimate_usd");
  const bool subscribed = m.gateway == QLatin1String("chatgpt") || m.gateway == QLatin1String("gemini") ||
                          m.gateway == QLatin1String("grok");
  m.billingKind = textOf(j, "billing_kind", subscribed ? QStringLiteral("subscription") : QStringLiteral("api"));
  const Json* tags = jsonFind(j, "tags");
  if (tags && tags->is_array()) m.tags = textsOf(j, "tags");
  return m;
}

std::vector<int> MediaModel::durations() const {
  std::vector<int> out;
  const Json* list = listOf(capabilities, "dur");
  if (!list) return out;
  for (const Json& item : *list) {
    if (out.size() >= kMaxTexts) break;
    const auto d = mediaNumber(item);
    if (!d || *d <= 0 || *d > 1e9) continue;
    out.push_back(int(std::trunc(*d)));
  }
  return out;
}

QStringList MediaModel::resolutions() const { return textsOf(capabilities, "res"); }
QStringList MediaModel::aspects() const { return textsOf(capabilities, "aspects"); }
QStringList MediaModel::voices() const { return textsOf(capabilities, "voices"); }

int MediaModel::maxRefs() const {
  const auto d = numOf(capabilities, "refs");
  if (!d) return 0;
  return int(std::clamp(std::trunc(*d), -1e9, 1e9));
}

int MediaModel::maxVariants() const {
  const auto d = numOf(capabilities, "nmax");
  if (!d) return 1;
  return int(std::clamp(std::trunc(*d), 1.0, 10.0));
}

bool MediaModel::supportsAudio() const { return trueOnly(capabilities, "audio"); }
bool MediaModel::alwaysAudio() const { return trueOnly(capabilities, "always_audio"); }
bool MediaModel::supportsVideoRef() const { return trueOnly(capabilities, "video"); }
bool MediaModel::canExtend() const { return trueOnly(capabilities, "can_extend"); }
bool MediaModel::supportsInstructions() const { return trueOnly(capabilities, "instructions"); }
bool MediaModel::supportsSpeed() const { return trueOnly(capabilities, "speed"); }
bool MediaModel::supportsTimestamps() const { return trueOnly(capabilities, "timestamps"); }
bool MediaModel::supportsTransparent() const { return trueOnly(capabilities, "transparent"); }
bool MediaModel::hasLastFrame() const { return trueOnly(capabilities, "has_last_frame"); }

bool MediaModel::isIncluded() const { return billingKind == QLatin1String("included") || isLocal(); }

bool MediaModel::isFree() const {
  if (tags.contains(QStringLiteral("free"))) return true;
  if (billingKind == QLatin1String("subscription")) return false;
  return (estimateUsd && *estimateUsd == 0) || (priceUsd && *priceUsd == 0);
}

MediaMode MediaMode::fromJson(const Json& j) {
  MediaMode m;
  m.id = textOf(j, "id", QStringLiteral("null"));
  m.kind = textOf(j, "kind", QStringLiteral("image"));
  m.title = textOf(j, "title", m.id);
  m.hint = textOf(j, "hint");
  m.icon = textOf(j, "icon", QStringLiteral("sparkles"));
  m.needs = textOf(j, "needs", QStringLiteral("none"));
  m.options = mapOf(j, "options");
  m.models = recordsOf<MediaModel>(j, "models", kMaxModels);
  m.defaultModel = textOf(j, "default", QStringLiteral("auto"));
  if (const auto r = jsonNonEmpty(j, "recommended_model")) m.recommendedModel = *r;
  return m;
}

std::optional<MediaModel> MediaMode::modelOf(const QString& id) const {
  for (const MediaModel& m : models)
    if (m.id == id) return m;
  return std::nullopt;
}

std::optional<MediaModel> MediaMode::automatic() const {
  for (const MediaModel& m : models)
    if (m.ready) return m;
  return std::nullopt;
}

std::optional<MediaModel> MediaMode::byDefault() const {
  if (auto m = modelOf(defaultModel)) return m;
  return automatic();
}

std::optional<MediaModel> MediaMode::bestConcrete() const {
  if (defaultModel != QLatin1String("auto"))
    if (auto m = modelOf(defaultModel); m && m->ready) return m;
  if (recommendedModel)
    if (auto m = modelOf(*recommendedModel); m && m->ready) return m;
  return automatic();
}

bool MediaMode::ready() const { return automatic().has_value(); }

Json MediaMode::option(const QString& name) const {
  const Json* v = jsonFind(options, name.toUtf8().constData());
  return v && v->is_array() ? *v : Json::array();
}

MediaSubscriptionStatus MediaSubscriptionStatus::fromJson(const Json& j) {
  MediaSubscriptionStatus s;
  s.id = textOf(j, "id");
  s.title = textOf(j, "title", s.id);
  s.connected = trueOnly(j, "connected");
  s.photoSub = trueOnly(j, "photo_sub");
  s.videoSub = trueOnly(j, "video_sub");
  s.audioSub = trueOnly(j, "audio_sub");
  s.photoNote = textOf(j, "photo_note");
  s.videoNote = textOf(j, "video_note");
  s.audioNote = textOf(j, "audio_note");
  if (const Json* p = jsonFind(j, "privacy"); p && p->is_object()) {
    s.zdrActive = trueOnly(*p, "zdr_active");
    s.teamZdr = trueOnly(*p, "team_zero_data_retention");
    s.canToggle = trueOnly(*p, "can_toggle");
  }
  return s;
}

MediaSettings MediaSettings::fromJson(const Json& j) {
  MediaSettings s;
  if (!j.is_object()) return s;
  auto amount = [&j](const char* key, const Json& def) {
    const Json* v = jsonFind(j, key);
    const Json n = v ? mediaNum(*v) : Json();
    return n.is_number() ? n : def;
  };
  s.autoUsd = amount("auto_usd", 1);
  s.dayUsd = amount("day_usd", 20);
  s.spentTodayUsd = amount("spent_today_usd", 0);
  s.knownTodayUsd = amount("known_today_usd", 0);
  s.reservedTodayUsd = amount("reserved_today_usd", s.spentTodayUsd);
  s.preferSubscriptions = unlessFalse(j, "prefer_subscriptions");
  if (const Json* d = jsonFind(j, "defaults"); d && d->is_object()) {
    size_t count = 0;
    for (auto it = d->begin(); it != d->end() && count < kMaxModes; ++it, ++count)
      if (!it.value().is_null()) s.defaults[it.key()] = jsonTextForm(it.value()).toStdString();
  }
  return s;
}

Json MediaSettings::toJson() const {
  Json out = Json::object();
  out["auto_usd"] = autoUsd;
  out["day_usd"] = dayUsd;
  out["prefer_subscriptions"] = preferSubscriptions;
  out["defaults"] = defaults;
  return out;
}

MediaSettings MediaSettings::copyWith(const Changes& c) const {
  MediaSettings s = *this;
  if (c.autoUsd) s.autoUsd = *c.autoUsd;
  if (c.dayUsd) s.dayUsd = *c.dayUsd;
  if (c.preferSubscriptions) s.preferSubscriptions = *c.preferSubscriptions;
  if (c.defaults) s.defaults = *c.defaults;
  return s;
}

MediaCatalog MediaCatalog::fromJson(const Json& j) {
  MediaCatalog c;
  c.modes = recordsOf<MediaMode>(j, "modes", kMaxModes);
  c.settings = MediaSettings::fromJson(mapOf(j, "settings"));
  c.subscriptions = recordsOf<MediaSubscriptionStatus>(j, "subscriptions", kMaxSubscriptions);
  return c;
}

std::optional<MediaMode> MediaCatalog::mode(const QString& id) const {
  for (const MediaMode& m : modes)
    if (m.id == id) return m;
  return std::nullopt;
}

std::vector<MediaMode> MediaCatalog::tasks(const QString& kind) const {
  static const std::vector<std::pair<QString, QStringList>> order{
      {QStringLiteral("image"), {QStringLiteral("image.create"), QStringLiteral("image.edit")}},
      {QStringLiteral("video"), {QStringLiteral("video.text"), QStringLiteral("video.animate"), QStringLiteral("video.edit")}},
      {QStringLiteral("audio"),
       {QStringLiteral("audio.song"), QStringLiteral("audio.instrumental"), QStringLiteral("audio.speech"),
        QStringLiteral("audio.transcribe"), QStringLiteral("audio.effect")}},
  };
  std::vector<MediaMode> out;
  for (const auto& [k, ids] : order) {
    if (k != kind) continue;
    for (const QString& id : ids)
      if (auto m = mode(id)) out.push_back(std::move(*m));
  }
  return out;
}

QString gatewayName(const QString& gateway) {
  static const std::vector<std::pair<QString, QString>> names{
      {QStringLiteral("openrouter"), QStringLiteral("OpenRouter")},
      {QStringLiteral("chatgpt"), QStringLiteral("ChatGPT")},
      {QStringLiteral("orcarouter"), QStringLiteral("OrcaRouter")},
      {QStringLiteral("daduda"), QStringLiteral("Brenvik")},
      {QStringLiteral("elevenlabs"), QStringLiteral("ElevenLabs")},
      {QStringLiteral("local"), QStringLiteral("Velmora")},
      {QStringLiteral("gemini"), QStringLiteral("Google AI Ultra")},
      {QStringLiteral("grok"), QStringLiteral("SuperGrok")},
  };
  for (const auto& [id, name] : names)
    if (id == gateway) return name;
  return gateway;
}

// ---- Jobs and files -------------------------------------------------------------

MediaFile MediaFile::fromJson(const Json& j) {
  MediaFile f;
  f.n = wholeOf(j, "n").value_or(0);
  f.url = textOf(j, "url");
  f.previewUrl = textOf(j, "preview_url");
  f.mime = textOf(j, "mime");
  f.name = textOf(j, "name");
  f.width = wholeOf(j, "width");
  f.height = wholeOf(j, "height");
  f.size = wholeOf(j, "size");
  f.seconds = numOf(j, "seconds");
  if (const Json* bars = jsonFind(j, "bars"); bars && bars->is_array()) {
    std::vector<int> out;
    for (const Json& b : *bars) {
      if (out.size() >= kMaxBars) break;
      const double d = mediaNumber(b).value_or(0);
      out.push_back(int(std::clamp(std::trunc(d), 0.0, 31.0)));
    }
    f.bars = std::move(out);
  }
  return f;
}

Json MediaFile::toJson() const {
  Json out = Json::object();
  out["n"] = n;
  out["url"] = url.toStdString();
  if (!previewUrl.isEmpty()) out["preview_url"] = previewUrl.toStdString();
  out["mime"] = mime.toStdString();
  if (width) out["width"] = *width;
  if (height) out["height"] = *height;
  if (seconds) out["seconds"] = *seconds;
  if (size) out["size"] = *size;
  if (bars) out["bars"] = *bars;
  out["name"] = name.toStdString();
  return out;
}

QString MediaFile::effectivePreviewUrl() const {
  if (!previewUrl.isEmpty()) return previewUrl;
  if (!isAudio() && !url.isEmpty())
    return url + (url.contains(u'?') ? QLatin1String("&preview=1") : QLatin1String("?preview=1"));
  return url;
}

MediaJob MediaJob::fromJson(const Json& j) {
  MediaJob job;
  job.id = textOf(j, "id", QStringLiteral("null"));
  job.threadId = textOf(j, "thread_id");
  job.mode = textOf(j, "mode");
  job.kind = textOf(j, "kind", QStringLiteral("image"));
  job.title = textOf(j, "title");
  job.status = textOf(j, "status", QStringLiteral("queued"));
  job.progress = int(std::clamp(std::trunc(numOf(j, "progress").value_or(0)), 0.0, 100.0));
  job.gateway = textOf(j, "gateway");
  job.model = textOf(j, "model");
  job.modelTitle = textOf(j, "model_title");
  job.authorModel = textOf(j, "author_model");
  job.authorProvider = textOf(j, "author_provider");
  job.prompt = textOf(j, "prompt");
  job.estimateUsd = numOf(j, "estimate_usd");
  job.costUsd = numOf(j, "cost_usd");
  if (const Json* e = jsonFind(j, "error")) {
    if (e->is_object()) {
      job.error = textOf(*e, "text");
      job.errorCode = textOf(*e, "code");
    } else if (e->is_string()) {
      job.error = jsonQString(*e);
    }
  }
  job.files = recordsOf<MediaFile>(j, "files", kMaxFiles);
  if (const Json* tried = listOf(j, "tried"))
    for (const Json& t : *tried) {
      if (job.tried.size() >= kMaxTried) break;
      if (t.is_object()) job.tried.push_back(t);
    }
  job.request = mapOf(j, "request");
  if (const Json* t = jsonFind(j, "transcript"); t && t->is_string()) job.transcript = jsonQString(*t);
  if (const Json* w = jsonFind(j, "words"); w && w->is_array()) {
    Json words = Json::array();
    for (const Json& item : *w) {
      if (words.size() >= kMaxWords) break;
      if (item.is_object()) words.push_back(item);
    }
    job.words = std::move(words);
  }
  job.detectedLanguage = jsonNonEmpty(j, "detected_language");
  job.raw = j.is_object() ? j : Json::object();
  return job;
}

Json MediaJob::toJson() const {
  if (raw.is_object() && !raw.empty()) return raw;
  auto optNum = [](const std::optional<double>& v) { return v ? Json(*v) : Json(); };
  Json out = Json::object();
  out["id"] = id.toStdString();
  out["thread_id"] = threadId.toStdString();
  out["mode"] = mode.toStdString();
  out["kind"] = kind.toStdString();
  out["title"] = title.toStdString();
  out["status"] = status.toStdString();
  out["progress"] = progress;
  out["gateway"] = gateway.toStdString();
  out["model"] = model.toStdString();
  out["model_title"] = modelTitle.toStdString();
  out["author_model"] = authorModel.toStdString();
  out["author_provider"] = authorProvider.toStdString();
  out["prompt"] = prompt.toStdString();
  out["estimate_usd"] = optNum(estimateUsd);
  out["cost_usd"] = optNum(costUsd);
  Json list = Json::array();
  for (const MediaFile& f : files) list.push_back(f.toJson());
  out["files"] = std::move(list);
  out["tried"] = tried;
  out["request"] = request;
  if (transcript) out["transcript"] = transcript->toStdString();
  if (words) out["words"] = *words;
  if (detectedLanguage) out["detected_language"] = detectedLanguage->toStdString();
  return out;
}

// ---- Quotes ---------------------------------------------------------------------

MediaQuote MediaQuote::fromJson(const Json& j) {
  MediaQuote q;
  q.model = textOf(j, "model");
  q.modelTitle = textOf(j, "model_title");
  q.gateway = textOf(j, "gateway");
  q.billingKind = textOf(j, "billing_kind");
  q.priceText = textOf(j, "price_text");
  q.estimateUsd = numOf(j, "estimate_usd");
  q.quoteFingerprint = textOf(j, "quote_fingerprint");
  const double ms = numOf(j, "expires_at").value_or(0) * 1000;
  if (!std::isfinite(ms) || std::fabs(ms) > kMaxTimeMs) throw FormatError("media: \"expires_at\" out of range");
  q.expiresAtMs = qint64(std::trunc(ms));
  q.effective = mapOf(j, "effective");
  q.warnings = lenientTexts(j, "warnings");
  q.notes = lenientTexts(j, "notes");
  q.requiresConfirmation = trueOnly(j, "requires_confirmation");
  q.withinDayLimit = unlessFalse(j, "within_day_limit");
  return q;
}

bool MediaQuote::fresh(qint64 nowMs) const { return !quoteFingerprint.isEmpty() && expiresAtMs > nowMs + 5000; }

bool MediaQuote::fresh() const { return fresh(QDateTime::currentMSecsSinceEpoch()); }

QString MediaQuote::priceLabel() const {
  if (!priceText.isEmpty()) return priceText;
  if (billingKind == QLatin1String("included")) return QStringLiteral("Без доплаты · на сервере");
  if (billingKind == QLatin1String("subscription")) return QStringLiteral("Без доплаты по подписке");
  if (!estimateUsd) return QStringLiteral("Цена пока неизвестна");
  return mediaEstimate(estimateUsd) + QStringLiteral(" за всё задание");
}

bool MediaQuote::sameOffer(const MediaQuote& o) const {
  auto listText = [](const QStringList& l) {
    Json out = Json::array();
    for (const QString& s : l) out.push_back(s.toStdString());
    return out.dump();
  };
  return model == o.model && billingKind == o.billingKind && gateway == o.gateway && estimateUsd == o.estimateUsd &&
         effective.dump() == o.effective.dump() && listText(warnings) == listText(o.warnings);
}

// ---- Money --------------------------------------------------------------------

QString mediaMoneyText(std::optional<double> amount) {
  if (!amount || !std::isfinite(*amount)) return QStringLiteral("неизвестно");
  const double v = *amount;
  if (v <= 0) return QStringLiteral("$0");
  if (v < 0.0001) return QStringLiteral("<$0,0001");
  QString text;
  if (v >= 1) {
    text = QString::number(v, 'f', 2);
  } else {
    // Cents as money is written ("$0,30", as the price of a model reads);
    // finer amounts keep up to four decimals ("$0,015", "$0,0042").
    text = QString::number(v, 'f', 4);
    while (text.endsWith(u'0') && text.size() - text.indexOf(u'.') > 3) text.chop(1);
  }
  return QStringLiteral("$") + text.replace(u'.', u',');
}

QString mediaEstimate(std::optional<double> amount) {
  if (!amount) return QString();
  return QStringLiteral("≈") + mediaMoneyText(amount);
}
