// The server's checks of a settings patch (PUT /v1/assistant) and its merge.

#include <QRegularExpression>
#include <QString>

#include "fake_home.h"

namespace vtest {

namespace {

bool isClock(const FakeJson& v) {
  static const QRegularExpression re(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d$"));
  return v.is_string() && re.match(QString::fromStdString(v.get<std::string>())).hasMatch();
}

bool wholeIn(const FakeJson& v, long long low, long long high) {
  if (!v.is_number_integer()) return false;
  const long long n = v.get<long long>();
  return n >= low && n <= high;
}

qsizetype units(const FakeJson& v) { return QString::fromStdString(v.get<std::string>()).trimmed().size(); }

bool hasText(const FakeJson& list, const std::string& name) {
  if (!list.is_array()) return false;
  for (const FakeJson& item : list) {
    if (item.is_string() && item.get<std::string>() == name) return true;
    if (item.is_object() && item.value("name", FakeJson()) == name) return true;
    if (item.is_object() && item.value("id", FakeJson()) == name) return true;
  }
  return false;
}

}  // namespace

FakeJson mergedSettings(FakeJson base, const FakeJson& patch) {
  if (!base.is_object()) base = FakeJson::object();
  if (!patch.is_object()) return base;
  for (const auto& [key, value] : patch.items()) {
    auto it = base.find(key);
    if (it != base.end() && it->is_object() && value.is_object()) *it = mergedSettings(*it, value);
    else base[key] = value;
  }
  return base;
}

std::optional<std::string> refusedAssistantKey(const FakeJson& patch, const FakeJson& record) {
  static const char* const kinds[] = {"frog", "cat", "fox", "owl", "panda", "robot", "ghost", "orb"};
  for (const auto& [key, v] : patch.items()) {
    bool ok = true;
    if (key == "name") ok = v.is_string() && units(v) >= 1 && units(v) <= 40;
    else if (key == "persona") ok = v.is_string() && units(v) <= 4000;
    else if (key == "access") ok = v == "limited" || v == "full";
    else if (key == "executor_id") ok = v.is_null() || (v.is_string() && hasText(record.value("machines", FakeJson()), v.get<std::string>()));
    else if (key == "avatar") ok = v.is_string() && std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return v == k; });
    else if (key == "pause_minutes") ok = wholeIn(v, -1, 1440);
    else if (key == "meeting_lead_min") ok = wholeIn(v, 0, 240);
    else if (key == "check_every_min") ok = wholeIn(v, 1, 120);
    else if (key == "notify_level") ok = wholeIn(v, 1, 3);
    else if (key == "enabled" || key == "otp_show" || key == "geo_on" || key == "podcast_digest" ||
             key == "weekly_report" || key == "task_check" || key == "fact_check" || key == "guardian" ||
             key == "task_sandbox" || key == "live_voice")
      ok = v.is_boolean();
    else if (key == "live_provider") ok = v == "auto" || v == "gemini" || v == "openai" || v == "xai";
    else if (key == "voice_speed") ok = v.is_number() && v.get<double>() >= 0.5 && v.get<double>() <= 2;
    else if (key == "quiet") {
      ok = v.is_object();
      for (const char* k : {"from", "to"})
        if (ok && v.contains(k)) ok = isClock(v[k]);
    } else if (key == "digest") {
      ok = v.is_object();
      for (const char* k : {"morning", "evening"})
        if (ok && v.contains(k)) ok = v[k].is_null() || isClock(v[k]);
    } else if (key == "duty") {
      ok = v.is_object() && (!v.contains("every_min") || wholeIn(v["every_min"], 5, 1440)) &&
           (!v.contains("checklist") || (v["checklist"].is_string() && units(v["checklist"]) <= 4000));
    } else if (key == "sources") {
      ok = v.is_object();
      if (ok && v.contains("mcp")) {
        const FakeJson& list = v["mcp"];
        ok = list.is_array() && list.size() <= 10;
        for (const FakeJson& src : ok ? list : FakeJson::array())
          ok = ok && src.is_object() && src.value("tool", FakeJson()).is_string() &&
               hasText(record.value("mcp_servers", FakeJson()), src.value("server", std::string()));
      }
    } else if (key == "rules") {
      ok = v.is_object();
      for (const char* k : {"vip", "mute", "keywords"})
        if (ok && v.contains(k)) ok = v[k].is_array() && v[k].size() <= 200;
    }
    if (!ok) return key;
  }
  return std::nullopt;
}

}  // namespace vtest
