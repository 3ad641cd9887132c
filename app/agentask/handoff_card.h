#pragma once

// The card under a waiting "browser_handoff" action: why the agent needs the
// user in its browser, and "Взять управление", which opens the takeover
// screen of the chat the action runs in.

#include <QPointer>
#include <QWidget>

#include "core/json.h"
#include "state/live_face.h"

class AppButton;

namespace agentask {

// The request's prompt, else the summary (trimmed), else the fixed reason.
QString handoffReason(const Json& action);

class HandoffCard : public QWidget {
  Q_OBJECT
 public:
  HandoffCard(LiveFace state, Json action, QWidget* parent = nullptr);
  const QString& chatId() const { return _chatId; }
  const QString& reason() const { return _reason; }
  AppButton* takeButton() const { return _take; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LiveFace _state;
  QString _chatId, _reason;
  AppButton* _take = nullptr;
};

}  // namespace agentask
