#pragma once

// The rules of the administrators' pages without widgets: reading user
// records, policies, models, tool groups and sharing grants as the server
// sends them, and the texts made from them. Nothing here calls the server.

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "api/tools_texts.h"
#include "core/json.h"

namespace admin {

// ---- Reading ------------------------------------------------------------

// An id as text: a text as it stands, a whole number in digits, anything
// else (absent, null, lists, maps, booleans) the empty text.
QString idText(const Json& v);
QString idOf(const Json& record, const char* key = "id");
// The member as text when it is one, else empty.
QString textOf(const Json& record, const char* key);
// The map entries of a list member, in order; none for a member that is no list.
QList<Json> mapsOf(const Json& record, const char* key);
// The elements of a list member as a set of text (numbers as digits, other
// values skipped).
QSet<QString> textSetOf(const Json& record, const char* key);
// A count: a number made whole toward zero; none for text, huge numbers
// and anything else.
std::optional<qint64> countOf(const Json& record, const char* key);

// ---- Users --------------------------------------------------------------

bool isAdmin(const Json& user);
bool isActive(const Json& user);
bool isService(const Json& user);
// "display_name", else "username", else empty.
QString shownName(const Json& user);
// The apps list as texts, in order; empty when it is no list.
QStringList appsOf(const Json& user);

// A users list answer: its map entries, copied; null counts as empty.
// Anything else is a format error.
QList<Json> readUserList(const Json& answer);

struct UserGroups {
  QList<Json> active;    // active non-administrators matching the search
  QList<Json> disabled;  // inactive non-administrators matching
  QList<Json> admins;    // active administrators matching
  bool searchShown = false;  // 5 or more non-service non-administrators
};
UserGroups groupUsers(const QList<Json>& users, const QString& search);

// The second line of a non-administrator's row.
QString userSummary(const Json& user);

// The login rule of a new account (a Latin letter, then 2 to 31 of letters,
// digits, "_", "." and "-") and a name of 1 to 100 UTF-16 units.
bool loginValid(const QString& login);
bool nameLengthValid(const QString& name);

// ---- Shared account texts -----------------------------------------------

QString appLabel(const QString& id);
// Labels of a list of app ids joined with ", "; "Нет приложений" for an
// empty list or anything that is no list.
QString formatAppLabels(const Json& apps);

QList<Json> pushOffOf(const Json& user);
QString pushOffReason(const Json& stage);
QString pushOffLine(const Json& entry);
// "Уведомления не доходят: …", or empty.
QString pushOffWarning(const Json& user);

// The first grapheme cluster of a text.
QString firstGrapheme(const QString& text);
// The avatar's letter: the first cluster of the trimmed name in upper
// case, "?" for a blank name.
QString avatarInitial(const QString& name);

// The sign-in data a credentials dialog shows.
QString credentialsText(const Json& answer, const QString& server);

// ---- Dates --------------------------------------------------------------

// An ISO 8601 moment; none when the value is no text or does not parse.
std::optional<QDateTime> parseMoment(const Json& v);
// "5 мар 2024" in local time; empty when it does not parse.
QString formatDate(const Json& v);
QString formatLastSeen(const Json& v, const QDateTime& now);

// ---- Policy -------------------------------------------------------------

struct PolicyAnswer {
  std::optional<Json> user;
  bool restricted = false;
  QSet<QString> allowed, disabled;
  QList<Json> models, providers, toolGroups, resources, grants;
};
// The policy answer's parts; the caller checks that it is a map. Models
// without an id are dropped.
PolicyAnswer readPolicyAnswer(const Json& answer);

// The ids of the listed models.
QSet<QString> modelIds(const QList<Json>& models);
// The PUT body: allowed ids limited to the listed models when there are
// any, both lists sorted.
Json policyBody(bool restricted, const QSet<QString>& allowed, const QSet<QString>& disabled,
                const QList<Json>& models);
QStringList sortedList(const QSet<QString>& set);

// The given user's grants of a list.
QList<Json> grantsOfUser(const QList<Json>& grants, const QString& userId);

// ---- Tool groups --------------------------------------------------------

QList<Json> toolsOfGroup(const Json& group);
bool isToolDisabled(const QSet<QString>& disabled, const QString& groupId, const QString& tool);
int disabledCountInGroup(const Json& group, const QSet<QString>& disabled);
enum class GroupState { on, off, partial };
GroupState groupState(const Json& group, const QSet<QString>& disabled);
void toggleSingleTool(QSet<QString>& disabled, const Json& group, const QString& tool);
void toggleToolGroup(QSet<QString>& disabled, const Json& group);
QString toolGroupSubtitle(const Json& group, const QSet<QString>& disabled);

// n and the Russian word for tools: "3 инструмента".
using ::toolsWord;

// ---- Models -------------------------------------------------------------

QString fixedProviderLabel(const QString& id);
const QStringList& fixedProviderOrder();
QString modelProvider(const Json& model);

// What the models tab reads of one model, read once per answer so that a
// keystroke in the search only compares texts.
struct ModelFacts {
  QString id, label, provider;
  std::optional<QString> subtitle;
  std::optional<QString> providerLabel;      // "provider_label" when present
  std::optional<bool> providerAvailable;     // "provider_available" when present
  QString idLower, labelLower, providerLower, providerNameLower;
};
QList<ModelFacts> modelFacts(const QList<Json>& models);
bool modelMatches(const ModelFacts& model, const QString& loweredQuery);

// One provider's kept models, as indexes into the facts, in list order.
struct ModelSection {
  QString id;
  QList<int> models;
};
QList<ModelSection> modelSections(const QList<ModelFacts>& models, const QList<Json>& providers,
                                  const QString& query);
QString providerLabel(const QString& id, const QList<Json>& providers, const QList<ModelFacts>& facts,
                      const QList<int>& models);
bool providerAvailable(const QString& id, const QList<Json>& providers, const QList<ModelFacts>& facts,
                       const QList<int>& models);

struct ProviderModels {
  QString id;
  QList<Json> models;
};
// The kept models by provider, in display order.
QList<ProviderModels> modelSections(const QList<Json>& models, const QList<Json>& providers,
                                    const QString& query);
QStringList orderedProviders(const QList<Json>& providers, const QStringList& keys);
QString providerLabel(const QString& id, const QList<Json>& providers, const QList<Json>& models);
bool providerAvailable(const QString& id, const QList<Json>& providers, const QList<Json>& models);
int selectedValidCount(const QSet<QString>& allowed, const QList<Json>& models);
QString modelLabel(const Json& model);
std::optional<QString> modelSubtitle(const Json& model);

// ---- Sharing ------------------------------------------------------------

QString kindLabel(const QString& kind);
// The first grant of the resource's kind and id.
std::optional<Json> grantFor(const Json& resource, const QList<Json>& grants);
// Grants whose resource is not listed.
QList<Json> orphanGrants(const QList<Json>& grants, const QList<Json>& resources);
QString resourceTitle(const Json& resource);
// Whether a resource row can be toggled for this user, busy aside.
bool resourceToggleable(const Json& user, bool granted);
QString resourceSubtitle(const Json& resource, const std::optional<Json>& grant);
// The MCP tools the grant lacks, or the resource's "new_tools" list.
QStringList mcpNewTools(const Json& resource, const std::optional<Json>& grant);
// Distinct tool names of an MCP resource, in order.
QStringList mcpToolNames(const Json& resource);
Json grantBody(const QString& userId, const Json& resource, const QStringList& tools);
QString giveMessage(const Json& resource);

}  // namespace admin
