// Media-mode sends of the composer: dialogs, lyrics, prompt improvement and
// the studio's file pickers; the plate that offers them.

#include "ui/chat/chat_state.h"
#include "ui/chat/composer_part.h"

ComposerPart* ChatState::_mediaPlate(QWidget* parent) {
  auto* part = new ComposerPart(parent);
  part->setObjectName(QStringLiteral("media-plate"));
  part->hide();
  return part;
}
