#include "feed/action_cards.h"

#include "agentask/card_block.h"
#include "steps/actions_block.h"

namespace feed {

void registerActionCards() {
  steps::ActionCardHooks::make = [](const QString&, const Json& action, const QStringList&, AppState* state,
                                    const StepEnv&) -> BlockPtr {
    return state ? agentask::cardBlock(*state, action) : nullptr;
  };
}

}  // namespace feed
