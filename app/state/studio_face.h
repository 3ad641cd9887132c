#pragma once

// What the media studio's sheets, job cards and paid submissions hold: the
// client and the notice (of SessionFace), the open chat's messages and their
// reload, the session record's save that keeps the submission markers, and
// the model and sending faces of the pickers. Built on SessionFace: once the
// session is gone it reads empty and its actions do nothing.
//
//   StudioFace studio(state);            // from AppState&, AppState* or QPointer
//   co_await studio.saveSession();

#include <QCoroTask>
#include <memory>

#include "core/json.h"
#include "state/models_face.h"
#include "state/sending_face.h"
#include "state/session_face.h"

class FileShelf;

class StudioFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

  // The open chat's shown messages, oldest first; an empty list once gone.
  const Json& messages() const;
  // Reloads the open chat's messages; nothing once gone.
  QCoro::Task<> loadMessages() const;
  // Writes the session record (the media spaces' markers with it); throws
  // what the write threw, nothing once gone.
  QCoro::Task<> saveSession() const;
  // The session's file shelf (finished jobs are kept there); null once gone.
  std::shared_ptr<FileShelf> shelf() const;

  ModelsFace models() const { return ModelsFace(_state); }
  SendingFace sending() const { return SendingFace(_state); }
};
