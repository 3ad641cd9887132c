#include "assistant/tasks_chip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "api/human_error.h"
#include "assistant/header_texts.h"
#include "assistant/task_labels.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "state/assistant_hub.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.assistant")

namespace assistant {

namespace {

struct ChipStyle {
  qreal dot = 5, chevron = 12, gap = 5, padX = 9, padY = 3, minHeight = 22, border = 0.8;
  qreal fillAlpha = 0.10, borderAlpha = 0.35;
};
const ChipStyle& chipStyle() {
  static const ChipStyle s;
  return s;
}

QColor alpha(QColor c, qreal a) {
  c.setAlphaF(a);
  return c;
}

// A round dot of one colour.
class Dot : public QWidget {
 public:
  Dot(qreal size, QColor color, QWidget* parent) : QWidget(parent), _size(size), _color(std::move(color)) {
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
  }
  const QColor& color() const { return _color; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_color);
    p.drawEllipse(QRectF(0, 0, _size, _size));
  }

 private:
  qreal _size;
  QColor _color;
};

KitLabel* label(const QString& text, const TextStyle& style, const QColor& color, int lines, QWidget* parent,
                const QString& key = {}) {
  auto* l = new KitLabel(text, style, color, lines, parent);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

}  // namespace

QColor taskColor(const QWidget* context, const QString& status) {
  return toneColor(AppTokens::of(context), taskTone(status));
}

// ---- The chip -------------------------------------------------------------------

TasksChip::TasksChip(AssistantHub& hub, std::function<void()> onTap, QWidget* parent)
    : Pressable(parent), _hub(hub), _hubAlive(hub.lifetime()) {
  setObjectName(QStringLiteral("assistant-tasks-chip"));
  setSemanticLabel(QStringLiteral("Поручения"));
  setRadius(11);
  setOnTap(std::move(onTap));
  QPointer<TasksChip> self(this);
  _listening = hub.listen([self] {
    if (self) self->_follow();
  });
  _follow();
}

TasksChip::~TasksChip() {
  if (*_hubAlive && _listening) _hub.unlisten(_listening);
}

void TasksChip::_follow() {
  if (!*_hubAlive) return;
  const int active = _hub.activeTasks(), waiting = _hub.waitingTasks();
  QString step;
  if (waiting == 0) {
    const std::vector<AssistantTask> running = _hub.runningTasks();
    if (!running.empty()) {
      const auto it = _hub.progress().find(running.front().id);
      if (it != _hub.progress().end()) step = it->second.step;
    }
  }
  _text = active == 0 && waiting == 0 ? QString() : taskChipText(active, waiting, step);
  _warns = waiting > 0;
  setVisible(!_text.isEmpty());
  updateGeometry();
  update();
}

QSize TasksChip::contentSize() const {
  const ChipStyle& s = chipStyle();
  const TextStyle style = AppTextScale::at(this, AppText::weight(AppText::caption(), 500));
  // A few pixels of slack: the laid-out line is a fraction wider than the measured one.
  const qreal w = s.padX + s.dot + s.gap + textWidth(_text, style) + 4 + s.gap + s.chevron + s.padX;
  const qreal h = std::max(s.minHeight, lineHeightOf(style) + 2 * s.padY);
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void TasksChip::paintContent(QPainter& p) {
  const ChipStyle& s = chipStyle();
  const AppTokens& t = AppTokens::of(this);
  const QColor c = _warns ? t.amber : t.accentText;
  const QRectF r = QRectF(contentRect()).adjusted(s.border / 2, s.border / 2, -s.border / 2, -s.border / 2);
  const QPainterPath pill = roundedRect(r, r.height() / 2);
  p.fillPath(pill, alpha(c, s.fillAlpha));
  p.setPen(QPen(alpha(c, s.borderAlpha), s.border));
  p.drawPath(pill);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  qreal x = r.left() + s.padX;
  p.drawEllipse(QRectF(x, r.center().y() - s.dot / 2, s.dot, s.dot));
  x += s.dot + s.gap;
  const TextStyle style = AppTextScale::at(this, AppText::weight(AppText::caption(), 500));
  const qreal textRight = r.right() - s.padX - s.chevron - s.gap;
  drawLine(p, _text, style, QRectF(x, r.top(), std::max<qreal>(0, textRight - x), r.height()), Qt::AlignLeft, c);
  LucideIcon::paint(p, QRectF(r.right() - s.padX - s.chevron, r.center().y() - s.chevron / 2, s.chevron, s.chevron),
                    LucideIcon::pathOf(QStringLiteral("chevron-right")), c, 1.75);
}

// ---- The sheet --------------------------------------------------------------------

TasksSheetBody::TasksSheetBody(AssistantHub& hub, TaskCalls calls, std::function<void(QString)> close, QWidget* parent)
    : QWidget(parent), _hub(hub), _hubAlive(hub.lifetime()), _calls(std::move(calls)), _close(std::move(close)) {
  setObjectName(QStringLiteral("tasks-sheet"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(16, 4, 16, 16);
  QPointer<TasksSheetBody> self(this);
  _listening = hub.listen([self] {
    if (self) self->_rebuild();
  });
  _rebuild();
}

TasksSheetBody::~TasksSheetBody() {
  if (*_hubAlive && _listening) _hub.unlisten(_listening);
}

void TasksSheetBody::_rebuild() {
  if (!*_hubAlive) return;
  // A button of the old content may be running its tap: hidden now, deleted later.
  if (_content) {
    _content->hide();
    _column->removeWidget(_content);
    _content->deleteLater();
  }
  _content = new QWidget(this);
  auto* col = new QVBoxLayout(_content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  const AppTokens& t = AppTokens::of(this);
  std::vector<AssistantTask> active, rest;
  for (const AssistantTask& task : _hub.tasks()) (task.active() ? active : rest).push_back(task);
  if (active.empty() && rest.empty()) {
    auto* none = label(QStringLiteral("Поручений пока нет"), AppText::body(), t.text3, 0, _content, QStringLiteral("tasks-empty"));
    none->setAlignment(Qt::AlignHCenter);
    col->addWidget(none);
  }
  const auto section = [&](const QString& title, const std::vector<AssistantTask>& tasks) {
    if (tasks.empty()) return;
    col->addWidget(label(title, AppText::weight(AppText::label(), 600), t.text2, 1, _content,
                         QStringLiteral("tasks-section-") + title));
    for (const AssistantTask& task : tasks) col->addWidget(_row(task, _content));
  };
  section(QStringLiteral("Идут"), active);
  section(QStringLiteral("Готовы"), rest);
  QPointer<TasksSheetBody> self(this);
  auto* activity = new AppButton(
      QStringLiteral("Что делал ") + _hub.name(),
      [self] {
        if (self && self->_close) self->_close(QStringLiteral("activity"));
      },
      AppButtonKind::text, AppButtonSize::lg, _content);
  activity->setIcon(QStringLiteral("list-checks"));
  activity->setObjectName(QStringLiteral("tasks-activity"));
  col->addWidget(activity, 0, Qt::AlignLeft);
  _column->addWidget(_content);
  updateGeometry();
}

QWidget* TasksSheetBody::_row(const AssistantTask& task, QWidget* parent) {
  const AppTokens& t = AppTokens::of(this);
  const bool active = task.active();
  const QColor color = taskColor(this, task.status);
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("task-") + task.id);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 4, 0, 4);
  line->setSpacing(10);
  auto* dotBox = new QVBoxLayout();
  dotBox->setContentsMargins(0, 5, 0, 0);
  auto* dot = new Dot(10, color, row);
  dot->setObjectName(QStringLiteral("task-dot-") + task.id);
  dotBox->addWidget(dot);
  dotBox->addStretch(1);
  line->addLayout(dotBox);
  auto* col = new QVBoxLayout();
  col->setSpacing(2);
  line->addLayout(col, 1);

  const QString title = jsTrim(task.title).isEmpty() ? QStringLiteral("Поручение") : task.title;
  col->addWidget(label(title, AppText::body(), t.text, 2, row, QStringLiteral("task-title-") + task.id));
  QStringList caption{taskStatusText(task.status)};
  if (!jsTrim(task.machine).isEmpty()) caption << jsTrim(task.machine);
  const std::optional<QString> when = active ? task.createdAt : (task.finishedAt ? task.finishedAt : task.updatedAt);
  if (when)
    if (const QString clock = clockOfIso(*when); !clock.isEmpty()) caption << clock;
  col->addWidget(label(caption.join(QStringLiteral(" · ")), AppText::caption(), color, 1, row,
                       QStringLiteral("task-caption-") + task.id));
  const QString question = jsTrim(task.question);
  if (active) {
    const auto it = _hub.progress().find(task.id);
    const QString step = it == _hub.progress().end() ? QString() : jsTrim(it->second.step);
    if (!step.isEmpty() && step != question)
      col->addWidget(label(step, AppText::caption(), t.text2, 2, row, QStringLiteral("task-step-") + task.id));
  }
  if (task.waiting() && !question.isEmpty())
    col->addWidget(label(question, AppText::caption(), t.text2, 2, row, QStringLiteral("task-question-") + task.id));

  const bool done = task.status == u"done";
  if (task.threadId || active || done) {
    auto* actions = new QWidget(row);
    auto* wrap = new WrapLayout(actions, 4, 2);
    wrap->setContentsMargins(0, 0, 0, 0);
    QPointer<TasksSheetBody> self(this);
    const auto button = [&](const QString& text, const QString& key, std::function<void()> tap) {
      auto* b = new AppButton(text, std::move(tap), AppButtonKind::text, AppButtonSize::sm, actions);
      b->setObjectName(key + task.id);
      wrap->addWidget(b);
    };
    if (task.threadId)
      button(QStringLiteral("Открыть"), QStringLiteral("task-open-"), [self, id = task.id] {
        if (self && self->_close) self->_close(QStringLiteral("task:") + id);
      });
    if (done)
      button(QStringLiteral("Итог не подходит"), QStringLiteral("task-reject-"), [self, task] {
        if (self) platform::outliving([&] { return self->reject(task); });
      });
    if (active)
      button(QStringLiteral("Остановить"), QStringLiteral("task-stop-"), [self, task] {
        if (self) platform::outliving([&] { return self->stop(task); });
      });
    col->addWidget(actions);
  }
  return row;
}

QCoro::Task<bool> TasksSheetBody::_ask(QString title, QString text, QString confirm) {
  if (_calls.ask) {
    auto asked = _calls.ask(this, std::move(title), std::move(text), std::move(confirm));
    co_return co_await std::move(asked);
  }
  auto asked = AppDialog::confirm(this, std::move(text), std::move(confirm), std::move(title));
  co_return co_await std::move(asked);
}

QCoro::Task<> TasksSheetBody::stop(AssistantTask task) {
  const auto alive = _hubAlive;
  AssistantHub* hub = &_hub;
  auto asked = _ask(QStringLiteral("Остановить поручение?"), QStringLiteral("«") + task.title + QStringLiteral("» будет остановлено."),
                    QStringLiteral("Остановить"));
  const bool yes = co_await std::move(asked);
  if (!yes || !*alive) co_return;
  try {
    auto call = hub->client().stopTask(task.id);
    co_await std::move(call);
  } catch (...) {
    // The reload shows the task's real state.
    logDropped(lcArea(), "stopping a task");
  }
  if (!*alive) co_return;
  auto reload = hub->loadTasks();
  co_await std::move(reload);
}

QCoro::Task<> TasksSheetBody::reject(AssistantTask task) {
  const auto alive = _hubAlive;
  AssistantHub* hub = &_hub;
  const auto say = _calls.say;
  auto asked = _ask(QStringLiteral("Итог не подходит?"),
                    QStringLiteral("Помощник запомнит, что итог «") + task.title +
                        QStringLiteral("» вас не устроил, и осторожнее отнесётся к навыкам, которые в нём были."),
                    QStringLiteral("Не подходит"));
  const bool yes = co_await std::move(asked);
  if (!yes || !*alive) co_return;
  std::exception_ptr failure;
  try {
    auto call = hub->client().rejectTask(task.id);
    co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (say) {
    if (failure)
      say(assistantError(failure), failureKind(failure));
    else
      say(QStringLiteral("Учту: итог отмечен как неподходящий"), {});
  }
  if (!*alive) co_return;
  auto reload = hub->loadTasks();
  co_await std::move(reload);
}

QCoro::Task<> showTasksSheet(QWidget* context, AssistantHub& hub, TaskCalls calls) {
  const auto alive = hub.lifetime();
  AssistantHub* h = &hub;
  AppSheetOptions options;
  options.title = QStringLiteral("Поручения");
  auto shown = showAppSheet<QString>(
      context,
      [h, calls](AppModalHost* host) -> QWidget* {
        QPointer<AppModalHost> guard(host);
        return new TasksSheetBody(*h, calls, [guard](QString value) {
          if (guard) guard->close(value);
        });
      },
      options);
  const std::optional<QString> chosen = co_await std::move(shown);
  if (!chosen || !*alive) co_return;
  if (*chosen == u"activity") {
    if (calls.openActivity) calls.openActivity();
    co_return;
  }
  if (!chosen->startsWith(u"task:")) co_return;
  const QString id = chosen->mid(5);
  for (const AssistantTask& task : h->tasks())
    if (task.id == id && calls.openTask) {
      calls.openTask(task);
      break;
    }
}

}  // namespace assistant
