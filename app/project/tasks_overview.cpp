#include "project/tasks_overview.h"

#include "core/ru_plural.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "state/lists_face.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.project")

namespace project {

// ---- Reading and comparing ------------------------------------------------------------------

std::optional<OverviewPlanView> readPlan(const Json& plan) {
  if (!plan.is_object()) return std::nullopt;
  OverviewPlanView out;
  out.title = jsTrim(jsonText(plan, "title"));
  if (const Json* steps = jsonFind(plan, "steps"); steps && steps->is_array())
    for (const Json& s : *steps) {
      const QString text = jsTrim(jsonText(s, "text"));
      if (text.isEmpty()) continue;
      QString status = jsonText(s, "status");
      if (status != QLatin1String("done") && status != QLatin1String("active") && status != QLatin1String("skipped"))
        status = QStringLiteral("pending");
      out.steps.push_back({text, status});
    }
  if (out.steps.empty() && out.title.isEmpty()) return std::nullopt;
  const int n = int(out.steps.size());
  out.total = std::max<int>(n, int(std::clamp<qint64>(jsonWhole(plan, "total_count").value_or(0), 0, 1 << 20)));
  int done = 0;
  for (const auto& s : out.steps) done += s.status == QLatin1String("done");
  out.done = out.total == 0 ? 0
                            : int(std::clamp<qint64>(jsonWhole(plan, "done_count").value_or(done), 0, out.total));
  return out;
}

std::vector<int> visiblePlanStepIndices(const std::vector<PlanStep>& steps) {
  const int n = int(steps.size());
  std::vector<int> all;
  if (n <= 5) {
    for (int i = 0; i < n; ++i) all.push_back(i);
    return all;
  }
  std::set<int> picked;
  auto is = [&](int i, const char* status) { return steps[i].status == QLatin1String(status); };
  int firstActive = -1, lastActive = -1;
  for (int i = 0; i < n; ++i)
    if (is(i, "active")) {
      picked.insert(i);
      if (firstActive < 0) firstActive = i;
      lastActive = i;
    }
  auto full = [&] { return picked.size() >= 5; };
  int added = 0;
  for (int i = (firstActive >= 0 ? firstActive - 1 : n - 1); i >= 0 && added < 2 && !full(); --i)
    if (is(i, "done") && picked.insert(i).second) ++added;
  if (added == 0 && firstActive >= 0)
    for (int i = n - 1, c = 0; i >= 0 && c < 2 && !full(); --i)
      if (is(i, "done") && picked.insert(i).second) ++c;
  for (int i = (lastActive >= 0 ? lastActive + 1 : 0); i < n && !full(); ++i)
    if (is(i, "pending")) picked.insert(i);
  for (int i = 0; i <= lastActive && !full(); ++i)
    if (is(i, "pending")) picked.insert(i);
  for (int i = n - 1; i >= 0 && !full(); --i) picked.insert(i);
  return std::vector<int>(picked.begin(), picked.end());
}

namespace {

bool samePlan(const Json& a, const Json& b) {
  if (a.is_null() && b.is_null()) return true;
  const auto pa = readPlan(a), pb = readPlan(b);
  if (!pa || !pb) return !pa && !pb;
  if (pa->title != pb->title || pa->done != pb->done || pa->total != pb->total || pa->steps.size() != pb->steps.size())
    return false;
  for (size_t i = 0; i < pa->steps.size(); ++i)
    if (pa->steps[i].text != pb->steps[i].text || pa->steps[i].status != pb->steps[i].status) return false;
  return true;
}

bool sameLive(const std::optional<OverviewLiveAction>& a, const std::optional<OverviewLiveAction>& b) {
  if (!a || !b) return !a && !b;
  return a->tool == b->tool && a->summary == b->summary && a->status == b->status;
}

}  // namespace

bool sameItem(const OverviewTaskItem& a, const OverviewTaskItem& b) {
  const TaskSummary &x = a.summary, &y = b.summary;
  return a.id == b.id && a.threadTitle == b.threadTitle && a.projectId == b.projectId && a.projectPath == b.projectPath &&
         a.threadRunning == b.threadRunning && a.threadUnread == b.threadUnread && a.markedUnread == b.markedUnread &&
         a.status == b.status && a.promptText == b.promptText && a.fromVoice == b.fromVoice &&
         a.turnCount == b.turnCount && a.state == b.state && a.updatedAt == b.updatedAt && a.finishedAt == b.finishedAt &&
         sameLive(a.liveAction, b.liveAction) && samePlan(a.plan, b.plan) && x.title == y.title && x.task == y.task &&
         x.current == y.current && x.result == y.result && x.brief == y.brief && x.line == y.line &&
         x.done.size() == y.done.size() && x.problems.size() == y.problems.size();
}

bool sameOverview(const TasksOverview& a, const TasksOverview& b) {
  if (&a == &b) return true;
  if (a.running.size() != b.running.size() || a.unread.size() != b.unread.size()) return false;
  for (size_t i = 0; i < a.running.size(); ++i)
    if (!sameItem(a.running[i], b.running[i])) return false;
  for (size_t i = 0; i < a.unread.size(); ++i)
    if (!sameItem(a.unread[i], b.unread[i])) return false;
  return true;
}

TasksOverview filterLocallyRead(TasksOverview overview, const QSet<QString>& locallyRead,
                                const std::optional<QString>& openChatId) {
  std::erase_if(overview.unread, [&](const OverviewTaskItem& it) {
    return locallyRead.contains(it.id) || (openChatId && it.id == *openChatId && !it.markedUnread);
  });
  return overview;
}

TasksOverviewTab firstTab(const TasksOverview& o, std::optional<int> remembered) {
  if (o.running.empty() && !o.unread.empty()) return TasksOverviewTab::unread;
  if (!o.running.empty() && o.unread.empty()) return TasksOverviewTab::running;
  return remembered == 1 ? TasksOverviewTab::unread : TasksOverviewTab::running;
}

QString tabCount(int count) { return count >= 100 ? QStringLiteral("99+") : QString::number(count); }

QString turnsWord(int count) { return ruCount(count, QStringLiteral("ход"), QStringLiteral("хода"), QStringLiteral("ходов")); }

QString formatWhen(const std::optional<QDateTime>& when, const QDateTime& now) {
  if (!when) return {};
  const QDateTime t = when->toLocalTime();
  const QString hm = t.toString(QStringLiteral("HH:mm"));
  if (t.date() == now.toLocalTime().date()) return hm;
  return t.toString(QStringLiteral("dd.MM")) + QStringLiteral(" · ") + hm;
}

CardPrompt cardPrompt(const OverviewTaskItem& item) {
  auto usable = [](const QString& t) { return !t.isEmpty() && !isVoicePlaceholder(t); };
  const QString prompt = !item.promptText.isEmpty() ? item.promptText : item.summary.promptText;
  const QString task = item.summary.task;
  CardPrompt out;
  out.shown = !usable(prompt) && usable(task) ? task : prompt;
  const bool pair = item.fromVoice && usable(task) && usable(prompt) && !sameSummaryText(task, prompt);
  if (pair) {
    out.shown = task;
    out.transcript = prompt;
  } else if (!item.fromVoice && item.summary.namesModel && usable(task)) {
    out.shown = task;
  }
  const QString measured = pair ? prompt : out.shown;
  out.longText = measured.size() > (pair ? 140 : 180) || measured.count(QLatin1Char('\n')) >= 3;
  return out;
}

namespace {

// Kept on the session object, so it ends with the sign-in.
class OverviewMemoryHolder : public QObject {
 public:
  explicit OverviewMemoryHolder(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("overview-memory")); }
  OverviewMemory memory;
};

}  // namespace

OverviewMemory& overviewMemory(const ListsFace& state) {
  QObject* keeper = state.keeper();
  if (!keeper) {
    // The session is gone: nothing is kept.
    static OverviewMemory none;
    none = {};
    return none;
  }
  auto* holder = keeper->findChild<OverviewMemoryHolder*>(QStringLiteral("overview-memory"),
                                                          Qt::FindDirectChildrenOnly);
  if (!holder) holder = new OverviewMemoryHolder(keeper);
  return holder->memory;
}

// ---- Motion and tabs ------------------------------------------------------------------------

qreal ClockTween::at(qint64 now) const {
  if (ms <= 0 || now >= start + ms) return to;
  if (now <= start) return from;
  static const QEasingCurve curve = curves::easeOutQuint();
  return from + (to - from) * curve.valueForProgress(qreal(now - start) / ms);
}

void ClockTween::retarget(qreal target, qint64 now, int length) {
  from = at(now);
  to = target;
  start = now;
  ms = from == target ? 0 : length;
}

namespace {

constexpr int kTabMs = 150;
constexpr qreal kRingPeriodMs = 1000;

}  // namespace

// One tab: its raised surface, icon, label and count, painted at the tabs' blend.
class OverviewTabs::Tab : public Pressable {
 public:
  Tab(OverviewTabs* owner, TasksOverviewTab mode) : Pressable(owner), _owner(owner), _mode(mode) {
    setObjectName(mode == TasksOverviewTab::running ? QStringLiteral("tasks-overview-tab-running")
                                                    : QStringLiteral("tasks-overview-tab-unread"));
    setButton(true);
    setRadius(7);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumHeight(28);
    setOnTap([owner, mode] {
      if (owner->_onPick) owner->_onPick(mode);
    });
  }
  QString label() const {
    return _mode == TasksOverviewTab::running ? QStringLiteral("В работе") : QStringLiteral("Готово (не прочитано)");
  }
  int count() const { return _mode == TasksOverviewTab::running ? _owner->_running : _owner->_unread; }

 protected:
  QSize contentSize() const override { return QSize(60, 28); }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const qreal k = _owner->raised(_mode);
    const bool selected = _owner->_tab == _mode;
    const QRectF box = QRectF(contentRect()).adjusted(2, 2, -2, -2);
    if (k > 0) {
      p.save();
      p.setOpacity(k);
      paintShadows(p, box, 7, t.shadowSm);
      p.fillPath(roundedRect(box, 7), t.segment);
      p.restore();
    }
    auto mix = [k](const QColor& a, const QColor& b) {
      return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * k, a.greenF() + (b.greenF() - a.greenF()) * k,
                              a.blueF() + (b.blueF() - a.blueF()) * k, a.alphaF() + (b.alphaF() - a.alphaF()) * k);
    };
    const int n = count();
    const bool running = _mode == TasksOverviewTab::running;
    const bool accented = n > 0;
    qreal x = box.left() + 9;
    const qreal mid = box.center().y();
    if (running && n > 0) {
      // The turning ring: a three-quarter arc in the accent.
      const QRectF ring(x, mid - 6, 12, 12);
      p.save();
      p.translate(ring.center());
      p.rotate(_owner->ringAngle());
      p.setPen(QPen(t.accent, 1.6, Qt::SolidLine, Qt::RoundCap));
      p.drawArc(QRectF(-5.2, -5.2, 10.4, 10.4), 0, 270 * 16);
      p.restore();
      x += 12;
    } else if (running) {
      LucideIcon::paint(p, QRectF(x, mid - 6.5, 13, 13), LucideIcon::pathOf(QStringLiteral("loader")),
                        mix(t.text3, t.text), 1.75);
      x += 13;
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(accented || selected ? t.accent : t.text4);
      p.drawEllipse(QPointF(x + 3.5, mid), 3.5, 3.5);
      x += 7;
    }
    x += 6;
    const TextStyle countStyle = AppText::tnum(AppText::weight(AppText::caption(), 600));
    const QString countText = tabCount(n);
    const qreal countWidth = textWidth(this, countText, countStyle);
    const qreal right = box.right() - 9;
    const TextStyle labelStyle = AppText::weight(AppText::caption(), selected ? 600 : 500);
    drawLine(p, label(), labelStyle, QRectF(x, box.top(), std::max<qreal>(0, right - countWidth - 6 - x), box.height()),
             Qt::AlignLeft, mix(t.text3, t.text));
    drawLine(p, countText, countStyle, QRectF(right - countWidth, box.top(), countWidth, box.height()), Qt::AlignRight,
             accented ? t.accent : mix(t.text3, t.accent));
  }

 private:
  OverviewTabs* _owner;
  TasksOverviewTab _mode;
};

OverviewTabs::OverviewTabs(std::function<void(TasksOverviewTab)> onPick, QWidget* parent, core::Clock& motion)
    : QWidget(parent), _onPick(std::move(onPick)), _motion(motion) {
  setObjectName(QStringLiteral("tasks-overview-tabs"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  _tabs[0] = new Tab(this, TasksOverviewTab::running);
  _tabs[1] = new Tab(this, TasksOverviewTab::unread);
  row->addWidget(_tabs[0], 2);
  row->addWidget(_tabs[1], 3);
  _frames.setInterval(16);
  connect(&_frames, &QTimer::timeout, this, [this] {
    for (Tab* tab : _tabs) tab->update();
    _syncFrames();
  });
}

QWidget* OverviewTabs::tabWidget(TasksOverviewTab tab) const { return _tabs[int(tab)]; }

void OverviewTabs::set(TasksOverviewTab tab, int running, int unread) {
  const qint64 now = _motion.monotonicMs();
  const int length = int(AppMotion::d(this, std::chrono::milliseconds(kTabMs)).count());
  for (int i = 0; i < 2; ++i) _raise[i].retarget(i == int(tab) ? 1 : 0, now, _set ? length : 0);
  _set = true;
  _tab = tab;
  _running = running;
  _unread = unread;
  for (int i = 0; i < 2; ++i) {
    _tabs[i]->setSelected(i == int(tab));
    _tabs[i]->setSemanticLabel(_tabs[i]->label() + QStringLiteral(", ") + tabCount(_tabs[i]->count()));
    _tabs[i]->update();
  }
  _syncFrames();
}

qreal OverviewTabs::raised(TasksOverviewTab tab) const { return _raise[int(tab)].at(_motion.monotonicMs()); }

bool OverviewTabs::ringTurning() const { return _running > 0 && !AppMotion::reduce(this); }

qreal OverviewTabs::ringAngle() const {
  if (!ringTurning()) return 0;
  return std::fmod(qreal(_motion.monotonicMs()), kRingPeriodMs) / kRingPeriodMs * 360;
}

void OverviewTabs::_syncFrames() {
  const qint64 now = _motion.monotonicMs();
  const bool moving = _raise[0].running(now) || _raise[1].running(now) || (ringTurning() && isVisible());
  if (moving && !_frames.isActive()) _frames.start();
  else if (!moving) _frames.stop();
}

void OverviewTabs::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(rect(), 9), AppTokens::of(this).fill);
}

void OverviewTabs::keyPressEvent(QKeyEvent* event) {
  int step = 0;
  switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down: step = 1; break;
    case Qt::Key_Left:
    case Qt::Key_Up: step = -1; break;
    default: QWidget::keyPressEvent(event); return;
  }
  const auto next = TasksOverviewTab((int(_tab) + step + 2) % 2);
  _tabs[int(next)]->setFocus(Qt::TabFocusReason);
  if (_onPick) _onPick(next);
}

void OverviewTabs::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _syncFrames();
}

void OverviewTabs::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _syncFrames();
}

// ---- The view ---------------------------------------------------------------------------------

// The current tab's cards, each made when it comes within a screen of the
// visible part. The whole list is one selection area: a drag over cards
// selects them, and its menu copies or selects them all.
class OverviewCardList : public QScrollArea {
 public:
  OverviewCardList(TasksOverviewView* view, std::optional<int> offset) : QScrollArea(view), _view(view), _want(offset) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _inner = new Inner(this);
    _list = new QVBoxLayout(_inner);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(12);
    _list->addStretch(1);
    setWidget(_inner);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
      if (_filling || _quiet) return;
      if (!_want) _view->_scrollPositions[_view->_listKey()] = value;
      _fill();
    });
  }
  int built() const { return _built; }
  // Off screen for good: makes nothing more and reports nothing.
  void retire() { _filling = true; }
  void buildAll() {
    _all = true;
    _fill();
  }
  // The card under a point of the inner widget, or none.
  std::optional<int> indexAt(QPoint pos) const {
    for (int i = 0; i < _built; ++i)
      if (QWidget* c = _list->itemAt(i)->widget(); c && c->geometry().adjusted(0, -6, 0, 6).contains(pos)) return i;
    return std::nullopt;
  }
  QWidget* card(int i) const { return i < _built ? _list->itemAt(i)->widget() : nullptr; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // The stock resize fits the bar to the cards made so far and may pull the
    // place back; it is put back once enough cards are made for the new size.
    const int keep = _want ? *_want : verticalScrollBar()->value();
    _quiet = true;
    QScrollArea::resizeEvent(event);
    _quiet = false;
    if (verticalScrollBar()->value() != keep) _want = keep;
    _fill();
  }
  void showEvent(QShowEvent* event) override {
    QScrollArea::showEvent(event);
    _fill();
  }

 private:
  class Inner : public QWidget {
   public:
    explicit Inner(OverviewCardList* list) : _owner(list) {
      setObjectName(QStringLiteral("tasks-overview-cards"));
      setFocusPolicy(Qt::ClickFocus);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      const AppTokens& t = AppTokens::of(this);
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      const QSet<QString>& sel = _owner->_view->_selected;
      const auto& items = _owner->_view->_items();
      for (int i = 0; i < _owner->_built && i < int(items.size()); ++i) {
        const QRectF box = QRectF(_owner->card(i)->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool selected = sel.contains(items[i].id);
        if (selected) p.fillPath(roundedRect(box, 12), t.accentTint);
        p.setPen(QPen(selected ? t.accent : t.border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(box, 12));
      }
    }
    void mousePressEvent(QMouseEvent* event) override {
      if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
      _anchor = _owner->indexAt(event->position().toPoint());
      _owner->_view->clearSelection();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
      if (!(event->buttons() & Qt::LeftButton) || !_anchor) return;
      const auto at = _owner->indexAt(event->position().toPoint());
      if (!at) return;
      const auto& items = _owner->_view->_items();
      QSet<QString> picked;
      for (int i = std::min(*_anchor, *at); i <= std::max(*_anchor, *at) && i < int(items.size()); ++i)
        picked.insert(items[i].id);
      _owner->_view->_selected = std::move(picked);
      update();
    }
    void keyPressEvent(QKeyEvent* event) override {
      if (event->matches(QKeySequence::SelectAll)) return _owner->_view->selectAll();
      if (event->matches(QKeySequence::Copy)) {
        _owner->_view->copySelection();
        return;
      }
      QWidget::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
      QPointer<TasksOverviewView> view(_owner->_view);
      auto* menu = new QMenu(this);
      menu->setObjectName(QStringLiteral("tasks-overview-menu"));
      menu->setAttribute(Qt::WA_DeleteOnClose);
      QAction* copy = menu->addAction(QStringLiteral("Копировать"), menu, [view] {
        if (view) view->copySelection();
      });
      copy->setShortcut(QKeySequence::Copy);
      copy->setEnabled(!_owner->_view->selectedText().isEmpty());
      QAction* all = menu->addAction(QStringLiteral("Выделить всё"), menu, [view] {
        if (view) view->selectAll();
      });
      all->setShortcut(QKeySequence::SelectAll);
      menu->popup(event->globalPos());
    }

   private:
    OverviewCardList* _owner;
    std::optional<int> _anchor;
  };

  void _fill() {
    if (_filling) return;
    _filling = true;
    const std::vector<OverviewTaskItem>& items = _view->_items();
    const int count = int(items.size());
    const int w = std::max(1, viewport()->width()), screen = std::max(1, viewport()->height());
    auto height = [&] {
      return _list->hasHeightForWidth() ? _list->totalHeightForWidth(w) : _list->totalSizeHint().height();
    };
    const int target = (_want ? *_want : verticalScrollBar()->value()) + 2 * screen;
    int h = height();
    while (_built < count && (_all || h < target)) {
      QWidget* card = _view->_card(items[_built], _inner);
      _list->insertWidget(_built, card);
      card->show();
      ++_built;
      if (!_all) h = height();
    }
    if (_all) h = height();
    _inner->resize(w, std::max(h, screen));
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(screen);
    bar->setRange(0, std::max(0, h - screen));
    if (_want) {
      bar->setValue(*_want);
      if (bar->value() == *_want || _built == count) _want.reset();
    }
    _filling = false;
  }

  TasksOverviewView* _view;
  Inner* _inner;
  QVBoxLayout* _list;
  int _built = 0;
  bool _all = false, _filling = false, _quiet = false;
  std::optional<int> _want;
};

TasksOverviewView::TasksOverviewView(ListsFace state, std::optional<TasksOverviewTab> initialTab,
                                     std::function<void(const OverviewTaskItem&)> onOpen,
                                     QWidget* parent, core::Clock& motion)
    : QWidget(parent), _state(state), _motion(motion), _onOpen(std::move(onOpen)) {
  setObjectName(QStringLiteral("tasks-overview"));
  _col = new QVBoxLayout(this);
  _col->setContentsMargins(0, 0, 0, 0);
  _col->setSpacing(10);
  _timer.setInterval(5000);
  connect(&_timer, &QTimer::timeout, this, [this] { tick(); });
  QPointer<TasksOverviewView> self(this);
  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  _tabs = new OverviewTabs([self](TasksOverviewTab tab) {
    if (self) self->pickTab(tab);
  }, this, _motion);
  head->addWidget(_tabs, 1, Qt::AlignVCenter);
  _refresh = new AppIconButton(QStringLiteral("refresh-cw"), {}, QStringLiteral("Обновить"), this);
  _refresh->setObjectName(QStringLiteral("tasks-overview-refresh"));
  head->addWidget(_refresh);
  _col->addLayout(head);
  if (!_state) return;
  _loaded = _state.hasTasksOverviewCache();
  _overview = filterLocallyRead(_state.tasksOverview(), _locallyRead, _state.openChatId());
  _userPickedTab = initialTab.has_value();
  _tab = initialTab ? *initialTab : firstTab(_overview, overviewMemory(_state).tab);
  _listen = _state.onChanged(this, [this] { _onStateChanged(); });
  _redraw();
  _syncAutoRefresh();
  _tasks.start([this] { return load(false, _loaded); });
}

TasksOverviewView::~TasksOverviewView() {
  disconnect(_listen);
  delete _body;
}

void TasksOverviewView::tick() {
  if (_loading || _fetching || _overview.running.empty()) return;
  _tasks.start([this] { return load(true, true); });
}

void TasksOverviewView::showOverview(TasksOverview overview) {
  _overview = std::move(overview);
  _redraw();
  if (auto* list = dynamic_cast<OverviewCardList*>(_body)) list->buildAll();
}

void TasksOverviewView::_syncAutoRefresh() {
  if (_overview.running.empty()) _timer.stop();
  else if (!_timer.isActive()) _timer.start();
}

void TasksOverviewView::_onStateChanged() {
  if (!_state) return;
  TasksOverview next = filterLocallyRead(_state.tasksOverview(), _locallyRead, _state.openChatId());
  if (sameOverview(next, _overview)) return;
  _overview = std::move(next);
  if (_state.hasTasksOverviewCache()) _loaded = true;
  _redraw();
  _syncAutoRefresh();
}

QCoro::Task<> TasksOverviewView::load(bool force, bool silent) {
  QPointer<TasksOverviewView> self(this);
  if (!_state) co_return;
  const quint64 gen = ++_generation;
  _fetching = true;
  if (!silent) {
    _locallyRead.clear();
    _loading = true;
    _failed = false;
    _redraw();
  }
  const ListsFace state = _state;
  std::optional<TasksOverview> got;
  bool failedNow = false;
  try {
    auto fetch = state.fetchTasksOverview(force);
    got = co_await std::move(fetch);
  } catch (const std::exception&) {
    logDropped(lcArea(), "loading the task overview");
    failedNow = true;
  }
  if (!self || gen != _generation || !state) co_return;
  _fetching = false;
  if (failedNow) {
    _loading = false;
    if (!_loaded && _overview.running.empty() && _overview.unread.empty()) {
      _failed = true;
    } else if (!silent) {
      state.say(QStringLiteral("Не получилось обновить саммари задач"), FailureKind::other);
    }
    _redraw();
    co_return;
  }
  const std::optional<QString> openId = state.openChatId();
  if (!got) {
    TasksOverview next = filterLocallyRead(state.tasksOverview(), _locallyRead, openId);
    TasksOverviewTab tab = _tab;
    if (!_userPickedTab && next.running.empty() && !next.unread.empty()) tab = TasksOverviewTab::unread;
    if (sameOverview(next, _overview) && !_loading && !_failed && tab == _tab) {
      _syncAutoRefresh();
      co_return;
    }
    _overview = std::move(next);
    _tab = tab;
    _loading = _failed = false;
    _redraw();
    _syncAutoRefresh();
    co_return;
  }
  TasksOverview next = filterLocallyRead(std::move(*got), _locallyRead, openId);
  TasksOverviewTab tab = _tab;
  if (!_userPickedTab && !overviewMemory(state).tab && next.running.empty() && !next.unread.empty())
    tab = TasksOverviewTab::unread;
  const bool skip = sameOverview(next, _overview) && _loaded && !_loading && !_failed && silent && tab == _tab;
  _loaded = true;
  _failed = false;
  if (!skip) {
    _overview = std::move(next);
    _tab = tab;
    _loading = false;
    _redraw();
  }
  _syncAutoRefresh();
}

void TasksOverviewView::pickTab(TasksOverviewTab tab) {
  if (_state) overviewMemory(_state).tab = int(tab);
  if (tab != _tab) _selected.clear();
  _tab = tab;
  _userPickedTab = true;
  _redraw();
}

QCoro::Task<> TasksOverviewView::markRead(OverviewTaskItem item) {
  QPointer<TasksOverviewView> self(this);
  if (_marking.contains(item.id) || !_state) co_return;
  _marking.insert(item.id);
  _locallyRead.insert(item.id);
  _redraw();
  Json row = Json::object();
  row["id"] = item.id.toStdString();
  row["title"] = item.threadTitle.toStdString();
  row["project_id"] = item.projectId ? Json(item.projectId->toStdString()) : Json();
  row["unread"] = true;
  row["marked_unread"] = item.markedUnread;
  try {
    auto mark = _state.markThreadRead(row);
    co_await std::move(mark);
  } catch (const std::exception&) {
    logDropped(lcArea(), "marking a task read");
    if (!self) co_return;
    _locallyRead.remove(item.id);
    _marking.remove(item.id);
    _redraw();
    co_return;
  }
  if (!self) co_return;
  _marking.remove(item.id);
  std::erase_if(_overview.unread, [&](const OverviewTaskItem& it) { return it.id == item.id; });
  _redraw();
}

const std::vector<OverviewTaskItem>& TasksOverviewView::_items() const {
  return _tab == TasksOverviewTab::running ? _overview.running : _overview.unread;
}

QString TasksOverviewView::_listKey() const {
  return QStringLiteral("tasks-overview-list-") +
         (_tab == TasksOverviewTab::running ? QStringLiteral("running") : QStringLiteral("unread"));
}

QString TasksOverviewView::selectedText() const {
  const auto& items = _items();
  if (_selected.isEmpty() || !_state) return {};
  QStringList cards;
  auto* list = dynamic_cast<OverviewCardList*>(_body);
  for (int i = 0; i < int(items.size()); ++i) {
    if (!_selected.contains(items[i].id)) continue;
    // A card not made yet is made aside for its text.
    QWidget* card = list ? list->card(i) : nullptr;
    std::unique_ptr<QWidget> aside;
    if (!card) {
      aside.reset(const_cast<TasksOverviewView*>(this)->_card(items[i], nullptr));
      card = aside.get();
    }
    QStringList lines;
    for (QWidget* w : card->findChildren<QWidget*>()) {
      if (auto* l = qobject_cast<KitLabel*>(w); l && !l->text().isEmpty()) lines << l->text();
      else if (auto* b = qobject_cast<AppBadge*>(w); b && !b->text().isEmpty()) lines << b->text();
    }
    cards << lines.join(QLatin1Char('\n'));
  }
  return cards.join(QStringLiteral("\n\n"));
}

void TasksOverviewView::selectAll() {
  _selected.clear();
  for (const OverviewTaskItem& item : _items()) _selected.insert(item.id);
  if (auto* inner = findChild<QWidget*>(QStringLiteral("tasks-overview-cards"))) inner->update();
}

void TasksOverviewView::clearSelection() {
  if (_selected.isEmpty()) return;
  _selected.clear();
  if (auto* inner = findChild<QWidget*>(QStringLiteral("tasks-overview-cards"))) inner->update();
}

bool TasksOverviewView::copySelection() {
  const QString text = selectedText();
  if (text.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(text);
  _state.say(QStringLiteral("Скопировано"));
  return true;
}

void TasksOverviewView::_redraw() {
  ++_redraws;
  if (_body) {
    // A card's own button may be what asked for this redraw: its widget goes later.
    _col->removeWidget(_body);
    if (auto* list = dynamic_cast<OverviewCardList*>(_body)) list->retire();
    _body->hide();
    _body->setParent(nullptr);
    _body->deleteLater();
    _body = nullptr;
  }
  const AppTokens& t = AppTokens::of(this);
  QPointer<TasksOverviewView> self(this);
  _tabs->set(_tab, int(_overview.running.size()), int(_overview.unread.size()));
  _refresh->setOnPressed(_loading ? std::function<void()>() : [self] {
    if (self) self->_tasks.start([self] { return self->load(true); });
  });

  if (_failed) {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("tasks-overview-failed"));
    auto* c = new QVBoxLayout(box);
    auto* line = new QHBoxLayout;
    auto* icon = new LucideIcon(QStringLiteral("circle-alert"), 18, box);
    icon->setColor(t.red);
    line->addWidget(icon);
    line->addWidget(new KitLabel(QStringLiteral("Не получилось загрузить саммари задач"), AppText::body(), t.red, 0, box), 1);
    c->addLayout(line);
    auto* retry = new AppButton(QStringLiteral("Повторить"), [self] {
      if (self) self->_tasks.start([self] { return self->load(true); });
    }, AppButtonKind::secondary, AppButtonSize::md, box);
    retry->setIcon(QStringLiteral("rotate-cw"));
    c->addWidget(retry, 0, Qt::AlignLeft);
    c->addStretch(1);
    _body = box;
  } else if (_items().empty()) {
    const bool run = _tab == TasksOverviewTab::running;
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("tasks-overview-empty-") + (run ? QStringLiteral("running") : QStringLiteral("unread")));
    auto* c = new QVBoxLayout(box);
    c->addStretch(1);
    auto* icon = new LucideIcon(run ? QStringLiteral("list-checks") : QStringLiteral("circle-check"), 22, box);
    c->addWidget(icon, 0, Qt::AlignHCenter);
    auto* h = new KitLabel(run ? QStringLiteral("Нет задач в работе") : QStringLiteral("Нет непрочитанных готовых задач"),
                           AppText::weight(AppText::body(), 600), t.text, 0, box);
    h->setAlignment(Qt::AlignHCenter);
    c->addWidget(h);
    auto* cap = new KitLabel(run ? QStringLiteral("Запущенные в чатах задачи и прогресс их планов появятся здесь")
                                 : QStringLiteral("Завершённые задачи с красной точкой появятся здесь"),
                             AppText::caption(), t.text3, 0, box);
    cap->setAlignment(Qt::AlignHCenter);
    c->addWidget(cap);
    c->addStretch(1);
    _body = box;
  } else {
    const QString key = _listKey();
    auto* list = new OverviewCardList(this, _scrollPositions.contains(key) ? std::optional(_scrollPositions[key])
                                                                           : std::nullopt);
    list->setObjectName(key);
    _body = list;
  }
  _col->addWidget(_body, 1);
  _body->show();
}

namespace {

// The card's head: where and what, its status, when and how many turns; a tap opens the chat.
Pressable* cardHeader(const OverviewTaskItem& item, QWidget* card, const AppTokens& t, std::function<void()> open) {
  const QString title = !item.threadTitle.isEmpty() ? item.threadTitle
                        : item.isAssistant           ? QStringLiteral("Помощник")
                                                     : QStringLiteral("Без названия");
  auto* header = new Pressable(card);
  header->setObjectName(QStringLiteral("overview-header-") + item.id);
  header->setSemanticLabel(QStringLiteral("Перейти в чат ") + title);
  header->setButton(true);
  header->setOnTap(open);
  auto* hc = new QVBoxLayout(header);
  hc->setContentsMargins(0, 0, 0, 0);
  hc->setSpacing(3);
  const QString place = item.projectPath.value_or(QString()).isEmpty() ? item.projectTitle.value_or(QString())
                                                                        : *item.projectPath;
  if (item.isAssistant || !place.isEmpty())
    hc->addWidget(new KitLabel(item.isAssistant ? QStringLiteral("Помощник") : place, AppText::caption(), t.text3, 1, header));
  hc->addWidget(new KitLabel(title, AppText::weight(AppText::body(), 650), t.text, 1, header));
  QString status = item.status;
  if (status == QLatin1String("running") && item.liveAction && item.liveAction->status == QLatin1String("waiting"))
    status = QStringLiteral("waiting");
  QString badgeText = QStringLiteral("Готово");
  BadgeOptions badge{.dot = true};
  if (status == QLatin1String("running")) badgeText = QStringLiteral("В работе");
  else if (status == QLatin1String("waiting")) badgeText = QStringLiteral("Ждёт ответа"), badge = {.color = t.amber, .background = t.amberTint, .icon = QStringLiteral("clock")};
  else if (status == QLatin1String("failed")) badgeText = QStringLiteral("Ошибка"), badge = {.color = t.red, .background = t.redTint, .icon = QStringLiteral("circle-alert")};
  else if (status == QLatin1String("stopped")) badgeText = QStringLiteral("Остановлено"), badge = {.color = t.text3, .background = t.fill, .icon = QStringLiteral("square")};
  else if (!item.threadUnread) badge = {.color = t.green, .background = t.greenTint, .icon = QStringLiteral("check")};
  auto* meta = new QHBoxLayout;
  auto* b = new AppBadge(badgeText, badge, header);
  b->setObjectName(QStringLiteral("overview-status-") + item.id);
  meta->addWidget(b);
  std::optional<QDateTime> when = item.finishedAt ? item.finishedAt
                                  : item.updatedAt ? item.updatedAt
                                  : item.startedAt ? item.startedAt
                                                   : item.summary.createdAt;
  if (const QString w = formatWhen(when, QDateTime::currentDateTime()); !w.isEmpty())
    meta->addWidget(new KitLabel(w, AppText::caption(), t.text3, 1, header));
  if (item.turnCount > 1) meta->addWidget(new KitLabel(turnsWord(item.turnCount), AppText::caption(), t.text3, 1, header));
  meta->addStretch(1);
  hc->addLayout(meta);
  return header;
}

}  // namespace

QWidget* TasksOverviewView::_card(const OverviewTaskItem& item, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  QPointer<TasksOverviewView> self(this);
  OverviewMemory& memory = overviewMemory(_state);
  auto* card = new QWidget(parent);
  card->setObjectName(QStringLiteral("overview-task-") + item.id);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(8);
  auto open = [self, item] {
    if (self && self->_onOpen) self->_onOpen(item);
  };

  col->addWidget(cardHeader(item, card, t, open));

  _addCardPrompt(col, card, item);
  if (item.liveAction) {
    const bool waiting = item.liveAction->status == QLatin1String("waiting");
    auto* live = new KitLabel((waiting ? QStringLiteral("Ждёт подтверждения: ") : QStringLiteral("Сейчас: ")) +
                                  (item.liveAction->summary.isEmpty() ? item.liveAction->tool : item.liveAction->summary),
                              AppText::weight(AppText::caption(), 550), waiting ? t.amber : t.accentText, 0, card);
    live->setObjectName(QStringLiteral("overview-live-action"));
    col->addWidget(live);
  }
  const auto plan = readPlan(item.plan);
  if (plan && !plan->steps.empty()) {
    const bool expanded = memory.plans.contains(item.id);
    QString heading = QStringLiteral("План · ") + QString::number(plan->done) + QStringLiteral(" из ") +
                      QString::number(plan->total);
    if (!plan->title.isEmpty()) heading += QStringLiteral(" · ") + plan->title;
    col->addWidget(new KitLabel(heading, AppText::group(), t.text2, 2, card));
    auto* bar = new LinearProgress(card, 4);
    bar->setValue(plan->total > 0 ? std::clamp(qreal(plan->done) / plan->total, 0.0, 1.0) : 0.0);
    col->addWidget(bar);
    std::vector<int> shown;
    if (expanded)
      for (int i = 0; i < int(plan->steps.size()); ++i) shown.push_back(i);
    else
      shown = visiblePlanStepIndices(plan->steps);
    for (int i : shown) {
      const PlanStep& s = plan->steps[i];
      auto* row = new QHBoxLayout;
      const bool done = s.status == QLatin1String("done"), active = s.status == QLatin1String("active"),
                 skipped = s.status == QLatin1String("skipped");
      auto* icon = new LucideIcon(done ? QStringLiteral("check") : active ? QStringLiteral("circle-dot")
                                                        : skipped ? QStringLiteral("minus")
                                                                  : QStringLiteral("circle"),
                                  done || active ? 15 : 14, card);
      icon->setColor(done ? t.green : active ? t.accent : skipped ? t.text4 : t.text3);
      row->addWidget(icon);
      auto* text = new KitLabel(s.text, active ? AppText::weight(AppText::caption(), 600) : AppText::caption(),
                                skipped ? t.text3 : (done || active) ? t.text : t.text2, 0, card);
      text->setObjectName(QStringLiteral("overview-plan-step-") + QString::number(i));
      row->addWidget(text, 1);
      col->addLayout(row);
    }
    if (plan->steps.size() > 5) {
      const ListsFace state = _state;
      const QString id = item.id;
      auto* toggle = new AppButton(expanded ? QStringLiteral("Свернуть план")
                                            : QStringLiteral("Показать все шаги (") + QString::number(plan->total) +
                                                  QStringLiteral(")"),
                                   [self, state, id] {
                                     if (!self || !state) return;
                                     QSet<QString>& set = overviewMemory(state).plans;
                                     if (!set.remove(id)) set.insert(id);
                                     self->_redraw();
                                   },
                                   AppButtonKind::link, AppButtonSize::sm, card);
      toggle->setObjectName(QStringLiteral("overview-plan-toggle-") + item.id);
      col->addWidget(toggle, 0, Qt::AlignLeft);
    }
  }
  const TaskSummary& s = item.summary;
  if (!plan || plan->steps.empty()) {
    if (!s.brief.isEmpty()) col->addWidget(new KitLabel(s.brief, AppText::weight(AppText::body(), 550), t.text, 0, card));
    if (!s.done.isEmpty()) {
      col->addWidget(new KitLabel(s.brief.isEmpty() ? QStringLiteral("Сделано") : QStringLiteral("Подробности"),
                                  AppText::group(), t.text3, 1, card));
      const bool all = memory.done.contains(item.id);
      for (int i = 0; i < s.done.size() && (all || i < 4); ++i) {
        auto* l = new KitLabel(QStringLiteral("✓ ") + s.done[i], AppText::caption(), t.text, 0, card);
        l->setObjectName(QStringLiteral("overview-done-") + QString::number(i));
        col->addWidget(l);
      }
      if (s.done.size() > 4) {
        const ListsFace state = _state;
        const QString id = item.id;
        auto* toggle = new AppButton(all ? QStringLiteral("Свернуть")
                                         : QStringLiteral("Показать ещё (") + QString::number(s.done.size() - 4) +
                                               QStringLiteral(")"),
                                     [self, state, id] {
                                       if (!self || !state) return;
                                       QSet<QString>& set = overviewMemory(state).done;
                                       if (!set.remove(id)) set.insert(id);
                                       self->_redraw();
                                     },
                                     AppButtonKind::link, AppButtonSize::sm, card);
        toggle->setObjectName(QStringLiteral("overview-done-toggle-") + item.id);
        col->addWidget(toggle, 0, Qt::AlignLeft);
      }
    }
    if (!s.result.isEmpty()) col->addWidget(new KitLabel(s.result, AppText::body(), t.text, 0, card));
    else if (!s.current.isEmpty() && !item.liveAction)
      col->addWidget(new KitLabel(QStringLiteral("Сейчас: ") + s.current, AppText::caption(), t.text2, 0, card));
    for (const QString& p : s.problems) col->addWidget(new KitLabel(QStringLiteral("⚠ ") + p, AppText::caption(), t.red, 0, card));
  } else if (!item.threadRunning && (!s.result.isEmpty() || !s.problems.isEmpty())) {
    if (!s.result.isEmpty()) col->addWidget(new KitLabel(s.result, AppText::caption(), t.text, 3, card));
    for (const QString& p : s.problems) col->addWidget(new KitLabel(QStringLiteral("⚠ ") + p, AppText::caption(), t.red, 0, card));
  }
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  if (!item.threadRunning && item.threadUnread) {
    auto* read = new AppButton(QStringLiteral("Прочитано"), [self, item] {
      if (self) platform::outliving([&] { return self->markRead(item); });
    }, AppButtonKind::secondary, AppButtonSize::sm, card);
    read->setIcon(QStringLiteral("check"));
    read->setBusy(_marking.contains(item.id));
    read->setObjectName(QStringLiteral("overview-mark-read-") + item.id);
    actions->addWidget(read);
  }
  auto* go = new AppButton(QStringLiteral("Перейти в чат"), open, AppButtonKind::primary, AppButtonSize::sm, card);
  go->setIcon(QStringLiteral("arrow-right"));
  go->setObjectName(QStringLiteral("overview-open-") + item.id);
  actions->addWidget(go);
  col->addLayout(actions);
  return card;
}

// The task as it was set, cut to six lines until unfolded.
void TasksOverviewView::_addCardPrompt(QVBoxLayout* col, QWidget* card, const OverviewTaskItem& item) {
  const AppTokens& t = AppTokens::of(card->parentWidget());
  QPointer<TasksOverviewView> self(this);
  OverviewMemory& memory = overviewMemory(_state);
  const CardPrompt prompt = cardPrompt(item);
  if (!prompt.shown.isEmpty()) {
    QString label = QStringLiteral("Постановка задачи");
    if (item.fromVoice) label += QStringLiteral(" · Голосом");
    col->addWidget(new KitLabel(label, AppText::group(), t.text3, 1, card));
    const bool open6 = memory.prompts.contains(item.id);
    if (!prompt.transcript.isEmpty()) {
      col->addWidget(new KitLabel(prompt.shown, AppText::body(), t.text, 0, card));
      col->addWidget(new KitLabel(QStringLiteral("Расшифровка голосового"), AppText::caption(), t.text3, 1, card));
      auto* tr = new KitLabel(prompt.transcript, AppText::caption(), t.text2, open6 ? 0 : 6, card);
      tr->setObjectName(QStringLiteral("overview-transcript-") + item.id);
      col->addWidget(tr);
    } else {
      auto* p = new KitLabel(prompt.shown, AppText::body(), t.text, open6 ? 0 : 6, card);
      p->setObjectName(QStringLiteral("overview-prompt-") + item.id);
      col->addWidget(p);
    }
    if (prompt.longText) {
      const ListsFace state = _state;
      const QString id = item.id;
      auto* toggle = new AppButton(open6 ? QStringLiteral("Свернуть") : QStringLiteral("Показать полностью"), [self, state, id] {
        if (!self || !state) return;
        QSet<QString>& set = overviewMemory(state).prompts;
        if (!set.remove(id)) set.insert(id);
        self->_redraw();
      }, AppButtonKind::link, AppButtonSize::sm, card);
      toggle->setObjectName(QStringLiteral("overview-prompt-toggle-") + item.id);
      col->addWidget(toggle, 0, Qt::AlignLeft);
    }
  }
}

// ---- Opening ----------------------------------------------------------------------------------

bool supportsSidePanel(const QWidget* context) {
  const QWidget* w = context ? context->window() : nullptr;
  return w && w->width() >= 1100;
}

namespace {

// The wide layout: a 520 px panel at the right edge over a dimmed backdrop.
class OverviewSidePanel : public QWidget {
 public:
  OverviewSidePanel(QWidget* window, core::Clock& motion, std::function<QWidget*(std::function<void()> close)> content)
      : QWidget(window), _motion(motion) {
    setObjectName(QStringLiteral("tasks-overview-backdrop"));
    setGeometry(window->rect());
    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("tasks-overview-panel"));
    _panel->setAutoFillBackground(true);
    QPalette pal = _panel->palette();
    pal.setColor(QPalette::Window, AppTokens::of(window).sheet);
    _panel->setPalette(pal);
    auto* col = new QVBoxLayout(_panel);
    col->setContentsMargins(16, 12, 16, 12);
    auto* head = new QHBoxLayout;
    auto* title = new KitLabel(QStringLiteral("Саммари задач"), AppText::desktop().title, AppTokens::of(window).text, 1, _panel);
    title->setHeading(true);
    head->addWidget(title, 1);
    QPointer<OverviewSidePanel> self(this);
    auto close = [self] {
      if (self) self->finish();
    };
    auto* x = new AppIconButton(QStringLiteral("x"), close, QStringLiteral("Закрыть"), _panel);
    x->setObjectName(QStringLiteral("tasks-overview-close"));
    head->addWidget(x);
    col->addLayout(head);
    col->addWidget(content(close), 1);
    setAccessibleName(QStringLiteral("Закрыть"));
    window->installEventFilter(this);
    // Slides in from 6 % of the window's width to the right while fading in.
    _open.retarget(1, _motion.monotonicMs(), int(AppMotion::d(window, std::chrono::milliseconds(300)).count()));
    if (_open.running(_motion.monotonicMs())) {
      _fade = new QGraphicsOpacityEffect(_panel);
      _panel->setGraphicsEffect(_fade);
      _frames.setInterval(16);
      connect(&_frames, &QTimer::timeout, this, [this] { _step(); });
      _frames.start();
    }
    _step();
    show();
    raise();
    // The panel takes the keys while it is up (Esc closes it) and gives the
    // focus back to where it was.
    _before = QApplication::focusWidget();
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
  }
  ~OverviewSidePanel() override {
    closed.set();
    if (_before && _before->isVisible()) _before->setFocus(Qt::OtherFocusReason);
  }
  // Steps the opening to the motion clock's time (the frame timer does it too).
  void _step() {
    const qint64 now = _motion.monotonicMs();
    if (_fade) _fade->setOpacity(_open.at(now));
    _place();
    if (!_open.running(now) && _fade) {
      _frames.stop();
      _panel->setGraphicsEffect(nullptr);
      _fade = nullptr;
    }
  }
  platform::Latch closed;
  void finish() {
    closed.set();
    deleteLater();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const AppTokens& t = AppTokens::of(this);
    p.fillRect(rect(), t.scrim);
    p.fillRect(QRect(_panel->x() - 1, 0, 1, height()), t.divider);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (!_panel->geometry().contains(e->position().toPoint())) finish();
  }
  bool event(QEvent* e) override {
    // Esc is the panel's own before any shortcut of the window behind.
    if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      e->accept();
      return true;
    }
    return QWidget::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      finish();
      return;
    }
    QWidget::keyPressEvent(e);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
    return QWidget::eventFilter(watched, event);
  }

 private:
  void _place() {
    setGeometry(parentWidget()->rect());
    const int w = std::min(520, width());
    const int slide = int(std::lround((1 - _open.at(_motion.monotonicMs())) * 0.06 * width()));
    _panel->setGeometry(width() - w + slide, 0, w, height());
    update();
  }
  QWidget* _panel;
  QPointer<QWidget> _before;
  core::Clock& _motion;
  ClockTween _open;
  QGraphicsOpacityEffect* _fade = nullptr;
  QTimer _frames;
};

}  // namespace

QCoro::Task<> openTasksOverview(QWidget* context, std::optional<TasksOverviewTab> initialTab,
                                std::function<void(const OverviewTaskItem&)> onOpen,
                                ListsFace state, core::Clock& motion) {
  const ListsFace st = state;
  if (supportsSidePanel(context)) {
    QPointer<OverviewSidePanel> panel = new OverviewSidePanel(context->window(), motion, [&](std::function<void()> close) -> QWidget* {
      return new TasksOverviewView(
          st, initialTab,
          [close, onOpen](const OverviewTaskItem& item) {
            close();
            if (onOpen) onOpen(item);
          },
          nullptr, motion);
    });
    co_await panel->closed.wait();
    co_return;
  }
  const int height = int(context->window()->height() * 0.86);
  AppSheetOptions options;
  options.title = QStringLiteral("Саммари задач");
  options.closable = true;
  options.scroll = false;
  auto shown = showAppSheet<bool>(context, [st, initialTab, onOpen, height, m = &motion](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> ref(host);
    auto* view = new TasksOverviewView(
        st, initialTab,
        [ref, onOpen](const OverviewTaskItem& item) {
          if (ref) ref->dismiss();
          if (onOpen) onOpen(item);
        },
        nullptr, *m);
    view->setFixedHeight(height);
    return view;
  }, options);
  co_await std::move(shown);
}

}  // namespace project
