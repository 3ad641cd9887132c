#pragma once

// What the composer's file strip and busy menu hold: the files attached to
// the message being written, their uploads and what can be done to them,
// and whether a reply runs. Built on SessionFace: once the session is gone
// it reads empty and does nothing.

#include <QPointer>
#include <vector>

#include "core/json.h"
#include "state/session_face.h"
#include "state/upload.h"

class AppState;
class IntNotifier;

class UploadsFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

  // The uploaded records attached to the message, and the uploads not done.
  const Json& attachments() const;
  const std::vector<UploadPtr>& uploads() const;
  int uploading() const;
  int uploadsFailed() const;
  // No upload running and none left unsent.
  bool settled() const;
  void retryFailedUploads() const;
  void clearAttachments() const;
  // Rings as uploads move on; null once the session is gone.
  IntNotifier* progress() const;

  // True while a reply to the open chat runs.
  bool replying() const;
};
