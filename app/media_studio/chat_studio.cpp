#include "media_studio/chat_studio.h"

#include "media/media_composer.h"
#include "media_studio/media_send.h"
#include "media_studio/song_editor.h"
#include "media_studio/workspace_picker.h"
#include "media_studio/workspace_sync_notice.h"

ChatStudio::ChatStudio(std::shared_ptr<MediaComposer> composer) : _composer(std::move(composer)) {}

bool ChatStudio::conflicted() const { return _composer->conflicted(); }

void ChatStudio::watch(WorkspaceSyncNotice& notice) const { notice.setComposer(_composer); }

MediaPlateInputs ChatStudio::onPlate(MediaPlateInputs inputs) const {
  inputs.composer = _composer;
  return inputs;
}

QCoro::Task<> ChatStudio::pickWorkspace(QWidget* context, StudioFace studio, bool withEffort) const {
  return showWorkspacePicker(context, std::move(studio), _composer, withEffort);
}

QCoro::Task<> ChatStudio::editSong(QWidget* context, StudioFace studio) const {
  return showSongEditor(context, std::move(studio), _composer);
}

QString ChatStudio::jobText(const QString& typed) const { return mediaJobText(*_composer, typed); }

MediaSend ChatStudio::job(QPointer<QWidget> view, StudioFace studio, const QString& message, const Json& attachments,
                          std::function<void()> settings) const {
  return mediaJobSend(std::move(view), std::move(studio), _composer, message, attachments, std::move(settings));
}
