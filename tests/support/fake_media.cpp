#include "fake_media.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fake_reply.h"

namespace vtest {

namespace {

std::string nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString(); }

FakeJson model(const char* id, const char* title, const char* gateway, const char* priceText, const char* billing,
               bool ready, FakeJson tags = FakeJson::array(), FakeJson estimate = nullptr,
               FakeJson capabilities = FakeJson::object()) {
  return {{"id", id},
          {"title", title},
          {"gateway", gateway},
          {"price_text", priceText},
          {"billing_kind", billing},
          {"ready", ready},
          {"tags", tags},
          {"estimate_usd", estimate},
          {"capabilities", capabilities}};
}

FakeJson mode(const char* id, const char* title, const char* icon, const char* byDefault, const char* recommended,
              FakeJson models, FakeJson options = FakeJson::object()) {
  const std::string kind = std::string(id).substr(0, std::string(id).find('.'));
  FakeJson m{{"id", id},           {"kind", kind},       {"title", title},  {"icon", icon},
             {"default", byDefault}, {"options", options}, {"models", models}};
  if (*recommended) m["recommended_model"] = recommended;
  // Tasks that change an input say which.
  const std::string task = id;
  if (task == "image.edit" || task == "image.style" || task == "video.animate") m["needs"] = "image";
  if (task == "video.extend" || task == "video.edit") m["needs"] = "video";
  return m;
}

// The checks of a PNG's chunks and of its stored zlib stream.
unsigned crc32Of(const std::string& data) {
  unsigned c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

std::string be32(unsigned v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string chunk(const std::string& type, const std::string& data) {
  return be32(unsigned(data.size())) + type + data + be32(crc32Of(type + data));
}

// Merges one partial profile into a stored one: null removes a key, an
// "options" map merges option by option.
void mergeProfile(FakeJson& stored, const FakeJson& partial) {
  if (!stored.is_object()) stored = FakeJson::object();
  for (auto it = partial.begin(); it != partial.end(); ++it) {
    if (it.value().is_null()) {
      stored.erase(it.key());
    } else if (it.key() == "options" && it.value().is_object()) {
      FakeJson& options = stored["options"];
      if (!options.is_object()) options = FakeJson::object();
      for (auto o = it.value().begin(); o != it.value().end(); ++o) {
        if (o.value().is_null())
          options.erase(o.key());
        else
          options[o.key()] = o.value();
      }
    } else {
      stored[it.key()] = it.value();
    }
  }
}

}  // namespace

std::string FakeMedia::demoPng(int w, int h, unsigned seed) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';
    for (int x = 0; x < w; ++x) {
      raw += char((x * 255 / std::max(1, w - 1) + seed * 40) & 0xff);
      raw += char((y * 255 / std::max(1, h - 1) + seed * 90) & 0xff);
      raw += char((160 + seed * 25) & 0xff);
    }
  }
  // zlib with stored blocks of at most 65535 bytes.
  std::string z("\x78\x01", 2);
  for (std::size_t at = 0;; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    z += char(last ? 1 : 0);
    z += char(n & 0xff);
    z += char((n >> 8) & 0xff);
    z += char(~n & 0xff);
    z += char((~n >> 8) & 0xff);
    z += raw.substr(at, n);
    if (last) break;
  }
  unsigned a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  z += be32((b << 16) | a);
  const std::string ihdr = be32(unsigned(w)) + be32(unsigned(h)) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

FakeJson FakeMedia::demoCatalogue() {
  const FakeJson pictures{{"res", {"1024", "1536"}}, {"aspects", {"1:1", "3:2", "2:3"}}, {"refs", 4}, {"nmax", 4}};
  const FakeJson clips{{"dur", {5, 10}},   {"res", {"720p", "1080p"}}, {"aspects", {"16:9", "9:16"}},
                       {"audio", true},    {"has_last_frame", true},   {"can_extend", true}};
  // Priced per picture: four of them cost more than is spent unasked.
  FakeJson imagen = model("imagen:4", "Imagen 4", "openrouter", "$0,30 за картинку", "api", true,
                          FakeJson::array(), 0.3, pictures);
  FakeJson seedream = model("seedream:4", "Seedream 4", "openrouter", "", "api", false);
  seedream["why"] = "Недоступна в вашем регионе";
  FakeJson modes = FakeJson::array();
  modes.push_back(mode("image.create", "Создать изображение", "image", "auto", "chatgpt:gpt-image",
                       FakeJson::array({model("chatgpt:gpt-image", "GPT Image", "chatgpt", "", "subscription", true,
                                              FakeJson::array(), nullptr, pictures),
                                        model("flux:schnell", "FLUX Schnell", "openrouter", "$0,02 за картинку", "api", true,
                                              FakeJson::array(), 0.02, pictures),
                                        imagen,
                                        model("sd:local", "Stable Diffusion на сервере", "local", "", "included",
                                              false),
                                        model("gemini:nano-banana", "Nano Banana", "openrouter", "$0,04 за картинку",
                                              "api", true, FakeJson::array({"top", "fast"}), 0.04, pictures),
                                        model("recraft:v3", "Recraft V3", "openrouter", "$0,04 за картинку", "api",
                                              true, FakeJson::array({"design", "text"}), 0.04,
                                              {{"res", {"1K", "2K"}}, {"aspects", {"1:1", "16:9"}}, {"nmax", 2}}),
                                        seedream,
                                        model("ideogram:3", "Ideogram 3", "openrouter", "$0,06 за картинку", "api",
                                              true, FakeJson::array({"design", "text"}), 0.06,
                                              {{"res", {"1K", "2K"}},
                                               {"aspects", {"1:1", "4:5", "16:9", "9:16"}},
                                               {"nmax", 3},
                                               {"refs", 0},
                                               {"transparent", true}})}),
                       {{"aspect", {"1:1", "3:2", "2:3"}}, {"n", {1, 2, 4}}}));
  modes.push_back(mode("image.edit", "Изменить фото", "wand-sparkles", "chatgpt:gpt-image", "",
                       FakeJson::array({model("chatgpt:gpt-image", "GPT Image", "chatgpt", "", "subscription", true,
                                              FakeJson::array(), nullptr, pictures),
                                        model("rembg:local", "Вырезка фона", "local", "", "included", true,
                                              FakeJson::array({"free"}), 0)})));
  // Style transfer: twelve ready models, more than the card's menu shows.
  FakeJson styles = FakeJson::array();
  const struct {
    const char *id, *title, *price;
    double usd;
  } kStyles[] = {{"engrave-2", "Engrave 2", "$0,05 за картинку", 0.05}, {"ink-wash", "Ink Wash", "$0,04 за картинку", 0.04},
                 {"oil-xl", "Oil XL", "$0,08 за картинку", 0.08},       {"pastel", "Pastel", "$0,03 за картинку", 0.03},
                 {"comic-pro", "Comic Pro", "$0,06 за картинку", 0.06}, {"mosaic", "Mosaic", "$0,02 за картинку", 0.02},
                 {"pixel-art", "Pixel Art", "$0,01 за картинку", 0.01}, {"neon", "Neon Glow", "$0,07 за картинку", 0.07},
                 {"sketch", "Sketch", "", 0.0},                          {"ghibli-like", "Anime Soft", "$0,09 за картинку", 0.09},
                 {"woodcut", "Woodcut", "$0,05 за картинку", 0.05},     {"vangogh", "Brushwork", "$0,12 за картинку", 0.12}};
  for (const auto& st : kStyles)
    styles.push_back(model((std::string("openrouter:") + st.id).c_str(), st.title, "openrouter", st.price, "api", true,
                           std::string(st.id) == "sketch" ? FakeJson::array({"free"}) : FakeJson::array(), st.usd,
                           {{"refs", 1}}));
  modes.push_back(mode("image.style", "Стиль по образцу", "palette", "openrouter:engrave-2", "", styles));
  modes.push_back(mode("video.text", "Видео по описанию", "film", "auto", "kling:2.1",
                       FakeJson::array({model("kling:2.1", "Kling 2.1", "openrouter", "$0,35 за 5 с", "api", true,
                                              FakeJson::array(), 0.35, clips),
                                        model("runway:gen4", "Gen-4", "openrouter", "", "api", false),
                                        // Always with sound, five lengths: its duration chip opens a sheet.
                                        model("veo:3", "Veo 3", "openrouter", "$0,75 за ролик", "api", true,
                                              FakeJson::array({"top", "audio"}), 0.75,
                                              {{"dur", {4, 5, 6, 8, 10}},
                                               {"res", {"720p", "1080p"}},
                                               {"aspects", {"16:9", "9:16"}},
                                               {"always_audio", true}}),
                                        // Silent, with a start and an end frame.
                                        model("hailuo:02", "Hailuo 02", "openrouter", "$0,27 за ролик", "api", true,
                                              FakeJson::array({"keyframes", "fast"}), 0.27,
                                              {{"dur", {6, 10}},
                                               {"res", {"768p", "1080p"}},
                                               {"audio", false},
                                               {"has_last_frame", true}})}),
                       {{"duration", {5, 10}}, {"resolution", {"720p", "1080p"}}}));
  modes.push_back(mode("video.animate", "Оживить фото", "clapperboard", "kling:2.1", "",
                       FakeJson::array({model("kling:2.1", "Kling 2.1", "openrouter", "$0,35 за 5 с", "api", true,
                                              FakeJson::array(), 0.35, clips)})));
  modes.push_back(mode("video.extend", "Продлить видео", "plus", "kling:2.1", "",
                       FakeJson::array({model("kling:2.1", "Kling 2.1", "openrouter", "$0,35 за 5 с", "api", true,
                                              FakeJson::array(), 0.35, clips)})));
  modes.push_back(mode("audio.song", "Песня", "music", "auto", "eleven:music",
                       FakeJson::array({model("eleven:music", "Eleven Music", "elevenlabs", "", "api", true,
                                              FakeJson::array(), 0.2)})));
  // Twenty voices: the voice sheet gets its search field.
  const FakeJson voices{"Анна",  "Борис",  "Вера",    "Глеб",   "Дарья", "Егор",  "Жанна", "Зоя",  "Иван", "Ксения",
                        "Лев",   "Мария",  "Никита",  "Ольга",  "Павел", "Рита",  "Семён", "Таня", "Ульяна", "Фёдор"};
  modes.push_back(mode("audio.speech", "Озвучка текста", "mic", "eleven:tts", "",
                       FakeJson::array({model("eleven:tts", "ElevenLabs TTS", "elevenlabs", "$0,01 за 100 знаков",
                                              "api", true, FakeJson::array(), 0.01,
                                              {{"voices", voices}, {"speed", true}})})));
  FakeJson transcribe = mode("audio.transcribe", "Расшифровка", "file-text", "whisper:large", "",
                             FakeJson::array({model("whisper:large", "Whisper Large", "openrouter", "", "api", true,
                                                    FakeJson::array(), 0.01, {{"timestamps", true}})}));
  transcribe["needs"] = "audio";
  modes.push_back(transcribe);
  modes.push_back(mode("video.edit", "Править видео", "scissors", "runway:aleph", "",
                       FakeJson::array({model("runway:aleph", "Runway Aleph", "openrouter", "$0,50 за ролик", "api",
                                              true, FakeJson::array(), 0.5, {{"video", true}, {"dur", {5, 10}}})})));
  modes.push_back(mode("audio.instrumental", "Инструментал", "headphones", "eleven:music", "",
                       FakeJson::array({model("eleven:music", "Eleven Music", "elevenlabs", "", "api", true,
                                              FakeJson::array(), 0.2)})));
  modes.push_back(mode("audio.effect", "Звуковой эффект", "volume-2", "eleven:sfx", "",
                       FakeJson::array({model("eleven:sfx", "ElevenLabs SFX", "elevenlabs", "$0,02 за эффект", "api",
                                              true, FakeJson::array(), 0.02)})));
  const FakeJson settings{{"auto_usd", 1},
                          {"day_usd", 20},
                          {"spent_today_usd", 0.42},
                          {"known_today_usd", 0.3},
                          {"reserved_today_usd", 0.12},
                          {"prefer_subscriptions", true},
                          {"defaults", {{"image.create", "auto"}}}};
  // Google's covers all three kinds; Grok's video waits for its /privacy mode.
  const FakeJson subscriptions = FakeJson::array(
      {{{"id", "gemini"}, {"title", "Google AI Ultra"}, {"connected", true}, {"photo_sub", true}, {"video_sub", true},
        {"audio_sub", true}},
       {{"id", "chatgpt"},
        {"title", "ChatGPT Plus"},
        {"connected", true},
        {"photo_sub", true},
        {"photo_note", "Картинки входят в подписку"}},
       {{"id", "grok"},
        {"title", "SuperGrok"},
        {"connected", true},
        {"photo_sub", true},
        {"video_sub", true},
        {"privacy", {{"zdr_active", true}, {"team_zero_data_retention", false}, {"can_toggle", true}}}},
       {{"id", "claude"}, {"title", "Claude Max"}, {"connected", false}}});
  return {{"modes", modes}, {"settings", settings}, {"subscriptions", subscriptions}};
}

FakeMedia::FakeMedia(FakeAuth& auth, FakeChats& chats)
    : _chats(chats), _catalogue(demoCatalogue().dump()), _settings(demoCatalogue()["settings"]) {
  serve(auth, kModes, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    Reply r;
    r.status = 200;
    r.body = _catalogue;
    r.contentType = "application/json";
    return r;
  });
  serve(auth, kVideoChat, [this](const RecordedRequest& req) {
    return dialog(kVideoChat, req, "Понял задачу. Предлагаю план: общий план, затем крупный, 8 секунд, мягкий свет.");
  });
  serve(auth, kPhotoChat, [this](const RecordedRequest& req) {
    return dialog(kPhotoChat, req, "Посмотрел. Предлагаю осветлить фон и добавить тёплый контровой свет.");
  });
  serve(auth, kAudioChat, [this](const RecordedRequest& req) {
    return dialog(kAudioChat, req, "Хорошая идея. Жанр — инди-поп, темп около 100 ударов в минуту.");
  });
  serve(auth, kLyrics, [this](const RecordedRequest& req) {
    return dialog(kLyrics, req, "Куплет:\nПо лужам бегут огни,\nИ город поёт со мной.\n\nПрипев:\nЛетим, пока горят огни!");
  });
  serve(auth, kEnhance, [this](const RecordedRequest& req) { return enhance(kEnhance, req); });
  serve(auth, kEnhanceNew, [this](const RecordedRequest& req) { return enhance(kEnhanceNew, req); });
  serve(auth, kSettings, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, _settings);
  });
  serve(auth, kSaveSettings, [this](const RecordedRequest& req) {
    FakeJson body = FakeJson::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return jsonReply(422, {{"detail", "bad_body"}});
    std::lock_guard lock(_mu);
    _bodies[kSaveSettings].push_back(body);
    for (const char* k : {"auto_usd", "day_usd", "prefer_subscriptions", "defaults"})
      if (body.contains(k)) _settings[k] = body[k];
    return jsonReply(200, _settings);
  });
  serve(auth, kWorkspace, [this](const RecordedRequest& req) { return jsonReply(200, workspace(pathSegment(req, 2))); });
  serve(auth, kSaveWorkspace, [this](const RecordedRequest& req) { return saveWorkspace(req); });
  serve(auth, kJob, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    const std::string id = pathSegment(req, 3);
    auto it = _jobs.find(id);
    if (it == _jobs.end()) return jsonReply(404, {{"detail", "not_found"}});
    advance(id);
    return jsonReply(200, it->second.record);
  });
  serve(auth, kJobFile, [this](const RecordedRequest& req) { return jobFile(req); });
  serve(auth, kQuote, [this](const RecordedRequest& req) { return quote(req); });
  serve(auth, kSubmit, [this](const RecordedRequest& req) { return submit(req); });
  serve(auth, kCancel, [this](const RecordedRequest& req) { return cancelJob(req); });
  serveRepeats(auth);
  serve(auth, kRecheck, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    auto it = _jobs.find(pathSegment(req, 3));
    if (it == _jobs.end()) return jsonReply(404, {{"detail", "not_found"}});
    FakeJson& job = it->second.record;
    if (!job["error"].is_object() || job["error"].value("code", "") != "outcome_unknown")
      return jsonReply(409, {{"detail", "media_recheck_unavailable"}});
    // The provider did finish: the job shows its results.
    _plans[job.value("id", "")].fails = false;
    _plans[job.value("id", "")].polls = _jobSteps;
    job["status"] = "running";
    job.erase("error");
    advance(job.value("id", ""));
    return jsonReply(200, it->second.record);
  });
  serve(auth, kSubmission, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    auto it = _submissions.find(pathSegment(req, 2) + "/" + pathSegment(req, 5));
    if (it == _submissions.end()) return jsonReply(404, {{"detail", "media_submission_unknown"}});
    return jsonReply(200, it->second);
  });
}

void FakeMedia::setSubmission(const std::string& chat, const std::string& id, FakeJson job) {
  std::lock_guard lock(_mu);
  _submissions[chat + "/" + id] = std::move(job);
}

void FakeMedia::answerNextEnhance(std::string body) {
  std::lock_guard lock(_mu);
  _enhanceNext.push_back(std::move(body));
}

void FakeMedia::setNow(std::optional<double> seconds) {
  std::lock_guard lock(_mu);
  _now = seconds;
}

Reply FakeMedia::quote(const RecordedRequest& req, bool record) {
  if (req.body.size() > 8 * 1024 * 1024) return jsonReply(413, {{"detail", "too_large"}});
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body["mode"].is_string())
    return jsonReply(422, {{"detail", "bad_body"}});
  std::lock_guard lock(_mu);
  if (record) {
    _bodies[kQuote].push_back(body);
    _chatIds[kQuote].push_back(pathSegment(req, 2));
  }
  const FakeJson catalogue = FakeJson::parse(_catalogue, nullptr, false);
  const FakeJson* task = nullptr;
  if (catalogue.is_object() && catalogue["modes"].is_array())
    for (const FakeJson& m : catalogue["modes"])
      if (m.is_object() && m.value("id", "") == body["mode"]) task = &m;
  if (!task) return jsonReply(422, {{"detail", "media_options"}});
  const std::string id = body["mode"];
  const FakeJson options = body["options"].is_object() ? body["options"] : FakeJson::object();
  const FakeJson count = options.value("n", FakeJson()), seconds = options.value("duration", FakeJson());
  const std::string text = body["text"].is_string() ? body["text"].get<std::string>() : "";
  const bool inputs = (body["attachments"].is_array() && !body["attachments"].empty()) ||
                      body["source"].is_object() || body["sources"].is_array();
  const std::string needs = task->value("needs", "none");
  if (needs == "image" && !inputs) return jsonReply(422, {{"detail", "media_needs_image"}});
  if (needs == "video" && !inputs) return jsonReply(422, {{"detail", "media_needs_video"}});
  if (id == "audio.song" && options.value("lyrics", "").find_first_not_of(" \n") == std::string::npos)
    return jsonReply(422, {{"detail", "media_lyrics"}, {"reason", "Добавьте слова песни в «Слова песни»"}});
  if (needs == "none" && (text.find_first_not_of(" \n") == std::string::npos || text.size() > 4000 * 4))
    return jsonReply(422, {{"detail", "media_text"}});
  // The model asked for, else the task's recommended or first ready one.
  std::string wanted = body["model"].is_string() ? body["model"].get<std::string>() : "auto";
  if (wanted == "auto") wanted = task->value("recommended_model", task->value("default", "auto"));
  const FakeJson* chosen = nullptr;
  const FakeJson models = task->value("models", FakeJson::array());
  if (models.is_array())
    for (const FakeJson& m : models)
      if (m.is_object() && (m.value("id", "") == wanted || (wanted == "auto" && !chosen && m.value("ready", false))))
        chosen = &m;
  if (!chosen) return jsonReply(422, {{"detail", "media_no_gateway"}});
  if (!chosen->value("ready", false))
    return jsonReply(409, {{"detail", "media_model_unavailable"}, {"reason", "Модель сейчас не подключена"}});
  // The price follows the options: pictures by count, clips by length, speech by text.
  const FakeJson unit = chosen->value("estimate_usd", FakeJson());
  FakeJson estimate = nullptr;
  FakeJson warnings = FakeJson::array();
  if (unit.is_number()) {
    double usd = unit.get<double>();
    if (count.is_number()) usd *= std::clamp(count.get<double>(), 1.0, 8.0);
    if (seconds.is_number()) usd *= std::clamp(seconds.get<double>(), 1.0, 60.0) / 5.0;
    if (options.value("resolution", "") == "1080p") usd *= 1.5;
    if (id == "audio.speech") usd *= std::max(1.0, double(text.size()) / 100.0);
    estimate = std::round(usd * 10000.0) / 10000.0;
    if (seconds.is_number() && seconds.get<double>() >= 10)
      warnings.push_back("Длинный ролик: цена за каждые 5 секунд");
  }
  const std::string billing = chosen->value("billing_kind", "api");
  // The fingerprint names this body: FNV-1a of its text.
  FakeJson keyed = body;
  keyed.erase("id");
  keyed.erase("quote_fingerprint");
  unsigned long long h = 1469598103934665603ULL;
  for (unsigned char c : keyed.dump()) h = (h ^ c) * 1099511628211ULL;
  char print[24];
  std::snprintf(print, sizeof print, "q-%016llx", h);
  const double now = _now ? *_now : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  FakeJson effective = options;
  effective.erase("lyrics");
  effective.erase("style");
  FakeJson answer{{"model", chosen->value("id", "")},
                  {"model_title", chosen->value("title", "")},
                  {"gateway", chosen->value("gateway", "")},
                  {"billing_kind", billing},
                  {"estimate_usd", estimate},
                  {"quote_fingerprint", print},
                  {"expires_at", now + 60},
                  {"effective", effective},
                  {"warnings", warnings},
                  {"notes", FakeJson::array()},
                  {"requires_confirmation", billing == "api" && estimate.is_number() && estimate.get<double>() > 1.0},
                  {"within_day_limit", true}};
  return jsonReply(200, answer);
}

FakeMedia::~FakeMedia() { releaseAll(); }

void FakeMedia::setCatalogue(FakeJson answer) {
  std::lock_guard lock(_mu);
  _catalogue = answer.dump();
}

void FakeMedia::setCatalogueText(std::string body) {
  std::lock_guard lock(_mu);
  _catalogue = std::move(body);
}

void FakeMedia::editCatalogue(const std::function<void(FakeJson&)>& edit) {
  std::lock_guard lock(_mu);
  FakeJson catalogue = FakeJson::parse(_catalogue, nullptr, false);
  if (!catalogue.is_object()) return;
  edit(catalogue);
  _catalogue = catalogue.dump();
}

std::vector<FakeJson> FakeMedia::bodies(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _bodies.find(route);
  return it == _bodies.end() ? std::vector<FakeJson>{} : it->second;
}

std::vector<std::string> FakeMedia::chatsOf(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _chatIds.find(route);
  return it == _chatIds.end() ? std::vector<std::string>{} : it->second;
}

Reply FakeMedia::dialog(const std::string& route, const RecordedRequest& req, const std::string& replyText) {
  const std::string chat = pathSegment(req, 2);
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body["id"].is_string() || !body["text"].is_string())
    return jsonReply(422, {{"detail", "bad_body"}});
  const std::string id = body["id"];
  {
    std::lock_guard lock(_mu);
    _bodies[route].push_back(body);
    _chatIds[route].push_back(chat);
    if (auto it = _answers.find(id); it != _answers.end()) return jsonReply(200, it->second);
  }
  FakeJson message, reply;
  const std::string now = nowText();
  const bool known = _chats.changeChat(chat, [&](FakeChat& c) {
    const long long seq = c.messages.empty() ? 1 : c.messages.back().value("seq", 0LL) + 1;
    message = {{"id", id},   {"thread_id", chat}, {"role", "user"},
               {"text", body["text"]}, {"seq", seq},     {"created_at", now}};
    if (body.contains("reply_to_id")) message["reply_to_id"] = body["reply_to_id"];
    reply = {{"id", "r-" + id}, {"thread_id", chat}, {"role", "assistant"},
             {"text", replyText}, {"seq", seq + 1},  {"created_at", now}};
    c.messages.push_back(message);
    c.messages.push_back(reply);
    c.updatedAt = now;
  });
  if (!known) return jsonReply(404, {{"detail", "not_found"}});
  FakeJson answer{{"message", message}, {"reply", reply}};
  std::lock_guard lock(_mu);
  _answers[id] = answer;
  return jsonReply(200, answer);
}

Reply FakeMedia::enhance(const std::string& route, const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body["text"].is_string())
    return jsonReply(422, {{"detail", "bad_body"}});
  {
    std::lock_guard lock(_mu);
    _bodies[route].push_back(body);
    _chatIds[route].push_back(route == kEnhance ? pathSegment(req, 2) : std::string());
    if (!_enhanceNext.empty()) {
      Reply r;
      r.status = 200;
      r.body = _enhanceNext.front();
      r.contentType = "application/json";
      _enhanceNext.erase(_enhanceNext.begin());
      return r;
    }
  }
  const std::string text = body["text"];
  const std::string task = body["mode"].is_string() ? body["mode"].get<std::string>() : "image.create";
  // A song's words come back with a chorus and a style, the field stays as it was.
  if (task == "audio.song")
    return jsonReply(200, {{"prompt", ""},
                           {"suggested_lyrics", text + "\n\nПрипев:\nИ снова в небо, снова в путь!"},
                           {"suggested_style", "инди-поп, 100 BPM"},
                           {"summary_ru", "Добавлен припев и стиль"},
                           {"model", body["model"].is_string() ? body["model"] : FakeJson("auto")},
                           {"suggested_options", FakeJson::object()}});
  FakeJson suggested = FakeJson::object();
  if (task.rfind("video.", 0) == 0)
    suggested = {{"aspect", "16:9"}, {"camera_motion", "dolly_in"}};
  else if (task == "audio.speech")
    suggested = {{"style_preset", "narrator"}};
  else if (task.rfind("image.", 0) == 0)
    suggested = {{"aspect", "3:2"}, {"style_preset", "photo"}};
  return jsonReply(200, {{"prompt", text + ", мягкий свет, высокая детализация"},
                         {"summary_ru", "Уточнены свет и детали"},
                         {"model", body["model"].is_string() ? body["model"] : FakeJson("auto")},
                         {"suggested_options", suggested}});
}

FakeJson FakeMedia::workspace(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _workspaces.find(chat);
  if (it != _workspaces.end()) return it->second;
  return {{"revision", 0}, {"active", "text"}, {"profiles", FakeJson::object()}, {"attachments", FakeJson::array()}};
}

void FakeMedia::setWorkspace(const std::string& chat, FakeJson document) {
  std::lock_guard lock(_mu);
  _workspaces[chat] = std::move(document);
}

void FakeMedia::mergeWorkspace(const std::string& chat, const FakeJson& change) {
  auto it = _workspaces.find(chat);
  if (it == _workspaces.end())
    it = _workspaces
             .emplace(chat, FakeJson{{"revision", 0},
                                     {"active", "text"},
                                     {"profiles", FakeJson::object()},
                                     {"attachments", FakeJson::array()}})
             .first;
  FakeJson& doc = it->second;
  if (change.contains("active") && change["active"].is_string()) doc["active"] = change["active"];
  if (change.contains("profiles") && change["profiles"].is_object())
    for (auto p = change["profiles"].begin(); p != change["profiles"].end(); ++p)
      if (p.value().is_object()) mergeProfile(doc["profiles"][p.key()], p.value());
  doc["revision"] = doc.value("revision", 0LL) + 1;
}

bool FakeMedia::editWorkspace(const std::string& chat, const FakeJson& change, std::string* why) {
  if (!change.is_object() || (change.contains("profiles") && !change["profiles"].is_object())) {
    if (why) *why = "a JSON object with \"active\" and/or \"profiles\" (kind → partial profile)";
    return false;
  }
  std::lock_guard lock(_mu);
  mergeWorkspace(chat, change);
  return true;
}

Reply FakeMedia::saveWorkspace(const RecordedRequest& req) {
  if (req.body.size() > 1024 * 1024) return jsonReply(413, {{"detail", "too_large"}});
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body["expected_revision"].is_number_integer())
    return jsonReply(422, {{"detail", "bad_body"}});
  const std::string chat = pathSegment(req, 2);
  std::lock_guard lock(_mu);
  _bodies[kSaveWorkspace].push_back(body);
  _chatIds[kSaveWorkspace].push_back(chat);
  auto it = _workspaces.find(chat);
  const long long revision = it == _workspaces.end() ? 0 : it->second.value("revision", 0LL);
  if (body["expected_revision"].get<long long>() != revision)
    return jsonReply(409, {{"detail", "media_workspace_changed"}});
  mergeWorkspace(chat, body);
  return jsonReply(200, _workspaces[chat]);
}

void FakeMedia::setJob(const std::string& id, Job job) {
  std::lock_guard lock(_mu);
  _jobs[id] = std::move(job);
}

Reply FakeMedia::jobFile(const RecordedRequest& req) {
  const std::string id = pathSegment(req, 3);
  const std::string n = pathSegment(req, 5);
  const bool preview = req.query.find("preview=1") != std::string::npos;
  std::lock_guard lock(_mu);
  auto it = _jobs.find(id);
  if (it == _jobs.end() || n.empty() || n.find_first_not_of("0123456789") != std::string::npos || n.size() > 4)
    return jsonReply(404, {{"detail", "not_found"}});
  const std::size_t i = std::size_t(std::stoi(n));
  const Job& job = it->second;
  if (i >= job.files.size()) return jsonReply(404, {{"detail", "not_found"}});
  if (preview && (job.previewsMissing || i >= job.previews.size())) return jsonReply(404, {{"detail", "no_preview"}});
  Reply r;
  r.status = 200;
  r.ranged = true;
  const FakeJson* files = job.record.contains("files") ? &job.record["files"] : nullptr;
  r.contentType = files && i < files->size() ? (*files)[i].value("mime", "application/octet-stream")
                                             : "application/octet-stream";
  if (preview) r.contentType = "image/png";
  r.sharedBody = std::make_shared<const std::string>(preview ? job.previews[i] : job.files[i]);
  return r;
}

void FakeMedia::seedDemoJobs() {
  auto file = [](const std::string& job, int n, const char* mime, const char* name, int w, int h,
                 std::size_t size) {
    return FakeJson{{"n", n},
                    {"url", "/v1/media/jobs/" + job + "/files/" + std::to_string(n)},
                    {"mime", mime},
                    {"name", name},
                    {"width", w},
                    {"height", h},
                    {"size", size}};
  };
  auto pictureJob = [&](const std::string& id, const char* prompt, int count, bool previews, unsigned seed) {
    Job job;
    FakeJson files = FakeJson::array();
    for (int n = 0; n < count; ++n) {
      job.files.push_back(demoPng(512, 384, seed + unsigned(n)));
      if (previews) job.previews.push_back(demoPng(128, 96, seed + unsigned(n)));
      files.push_back(file(id, n, "image/png", ("kartinka-" + std::to_string(n + 1) + ".png").c_str(), 512, 384,
                           job.files.back().size()));
    }
    job.previewsMissing = !previews;
    job.record = {{"id", id},
                  {"thread_id", "c1"},
                  {"mode", "image.create"},
                  {"kind", "image"},
                  {"title", "Картинка"},
                  {"status", "done"},
                  {"progress", 100},
                  {"gateway", "openrouter"},
                  {"model", "flux:schnell"},
                  {"model_title", "FLUX Schnell"},
                  {"prompt", prompt},
                  {"estimate_usd", 0.02 * count},
                  {"cost_usd", 0.02 * count},
                  {"files", files},
                  {"tried", FakeJson::array({{{"gateway", "openrouter"}, {"ok", true}}})},
                  {"request", {{"mode", "image.create"}, {"model", "flux:schnell"}, {"prompt", prompt}}}};
    setJob(id, std::move(job));
  };
  pictureJob("job-lighthouse", "Маяк на скале в тумане, акварель", 2, true, 1);
  pictureJob("job-fox", "Рыжая лиса в осеннем лесу", 1, false, 4);
  Job running;
  running.record = {{"id", "job-river"}, {"thread_id", "c1"}, {"mode", "video.text"}, {"kind", "video"},
                    {"title", "Видео"},  {"status", "running"}, {"progress", 40},    {"model", "kling:2.1"},
                    {"prompt", "Река на рассвете, дрон медленно летит над водой"}};
  setJob("job-river", std::move(running));
}

}  // namespace vtest
