#include "api/media_api.h"

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/per_api.h"
#include "core/url_path.h"

namespace {

QString threadPath(const QString& chatId, const char* tail) {
  return QStringLiteral("/v1/threads/") + pathSegment(chatId) + QLatin1String(tail);
}

Json textOrNull(const std::optional<QString>& v) { return v ? jsonValue(*v) : Json(); }

Json idsOf(const QStringList& ids) {
  Json out = Json::array();
  for (const QString& id : ids) out.push_back(jsonValue(id));
  return out;
}

// The keys every dialog body starts with; `nulls`: missing model and effort stay as null.
Json head(const MediaApi::Dialog& d, bool nulls) {
  Json body = Json::object();
  body["id"] = jsonValue(d.id);
  body["text"] = jsonValue(d.text);
  if (nulls || d.model) body["model"] = textOrNull(d.model);
  if (nulls || d.effort) body["effort"] = textOrNull(d.effort);
  body["attachments"] = idsOf(d.attachments);
  body["sources"] = d.sources.is_array() ? d.sources : Json::array();
  return body;
}

Json mapOr(const Json& v) { return v.is_object() ? v : Json::object(); }

}  // namespace

MediaApi& MediaApi::of(const std::shared_ptr<Api>& api) { return perApi<MediaApi>(api); }

MediaApi::MediaApi(std::weak_ptr<Api> api) : _api(std::move(api)) {}

Json MediaApi::videoBody(const Dialog& d, const QString& mediaModel, const QString& mode, const Json& options) {
  Json body = head(d, true);
  body["video_model"] = jsonValue(mediaModel);
  body["video_mode"] = jsonValue(mode);
  body["video_options"] = mapOr(options);
  if (d.replyToId) body["reply_to_id"] = jsonValue(*d.replyToId);
  return body;
}

Json MediaApi::photoBody(const Dialog& d, const QString& mediaModel, const Json& options) {
  Json body = head(d, true);
  body["photo_model"] = jsonValue(mediaModel);
  body["photo_options"] = mapOr(options);
  if (d.replyToId) body["reply_to_id"] = jsonValue(*d.replyToId);
  return body;
}

Json MediaApi::audioBody(const Dialog& d, const QString& mediaModel, const QString& mode, const Json& options,
                         const std::optional<QString>& lyrics, const std::optional<QString>& style) {
  Json body = head(d, false);
  body["audio_mode"] = jsonValue(mode);
  body["audio_model"] = jsonValue(mediaModel);
  body["audio_options"] = mapOr(options);
  if (lyrics) body["lyrics"] = jsonValue(*lyrics);
  if (style) body["style"] = jsonValue(*style);
  if (d.replyToId) body["reply_to_id"] = jsonValue(*d.replyToId);
  return body;
}

QCoro::Task<Json> MediaApi::_post(QString path, Json body) {
  auto api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  auto call = api->call(QStringLiteral("POST"), path, std::move(body));
  Json answer = co_await std::move(call);
  if (!answer.is_object()) throw FormatError("answer");
  co_return answer;
}

QCoro::Task<Json> MediaApi::modes() {
  auto api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/media/modes"));
  co_return co_await std::move(call);
}

QCoro::Task<Json> MediaApi::videoChat(QString chatId, Json body) {
  return _post(threadPath(chatId, "/media/video-chat"), std::move(body));
}

QCoro::Task<Json> MediaApi::photoChat(QString chatId, Json body) {
  return _post(threadPath(chatId, "/media/photo-chat"), std::move(body));
}

QCoro::Task<Json> MediaApi::audioChat(QString chatId, Json body) {
  return _post(threadPath(chatId, "/media/audio-chat"), std::move(body));
}

QCoro::Task<Json> MediaApi::lyrics(QString chatId, QString messageId, QString text, QString model) {
  Json body{{"id", messageId.toStdString()}, {"text", text.toStdString()}, {"model", model.toStdString()}};
  return _post(threadPath(chatId, "/media/lyrics"), std::move(body));
}

QCoro::Task<Json> MediaApi::enhancePrompt(std::optional<QString> chatId, Json body) {
  const QString path =
      chatId ? threadPath(*chatId, "/media/enhance-prompt") : QStringLiteral("/v1/media/enhance-prompt");
  return _post(path, std::move(body));
}
