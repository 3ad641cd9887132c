// The composer's attachment strip: ready attachments and running uploads.

#include "ui/chat/chat_state.h"
#include "ui/chat/stand_ins.h"

ComposerPart* ChatState::_attachmentsStrip(QWidget* parent) { return new AttachmentsStandIn(_view.state, parent); }
