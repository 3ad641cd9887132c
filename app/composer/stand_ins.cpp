#include "composer/stand_ins.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/async.h"
#include "composer/composer_fit.h"
#include "model_picker/model_choice.h"
#include "model_picker/model_sheet.h"
#include "composer/depth.h"
#include "ui/kit/after_layout.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

// ---- Microphone and attachments -----------------------------------------------------------

MicButtonStandIn::MicButtonStandIn(SessionFace state, QWidget* parent)
    : AppIconButton(
          QStringLiteral("mic"),
          [this] {
            _state.say(QStringLiteral("Запись голоса появится в следующей версии"));
          },
          QStringLiteral("Голосовое сообщение"), parent),
      _state(state) {
  setObjectName(QStringLiteral("voice-mic"));
  setSquareSize(34);
  setTapSize(36, 36);
}
