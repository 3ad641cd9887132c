#pragma once

// The chat screen's hooks of the personal assistant: its own chat is told
// by the hub's chat id, and shows the assistant's header, fed from the
// session state and the screen's actions.

#include "chat/chat_hooks.h"

class AssistantChatHooks : public ChatAssistantHooks {
 public:
  bool assistantMode(const AppState& state) const override;
  QWidget* header(AppState& state, QWidget* leading, bool narrow, AssistantScreenCalls calls) override;
  QString googleFix(const AppState& state) const override;
  void reload(AppState& state) override;
};
