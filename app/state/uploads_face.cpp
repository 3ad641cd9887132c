#include "state/uploads_face.h"

#include "state/app_state.h"

const Json& UploadsFace::attachments() const {
  static const Json none = Json::array();
  return _state && _state->composerAttachments.is_array() ? _state->composerAttachments : none;
}

const std::vector<UploadPtr>& UploadsFace::uploads() const {
  static const std::vector<UploadPtr> none;
  return _state ? _state->composerUploads : none;
}

int UploadsFace::uploading() const { return _state ? _state->uploading() : 0; }

bool UploadsFace::settled() const { return uploading() < 1 && uploads().empty(); }

int UploadsFace::uploadsFailed() const { return _state ? _state->uploadsFailed() : 0; }

void UploadsFace::retryFailedUploads() const {
  if (_state) _state->retryFailedUploads();
}

void UploadsFace::clearAttachments() const {
  if (_state) _state->clearAttachments();
}

IntNotifier* UploadsFace::progress() const { return _state ? &_state->uploadProgress : nullptr; }

bool UploadsFace::replying() const { return _state && !_state->liveTurn.is_null(); }
