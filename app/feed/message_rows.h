#pragma once

// The rows of the chat feed: one block tree per message record (the user's
// own messages and replies), and the small rows between them (day lines, the
// unread line, the older-page row). Rows read the session through a
// RowContext made once per build of the feed; the screen acts on them through
// its callbacks.

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QSet>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "ui/blocks/feed_block.h"
#include "feed/reply_labels.h"
#include "reply/reply_tools.h"
#include "feed/voice_items.h"

class AppState;

class StepStates;

namespace feed {

class ReplyScopes;

// What a build of the feed knows and can do.
struct RowContext {
  AppState* state = nullptr;
  // The step views' state (open blocks, loaded outputs), kept by the screen across builds.
  std::shared_ptr<StepStates> stepStates;
  const Json* messages = nullptr;  // the open chat's, oldest first
  Json chat;                       // the open chat's record (null when none)
  bool assistantMode = false;      // the personal assistant's chat is open
  bool idle = true;                // no reply streams and nothing is being sent
  bool narrow = false;
  std::optional<QString> accountId;  // the signed-in account's id, once known
  std::optional<QString> editingId;
  QString needle;  // the in-chat search, lower case; empty: none
  QSet<QString> allPicturesShown;
  qreal dpr = 1;
  // The chat screen: where the reply tools open their sheets and menus.
  QPointer<QWidget> screen;
  // The waits between a picture's load attempts; empty: timers.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> pictureWait;

  // Screen actions.
  std::function<void(const QString& text)> copy;  // clipboard and "Скопировано"
  std::function<void(const Json& message, std::optional<QString> snippet)> reply;
  std::function<void(const Json& message, const QString& text)> startEdit;
  std::function<void()> cancelEdit;
  std::function<void(const Json& message, const QString& text)> submitEdit;
  // The inline editor's text as typed (kept by the screen across rebuilds).
  std::function<QString()> editorText;
  std::function<void(const QString& text)> setEditorText;
  std::function<void(const Json& message)> hide;
  std::function<void()> regenerate;
  std::function<void(const QString& messageId)> focus;
  std::function<void(const Json& attachment, const std::vector<Json>& pictures,
                     const std::vector<QString>& linked, const QString& tag)>
      openPicture;
  std::function<void(const QString& path, const QString& turnKey, const std::vector<QString>& linked,
                     const std::vector<Json>& attached)>
      openProjectPicture;
  std::function<void(const Json& attachment)> openFile, downloadFile;
  std::function<void(const Json& message, const Json& attachment)> saveVoice;
  std::function<void(const DetailRows& rows, const Json& sources)> openDetails;
  std::function<void(const QString& turnKey)> showAllPictures;
  std::function<void(const QString& link)> openLink;  // tapped links: confirmation first
  // A reply's exports (tables as CSV or Excel): the save dialog, then a notice.
  std::function<QCoro::Task<>(QString fileName, QByteArray bytes)> saveBytes;
  std::function<void()> loadOlder;
  // The bookmark, new-chat and report tools of a message (none: no such tools).
  std::function<std::vector<ToolEntry>(const Json& message)> messageTools;
  // The voice notes a player of this build's chat goes on with (empty once
  // another chat is open).
  std::function<std::vector<VoiceItem>()> voicesNext;
  // Where reply bodies register their block scopes (none: bodies go without one).
  std::shared_ptr<ReplyScopes> scopes;
};

// A message's row, or none when the message shows nothing.
BlockPtr messageRow(const Json& message, const RowContext& context);

// What decides a row's look beyond the message record itself; two builds with
// the same print show the same row.
QByteArray rowPrint(const Json& message, const RowContext& context);
// The streamed reply of the assistant's chat as its bubbles and blocks (its
// "velmora-next" blocks left out); none while nothing of it is to be shown.
BlockPtr assistantLiveBody(const QString& text, const QString& scope, const RowContext& context);

// ---- Facts of a row (tested apart) -------------------------------------------------

// A message's "id" as text (a whole number too); "" when it has none.
QString messageIdOf(const Json& message);

// Own message: no "author_id", or equal to the account id. Until the
// account's id is known a message with an author counts as someone else's.
bool isOwnMessage(const Json& message, const std::optional<QString>& accountId);
// The author line of shared and federated chats; empty: none.
QString authorLine(const Json& message, const Json& chat);
// A message on the server: not being sent and an id that does not start with "local".
bool onServer(const Json& message);
bool canReplyTo(const Json& message, const RowContext& context);
bool editAllowed(const Json& message, const RowContext& context);
bool hideAllowed(const Json& message, const RowContext& context);
// The file name's extension after the last ".", lower case; "" without one.
QString extensionOf(const QString& name);
bool isAudioName(const QString& name);
bool isVideoAttachment(const Json& attachment);
// "Голосовое сообщение." with at least one audio attachment.
bool isVoiceMessage(const Json& message);
// The attachments as maps (anything else in the list is skipped).
std::vector<Json> attachmentsOf(const Json& message);
// A copy of an attachment for handlers to hold: its waveform left out.
Json attachmentForCallback(const Json& a);

// ---- Rows between messages ---------------------------------------------------------

BlockPtr dayLineRow(const QString& label);
BlockPtr unreadLineRow();
BlockPtr noteRow(const QString& text);  // a centred muted line
BlockPtr olderRow(bool loading, const std::optional<QString>& error, std::function<void()> load);
// "missing", "loading-history" or "empty".
BlockPtr statusRow(const QString& key, bool refreshing, std::function<void()> refresh);

}  // namespace feed
