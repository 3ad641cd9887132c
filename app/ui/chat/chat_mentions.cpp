// The mention list of the composer.

#include "ui/chat/chat_state.h"
#include "ui/chat/composer_part.h"

ComposerPart* ChatState::_mentionList(QWidget* parent) {
  auto* part = new ComposerPart(parent);
  part->setObjectName(QStringLiteral("mention-picker"));
  part->hide();
  return part;
}

bool ChatState::_mentionKey(QKeyEvent*) { return false; }
