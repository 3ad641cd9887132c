#pragma once

// Plain forms of the composer's neighbours that are built for real later:
// the microphone. It offers what the composer reads of the real one.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include "composer/composer_part.h"
#include "ui/kit/buttons.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text.h"
#include "state/session_face.h"


// The microphone until voice recording is built: a press only says so.
class MicButtonStandIn : public AppIconButton {
  Q_OBJECT
 public:
  explicit MicButtonStandIn(SessionFace state, QWidget* parent = nullptr);

 private:
  SessionFace _state;
};
