#include "agentask/tool_cards.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "agentask/user_input.h"
#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.agentask")

namespace agentask {

namespace {

QVBoxLayout* column(QWidget* w, int top = 0) {
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, top, 0, 0);
  col->setSpacing(0);
  return col;
}

// Sets the button's action, or turns it off.
void arm(AppButton* b, bool on, std::function<void()> f) {
  if (b) b->setOnPressed(on ? std::move(f) : std::function<void()>());
}

}  // namespace

QString toolRequestPackage(const QString& summary) {
  static const QRegularExpression re(QStringLiteral("пакет: (\\S+)\\s*$"));
  const auto m = re.match(summary);
  return m.hasMatch() ? m.captured(1) : QString();
}

KeyAsk keyAskOf(const QString& summary) {
  const QStringList lines = summary.split(QLatin1Char('\n'));
  KeyAsk k{QString(), QStringLiteral("token"), lines.value(0)};
  if (lines.size() >= 2) {
    static const QRegularExpression re(QStringLiteral("имя: ([a-z][a-z0-9_]*) · вид: (\\w+)"));
    const auto m = re.match(lines.last());
    if (m.hasMatch()) {
      k.name = m.captured(1);
      k.kind = m.captured(2);
    }
  }
  return k;
}

QString keyKindWord(const QString& kind) {
  if (kind == QLatin1String("password")) return QStringLiteral("пароль");
  if (kind == QLatin1String("ssh_key")) return QStringLiteral("SSH-ключ");
  if (kind == QLatin1String("text")) return QStringLiteral("файл с доступом");
  return QStringLiteral("токен");
}

// ---- Tool request --------------------------------------------------------------

ToolRequestCard::ToolRequestCard(LiveFace state, QString summary, QWidget* parent)
    : QWidget(parent), _state(state), _name(toolRequestPackage(summary)) {
  auto* col = column(this, 6);
  _caption = new KitLabel(QString(), AppText::caption(), AppTokens::of(this).text2, 0, this);
  _caption->setObjectName(QStringLiteral("tool-request-caption"));
  col->addWidget(_caption);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  _allow = new AppButton(QStringLiteral("Разрешить для всех"), {}, AppButtonKind::primary, AppButtonSize::md, this);
  _decline = new AppButton(QStringLiteral("Отклонить"), {}, AppButtonKind::text, AppButtonSize::md, this);
  _allow->setObjectName(QStringLiteral("tool-request-allow"));
  _decline->setObjectName(QStringLiteral("tool-request-decline"));
  row->addWidget(_allow);
  row->addWidget(_decline);
  row->addStretch(1);
  col->addLayout(row);
  _show();
  _loading = _tasks.startCompletion([this] { return _load(); });
}

QString ToolRequestCard::caption() const { return _caption->isHidden() ? QString() : _caption->text(); }

QCoro::Task<> ToolRequestCard::loaded() {
  auto loading = _loading;
  co_await loading->settle();
}

QCoro::Task<> ToolRequestCard::_load() {
  QPointer<ToolRequestCard> self(this);
  if (!_state) co_return;
  std::shared_ptr<Api> api = _state.api();
  Json answer;
  try {
    auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/toolbox"));
    answer = co_await std::move(call);
  } catch (...) {
    logDropped(lcArea(), "toolbox");
    co_return;
  }
  if (!self || !answer.is_object()) co_return;
  const Json* requests = jsonFind(answer, "requests");
  const Json* packages = jsonFind(answer, "packages");
  if ((requests && !requests->is_null() && !requests->is_array()) ||
      (packages && !packages->is_null() && !packages->is_array()))
    co_return;
  std::optional<QString> status;
  bool found = false;
  if (requests && requests->is_array())
    for (const Json& r : *requests)
      if (jsonString(r, "name") == _name) {
        found = true;
        status = jsonString(r, "status");
        break;
      }
  if (!found || !status) {
    bool listed = false;
    if (packages && packages->is_array())
      for (const Json& p : *packages)
        if (jsonString(p, "name") == _name) listed = true;
    status = listed ? QStringLiteral("approved") : QStringLiteral("declined");
  }
  _status = status;
  _show();
}

void ToolRequestCard::_show() {
  const bool none = !_status || _name.isEmpty();
  if (layout()) layout()->setContentsMargins(0, none ? 0 : 6, 0, 0);
  QString text;
  bool buttons = false;
  if (!none) {
    if (*_status == QLatin1String("approved"))
      text = QStringLiteral("Разрешено: «") + _name + QStringLiteral("» есть у всех агентов (или ставится)");
    else if (*_status == QLatin1String("declined"))
      text = QStringLiteral("Отклонено");
    else if (*_status == QLatin1String("unbuildable"))
      text = QStringLiteral("Разрешено, но не устанавливается на сервер");
    else if (jsonString(_state.me(), "role") == QLatin1String("admin"))
      buttons = true;
    else
      text = QStringLiteral("Ждёт решения администратора");
  }
  _caption->setText(text);
  _caption->setVisible(!text.isEmpty());
  _allow->setVisible(buttons);
  _decline->setVisible(buttons);
  QPointer<ToolRequestCard> self(this);
  arm(_allow, buttons, [self] {
    if (self) platform::outliving([&] { return self->decide(true); });
  });
  arm(_decline, buttons, [self] {
    if (self) platform::outliving([&] { return self->decide(false); });
  });
}

QCoro::Task<> ToolRequestCard::decide(bool allow) {
  if (!_state || _name.isEmpty()) co_return;
  QPointer<ToolRequestCard> self(this);
  const LiveFace state = _state;
  const QString name = _name;
  std::shared_ptr<Api> api = state.api();
  const QString path = QStringLiteral("/v1/toolbox/requests/") + pathSegment(name) + QStringLiteral("/decision");
  try {
    auto call = api->call(QStringLiteral("POST"), path, Json{{"allow", allow}});
    co_await std::move(call);
  } catch (...) {
    state.say(humanError(std::current_exception()), std::current_exception());
    co_return;
  }
  if (self) {
    _status = allow ? QStringLiteral("approved") : QStringLiteral("declined");
    _show();
  }
  state.say(allow ? QStringLiteral("«") + name +
                        QStringLiteral("» ставится для всех агентов — через несколько минут")
                  : QStringLiteral("Отклонено"));
}

// ---- Key ------------------------------------------------------------------------

KeyCard::KeyCard(LiveFace state, Json action, QWidget* parent)
    : QWidget(parent), _state(state), _action(std::move(action)) {
  _ask = keyAskOf(jsonString(_action, "summary").value_or(QString()));
  const AppTokens& t = AppTokens::of(this);
  auto* col = column(this, 6);
  col->setSpacing(6);
  _title = new KitLabel(QStringLiteral("Агенту нужен ") + keyKindWord(_ask.kind) + QStringLiteral(": ") + _ask.name,
                        AppText::label(), t.text, 0, this);
  col->addWidget(_title);
  col->addWidget(new KitLabel(
      _ask.note + QStringLiteral(". Velmora сохранит значение зашифрованным; агент увидит только название и каждый раз "
                                 "спросит вас."),
      AppText::caption(), t.text2, 0, this));
  AppTextField::Options o;
  o.hint = QStringLiteral("Вставьте значение");
  o.obscure = _ask.kind == QLatin1String("token") || _ask.kind == QLatin1String("password");
  o.maxLines = _ask.kind == QLatin1String("ssh_key") || _ask.kind == QLatin1String("text") ? 6 : 1;
  _field = new AppTextField(std::move(o), this);
  _field->setObjectName(QStringLiteral("key-field"));
  col->addWidget(_field);
  auto* row = new QWidget(this);
  auto* wrap = new WrapLayout(row, 8, 4, Qt::AlignLeft | Qt::AlignVCenter);
  wrap->setContentsMargins(0, 0, 0, 0);
  _save = new AppButton(QStringLiteral("Сохранить и продолжить"), {}, AppButtonKind::primary, AppButtonSize::md, row);
  _later = new AppButton(QStringLiteral("Не сейчас"), {}, AppButtonKind::text, AppButtonSize::md, row);
  _save->setObjectName(QStringLiteral("key-save"));
  _later->setObjectName(QStringLiteral("key-later"));
  _errorLabel = new KitLabel(QString(), AppText::caption(), t.red, 0, row);
  _errorLabel->setObjectName(QStringLiteral("key-error"));
  wrap->addWidget(_save);
  wrap->addWidget(_later);
  wrap->addWidget(_errorLabel);
  col->addWidget(row);
  _sync();
}

void KeyCard::_sync() {
  QPointer<KeyCard> self(this);
  arm(_save, !_busy, [self] {
    if (self) platform::outliving([&] { return self->save(); });
  });
  arm(_later, !_busy, [self] {
    if (!self || !self->_state) return;
    platform::outlivingCall([](LiveFace s, Json a) -> QCoro::Task<> {
      if (!s) co_return;
      try {
        auto d = s.decide(std::move(a), false);
        co_await std::move(d);
      } catch (...) {
        logDropped(lcArea(), "decline key");
      }
    }, self->_state, self->_action);
  });
  _errorLabel->setText(_error.value_or(QString()));
  _errorLabel->setVisible(_error.has_value());
}

QCoro::Task<> KeyCard::save() {
  const QString value = _field->text();
  if (value.isEmpty() || _busy || !_state) co_return;
  QPointer<KeyCard> self(this);
  const LiveFace state = _state;
  _busy = true;
  _sync();
  std::exception_ptr failure;
  try {
    std::shared_ptr<Api> api = state.api();
    Json body{{"name", jsonKey(_ask.name)}, {"kind", jsonKey(_ask.kind)}, {"value", jsonKey(value)},
              {"note", jsonKey(_ask.note)}};
    auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/vault"), std::move(body));
    co_await std::move(call);
    if (self) _field->setText(QString());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && state && self) {
    try {
      auto d = state.decide(_action, true);
      co_await std::move(d);
    } catch (...) {
      // A refused decision is shown by the session.
      logDropped(lcArea(), "allow key");
    }
  }
  if (!self) co_return;
  _busy = false;
  if (failure) _error = humanError(failure);
  _sync();
}

// ---- Input ------------------------------------------------------------------------

InputCard::InputCard(LiveFace state, Json action, QWidget* parent)
    : QWidget(parent), _state(state), _action(std::move(action)) {
  const AppTokens& t = AppTokens::of(this);
  const UserInputSpec spec = UserInputSpec::fromAction(_action, state.now());
  auto* col = column(this, 6);
  if (!state.isMyInput(_action)) {
    col->addWidget(new KitLabel(spec.title, AppText::label(), t.text, 0, this));
    col->addSpacing(4);
    col->addWidget(new KitLabel(QStringLiteral("Ждёт ввод от автора запроса."), AppText::caption(), t.text2, 0, this));
    return;
  }
  col->setSpacing(6);
  QPointer<InputCard> self(this);
  auto* line = new QHBoxLayout();
  line->addWidget(new KitLabel(spec.title, AppText::label(), t.text, 0, this), 1);
  _open = new AppButton(QStringLiteral("Открыть окно"), {}, AppButtonKind::link, AppButtonSize::sm, this);
  _open->setObjectName(QStringLiteral("input-card-open"));
  line->addWidget(_open);
  col->addLayout(line);
  col->addWidget(new KitLabel(spec.prompt, AppText::caption(), t.text2, 0, this));
  AppTextField::Options o;
  o.hint = spec.placeholder;
  o.mono = spec.kind != QLatin1String("text");
  o.onChanged = [self](const QString&) {
    if (!self) return;
    self->_error.reset();
    self->_sync();
  };
  o.onSubmitted = [self](const QString&) {
    if (self) platform::outliving([&] { return self->submit(); });
  };
  _field = new AppTextField(std::move(o), this);
  _field->setObjectName(QStringLiteral("input-card-field"));
  if (spec.kind != QLatin1String("text")) _field->setProperty("autofillHint", QStringLiteral("oneTimeCode"));
  col->addWidget(_field);
  auto* row = new QWidget(this);
  auto* wrap = new WrapLayout(row, 8, 4, Qt::AlignLeft | Qt::AlignVCenter);
  wrap->setContentsMargins(0, 0, 0, 0);
  _send = new AppButton(QStringLiteral("Отправить"), {}, AppButtonKind::primary, AppButtonSize::md, row);
  _cancel = new AppButton(QStringLiteral("Отменить"), {}, AppButtonKind::text, AppButtonSize::md, row);
  _send->setObjectName(QStringLiteral("input-card-send"));
  _cancel->setObjectName(QStringLiteral("input-card-cancel"));
  wrap->addWidget(_send);
  wrap->addWidget(_cancel);
  col->addWidget(row);
  _sync();
}

bool InputCard::canSubmit() const { return _field && !_busy && !jsTrim(_field->text()).isEmpty(); }

void InputCard::_sync() {
  if (!_field) return;
  QPointer<InputCard> self(this);
  arm(_open, !_busy, [self] {
    if (!self || !self->_state) return;
    platform::outliving([&] { return showUserInputModal(self, self->_action, self->_state); });
  });
  arm(_send, canSubmit(), [self] {
    if (self) platform::outliving([&] { return self->submit(); });
  });
  _send->setBusy(_busy);
  arm(_cancel, !_busy, [self] {
    if (self) platform::outliving([&] { return self->cancel(); });
  });
  _field->setEnabled(!_busy);
  _field->setError(_error);
}

QCoro::Task<> InputCard::submit() {
  if (!_field) co_return;
  const QString text = jsTrim(_field->text());
  if (text.isEmpty()) co_return;
  auto run = _answer(true, text);
  co_await std::move(run);
}

QCoro::Task<> InputCard::cancel() {
  auto run = _answer(false, std::nullopt);
  co_await std::move(run);
}

QCoro::Task<> InputCard::_answer(bool allow, std::optional<QString> value) {
  const auto id = jsonString(_action, "id");
  if (_busy || !id || !_state || !_field) co_return;
  QPointer<InputCard> self(this);
  const LiveFace state = _state;
  _busy = true;
  _error.reset();
  _sync();
  std::exception_ptr failure;
  try {
    auto sent = state.submitInput(*id, allow, value);
    co_await std::move(sent);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  _busy = false;
  if (failure) {
    const auto e = failureAs<ApiError>(failure);
    if (e && e->status == 409 && e->message == QLatin1String("not_waiting")) {
      state.say(QStringLiteral("Запрос уже обработан"));
    } else {
      _error = humanError(failure);
    }
  }
  _sync();
}

}  // namespace agentask
