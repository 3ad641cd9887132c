#pragma once

// Under a finished reply: the strip of the files the server attached to it
// (voice rows, video cards, file cards) and the switch between the stored
// versions of a regenerated last reply.

#include <QPointer>
#include <QWidget>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "reply/reply_slots.h"
#include "state/files_face.h"

class AppIconButton;
class KitLabel;

namespace reply_extras {

bool isAudioName(const QString& name);
bool isVideoAttachment(const Json& attachment);
// The attachments the strip shows: objects, not pictures, with text "id" and
// "name", not played by a podcast card. Copies, in order.
std::vector<Json> stripAttachments(const Json& message, const QString& replyText);

feed::BlockPtr replyMedia(QWidget* context, const rich::ReplyInfo& info);
feed::BlockPtr replyVersions(QWidget* context, const rich::ReplyInfo& info);

// The arrows between a reply's versions. Loads the list at creation and again
// after every switch the server accepted (versions share the message id, so
// the record alone does not tell the position).
class VersionsSwitch : public QWidget {
  Q_OBJECT
 public:
  VersionsSwitch(FilesFace state, Json message, QWidget* parent = nullptr);

  // The index of the current version; -1 when none is, or nothing is loaded.
  int at() const;
  bool busy() const { return _busy; }
  const std::optional<Json>& versions() const { return _versions; }
  AppIconButton* previous() const { return _prev; }
  AppIconButton* next() const { return _next; }
  QString positionText() const;
  void go(int index);
  // A newer record of the same message (the feed rebuilt the row).
  void setMessage(Json message) { _message = std::move(message); }

  QSize sizeHint() const override;

 Q_SIGNALS:
  void loaded();
  void switched(bool ok);

 private:
  void _load();
  void _refresh();

  FilesFace _state;
  Json _message;
  std::optional<Json> _versions;
  bool _busy = false;
  quint64 _loadGen = 0;
  AppIconButton* _prev = nullptr;
  AppIconButton* _next = nullptr;
  KitLabel* _position = nullptr;
  platform::TaskSet _tasks;  // its version loads; they are aborted with it
};

}  // namespace reply_extras
