#pragma once

// "Саммари задач": the chats whose task runs now and those finished but not
// read, as cards; a side panel on wide windows, a sheet otherwise. Redraws
// only when a compared field of the overview changed.
//
//   co_await openTasksOverview(window, std::nullopt, open, state);

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "api/task_summary_api.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "state/lists_face.h"

class AppIconButton;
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
OverviewMemory& overviewMemory(const ListsFace& state);

// The overview's motion (the tabs, the running ring, the side panel) runs on
// the steady milliseconds of the clock its widgets are given.

// A value easing to its target on the motion clock; a zero length jumps.
struct ClockTween {
  qreal from = 0, to = 0;
  qint64 start = 0;
  int ms = 0;
  qreal at(qint64 now) const;
  bool running(qint64 now) const { return ms > 0 && now < start + ms; }
  void retarget(qreal target, qint64 now, int length);
};

// The two tabs on a tinted track, the picked one raised. Changes ease over
// 150 ms (at once with reduced motion); the running tab's ring turns while
// something runs. Arrow keys pick the next tab round the ring of tabs.
class OverviewTabs : public QWidget {
  Q_OBJECT
 public:
  explicit OverviewTabs(std::function<void(TasksOverviewTab)> onPick, QWidget* parent = nullptr,
                        core::Clock& motion = core::systemClock());
  void set(TasksOverviewTab tab, int running, int unread);
  TasksOverviewTab tab() const { return _tab; }
  // How far a tab is raised now: 0 flat, 1 picked.
  qreal raised(TasksOverviewTab tab) const;
  bool ringTurning() const;
  // The ring's turn in degrees now.
  qreal ringAngle() const;
  bool animating() const { return _frames.isActive(); }
  QWidget* tabWidget(TasksOverviewTab tab) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class Tab;
  void _syncFrames();
  std::function<void(TasksOverviewTab)> _onPick;
  core::Clock& _motion;
  TasksOverviewTab _tab = TasksOverviewTab::running;
  bool _set = false;
  int _running = 0, _unread = 0;
  Tab* _tabs[2] = {};
  ClockTween _raise[2];
  QTimer _frames;
};

class TasksOverviewView : public QWidget {
  Q_OBJECT
 public:
  TasksOverviewView(ListsFace state, std::optional<TasksOverviewTab> initialTab,
                    std::function<void(const OverviewTaskItem&)> onOpen, QWidget* parent = nullptr,
                    core::Clock& motion = core::systemClock());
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
  // The remembered offset of a tab's list, keyed "tasks-overview-list-" and the tab's name.
  const QHash<QString, int>& scrollPositions() const { return _scrollPositions; }
  OverviewTabs* tabs() const { return _tabs; }
  // The plain text of the selected cards, one card a paragraph; empty without a selection.
  QString selectedText() const;
  void selectAll();
  void clearSelection();
  // Copies the selection and says "Скопировано"; false without one.
  bool copySelection();

 private:
  void _syncAutoRefresh();
  void _onStateChanged();
  void _redraw();
  QWidget* _card(const OverviewTaskItem& item, QWidget* parent);
  void _addCardPrompt(QVBoxLayout* col, QWidget* card, const OverviewTaskItem& item);
  const std::vector<OverviewTaskItem>& _items() const;
  QString _listKey() const;

  ListsFace _state;
  core::Clock& _motion;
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
  QWidget* _body = nullptr;
  OverviewTabs* _tabs = nullptr;
  AppIconButton* _refresh = nullptr;
  QHash<QString, int> _scrollPositions;
  // The chat ids of the selected cards: kept through redraws, dropped with the tab.
  QSet<QString> _selected;
  platform::TaskSet _tasks;  // the view's loads; they are aborted with it
  friend class OverviewCardList;
};

// True from 1,100 px of window width.
bool supportsSidePanel(const QWidget* context);

QCoro::Task<> openTasksOverview(QWidget* context, std::optional<TasksOverviewTab> initialTab,
                                std::function<void(const OverviewTaskItem&)> onOpen,
                                ListsFace state, core::Clock& motion = core::systemClock());

}  // namespace project
