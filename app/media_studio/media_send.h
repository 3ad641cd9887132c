#pragma once

// The media messages of the composer as values (state/media_send.h): a priced
// job, a dialog message of a kind and the song's lyrics request, each built
// from what the composer shows at the press.
//
//   MediaSend job = mediaJobSend(view, state, composer, message, attachments, openSettings);
//   options.media = job;

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "state/media_send.h"
#include "state/studio_face.h"

class ChatMediaHooks;
class MediaComposer;

enum class MediaDialogKind { photo, video, audio };

// What a message goes with when nothing was typed: the task's own words for
// a priced job ("Убрать фон" when there is a picture to work on), the kind's
// request to look at what is attached for a dialog.
QString mediaJobText(const MediaComposer& composer, const QString& typed);
QString mediaDialogText(MediaDialogKind kind, const QString& typed);

// The priced job the composer shows now, `message` its prompt, with the
// quote it shows; its flow (media_flow.h) takes a fresh quote, the consent
// and the marker before the job goes. `settings` opens the media settings
// from the day-limit dialog.
MediaSend mediaJobSend(QPointer<QWidget> view, StudioFace studio, std::shared_ptr<MediaComposer> composer,
                       const QString& message, const Json& attachments, std::function<void()> settings);

// A dialog message of the kind with the composer's model, mode, options and
// sources, sent with the chat's text model.
MediaSend mediaDialogSend(StudioFace studio, const ChatMediaHooks& media, MediaDialogKind kind,
                          const QString& message, const Json& sources, const std::optional<QString>& replyToId);

// The request for a song's lyrics to the lyricist model; no files go with it.
MediaSend mediaLyricsSend(const QString& request, const QString& lyricist);
