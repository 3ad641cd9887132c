#pragma once

// The card under an action that waits for consent: what the action does, and
// "Разрешить", "Отклонить", and where it may be, "Разрешать в этом чате".

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "core/json.h"
#include "state/live_face.h"

class AppButton;

namespace agentask {

struct PermissionMeta {
  bool offerChat = false;  // may offer "Разрешать в этом чате"
  QString explanation;
};

// The explanation and the offer for an action, its key list and the chat's
// administrator mode.
PermissionMeta permissionCardMeta(const Json& action, const QStringList& keys, bool adminHost);
// The action's "secrets_used" when it is a list; its texts only.
QStringList actionKeys(const Json& action);

class PermissionCard : public QWidget {
  Q_OBJECT
 public:
  PermissionCard(LiveFace state, Json action, QStringList keys, QWidget* parent = nullptr);

  const Json& action() const { return _action; }
  // The shown caption (the explanation or the waiting line).
  QString caption() const;
  AppButton* allowButton() const { return _allow; }
  AppButton* declineButton() const { return _decline; }
  AppButton* chatButton() const { return _chat; }

 private:
  void _sync();
  void _decide(bool allow, bool chat);

  LiveFace _state;
  Json _action;
  QString _caption;
  AppButton* _allow = nullptr;
  AppButton* _decline = nullptr;
  AppButton* _chat = nullptr;
};

}  // namespace agentask
