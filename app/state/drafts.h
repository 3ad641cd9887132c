#pragma once

// The composer's unsent texts of one session, per draft key: a chat id, or
// "new:" and the project id for a chat not yet made. A draft follows the chat
// that is made from it. Kept in memory only; the session record holds a copy.
//
//   drafts.put(Drafts::keyFor(std::nullopt, QStringLiteral("p1")), text);
//   drafts.created(QStringLiteral("new:p1"), chatId);  // the chat was made
//   auto shown = drafts.switchTo(QStringLiteral("new:p1"), chatId, text);  // none: keep it

#include <QHash>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

#include "core/json.h"

class Drafts {
 public:
  // The chat id when there is one, else "new:" and the project id.
  static QString keyFor(const std::optional<QString>& chatId,
                        const std::optional<QString>& projectId);

  // Draft key → text; an empty text is never held.
  QMap<QString, QString> texts;
  // Chat id → the "new:" key the chat was made from, until the composer
  // moves to the chat or a message to it is sent.
  QHash<QString, QString> origins;
  // (draft key, chat key, sent text), after a message went out.
  std::function<void(const QString&, const QString&, const QString&)> onSent;

  // An empty text removes the key's draft.
  void put(const QString& key, const QString& text);
  QString get(const QString& key) const { return texts.value(key); }
  void created(const QString& draftKey, const QString& chatId) { origins.insert(chatId, draftKey); }
  // The composer moves from one key to another with its text: the text it
  // should show now, or none when it keeps its own (the chat it made).
  std::optional<QString> switchTo(const QString& oldKey, const QString& newKey,
                                  const QString& composerText);
  // After a send of `text` typed under `sendKey` that went to `chatKey`, with
  // the composer now at `composerKey`: true when the composer shows that chat.
  bool sent(const QString& sendKey, const QString& chatKey, const QString& composerKey,
            const QString& text);
  // The chat was deleted.
  void forget(const QString& chatId);
  // The texts as a JSON map, for the session record.
  Json saved() const;
};
