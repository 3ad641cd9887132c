#pragma once

// What the feed and the reply bodies hold: the open chat and its messages,
// the reading place and the jump to a message, what each reply's turn
// recorded (facts, actions, steps), the messages' voice and pictures, and
// the outbox rows. Built on SessionFace: once the session is gone it reads
// empty and its actions do nothing.
//
//   OpenChatFace chat(state);            // from AppState&, AppState* or QPointer
//   if (const auto id = chat.chatId()) ...
//   for (const Json& m : chat.messages()) ...

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "state/activity.h"
#include "state/activity_step.h"
#include "state/session_face.h"
#include "state/upload.h"

class FileShelf;
class Outbox;
struct OutboxItem;

class OpenChatFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

  // The same session behind both (both gone counts as the same).
  bool operator==(const OpenChatFace& other) const;

  // ---- The open chat
  // Its id and record; none and null while no chat is open.
  std::optional<QString> chatId() const;
  const Json& chat() const;
  // Its shown messages, oldest first; an empty list once gone.
  const Json& messages() const;
  std::optional<QString> projectId() const;
  // True while a reply to the open chat runs.
  bool replying() const;
  bool agentOn() const;
  std::shared_ptr<FileShelf> shelf() const;
  // Scrolls the feed to the message (loading older pages until it is there).
  void focusMessage(const QString& messageId) const;
  QCoro::Task<> openThread(Json chat) const;
  QCoro::Task<> refreshLists() const;
  // Sends a text from a block of a reply; false when not sent.
  QCoro::Task<bool> sendFromBlock(QString text) const;

  // ---- The reading place
  // Rise when the messages change, a jump is asked for, a chat loads anew.
  quint64 messagesRevision() const;
  int focusSerial() const;
  quint64 loadGen() const;
  // The message the feed should bring into view.
  std::optional<QString> focusId() const;
  void setFocusId(std::optional<QString> id) const;
  bool moreOlder() const;
  bool olderFailed() const;
  QCoro::Task<> loadOlder() const;
  // Whether the chat was opened from an assistant's notice; asking clears it.
  bool takeOpenedFromNotice() const;
  std::optional<qint64> unreadFromSeq() const;
  void clearUnreadFromSeq() const;
  // The place kept for a chat left during this session: the top row's key
  // and its top in the feed list's coordinates.
  struct KeptPlace {
    QString key;
    qreal top = 0;
    bool operator==(const KeptPlace&) const = default;
  };
  std::optional<KeptPlace> keptPlace(const QString& chatId) const;
  void keepPlace(const QString& chatId, const KeptPlace& place) const;
  void forgetPlace(const QString& chatId) const;

  // ---- What a reply's turn recorded
  enum class TurnFact { spent, sources, recorded, contexts, routeMeta, efforts };
  // The turn's entry of that kind; null when none.
  const Json* turnFact(TurnFact which, const QString& turnKey) const;
  std::optional<qint64> took(const QString& turnKey) const;
  // The turn's actions (an empty list when none) and their count (failed, all).
  Json actionsOf(const std::optional<QString>& turnId) const;
  std::pair<qint64, qint64> actionCount(const QString& turnId) const;
  bool actionsCut(const QString& turnId) const;
  // The brief actions of every turn; the count of all actions the server
  // gave for a turn (0 when none), and how many turns have such counts.
  const Json& actionsByTurn() const;
  qint64 countedActions(const QString& turnId) const;
  int countedTurns() const;
  // The turn's work log: open or not, its steps (null when none), the mode.
  bool activityOpen(const QString& turnKey) const;
  const std::vector<ActivityStep>* steps(const QString& turnKey) const;
  ActivityView activityView() const;

  // ---- The messages' voice and pictures
  const QHash<QString, bool>& takenFlags() const;
  std::optional<QString> transcript(const QString& attachmentId) const;
  QCoro::Task<std::optional<QByteArray>> voice(QString attachmentId) const;
  QCoro::Task<std::optional<QString>> transcribe(QString attachmentId) const;
  QCoro::Task<std::optional<QByteArray>> thumb(QString id) const;
  std::optional<QByteArray> keptThumb(const QString& id) const;
  // A picture result is null for none, or one too big to show (tooBig).
  using PictureBytes = std::shared_ptr<const QByteArray>;
  static bool tooBig(const PictureBytes& bytes);
  QCoro::Task<PictureBytes> projectPicture(QString path, QString turnId,
                                           std::optional<QString> chatId, bool automatic) const;
  PictureBytes keptPicture(const QString& path, const QString& turnId,
                           const std::optional<QString>& chatId = std::nullopt) const;

  // ---- The outbox's rows
  bool linkDown() const;
  // Null once the session is gone.
  const Outbox* outbox() const;
  // False while the message is only in memory: the disk did not take it.
  bool keptOnDisk(const OutboxItem& item) const;
  using UnsentFile = std::variant<Json, UploadPtr>;
  std::vector<UnsentFile> filesOf(const OutboxItem& item) const;

  // Rises with every new session (a sign-out included).
  static quint64 sessionEpoch();
  static QString newId();
  // The user text for the "error" of a failed reply.
  static QString reasonText(const Json& error);
  // The same for a reason of the table; none for another.
  static std::optional<QString> knownReasonText(const Json& error);
};
