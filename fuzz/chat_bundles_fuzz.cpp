// Server answers and kept chat records through the bundle, turn, action and
// step readers. The input is one JSON value; an object's "kept", "answer",
// "row", "messages", "turns", "actions" and "steps" feed the readers of that
// name, and each reader missing its key gets the whole value.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "fuzz_check.h"
#include "core/json.h"
#include "state/activity_step.h"
#include "state/chat_bundles.h"

namespace {

const Json& part(const Json& v, const char* key) {
  const Json* p = jsonFind(v, key);
  return p ? *p : v;
}

// Records and steps are kept on the shelf as their printed form.
std::string printed(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::strict); }

void steps(const Json& value) {
  const Json once = ChatBundles::_serializeStepsMap(ChatBundles::_deserializeStepsMap(value));
  const Json twice = ChatBundles::_serializeStepsMap(ChatBundles::_deserializeStepsMap(once));
  FUZZ_CHECK(once == twice);
  const StepsMap read = ChatBundles::readSteps(value);
  const StepsMap merged = ChatBundles::_mergeStepsMap(ChatBundles::_deserializeStepsMap(once), read, true);
  (void)printed(ChatBundles::_serializeStepsMap(merged));
  if (value.is_array()) {
    for (const Json& m : value) {
      const auto read = ActivityStep::fromJson(m);
      if (!read) continue;
      const Json step = read->toJson();
      const auto again = ActivityStep::fromJson(step);
      FUZZ_CHECK(again && again->toJson() == step);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded()) return 0;

  const QString chatId = jsonString(v, "chat_id").value_or(QStringLiteral("c1"));
  const Json& answer = part(v, "answer");
  const Json& keptIn = part(v, "kept");
  const Json kept = ChatBundles::validRecord(keptIn, chatId) ? keptIn : Json();
  const qint64 nextSeq = jsonWhole(v, "next_seq").value_or(0);

  (void)ChatBundles::_parseBundleParts(answer);
  (void)ChatBundles::_rowsOf(keptIn);
  (void)ChatBundles::_groupsOf(keptIn);
  (void)ChatBundles::_group(answer);
  (void)ChatBundles::_mergeMessageTail(part(keptIn, "messages"), part(answer, "messages"));

  try {
    const Json record = ChatBundles::fromBundle(kept, answer, chatId, nextSeq, QStringLiteral("t"));
    FUZZ_CHECK(ChatBundles::validRecord(record, chatId));
    (void)printed(record);
    // The next sync starts from the record just made.
    const Json again = ChatBundles::fromBundle(record, answer, chatId, nextSeq, QStringLiteral("t"));
    FUZZ_CHECK(ChatBundles::validRecord(again, chatId));
  } catch (const std::runtime_error&) {
  }

  const Json& messages = part(v, "messages");
  const Json& row = part(v, "row");
  (void)ChatBundles::readTurns(part(v, "turns"));
  (void)ChatBundles::readActions(part(v, "actions"));
  (void)ChatBundles::pageNextSeq(row, messages);
  try {
    (void)ChatBundles::pageWindowStart(messages);
    const Json record = ChatBundles::fromParts(kept, chatId, row, messages, part(v, "turns"),
                                               part(v, "actions"), part(v, "steps"), nextSeq);
    FUZZ_CHECK(ChatBundles::validRecord(record, chatId));
    (void)printed(record);
  } catch (const std::runtime_error&) {
  }

  steps(part(v, "steps"));
  steps(part(keptIn, "steps"));
  return 0;
}
