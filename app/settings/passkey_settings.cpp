#include "settings/passkey_settings.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "core/errors.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/server_time.h"
#include "core/url_path.h"
#include "login/passkey_login.h"
#include "platform/async.h"
#include "settings/settings_shell.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "settings_kit/tools_common.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.settings")

namespace settings {

namespace {

AppTextField* field(const QString& label, const QString& key, bool obscure,
                    std::function<void(const QString&)> submit = {}) {
  AppTextField::Options o;
  o.label = label;
  o.obscure = obscure;
  o.onSubmitted = std::move(submit);
  auto* f = new AppTextField(std::move(o));
  f->setObjectName(key);
  return f;
}

QString errorCode(const std::exception_ptr& e) {
  auto api = failureAs<ApiError>(e);
  return api ? api->message : QString();
}

std::optional<qint64> wholeOf(const Json& answer, const char* key) {
  const Json* v = jsonFind(answer, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double n = v->get<double>();
  if (!std::isfinite(n) || std::abs(n) > 1e15) return std::nullopt;
  return qint64(n);
}

const QString kCopyTip = QStringLiteral("У ключа есть резервная копия: он переживёт потерю телефона");

// "добавлен: ..." and the rest, or the value as it came when it does not parse.
QString dateText(const Json& v) {
  const std::optional<QDateTime> at = parseServerTime(v);
  if (!at) return jsonTextForm(v);
  return dayTime(*at, QDateTime::currentDateTimeUtc());
}

}  // namespace

PasskeyDialog::PasskeyDialog(std::shared_ptr<Api> api, std::chrono::milliseconds interval, std::function<void()> close,
                             QWidget* parent)
    : StepDialog(QStringLiteral("Ключи входа (Passkey)"), parent),
      _api(std::move(api)),
      _interval(interval),
      _close(std::move(close)) {
  setObjectName(QStringLiteral("passkey-dialog"));
  QPointer<PasskeyDialog> self(this);
  // Enter in a field does what the step's main button does.
  _nameField = field(QStringLiteral("Название нового ключа"), QStringLiteral("passkey-label"), false,
                     [self](const QString&) {
                       if (self && self->_mode == Mode::list) self->_addPressed();
                     });
  _renameField = field(QStringLiteral("Название"), QStringLiteral("passkey-rename"), false, [self](const QString&) {
    if (self) self->_run(&PasskeyDialog::_rename);
  });
  const auto submitCredentials = [self](const QString&) {
    if (!self) return;
    if (self->_mode == Mode::password) {
      self->_run(&PasskeyDialog::_register);
    } else if (self->_mode == Mode::remove && self->_selected) {
      const Json key = *self->_selected;
      self->_run([key](QPointer<PasskeyDialog> d) { return _delete(d, key); });
    }
  };
  _password = field(QStringLiteral("Пароль аккаунта"), QStringLiteral("passkey-password"), true, submitCredentials);
  _totp = field(QStringLiteral("Код из приложения-аутентификатора"), QStringLiteral("passkey-totp"), false,
                submitCredentials);
  _phoneCode = field(QStringLiteral("Код с телефона"), QStringLiteral("passkey-code"), false, [self](const QString&) {
    if (self) self->_run(&PasskeyDialog::_confirmCode);
  });
  _phoneCode->lineEdit()->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), _phoneCode));
  for (AppTextField* f : {_nameField, _renameField, _password, _totp, _phoneCode}) keep(f);
  errorLabel()->setObjectName(QStringLiteral("passkey-error"));
  rebuild();
  _tasks.start([this] { return _load(this); });
}

PasskeyDialog::~PasskeyDialog() {
  if (_poller) _poller->stop();
}

PasskeyPoller& PasskeyDialog::poller() {
  if (!_poller) {
    QPointer<PasskeyDialog> self(this);
    _poller = std::make_unique<PasskeyPoller>([self]() -> QCoro::Task<> { return _poll(self); }, _interval);
  }
  return *_poller;
}

QString PasskeyDialog::_name() const {
  const QString n = jsTrim(_nameField->text());
  return n.isEmpty() ? QStringLiteral("Мой ключ") : n;
}

bool PasskeyDialog::_asksPassword() const {
  return _needsPassword || (_selected && _selected->contains("usable") && (*_selected)["usable"] == Json(false));
}

QCoro::Task<> PasskeyDialog::_load(QPointer<PasskeyDialog> self) {
  std::shared_ptr<Api> api = self->_api;
  try {
    auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/me/passkeys"));
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    if (!answer.is_object()) throw FormatError("passkeys");
    Json keys = Json::array();
    if (const Json* k = jsonFind(answer, "keys"); k && k->is_array())
      for (const Json& key : *k)
        if (key.is_object()) keys.push_back(key);
    self->_keys = std::move(keys);
    self->_keysExist = jsonTrue(answer, "enabled");
    self->_steppedUp = jsonTrue(answer, "stepup");
    if (!self->_keysExist) {
      // The first key needs the authenticator's code along with the password
      // when the account has one: its field is there from the start.
      try {
        auto totp = api->call(QStringLiteral("GET"), QStringLiteral("/v1/auth/totp"));
        const Json state = co_await std::move(totp);
        if (!self) co_return;
        if (jsonTrue(state, "enabled")) self->_needsTotp = true;
      } catch (const std::exception&) {
        // The server's refusal still asks for the code later.
        logDropped(lcArea(), "reading whether the account has an authenticator");
      }
      if (!self) co_return;
    }
  } catch (...) {
    const std::exception_ptr failed = std::current_exception();
    if (!self) co_return;
    self->setFailure(apiStatus(failed) == 404 ? QStringLiteral("Этот сервер ещё не поддерживает Passkey.")
                                            : passkeyError(failed));
  }
  self->_loading = false;
  self->rebuild();
}

void PasskeyDialog::_run(Action action) {
  runStep([self = QPointer<PasskeyDialog>(this), action = std::move(action)] { return action(self); }, passkeyError);
}

void PasskeyDialog::_addPressed() {
  if (busy() || _loading) return;
  if (!_keysExist) {
    _mode = Mode::password;
    clearFailure();
    rebuild();
    _password->focusSelected();
    return;
  }
  if (_steppedUp) {
    _run(&PasskeyDialog::_register);
    return;
  }
  _run([](QPointer<PasskeyDialog> self) -> QCoro::Task<> { return _startStepup(self, &PasskeyDialog::_register); });
}

QCoro::Task<> PasskeyDialog::_register(QPointer<PasskeyDialog> self) {
  if (!self) co_return;
  std::shared_ptr<Api> api = self->_api;
  Json body{{"label", self->_name().toStdString()}};
  if (!self->_keysExist) {
    if (!self->_password->text().isEmpty()) body["password"] = self->_password->text().toStdString();
    const QString totp = jsTrim(self->_totp->text());
    if (!totp.isEmpty()) body["totp_code"] = totp.toStdString();
  }
  std::exception_ptr failed;
  try {
    auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/me/passkeys/qr-register/begin"), body);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    self->_showQr(answer, QrKind::reg);
    co_return;
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self) co_return;
  const QString code = errorCode(failed);
  if (code == QLatin1String("passkey_stepup_required")) {
    self->_steppedUp = false;
    auto stepup = _startStepup(self, &PasskeyDialog::_register);
    co_await std::move(stepup);
    co_return;
  }
  if (code == QLatin1String("password_required") || code == QLatin1String("wrong_password") ||
      code == QLatin1String("totp_required") || code == QLatin1String("totp_invalid")) {
    self->_mode = Mode::password;
    if (code.startsWith(QLatin1String("totp"))) self->_needsTotp = true;
    self->setFailure(passkeyError(failed));
    self->rebuild();
    // The field the refusal is about takes the typing once it is enabled again.
    self->_focusNext = code.startsWith(QLatin1String("totp")) ? self->_totp : self->_password;
    co_return;
  }
  std::rethrow_exception(failed);
}

QCoro::Task<> PasskeyDialog::_startStepup(QPointer<PasskeyDialog> self, Action pending) {
  if (!self) co_return;
  self->_pending = std::move(pending);
  std::shared_ptr<Api> api = self->_api;
  try {
    auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/me/passkeys/qr-stepup/begin"), Json::object());
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    self->_showQr(answer, QrKind::stepup);
  } catch (...) {
    const std::exception_ptr failed = std::current_exception();
    if (!self) co_return;
    self->_pending = nullptr;
    self->setFailure(passkeyError(failed));
    self->rebuild();
  }
}

void PasskeyDialog::_showQr(const Json& answer, QrKind kind) {
  PasskeyQr qr = PasskeyQr::fromJson(answer);  // throws for a code it cannot paint
  _qr = std::move(qr);
  _qrKind = kind;
  _qrStatus = QStringLiteral("pending");
  _attemptsLeft.reset();
  _mode = Mode::qr;
  clearFailure();
  _phoneCode->setText(QString());
  rebuild();
  poller().start();
}

QCoro::Task<> PasskeyDialog::_poll(QPointer<PasskeyDialog> self) {
  if (!self || !self->_qr || self->_mode != Mode::qr) co_return;
  const PasskeyQr polled = *self->_qr;
  const QrKind kind = self->_qrKind;
  std::shared_ptr<Api> api = self->_api;
  const QString path = kind == QrKind::reg ? QStringLiteral("/v1/me/passkeys/qr-register/poll")
                                           : QStringLiteral("/v1/me/passkeys/qr-stepup/poll");
  Json answer;
  try {
    auto call = api->call(QStringLiteral("POST"), path,
                          Json{{"qr_id", polled.qrId.toStdString()}, {"initiator_token", polled.initiatorToken.toStdString()}});
    answer = co_await std::move(call);
  } catch (...) {
    const std::exception_ptr failed = std::current_exception();
    if (!self) co_return;
    if (errorCode(failed) == QLatin1String("qr_not_found") && self->_qr && self->_qr->qrId == polled.qrId) {
      self->poller().stop();
      self->_qrStatus = QStringLiteral("expired");
      self->setFailure(passkeyError(failed));
      self->rebuild();
    }
    co_return;  // other failures: the next tick asks again
  }
  // An answer for an earlier code, or for a page no longer shown, changes nothing.
  if (!self || self->_mode != Mode::qr || !self->_qr || self->_qr->qrId != polled.qrId) co_return;
  const QString status = jsonText(answer, "status");
  if (status == QLatin1String("approved")) {
    self->poller().stop();
    if (kind == QrKind::stepup) {
      self->_steppedUp = true;
      Action pending = std::exchange(self->_pending, nullptr);
      if (pending) {
        auto after = _afterStepup(self, std::move(pending));
        co_await std::move(after);
      }
    } else {
      self->_nameField->setText(QString());
      self->_toList();
    }
  } else if (status == QLatin1String("code_required")) {
    if (self->_qrStatus != QLatin1String("code_required")) self->_phoneCode->setText(QString());
    self->_qrStatus = status;
    if (auto left = wholeOf(answer, "attempts_left")) self->_attemptsLeft = left;
    if (const Json* ip = jsonFind(answer, "phone_ip"); ip && ip->is_string())
      self->_phoneIp = QString::fromStdString(ip->get<std::string>());
    self->rebuild();
  } else if (status == QLatin1String("expired")) {
    self->poller().stop();
    self->_qrStatus = status;
    self->clearFailure();
    self->rebuild();
  } else if (status == QLatin1String("rejected")) {
    self->poller().stop();
    self->_qrStatus = status;
    self->setFailure(QStringLiteral("Запрос отклонён на телефоне"));
    self->rebuild();
  }
}

QCoro::Task<> PasskeyDialog::_afterStepup(QPointer<PasskeyDialog> self, Action action) {
  if (!self) co_return;
  self->setBusy(true);
  self->clearFailure();
  self->rebuild();
  try {
    auto running = action(self);
    co_await std::move(running);
  } catch (...) {
    const std::exception_ptr failed = std::current_exception();
    if (self) {
      if (self->_mode == Mode::qr) self->_mode = self->_selected ? Mode::remove : Mode::list;
      self->setFailure(passkeyError(failed));
    }
  }
  if (!self) co_return;
  self->setBusy(false);
  self->rebuild();
}

QCoro::Task<> PasskeyDialog::_newQr(QPointer<PasskeyDialog> self) {
  if (!self) co_return;
  if (self->_qrKind == QrKind::reg) {
    auto again = _register(self);
    co_await std::move(again);
    co_return;
  }
  Action pending = self->_pending ? self->_pending : Action([](QPointer<PasskeyDialog> d) -> QCoro::Task<> {
    if (d) d->_toList();
    co_return;
  });
  auto stepup = _startStepup(self, std::move(pending));
  co_await std::move(stepup);
}

QCoro::Task<> PasskeyDialog::_confirmCode(QPointer<PasskeyDialog> self) {
  if (!self || !self->_qr) co_return;
  const QString code = jsTrim(self->_phoneCode->text());
  if (code.size() != 6) {
    self->setFailure(QStringLiteral("Введите 6 цифр с экрана телефона"));
    co_return;
  }
  const PasskeyQr qr = *self->_qr;
  std::shared_ptr<Api> api = self->_api;
  auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/me/passkeys/qr-register/confirm"),
                        Json{{"qr_id", qr.qrId.toStdString()},
                             {"initiator_token", qr.initiatorToken.toStdString()},
                             {"code", code.toStdString()}});
  const Json answer = co_await std::move(call);
  if (!self) co_return;
  const QString status = jsonText(answer, "status");
  if (status == QLatin1String("approved")) {
    self->_nameField->setText(QString());
    self->_toList();
  } else if (status == QLatin1String("code_invalid")) {
    const std::optional<qint64> left = wholeOf(answer, "attempts_left");
    self->_phoneCode->setText(QString());
    if (left) self->_attemptsLeft = left;
    self->setFailure(QStringLiteral("Неверный код, осталось попыток: ") + (left ? QString::number(*left) : QStringLiteral("—")));
  } else if (status == QLatin1String("rejected")) {
    self->poller().stop();
    self->_qrStatus = status;
    self->setFailure(jsonText(answer, "reason") == QLatin1String("code_attempts")
                       ? QStringLiteral("Три неверных кода: привязка отменена. Начните заново")
                       : QStringLiteral("Запрос отклонён на телефоне"));
  } else if (status == QLatin1String("expired")) {
    self->poller().stop();
    self->_qrStatus = status;
  }
}

QCoro::Task<> PasskeyDialog::_delete(QPointer<PasskeyDialog> self, Json key) {
  if (!self) co_return;
  self->_selected = key;
  std::shared_ptr<Api> api = self->_api;
  Json body = Json::object();
  if (!self->_password->text().isEmpty()) body["password"] = self->_password->text().toStdString();
  std::exception_ptr failed;
  try {
    auto call = api->call(QStringLiteral("POST"),
                          QStringLiteral("/v1/me/passkeys/") + pathSegment(jsonTextForm(key.value("id", Json("")))) + QStringLiteral("/delete"),
                          body);
    co_await std::move(call);
    if (self) self->_toList();
    co_return;
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self) co_return;
  const QString code = errorCode(failed);
  if (code == QLatin1String("passkey_stepup_required")) {
    self->_steppedUp = false;
    self->_mode = Mode::remove;
    auto stepup = _startStepup(self, [key](QPointer<PasskeyDialog> d) { return _delete(d, key); });
    co_await std::move(stepup);
    co_return;
  }
  self->_mode = Mode::remove;
  if (code == QLatin1String("password_required")) self->_needsPassword = true;
  std::rethrow_exception(failed);
}

QCoro::Task<> PasskeyDialog::_rename(QPointer<PasskeyDialog> self) {
  if (!self || !self->_selected) co_return;
  const QString name = jsTrim(self->_renameField->text());
  if (name.isEmpty()) co_return;
  std::shared_ptr<Api> api = self->_api;
  auto call = api->call(QStringLiteral("PATCH"), QStringLiteral("/v1/me/passkeys/") + pathSegment(jsonTextForm(self->_selected->value("id", Json("")))),
                        Json{{"label", name.toStdString()}});
  co_await std::move(call);
  if (!self) co_return;
  self->_renameField->setText(QString());
  self->_nameField->setText(QString());
  self->_toList();
}

void PasskeyDialog::_toList() {
  if (_poller) _poller->stop();
  _pending = nullptr;
  _mode = Mode::list;
  _qr.reset();
  _qrStatus.reset();
  _attemptsLeft.reset();
  _phoneIp.reset();
  _selected.reset();
  clearFailure();
  _needsTotp = false;
  _needsPassword = false;
  _password->setText(QString());
  _totp->setText(QString());
  _phoneCode->setText(QString());
  rebuild();
  _tasks.start([this] { return _load(this); });
}

QWidget* PasskeyDialog::_keyRow(const Json& key) {
  const AppTokens& t = AppTokens::of(this);
  const QString id = jsonTextForm(key.value("id", Json("")));
  const bool usable = !(key.contains("usable") && key["usable"] == Json(false));
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("passkey-row-") + id);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 6, 0, 6);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  col->addWidget(new KitLabel(jsonNonEmpty(key, "label").value_or(QStringLiteral("Ключ")), AppText::body(),
                              usable ? t.text : t.text2, 2));
  QString when;
  if (key.contains("created_at")) when = QStringLiteral("добавлен: ") + midSentence(dateText(key["created_at"])) + QStringLiteral(" · ");
  when += key.contains("last_used_at") && !key["last_used_at"].is_null()
              ? QStringLiteral("вход: ") + midSentence(dateText(key["last_used_at"]))
              : QStringLiteral("не использовался");
  auto* whenLabel = new KitLabel(when, AppText::caption(), t.text2, 2);
  whenLabel->setObjectName(QStringLiteral("passkey-when-") + id);
  col->addWidget(whenLabel);
  if (!usable) {
    auto* other = new KitLabel(QStringLiteral("для другого адреса сервера"), AppText::caption(), t.text2, 1);
    other->setObjectName(QStringLiteral("passkey-other-") + id);
    col->addWidget(other);
  }
  h->addLayout(col, 1);
  QPointer<PasskeyDialog> self(this);
  if (usable && jsonTrue(key, "backed_up")) {
    auto* copy = new StatusPill(QStringLiteral("Копия"), Tone::ok, true);
    copy->setObjectName(QStringLiteral("passkey-copy-") + id);
    copy->setToolTip(kCopyTip);
    copy->setAccessibleDescription(kCopyTip);
    h->addWidget(copy);
  }
  if (usable) {
    auto* rename = new AppButton(QStringLiteral("Имя"), busy() ? std::function<void()>() : [self, key] {
      if (!self) return;
      const QString name = jsonText(key, "label");
      self->_renameField->setText(name);
      self->_nameField->setText(name);
      self->_selected = key;
      self->_mode = Mode::rename;
      self->clearFailure();
      self->rebuild();
    }, AppButtonKind::text, AppButtonSize::sm);
    rename->setObjectName(QStringLiteral("passkey-rename-") + id);
    h->addWidget(rename);
  }
  auto* remove = new AppButton(QStringLiteral("Удалить"), busy() ? std::function<void()>() : [self, key] {
    if (!self) return;
    self->_selected = key;
    self->_mode = Mode::remove;
    self->_needsPassword = false;
    self->_password->setText(QString());
    self->clearFailure();
    self->rebuild();
  }, AppButtonKind::text, AppButtonSize::sm);
  remove->setObjectName(QStringLiteral("passkey-delete-") + id);
  h->addWidget(remove);
  return row;
}

void PasskeyDialog::rebuild() {
  const AppTokens& t = AppTokens::of(this);
  QPointer<PasskeyDialog> self(this);
  for (AppTextField* f : {_nameField, _renameField, _password, _totp, _phoneCode}) f->setEnabled(!busy());
  auto toList = [self] {
    if (self && !self->busy()) self->_toList();
  };
  auto cancel = [&] { return stepButton(QStringLiteral("Отмена"), QStringLiteral("passkey-cancel"), toList, AppButtonKind::text); };
  QList<QWidget*> content, actions;
  std::optional<QString> message;
  switch (_mode) {
    case Mode::list: {
      message = QStringLiteral("Ключ Passkey — второй фактор: вход подтверждается отпечатком или Face ID на телефоне.");
      if (_loading) {
        auto* holder = new QWidget;
        auto* h = new QHBoxLayout(holder);
        h->addWidget(new CircleSpinner(24, 3), 0, Qt::AlignCenter);
        content << holder;
      } else if (_keys.empty()) {
        content << new KitLabel(QStringLiteral("Ключей пока нет."), AppText::caption(), t.text2, 0);
      } else {
        for (const Json& k : _keys) content << _keyRow(k);
      }
      content << _nameField;
      actions << stepButton(QStringLiteral("Закрыть"), {}, [self] {
        if (self && !self->busy() && self->_close) self->_close();
      }, AppButtonKind::text);
      auto* add = stepButton(QStringLiteral("Добавить ключ"), QStringLiteral("passkey-add"),
                             _loading ? std::function<void()>() : [self] {
                               if (self) self->_addPressed();
                             },
                             AppButtonKind::primary, busy());
      actions << add;
      break;
    }
    case Mode::rename:
      message = QStringLiteral("Новое название ключа.");
      content << _renameField;
      actions << cancel() << stepButton(QStringLiteral("Сохранить"), QStringLiteral("passkey-rename-save"), [self] {
        if (self) self->_run(&PasskeyDialog::_rename);
      }, AppButtonKind::primary, busy());
      break;
    case Mode::remove: {
      const QString label = _selected ? jsonText(*_selected, "label") : QString();
      message = QStringLiteral("Удалить ключ «") + label +
                (_asksPassword() ? QStringLiteral("»? Введите пароль аккаунта.")
                                 : QStringLiteral("»? Понадобится подтвердить другим ключом Passkey."));
      if (_asksPassword()) content << _password;
      actions << cancel() << stepButton(QStringLiteral("Удалить"), QStringLiteral("passkey-delete-confirm"),
                                        _selected ? std::function<void()>([self] {
                                          if (!self || !self->_selected) return;
                                          const Json key = *self->_selected;
                                          self->_run([key](QPointer<PasskeyDialog> d) { return _delete(d, key); });
                                        })
                                                  : std::function<void()>(),
                                        AppButtonKind::primary, busy());
      break;
    }
    case Mode::password:
      message = QStringLiteral("Введите пароль аккаунта, чтобы добавить первый ключ.");
      content << _password;
      if (_needsTotp) content << _totp;
      actions << cancel() << stepButton(QStringLiteral("Продолжить"), QStringLiteral("passkey-password-ok"), [self] {
        if (self) self->_run(&PasskeyDialog::_register);
      }, AppButtonKind::primary, busy());
      break;
    case Mode::qr: {
      const QString status = _qrStatus.value_or(QStringLiteral("pending"));
      if (status == QLatin1String("code_required")) {
        message = QStringLiteral("Ключ создан на телефоне. Введите код, который он показывает.");
        if (_phoneIp) {
          auto* ip = new KitLabel(QStringLiteral("Адрес телефона: ") + *_phoneIp, AppText::caption(), t.text2, 1);
          ip->setObjectName(QStringLiteral("passkey-phone-ip"));
          content << ip;
        }
        content << _phoneCode;
        if (_attemptsLeft) {
          auto* left = new KitLabel(QStringLiteral("Осталось попыток: ") + QString::number(*_attemptsLeft),
                                    AppText::caption(), t.text2, 1);
          left->setObjectName(QStringLiteral("passkey-attempts"));
          content << left;
        }
        actions << cancel() << stepButton(QStringLiteral("Подтвердить код"), QStringLiteral("passkey-code-confirm"), [self] {
          if (self) self->_run(&PasskeyDialog::_confirmCode);
        }, AppButtonKind::primary, busy());
      } else if (status == QLatin1String("expired")) {
        message = QStringLiteral("QR-код истёк.");
        actions << cancel() << stepButton(QStringLiteral("Новый QR-код"), QStringLiteral("passkey-qr-new"), [self] {
          if (self) self->_run(&PasskeyDialog::_newQr);
        }, AppButtonKind::primary, busy());
      } else if (status == QLatin1String("rejected")) {
        actions << stepButton(QStringLiteral("К списку"), QStringLiteral("passkey-back"), [self] {
          if (self) self->_toList();
        }, AppButtonKind::primary);
      } else {
        message = _qrKind == QrKind::stepup
                      ? QStringLiteral("Подтвердите действие существующим ключом Passkey.")
                      : QStringLiteral("Создайте ключ в браузере и подтвердите его. Потом введите код с телефона.");
        if (_qr) {
          auto* panel = new PasskeyConfirmPanel(*_qr);
          panel->setObjectName(QStringLiteral("passkey-panel-") + _qr->qrId);
          content << panel;
        }
        actions << stepButton(QStringLiteral("Отмена"), QStringLiteral("passkey-cancel"), [self] {
          if (self) self->_toList();
        }, AppButtonKind::text);
      }
      break;
    }
  }
  setMessage(message);
  setContent(content);
  setError(error());
  setActions(actions);
  if (_mode == Mode::qr && _qrStatus == QLatin1String("code_required")) _phoneCode->focusSelected();
  if (!busy() && _focusNext) std::exchange(_focusNext, nullptr)->focusSelected();
}

QCoro::Task<> showPasskeySettings(QWidget* context, std::shared_ptr<Api> api) {
  if (!context || !api) co_return;
  AppModalBuilder build = [api](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    return new PasskeyDialog(api, std::chrono::milliseconds(2000), [h] {
      if (h) h->dismiss();
    });
  };
  auto shown = showAppDialog<QString>(context, std::move(build), true, QStringLiteral("passkeys"));
  co_await std::move(shown);
}

}  // namespace settings
