#pragma once

// The report of one reply to the server's administrator: a reason, an
// optional comment, POST /v1/content-reports. A retry of the same report
// keeps its client id, so the server can tell a repeat from a new one.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "state/open_chat_face.h"

class Api;
class AppRow;
class AppButton;
class AppTextField;
class KitLabel;
class AppModalHost;

namespace feed {

struct ReportReason {
  QString key, label;
};
const std::vector<ReportReason>& reportReasons();

// The dialog's content and its send step.
class ContentReportBody : public QWidget {
  Q_OBJECT
 public:
  ContentReportBody(std::shared_ptr<Api> api, QString chatId, QString messageId, QWidget* parent = nullptr);

  QCoro::Task<> send();
  void choose(const QString& reason);
  const QString& reason() const { return _reason; }
  const QString& clientReportId() const { return _clientId; }
  bool sending() const { return _sending; }
  bool sent() const { return _sent; }
  AppTextField* comment() const { return _comment; }
  // Tells the dialog to show its state (title and buttons).
  std::function<void()> onState;

 private:
  void _refresh();

  std::shared_ptr<Api> _api;
  QString _chatId, _messageId;
  QString _reason = QStringLiteral("unsafe");
  QString _clientId;
  std::optional<std::pair<QString, QString>> _lastSent;
  std::optional<QString> _error;
  bool _sending = false, _sent = false;
  QWidget* _form = nullptr;
  std::vector<AppRow*> _reasons;
  AppTextField* _comment = nullptr;
  KitLabel* _errorLabel = nullptr;
  KitLabel* _done = nullptr;
};

// Opens the report of a reply of the open chat; at once nothing when the
// message is not a reply with an id or no chat is open.
QCoro::Task<> showContentReport(QPointer<QWidget> context, OpenChatFace chat, Json message);

}  // namespace feed
