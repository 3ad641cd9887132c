#include "tasks/summary_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QFontMetricsF>
#include <QScrollArea>
#include <cmath>

#include "core/failures.h"
#include "core/js_text.h"
#include "core/json.h"
#include "core/ru_plural.h"
#include "core/server_words.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "platform/platform_utils.h"
#include "reply/rich_elements.h"
#include "state/app_state.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.tasks")

namespace tasks {

namespace {

const AppTokens& tok() { return AppTokens::of(nullptr); }

QString str(const Json& v, const char* key) { return jsonString(v, key).value_or(QString()); }

TextStyle weighted(const TextStyle& s, int weight) { return AppText::weight(s, weight); }

KitLabel* label(const QString& text, const TextStyle& style, const QColor& color, int maxLines = 0,
                const QString& key = {}) {
  auto* l = new KitLabel(text, style, color, maxLines);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

QWidget* row(std::initializer_list<QWidget*> parts, int gap = 8, bool stretchLast = false) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(gap);
  int i = 0;
  for (QWidget* p : parts) {
    if (!p) continue;
    h->addWidget(p, stretchLast && ++i == int(parts.size()) ? 1 : 0);
  }
  if (!stretchLast) h->addStretch(1);
  return w;
}

QVBoxLayout* column(QWidget* w, int gap = 6, QMargins margins = {}) {
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(margins);
  v->setSpacing(gap);
  return v;
}

LucideIcon* icon(const QString& name, const QColor& color, qreal size = 16) {
  auto* i = new LucideIcon(name, size);
  i->setColor(color);
  return i;
}

// A box painted on a fill, optionally with a border or an accent line on its left.
class FillBox : public QWidget {
 public:
  FillBox(QColor fill, QColor border = {}, qreal radius = 10, bool accentLine = false)
      : _fill(std::move(fill)), _border(std::move(border)), _radius(radius), _line(accentLine) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(_border.isValid() ? QPen(_border, 1) : Qt::NoPen);
    p.setBrush(_fill);
    p.drawRoundedRect(r, _radius, _radius);
    if (_line) p.fillRect(QRectF(0, 0, 3, height()), tok().accent);
  }

 private:
  QColor _fill, _border;
  qreal _radius;
  bool _line;
};

QColor alpha(QColor c, qreal a) {
  c.setAlphaF(a);
  return c;
}

// Space above, the title in the group style, then the children.
QWidget* section(const QString& title, const std::vector<QWidget*>& children, int top = 20) {
  auto* w = new QWidget;
  auto* v = column(w, 6, QMargins(0, top, 0, 0));
  v->addWidget(label(title, AppText::group(), tok().text3));
  for (QWidget* c : children) v->addWidget(c);
  return w;
}

QWidget* item(const QString& iconName, const QColor& color, const QString& text) {
  return row({icon(iconName, color), label(text, AppText::body(), tok().text)}, 8, true);
}

// A tappable row of text: runs `tap` on a click.
class TapRow : public QWidget {
 public:
  explicit TapRow(std::function<void()> tap) : _tap(std::move(tap)) { setCursor(Qt::PointingHandCursor); }
  void trigger() { _tap(); }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) _tap();
  }

 private:
  std::function<void()> _tap;
};

QWidget* tapText(const QString& text, const QString& iconName, const QString& key, std::function<void()> tap) {
  auto* w = new TapRow(std::move(tap));
  w->setObjectName(key);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 2, 0, 2);
  h->setSpacing(6);
  if (!iconName.isEmpty()) h->addWidget(icon(iconName, tok().accentText));
  h->addWidget(label(text, rich::richLabel(), tok().accentText, 1));
  h->addStretch(1);
  return w;
}

}  // namespace

ExpansionTile::ExpansionTile(QWidget* title, QWidget* body, const QString& key) : _body(body) {
  auto* v = column(this, 4);
  auto* chevron = icon(QStringLiteral("chevron-down"), tok().text3);
  auto* head = new TapRow([this, chevron] {
    toggle();
    chevron->setName(_open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"));
  });
  head->setObjectName(key);
  auto* h = new QHBoxLayout(head);
  h->setContentsMargins(0, 2, 0, 2);
  h->setSpacing(6);
  h->addWidget(title, 1);
  h->addWidget(chevron);
  v->addWidget(head);
  _clip = new QWidget;
  column(_clip, 0)->addWidget(body);
  _clip->setMaximumHeight(0);
  _clip->hide();
  v->addWidget(_clip);
}

qreal ExpansionTile::_bodyHeight() const {
  QLayout* l = _clip->layout();
  return l->hasHeightForWidth() ? l->totalHeightForWidth(std::max(1, width())) : l->totalSizeHint().height();
}

void ExpansionTile::toggle() {
  _open = !_open;
  if (_anim) _anim->stop();
  const int from = _clip->isVisible() ? _clip->height() : 0;
  const int to = _open ? int(std::ceil(_bodyHeight())) : 0;
  _clip->show();
  const auto ms = AppMotion::d(this, std::chrono::milliseconds(kMs));
  const auto settle = [this] {
    _clip->setMaximumHeight(_open ? QWIDGETSIZE_MAX : 0);
    _clip->setVisible(_open);
  };
  if (ms.count() <= 0) return settle();
  auto* anim = new QVariantAnimation(this);
  anim->setDuration(int(ms.count()));
  anim->setEasingCurve(QEasingCurve::InOutCubic);
  anim->setStartValue(from);
  anim->setEndValue(to);
  connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& h) { _clip->setMaximumHeight(h.toInt()); });
  connect(anim, &QVariantAnimation::finished, this, settle);
  _clip->setMaximumHeight(from);
  _anim = anim;
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace {

QString linkIcon(const SummaryLink& l) {
  if (l.kind == QLatin1String("mr") || l.kind == QLatin1String("pipeline")) return QStringLiteral("git-branch");
  if (l.isFile()) return QStringLiteral("file");
  return QStringLiteral("external-link");
}

struct Badge {
  QString text, mark;
  QColor fg, bg;
};

Badge badgeOf(const QString& status) {
  const AppTokens& t = tok();
  if (status == QLatin1String("running")) return {QStringLiteral("В работе"), {}, t.accent, t.accentTint};
  if (status == QLatin1String("waiting")) return {QStringLiteral("Ждёт ответа"), QStringLiteral("clock"), t.amber, t.amberTint};
  if (status == QLatin1String("stopped")) return {QStringLiteral("Остановлено"), QStringLiteral("square"), t.text3, t.fill};
  if (status == QLatin1String("failed")) return {QStringLiteral("Ошибка"), QStringLiteral("circle-alert"), t.red, t.redTint};
  return {QStringLiteral("Сделано"), QStringLiteral("check"), t.green, t.greenTint};
}

// A small pill: a dot or an icon, then the label.
class StatusBadge : public QWidget {
 public:
  explicit StatusBadge(const QString& status) : _b(badgeOf(status)) {
    setObjectName(QStringLiteral("status-") + status);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // The caption at the text scale in force here.
  QFont captionFont() const { return AppTextScale::at(this, rich::richCaption()).font(); }
  QSize sizeHint() const override {
    const QFontMetricsF m(captionFont());
    return QSize(int(std::ceil(8 + 12 + 5 + m.horizontalAdvance(_b.text) + 9)), std::max(22, int(std::ceil(m.height())) + 6));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_b.bg);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const QRectF mark(8, (height() - 12) / 2.0, 12, 12);
    if (_b.mark.isEmpty()) {
      p.setBrush(_b.fg);
      p.drawEllipse(mark.center(), 3, 3);
    } else {
      LucideIcon::paint(p, mark, LucideIcon::pathOf(_b.mark), _b.fg, 2);
    }
    p.setPen(_b.fg);
    p.setFont(captionFont());
    p.drawText(QRectF(25, 0, width() - 25, height()), Qt::AlignVCenter | Qt::AlignLeft, _b.text);
  }

 private:
  Badge _b;
};

QWidget* statusBadge(const QString& status) { return new StatusBadge(status); }

bool placeholder(const QString& t) { return isVoicePlaceholder(t); }

}  // namespace

// ---- Small rules ----------------------------------------------------------------------------

bool summaryWorth(qint64 actions, std::optional<qint64> durationMs, qsizetype textLength) {
  return actions >= 1 || (durationMs && *durationMs >= 120000) || textLength >= 320;
}

std::optional<rich::ReplyToolEntry> taskSummaryToolFor(QWidget* context, const rich::ReplyInfo& info) {
  const QString id = str(info.message, "id");
  const QString turn = str(info.message, "turn_id");
  if (id.isEmpty() || !info.env.threadId) return std::nullopt;
  qint64 actions = 0;
  std::optional<qint64> took;
  if (!turn.isEmpty() && info.appState) {
    actions = info.appState->actionCount(turn).second;
    if (const qint64* ms = info.appState->tookByTurn.find(turn)) took = *ms;
  }
  if (!summaryWorth(actions, took, jsTrim(info.text).size())) return std::nullopt;
  QPointer<QWidget> where = context;
  feed::RichBlockContext env = info.env;
  return rich::ReplyToolEntry{QStringLiteral("list-checks"), QStringLiteral("Саммари"), [where, env, id] {
                                platform::outliving([&] { return openTaskSummary(where, env, id); });
                              }};
}

std::optional<QString> liveSummaryTarget(const feed::RichBlockContext& env, qint64 actions) {
  if (actions < 3 || !env.threadId || !env.appState) return std::nullopt;
  const Json& messages = env.appState->messages;
  if (!messages.is_array() || messages.empty()) return std::nullopt;
  const Json& last = messages.back();
  const std::optional<QString> id = jsonString(last, "id");
  if (jsonString(last, "role") != QLatin1String("user") || !id) return std::nullopt;
  return id;
}

feed::BlockPtr taskSummaryLiveLink(const feed::RichBlockContext& env, qint64 actions) {
  const std::optional<QString> target = liveSummaryTarget(env, actions);
  if (!target) return nullptr;
  const AppTokens& t = tok();
  auto icon = std::make_shared<feed::PaintedBlock>(
      [](qreal) { return QSizeF(22, 16); },
      [color = t.accentText](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        LucideIcon::paint(p, QRectF(r.topLeft(), QSizeF(16, 16)), LucideIcon::pathOf(QStringLiteral("list-checks")), color, 1.75);
        p.restore();
      });
  auto text = std::make_shared<feed::TextBlock>(QStringLiteral("Что уже сделано"), rich::shown(AppText::caption()), t.accentText, 1);
  text->setSingleLine(true);
  auto line = std::make_shared<feed::WrapBlock>(0, 0, Qt::AlignLeft, false);
  line->add(icon);
  line->add(text);
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(4, 6, 6, 6);
  return std::make_shared<feed::PressBlock>(
      std::make_shared<feed::BoxBlock>(line, look), QStringLiteral("live-summary"), QStringLiteral("Что уже сделано"),
      [env, id = *target](QPoint global, QRect) {
        QWidget* at = QApplication::widgetAt(global);
        if (!at) at = QApplication::activeWindow();
        platform::outliving([&] { return openTaskSummary(at, env, id, true); });
      });
}

QString turnsWord(int n) { return ruCount(n, QStringLiteral("ход"), QStringLiteral("хода"), QStringLiteral("ходов")); }

QString formatWhen(const std::optional<QDateTime>& when, const QDateTime& now) {
  if (!when || !when->isValid()) return {};
  const QDateTime local = when->toLocalTime();
  const QString time = local.toString(QStringLiteral("HH:mm"));
  if (local.date() == now.toLocalTime().date()) return time;
  return local.toString(QStringLiteral("dd.MM")) + QStringLiteral(" · ") + time;
}

QString copiedText(const TaskSummary& summary, const QString& prompt, bool fromVoice) {
  const QString given = jsTrim(prompt);
  QString request;
  if (!given.isEmpty() && !placeholder(given))
    request = given;
  else if (!summary.promptText.isEmpty() && !placeholder(summary.promptText))
    request = summary.promptText;
  else if (!summary.promptText.isEmpty())
    request = summary.promptText;
  else
    request = prompt;
  TaskSummary s = summary;
  s.promptText = request;
  s.fromVoice = summary.fromVoice || fromVoice;
  return s.asText();
}

QString panelTitle(const QString& messageId, bool partial) {
  if (partial) return QStringLiteral("Что уже сделано");
  return messageId.isEmpty() ? QStringLiteral("Саммари чата") : QStringLiteral("Саммари");
}

// ---- The view -------------------------------------------------------------------------------

TaskSummaryView::TaskSummaryView(feed::RichBlockContext env, QString messageId, bool partial,
                                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _messageId(std::move(messageId)), _partial(partial),
      _onClose(std::move(onClose)) {
  _layout = column(this, 0, QMargins(16, 8, 16, 16));
  _layout->addStretch(1);
  _show();
}

TaskSummaryView::~TaskSummaryView() = default;

TaskSummaryView::Face TaskSummaryView::face() const {
  if (_hasFailed) return Face::failed;
  if (_history) return Face::history;
  if (_summary) return Face::summary;
  return Face::loading;
}

QCoro::Task<> TaskSummaryView::load(bool refresh) {
  if (refresh && _history && !_partial) {
    std::optional<QString> root = _history->focusedRootId;
    if (!root && !_history->tasks.empty()) root = _history->tasks.front().rootMessageId;
    auto refreshing = refreshHistoryTask(root);
    co_await std::move(refreshing);
    co_return;
  }
  const int g = ++_generation;
  if (!_env.threadId || !_env.api) {
    _hasFailed = true;
    _show();
    co_return;
  }
  _hasFailed = false;
  if (refresh && !_history) _summary.reset();
  _show();
  std::weak_ptr<bool> alive = _alive;
  const auto current = [&] { return !alive.expired() && _generation == g; };
  TaskSummaryApi api(_env.api);
  const QString chat = *_env.threadId;
  const QString message = _messageId;
  try {
    if (_partial) {
      auto making = api.make(chat, message, true, refresh);
      TaskSummary s = co_await std::move(making);
      if (!current()) co_return;
      _history.reset();
      _summary = std::move(s);
    } else if (refresh) {
      if (!message.isEmpty()) {
        auto making = api.make(chat, message, false, true);
        TaskSummary s = co_await std::move(making);
        if (!current()) co_return;
        _summary = std::move(s);
      } else {
        auto listing = api.listTasks(chat);
        std::optional<ChatTaskHistory> h = co_await std::move(listing);
        if (!current()) co_return;
        if (!h) {
          _hasFailed = true;
        } else {
          _history = std::move(h);
          _summary.reset();
        }
      }
    } else {
      std::optional<ChatTaskHistory> h;
      if (message.isEmpty()) {
        auto listing = api.listTasks(chat);
        h = co_await std::move(listing);
      } else {
        try {
          auto listing = api.listTasks(chat, message);
          h = co_await std::move(listing);
        } catch (const std::exception&) {
          h.reset();  // no history: the reply's own summary
        }
      }
      if (!current()) co_return;
      if (h && (!h->tasks.empty() || message.isEmpty())) {
        _history = std::move(h);
      } else if (message.isEmpty()) {
        _hasFailed = true;
      } else {
        auto reading = api.ready(chat, message);
        std::optional<TaskSummary> s = co_await std::move(reading);
        if (!current()) co_return;
        if (!s) {
          auto making = api.make(chat, message);
          TaskSummary made = co_await std::move(making);
          if (!current()) co_return;
          s = std::move(made);
        }
        _summary = std::move(s);
      }
    }
  } catch (const std::exception& e) {
    if (!current()) co_return;
    qCInfo(lcArea) << "task summary load failed:" << e.what();
    _hasFailed = true;
  }
  _show();
}

QCoro::Task<> TaskSummaryView::refreshHistoryTask(std::optional<QString> rootId) {
  if (!_env.threadId || !_env.api || _refreshingId) co_return;
  if (!rootId) {
    if (!_messageId.isEmpty())
      rootId = _messageId;
    else if (_history && !_history->tasks.empty())
      rootId = _history->tasks.front().rootMessageId;
  }
  if (rootId && rootId->isEmpty()) rootId.reset();
  _refreshingId = rootId.value_or(QStringLiteral("*"));
  _show();
  std::weak_ptr<bool> alive = _alive;
  TaskSummaryApi api(_env.api);
  const QString chat = *_env.threadId;
  std::optional<TaskSummary> fresh;
  if (rootId) {
    try {
      auto making = api.make(chat, *rootId, false, true);
      fresh = co_await std::move(making);
    } catch (const std::exception&) {
      logDropped(lcArea(), "task summary refresh");
    }
    if (alive.expired()) co_return;
  }
  std::optional<ChatTaskHistory> h;
  const QString focus = !_messageId.isEmpty() ? _messageId : rootId.value_or(QString());
  try {
    auto listing = api.listTasks(chat, focus);
    h = co_await std::move(listing);
  } catch (const std::exception&) {
    if (alive.expired()) co_return;
    _refreshingId.reset();
    if (_env.say) _env.say(QStringLiteral("Не получилось обновить саммари"), FailureKind::other);
    _show();
    co_return;
  }
  if (alive.expired()) co_return;
  if (h && !h->tasks.empty()) {
    if (fresh && rootId)
      for (ChatTaskEntry& e : h->tasks) {
        if (e.rootMessageId != *rootId) continue;
        e.summary = *fresh;
        if (!fresh->promptText.isEmpty()) e.promptText = fresh->promptText;
        e.fromVoice = e.fromVoice || fresh->fromVoice;
      }
    _history = std::move(h);
    _summary.reset();
  }
  _refreshingId.reset();
  _show();
}

void TaskSummaryView::setRunningOnly(bool on) {
  _runningOnly = on;
  _show();
}

void TaskSummaryView::toggleFull(const QString& rootId) {
  if (!_fullText.remove(rootId)) _fullText.insert(rootId);
  _show();
}

void TaskSummaryView::toggleExpanded(const QString& rootId) {
  if (!_expanded.remove(rootId)) _expanded.insert(rootId);
  _show();
}

void TaskSummaryView::copy(const TaskSummary& summary, const QString& prompt, bool fromVoice) {
  QGuiApplication::clipboard()->setText(copiedText(summary, prompt, fromVoice));
  if (_env.say) _env.say(QStringLiteral("Итог скопирован"), {});
}

void TaskSummaryView::ask(const QString& text) {
  const auto send = _env.send;
  if (_onClose) _onClose();
  if (send) platform::outlivingCall([](decltype(send) send, QString text) -> QCoro::Task<> {
    auto sending = send(text);
    co_await std::move(sending);
  }, send, text);
}

void TaskSummaryView::jumpTo(const QString& messageId) {
  if (messageId.isEmpty()) return;
  QPointer<AppState> state = _env.appState;
  if (_onClose) _onClose();
  if (state) state->focusMessage(messageId);
}

void TaskSummaryView::open(const SummaryLink& link) {
  if (_env.openLink) _env.openLink(link.url);
}

// ---- Building -------------------------------------------------------------------------------

void TaskSummaryView::_show() {
  const int before = _content && isVisible() ? height() : -1;
  if (_content) {
    _layout->removeWidget(_content);
    _content->hide();
    _content->deleteLater();
  }
  switch (face()) {
    case Face::failed:
      _content = _failedView();
      break;
    case Face::history:
      _content = _historyView(*_history);
      break;
    case Face::summary:
      _content = _summaryView(*_summary);
      break;
    case Face::loading:
      _content = _loadingView();
      break;
  }
  _layout->insertWidget(0, _content);
  _content->show();
  // A change of state eases the panel to its new height, anchored at the top.
  if (_resize) _resize->stop();
  setMaximumHeight(QWIDGETSIZE_MAX);
  const auto ms = AppMotion::d(this, std::chrono::milliseconds(150));
  const int after = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
  if (before >= 0 && ms.count() > 0 && after != before) {
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(int(ms.count()));
    anim->setEasingCurve(QEasingCurve::InOutCubic);
    anim->setStartValue(before);
    anim->setEndValue(after);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& h) { setMaximumHeight(h.toInt()); });
    connect(anim, &QVariantAnimation::finished, this, [this] { setMaximumHeight(QWIDGETSIZE_MAX); });
    setMaximumHeight(before);
    _resize = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
  }
  updateGeometry();
}

QWidget* TaskSummaryView::_loadingView() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("summary-loading"));
  auto* v = column(w, 10);
  auto* spin = new AppMark(16, tok().accent, true);
  v->addWidget(row({spin, label(QStringLiteral("Собираю итог…"), rich::richLabel(), tok().text2)}));
  for (int width : {140, 320, 280, 300, 200}) {
    auto* bar = new FillBox(tok().fill, {}, 4);
    bar->setFixedSize(width, 12);
    v->addWidget(bar);
  }
  return w;
}

QWidget* TaskSummaryView::_failedView() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("summary-failed"));
  auto* v = column(w, 12);
  v->addWidget(row({icon(QStringLiteral("circle-alert"), tok().red, 18),
                    label(QStringLiteral("Не получилось собрать итог"), AppText::body(), tok().text)}));
  auto* retry = new AppButton(QStringLiteral("Повторить"), [this] { _tasks.start([&] { return load(false); }); },
                              AppButtonKind::secondary, AppButtonSize::md);
  retry->setIcon(QStringLiteral("rotate-cw"));
  retry->setObjectName(QStringLiteral("summary-retry"));
  v->addWidget(row({retry}));
  return w;
}

QWidget* TaskSummaryView::_summaryView(const TaskSummary& s) {
  const AppTokens& t = tok();
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("summary-ready"));
  auto* v = column(w, 6);
  v->addWidget(label(s.title, rich::richTitle(), t.text));
  if (!s.byModel)
    v->addWidget(label(QStringLiteral("Упрощённый итог · быстрая модель недоступна"), rich::richLabel(), t.text3));
  if (!s.task.isEmpty() || !s.promptText.isEmpty()) {
    const QString text = !s.task.isEmpty() && !placeholder(s.task)             ? s.task
                         : !s.promptText.isEmpty() && !placeholder(s.promptText) ? s.promptText
                         : !s.task.isEmpty()                                     ? s.task
                                                                                 : s.promptText;
    std::vector<QWidget*> parts{label(text, AppText::body(), t.text)};
    if (s.fromVoice && !s.task.isEmpty() && !s.promptText.isEmpty() && !placeholder(s.task) &&
        !placeholder(s.promptText) && !sameSummaryText(s.task, s.promptText)) {
      parts.push_back(label(QStringLiteral("Расшифровка голосового"), rich::richCaption(), t.text3));
      parts.push_back(label(s.promptText, rich::richCaption(), t.text2));
    }
    v->addWidget(section(QStringLiteral("Задача"), parts));
  }
  if (!s.brief.isEmpty())
    v->addWidget(label(s.brief, weighted(AppText::body(), 550), t.text, 0, QStringLiteral("summary-brief")));
  std::vector<QWidget*> done;
  for (const QString& d : s.done)
    if (s.brief.isEmpty() || normSummaryText(d) != normSummaryText(s.brief))
      done.push_back(item(QStringLiteral("check"), t.green, d));
  if (!done.empty())
    v->addWidget(section(s.brief.isEmpty() ? QStringLiteral("Сделано") : QStringLiteral("Подробности"), done));
  if (!s.current.isEmpty() && !sameSummaryText(s.current, s.brief)) {
    auto* box = new FillBox(t.fill);
    box->setObjectName(QStringLiteral("summary-current"));
    auto* bv = column(box, 4, QMargins(12, 10, 12, 10));
    bv->addWidget(label(QStringLiteral("Сейчас"), rich::richLabel(), t.text2));
    bv->addWidget(label(s.current, AppText::body(), t.text));
    auto* spaced = new QWidget;
    column(spaced, 0, QMargins(0, 14, 0, 0))->addWidget(box);
    v->addWidget(spaced);
  }
  std::vector<QWidget*> remaining;
  for (const QString& r : s.remaining) remaining.push_back(item(QStringLiteral("circle"), t.text3, r));
  if (!remaining.empty()) v->addWidget(section(QStringLiteral("Осталось"), remaining));
  if (!s.result.isEmpty() || !s.links.empty()) {
    std::vector<QWidget*> parts;
    if (!s.result.isEmpty()) parts.push_back(label(s.result, AppText::body(), t.text));
    for (const SummaryLink& l : s.links)
      parts.push_back(tapText(l.title, linkIcon(l), QStringLiteral("summary-link-") + l.url, [this, l] { open(l); }));
    v->addWidget(section(QStringLiteral("Результат"), parts));
  }
  std::vector<QWidget*> problems;
  for (const QString& p : s.problems) problems.push_back(item(QStringLiteral("triangle-alert"), t.red, p));
  if (!problems.empty()) v->addWidget(section(QStringLiteral("Проблемы"), problems));
  if (_env.send && !s.partial && !s.next.isEmpty()) {
    std::vector<QWidget*> chips;
    for (const QString& n : s.next) {
      auto* chip = new AppChip(n, false, [this, n] { ask(n); });
      chip->setIcon(QStringLiteral("arrow-right"));
      chip->setWrap(true);
      chip->setObjectName(QStringLiteral("summary-next"));
      chips.push_back(chip);
    }
    v->addWidget(section(QStringLiteral("Дальше"), chips));
  }
  if (!s.line.isEmpty() || !s.errors.isEmpty()) {
    auto* details = new QWidget;
    auto* dv = column(details, 4);
    if (!s.line.isEmpty())
      dv->addWidget(label(s.line, rich::richLabel(), t.text2, 0, QStringLiteral("summary-line")));
    if (!s.errors.isEmpty())
      dv->addWidget(label(QStringLiteral("Ошибки по ходу работы (могли быть исправлены позже)"), rich::richLabel(), t.text3));
    for (const QString& e : s.errors) dv->addWidget(item(QStringLiteral("info"), t.text3, e));
    auto* title = label(QStringLiteral("Действия этого ответа"), rich::richLabel(), t.text3, 1);
    auto* spaced = new QWidget;
    auto* sv = column(spaced, 0, QMargins(0, 14, 0, 0));
    sv->addWidget(new ExpansionTile(title, details, QStringLiteral("summary-details")));
    v->addWidget(spaced);
  }
  auto* copyButton = new AppButton(QStringLiteral("Копировать итог"), [this, s] { copy(s); }, AppButtonKind::secondary,
                                   AppButtonSize::md);
  copyButton->setIcon(QStringLiteral("copy"));
  copyButton->setExpand(true);
  copyButton->setObjectName(QStringLiteral("summary-copy"));
  auto* refresh = new AppIconButton(QStringLiteral("refresh-cw"),
                                    [this, partial = s.partial] { _tasks.start([&] { return load(!partial); }); },
                                    QStringLiteral("Обновить"));
  refresh->setObjectName(QStringLiteral("summary-refresh"));
  auto* buttons = row({copyButton, refresh}, 8, false);
  static_cast<QHBoxLayout*>(buttons->layout())->setStretch(0, 1);
  auto* spaced = new QWidget;
  column(spaced, 0, QMargins(0, 20, 0, 0))->addWidget(buttons);
  v->addWidget(spaced);
  return w;
}

QWidget* TaskSummaryView::_historyView(const ChatTaskHistory& h) {
  const AppTokens& t = tok();
  auto* w = new QWidget;
  auto* v = column(w, 10);
  const int total = int(h.tasks.size());
  if (total == 0) {
    w->setObjectName(QStringLiteral("chat-tasks-empty"));
    v->addWidget(row({icon(QStringLiteral("list-checks"), t.text3, 18),
                      label(QStringLiteral("Задач в этом чате пока нет"), AppText::body(), t.text)}));
    auto* again = new AppButton(QStringLiteral("Обновить"), [this] { _tasks.start([&] { return load(true); }); },
                                AppButtonKind::secondary, AppButtonSize::md);
    again->setIcon(QStringLiteral("refresh-cw"));
    v->addWidget(row({again}));
    return w;
  }
  w->setObjectName(QStringLiteral("summary-ready"));
  const ChatTaskEntry* defaultTask = &h.tasks.front();
  if (h.focusedRootId)
    for (const ChatTaskEntry& e : h.tasks)
      if (e.rootMessageId == *h.focusedRootId) {
        defaultTask = &e;
        break;
      }

  auto* header = label(QStringLiteral("Задачи в этом чате · %1").arg(total), AppText::group(), t.text2);
  header->setObjectName(QStringLiteral("chat-tasks-header"));
  QWidget* spinner = nullptr;
  if (_refreshingId) {
    spinner = new AppMark(14, t.accent, true);
    spinner->setObjectName(QStringLiteral("chat-tasks-spinner"));
  }
  const QString defaultRoot = defaultTask->rootMessageId;
  auto* refresh = new AppIconButton(
      QStringLiteral("refresh-cw"),
      _refreshingId ? std::function<void()>() : [this, defaultRoot] { _tasks.start([&] { return refreshHistoryTask(defaultRoot); }); },
      QStringLiteral("Обновить"));
  refresh->setObjectName(QStringLiteral("chat-tasks-refresh"));
  auto* head = new QWidget;
  auto* hh = new QHBoxLayout(head);
  hh->setContentsMargins(0, 0, 0, 0);
  hh->addWidget(header, 0, Qt::AlignVCenter);
  if (spinner) hh->addWidget(spinner, 0, Qt::AlignVCenter);
  hh->addStretch(1);
  hh->addWidget(refresh);
  v->addWidget(head);

  if (total > 3) {
    auto* all = new AppChip(QStringLiteral("Все"), !_runningOnly, [this] { setRunningOnly(false); });
    all->setObjectName(QStringLiteral("chat-tasks-all"));
    auto* running = new AppChip(QStringLiteral("В работе"), _runningOnly, [this] { setRunningOnly(true); });
    running->setObjectName(QStringLiteral("chat-tasks-running"));
    v->addWidget(row({all, running}));
  }

  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("chat-tasks-list"));
  auto* lv = column(list, 10);
  QSet<QString> seen;
  int shown = 0;
  for (const ChatTaskEntry& e : h.tasks) {
    if (_runningOnly && e.status != QLatin1String("running") && e.status != QLatin1String("waiting")) continue;
    const bool focused = h.focusedRootId && e.rootMessageId == *h.focusedRootId;
    lv->addWidget(_taskCard(e, focused, &e == defaultTask, seen, total));
    ++shown;
  }
  if (shown == 0) {
    lv->addWidget(label(QStringLiteral("Активных задач сейчас нет"), AppText::body(), t.text3, 0,
                        QStringLiteral("chat-tasks-none")));
  }
  v->addWidget(list);
  return w;
}

QWidget* TaskSummaryView::_taskCard(const ChatTaskEntry& e, bool focused, bool isDefault, QSet<QString>& seenLinks,
                                    int total) {
  const AppTokens& t = tok();
  const TaskSummary& s = e.summary;
  const QString root = e.rootMessageId;
  const bool canAsk = bool(_env.send) && !s.partial && e.status != QLatin1String("running");
  const bool isOpen = focused || total == 1 || isDefault || _expanded.contains(root);
  QString request = !e.promptText.isEmpty() ? e.promptText : s.task;
  if (placeholder(request) && !s.task.isEmpty() && !placeholder(s.task)) request = s.task;
  const bool apart = e.fromVoice && s.byModel && !s.task.isEmpty() && !e.promptText.isEmpty() && !placeholder(s.task) &&
                     !placeholder(e.promptText) && !sameSummaryText(s.task, e.promptText);
  const QString main = (e.fromVoice || !s.byModel)               ? request
                       : (!s.task.isEmpty() && !placeholder(s.task)) ? s.task
                                                                   : request;
  const bool isLong = apart ? (e.promptText.size() > 160 || e.promptText.count(u'\n') >= 3)
                            : (main.size() > 220 || main.count(u'\n') >= 5);
  const bool full = _fullText.contains(root);
  const QString when = formatWhen(e.startedAt ? e.startedAt : e.updatedAt ? e.updatedAt : s.createdAt);
  const QString jump = !root.isEmpty() ? root : e.lastMessageId.value_or(QString());
  const bool hasMore = !s.remaining.isEmpty() || !s.problems.isEmpty() || (canAsk && !s.next.isEmpty()) ||
                       !s.line.isEmpty() || !s.errors.isEmpty();
  auto key = [isDefault](const char* k) { return isDefault ? QString::fromLatin1(k) : QString(); };

  auto* card = new FillBox(t.card, focused ? alpha(t.accent, 0.45) : t.border, 12);
  card->setObjectName(QStringLiteral("chat-task-") + root);
  card->setProperty("focusedTask", focused);
  card->setProperty("openTask", isOpen);
  auto* v = column(card, 6, QMargins(14, 12, 14, 12));

  // Header.
  v->addWidget(_taskHead(e, request, when, jump));

  // The request.
  if (!request.isEmpty()) {
    std::vector<QWidget*> labelParts{label(QStringLiteral("Моя задача"), AppText::group(), t.text3)};
    if (e.fromVoice) {
      labelParts.push_back(icon(QStringLiteral("mic"), t.text3, 14));
      labelParts.push_back(label(QStringLiteral("Голосом"), rich::richCaption(), t.text3));
    }
    auto* labels = new QWidget;
    auto* lh = new QHBoxLayout(labels);
    lh->setContentsMargins(0, 0, 0, 0);
    lh->setSpacing(6);
    for (QWidget* p : labelParts) lh->addWidget(p);
    lh->addStretch(1);
    v->addWidget(labels);
    auto* box = new FillBox(t.fill, {}, 6, true);
    auto* bv = column(box, 4, QMargins(12, 8, 10, 8));
    if (apart) {
      bv->addWidget(label(s.task, AppText::body(), t.text));
      bv->addWidget(label(QStringLiteral("Расшифровка голосового"), rich::richCaption(), t.text3));
      bv->addWidget(label(e.promptText, rich::richCaption(), t.text2, full ? 0 : 3, QStringLiteral("task-request")));
    } else {
      bv->addWidget(label(main, AppText::body(), t.text, full ? 0 : 5, QStringLiteral("task-request")));
    }
    if (isLong)
      bv->addWidget(tapText(full ? QStringLiteral("Свернуть") : QStringLiteral("Показать полностью"), {},
                            QStringLiteral("task-full-") + root, [this, root] { toggleFull(root); }));
    v->addWidget(box);
  }

  if (!s.title.isEmpty() && s.title != serverwords::kDefaultSummaryTitle)
    v->addWidget(label(s.title, weighted(AppText::body(), 600), t.text));

  const bool sameResult = sameSummaryText(s.result, s.brief);
  const bool showCurrent = !s.current.isEmpty() && s.current != s.result && !sameSummaryText(s.current, s.brief);
  if (!s.brief.isEmpty() || !s.done.isEmpty() || !s.result.isEmpty() || !s.current.isEmpty() || !s.links.empty()) {
    std::vector<QWidget*> parts;
    if (!s.brief.isEmpty()) parts.push_back(label(s.brief, weighted(AppText::body(), 550), t.text, 0, key("summary-brief")));
    const bool someDone = std::any_of(s.done.begin(), s.done.end(), [&](const QString& d) { return !sameSummaryText(d, s.brief); });
    if (!s.brief.isEmpty() && (someDone || (!s.result.isEmpty() && !sameResult) || showCurrent || !s.links.empty()))
      parts.push_back(label(QStringLiteral("Подробности"), rich::richLabel(), t.text3));
    for (const QString& d : s.done)
      if (s.brief.isEmpty() || normSummaryText(d) != normSummaryText(s.brief))
        parts.push_back(item(QStringLiteral("check"), t.green, d));
    if (!s.result.isEmpty() && !sameResult) parts.push_back(label(s.result, AppText::body(), t.text));
    if (showCurrent) {
      auto* box = new FillBox(t.fill);
      box->setObjectName(key("summary-current"));
      auto* bv = column(box, 4, QMargins(12, 8, 12, 8));
      bv->addWidget(label(QStringLiteral("Сейчас"), rich::richLabel(), t.text2));
      bv->addWidget(label(s.current, AppText::body(), t.text));
      parts.push_back(box);
    }
    for (const SummaryLink& l : s.links) {
      QString k = QStringLiteral("summary-link-") + l.url;
      if (seenLinks.contains(l.url))
        k = QStringLiteral("summary-link-") + root + u'-' + l.url;
      else
        seenLinks.insert(l.url);
      parts.push_back(tapText(l.title, linkIcon(l), k, [this, l] { open(l); }));
    }
    v->addWidget(section(QStringLiteral("Что сделано"), parts, 12));
  }

  if (isOpen) {
    std::vector<QWidget*> remaining, problems;
    for (const QString& r : s.remaining) remaining.push_back(item(QStringLiteral("circle"), t.text3, r));
    for (const QString& p : s.problems) problems.push_back(item(QStringLiteral("triangle-alert"), t.red, p));
    if (!remaining.empty()) v->addWidget(section(QStringLiteral("Осталось"), remaining, 14));
    if (!problems.empty()) v->addWidget(section(QStringLiteral("Проблемы"), problems, 14));
    if (canAsk && !s.next.isEmpty()) {
      std::vector<QWidget*> chips;
      for (const QString& n : s.next) {
        auto* chip = new AppChip(n, false, [this, n] { ask(n); });
        chip->setIcon(QStringLiteral("arrow-right"));
        chip->setWrap(true);
        chip->setObjectName(QStringLiteral("task-next-") + root);
        chips.push_back(chip);
      }
      v->addWidget(section(QStringLiteral("Дальше"), chips, 14));
    }
    if (!s.line.isEmpty() || !s.errors.isEmpty()) {
      auto* details = new QWidget;
      auto* dv = column(details, 4);
      if (!s.line.isEmpty()) dv->addWidget(label(s.line, rich::richLabel(), t.text2, 0, key("summary-line")));
      if (!s.errors.isEmpty())
        dv->addWidget(label(QStringLiteral("Ошибки по ходу работы (могли быть исправлены позже)"), rich::richLabel(), t.text3));
      for (const QString& er : s.errors) dv->addWidget(item(QStringLiteral("info"), t.text3, er));
      QString detailsKey = key("summary-details");
      if (detailsKey.isEmpty()) detailsKey = QStringLiteral("task-details-") + root;
      auto* title = label(QStringLiteral("Действия"), rich::richLabel(), t.accentText, 1);
      v->addWidget(new ExpansionTile(title, details, detailsKey));
    }
  }
  if (!focused && !isDefault && total > 1 && hasMore) {
    const bool expanded = _expanded.contains(root);
    v->addWidget(tapText(expanded ? QStringLiteral("Свернуть") : QStringLiteral("Подробнее"),
                         expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                         QStringLiteral("task-more-") + root, [this, root] { toggleExpanded(root); }));
  }
  return card;
}

// The card's top line: status, turns and time, then refresh, copy and jump.
QWidget* TaskSummaryView::_taskHead(const ChatTaskEntry& e, const QString& request, const QString& when,
                                    const QString& jump) {
  const AppTokens& t = tok();
  const TaskSummary& s = e.summary;
  const QString root = e.rootMessageId;
  auto* head = new QWidget;
  auto* hh = new QHBoxLayout(head);
  hh->setContentsMargins(0, 0, 0, 0);
  hh->setSpacing(8);
  hh->addWidget(statusBadge(e.status));
  if (e.turnCount > 1) hh->addWidget(label(turnsWord(e.turnCount), rich::richCaption(), t.text3, 1));
  if (!when.isEmpty()) hh->addWidget(label(when, rich::richCaption(), t.text3, 1));
  hh->addStretch(1);
  if (e.status != QLatin1String("running")) {
    auto* refresh = new AppIconButton(
        QStringLiteral("refresh-cw"),
        _refreshingId ? std::function<void()>() : [this, root] { _tasks.start([&] { return refreshHistoryTask(root); }); },
        QStringLiteral("Обновить итог задачи"));
    refresh->setObjectName(QStringLiteral("task-refresh-") + root);
    hh->addWidget(refresh);
  }
  auto* copyButton = new AppIconButton(QStringLiteral("copy"), [this, s, request, voice = e.fromVoice] {
    copy(s, request, voice);
  }, QStringLiteral("Копировать итог"));
  copyButton->setObjectName(QStringLiteral("task-copy-") + root);
  hh->addWidget(copyButton);
  if (!jump.isEmpty()) {
    auto* go = new AppIconButton(QStringLiteral("arrow-up-right"), [this, jump] { jumpTo(jump); },
                                 QStringLiteral("Перейти к задаче в чате"));
    go->setObjectName(QStringLiteral("task-jump-") + root);
    hh->addWidget(go);
  }
  return head;
}

// ---- Opening --------------------------------------------------------------------------------

namespace {

// The side panel over the window: a scrim that closes on a click, and the
// panel (460 px, the window's height) at the right edge.
class SidePanelHost : public QWidget {
 public:
  SidePanelHost(QWidget* window, const QString& title, std::function<QWidget*(std::function<void()>)> makeView)
      : QWidget(window) {
    setObjectName(QStringLiteral("summary-side"));
    setGeometry(window->rect());
    window->installEventFilter(this);
    _panel = new FillBox(tok().sheet, {}, 0);
    _panel->setParent(this);
    _panel->setObjectName(QStringLiteral("summary-panel"));
    auto* v = column(_panel, 0, QMargins(1, 0, 0, 0));
    auto* head = new QWidget;
    auto* hh = new QHBoxLayout(head);
    hh->setContentsMargins(16, 12, 8, 4);
    hh->addWidget(label(title, AppText::desktop().title, tok().text));
    hh->addStretch(1);
    auto* close = new AppIconButton(QStringLiteral("x"), [this] { finish(); }, QStringLiteral("Закрыть"));
    close->setObjectName(QStringLiteral("summary-close"));
    hh->addWidget(close);
    v->addWidget(head);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(makeView([this] { finish(); }));
    v->addWidget(scroll, 1);
    _place();
    setFocusPolicy(Qt::StrongFocus);
    show();
    raise();
    setFocus();
  }
  static constexpr int kWidth = 460;
  std::function<void()> onFinished;
  void finish() {
    if (_done) return;
    _done = true;
    hide();
    if (onFinished) onFinished();
    deleteLater();
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == parent() && e->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      _place();
    }
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), tok().scrim);
    p.fillRect(QRect(_panel->x(), 0, 1, height()), tok().divider);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (!_panel->geometry().contains(e->position().toPoint())) finish();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) return finish();
    QWidget::keyPressEvent(e);
  }

 private:
  void _place() { _panel->setGeometry(width() - kWidth, 0, kWidth, height()); }
  QWidget* _panel;
  bool _done = false;
};

}  // namespace

// Not a coroutine itself: the panel is built at once and only its closing is awaited.
QCoro::Task<> openTaskSummary(QWidget* context, feed::RichBlockContext env, QString messageId, bool partial) {
  if (!context) return platform::Completion::done()->wait();
  QWidget* window = context->window();
  const QString title = panelTitle(messageId, partial);
  if (supportsSidePanel(context)) {
    auto done = std::make_shared<platform::Latch>();
    auto* host = new SidePanelHost(window, title, [env, messageId, partial](std::function<void()> close) -> QWidget* {
      auto* view = new TaskSummaryView(env, messageId, partial, std::move(close));
      view->startLoad();
      return view;
    });
    host->onFinished = [done] { done->set(); };
    return [](std::shared_ptr<platform::Latch> done) -> QCoro::Task<> { co_await done->wait(); }(done);
  }
  const int height = int(window->height() * 0.76);
  AppSheetOptions options;
  options.title = title;
  options.closable = true;
  options.scroll = false;
  auto sheet = showAppSheet<bool>(
      context,
      [env, messageId, partial, height](AppModalHost* host) -> QWidget* {
        auto* box = new QScrollArea;
        box->setObjectName(QStringLiteral("summary-sheet"));
        box->setFrameShape(QFrame::NoFrame);
        box->setWidgetResizable(true);
        box->setFixedHeight(height);
        QPointer<AppModalHost> h = host;
        auto* view = new TaskSummaryView(env, messageId, partial, [h] {
          if (h) h->dismiss();
        });
        box->setWidget(view);
        view->startLoad();
        return box;
      },
      options);
  return [](QCoro::Task<std::optional<bool>> sheet) -> QCoro::Task<> { co_await std::move(sheet); }(std::move(sheet));
}

void openChatTasksSheet(QWidget* context, AppState& state) {
  feed::RichBlockContext env = feed::richEnv(&state, feed::ReplyScreen{}, QStringLiteral("chat-tasks"));
  platform::outliving([&] { return openTaskSummary(context, std::move(env), QString()); });
}

}  // namespace tasks
