#pragma once

// What the talk page and the live settings sheet hold: the client (of
// SessionFace), the preferences, the speech language, the assistant's
// record and the open chat read anew once the talk ends. Built on
// SessionFace: once the session is gone it reads empty and does nothing.
//
//   TalkFace talk(state);                // from AppState&, AppState* or QPointer
//   if (AssistantHub* hub = talk.assistant()) hub->set(info);

#include <QCoroTask>
#include <QString>

#include "state/session_face.h"

class AssistantHub;

class TalkFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

  // The language speech is heard in ("ru", "en", "zh"); "ru" once gone.
  QString speechLang() const;
  // The assistant's record and its saves; null once gone.
  AssistantHub* assistant() const;
  // Opens the open chat again so what the talk added shows; nothing when no
  // chat is open or the session is gone.
  QCoro::Task<> reopenChat() const;
};
