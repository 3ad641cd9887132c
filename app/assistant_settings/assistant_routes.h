#pragma once

// The recorded browser routes block of the assistant page: the paths
// through known sites that the assistant replays without a model, how they
// ran, and deleting one. Hidden until the first answer, and for good on a
// server without routes.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "assistant_settings/assistant_readers.h"
#include "core/json.h"
#include "platform/task_set.h"

class Api;
class QVBoxLayout;

namespace assistant_settings {

class AssistantRoutes : public QWidget {
  Q_OBJECT
 public:
  struct Session {
    std::function<std::shared_ptr<Api>()> api;
    std::function<QDateTime()> now;
    // The danger question before a deletion; the kit's dialog unless set.
    std::function<QCoro::Task<bool>(QWidget* context, QString title, QString message)> confirm;
  };
  explicit AssistantRoutes(Session session, QWidget* parent = nullptr);
  ~AssistantRoutes() override { _tasks.clear(); }

  const std::optional<std::vector<Json>>& routes() const { return _routes; }
  const std::optional<QString>& error() const { return _error; }
  bool deleting(const QString& id) const { return _deleting.contains(id); }
  void load();
  void remove(const QString& id);

 private:
  void _later();
  void _rebuild();
  QWidget* _row(const Json& route, QWidget* parent);
  static QCoro::Task<> _load(QPointer<AssistantRoutes> self);
  static QCoro::Task<> _delete(QPointer<AssistantRoutes> self, QString id, QString name);

  Session _session;
  std::optional<std::vector<Json>> _routes;
  std::optional<QString> _error;
  QSet<QString> _deleting;
  bool _queued = false;
  QVBoxLayout* _column;
  QWidget* _body = nullptr;
  platform::TaskSet _tasks;
};

}  // namespace assistant_settings
