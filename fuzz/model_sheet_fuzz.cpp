// The model-sheet routines on any JSON: limits per provider, limit windows
// against models, and the pickable models. Input: one JSON value; its keys
// name the providers, its "windows" and "models" are tried against each other
// and its "chosen" is the chosen model id.

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/js_text.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "fuzz_json.h"
#include "model_picker/model_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded()) return 0;

  std::vector<Json> windows = listOf(v, "windows");
  std::vector<Json> models = listOf(v, "models");
  if (windows.size() > 64) windows.resize(64);
  if (models.size() > 64) models.resize(64);
  models.push_back(Json());

  if (v.is_object()) {
    int providers = 0;
    for (const auto& [key, entry] : v.items()) {
      if (++providers > 16) break;
      // The null model and a few of the input's.
      for (size_t i = models.size(); i-- > 0 && models.size() - i <= 4;) {
        const Json& model = models[i];
        const auto limit = modelLimit(v, QString::fromStdString(key), model);
        if (!limit) continue;
        FUZZ_CHECK(std::isfinite(limit->used) && limit->used >= 0 && limit->used <= 100);
        FUZZ_CHECK(!remainingQuota(limit->used).isEmpty());
        FUZZ_CHECK(!remainingQuota(limit->used).startsWith(u'-'));
        (void)limitWord(limit->shortName);
      }
    }
  }

  for (const Json& w : windows) {
    (void)windowShort(w);
    const auto name = windowModel(w);
    if (name) FUZZ_CHECK(!name->isEmpty() && jsTrim(*name) == *name);
    FUZZ_CHECK(windowFor(w, Json()) == !name);
    for (const Json& model : models) {
      const bool applies = windowFor(w, model);
      if (!name) FUZZ_CHECK(applies);
    }
  }

  const Json* list = jsonFind(v, "models");
  const Json empty;
  const auto chosen = jsonString(v, "chosen");
  const Json picked = pickableModels(list ? *list : empty, chosen);
  FUZZ_CHECK(picked.is_array());
  FUZZ_CHECK(picked.size() <= (list && list->is_array() ? list->size() : 0));
  for (const Json& m : picked) {
    FUZZ_CHECK(m.is_object());
    if (jsonTrue(m, "hidden")) FUZZ_CHECK(chosen && jsonString(m, "id") == chosen);
    (void)isOrchestratorModel(m);
    (void)modelIsNew(m);
    if (auto note = modelNote(m)) FUZZ_CHECK(!note->isEmpty());
  }
  return 0;
}
