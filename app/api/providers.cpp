#include "api/providers.h"

#include <QRegularExpression>
#include <QSet>
#include <array>

namespace providers {

namespace {

struct Known {
  const char16_t* word;
  const char16_t* name;
  bool router = false;  // paid per token
};

// The provider order.
constexpr std::array<Known, 13> kKnown{{
    {u"claude", u"Claude"},
    {u"claude2", u"Claude · аккаунт 2"},
    {u"chatgpt", u"ChatGPT"},
    {u"zai", u"GLM"},
    {u"gemini", u"Google Gemini"},
    {u"gemini2", u"Google Gemini · аккаунт 2"},
    {u"kimi", u"Kimi"},
    {u"qwen", u"Qwen"},
    {u"grok", u"Grok"},
    {u"featherless", u"Featherless", true},
    {u"orcarouter", u"OrcaRouter", true},
    {u"openrouter", u"OpenRouter", true},
    {u"daduda", u"Brenvik", true},
}};

struct Prefix {
  const char16_t* prefix;
  const char16_t* provider;
};

// Tried in this order: second accounts before the first ones.
constexpr std::array<Prefix, 15> kPrefixes{{
    {u"claude2/", u"claude2"},
    {u"claude/", u"claude"},
    {u"zai/", u"zai"},
    {u"kimi/", u"kimi"},
    {u"qwen/", u"qwen"},
    {u"grok/", u"grok"},
    {u"grok-", u"grok"},
    {u"xai/", u"grok"},
    {u"gemini2/", u"gemini2"},
    {u"gemini/", u"gemini"},
    {u"gemini-", u"gemini"},
    {u"featherless/", u"featherless"},
    {u"orcarouter/", u"orcarouter"},
    {u"daduda/", u"daduda"},
    {u"openrouter/", u"openrouter"},
}};

QString str(const char16_t* s) { return QString::fromUtf16(s); }

}  // namespace

QString providerOfModel(const QString& modelId) {
  for (const auto& p : kPrefixes)
    if (modelId.startsWith(str(p.prefix))) return str(p.provider);
  return QStringLiteral("chatgpt");
}

bool isAutoModel(const QString& modelId) { return modelId == QLatin1String("auto"); }

QString canonicalModelId(const QString& modelId) {
  if (modelId.startsWith(QLatin1String("claude2/"))) return QStringLiteral("claude/") + modelId.mid(8);
  if (modelId.startsWith(QLatin1String("gemini2/"))) return QStringLiteral("gemini/") + modelId.mid(8);
  return modelId;
}

bool isClaudeProvider(const QString& provider) {
  return provider == QLatin1String("claude") || provider == QLatin1String("claude2");
}

bool isGeminiProvider(const QString& provider) {
  return provider == QLatin1String("gemini") || provider == QLatin1String("gemini2");
}

bool isSecondAccountProvider(const QString& provider) {
  return provider == QLatin1String("gemini2") || provider == QLatin1String("claude2");
}

QStringList providerPoolMembers(const QString& provider) {
  if (provider == QLatin1String("claude")) return {QStringLiteral("claude"), QStringLiteral("claude2")};
  if (provider == QLatin1String("gemini")) return {QStringLiteral("gemini"), QStringLiteral("gemini2")};
  return {provider};
}

QString providerName(const QString& provider) {
  for (const auto& k : kKnown)
    if (provider == str(k.word)) return str(k.name);
  return provider;
}

bool isRouterProvider(const QString& provider) {
  for (const auto& k : kKnown)
    if (provider == str(k.word)) return k.router;
  return false;
}

QString bareLabel(const QString& label) {
  static const QRegularExpression lead(
      QStringLiteral("^(Claude(?: \\(акк\\. 2\\))?|GLM|Gemini(?: \\(акк\\. 2\\))?|Kimi|Qwen|Grok) · "));
  const QRegularExpressionMatch m = lead.match(label);
  if (!m.hasMatch()) return label;
  return label.mid(m.capturedEnd());
}

QStringList providerOrder(const QStringList& words) {
  const QSet<QString> present(words.begin(), words.end());
  QStringList out;
  QSet<QString> known;
  for (const auto& k : kKnown) {
    const QString word = str(k.word);
    known.insert(word);
    if (present.contains(word)) out << word;
  }
  QSet<QString> seen;
  for (const QString& w : words) {
    if (known.contains(w) || seen.contains(w)) continue;
    seen.insert(w);
    out << w;
  }
  return out;
}

}  // namespace providers
