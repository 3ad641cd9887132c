// The federation record readers over any JSON value: each reads it whole or
// fails with FormatError, never otherwise; the captions take any value.

#include <cstdint>
#include <cstdlib>

#include "core/errors.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "sharing/fed_captions.h"
#include "state/federation.h"

namespace {

template <class F>
void reads(F&& read) {
  try {
    read();
  } catch (const FormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded()) return 0;
  const Json wrapped = {{"federated", v}};
  reads([&] { (void)FedChat::of(wrapped); });
  reads([&] { (void)FedProject::of(wrapped); });
  reads([&] { (void)FedStatus::fromJson(v); });
  reads([&] {
    const FedPolicy p = FedPolicy::fromJson(v);
    FUZZ_CHECK(FedPolicy::fromJson(p.toJson()) == p);
  });
  reads([&] { (void)FedPeer::fromJson(v); });
  reads([&] { (void)FedPreview::fromJson(v); });
  reads([&] { (void)FedIncoming::fromJson(v); });
  reads([&] { (void)FedInvite::fromJson(v); });
  reads([&] {
    const FedOutShare s = FedOutShare::fromJson(v);
    (void)s.stateText();
    if (s.sponsored) FUZZ_CHECK(FedBudget::maybe(s.sponsored->toJson()) == s.sponsored);
  });
  reads([&] { (void)FedSponsorHost::fromJson(v).whyNot(); });
  reads([&] { (void)FedSponsorMirror::fromJson(v); });
  reads([&] {
    for (const FedSponsorItem& i : FedSponsorUsage::fromJson(v).items) (void)i.who();
  });
  reads([&] {
    if (auto r = FedRemaining::maybe(v)) (void)r->words();
  });
  reads([&] {
    if (auto s = FedSpent::maybe(v)) (void)s->words();
  });
  for (const FedModelOpt& m : FedModelOpt::list(v)) FUZZ_CHECK(!m.id.isEmpty() && !m.label.isEmpty());
  for (const FedModelOpt& m : fedHostModels(v)) FUZZ_CHECK(m.id.startsWith(QLatin1String("host:")));
  (void)sharing::fedTurnCaption(v);
  (void)sharing::fedProjectHostCaption(wrapped);
  (void)sharing::readCaption(v);
  if (v.is_number()) (void)fedUsd(v.get<double>());
  return 0;
}
