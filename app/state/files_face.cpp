#include "state/files_face.h"

#include "state/app_state.h"

QString FilesFace::filesProject(const std::optional<QString>& chatId) const {
  return _state ? filesProjectOf(*_state, chatId) : QString();
}

void FilesFace::insertText(const QString& text) const {
  if (_state) _state->insertText(text);
}

QCoro::Task<> FilesFace::openChatAt(QString chatId, QString messageId) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  Json chat = Json{{"id", chatId.toStdString()}};
  if (const Json* row = jsonRowWithId(st->threads(), chatId)) chat = *row;
  co_await st->openThread(std::move(chat), std::move(messageId));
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
