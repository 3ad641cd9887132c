#pragma once

// The task summary panel: for one reply or for the whole chat, what the
// assistant was asked and what it did. It loads once through TaskSummaryApi
// (newest load wins), shows loading, failed, one summary or the chat's task
// history as cards, and offers copying, refreshing one task, links, jumps to
// a task's message and sending a suggested next request.
//
//   platform::quietly(tasks::openTaskSummary(context, env, messageId));

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

#include "api/task_summary_api.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"
#include "reply/reply_slots.h"

class AppState;

namespace tasks {

// Whether a reply is worth a summary: an action, two minutes, or 320 characters.
bool summaryWorth(qint64 actions, std::optional<qint64> durationMs, qsizetype textLength);
// The "Саммари" tool of a finished reply, or none.
std::optional<rich::ReplyToolEntry> taskSummaryToolFor(QWidget* context, const rich::ReplyInfo& info);
// Whether the live turn shows the "Что уже сделано" link: three actions, a
// chat, and the user's message last; gives that message's id.
std::optional<QString> liveSummaryTarget(const feed::RichBlockContext& env, qint64 actions);
// The link itself, keyed "live-summary"; null when there is no target.
feed::BlockPtr taskSummaryLiveLink(const feed::RichBlockContext& env, qint64 actions);

// "2 хода", "5 ходов", "21 ход".
QString turnsWord(int n);
// "09:05" today, else "03.03 · 14:07", local time; "" for none.
QString formatWhen(const std::optional<QDateTime>& when, const QDateTime& now = QDateTime::currentDateTime());
// What the clipboard gets for a summary copied with a request text.
QString copiedText(const TaskSummary& summary, const QString& prompt, bool fromVoice);

// A collapsed expansion tile: a title row that opens and shuts the body, whose
// height eases over 150 ms (at once under reduced motion).
class ExpansionTile : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMs = 150;
  // The title row is keyed `key`.
  ExpansionTile(QWidget* title, QWidget* body, const QString& key);
  bool isOpen() const { return _open; }
  void toggle();
  // The running height animation, none when still.
  QVariantAnimation* animation() const { return _anim.data(); }
  QWidget* body() const { return _body; }

 private:
  qreal _bodyHeight() const;
  QWidget* _clip;
  QWidget* _body;
  bool _open = false;
  QPointer<QVariantAnimation> _anim;
};

class TaskSummaryView : public QWidget {
  Q_OBJECT

 public:
  enum class Face { loading, failed, summary, history };

  TaskSummaryView(feed::RichBlockContext env, QString messageId, bool partial, std::function<void()> onClose,
                  QWidget* parent = nullptr);
  ~TaskSummaryView() override;

  Face face() const;
  const std::optional<ChatTaskHistory>& history() const { return _history; }
  const std::optional<TaskSummary>& summary() const { return _summary; }
  int generation() const { return _generation; }
  const std::optional<QString>& refreshingId() const { return _refreshingId; }
  bool runningOnly() const { return _runningOnly; }
  // The running resize between states, none when still.
  QVariantAnimation* resizeAnimation() const { return _resize.data(); }

  QCoro::Task<> load(bool refresh = false);
  // Starts load() under the view's own tasks: closing the view aborts it.
  void startLoad() { _tasks.start([this] { return load(); }); }
  QCoro::Task<> refreshHistoryTask(std::optional<QString> rootId);
  void setRunningOnly(bool on);
  void toggleFull(const QString& rootId);
  void toggleExpanded(const QString& rootId);
  void copy(const TaskSummary& summary, const QString& prompt = {}, bool fromVoice = false);
  void ask(const QString& text);
  void jumpTo(const QString& messageId);
  void open(const SummaryLink& link);

 private:
  void _show();
  QWidget* _loadingView();
  QWidget* _failedView();
  QWidget* _summaryView(const TaskSummary& s);
  QWidget* _historyView(const ChatTaskHistory& h);
  QWidget* _taskCard(const ChatTaskEntry& e, bool focused, bool isDefault, QSet<QString>& seenLinks, int total);
  QWidget* _taskHead(const ChatTaskEntry& e, const QString& request, const QString& when, const QString& jump);

  feed::RichBlockContext _env;
  QString _messageId;
  bool _partial;
  std::function<void()> _onClose;

  std::optional<ChatTaskHistory> _history;
  std::optional<TaskSummary> _summary;
  bool _hasFailed = false;
  bool _runningOnly = false;
  std::optional<QString> _refreshingId;
  QSet<QString> _fullText, _expanded;
  int _generation = 0;

  QVBoxLayout* _layout = nullptr;
  QPointer<QWidget> _content;
  QPointer<QVariantAnimation> _resize;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  platform::TaskSet _tasks;  // its summary loads; they are aborted with it
};

// The panel's title for how it was opened.
QString panelTitle(const QString& messageId, bool partial);
// Shows the panel (a 460 px side panel in a window of 1,100 px or more, else
// a sheet of 76 % of the window's height); completes when it closes.
QCoro::Task<> openTaskSummary(QWidget* context, feed::RichBlockContext env, QString messageId, bool partial = false);
// The whole chat's tasks.
void openChatTasksSheet(QWidget* context, AppState& state);

}  // namespace tasks
