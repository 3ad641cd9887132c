#pragma once

// The assistant's journal block of its settings page: what came in (items
// the assistant sorted, each gradable) and what it did (its runs), in two
// lazily loaded tabs.

#include <QDateTime>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "api/assistant_records.h"
#include "core/failure_kind.h"
#include "core/json.h"
#include "platform/task_set.h"

class Api;
class AssistantHub;
class QVBoxLayout;

namespace assistant_settings {

class AssistantJournal : public QWidget {
  Q_OBJECT
 public:
  struct Session {
    std::function<std::shared_ptr<Api>()> api;
    std::function<AssistantHub*()> hub;
    std::function<void(const QString&, NoticeMark mark)> say;
    std::function<QDateTime()> now;
    std::function<Json()> models;  // the session's model list, for the runs' model names
  };
  explicit AssistantJournal(Session session, QWidget* parent = nullptr);

  int tab() const { return _tab; }
  void setTab(int tab);
  bool loading() const { return _loading; }
  const std::optional<std::vector<AssistantItem>>& items() const { return _items; }
  const std::optional<std::vector<AssistantRun>>& runs() const { return _runs; }
  const std::optional<QString>& error() const { return _error; }
  void load();

 private:
  void _rebuild();
  void _later();
  QWidget* _item(const AssistantItem& item);
  QWidget* _run(const AssistantRun& run);
  static QCoro::Task<> _load(QPointer<AssistantJournal> self, int tab);
  static QCoro::Task<> _mark(QPointer<AssistantJournal> self, QString id, QString sender, int level,
                             std::optional<QString> rule);

  Session _session;
  int _tab = 0;
  std::optional<std::vector<AssistantItem>> _items;
  std::optional<std::vector<AssistantRun>> _runs;
  std::optional<QString> _error;
  bool _loading = false;
  QSet<QString> _marking;
  bool _queued = false;
  QVBoxLayout* _column;
  QWidget* _body = nullptr;
  platform::TaskSet _tasks;
};

}  // namespace assistant_settings
