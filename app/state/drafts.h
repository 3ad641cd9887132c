#pragma once

// The composer's unsent texts of one session, per draft key: a chat id, or
// "new:" and the project id for a chat not yet made. A draft follows the chat
// that is made from it. Kept in memory only; the session record holds a copy.
// Each key's draft has a revision that every local change raises (a clear
// too, so a cleared draft stays newer than the copies made before it); a
// copy from elsewhere (the server's workspace) replaces the draft only when
// its revision is newer, and never with a text that went out.
//
//   drafts.put(Drafts::keyFor(std::nullopt, QStringLiteral("p1")), text);
//   drafts.created(QStringLiteral("new:p1"), chatId);  // the chat was made
//   auto shown = drafts.switchTo(QStringLiteral("new:p1"), chatId, text);  // none: keep it

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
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
  // Draft key → the revision of its last local change; a cleared draft
  // keeps its revision.
  QHash<QString, qint64> revisions;
  // Draft key → the last texts sent from it, newest last.
  QHash<QString, QStringList> sentTexts;
  // Draft key → a studio prompt on its way whose job is not armed yet: a
  // crash before the arming posted nothing, and the prompt comes back.
  QHash<QString, QString> held;
  // (draft key, chat key, sent text), after a message went out.
  std::function<void(const QString&, const QString&, const QString&)> onSent;

  static constexpr int kSentKept = 5;
  static constexpr int kMaxKeys = 1000;
  // Revisions run from 1 to this; a kept value outside is damaged.
  static constexpr qint64 kMaxRevision = 1'000'000'000'000LL;
  // A draft whose kept revision cannot be read resumes here: above every
  // revision a clear or a copy made before could carry.
  static constexpr qint64 kUnknownRevision = kMaxRevision / 2;
  // A send record's revision that could not be read.
  static constexpr qint64 kUnreadRevision = -1;
  // The kept revision as a number of the range, none when it is damaged.
  static std::optional<qint64> readRevision(const Json& value);

  // An empty text removes the key's draft; a change raises its revision.
  void put(const QString& key, const QString& text);
  QString get(const QString& key) const { return texts.value(key); }
  // 0 for a key never changed here.
  qint64 revision(const QString& key) const { return revisions.value(key); }
  // A copy of the key's draft from elsewhere, made at `revision`: taken
  // (true) when it is newer than the last local change, or the key has
  // none, and is no text that went out.
  bool adopt(const QString& key, const QString& text, qint64 revision);
  // The text is going out from the key: its revision moves on and the text
  // counts as sent. The revision, for the send's record.
  qint64 sending(const QString& key, const QString& text);
  // A send's record read back: the draft it cleared at `revision` is cleared
  // unless a later change was kept (an equal revision with another text is
  // kept too). With a revision unread here or there, only the very text
  // that went out is cleared.
  void settleSent(const QString& key, qint64 revision, const QString& text);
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
  // The revisions and sent texts, kept beside the texts ("draft_revisions",
  // "drafts_sent").
  Json savedRevisions() const;
  Json savedSent() const;
  Json savedHeld() const;
  // The held prompts of a kept record come back into their drafts (before
  // a text typed since, as a failed send's text does).
  void restoreHeld(const Json* kept);
  // Takes a kept record's entries for the keys without a local change; a
  // record without revisions gives revision 0, a revision that cannot be
  // read keeps the text as the newest (logged once). Called for each store:
  // an entry of an earlier record gives way to a newer one. The number of
  // texts taken.
  int restore(const Json& texts, const Json* revisions, const Json* sent);
  // The key's kept revision was damaged and nothing changed it since.
  bool revisionUnknown(const QString& key) const { return _unknown.contains(key); }

 private:
  struct Kept {
    QString text;
    qint64 revision = 0;
    bool unknown = false;
  };
  void _bump(const QString& key);
  void _noteSent(const QString& key, const QString& text);
  // A local change: the key is no kept record's any more.
  void _changed(const QString& key);
  bool _keptWins(const QString& key, const Kept& kept) const;
  void _take(const QString& key, const Kept& kept);
  void _warnUnread(const QString& key, const char* where);

  // Keys as the kept records left them, not changed here since.
  QSet<QString> _restored;
  QSet<QString> _unknown;
  bool _warned = false;
};
