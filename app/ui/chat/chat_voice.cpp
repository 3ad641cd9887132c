// The microphone, the recording strip and the dictation lines of the composer.

#include <QHBoxLayout>

#include "ui/chat/chat_state.h"
#include "ui/chat/composer_part.h"
#include "ui/chat/stand_ins.h"

ComposerPart* ChatState::_micButton(QWidget* parent) {
  auto* part = new ComposerPart(parent);
  auto* layout = new QHBoxLayout(part);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new MicButtonStandIn(_view.state, part));
  part->setObjectName(QStringLiteral("voice-mic-host"));
  return part;
}

ComposerPart* ChatState::_recordingStrip(QWidget* parent) {
  auto* part = new ComposerPart(parent);
  part->setObjectName(QStringLiteral("recording-strip"));
  part->setMinimumHeight(30);
  return part;
}

ComposerPart* ChatState::_dictationLines(QWidget* parent) {
  auto* part = new ComposerPart(parent);
  part->setObjectName(QStringLiteral("dictation-lines"));
  part->hide();
  return part;
}

void ChatState::_voiceStop(bool) {
  _recording = false;
  _recordChatId.reset();
}
