#pragma once

// Model providers: which provider a model id belongs to, the canonical form
// of second-account ids, the provider order and the display names.
//
//   providers::providerName(providers::providerOfModel("gemini2/pro"))
//     == "Google Gemini · аккаунт 2"

#include <QString>
#include <QStringList>

namespace providers {

// The provider word of a model id; "chatgpt" when no known prefix matches.
QString providerOfModel(const QString& modelId);

// "auto": the server picks the model.
bool isAutoModel(const QString& modelId);

// A second-account id with its first account's prefix; other ids unchanged.
QString canonicalModelId(const QString& modelId);

bool isClaudeProvider(const QString& provider);
bool isGeminiProvider(const QString& provider);
bool isSecondAccountProvider(const QString& provider);

// The accounts that serve one pool: both Claude or both Gemini accounts, else
// the provider alone.
QStringList providerPoolMembers(const QString& provider);

// The display name; an unknown word is shown as it stands.
QString providerName(const QString& provider);

// The routers, whose models are paid per token.
bool isRouterProvider(const QString& provider);

// A model label without its leading provider name and " · ".
QString bareLabel(const QString& label);

// Known providers in their fixed order, then unknown ones in the order they
// first occur; each once.
QStringList providerOrder(const QStringList& words);

}  // namespace providers
