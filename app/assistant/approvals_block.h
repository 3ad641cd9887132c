#pragma once

// The approval cards at the end of the assistant chat's feed: one card per
// request the hub keeps, with the request unfolded on demand and the two
// answers; a settled card shrinks to its outcome line until the hub drops it.

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "api/assistant_records.h"
#include "core/json.h"
#include "platform/task_set.h"

class AssistantHub;
class QVBoxLayout;

namespace assistant {

class ApprovalCard : public QWidget {
  Q_OBJECT
 public:
  ApprovalCard(AssistantHub& hub, AssistantApproval approval, QWidget* parent = nullptr);

  void setApproval(AssistantApproval approval);
  const AssistantApproval& approval() const { return _approval; }
  bool expanded() const { return _expanded; }
  bool loading() const { return _loading; }
  const std::optional<Json>& request() const { return _request; }
  const std::optional<QString>& error() const { return _error; }

  void toggle();
  void decide(bool allow);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _rebuild();

  AssistantHub& _hub;
  std::shared_ptr<const bool> _hubAlive;
  AssistantApproval _approval;
  bool _expanded = false;
  std::optional<Json> _request;
  bool _loading = false;
  std::optional<QString> _error;
  QVBoxLayout* _column = nullptr;
  QPointer<QWidget> _body;
  platform::TaskSet _tasks;  // the request's load; it is aborted with the card
};

// Follows the hub: one card per approval, in its order, 8 apart.
class ApprovalsBlock : public QWidget {
  Q_OBJECT
 public:
  explicit ApprovalsBlock(AssistantHub& hub, QWidget* parent = nullptr);
  ~ApprovalsBlock() override;

  ApprovalCard* card(const QString& id) const { return _cards.value(id); }
  int cardCount() const { return int(_cards.size()); }

 private:
  void _follow();

  AssistantHub& _hub;
  std::shared_ptr<const bool> _hubAlive;
  int _listening = 0;
  QVBoxLayout* _column = nullptr;
  QHash<QString, QPointer<ApprovalCard>> _cards;
};

}  // namespace assistant
