#pragma once

// The media studio's server calls: the catalogue of modes, the dialog
// messages of the video, photo and audio chats, song lyrics and prompt
// improvement. One per Api.
//
//   auto& media = MediaApi::of(api);
//   Json answer = co_await media.photoChat(chatId, body);

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/json.h"

class Api;

class MediaApi {
 public:
  static MediaApi& of(const std::shared_ptr<Api>& api);
  explicit MediaApi(std::weak_ptr<Api> api);

  // GET /v1/media/modes as it stands.
  QCoro::Task<Json> modes();

  // What a dialog message carries besides the kind's own keys.
  struct Dialog {
    QString id, text;
    std::optional<QString> model, effort;  // the chat's text model and effort
    QStringList attachments;               // ids
    Json sources = Json::array();
    std::optional<QString> replyToId;
  };
  // The body of a video dialog message: "model" and "effort" are null when missing.
  static Json videoBody(const Dialog& d, const QString& mediaModel, const QString& mode, const Json& options);
  static Json photoBody(const Dialog& d, const QString& mediaModel, const Json& options);
  // The audio body leaves out what it lacks ("model", "effort", "lyrics", "style").
  static Json audioBody(const Dialog& d, const QString& mediaModel, const QString& mode, const Json& options,
                        const std::optional<QString>& lyrics, const std::optional<QString>& style);

  // POST /v1/threads/{chat}/media/video-chat, photo-chat, audio-chat; the answer map.
  QCoro::Task<Json> videoChat(QString chatId, Json body);
  QCoro::Task<Json> photoChat(QString chatId, Json body);
  QCoro::Task<Json> audioChat(QString chatId, Json body);
  // POST /v1/threads/{chat}/media/lyrics with {"id", "text", "model"}.
  QCoro::Task<Json> lyrics(QString chatId, QString messageId, QString text, QString model);
  // POST /v1/threads/{chat}/media/enhance-prompt, or /v1/media/enhance-prompt
  // for a chat not yet made.
  QCoro::Task<Json> enhancePrompt(std::optional<QString> chatId, Json body);

 private:
  QCoro::Task<Json> _post(QString path, Json body);
  std::weak_ptr<Api> _api;
};
