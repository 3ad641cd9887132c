#include "assistant/register.h"

#include "assistant/bubbles.h"

namespace assistant {

void registerAssistant() {
  feed::splitAssistantParts() = [](const QString& text) {
    return splitAssistantParts(assistantVisibleText(text));
  };
}

}  // namespace assistant
