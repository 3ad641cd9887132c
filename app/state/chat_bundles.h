#pragma once

// Cached chat records: reading a chat bundle answer into its per-turn parts,
// merging kept and fetched messages and work-log steps, and building the
// record that the background sync keeps per chat. Everything here is pure.

#include <QSet>
#include <QString>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/ordered_map.h"
#include "state/activity_step.h"

using StepsMap = OrderedMap<QString, std::vector<ActivityStep>>;

// The parsed parts of a bundle (or of the open chat's part requests).
struct ChatParts {
  // turn id → list of maps
  Json sources = Json::object(), recorded = Json::object(), actions = Json::object();
  // turn id → (failed, total)
  OrderedMap<QString, std::pair<qint64, qint64>> actionTotals;
  StepsMap steps;
  // turn id → map
  Json usage = Json::object(), contexts = Json::object(), routeMeta = Json::object();
  // turn id → text
  Json efforts = Json::object();
  OrderedMap<QString, qint64> durationsMs;
  QSet<QString> present;
  std::vector<Json> turns;
};

class ChatBundles {
 public:
  // No window yet: the "before" of a request for the newest messages and
  // the window start of an empty one.
  static constexpr qint64 kNoWindow = 2147483647;
  static constexpr int kKeptMessages = 120;
  // Messages asked for per page; a full page means older ones exist.
  static constexpr int kPageMessages = 40;

  static ChatParts _parseBundleParts(const Json& answer);
  // A list of maps with a text "turn_id" grouped by it; anything else: {}.
  static Json _group(const Json& value);
  // Kept maps: entries whose value is a map / a list (of its map elements).
  static Json _rowsOf(const Json& kept);
  static Json _groupsOf(const Json& kept);
  // The kept messages with each fetched one in place of its namesake by
  // "id" (else appended), sorted by "seq".
  static Json _mergeMessageTail(const Json& kept, const Json& fetched);
  static StepsMap _mergeStepsMap(const StepsMap& kept, const StepsMap& fetched,
                                 bool keepMissingTurns = false, const QSet<QString>& preserveTurns = {});
  // The fetched steps, each keeping a longer kept text of its number.
  static std::vector<ActivityStep> _mergeStepLists(const std::vector<ActivityStep>* kept,
                                                   const std::vector<ActivityStep>& fetched);
  static Json _serializeStepsMap(const StepsMap& steps);
  static StepsMap _deserializeStepsMap(const Json& kept);

  // A map whose "id" is the chat id and whose "messages" is a list.
  static bool validRecord(const Json& record, const QString& chatId);

  // The record built from a bundle answer ("bundle" 1, and not an unchanged
  // answer for a kept record); kept is a valid record or null. Throws
  // std::runtime_error when the window start falls to a first message
  // whose "seq" is not a whole number.
  static Json fromBundle(const Json& kept, const Json& answer, const QString& chatId, qint64 nextSeq,
                         const QString& updatedAt);

  // Parts fetched one by one.
  struct FetchedTurns {
    Json contexts = Json::object(), routeMeta = Json::object(), efforts = Json::object(),
         took = Json::object();
    Json taken = Json::array();
  };
  static FetchedTurns readTurns(const Json& turnsAnswer);
  // An actions answer: a map with "actions" (list) and "cut" (turn id →
  // {"total", "failed"}), or a bare list.
  struct FetchedActions {
    Json actions = Json::object();  // turn id → list of action maps
    OrderedMap<QString, std::pair<qint64, qint64>> totals;  // (failed, total)
  };
  static FetchedActions readActions(const Json& actionsAnswer);
  // A list of step maps, by text "turn_id"; maps without a numeric "n" are
  // dropped.
  static StepsMap readSteps(const Json& stepsAnswer);
  // The window start of a messages page: the first message's "seq", or
  // kNoWindow for an empty page. Throws std::runtime_error unless the page
  // is a list of maps whose first "seq" is a whole number.
  static qint64 pageWindowStart(const Json& messages);
  // The largest of the row's "next_seq", one past the last message's "seq"
  // and 0.
  static qint64 pageNextSeq(const Json& row, const Json& messages);
  // The record built from part requests; turns, actions and steps answers
  // are null when that request failed softly. Throws as pageWindowStart.
  static Json fromParts(const Json& kept, const QString& chatId, const Json& row, const Json& messages,
                        const Json& turnsAnswer, const Json& actionsAnswer, const Json& stepsAnswer,
                        qint64 nextSeq);
};
