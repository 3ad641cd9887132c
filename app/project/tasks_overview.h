#pragma once

// "Саммари задач": the chats whose task runs now and those finished but not
// read, as cards; a side panel on wide windows, a sheet otherwise. Redraws
// only when a compared field of the overview changed.
//
//   co_await openTasksOverview(window, std::nullopt, open, state);

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "api/task_summary_api.h"
#include "core/json.h"

class AppState;
class QVBoxLayout;
class QScrollArea;

namespace project {

enum class TasksOverviewTab { running = 0, unread = 1 };

// A read plan: steps with text and a known status, the counts clamped.
struct PlanStep {
  QString text, status;  // done, active, pending, skipped
};
struct OverviewPlanView {
  QString title;
  std::vector<PlanStep> steps;
  int done = 0, total = 0;
};
std::optional<OverviewPlanView> readPlan(const Json& plan);

// The steps a folded plan shows, ascending.
std::vector<int> visiblePlanStepIndices(const std::vector<PlanStep>& steps);

bool sameItem(const OverviewTaskItem& a, const OverviewTaskItem& b);
bool sameOverview(const TasksOverview& a, const TasksOverview& b);
// Drops the locally read items and the open chat's (unless marked unread by hand) from the unread list.
TasksOverview filterLocallyRead(TasksOverview overview, const QSet<QString>& locallyRead,
                                const std::optional<QString>& openChatId);
// The tab a view opens on without one given.
TasksOverviewTab firstTab(const TasksOverview& overview, std::optional<int> remembered);
// A tab's count: "99+" from 100 up.
QString tabCount(int count);

QString turnsWord(int count);
QString formatWhen(const std::optional<QDateTime>& when, const QDateTime& now);

// What a card's prompt block shows.
struct CardPrompt {
  QString shown;       // the text, or the restated task of a transcript pair
  QString transcript;  // the voice transcript; empty without a pair
  bool longText = false;
};
CardPrompt cardPrompt(const OverviewTaskItem& item);

// What the session keeps for the overview past one view: the last picked tab
// and the unfolded prompts, plans and done lists, per chat id.
struct OverviewMemory {
  std::optional<int> tab;
  QSet<QString> prompts, plans, done;
};
OverviewMemory& overviewMemory(AppState& state);

class TasksOverviewView : public QWidget {
  Q_OBJECT
 public:
  TasksOverviewView(AppState* state, std::optional<TasksOverviewTab> initialTab,
                    std::function<void(const OverviewTaskItem&)> onOpen, QWidget* parent = nullptr);
  ~TasksOverviewView() override;

  QCoro::Task<> load(bool force = false, bool silent = false);
  void pickTab(TasksOverviewTab tab);
  QCoro::Task<> markRead(OverviewTaskItem item);

  TasksOverviewTab tab() const { return _tab; }
  const TasksOverview& overview() const { return _overview; }
  bool loaded() const { return _loaded; }
  bool failed() const { return _failed; }
  bool loading() const { return _loading; }
  bool refreshing() const { return _timer.isActive(); }
  const QSet<QString>& marking() const { return _marking; }
  int redraws() const { return _redraws; }
  // A refresh tick as the timer would run it (tests).
  void tick();
  // Shows this overview as a load would, drawing the cards again (benchmarks).
  void showOverview(TasksOverview overview);

 private:
  void _syncAutoRefresh();
  void _onStateChanged();
  void _redraw();
  QWidget* _card(const OverviewTaskItem& item, QWidget* parent);

  QPointer<AppState> _state;
  std::function<void(const OverviewTaskItem&)> _onOpen;
  TasksOverview _overview;
  TasksOverviewTab _tab = TasksOverviewTab::running;
  bool _userPickedTab = false;
  QSet<QString> _locallyRead, _marking;
  bool _loading = false, _fetching = false, _loaded = false, _failed = false;
  quint64 _generation = 0;
  QTimer _timer;
  int _redraws = 0;
  QMetaObject::Connection _listen;
  QVBoxLayout* _col = nullptr;
  QScrollArea* _scroll = nullptr;
};

// True from 1,100 px of window width.
bool supportsSidePanel(const QWidget* context);

QCoro::Task<> openTasksOverview(QWidget* context, std::optional<TasksOverviewTab> initialTab,
                                std::function<void(const OverviewTaskItem&)> onOpen, AppState& state);

}  // namespace project
