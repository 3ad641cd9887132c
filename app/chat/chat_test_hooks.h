#pragma once

// The hooks of chat screens under test, and the chat screen parts of a test's
// wiring: what a test sets, else the chat layer's own (the sharing screens,
// the panels without artifacts, the assistant, the auto line) and a
// text-only media composer. The app's are the production wiring's.

#include <memory>
#include <utility>

#include "chat/assistant_hooks.h"
#include "chat/chat_auto_line.h"
#include "chat/chat_hooks.h"
#include "chat/text_only_media_test_util.h"
#include "core/wiring.h"

namespace chattest {

inline ChatHooks testHooks(ChatHooks given = {}) {
  if (!given.sharing) given.sharing = std::make_shared<SharingScreens>();
  if (!given.panels) given.panels = std::make_shared<ChatPanels>();
  if (!given.assistant) given.assistant = std::make_shared<AssistantChatHooks>();
  if (!given.media) given.media = std::make_shared<TextOnlyMedia>();
  if (!given.live) given.live = std::make_shared<AutoLineHooks>();
  return given;
}

// Chat screens made through `wiring` get testHooks and stand in no side panels.
inline void fillChatScreenParts(core::Wiring& wiring) {
  ChatScreenParts& parts = wiring.fill<ChatScreenParts>();
  parts.hooks = [](AppState&) { return testHooks(); };
  parts.page = [](AppState&, QWidget* screen, QWidget* parent) {
    screen->setParent(parent);
    return screen;
  };
}

}  // namespace chattest
