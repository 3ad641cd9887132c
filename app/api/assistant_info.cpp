#include "api/assistant_info.h"

#include <cmath>

#include "api/api_error.h"
#include "core/failures.h"

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// The value's text form; `fallback` for absent or null.
QString textOf(const Json& obj, const char* key, const QString& fallback) {
  const Json* v = jsonFind(obj, key);
  if (!v || v->is_null()) return fallback;
  return jsonTextForm(*v);
}

std::optional<QString> textOrNone(const Json& obj, const char* key) { return jsonString(obj, key); }

bool onUnlessFalse(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  return !(v && v->is_boolean() && !v->get<bool>());
}

bool onWhenTrue(const Json& obj, const char* key) { return jsonTrue(obj, key); }

qint64 integerOf(const Json& obj, const char* key, qint64 fallback) {
  return jsonWhole(obj, key).value_or(fallback);
}

bool present(const Json& obj, const char* key) { return jsonFind(obj, key) != nullptr; }

// "id" as text; the empty text for absent or null.
QString plainText(const Json& obj, const char* key) { return textOf(obj, key, QString()); }

std::vector<LiveStyleOption> styleRows() {
  return {
      {"friend", q("Как с другом"), q("Живой разговор без официоза")},
      {"concise", q("Коротко и по делу"), q("Быстрые и ёмкие ответы")},
      {"warm", q("Спокойно и тепло"), q("Мягкая и бережная подача")},
      {"witty", q("С юмором и драйвом"), q("С лёгкой иронией и энергией")},
      {"calm", q("Деловой"), q("Чётко, сдержанно и по сути")},
  };
}

LiveVoiceOption voiceRow(const char* id, const char* label, bool female, const char* note) {
  return {QString::fromLatin1(id), QString::fromLatin1(label),
          female ? QStringLiteral("female") : QStringLiteral("male"), q(note)};
}

// The connected-account rules: (has, ready, mode).
struct Account {
  bool has = false, ready = false;
  std::optional<QString> mode;
};

Account accountOf(const Json& connected, const char* key) {
  Account a;
  const Json* v = jsonFind(connected, key);
  if (v && v->is_object()) {
    a.has = true;
    a.ready = jsonTrue(*v, "ready");
    a.mode = jsonString(*v, "mode");
  } else {
    a.ready = v && v->is_boolean() && v->get<bool>();
  }
  return a;
}

bool connectedFlag(const Json& connected, const Json& sources, const char* key) {
  const Json* v = jsonFind(connected, key);
  if (!v || v->is_null()) v = jsonFind(sources, key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

// ---- Shared readers ----------------------------------------------------------

QStringList assistantStrings(const Json& v) {
  QStringList out;
  if (!v.is_array()) return out;
  for (const Json& item : v)
    if (!item.is_null()) out << jsonTextForm(item);
  return out;
}

std::vector<Json> assistantMaps(const Json& v) {
  std::vector<Json> out;
  if (!v.is_array()) return out;
  for (const Json& item : v)
    if (item.is_object()) out.push_back(item);
  return out;
}

Json assistantMap(const Json& v) { return v.is_object() ? v : Json::object(); }

Json assistantMapAt(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  return v ? assistantMap(*v) : Json::object();
}

QString hhmm(int hours, int minutes) {
  return QStringLiteral("%1:%2").arg(hours, 2, 10, QLatin1Char('0')).arg(minutes, 2, 10, QLatin1Char('0'));
}

std::optional<int> clockMinutes(const QString& text) {
  const qsizetype colon = text.indexOf(u':');
  if (colon < 1 || colon > 2 || text.size() != colon + 3) return std::nullopt;
  int parts[2] = {0, 0};
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i == colon) continue;
    const QChar c = text[i];
    if (c < u'0' || c > u'9') return std::nullopt;
    int& p = parts[i < colon ? 0 : 1];
    p = p * 10 + (c.unicode() - u'0');
  }
  if (parts[0] > 23 || parts[1] > 59) return std::nullopt;
  return parts[0] * 60 + parts[1];
}

bool isAssistantDisabled(const std::exception_ptr& error) {
  const auto e = failureAs<ApiError>(error);
  return e && e->status == 403 && e->message == QLatin1String("assistant_disabled");
}

Json mergeSettings(const Json& base, const Json& patch) {
  Json out = base.is_object() ? base : Json::object();
  if (!patch.is_object()) return out;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    auto old = out.find(it.key());
    if (it->is_object() && old != out.end() && old->is_object())
      *old = mergeSettings(*old, *it);
    else
      out[it.key()] = *it;
  }
  return out;
}

QString normalizeAvatarKind(const Json& value) {
  static const QStringList kinds{"frog", "cat", "fox", "owl", "panda", "robot", "ghost", "orb"};
  if (value.is_string()) {
    const QString kind = QString::fromStdString(value.get<std::string>());
    if (kinds.contains(kind)) return kind;
  }
  return QStringLiteral("frog");
}

// ---- Option records ------------------------------------------------------------

LiveProviderOption LiveProviderOption::fromJson(const Json& v) {
  LiveProviderOption o;
  o.id = plainText(v, "id");
  o.label = textOf(v, "label", o.id);
  o.model = plainText(v, "model");
  o.ready = jsonTrue(v, "ready");
  o.source = jsonString(v, "source");
  return o;
}

Json LiveProviderOption::toJson() const {
  Json out{{"id", jsonValue(id)}, {"label", jsonValue(label)}, {"model", jsonValue(model)}, {"ready", ready}};
  if (source) out["source"] = jsonValue(*source);
  return out;
}

LiveVoiceOption LiveVoiceOption::fromJson(const Json& v) {
  LiveVoiceOption o;
  o.id = plainText(v, "id");
  o.label = textOf(v, "label", o.id);
  o.gender = plainText(v, "gender");
  o.note = plainText(v, "note");
  return o;
}

Json LiveVoiceOption::toJson() const {
  return {{"id", jsonValue(id)}, {"label", jsonValue(label)}, {"gender", jsonValue(gender)}, {"note", jsonValue(note)}};
}

LiveStyleOption LiveStyleOption::fromJson(const Json& v) {
  LiveStyleOption o;
  o.id = plainText(v, "id");
  o.label = textOf(v, "label", o.id);
  o.note = plainText(v, "note");
  return o;
}

Json LiveStyleOption::toJson() const {
  return {{"id", jsonValue(id)}, {"label", jsonValue(label)}, {"note", jsonValue(note)}};
}

AssistantMcpSource AssistantMcpSource::fromJson(const Json& v) {
  AssistantMcpSource s;
  s.server = plainText(v, "server");
  s.tool = plainText(v, "tool");
  s.label = plainText(v, "label");
  s.args = assistantMapAt(v, "args");
  return s;
}

Json AssistantMcpSource::toJson() const {
  return {{"server", jsonValue(server)}, {"tool", jsonValue(tool)}, {"args", args}, {"label", jsonValue(label)}};
}

const std::vector<std::pair<QString, std::vector<LiveVoiceOption>>>& defaultLiveVoices() {
  static const std::vector<std::pair<QString, std::vector<LiveVoiceOption>>> all{
      {"gemini",
       {voiceRow("aoede", "Aoede", true, "Женский · тёплый и выразительный"),
        voiceRow("kore", "Kore", true, "Женский · спокойный и ясный"),
        voiceRow("leda", "Leda", true, "Женский · мягкий и дружелюбный"),
        voiceRow("zephyr", "Zephyr", true, "Женский · лёгкий и живой"),
        voiceRow("puck", "Puck", false, "Мужской · энергичный и живой"),
        voiceRow("charon", "Charon", false, "Мужской · глубокий и уверенный"),
        voiceRow("fenrir", "Fenrir", false, "Мужской · яркий и собранный"),
        voiceRow("orus", "Orus", false, "Мужской · ровный и деловой")}},
      {"openai",
       {voiceRow("cedar", "Cedar", false, "Мужской · живой и уверенный"),
        voiceRow("ash", "Ash", false, "Мужской · глубокий и спокойный"),
        voiceRow("echo", "Echo", false, "Мужской · мягкий и ровный"),
        voiceRow("verse", "Verse", false, "Мужской · выразительный"),
        voiceRow("marin", "Marin", true, "Женский · тёплый и естественный"),
        voiceRow("coral", "Coral", true, "Женский · яркий и дружелюбный"),
        voiceRow("sage", "Sage", true, "Женский · спокойный и вдумчивый"),
        voiceRow("shimmer", "Shimmer", true, "Женский · лёгкий и чистый")}},
      {"xai",
       {voiceRow("leo", "Leo", false, "Мужской · живой и дружелюбный"),
        voiceRow("rex", "Rex", false, "Мужской · уверенный и бодрый"),
        voiceRow("sal", "Sal", false, "Мужской · спокойный, низкий тембр"),
        voiceRow("orion", "Orion", false, "Мужской · глубокий и тёплый"),
        voiceRow("ara", "Ara", true, "Женский · тёплый и естественный"),
        voiceRow("eve", "Eve", true, "Женский · выразительный и живой"),
        voiceRow("aurora", "Aurora", true, "Женский · мягкий и спокойный"),
        voiceRow("luna", "Luna", true, "Женский · лёгкий и приветливый")}},
  };
  return all;
}

const std::vector<LiveStyleOption>& defaultLiveStyles() {
  static const std::vector<LiveStyleOption> all = styleRows();
  return all;
}

// ---- Settings ------------------------------------------------------------------

#define NESTED(obj, key) assistantMapAt(raw, key)

QString AssistantSettings::name() const { return textOf(raw, "name", q("Помощник")); }
QString AssistantSettings::persona() const { return textOf(raw, "persona", QString()); }
bool AssistantSettings::enabled() const { return onWhenTrue(raw, "enabled"); }
QString AssistantSettings::access() const { return textOf(raw, "access", QStringLiteral("limited")); }
std::optional<QString> AssistantSettings::executorId() const { return textOrNone(raw, "executor_id"); }
std::optional<QString> AssistantSettings::tasksProjectId() const { return textOrNone(raw, "tasks_project_id"); }
QString AssistantSettings::avatar() const {
  const Json* v = jsonFind(raw, "avatar");
  return normalizeAvatarKind(v ? *v : Json());
}
std::optional<QString> AssistantSettings::chatModel() const { return textOrNone(raw, "chat_model"); }
std::optional<QString> AssistantSettings::workerModel() const { return textOrNone(raw, "worker_model"); }
std::optional<QString> AssistantSettings::voiceModel() const { return textOrNone(raw, "voice_model"); }
QString AssistantSettings::triageModel() const { return textOf(raw, "triage_model", QStringLiteral("auto")); }
QString AssistantSettings::digestModel() const { return textOf(raw, "digest_model", QStringLiteral("auto")); }
QString AssistantSettings::learnModel() const { return textOf(raw, "learn_model", QStringLiteral("auto")); }
bool AssistantSettings::hasLearnModel() const { return present(raw, "learn_model"); }
QString AssistantSettings::voice() const { return textOf(raw, "voice", QStringLiteral("ru")); }
double AssistantSettings::voiceSpeed() const {
  const Json* v = jsonFind(raw, "voice_speed");
  if (!v || !v->is_number()) return 1.0;
  const double d = v->get<double>();
  return std::isfinite(d) ? d : 1.0;
}
QString AssistantSettings::listenLang() const { return textOf(raw, "listen_lang", QStringLiteral("auto")); }
bool AssistantSettings::liveVoice() const { return onWhenTrue(raw, "live_voice"); }
bool AssistantSettings::hasLiveVoice() const { return present(raw, "live_voice"); }
QString AssistantSettings::liveProvider() const { return textOf(raw, "live_provider", QStringLiteral("auto")); }
bool AssistantSettings::hasLiveProvider() const { return present(raw, "live_provider"); }
QString AssistantSettings::liveStyle() const { return textOf(raw, "live_style", QStringLiteral("friend")); }
QString AssistantSettings::liveVoiceId() const { return textOf(raw, "live_voice_id", QStringLiteral("auto")); }
std::map<QString, QString> AssistantSettings::liveVoices() const {
  std::map<QString, QString> out;
  const Json voices = assistantMapAt(raw, "live_voices");
  for (auto it = voices.begin(); it != voices.end(); ++it)
    if (!it->is_null()) out[QString::fromStdString(it.key())] = jsonTextForm(*it);
  return out;
}
bool AssistantSettings::gentlePauses() const { return onUnlessFalse(raw, "gentle_pauses"); }
bool AssistantSettings::hasGentlePauses() const { return present(raw, "gentle_pauses"); }
qint64 AssistantSettings::checkEveryMin() const { return integerOf(raw, "check_every_min", 5); }
qint64 AssistantSettings::meetingLeadMin() const { return integerOf(raw, "meeting_lead_min", 15); }
qint64 AssistantSettings::notifyLevel() const { return integerOf(raw, "notify_level", 2); }
bool AssistantSettings::otpShow() const { return onWhenTrue(raw, "otp_show"); }
Json AssistantSettings::rules() const { return NESTED(raw, "rules"); }
QStringList AssistantSettings::keywords() const { return assistantStrings(rules().value("keywords", Json())); }
QStringList AssistantSettings::vip() const { return assistantStrings(rules().value("vip", Json())); }
QStringList AssistantSettings::mute() const { return assistantStrings(rules().value("mute", Json())); }
Json AssistantSettings::quiet() const { return NESTED(raw, "quiet"); }
bool AssistantSettings::quietOn() const { return onUnlessFalse(quiet(), "on"); }
QString AssistantSettings::quietFrom() const { return textOf(quiet(), "from", QStringLiteral("22:00")); }
QString AssistantSettings::quietTo() const { return textOf(quiet(), "to", QStringLiteral("08:00")); }
bool AssistantSettings::urgentBreaks() const { return onUnlessFalse(quiet(), "urgent_breaks"); }
Json AssistantSettings::digest() const { return NESTED(raw, "digest"); }
std::optional<QString> AssistantSettings::digestMorning() const { return textOrNone(digest(), "morning"); }
std::optional<QString> AssistantSettings::digestEvening() const { return textOrNone(digest(), "evening"); }
bool AssistantSettings::digestEmpty() const { return onWhenTrue(digest(), "empty"); }
bool AssistantSettings::podcastDigest() const { return onWhenTrue(raw, "podcast_digest"); }
bool AssistantSettings::hasPodcastDigest() const { return present(raw, "podcast_digest"); }
std::optional<bool> AssistantSettings::weeklyReport() const {
  const Json* v = jsonFind(raw, "weekly_report");
  return v && v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
}
std::optional<QString> AssistantSettings::pausedUntil() const { return textOrNone(raw, "paused_until"); }
Json AssistantSettings::duty() const { return NESTED(raw, "duty"); }
bool AssistantSettings::dutyOn() const { return onWhenTrue(duty(), "on"); }
qint64 AssistantSettings::dutyEveryMin() const { return integerOf(duty(), "every_min", 30); }
QString AssistantSettings::dutyChecklist() const { return textOf(duty(), "checklist", QString()); }
Json AssistantSettings::sources() const { return NESTED(raw, "sources"); }
bool AssistantSettings::srcGmail() const { return onUnlessFalse(sources(), "gmail"); }
bool AssistantSettings::srcCalendar() const { return onUnlessFalse(sources(), "calendar"); }
std::vector<AssistantMcpSource> AssistantSettings::mcp() const {
  std::vector<AssistantMcpSource> out;
  for (const Json& item : assistantMaps(sources().value("mcp", Json()))) out.push_back(AssistantMcpSource::fromJson(item));
  return out;
}
bool AssistantSettings::geoOn() const { return onWhenTrue(raw, "geo_on"); }
Json AssistantSettings::learn() const { return NESTED(raw, "learn"); }
bool AssistantSettings::learnNotes() const { return onUnlessFalse(learn(), "notes"); }
QString AssistantSettings::learnSkills() const {
  const auto v = jsonString(learn(), "skills");
  if (v == QLatin1String("off") || v == QLatin1String("ask")) return *v;
  return QStringLiteral("auto");
}
bool AssistantSettings::guardian() const { return onUnlessFalse(raw, "guardian"); }
bool AssistantSettings::hasGuardian() const { return present(raw, "guardian"); }
bool AssistantSettings::factCheck() const { return onUnlessFalse(raw, "fact_check"); }
bool AssistantSettings::hasFactCheck() const { return present(raw, "fact_check"); }
bool AssistantSettings::taskCheck() const { return onUnlessFalse(raw, "task_check"); }
bool AssistantSettings::hasTaskCheck() const { return present(raw, "task_check"); }
bool AssistantSettings::taskSandbox() const { return onWhenTrue(raw, "task_sandbox"); }
bool AssistantSettings::hasTaskSandbox() const { return present(raw, "task_sandbox"); }

#undef NESTED

QString AssistantSettings::liveVoiceFor(const QString& provider) const {
  const auto voices = liveVoices();
  if (auto it = voices.find(provider); it != voices.end() && !it->second.isEmpty()) return it->second;
  if (!voices.empty()) return QStringLiteral("auto");
  const QString chosen = liveProvider();
  if (chosen == provider || (chosen == QLatin1String("auto") && provider == QLatin1String("gemini")))
    return liveVoiceId();
  return QStringLiteral("auto");
}

// ---- State -----------------------------------------------------------------------

std::optional<QString> AssistantState::threadId() const { return textOrNone(raw, "thread_id"); }
bool AssistantState::threadUnread() const { return onWhenTrue(raw, "thread_unread"); }
bool AssistantState::threadRunning() const { return onWhenTrue(raw, "thread_running"); }
bool AssistantState::paused() const { return onWhenTrue(raw, "paused"); }
std::optional<QString> AssistantState::lastError() const { return textOrNone(raw, "last_error"); }
std::optional<QString> AssistantState::googleFix() const { return textOrNone(raw, "google_fix"); }
bool AssistantState::googleReauth() const { return onWhenTrue(raw, "google_reauth"); }
Json AssistantState::counts() const { return assistantMapAt(raw, "counts"); }
qint64 AssistantState::today() const { return integerOf(counts(), "today", 0); }
qint64 AssistantState::importantToday() const { return integerOf(counts(), "important_today", 0); }
qint64 AssistantState::waitingDigest() const { return integerOf(counts(), "waiting_digest", 0); }
qint64 AssistantState::skillsPending() const { return integerOf(counts(), "skills_pending", 0); }

// ---- The info ----------------------------------------------------------------------

std::optional<AssistantInfo> AssistantInfo::parse(const Json& value) {
  if (!value.is_object() || !jsonIsMap(value, "settings")) return std::nullopt;
  const Json connected = assistantMapAt(value, "connected");
  const Json sources = assistantMapAt(value, "sources");
  AssistantInfo info;
  info.settings = AssistantSettings(assistantMapAt(value, "settings"));
  info.state = AssistantState(assistantMapAt(value, "state"));

  if (const Json* servers = jsonFind(value, "mcp_servers"); servers && servers->is_array()) {
    for (const Json& item : *servers) {
      if (item.is_object()) {
        const QString name = plainText(item, "name");
        if (name.isEmpty()) continue;
        std::vector<AssistantMcpTool> tools;
        for (const Json& t : assistantMaps(item.value("tools", Json()))) {
          const QString tn = plainText(t, "name");
          if (!tn.isEmpty()) tools.push_back({tn, plainText(t, "description")});
        }
        info.mcpServers << name;
        info.mcpTools[name] = std::move(tools);
      } else if (item.is_string() && !item.get<std::string>().empty()) {
        const QString name = QString::fromStdString(item.get<std::string>());
        info.mcpServers << name;
        info.mcpTools[name] = {};
      }
    }
  } else {
    info.mcpServers = assistantStrings(sources.value("mcp", Json()));
  }

  const Account xai = accountOf(connected, "xai");
  const Account gemini = accountOf(connected, "gemini_key");
  info.hasXai = xai.has;
  info.xaiReady = xai.ready;
  info.xaiMode = xai.mode;
  info.hasGeminiKey = gemini.has;
  info.geminiReady = gemini.ready;
  info.geminiMode = gemini.mode;
  info.gmailConnected = connectedFlag(connected, sources, "gmail");
  info.calendarConnected = connectedFlag(connected, sources, "calendar");

  const Json live = assistantMapAt(value, "live");
  for (const Json& item : assistantMaps(live.value("providers", Json())))
    if (!plainText(item, "id").isEmpty()) info.liveProviders.push_back(LiveProviderOption::fromJson(item));
  if (info.liveProviders.empty()) {
    if (info.hasGeminiKey || info.geminiReady)
      info.liveProviders.push_back({"gemini", "Google Gemini 4 Live", "gemini-4-live", info.geminiReady, info.geminiMode});
    if (info.hasXai || info.xaiReady)
      info.liveProviders.push_back({"xai", "Grok Voice 3.0", "grok-voice-3.0", info.xaiReady, info.xaiMode});
  }

  info.liveVoiceOptions = defaultLiveVoices();
  const Json voices = assistantMapAt(live, "voices");
  for (auto it = voices.begin(); it != voices.end(); ++it) {
    if (!it->is_array() || it->empty()) continue;
    std::vector<LiveVoiceOption> list;
    for (const Json& item : assistantMaps(*it))
      if (!plainText(item, "id").isEmpty()) list.push_back(LiveVoiceOption::fromJson(item));
    const QString provider = QString::fromStdString(it.key());
    auto slot = std::find_if(info.liveVoiceOptions.begin(), info.liveVoiceOptions.end(),
                             [&](const auto& p) { return p.first == provider; });
    if (slot != info.liveVoiceOptions.end())
      slot->second = std::move(list);
    else
      info.liveVoiceOptions.emplace_back(provider, std::move(list));
  }

  for (const Json& item : assistantMaps(live.value("styles", Json())))
    if (!plainText(item, "id").isEmpty()) info.liveStyles.push_back(LiveStyleOption::fromJson(item));
  if (info.liveStyles.empty()) info.liveStyles = defaultLiveStyles();

  const Json recommended = assistantMapAt(value, "recommended");
  for (auto it = recommended.begin(); it != recommended.end(); ++it)
    if (!it->is_null()) info.recommended.emplace_back(QString::fromStdString(it.key()), jsonTextForm(*it));
  const Json chains = assistantMapAt(value, "service_chains");
  for (auto it = chains.begin(); it != chains.end(); ++it) {
    std::vector<AssistantChainModel> chain;
    for (const Json& item : assistantMaps(*it)) {
      const QString id = plainText(item, "id");
      if (!id.isEmpty()) chain.push_back({id, textOf(item, "label", id)});
    }
    info.serviceChains.emplace_back(QString::fromStdString(it.key()), std::move(chain));
  }
  for (const Json& item : assistantMaps(value.value("voices", Json()))) {
    const QString id = jsonTextForm(item.value("id", Json()));
    info.voices.push_back({id, textOf(item, "label", id)});
  }
  for (const Json& item : assistantMaps(value.value("machines", Json()))) {
    const QString id = jsonTextForm(item.value("id", Json()));
    info.machines.push_back({id, textOf(item, "name", id), jsonTrue(item, "online")});
  }
  return info;
}

Json AssistantInfo::toJson() const {
  Json out = Json::object();
  out["settings"] = settings.raw;
  out["state"] = state.raw;
  Json rec = Json::object();
  for (const auto& [role, model] : recommended) rec[jsonKey(role)] = jsonValue(model);
  out["recommended"] = rec;
  Json chains = Json::object();
  for (const auto& [role, chain] : serviceChains) {
    Json items = Json::array();
    for (const auto& m : chain) items.push_back({{"id", jsonValue(m.id)}, {"label", jsonValue(m.label)}});
    chains[jsonKey(role)] = items;
  }
  out["service_chains"] = chains;
  Json vs = Json::array();
  for (const auto& v : voices) vs.push_back({{"id", jsonValue(v.id)}, {"label", jsonValue(v.label)}});
  out["voices"] = vs;
  Json connected{{"gmail", gmailConnected}, {"calendar", calendarConnected}};
  const auto modeJson = [](const std::optional<QString>& m) { return m ? jsonValue(*m) : Json(); };
  if (hasXai) connected["xai"] = {{"ready", xaiReady}, {"mode", modeJson(xaiMode)}};
  if (hasGeminiKey) connected["gemini_key"] = {{"ready", geminiReady}, {"mode", modeJson(geminiMode)}};
  out["connected"] = connected;
  Json providers = Json::array(), lv = Json::object(), styles = Json::array();
  for (const auto& p : liveProviders) providers.push_back(p.toJson());
  for (const auto& [provider, list] : liveVoiceOptions) {
    Json items = Json::array();
    for (const auto& v : list) items.push_back(v.toJson());
    lv[jsonKey(provider)] = items;
  }
  for (const auto& s : liveStyles) styles.push_back(s.toJson());
  out["live"] = {{"providers", providers}, {"voices", lv}, {"styles", styles}};
  Json servers = Json::array();
  for (const QString& name : mcpServers) {
    Json tools = Json::array();
    if (auto it = mcpTools.find(name); it != mcpTools.end())
      for (const auto& t : it->second) tools.push_back({{"name", jsonValue(t.name)}, {"description", jsonValue(t.description)}});
    servers.push_back({{"name", jsonValue(name)}, {"tools", tools}});
  }
  out["mcp_servers"] = servers;
  Json ms = Json::array();
  for (const auto& m : machines) ms.push_back({{"id", jsonValue(m.id)}, {"name", jsonValue(m.name)}, {"online", m.online}});
  out["machines"] = ms;
  return out;
}

AssistantInfo AssistantInfo::copyWith(std::optional<AssistantSettings> s, std::optional<AssistantState> st) const {
  AssistantInfo out = *this;
  if (s) out.settings = std::move(*s);
  if (st) out.state = std::move(*st);
  return out;
}

std::vector<LiveVoiceOption> AssistantInfo::liveVoicesOf(const QString& provider) const {
  for (const auto& [p, list] : liveVoiceOptions)
    if (p == provider) return list;
  return {};
}

std::optional<QString> AssistantInfo::recommendedFor(const QString& role) const {
  for (const auto& [r, model] : recommended)
    if (r == role) return model.isEmpty() ? std::nullopt : std::optional<QString>(model);
  return std::nullopt;
}

std::vector<AssistantChainModel> AssistantInfo::chainOf(const QString& role) const {
  for (const auto& [r, chain] : serviceChains)
    if (r == role) return chain;
  return {};
}
