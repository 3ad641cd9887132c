#include "model_picker/model_sheet.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/js_text.h"
#include "core/server_words.h"

namespace {

// The member as text: a text as it is, another value in its printed form,
// nothing for a missing or null member.
QString textOf(const Json* v) {
  if (!v || v->is_null()) return {};
  return jsonTextForm(*v);
}

QString textOf(const Json& record, const char* key) { return textOf(jsonFind(record, key)); }

// `first`, else `second` when `first` is missing or null.
const Json* firstOf(const Json& record, const char* first, const char* second) {
  const Json* v = jsonFind(record, first);
  return v && !v->is_null() ? v : jsonFind(record, second);
}

// A label such as "week · mini", "неделя (mini)" or "Week mini". JavaScript's
// case-insensitive matching without the Unicode flag: ASCII letters pair with
// ASCII letters only, and each Cyrillic letter with the letters whose upper
// case it shares (U+1C81 is an old form of "д"). The white space is
// JavaScript's. The quantifiers are possessive: giving characters back can
// never lead to another match here, and they keep long labels linear.
const QRegularExpression& labelPattern() {
  static const QString ws = u'[' + jsSpaceClass() + u']';
  static const QRegularExpression re(
      QStringLiteral("\\A(?:[нН][еЕ][дД\\x{1C81}][еЕ][лЛ][яЯ]|[wW][eE][eE][kK])") + ws +
      QStringLiteral("*+[(\\x{B7}]?+") + ws + QStringLiteral("*+([A-Za-z][A-Za-z0-9_.-]*+)") + ws +
      QStringLiteral("*+\\)?\\z"));
  return re;
}

bool latinSmall(QChar c) { return c.unicode() >= u'a' && c.unicode() <= u'z'; }

// Whether `needle` occurs in `hay` with no letter a to z right before or after
// it. Every occurrence is visited once (Knuth-Morris-Pratt), so the cost stays
// linear however the two texts repeat themselves.
bool containsAsWord(const QString& hay, const QString& needle) {
  const qsizetype n = hay.size();
  const qsizetype m = needle.size();
  if (m == 0 || m > n) return false;
  std::vector<qsizetype> fail(size_t(m), 0);
  for (qsizetype i = 1, k = 0; i < m; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[size_t(k - 1)];
    if (needle[i] == needle[k]) ++k;
    fail[size_t(i)] = k;
  }
  for (qsizetype i = 0, k = 0; i < n; ++i) {
    while (k > 0 && hay[i] != needle[k]) k = fail[size_t(k - 1)];
    if (hay[i] == needle[k]) ++k;
    if (k == m) {
      const qsizetype start = i - m + 1;
      const bool before = start == 0 || !latinSmall(hay[start - 1]);
      const bool after = i + 1 == n || !latinSmall(hay[i + 1]);
      if (before && after) return true;
      k = fail[size_t(k - 1)];
    }
  }
  return false;
}

bool windowForName(const std::optional<QString>& name, const Json& model) {
  if (!name) return true;
  if (!model.is_object()) return false;
  if (textOf(model, "family").toLower() == *name) return true;
  const QString hay = textOf(model, "id").toLower() + u' ' + textOf(model, "label").toLower();
  return containsAsWord(hay, *name);
}

// A rounded length as a whole number.
QString wholeText(double v) { return QString::number(std::round(v), 'f', 0); }

}  // namespace

namespace {

// The window's short name, and whether it is seven days long.
std::pair<QString, bool> shortOf(const Json& window) {
  if (const Json* s = jsonFind(window, "seconds"); s && s->is_number()) {
    const double seconds = s->get<double>();
    if (std::isfinite(seconds) && seconds > 0) {
      if (seconds <= 21600) return {wholeText(seconds / 3600) + QStringLiteral(" ч"), false};
      if (seconds >= 518400) {
        const QString days = wholeText(seconds / 86400);
        return {days + QStringLiteral(" д"), days == QLatin1String("7")};
      }
    }
  }
  const QString name = textOf(window, "name");
  if (name.startsWith(serverwords::kFiveHoursLead)) return {QStringLiteral("5 ч"), false};
  if (name.startsWith(serverwords::kWeek)) return {QStringLiteral("7 д"), true};
  return {name, false};
}

}  // namespace

std::optional<WindowLimit> modelLimit(const Json& limits, const QString& provider,
                                      const Json& model) {
  if (!limits.is_object()) return std::nullopt;
  const auto entry = limits.find(provider.toStdString());
  if (entry == limits.end() || !entry->is_object()) return std::nullopt;
  const Json* windows = jsonFind(*entry, "windows");
  if (!windows || !windows->is_array()) return std::nullopt;

  const Json* best = nullptr;
  double bestUsed = 0;
  bool bestNamed = false;
  const size_t count = std::min(windows->size(), size_t(kMaxLimitWindows));
  for (size_t i = 0; i < count; ++i) {
    const Json& w = (*windows)[i];
    if (!w.is_object()) continue;
    const Json* usedValue = firstOf(w, "used_percent", "used");
    if (!usedValue || !usedValue->is_number()) continue;
    const double used = usedValue->get<double>();
    if (!std::isfinite(used)) continue;
    const std::optional<QString> name = windowModel(w);
    if (!windowForName(name, model)) continue;
    if (!best || used > bestUsed || (used == bestUsed && name && !bestNamed)) {
      best = &w;
      bestUsed = used;
      bestNamed = name.has_value();
    }
  }
  if (!best) return std::nullopt;
  const auto [shortName, week] = shortOf(*best);
  return WindowLimit{shortName, std::clamp(bestUsed, 0.0, 100.0), textOf(firstOf(*best, "label", "name")), week};
}

QString windowShort(const Json& window) { return shortOf(window).first; }

std::optional<QString> windowModel(const Json& window) {
  if (auto model = jsonString(window, "model")) {
    const QString trimmed = jsTrim(*model);
    if (!trimmed.isEmpty()) return trimmed.toLower();
  }
  const QString label = jsTrim(textOf(firstOf(window, "label", "name")));
  if (label.isEmpty()) return std::nullopt;
  const QRegularExpressionMatch m = labelPattern().match(label);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toLower();
}

bool windowFor(const Json& window, const Json& model) {
  return windowForName(windowModel(window), model);
}

bool isOrchestratorModel(const Json& model) {
  static const QString word = QStringLiteral("orchestrator");
  if (jsonString(model, "mode") == word) return true;
  if (textOf(model, "id").toLower().contains(word)) return true;
  return textOf(model, "variant").toLower().startsWith(word);
}

Json pickableModels(const Json& models, const std::optional<QString>& chosenId) {
  Json out = Json::array();
  if (!models.is_array()) return out;
  for (const Json& m : models) {
    if (!m.is_object()) continue;
    if (jsonTrue(m, "hidden") && !(chosenId && jsonString(m, "id") == chosenId)) continue;
    out.push_back(m);
  }
  return out;
}

bool modelIsNew(const Json& model) { return jsonTrue(model, "is_new"); }

std::optional<QString> modelNote(const Json& model) {
  const Json* v = firstOf(model, "description", "note");
  if (!v || !v->is_string()) return std::nullopt;
  const QString note = jsTrim(QString::fromStdString(v->get<std::string>()));
  if (note.isEmpty()) return std::nullopt;
  return note;
}

QString limitWord(const WindowLimit& window) {
  return window.week ? QStringLiteral("неделя") : window.shortName;
}

QString remainingQuota(double used) {
  double remaining = 100 - used;
  if (std::isnan(remaining)) remaining = 0;  // a share that is not a number leaves nothing known
  remaining = std::clamp(remaining, 0.0, 100.0);
  if (remaining > 0 && used > 99.9) return QStringLiteral("<0,1");
  if (remaining == 0) remaining = 0;  // no "-0"
  QString text = QString::number(remaining, 'f', 1);
  if (text.endsWith(QStringLiteral(".0"))) text.chop(2);
  text.replace(u'.', u',');
  return text;
}
