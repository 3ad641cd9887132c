#pragma once

// What the composer's "+" sheet and the media composer hold: the client (of
// SessionFace), the model the composer sends with, and the size above which
// a picked file is read from disk by its upload instead of into memory.
// Built on SessionFace: once the session is gone it reads empty.
//
//   SendingFace sending(state);          // from AppState& or AppState*
//   if (auto model = sending.composerModel()) ...

#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "state/session_face.h"

class AppState;

class SendingFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

  // The composer's model as the user or the chat set it; none once gone.
  std::optional<QString> composerModel() const;

  // Some of the composer's uploads go with a message posted now (it waits
  // for them); false once gone.
  bool uploadsGoWithPost() const;

  // Files larger than this are streamed from disk when sent.
  static qint64 inMemoryLimit();
};
