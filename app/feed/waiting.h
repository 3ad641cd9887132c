#pragma once

// What the waiting bubbles at the bottom of the feed say and offer: the
// unsent messages of the outbox, the message the server holds in the chat's
// queue, and the card under a failed or stopped reply. Pure routines over
// plain facts; the feed rows build the views from them. The delivery mark is
// SentMarkBlock (reply_tools.h).
//
//   const auto facts = feed::outboxFacts(chat, item, assistantChat);
//   status->setText(feed::outboxStatus(facts));
//   for (const feed::WaitAct& a : feed::outboxActions(facts)) ...

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <variant>
#include <vector>

#include "core/json.h"
#include "state/open_chat_face.h"
#include "state/upload.h"

struct OutboxItem;

namespace feed {

// The status of an unsent message the disk did not take.
QString notOnDiskText();

// The name ends in a voice extension (m4a, mp3, ogg, oga, opus, wav, aac,
// weba; any case).
bool isVoiceName(const QString& name);

// The row key of an unsent message's bubble: "waiting-" + item id.
QString outboxKey(const QString& itemId);

// What decides an unsent message's status line and actions.
struct OutboxFacts {
  std::optional<QString> error;  // none, a Russian detail, "upload_lost" or "upload_failed"
  bool sendingNow = false;       // the outbox is sending this item right now
  bool linkDown = false;
  bool blockedBefore = false;  // an earlier item of the chat failed or waits for files
  bool queued = false;         // sent to wait behind a running reply
  bool replyStreams = false;
  bool assistantChat = false;
  int uploads = 0;  // files still being read or uploaded
  bool allUploadsFailed = false;
  bool missingUploads = false;     // the item lists unfinished uploads
  bool storedAttachments = false;  // the item carries uploaded files
  bool voice = false;              // a voice note: the placeholder text and a voice file
  bool notOnDisk = false;          // held only in memory: quitting would lose it
  QString text;

  bool failed() const { return error.has_value(); }
};

// The facts of one outbox item from the state. `assistantChat` comes from
// the chat screen.
OutboxFacts outboxFacts(const OpenChatFace& chat, const OutboxItem& item, bool assistantChat);

// The status line under the bubble; empty in the assistant chat unless failed.
QString outboxStatus(const OutboxFacts& facts);

// One action of a waiting bubble. `action` names what the row calls:
//   outbox bubble: "retry" retryOutboxItem, "without" sendWithoutMissing,
//     "edit" take back into the composer, "copy" the text, "delete"
//     takeFromOutbox(id, edit false);
//   queued bubble: "now" sendQueuedNow, "unqueue" take back into the
//     composer, "copy" the text, "delete" unqueue dropping the text.
struct WaitAct {
  QString icon, label, action;
  bool destructive = false;

  bool operator==(const WaitAct&) const = default;
};

// The actions of an unsent message, plain ones first.
QList<WaitAct> outboxActions(const OutboxFacts& facts);

// One voice player of a voice bubble.
struct VoiceNote {
  QString name, playerId, key;
  UploadPtr upload;                     // plays the upload's own bytes
  std::optional<QString> attachmentId;  // else loaded by `voice` with this id
  std::optional<QList<int>> bars;
  std::optional<double> seconds;
};

// The voice players of an unsent message's files (OpenChatFace::filesOf), in
// order; files of other kinds are left out.
QList<VoiceNote> voiceNotes(const std::vector<std::variant<Json, UploadPtr>>& files, const QString& itemId);

// ---- The server-queued message ---------------------------------------------

// The chat record's "queued_count": 1 when absent or not a positive whole
// number; at most kQueuedCountMax.
inline constexpr qint64 kQueuedCountMax = 9999;
qint64 queuedCountOf(const Json& chat);
// The record has "queued_error" / "queued_kind".
bool queuedFailedOf(const Json& chat);
bool queuedHasKind(const Json& chat);
// "queued_kind" when a text, else "".
QString queuedKindOf(const Json& chat);

// "" below 2, else " · 3 сообщения".
QString queuedCountSuffix(qint64 count);
// What the server does with the message, then the count suffix.
QString queuedStatus(bool failed, const QString& kind, qint64 count);
// The title of the whole-text dialog: "Ждёт ответа" or "3 сообщения ждут ответа".
QString queuedTitle(qint64 count);
QList<WaitAct> queuedActions(bool failed, bool replyStreams, bool assistantChat, bool hasKind,
                             const QString& text);

// The composer's text after a queued message came back, or none to leave
// it as it is: placeholders count as empty; a composer holding non-blank text
// keeps it after a blank line.
std::optional<QString> unqueuedComposerText(const QString& returned, const QString& composer);

// ---- Retry card ---------------------------------------------------------------

// "Ответ остановлен." for a stopped reply, else the reason of its "error".
QString retryCardText(const Json& retryTarget);

}  // namespace feed
