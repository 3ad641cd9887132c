#pragma once

// What answers an agent that waits for the user: the permission card, the
// tool-request, key and input cards, the hand-off card (each a widget placed
// under its action's row), the chat's agent access dialog, the user input
// modal and the browser takeover screen. Uses the session state and the kit;
// the actions block above hosts the cards through card_block.h.

#include "agentask/agent_access.h"
#include "agentask/card_block.h"
#include "agentask/handoff_card.h"
#include "agentask/permission_card.h"
#include "agentask/takeover.h"
#include "agentask/tool_cards.h"
#include "agentask/user_input.h"
