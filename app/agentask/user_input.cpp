#include "agentask/user_input.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "state/live_turn.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace agentask {

namespace {

// A text that is not blank, trimmed.
std::optional<QString> counted(const Json& j, const char* key) {
  const auto s = jsonString(j, key);
  if (!s) return std::nullopt;
  QString t = jsTrim(*s);
  if (t.isEmpty()) return std::nullopt;
  return t;
}

// Longer waits than a century are read as a century: the clock arithmetic stays in range.
constexpr double kLongestWait = 100.0 * 365 * 24 * 3600;

class IconDisc : public QWidget {
 public:
  IconDisc(QString icon, QWidget* parent) : QWidget(parent), _icon(std::move(icon)) { setFixedSize(44, 44); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accentTint);
    p.drawEllipse(rect());
    LucideIcon::paint(p, QRectF(11, 11, 22, 22), LucideIcon::pathOf(_icon), t.accent, 1.75);
  }

 private:
  QString _icon;
};

}  // namespace

UserInputSpec UserInputSpec::fromAction(const Json& action, const QDateTime& now) {
  const Json* r = jsonFind(action, "input_request");
  const Json request = r && r->is_object() ? *r : Json::object();
  UserInputSpec s;
  const QString kind = jsonString(request, "kind").value_or(QString());
  s.kind = kind == QLatin1String("code") || kind == QLatin1String("text") || kind == QLatin1String("sms")
               ? kind
               : QStringLiteral("sms");
  const bool code = s.kind == QLatin1String("code"), text = s.kind == QLatin1String("text");
  s.icon = code ? QStringLiteral("key-round") : text ? QStringLiteral("message-square") : QStringLiteral("smartphone");
  s.title = counted(request, "title").value_or(code   ? QStringLiteral("Код подтверждения")
                                               : text ? QStringLiteral("Нужен ваш ввод")
                                                      : QStringLiteral("Код из SMS"));
  s.prompt = counted(request, "prompt").value_or(
      counted(action, "summary").value_or(QStringLiteral("Введите код для продолжения")));
  s.placeholder =
      counted(request, "placeholder").value_or(text ? QStringLiteral("Введите ответ") : QStringLiteral("Введите код"));
  if (const auto at = counted(request, "expires_at")) {
    QDateTime parsed = QDateTime::fromString(*at, Qt::ISODateWithMs);
    if (parsed.isValid()) s.deadline = parsed.toUTC();
  }
  if (!s.deadline)
    if (const Json* t = jsonFind(request, "timeout_s"); t && t->is_number()) {
      const double whole = std::trunc(t->get<double>());
      if (whole > 0) s.deadline = now.toUTC().addSecs(qint64(std::min(whole, kLongestWait)));
    }
  return s;
}

QString formatRemaining(std::chrono::seconds remaining) {
  const qint64 all = std::max<qint64>(0, remaining.count());
  const qint64 h = all / 3600, m = (all % 3600) / 60, sec = all % 60;
  const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (h == 0) return QString::number(m) + QLatin1Char(':') + two(sec);
  return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(sec);
}

UserInputModal::UserInputModal(LiveFace state, Json action, AppModalHost* host,
                               std::function<void(QString)> onOpenThread, QWidget* parent)
    : QWidget(parent),
      _state(state),
      _action(std::move(action)),
      _host(host),
      _onOpenThread(std::move(onOpenThread)),
      _spec(UserInputSpec::fromAction(_action, state.now())) {
  const AppTokens& t = AppTokens::of(this);
  QPointer<UserInputModal> self(this);
  _header = new IconDisc(_spec.icon, this);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);

  const auto threadId = jsonNonEmpty(_action, "thread_id");
  const auto threadTitle = counted(_action, "thread_title");
  if (threadId && threadTitle && *threadId != state.openChatId().value_or(QString())) {
    auto* line = new QHBoxLayout();
    line->setSpacing(8);
    _chatLine = new KitLabel(QStringLiteral("Чат: ") + *threadTitle, AppText::caption(), t.text3, 1, this);
    _chatLine->setObjectName(QStringLiteral("input-chat-line"));
    line->addWidget(_chatLine, 1);
    if (_onOpenThread) {
      _openChat = new AppButton(QStringLiteral("Открыть чат"), {}, AppButtonKind::link, AppButtonSize::sm, this);
      _openChat->setObjectName(QStringLiteral("input-open-chat"));
      line->addWidget(_openChat);
    }
    col->addLayout(line);
  }
  auto* prompt = new KitLabel(_spec.prompt, AppText::body(), t.text, 0, this);
  prompt->setObjectName(QStringLiteral("input-prompt"));
  col->addWidget(prompt);

  if (_spec.deadline) {
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    _clock = new LucideIcon(QStringLiteral("clock"), 14, this);
    _countdown = new KitLabel(QString(), AppText::tnum(AppText::caption()), t.text3, 1, this);
    _countdown->setObjectName(QStringLiteral("input-countdown"));
    line->addWidget(_clock);
    line->addWidget(_countdown, 1);
    col->addLayout(line);
  }

  _pasteButton = new AppButton(QStringLiteral("Вставить"), {}, AppButtonKind::link, AppButtonSize::sm);
  _pasteButton->setObjectName(QStringLiteral("input-paste"));
  AppTextField::Options o;
  o.hint = _spec.placeholder;
  o.mono = _spec.kind != QLatin1String("text");
  o.autofocus = true;
  o.trailing = _pasteButton;
  o.onChanged = [self](const QString&) {
    if (!self) return;
    self->_error.reset();
    self->_sync();
  };
  o.onSubmitted = [self](const QString&) {
    if (self) platform::outliving([&] { return self->submit(); });
  };
  _field = new AppTextField(std::move(o), this);
  _field->setObjectName(QStringLiteral("input-field"));
  if (_spec.kind != QLatin1String("text")) {
    _field->setProperty("autofillHint", QStringLiteral("oneTimeCode"));
    if (_field->lineEdit()) _field->lineEdit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  }
  col->addWidget(_field);
  col->addWidget(new KitLabel(
      QStringLiteral("Код передастся агенту напрямую без сохранения. Также можно ответить прямо в Telegram."),
      AppText::caption(), t.text3, 0, this));

  _collapse = new AppButton(QStringLiteral("Свернуть"), {}, AppButtonKind::text, AppButtonSize::lg, this);
  _collapse->setObjectName(QStringLiteral("input-collapse"));
  _cancelButton = new AppButton(QStringLiteral("Отменить ввод"), {}, AppButtonKind::secondary, AppButtonSize::lg, this);
  _cancelButton->setObjectName(QStringLiteral("input-cancel"));
  _send = new AppButton(QStringLiteral("Отправить"), {}, AppButtonKind::primary, AppButtonSize::lg, this);
  _send->setObjectName(QStringLiteral("input-send"));

  _seenWaiting = stillWaiting();
  state.onChanged(this, [self] {
    if (self) self->_onStateChanged();
  });
  _updateRemaining(true);
  _showRemaining();
  _sync();
  _timer.setInterval(tickPeriod);
  connect(&_timer, &QTimer::timeout, this, &UserInputModal::tick);
  _timer.start();
}

UserInputModal::~UserInputModal() { _timer.stop(); }

QList<QWidget*> UserInputModal::actions() const { return {_collapse, _cancelButton, _send}; }

QDateTime UserInputModal::_now() const { return _state.now(); }

void UserInputModal::_updateRemaining(bool init) {
  if (!_spec.deadline) return;
  const qint64 ms = std::max<qint64>(0, _now().msecsTo(*_spec.deadline));
  const std::chrono::milliseconds next(ms);
  const bool wholeChanged = !_remaining || (_remaining->count() / 1000 != ms / 1000) || ((_remaining->count() == 0) != (ms == 0));
  _remaining = next;
  if (!init && wholeChanged) _showRemaining();
}

void UserInputModal::_showRemaining() {
  if (!_countdown || !_remaining) return;
  const AppTokens& t = AppTokens::of(this);
  const qint64 ms = _remaining->count();
  QColor colour = t.text3;
  if (ms == 0) {
    _countdown->setText(QStringLiteral("Время ожидания истекло"));
    colour = t.red;
  } else {
    const std::chrono::seconds whole(ms / 1000);
    _countdown->setText(QStringLiteral("Осталось ") + formatRemaining(whole));
    if (whole.count() <= 30) colour = t.amber;
  }
  _countdown->setColor(colour);
  _clock->setColor(colour);
}

bool UserInputModal::stillWaiting() const {
  if (!_state) return false;
  const auto id = jsonString(_action, "id");
  if (!id) return false;
  for (const Json& e : _state.pendingInputs()) {
    if (jsonString(e, "id") != *id) continue;
    const Json* st = jsonFind(e, "status");
    if (!st || (st->is_string() && st->get<std::string>() == "waiting")) return true;
  }
  const LiveTurn* live = _state.live();
  if (_state.replying() && live)
    if (const Json* a = live->actions.find(*id);
        a && jsonString(*a, "status") == QLatin1String("waiting"))
      return true;
  if (_state.actionsByTurn().is_object())
    for (const auto& [turn, list] : _state.actionsByTurn().items()) {
      if (!list.is_array()) continue;
      for (const Json& a : list)
        if (jsonString(a, "id") == *id && jsonString(a, "status") == QLatin1String("waiting")) return true;
    }
  return false;
}

bool UserInputModal::hasLiveSse() const {
  const auto id = jsonString(_action, "id");
  const LiveTurn* live = _state.live();
  return id && _state.replying() && live && live->actions.contains(*id);
}

void UserInputModal::tick() {
  _updateRemaining(false);
  ++_ticks;
  if (_ticks % 4 == 0 && !_submitting && !_closed && !hasLiveSse() && _state)
    platform::outliving([&] { return _state.checkPendingInputs(); });  // a check shared with other waiters
}

void UserInputModal::_onStateChanged() {
  if (_closed) return;
  const bool waiting = stillWaiting();
  if (_seenWaiting && !waiting) _closeModal();
  else if (!_seenWaiting && waiting) _seenWaiting = true;
}

void UserInputModal::_sync() {
  QPointer<UserInputModal> self(this);
  const auto act = [&](AppButton* b, bool on, void (UserInputModal::*f)()) {
    if (!b) return;
    if (on) b->setOnPressed([self, f] {
      if (self) (self->*f)();
    });
    else b->setOnPressed({});
  };
  const bool idle = !_submitting;
  const bool filled = !jsTrim(_field->text()).isEmpty();
  act(_collapse, idle, &UserInputModal::_closeModal);
  if (_cancelButton) {
    if (idle) _cancelButton->setOnPressed([self] {
      if (self) platform::outliving([&] { return self->cancel(); });
    });
    else _cancelButton->setOnPressed({});
  }
  if (idle && filled) _send->setOnPressed([self] {
    if (self) platform::outliving([&] { return self->submit(); });
  });
  else _send->setOnPressed({});
  _send->setBusy(_submitting);
  act(_pasteButton, idle, &UserInputModal::paste);
  act(_openChat, idle, &UserInputModal::openThread);
  _field->setEnabled(idle);
  _field->setError(_error);
}

QCoro::Task<> UserInputModal::submit() {
  const QString answer = jsTrim(_field->text());
  const auto id = jsonString(_action, "id");
  if (answer.isEmpty() || _submitting || !id || !_state) co_return;
  QPointer<UserInputModal> self(this);
  const LiveFace state = _state;
  _submitting = true;
  _error.reset();
  _sync();
  std::exception_ptr failure;
  try {
    auto sent = state.submitInput(*id, true, answer);
    co_await std::move(sent);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) _failed(failure);
  else _closeModal();
}

QCoro::Task<> UserInputModal::cancel() {
  if (_submitting) co_return;
  const auto id = jsonString(_action, "id");
  if (!id || !_state) {
    _closeModal();
    co_return;
  }
  QPointer<UserInputModal> self(this);
  const LiveFace state = _state;
  _submitting = true;
  _error.reset();
  _sync();
  std::exception_ptr failure;
  try {
    auto sent = state.submitInput(*id, false);
    co_await std::move(sent);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) _failed(failure);
  else _closeModal();
}

void UserInputModal::_failed(std::exception_ptr error) {
  if (auto e = failureAs<ApiError>(error); e && e->status == 409 && e->message == QLatin1String("not_waiting")) {
    _state.say(QStringLiteral("Запрос уже обработан"));
    _submitting = false;
    _sync();
    _closeModal();
    return;
  }
  _submitting = false;
  _error = humanError(error);
  _sync();
}

void UserInputModal::paste() {
  const QClipboard* clip = QGuiApplication::clipboard();
  const QString text = clip ? jsTrim(clip->text()) : QString();
  if (text.isEmpty()) return;
  _field->setText(text);
  if (_field->lineEdit()) _field->lineEdit()->setCursorPosition(int(text.size()));
  _error.reset();
  _sync();
}

void UserInputModal::openThread() {
  const auto id = jsonNonEmpty(_action, "thread_id");
  if (_submitting || _closed || !id) return;
  _closed = true;
  _timer.stop();
  auto open = _onOpenThread;
  if (_host) _host->dismiss();
  if (open) open(*id);
}

void UserInputModal::_closeModal() {
  if (_closed || !_host) return;
  // Only while this dialog is the front one.
  if (QWidget* w = _host->parentWidget()) {
    const auto hosts = w->findChildren<AppModalHost*>(Qt::FindDirectChildrenOnly);
    for (int i = int(hosts.size()) - 1; i >= 0; --i) {
      if (hosts[i]->closing()) continue;
      if (hosts[i] != _host) return;
      break;
    }
  }
  _closed = true;
  _timer.stop();
  _host->dismiss();
}

QCoro::Task<> showUserInputModal(QWidget* context, Json action, LiveFace state,
                                 std::function<void(QString chatId)> onOpenThread) {
  AppModalBuilder build = [state, action, onOpenThread](AppModalHost* host) -> QWidget* {
    if (!state) return nullptr;
    auto* modal = new UserInputModal(state, action, host, onOpenThread);
    AppDialog::Options o;
    o.title = modal->spec().title;
    o.header = modal->header();
    o.content = modal;
    o.actions = modal->actions();
    o.width = 440;
    return new AppDialog(std::move(o), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(build), true, QStringLiteral("velmora-decision"));
  co_await std::move(shown);
}

}  // namespace agentask
