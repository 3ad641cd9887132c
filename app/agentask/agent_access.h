#pragma once

// The chat's agent access: the three requests of the access dialog, each
// guarded by a test that the chat, the API client, its server and its token
// are still the ones the dialog was opened with, and a small dialog that
// loads, saves and revokes the access document.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/json.h"
#include "state/live_face.h"

class Api;

namespace agentask {

class AgentAccess {
 public:
  // Notes the open chat and the session's client; `mounted` tells whether the
  // chat screen is still shown. Without an open chat `chatId` is empty.
  AgentAccess(LiveFace state, std::function<bool()> mounted);

  const QString& chatId() const { return _chatId; }
  bool stillCurrent() const;

  // GET, PUT and POST ".../revoke" with {"expected_revision"}; each fails
  // with "Чат или сеанс изменился." when the test fails before or after it,
  // and with a format error for an answer that is not a map.
  QCoro::Task<Json> load();
  QCoro::Task<Json> save(Json document);
  QCoro::Task<Json> revoke(Json revision);

 private:
  QCoro::Task<Json> _run(QString method, QString suffix, std::optional<Json> body);

  LiveFace _state;
  std::function<bool()> _mounted;
  QString _chatId, _server;
  std::optional<QString> _token;
  std::weak_ptr<Api> _api;
  const Api* _apiAddress = nullptr;
};

// Opens the access dialog of the open chat; completes when it closes.
// Nothing happens without an open chat.
QCoro::Task<> openAgentAccess(QWidget* context, LiveFace state, std::function<bool()> mounted);

}  // namespace agentask
