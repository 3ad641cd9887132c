#pragma once

// The media studio as the chat screen holds it, over the session's one
// composer (the screen's media hooks are the same composer's face): the
// plate's studio, the sync notice of the chat's workspace, the mode and
// model picker, the song editor and the priced job the composer shows. The
// wiring makes it with the screen's hooks; the screen never sees the
// composer itself.
//
//   ChatStudio studio(MediaComposer::of(api));
//   options.media = studio.job(view, state, message, attachments, openSettings);

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/json.h"
#include "media_studio/media_plate.h"
#include "state/media_send.h"
#include "state/studio_face.h"

class MediaComposer;
class WorkspaceSyncNotice;

class ChatStudio {
 public:
  explicit ChatStudio(std::shared_ptr<MediaComposer> composer);

  // Another device changed the chat's workspace where this one did.
  bool conflicted() const;
  // The notice shows this studio's workspace from now on.
  void watch(WorkspaceSyncNotice& notice) const;
  // The plate's inputs with the studio in them.
  MediaPlateInputs onPlate(MediaPlateInputs inputs) const;

  // "Режим и модель" over context, opened on the composer's kind.
  QCoro::Task<> pickWorkspace(QWidget* context, StudioFace studio, bool withEffort = false) const;
  QCoro::Task<> editSong(QWidget* context, StudioFace studio) const;

  // The prompt of a job whose field is blank ("Убрать фон"), else the typed text.
  QString jobText(const QString& typed) const;
  // The priced job the composer shows now, `message` its prompt (media_send.h).
  MediaSend job(QPointer<QWidget> view, StudioFace studio, const QString& message, const Json& attachments,
                std::function<void()> settings) const;

 private:
  std::shared_ptr<MediaComposer> _composer;
};
