// The admin usage texts and slices over any JSON answer: nothing throws, a
// slice never grows the list it filters, and every share reads as a percent.

#include <cstdint>
#include <cstdlib>

#include "admin/usage_texts.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "fuzz_json.h"

namespace {

QList<Json> mapsIn(const Json& v, const char* key) {
  QList<Json> out;
  for (const Json& item : listOf(v, key))
    if (item.is_object()) out.append(item);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  const Json v = jsonParseOrDiscarded(first, first + size);
  if (v.is_discarded() || !v.is_object()) return 0;
  for (auto scope : {admin::AdminUsageScope::shared, admin::AdminUsageScope::personal,
                     admin::AdminUsageScope::sponsored, admin::AdminUsageScope::all}) {
    const QString other = admin::usageOtherScopeLine(v, scope);
    FUZZ_CHECK(scope != admin::AdminUsageScope::all || other.isEmpty());
    FUZZ_CHECK(admin::usageHasSponsoredScope(v, scope) || scope != admin::AdminUsageScope::sponsored);
  }
  const auto q = v.find("q");
  const QString query = q != v.end() && q->is_string() ? QString::fromStdString(q->get<std::string>()).toLower() : QString();
  const QList<Json> users = mapsIn(v, "users"), models = mapsIn(v, "models");
  FUZZ_CHECK(admin::usageUsersSlice(users, query).size() <= users.size());
  FUZZ_CHECK(admin::usageModelsSlice(models, query).size() <= models.size());
  for (const QList<Json>* list : {&users, &models})
    for (const Json& r : *list) {
      FUZZ_CHECK(admin::formatSharePercent(admin::usageNumber(r, "share_percent")).endsWith(u'%'));
      admin::usageMoneyParts(r);
      admin::usageUserLine(r);
      admin::usageDetailsLine(admin::usageNumber(r, "cached"), double(admin::usageCount(r, "calls")),
                              admin::usageNumber(r, "input"), admin::usageNumber(r, "output"), r,
                              admin::usageNumber(r, "model_total_tokens"));
    }
  return 0;
}
