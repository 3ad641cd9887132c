#pragma once

// Chats shared with paired servers: the federation facts of a chat record,
// the records of the federation client's answers, the mirror-chat rules and
// the federation client of an Api.
//
//   if (auto fed = FedChat::of(chat); fed && fed->mirror()) ...
//   FedSponsorMirror sponsor = co_await FedApi::of(api).mirrorSponsor(chatId);

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"

class Api;
class ApiError;

// The readers below take the server's records: a text field takes the text
// form of any non-null value; a number field any JSON number (integers keep
// their whole part). A value of another kind under a number key fails the
// read with FormatError.

// The federation facts of one chat, from its record's "federated" map.
struct FedChat {
  QString side;  // "host" on the sharer's server, "mirror" on a guest's
  QString serverName, ownerHandle, ownerName;
  QString state = QStringLiteral("active");  // also "suspended", "unavailable"
  bool ai = false;     // AI replies are open to the guest
  bool aiOwn = false;  // the guest may answer with own models where the host sponsors
  bool edits = false;
  Json aiSponsored;  // the sponsorship map, or null

  // None for a null record or one whose "federated" is not a map.
  static std::optional<FedChat> of(const Json& chat);
  bool mirror() const { return side == QLatin1String("mirror"); }
  bool host() const { return side == QLatin1String("host"); }
  bool suspended() const { return state == QLatin1String("suspended"); }
  bool unavailable() const { return state == QLatin1String("unavailable"); }
};

// The local mirror of a chat hosted on a paired server.
inline bool isMirrorChat(const Json& chat) {
  const auto fed = FedChat::of(chat);
  return fed && fed->mirror();
}

// A sponsor budget of a share.
struct FedBudget {
  QStringList models;
  qint64 turnsDay = 0;
  double usdMonth = 0;
  static std::optional<FedBudget> maybe(const Json& value);
  Json toJson() const;
  bool operator==(const FedBudget&) const = default;
};

// What is left of a sponsor budget for a guest.
struct FedRemaining {
  qint64 turnsDay = 0;
  double usdMonth = 0;
  double mediaUsdMonth = 0;
  static std::optional<FedRemaining> maybe(const Json& value);
  // "осталось 3 хода сегодня, $1.50 в этом месяце".
  QString words() const;
  bool operator==(const FedRemaining&) const = default;
};

// A model offered for sponsored turns.
struct FedModelOpt {
  QString id;
  QString label;  // trimmed; the id when blank
  // None unless a map whose "id" has a non-empty text form.
  static std::optional<FedModelOpt> maybe(const Json& value);
  // The options of a list; anything else gives none.
  static std::vector<FedModelOpt> list(const Json& value);
  bool operator==(const FedModelOpt&) const = default;
};

// The options of a list with "host:" put before every id that lacks it.
std::vector<FedModelOpt> fedHostModels(const Json& value);

// The guest's view of sponsoring in a mirror chat.
struct FedSponsorMirror {
  bool allowed = false;
  std::optional<FedBudget> budget;
  std::vector<FedModelOpt> models;  // every id begins with "host:"
  std::optional<FedRemaining> remaining;
  // A value that is not a map gives the default.
  static FedSponsorMirror fromJson(const Json& value);
  bool usable() const { return allowed && !models.empty(); }
};

// This server's federation status; the default is all false and empty.
struct FedStatus {
  bool enabled = false;
  QString server, name, fingerprint;
  bool canShareOut = false, canAccept = false, hasPeers = false, isAdmin = false;
  static FedStatus fromJson(const Json& value);
};

// An invitation from another server.
struct FedIncoming {
  QString id, serverName, ownerName, ownerHandle, title;
  QString role = QStringLiteral("editor");
  QString state = QStringLiteral("invited");
  QString kind = QStringLiteral("thread");  // or "project"
  static FedIncoming fromJson(const Json& value);
  bool open() const { return state == QLatin1String("invited"); }
};

// The federation facts of one project, from its record's "federated" map.
struct FedProject {
  QString side, serverName, ownerHandle, ownerName;
  // (server, server name) of each server the project is open to.
  std::vector<std::pair<QString, QString>> servers;
  static std::optional<FedProject> of(const Json& project);
  bool mirror() const { return side == QLatin1String("mirror"); }
  bool host() const { return side == QLatin1String("host"); }
};

// What a pairing allows.
struct FedPolicy {
  QString shareOut = QStringLiteral("admins");  // "admins", "all", "none"
  QString accept = QStringLiteral("all");       // "all", "admins", "none"
  QString sponsor = QStringLiteral("none");     // "none", "admins"
  qint64 fileBytes = 20971520;
  qint64 quotaBytes = 1073741824;  // sent back unchanged
  qint64 maxShadows = 1000;
  static FedPolicy fromJson(const Json& value);
  Json toJson() const;
  struct Changes {
    std::optional<QString> shareOut{}, accept{}, sponsor{};
    std::optional<qint64> fileBytes{}, maxShadows{};
  };
  FedPolicy copyWith(const Changes& changes) const;
  bool operator==(const FedPolicy&) const = default;
};

// A paired server.
struct FedPeer {
  QString id, server, name;
  QString status = QStringLiteral("active");  // or "suspended"
  QString fingerprint;
  std::optional<QString> suspendedBy;
  FedPolicy policy;
  std::optional<QDateTime> lastOkAt;  // as the server wrote it; views show local time
  std::optional<QString> lastError;  // non-blank, untrimmed
  static FedPeer fromJson(const Json& value);
  bool suspended() const { return status == QLatin1String("suspended"); }
};

// What a pairing code reveals before the admin confirms it.
struct FedPreview {
  QString pendingId, server, name, software, fingerprint;
  bool prefixOk = false;
  static FedPreview fromJson(const Json& value);
};

// An invite link of a chat.
struct FedInvite {
  QString id;
  QString role = QStringLiteral("editor");
  std::optional<QString> url;
  std::optional<QDateTime> expiresAt;  // as the server wrote it
  qint64 usesLeft = 1;
  static FedInvite fromJson(const Json& value);
};

// A user of another server.
struct FedProfile {
  QString uid, handle, name, server, serverName;
  static FedProfile fromJson(const Json& value);
  // The name when not blank, else the handle.
  QString display() const;
};

// What a sponsored guest has spent.
struct FedSpent {
  qint64 turnsToday = 0;
  double usdMonth = 0;
  static std::optional<FedSpent> maybe(const Json& value);
  // "потрачено сегодня 2 хода, $0.40 в этом месяце".
  QString words() const;
};

// One share of a chat or project with a user of another server.
struct FedOutShare {
  QString id, threadId;
  QString role = QStringLiteral("editor");
  QString state = QStringLiteral("invited");
  QString kind = QStringLiteral("thread");
  QString projectId;
  bool aiOwn = true;
  std::optional<FedBudget> sponsored;
  std::optional<FedSpent> sponsorSpent;
  std::optional<qint64> unread;  // only when sent as an integer
  FedProfile recipient;
  std::optional<QDateTime> expiresAt;
  static FedOutShare fromJson(const Json& value);
  bool live() const;
  QString stateText() const;
};

// The sharer's view of sponsoring one share.
struct FedSponsorHost {
  bool allowed = false;
  QString policy = QStringLiteral("none");
  std::optional<FedBudget> budget;
  std::vector<FedModelOpt> pricedModels;
  std::optional<FedRemaining> remaining;
  std::optional<FedSpent> spent;
  double capUsdMonth = 0;
  double ownerSpentUsdMonth = 0;
  static FedSponsorHost fromJson(const Json& value);
  // Why sponsoring cannot be set; empty when it can.
  QString whyNot() const;
};

// One sponsored share in this month's usage.
struct FedSponsorItem {
  QString shareId, threadTitle;
  FedProfile guest;
  qint64 turnsMonth = 0;
  double usdMonth = 0;
  static FedSponsorItem fromJson(const Json& value);
  // "handle@server", or the guest's display.
  QString who() const;
};

// This month's sponsoring of guests by the current user.
struct FedSponsorUsage {
  QString month;
  double capUsdMonth = 0;
  double usdMonth = 0;
  qint64 turnsMonth = 0;
  std::vector<FedSponsorItem> items;
  static FedSponsorUsage fromJson(const Json& value);
  bool visible() const { return !items.empty() || capUsdMonth > 0; }
};

// The Russian word of a share's state; an unknown state as it came.
QString fedShareState(const QString& state);

// The pending question whether a message refused for the host's budget
// should go with the user's own models.
struct FedBudgetPrompt {
  bool redo = false;              // an edit, regeneration or retry was refused
  std::optional<QString> itemId;  // the held outbox item; none for a direct send
  QString chatId;
  std::optional<FedRemaining> remaining;
};

// For a "sponsor_budget" refusal, the remaining budget it carries; else none.
std::optional<FedRemaining> fedBudgetLeft(const ApiError& error);
std::optional<FedRemaining> fedBudgetLeft(std::exception_ptr error);

// "1 ход", "3 хода", "5 ходов"; the count keeps its sign.
QString fedTurnsWord(qint64 count);
// "$" and the amount: no decimals from 100 on, else two.
QString fedUsd(double amount);

// Mirror-chat rules. `fed` is the chat's facts (none for an ordinary chat);
// messages are oldest first.
bool fedCanRedo(const std::optional<FedChat>& fed, const Json& messages, const std::optional<QString>& userId);
bool fedCanEdit(const std::optional<FedChat>& fed, const Json& messages, const Json& message, bool mine);
// Whether hiding a message is offered: only in a chat shared with others.
bool fedCanHide(const Json& chat);

// The federation client of one Api. Failures are the Api's, except for
// `status`, which never fails.
class FedApi {
 public:
  // Made on first use for the Api; it goes when the Api goes.
  static FedApi& of(const std::shared_ptr<Api>& api);
  explicit FedApi(std::weak_ptr<Api> api);

  QCoro::Task<FedStatus> status();

  // Peers (administrators).
  QCoro::Task<std::vector<FedPeer>> peers();
  // The code and its expiry.
  QCoro::Task<std::pair<QString, std::optional<QDateTime>>> createCode();
  QCoro::Task<FedPreview> pair(QString code);
  QCoro::Task<FedPeer> confirm(QString pendingId, FedPolicy policy);
  QCoro::Task<FedPeer> setPolicy(QString peerId, FedPolicy policy);
  QCoro::Task<FedPeer> suspend(QString peerId);
  QCoro::Task<FedPeer> resume(QString peerId);
  QCoro::Task<> removePeer(QString peerId);

  // Shares with users of other servers. `project` says the target is a project.
  // The profile and whether it accepts invites.
  QCoro::Task<std::pair<FedProfile, bool>> resolve(QString handle);
  QCoro::Task<FedOutShare> invite(QString targetId, QString handle, int days, bool project, QString role);
  QCoro::Task<std::vector<FedOutShare>> shares(QString targetId, bool project);
  QCoro::Task<FedOutShare> setRole(QString shareId, std::optional<QString> role,
                                   std::optional<bool> aiOwn = std::nullopt);
  // No budget stops sponsoring.
  QCoro::Task<FedOutShare> setSponsored(QString shareId, std::optional<FedBudget> budget);
  QCoro::Task<> revokeShare(QString shareId);
  QCoro::Task<FedSponsorHost> sponsor(QString shareId);

  // Invite links.
  QCoro::Task<std::vector<FedInvite>> invites(QString threadId);
  QCoro::Task<FedInvite> createInvite(QString threadId, int days, QString role);
  QCoro::Task<> revokeInvite(QString inviteId);

  // The guest's side. `accept` and `join` give the guest's chat id.
  QCoro::Task<std::vector<FedIncoming>> incoming();
  QCoro::Task<QString> accept(QString incomingId);
  QCoro::Task<> decline(QString incomingId);
  QCoro::Task<QString> join(QString url);
  QCoro::Task<FedSponsorMirror> mirrorSponsor(QString chatId);
  QCoro::Task<FedSponsorUsage> sponsorUsage();
  QCoro::Task<> leave(QString threadId);
  QCoro::Task<> leaveProject(QString projectId);

  // The answer of "/v1/federation" + path when a map, else an empty map.
  QCoro::Task<Json> _map(QString method, QString path, std::optional<Json> body = std::nullopt);

 private:
  std::weak_ptr<Api> _api;
};
