#pragma once

// The personal assistant as the server describes it (GET and PUT
// /v1/assistant): settings and state over their raw maps with typed getters,
// the live voice options with their defaults, and the small readers every
// assistant record shares.

#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <map>
#include <optional>
#include <vector>

#include "core/json.h"

// A list's non-null items as text; empty for anything but a list.
QStringList assistantStrings(const Json& v);
// A list's object items; empty for anything but a list.
std::vector<Json> assistantMaps(const Json& v);
// The value when it is an object, else an empty object.
Json assistantMap(const Json& v);
// The member `key` through assistantMap; an empty object when absent.
Json assistantMapAt(const Json& obj, const char* key);

// "09:05".
QString hhmm(int hours, int minutes);
// Minutes after midnight of "H:MM" or "HH:MM" (no blanks), or none.
std::optional<int> clockMinutes(const QString& text);
// True for ApiError 403 "assistant_disabled".
bool isAssistantDisabled(const std::exception_ptr& error);

// The first level merges key by key at any depth; null and lists replace.
Json mergeSettings(const Json& base, const Json& patch);

// One of the registered avatar kinds, else "frog".
QString normalizeAvatarKind(const Json& value);

struct LiveProviderOption {
  QString id, label, model;
  bool ready = false;
  std::optional<QString> source;
  static LiveProviderOption fromJson(const Json& v);
  Json toJson() const;
  bool operator==(const LiveProviderOption&) const = default;
};

struct LiveVoiceOption {
  QString id, label, gender, note;
  static LiveVoiceOption fromJson(const Json& v);
  Json toJson() const;
  bool operator==(const LiveVoiceOption&) const = default;
};

struct LiveStyleOption {
  QString id, label, note;
  static LiveStyleOption fromJson(const Json& v);
  Json toJson() const;
  bool operator==(const LiveStyleOption&) const = default;
};

struct AssistantVoice {
  QString id, label;
  bool operator==(const AssistantVoice&) const = default;
};

struct AssistantChainModel {
  QString id, label;
  bool operator==(const AssistantChainModel&) const = default;
};

struct AssistantMachine {
  QString id, name;
  bool online = false;
  bool operator==(const AssistantMachine&) const = default;
};

struct AssistantMcpTool {
  QString name, description;
  bool operator==(const AssistantMcpTool&) const = default;
};

struct AssistantMcpSource {
  QString server, tool, label;
  Json args = Json::object();
  static AssistantMcpSource fromJson(const Json& v);
  Json toJson() const;
};

// The assistant's settings over the map as received; a change makes a new one.
class AssistantSettings {
 public:
  AssistantSettings() = default;
  explicit AssistantSettings(Json raw) : raw(raw.is_object() ? std::move(raw) : Json::object()) {}
  Json raw = Json::object();

  AssistantSettings merged(const Json& patch) const { return AssistantSettings(mergeSettings(raw, patch)); }
  QString liveVoiceFor(const QString& provider) const;

  QString name() const;
  QString persona() const;
  bool enabled() const;
  QString access() const;
  std::optional<QString> executorId() const;
  std::optional<QString> tasksProjectId() const;
  QString avatar() const;
  std::optional<QString> chatModel() const;
  std::optional<QString> workerModel() const;
  std::optional<QString> voiceModel() const;
  QString triageModel() const;
  QString digestModel() const;
  QString learnModel() const;
  bool hasLearnModel() const;
  QString voice() const;
  double voiceSpeed() const;
  QString listenLang() const;
  bool liveVoice() const;
  bool hasLiveVoice() const;
  QString liveProvider() const;
  bool hasLiveProvider() const;
  QString liveStyle() const;
  QString liveVoiceId() const;
  std::map<QString, QString> liveVoices() const;  // provider id → voice id
  bool gentlePauses() const;
  bool hasGentlePauses() const;
  qint64 checkEveryMin() const;
  qint64 meetingLeadMin() const;
  qint64 notifyLevel() const;
  bool otpShow() const;
  Json rules() const;
  QStringList keywords() const;
  QStringList vip() const;
  QStringList mute() const;
  Json quiet() const;
  bool quietOn() const;
  QString quietFrom() const;
  QString quietTo() const;
  bool urgentBreaks() const;
  Json digest() const;
  std::optional<QString> digestMorning() const;
  std::optional<QString> digestEvening() const;
  bool digestEmpty() const;
  bool podcastDigest() const;
  bool hasPodcastDigest() const;
  // The weekly report switch; none unless "weekly_report" is a flag.
  std::optional<bool> weeklyReport() const;
  std::optional<QString> pausedUntil() const;
  Json duty() const;
  bool dutyOn() const;
  qint64 dutyEveryMin() const;
  QString dutyChecklist() const;
  Json sources() const;
  bool srcGmail() const;
  bool srcCalendar() const;
  std::vector<AssistantMcpSource> mcp() const;
  bool geoOn() const;
  Json learn() const;
  bool learnNotes() const;
  QString learnSkills() const;  // "off", "ask" or "auto"
  bool guardian() const;
  bool hasGuardian() const;
  bool factCheck() const;
  bool hasFactCheck() const;
  bool taskCheck() const;
  bool hasTaskCheck() const;
  bool taskSandbox() const;
  bool hasTaskSandbox() const;
};

// The assistant's state over the map as received.
class AssistantState {
 public:
  AssistantState() = default;
  explicit AssistantState(Json raw) : raw(raw.is_object() ? std::move(raw) : Json::object()) {}
  Json raw = Json::object();

  std::optional<QString> threadId() const;
  bool threadUnread() const;
  bool threadRunning() const;
  bool paused() const;
  std::optional<QString> lastError() const;
  std::optional<QString> googleFix() const;
  bool googleReauth() const;
  Json counts() const;
  qint64 today() const;
  qint64 importantToday() const;
  qint64 waitingDigest() const;
  qint64 skillsPending() const;
};

struct AssistantInfo {
  AssistantSettings settings;
  AssistantState state;
  // Role name → recommended model id, in the answer's order.
  std::vector<std::pair<QString, QString>> recommended;
  // Role name → its fallback chain, best first; entries without an id are dropped.
  std::vector<std::pair<QString, std::vector<AssistantChainModel>>> serviceChains;
  std::vector<AssistantVoice> voices;
  bool gmailConnected = false, calendarConnected = false;
  bool hasXai = false, xaiReady = false;
  std::optional<QString> xaiMode;
  bool hasGeminiKey = false, geminiReady = false;
  std::optional<QString> geminiMode;
  QStringList mcpServers;
  std::map<QString, std::vector<AssistantMcpTool>> mcpTools;
  std::vector<AssistantMachine> machines;
  std::vector<LiveProviderOption> liveProviders;
  // Provider id → its voices, in the defaults' order then the answer's.
  std::vector<std::pair<QString, std::vector<LiveVoiceOption>>> liveVoiceOptions;
  std::vector<LiveStyleOption> liveStyles;

  // None when the value is not an object or its "settings" is not one.
  static std::optional<AssistantInfo> parse(const Json& value);
  Json toJson() const;
  AssistantInfo copyWith(std::optional<AssistantSettings> settings,
                         std::optional<AssistantState> state = std::nullopt) const;
  // The voices of one provider; empty when it has none.
  std::vector<LiveVoiceOption> liveVoicesOf(const QString& provider) const;
  // The recommended model of a role; none when absent or empty.
  std::optional<QString> recommendedFor(const QString& role) const;
  // The chain of a role; empty when it has none.
  std::vector<AssistantChainModel> chainOf(const QString& role) const;
};

// The tables used when the answer gives none.
const std::vector<std::pair<QString, std::vector<LiveVoiceOption>>>& defaultLiveVoices();
const std::vector<LiveStyleOption>& defaultLiveStyles();
