#pragma once

// What the composer's file strip and busy menu hold: the files attached to
// the message being written, their uploads and what can be done to them,
// and whether a reply runs. A guarded handle like SessionFace: once the
// session is gone it reads empty and does nothing.

#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <vector>

#include "core/json.h"
#include "state/upload.h"

class AppState;
class IntNotifier;
class QObject;

class UploadsFace {
 public:
  UploadsFace() = default;
  // Implicit: a caller holding the state hands it on as it stands.
  UploadsFace(AppState& state);
  UploadsFace(AppState* state);
  UploadsFace(const QPointer<AppState>& state);

  // False once the session is gone.
  explicit operator bool() const { return !_state.isNull(); }

  // The uploaded records attached to the message, and the uploads not done.
  const Json& attachments() const;
  const std::vector<UploadPtr>& uploads() const;
  int uploading() const;
  int uploadsFailed() const;
  void retryFailedUploads() const;
  void clearAttachments() const;
  // Rings as uploads move on; null once the session is gone.
  IntNotifier* progress() const;

  // True while a reply to the open chat runs.
  bool replying() const;

  QMetaObject::Connection onChanged(QObject* context, std::function<void()> slot) const;

 private:
  QPointer<AppState> _state;
};
