#pragma once

// The dialog "Доступ агента": the chat's workspace rules with the mode, the
// duration, folders, vault entries and the reaches, each wider choice with
// its consent tick; Apply, Revoke and Refresh. A tap on a disabled Apply
// outlines the consent still missing and scrolls to it.

#include <QPointer>
#include <QWidget>
#include <QCoroTask>
#include <map>
#include <memory>

#include "machines/permission_doc.h"
#include "platform/task_set.h"

class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;
class KitLabel;

namespace machines {

class PermissionDialog : public QWidget {
  Q_OBJECT
 public:
  explicit PermissionDialog(PermCalls calls, QWidget* parent = nullptr);
  ~PermissionDialog() override;

  PermissionDoc& state() { return *_doc; }
  std::optional<PermAnchor> flash() const { return _flash; }
  // Closes the dialog it is shown in.
  std::function<void()> onClose;
  // Outlines and scrolls to the first unmet requirement.
  void explain();
  QScrollArea* scroll() const { return _scroll; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _rebuild();
  void _buildModeAndTerm(QVBoxLayout* col, QWidget* body, const QString& executorName);
  void _buildRootsAndVault(QVBoxLayout* col, QWidget* body);
  void _buildReaches(QVBoxLayout* col, QWidget* body, const Json& doc);
  std::function<void(bool)> _consentTick(bool PermissionDoc::*flag);
  void _buildActions();
  QWidget* _check(QWidget* parent, const QString& key, const QString& label, const QString& note, bool value,
                  std::function<void(bool)> change, std::optional<PermAnchor> anchor = std::nullopt);

  PermissionDoc* _doc = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _body = nullptr;
  KitLabel* _reason = nullptr;
  QWidget* _actions = nullptr;
  QHBoxLayout* _actionRow = nullptr;
  std::optional<PermAnchor> _flash;
  std::shared_ptr<void> _flashTimer;
  std::map<PermAnchor, QPointer<QWidget>> _anchors;
  platform::TaskSet _tasks;  // its document loads; they are aborted with it
};

// Shows the dialog over context; ends when it closes.
QCoro::Task<> openPermissionDialog(QWidget* context, PermCalls calls);

}  // namespace machines
