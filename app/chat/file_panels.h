#pragma once

// The chat screen's panels that the files layer builds: the artifact panel
// beside or over the chat, following the chat's last message.

#include "chat/chat_hooks.h"

class FilePanels : public ChatPanels {
 public:
  QWidget* artifactPanel(AppState& state, const QString& chatId, std::function<void()> close, bool over) override;
};
