#pragma once

// The assistant's card at the top of the home list: avatar, name and state
// line (busy, waiting or off), an unread dot, the selected tint while its
// chat is open. Follows the hub it is given.

#include <QString>
#include <memory>

#include "ui/kit/pressable.h"

class AssistantAvatar;
class AssistantHub;

class AssistantCard : public Pressable {
  Q_OBJECT
 public:
  explicit AssistantCard(QWidget* parent = nullptr);
  ~AssistantCard() override;

  // Listens to the hub (none: the last state stays); the first hub given
  // reloads its tasks when the assistant is enabled.
  void setHub(AssistantHub* hub);
  void refresh(const QString& name, bool unread, bool active, bool narrow);

  const QString& name() const { return _name; }  // "Помощник" when none is given
  bool unread() const { return _unread; }
  bool isActive() const { return _active; }
  // The state line and whether it warns (a task waits for the owner).
  QString statusText() const;
  bool statusWarns() const;
  // The avatar's mood: "working" while enabled with an active task.
  QString mood() const;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _placeAvatar();
  void _detach();
  void _follow();

  AssistantAvatar* _avatar = nullptr;
  AssistantHub* _hub = nullptr;
  std::shared_ptr<const bool> _hubAlive;
  int _listening = 0;
  bool _reloaded = false;
  QString _name = QStringLiteral("Помощник");
  bool _unread = false;
  bool _active = false;
  bool _narrow = false;
  bool _enabled = false;
  int _activeTasks = 0;
  int _waitingTasks = 0;
};
