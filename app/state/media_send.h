#pragma once

// A media message as the studio makes it at the press: the text the chat
// shows, the request body built from what the composer showed then, the
// quote the user saw (a priced job's), where it goes and whether the
// composer's files go along. The session sends it as any message; once the
// message has its chat and id (a new chat is made first) it puts the id and
// the files' ids into the body and posts it to the route, or hands it to the
// job's flow.
//
//   AppState::SendOptions options;
//   options.media = mediaDialogSend(studio, media, kind, message, sources, replyTo);

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "api/media_records.h"
#include "core/json.h"

struct MediaSend {
  QString text;
  // "id" and, with files, "attachments" are the session's to fill.
  Json body = Json::object();
  // The path under the chat the body goes to (MediaApi's routes).
  QString route;
  std::optional<MediaQuote> shown;
  bool withFiles = true;
  // A priced job goes through its flow in place of the route: the fresh
  // quote, the consent and the uncertain marker need the chat and the
  // message id, so they run only now. (chat id, completed body, shown quote)
  // → the server's answer.
  std::function<QCoro::Task<Json>(QString chatId, Json body, std::optional<MediaQuote> shown)> flow;
  // The attachment records that went with it, once posted.
  std::shared_ptr<Json> sent = std::make_shared<Json>(Json::array());

  // The body with the message's id and the ids of its attachment records.
  Json completed(const QString& messageId, const Json& attachments) const;
};
