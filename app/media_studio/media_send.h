#pragma once

// A media message of the composer as one value: the text the chat shows for
// it and the call that posts it once the message has its chat and id. The
// studio builds it from what the composer shows; the session sends it as any
// message (its files along unless `withFiles` is off) and calls `post` in
// place of the messages request.
//
//   MediaSend job = mediaJobSend(view, state, composer, message, attachments, openSettings);
//   options.media = job.post;

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "state/studio_face.h"

class ChatMediaHooks;
class MediaComposer;

struct MediaSend {
  QString text;
  std::function<QCoro::Task<Json>(QString chatId, QString messageId, Json attachments)> post;
  bool withFiles = true;
  // The attachment records the post took, once it ran.
  std::shared_ptr<Json> sent = std::make_shared<Json>(Json::array());
};

enum class MediaDialogKind { photo, video, audio };

// What a message goes with when nothing was typed: the task's own words for
// a priced job ("Убрать фон" when there is a picture to work on), the kind's
// request to look at what is attached for a dialog.
QString mediaJobText(const MediaComposer& composer, const QString& typed);
QString mediaDialogText(MediaDialogKind kind, const QString& typed);

// The priced job the composer shows now, `message` its prompt: a fresh
// quote, the consent and the marker (media_flow.h) before the job goes.
// `settings` opens the media settings from the day-limit dialog.
MediaSend mediaJobSend(QPointer<QWidget> view, StudioFace studio, std::shared_ptr<MediaComposer> composer,
                       const QString& message, const Json& attachments, std::function<void()> settings);

// A dialog message of the kind with the composer's model, mode, options and
// sources, sent with the chat's text model.
MediaSend mediaDialogSend(StudioFace studio, const ChatMediaHooks& media, MediaDialogKind kind,
                          const QString& message, const Json& sources, const std::optional<QString>& replyToId);

// The request for a song's lyrics to the lyricist model; no files go with it.
MediaSend mediaLyricsSend(StudioFace studio, const QString& request, const QString& lyricist);
