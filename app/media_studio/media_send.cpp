#include "media_studio/media_send.h"

#include "api/media_api.h"
#include "core/js_text.h"
#include "media/media_composer.h"
#include "media/media_hooks.h"
#include "media_studio/media_flow.h"

namespace {

std::optional<QString> notBlank(const QString& text) {
  if (jsTrim(text).isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

QString mediaJobText(const MediaComposer& composer, const QString& typed) {
  if (!jsTrim(typed).isEmpty()) return typed;
  const auto mode = composer.mode();
  const QString task = mode ? mode->id : QString();
  const bool input = !composer.sources().empty();
  if (task == QLatin1String("audio.song")) return QStringLiteral("Создать песню по утверждённым словам");
  if (task == QLatin1String("image.background") && input) return QStringLiteral("Убрать фон");
  if (task == QLatin1String("image.enhance") && input) return QStringLiteral("Улучшить качество");
  return typed;
}

QString mediaDialogText(MediaDialogKind kind, const QString& typed) {
  if (!jsTrim(typed).isEmpty()) return typed;
  switch (kind) {
    case MediaDialogKind::video:
      return QStringLiteral("Посмотри на приложенные материалы для видео");
    case MediaDialogKind::photo:
      return QStringLiteral("Посмотри на приложенные изображения");
    case MediaDialogKind::audio:
      break;
  }
  return QStringLiteral("Посмотри на приложенные материалы для звука");
}

MediaSend mediaJobSend(QPointer<QWidget> view, StudioFace studio, std::shared_ptr<MediaComposer> composer,
                       const QString& message, const Json& attachments, std::function<void()> settings) {
  const auto mode = composer->mode();
  // Speech is read as written; other prompts go trimmed.
  const bool speech = mode && mode->id == QLatin1String("audio.speech");
  MediaSend send;
  send.text = message;
  send.body = composer->body(speech ? message : jsTrim(message), attachments);
  send.shown = composer->currentQuote();
  send.flow = [view, studio, composer, settings](QString chatId, Json body, std::optional<MediaQuote> shown) {
    return postMediaSnapshot(view, studio, composer, std::move(chatId), std::move(body), std::move(shown), settings);
  };
  return send;
}

MediaSend mediaDialogSend(StudioFace studio, const ChatMediaHooks& media, MediaDialogKind kind,
                          const QString& message, const Json& sources, const std::optional<QString>& replyToId) {
  MediaApi::Dialog head;
  head.text = message;
  const ModelsFace models = studio.models();
  head.model = models.composerModel();
  head.effort = models.currentEffort();
  head.sources = sources;
  if (replyToId) head.replyToId = *replyToId;
  const QString model = media.model();
  const Json options = media.options();
  const auto mode = media.mode();
  MediaSend send;
  send.text = message;
  switch (kind) {
    case MediaDialogKind::video:
      send.route = QLatin1String(MediaApi::kVideoChat);
      send.body = MediaApi::videoBody(head, model, mode ? mode->id : QStringLiteral("video.text"), options);
      break;
    case MediaDialogKind::photo:
      send.route = QLatin1String(MediaApi::kPhotoChat);
      send.body = MediaApi::photoBody(head, model, options);
      break;
    case MediaDialogKind::audio:
      send.route = QLatin1String(MediaApi::kAudioChat);
      send.body = MediaApi::audioBody(head, model, mode ? mode->id : QStringLiteral("audio.song"), options,
                                      notBlank(media.lyrics()),
                                      notBlank(jsonString(media.profile(), "style").value_or(QString())));
      break;
  }
  return send;
}

MediaSend mediaLyricsSend(const QString& request, const QString& lyricist) {
  MediaSend send;
  send.text = request;
  send.route = QLatin1String(MediaApi::kLyrics);
  send.body = MediaApi::lyricsBody(request, lyricist);
  send.withFiles = false;
  return send;
}
