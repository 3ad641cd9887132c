#include "state/files_face.h"

#include "state/app_state.h"

const Json& FilesFace::openChat() const {
  static const Json none;
  return _state ? _state->currentThread : none;
}

std::optional<QString> FilesFace::openChatId() const {
  return _state ? _state->currentThreadId() : std::nullopt;
}

const Json& FilesFace::messages() const {
  static const Json none = Json::array();
  return _state ? _state->messages : none;
}

bool FilesFace::replying() const { return _state && !_state->liveTurn.is_null(); }

bool FilesFace::agentOn() const { return _state && _state->agentOn(); }

QString FilesFace::filesProject(const std::optional<QString>& chatId) const {
  return _state ? filesProjectOf(*_state, chatId) : QString();
}

void FilesFace::insertText(const QString& text) const {
  if (_state) _state->insertText(text);
}

QCoro::Task<bool> FilesFace::sendFromBlock(QString text) const {
  QPointer<AppState> st = _state;
  if (!st) co_return false;
  co_return co_await st->sendFromBlock(std::move(text));
}

QCoro::Task<> FilesFace::openChatAt(QString chatId, QString messageId) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  Json chat = Json{{"id", chatId.toStdString()}};
  if (const Json* row = jsonRowWithId(st->threads(), chatId)) chat = *row;
  co_await st->openThread(std::move(chat), std::move(messageId));
}

QCoro::Task<std::optional<QByteArray>> FilesFace::voice(QString attachmentId) const {
  QPointer<AppState> st = _state;
  if (!st) co_return std::nullopt;
  co_return co_await st->voice(std::move(attachmentId));
}

QCoro::Task<std::optional<Json>> FilesFace::replyVersions(Json reply) const {
  QPointer<AppState> st = _state;
  if (!st) co_return std::nullopt;
  co_return co_await st->replyVersions(std::move(reply));
}

QCoro::Task<bool> FilesFace::useVersion(Json reply, QString versionId) const {
  QPointer<AppState> st = _state;
  if (!st) co_return false;
  co_return co_await st->useVersion(std::move(reply), std::move(versionId));
}

quintptr FilesFace::sessionKey() const { return quintptr(_state.data()); }
