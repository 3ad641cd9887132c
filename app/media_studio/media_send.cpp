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

// What a dialog message takes from the composer before anything is awaited.
struct DialogSnapshot {
  MediaDialogKind kind;
  MediaApi::Dialog head;
  QString model, mode;
  Json options;
  std::optional<QString> lyrics, style;
};

QCoro::Task<Json> postDialog(std::shared_ptr<Api> api, DialogSnapshot s, QString chatId, QString messageId,
                             Json attachments) {
  s.head.id = messageId;
  s.head.attachments.clear();
  if (attachments.is_array())
    for (const Json& a : attachments)
      if (auto id = jsonString(a, "id")) s.head.attachments << *id;
  MediaApi& media = MediaApi::of(api);
  Json answer;
  switch (s.kind) {
    case MediaDialogKind::video: {
      auto call = media.videoChat(chatId, MediaApi::videoBody(s.head, s.model, s.mode, s.options));
      answer = co_await std::move(call);
      break;
    }
    case MediaDialogKind::photo: {
      auto call = media.photoChat(chatId, MediaApi::photoBody(s.head, s.model, s.options));
      answer = co_await std::move(call);
      break;
    }
    case MediaDialogKind::audio: {
      auto call = media.audioChat(chatId, MediaApi::audioBody(s.head, s.model, s.mode, s.options, s.lyrics, s.style));
      answer = co_await std::move(call);
      break;
    }
  }
  co_return answer;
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
  const Json body = composer->body(speech ? message : jsTrim(message), attachments);
  const std::optional<MediaQuote> shown = composer->currentQuote();
  send.post = [view, studio, composer, body, shown, settings, sent = send.sent](QString chatId, QString messageId,
                                                                                 Json attachments) {
    *sent = attachments;
    Json b = body;
    b["id"] = messageId.toStdString();
    Json ids = Json::array();
    if (attachments.is_array())
      for (const Json& a : attachments)
        if (const Json* id = jsonFind(a, "id"); id && !id->is_null()) ids.push_back(*id);
    b["attachments"] = std::move(ids);
    return postMediaSnapshot(view, studio, composer, std::move(chatId), std::move(b), shown, settings);
  };
  return send;
}

MediaSend mediaDialogSend(StudioFace studio, const ChatMediaHooks& media, MediaDialogKind kind,
                          const QString& message, const Json& sources, const std::optional<QString>& replyToId) {
  DialogSnapshot snap;
  snap.kind = kind;
  snap.head.text = message;
  const ModelsFace models = studio.models();
  snap.head.model = models.composerModel();
  snap.head.effort = models.currentEffort();
  snap.head.sources = sources;
  if (replyToId) snap.head.replyToId = *replyToId;
  snap.model = media.model();
  snap.options = media.options();
  const auto mode = media.mode();
  if (kind == MediaDialogKind::video) snap.mode = mode ? mode->id : QStringLiteral("video.text");
  if (kind == MediaDialogKind::audio) {
    snap.mode = mode ? mode->id : QStringLiteral("audio.song");
    snap.lyrics = notBlank(media.lyrics());
    snap.style = notBlank(jsonString(media.profile(), "style").value_or(QString()));
  }
  MediaSend send;
  send.text = message;
  send.post = [api = studio.api(), snap, sent = send.sent](QString chatId, QString messageId, Json attachments) {
    *sent = attachments;
    return postDialog(api, snap, std::move(chatId), std::move(messageId), std::move(attachments));
  };
  return send;
}

MediaSend mediaLyricsSend(StudioFace studio, const QString& request, const QString& lyricist) {
  MediaSend send;
  send.text = request;
  send.withFiles = false;
  send.post = [api = studio.api(), request, lyricist](QString chatId, QString messageId, Json) {
    return MediaApi::of(api).lyrics(std::move(chatId), std::move(messageId), request, lyricist);
  };
  return send;
}
