#include "feed/action_cards.h"

#include "agentask/card_block.h"
#include "core/wiring.h"
#include "steps/actions_block.h"

namespace feed {

void registerActionCards(core::Wiring& wiring) {
  wiring.fill<steps::ActionCardHooks>().make = [](const QString&, const Json& action, const QStringList&, AppState* state,
                                    const StepEnv&) -> BlockPtr {
    return state ? agentask::cardBlock(*state, action) : nullptr;
  };
}

}  // namespace feed
