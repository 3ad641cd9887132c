#pragma once

// The tool sources block of the assistant page: which of the owner's MCP
// servers the assistant may use, switched on the tools of its own chat.
// Switches go to the server one after another and every answer is numbered,
// so the list shows the server's last state whatever order answers arrive in.

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "assistant_settings/assistant_readers.h"
#include "core/failure_kind.h"
#include "core/json.h"
#include "platform/task_set.h"

class Api;
class QVBoxLayout;

namespace assistant_settings {

class AssistantTools : public QWidget {
  Q_OBJECT
 public:
  struct Session {
    std::function<std::shared_ptr<Api>()> api;
    std::function<void(const QString& text, NoticeMark mark)> say;
  };
  AssistantTools(Session session, std::optional<QString> chatId, QWidget* parent = nullptr);
  ~AssistantTools() override { _tasks.clear(); }

  // Loads again for another chat; the same chat changes nothing.
  void setChatId(std::optional<QString> chatId);
  const std::optional<QString>& chatId() const { return _chatId; }
  const std::optional<std::vector<Json>>& servers() const { return _servers; }
  bool switching(const QString& id) const { return _switching.contains(id); }
  void toggle(const QString& id, bool on, bool byDefault);

 private:
  struct Switch {
    QString chat, id;
    Json value;
  };
  void _load();
  void _later();
  void _rebuild();
  QWidget* _row(const Json& server, QWidget* parent);
  // Whether an answer of request `gen` for `chat` may replace the list.
  bool _fresh(quint64 gen, const QString& chat) const;
  static QCoro::Task<> _fetch(QPointer<AssistantTools> self, QString chat, quint64 gen);
  static QCoro::Task<> _drain(QPointer<AssistantTools> self);

  Session _session;
  std::optional<QString> _chatId;
  std::optional<std::vector<Json>> _servers;
  QSet<QString> _switching;
  std::deque<Switch> _queue;
  bool _draining = false;
  quint64 _sent = 0, _applied = 0;
  bool _queued = false;
  QVBoxLayout* _column;
  QWidget* _body = nullptr;
  platform::TaskSet _tasks;
};

}  // namespace assistant_settings
