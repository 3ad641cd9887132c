#pragma once

// What the file viewer, the document and browser panels, the file blocks and
// the media tools of a reply hold: the open chat and its messages, the project
// whose files a chat uses, whether a reply runs, and the few things they hand
// back to the chat (a text for the composer, a message to send, a chat to
// open, a reply's versions, a voice attachment's audio). Built on
// OpenChatFace: once the session is gone it reads empty and does nothing.
//
//   FilesFace files(state);              // from AppState&, AppState* or QPointer
//   const QString project = files.filesProject(chatId);
//   files.say(QStringLiteral("Сохранено"));

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

#include "core/json.h"
#include "state/open_chat_face.h"

class AppState;

class FilesFace : public OpenChatFace {
 public:
  using OpenChatFace::OpenChatFace;

  // The open chat (null when none is open) and its id.
  const Json& openChat() const { return chat(); }
  std::optional<QString> openChatId() const { return chatId(); }
  // The project whose files a chat uses ("general" outside a project); the
  // open chat for none or an empty id. Empty once gone.
  QString filesProject(const std::optional<QString>& chatId = std::nullopt) const;

  // Puts the text into the composer.
  void insertText(const QString& text) const;
  // Opens the chat (its listed record, else one of the id alone) at the message.
  QCoro::Task<> openChatAt(QString chatId, QString messageId) const;

  // The versions of a reply of the open chat; none on any failure.
  QCoro::Task<std::optional<Json>> replyVersions(Json reply) const;
  // Makes a version current and reloads the chat; false when refused.
  QCoro::Task<bool> useVersion(Json reply, QString versionId) const;

  // Tells live sessions apart (keys of caches kept per session); 0 once gone.
  quintptr sessionKey() const;
};
