#include "state/drafts.h"

QString Drafts::keyFor(const std::optional<QString>& chatId,
                       const std::optional<QString>& projectId) {
  // An empty id is no chat: the new-chat composer of the project.
  if (chatId && !chatId->isEmpty()) return *chatId;
  return QStringLiteral("new:") + projectId.value_or(QString());
}

void Drafts::put(const QString& key, const QString& text) {
  if (text.isEmpty())
    texts.remove(key);
  else
    texts.insert(key, text);
}

std::optional<QString> Drafts::switchTo(const QString& oldKey, const QString& newKey,
                                        const QString& composerText) {
  const std::optional<QString> origin =
      origins.contains(newKey) ? std::optional<QString>(origins.take(newKey)) : std::nullopt;
  if (origin == oldKey) {
    // The composer made this chat: its text belongs to the chat now.
    texts.remove(oldKey);
    put(newKey, composerText);
    return std::nullopt;
  }
  for (auto it = origins.begin(); it != origins.end();)
    it = it.value() == oldKey ? origins.erase(it) : std::next(it);
  put(oldKey, composerText);
  return get(newKey);
}

bool Drafts::sent(const QString& sendKey, const QString& chatKey, const QString& composerKey,
                  const QString& text) {
  const auto settle = [&](const QString& key) {
    if (key == composerKey || texts.value(key) == text) texts.remove(key);
  };
  settle(sendKey);
  if (chatKey != sendKey) settle(chatKey);
  origins.remove(chatKey);
  if (onSent) onSent(sendKey, chatKey, text);
  return composerKey == sendKey || composerKey == chatKey;
}

void Drafts::forget(const QString& chatId) {
  texts.remove(chatId);
  origins.remove(chatId);
}

Json Drafts::saved() const {
  Json out = Json::object();
  for (auto it = texts.cbegin(); it != texts.cend(); ++it)
    if (!it.value().isEmpty()) out[it.key().toStdString()] = it.value().toStdString();
  return out;
}
