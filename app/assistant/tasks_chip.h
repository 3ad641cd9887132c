#pragma once

// The assistant's tasks in its chat: the header's chip (how many run and how
// many wait for the owner) and the "Поручения" sheet listing every task with
// its state, its step and its actions. Both follow the hub and hold nothing
// of their own; the hub's polling keeps them fresh.

#include <QCoroTask>
#include <QColor>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "api/assistant_records.h"
#include "core/failure_kind.h"
#include "ui/kit/pressable.h"

class AssistantHub;
class QVBoxLayout;

namespace assistant {

// The status colour of a task status in the theme of `context`.
QColor taskColor(const QWidget* context, const QString& status);

// What the sheet calls outside itself.
struct TaskCalls {
  std::function<void(const AssistantTask& task)> openTask;  // the task's own chat
  std::function<void()> openActivity;                       // the journal page
  std::function<void(const QString& text, NoticeMark mark)> say;   // a transient notice
  // A yes/no question (title, text, confirm label); none: the kit's dialog.
  std::function<QCoro::Task<bool>(QWidget* context, QString title, QString text, QString confirm)> ask;
};

class TasksChip : public Pressable {
  Q_OBJECT
 public:
  TasksChip(AssistantHub& hub, std::function<void()> onTap, QWidget* parent = nullptr);
  ~TasksChip() override;

  const QString& text() const { return _text; }
  // Amber: a task waits for the owner.
  bool warns() const { return _warns; }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  void _follow();

  AssistantHub& _hub;
  std::shared_ptr<const bool> _hubAlive;
  int _listening = 0;
  QString _text;
  bool _warns = false;
};

class TasksSheetBody : public QWidget {
  Q_OBJECT
 public:
  // `close` ends the sheet with "activity" or "task:" + id.
  TasksSheetBody(AssistantHub& hub, TaskCalls calls, std::function<void(QString)> close, QWidget* parent = nullptr);
  ~TasksSheetBody() override;

  // The stop and reject flows: the question, the call, then a task reload.
  QCoro::Task<> stop(AssistantTask task);
  QCoro::Task<> reject(AssistantTask task);

 private:
  void _rebuild();
  QWidget* _row(const AssistantTask& task, QWidget* parent);
  QCoro::Task<bool> _ask(QString title, QString text, QString confirm);

  AssistantHub& _hub;
  std::shared_ptr<const bool> _hubAlive;
  TaskCalls _calls;
  std::function<void(QString)> _close;
  int _listening = 0;
  QVBoxLayout* _column = nullptr;
  QWidget* _content = nullptr;
};

// Opens the sheet; after it closed, opens the task or the journal it was
// closed for. Completes when that is done.
QCoro::Task<> showTasksSheet(QWidget* context, AssistantHub& hub, TaskCalls calls);

}  // namespace assistant
