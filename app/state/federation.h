#pragma once

// Chats shared with paired servers: the federation facts of a chat record,
// the records of the federation client's answers, the mirror-chat rules and
// the federation client of an Api.
//
//   if (auto fed = FedChat::of(chat); fed && fed->mirror()) ...
//   FedSponsorMirror sponsor = co_await FedApi::of(api).mirrorSponsor(chatId);

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>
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
  QCoro::Task<std::vector<FedIncoming>> incoming();
  QCoro::Task<FedSponsorMirror> mirrorSponsor(QString chatId);

  // The answer of "/v1/federation" + path when a map, else an empty map.
  QCoro::Task<Json> _map(QString method, QString path);

 private:
  std::weak_ptr<Api> _api;
};
