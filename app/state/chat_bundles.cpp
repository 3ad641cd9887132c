#include "state/chat_bundles.h"

#include <limits>

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

namespace {

// Microseconds since the epoch of an ISO-8601 date-time ("Z", an offset, or
// none for local time; fractions to the microsecond); none when it does not
// parse.
std::optional<qint64> parseTimeMicros(const QString& text) {
  static const QRegularExpression re(QStringLiteral(
      "^(\\d{4})-(\\d{2})-(\\d{2})"
      "(?:[Tt ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?"
      "(?:\\s*([Zz])|\\s*([+-])(\\d{2})(?::?(\\d{2}))?)?)?$"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  const QString fraction = m.captured(7).left(6).leftJustified(6, QLatin1Char('0'));
  const qint64 micros = fraction.toLongLong();

  qint64 ms;
  if (m.hasCaptured(8) || m.hasCaptured(9)) {
    qint64 offset = 0;
    if (m.hasCaptured(9)) {
      const int hours = m.captured(10).toInt(), minutes = m.captured(11).toInt();
      if (hours > 23 || minutes > 59) return std::nullopt;
      offset = (hours * 60 + minutes) * 60 * 1000;
      if (m.captured(9) == QLatin1String("-")) offset = -offset;
    }
    ms = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch() - offset;
  } else {
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    ms = local.toMSecsSinceEpoch();
  }
  return ms * 1000 + micros;
}

std::optional<qint64> timeOf(const Json& turn, const char* key) {
  const Json* v = jsonFind(turn, key);
  if (!v) return std::nullopt;
  return parseTimeMicros(jsonTextForm(*v));
}

// UTC with milliseconds: "2026-01-02T03:04:05.000Z".
QString isoOfMicros(qint64 micros) {
  const qint64 ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// A turn's duration in whole milliseconds (truncated), when both ends parse.
std::optional<qint64> durationMs(const Json& turn) {
  const auto created = timeOf(turn, "created_at");
  const auto finished = timeOf(turn, "finished_at");
  if (!created || !finished) return std::nullopt;
  return (*finished - *created) / 1000;
}

// {"message", "turn", "at", "taken"} for a turn that took up a user message.
Json takenEntry(const Json& turn, const QString& messageId, const QString& turnId) {
  Json entry = Json::object();
  entry["message"] = jsonValue(messageId);
  entry["turn"] = jsonValue(turnId);
  const auto created = timeOf(turn, "created_at");
  entry["at"] = created ? jsonValue(isoOfMicros(*created)) : Json(nullptr);
  entry["taken"] = jsonPresent(turn, "started_at") ||
                   jsonString(turn, "status") == std::optional<QString>(QStringLiteral("running"));
  return entry;
}

// The turn maps of a list that carry a text "id", copied.
std::vector<Json> turnsOf(const Json& list) {
  std::vector<Json> turns;
  if (!list.is_array()) return turns;
  for (const Json& t : list)
    if (jsonString(t, "id")) turns.push_back(t);
  return turns;
}

struct TurnFacts {
  Json contexts = Json::object(), routeMeta = Json::object(), efforts = Json::object();
  OrderedMap<QString, qint64> durationsMs;
};

TurnFacts factsOf(const std::vector<Json>& turns) {
  TurnFacts facts;
  for (const Json& turn : turns) {
    const QString id = *jsonString(turn, "id");
    const std::string key = jsonKey(id);
    if (jsonIsMap(turn, "context")) facts.contexts[key] = *jsonFind(turn, "context");
    if (jsonIsMap(turn, "route_meta")) facts.routeMeta[key] = *jsonFind(turn, "route_meta");
    if (auto effort = jsonNonEmpty(turn, "effort")) facts.efforts[key] = jsonValue(*effort);
    if (auto ms = durationMs(turn)) facts.durationsMs.set(id, *ms);
  }
  return facts;
}

// Entries of a cut map whose value has a numeric "total".
OrderedMap<QString, std::pair<qint64, qint64>> totalsOf(const Json* cut) {
  OrderedMap<QString, std::pair<qint64, qint64>> totals;
  if (!cut || !cut->is_object()) return totals;
  for (auto it = cut->begin(); it != cut->end(); ++it) {
    const Json* total = jsonFind(it.value(), "total");
    if (!total || !total->is_number()) continue;
    totals.set(QString::fromStdString(it.key()),
               {jsonWhole(it.value(), "failed").value_or(0), jsonWhole(*total).value_or(0)});
  }
  return totals;
}

Json countsJson(const std::pair<qint64, qint64>& counts) {
  Json j = Json::object();
  j["total"] = counts.second;
  j["failed"] = counts.first;
  return j;
}

Json mapsOf(const Json* list) {
  Json out = Json::array();
  if (!list || !list->is_array()) return out;
  for (const Json& m : *list)
    if (m.is_object()) out.push_back(m);
  return out;
}

// Kept per-turn entries overwritten turn by turn by fresh ones.
void overlay(Json& into, const Json& fresh) {
  for (auto it = fresh.begin(); it != fresh.end(); ++it) into[it.key()] = it.value();
}

const Json& member(const Json& record, const char* key) {
  static const Json none;
  const Json* v = jsonFind(record, key);
  return v ? *v : none;
}

// A record with its 18 keys in order, the parts empty.
Json emptyRecord(const QString& chatId, qint64 nextSeq, const QString& updatedAt, qint64 windowFrom,
              bool moreOlder, Json messages) {
  Json r = Json::object();
  r["v"] = 1;
  r["id"] = jsonValue(chatId);
  r["next_seq"] = nextSeq;
  r["updated_at"] = jsonValue(updatedAt);
  r["window_from"] = windowFrom;
  r["more_older"] = moreOlder;
  r["messages"] = std::move(messages);
  for (const char* key : {"sources", "recorded", "spent", "actions", "action_counts", "steps", "contexts",
                          "route_meta", "efforts", "took"})
    r[key] = Json::object();
  r["taken"] = Json::array();
  return r;
}

}  // namespace

Json ChatBundles::_group(const Json& value) {
  Json out = Json::object();
  if (!value.is_array()) return out;
  for (const Json& m : value) {
    auto turn = jsonString(m, "turn_id");
    if (!turn) continue;
    Json& list = out[jsonKey(*turn)];
    if (!list.is_array()) list = Json::array();
    list.push_back(m);
  }
  return out;
}

ChatParts ChatBundles::_parseBundleParts(const Json& answer) {
  ChatParts parts;
  parts.turns = turnsOf(member(answer, "turns"));
  TurnFacts facts = factsOf(parts.turns);
  parts.contexts = std::move(facts.contexts);
  parts.routeMeta = std::move(facts.routeMeta);
  parts.efforts = std::move(facts.efforts);
  parts.durationsMs = std::move(facts.durationsMs);
  parts.actionTotals = totalsOf(jsonFind(answer, "action_cut"));
  parts.steps = readSteps(member(answer, "steps"));
  const Json& usage = member(answer, "usage");
  if (usage.is_array())
    for (const Json& u : usage)
      if (auto turn = jsonString(u, "turn_id")) parts.usage[jsonKey(*turn)] = u;
  parts.sources = _group(member(answer, "sources"));
  parts.recorded = _group(member(answer, "recorded"));
  parts.actions = _group(member(answer, "actions"));
  for (const char* name : {"turns", "actions", "sources", "recorded", "usage", "steps"})
    parts.present.insert(QString::fromLatin1(name));
  return parts;
}

Json ChatBundles::_rowsOf(const Json& kept) {
  Json out = Json::object();
  if (!kept.is_object()) return out;
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (it.value().is_object()) out[it.key()] = it.value();
  return out;
}

Json ChatBundles::_groupsOf(const Json& kept) {
  Json out = Json::object();
  if (!kept.is_object()) return out;
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (it.value().is_array()) out[it.key()] = mapsOf(&it.value());
  return out;
}

Json ChatBundles::_mergeMessageTail(const Json& kept, const Json& fetched) {
  Json out = kept.is_array() ? kept : Json::array();
  if (!fetched.is_array() || fetched.empty()) return out;
  // Ids by their JSON form, so 5 and "5" stay apart.
  QHash<QByteArray, std::size_t> at;
  auto idOf = [](const Json& m) -> std::optional<QByteArray> {
    if (!jsonPresent(m, "id")) return std::nullopt;
    return QByteArray::fromStdString(jsonFind(m, "id")->dump());
  };
  for (std::size_t i = 0; i < out.size(); ++i)
    if (auto id = idOf(out[i])) at.insert(*id, i);
  for (const Json& m : fetched) {
    auto id = idOf(m);
    if (id && at.contains(*id)) {
      out[at.value(*id)] = m;
      continue;
    }
    out.push_back(m);
    if (id) at.insert(*id, out.size() - 1);
  }
  std::vector<Json> sorted(out.begin(), out.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const Json& a, const Json& b) {
    return jsonWhole(a, "seq").value_or(0) < jsonWhole(b, "seq").value_or(0);
  });
  return Json(std::move(sorted));
}

StepsMap ChatBundles::_mergeStepsMap(const StepsMap& kept, const StepsMap& fetched, bool keepMissingTurns,
                                     const QSet<QString>& preserveTurns) {
  StepsMap out;
  if (keepMissingTurns) out = kept;
  for (const auto& [turn, steps] : fetched) out.set(turn, _mergeStepLists(kept.find(turn), steps));
  if (keepMissingTurns) return out;
  for (const QString& turn : preserveTurns) {
    const auto* old = kept.find(turn);
    if (!out.contains(turn) && old && !old->empty()) out.set(turn, *old);
  }
  return out;
}

std::vector<ActivityStep> ChatBundles::_mergeStepLists(const std::vector<ActivityStep>* kept,
                                                       const std::vector<ActivityStep>& fetched) {
  if (!kept || kept->empty()) return fetched;
  QHash<qint64, const ActivityStep*> byNumber;
  for (const ActivityStep& step : *kept) byNumber.insert(step.n, &step);
  std::vector<ActivityStep> out;
  out.reserve(fetched.size());
  for (const ActivityStep& step : fetched) {
    const ActivityStep* old = byNumber.value(step.n);
    if (old && ActivityStep::codePoints(step.text) < ActivityStep::codePoints(old->text)) {
      out.emplace_back(step.n, step.kind, step.after, old->text, step.secs ? step.secs : old->secs,
                       step.textLen ? step.textLen : old->textLen, old->started);
    } else {
      out.push_back(step);
    }
  }
  return out;
}

Json ChatBundles::_serializeStepsMap(const StepsMap& steps) {
  Json out = Json::object();
  for (const auto& [turn, list] : steps) {
    Json maps = Json::array();
    for (const ActivityStep& step : list) maps.push_back(step.toJson());
    out[jsonKey(turn)] = std::move(maps);
  }
  return out;
}

StepsMap ChatBundles::_deserializeStepsMap(const Json& kept) {
  StepsMap out;
  if (!kept.is_object()) return out;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (!it.value().is_array()) continue;
    std::vector<ActivityStep> steps;
    for (const Json& m : it.value()) {
      if (auto step = ActivityStep::fromJson(m)) steps.push_back(std::move(*step));
    }
    out.set(QString::fromStdString(it.key()), std::move(steps));
  }
  return out;
}

bool ChatBundles::validRecord(const Json& record, const QString& chatId) {
  return record.is_object() && jsonString(record, "id") == std::optional<QString>(chatId) &&
         jsonIsList(record, "messages");
}

Json ChatBundles::fromBundle(const Json& kept, const Json& answer, const QString& chatId, qint64 nextSeq,
                             const QString& updatedAt) {
  const ChatParts parts = _parseBundleParts(answer);
  const bool delta = jsonTrue(answer, "delta") && kept.is_object();

  Json messages = mapsOf(jsonFind(answer, "messages"));
  if (delta) messages = _mergeMessageTail(mapsOf(jsonFind(kept, "messages")), messages);

  std::optional<qint64> windowFrom = jsonWhole(answer, "window_from");
  if (!windowFrom && delta) windowFrom = jsonWhole(kept, "window_from");
  if (!windowFrom) {
    if (messages.empty()) {
      windowFrom = kNoWindow;
    } else {
      windowFrom = jsonInteger(messages.front(), "seq");
      if (!windowFrom) throw std::runtime_error("bundle: first message has no whole seq");
    }
  }
  bool moreOlder = delta ? jsonTrue(kept, "more_older") : jsonTrue(answer, "more_older");
  if (messages.size() > std::size_t(kKeptMessages)) {
    Json newest = Json::array();
    for (std::size_t i = messages.size() - kKeptMessages; i < messages.size(); ++i)
      newest.push_back(std::move(messages[i]));
    messages = std::move(newest);
    if (auto seq = jsonInteger(messages.front(), "seq")) windowFrom = *seq;
    moreOlder = true;
  }

  Json r = emptyRecord(chatId, nextSeq, updatedAt, *windowFrom, moreOlder, std::move(messages));
  const Json none;
  const Json& base = delta ? kept : none;
  auto groups = [&](const char* key, const Json& fresh) {
    Json out = _groupsOf(member(base, key));
    overlay(out, fresh);
    r[key] = std::move(out);
  };
  auto rows = [&](const char* key, const Json& fresh) {
    Json out = _rowsOf(member(base, key));
    overlay(out, fresh);
    r[key] = std::move(out);
  };
  groups("sources", parts.sources);
  groups("recorded", parts.recorded);
  rows("spent", parts.usage);
  groups("actions", parts.actions);

  Json counts = Json::object();
  if (const Json& old = member(base, "action_counts"); old.is_object())
    for (auto it = old.begin(); it != old.end(); ++it)
      if (it.value().is_object()) counts[it.key()] = it.value();
  for (const auto& [turn, pair] : parts.actionTotals) counts[jsonKey(turn)] = countsJson(pair);
  r["action_counts"] = std::move(counts);

  r["steps"] = _serializeStepsMap(
      _mergeStepsMap(_deserializeStepsMap(member(kept, "steps")), parts.steps, delta));
  rows("contexts", parts.contexts);
  rows("route_meta", parts.routeMeta);

  Json efforts = Json::object();
  if (const Json& old = member(base, "efforts"); old.is_object())
    for (auto it = old.begin(); it != old.end(); ++it)
      if (it.value().is_string()) efforts[it.key()] = it.value();
  overlay(efforts, parts.efforts);
  r["efforts"] = std::move(efforts);

  Json took = Json::object();
  if (const Json& old = member(base, "took"); old.is_object())
    for (auto it = old.begin(); it != old.end(); ++it)
      if (auto ms = jsonWhole(it.value())) took[it.key()] = *ms;
  for (const auto& [turn, ms] : parts.durationsMs) took[jsonKey(turn)] = ms;
  r["took"] = std::move(took);

  OrderedMap<QString, Json> taken;
  if (const Json& old = member(kept, "taken"); old.is_array())
    for (const Json& entry : old)
      if (auto message = jsonString(entry, "message")) taken.set(*message, entry);
  for (const Json& turn : parts.turns) {
    auto message = jsonString(turn, "user_message_id");
    if (message) taken.set(*message, takenEntry(turn, *message, *jsonString(turn, "id")));
  }
  QSet<QString> held;
  for (const Json& m : r["messages"])
    if (auto id = jsonString(m, "id")) held.insert(*id);
  Json takenList = Json::array();
  for (const auto& [message, entry] : taken)
    if (held.contains(message)) takenList.push_back(entry);
  r["taken"] = std::move(takenList);
  return r;
}

ChatBundles::FetchedTurns ChatBundles::readTurns(const Json& turnsAnswer) {
  FetchedTurns out;
  const std::vector<Json> turns = turnsOf(turnsAnswer);
  TurnFacts facts = factsOf(turns);
  out.contexts = std::move(facts.contexts);
  out.routeMeta = std::move(facts.routeMeta);
  out.efforts = std::move(facts.efforts);
  for (const auto& [turn, ms] : facts.durationsMs) out.took[jsonKey(turn)] = ms;
  for (const Json& turn : turns)
    if (auto message = jsonString(turn, "user_message_id"))
      out.taken.push_back(takenEntry(turn, *message, *jsonString(turn, "id")));
  return out;
}

ChatBundles::FetchedActions ChatBundles::readActions(const Json& actionsAnswer) {
  FetchedActions out;
  out.actions = _group(actionsAnswer.is_object() ? member(actionsAnswer, "actions") : actionsAnswer);
  out.totals = totalsOf(jsonFind(actionsAnswer, "cut"));
  return out;
}

StepsMap ChatBundles::readSteps(const Json& stepsAnswer) {
  StepsMap out;
  if (!stepsAnswer.is_array()) return out;
  for (const Json& m : stepsAnswer) {
    auto turn = jsonString(m, "turn_id");
    auto step = turn ? ActivityStep::fromJson(m) : std::nullopt;
    if (!step) continue;
    if (auto* list = out.find(*turn))
      list->push_back(std::move(*step));
    else
      out.set(*turn, {std::move(*step)});
  }
  return out;
}

qint64 ChatBundles::pageWindowStart(const Json& messages) {
  if (!messages.is_array() || !std::all_of(messages.begin(), messages.end(),
                                           [](const Json& m) { return m.is_object(); }))
    throw std::runtime_error("messages: not a list of maps");
  if (messages.empty()) return kNoWindow;
  auto seq = jsonInteger(messages.front(), "seq");
  if (!seq) throw std::runtime_error("messages: first message has no whole seq");
  return *seq;
}

qint64 ChatBundles::pageNextSeq(const Json& row, const Json& messages) {
  qint64 next = std::max<qint64>(0, jsonInteger(row, "next_seq").value_or(0));
  if (messages.is_array() && !messages.empty())
    if (auto seq = jsonInteger(messages.back(), "seq"); seq && *seq >= next)
      next = *seq == std::numeric_limits<qint64>::max() ? *seq : *seq + 1;
  return next;
}

Json ChatBundles::fromParts(const Json& kept, const QString& chatId, const Json& row, const Json& messages,
                            const Json& turnsAnswer, const Json& actionsAnswer, const Json& stepsAnswer,
                            qint64 nextSeq) {
  const qint64 windowFrom = pageWindowStart(messages);
  Json r = emptyRecord(chatId, nextSeq, jsonString(row, "updated_at").value_or(QString()), windowFrom,
                    messages.size() >= std::size_t(kPageMessages), messages);
  r["sources"] = _groupsOf(member(kept, "sources"));
  r["recorded"] = _groupsOf(member(kept, "recorded"));
  r["spent"] = _rowsOf(member(kept, "spent"));
  FetchedActions actions = readActions(actionsAnswer);
  r["actions"] = std::move(actions.actions);
  Json counts = Json::object();
  for (const auto& [turn, pair] : actions.totals) counts[jsonKey(turn)] = countsJson(pair);
  r["action_counts"] = std::move(counts);
  r["steps"] =
      _serializeStepsMap(_mergeStepsMap(_deserializeStepsMap(member(kept, "steps")), readSteps(stepsAnswer)));
  FetchedTurns turns = readTurns(turnsAnswer);
  r["contexts"] = std::move(turns.contexts);
  r["route_meta"] = std::move(turns.routeMeta);
  r["efforts"] = std::move(turns.efforts);
  r["took"] = std::move(turns.took);
  r["taken"] = std::move(turns.taken);
  return r;
}
