#include "settings/totp_settings.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/errors.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/module_entry.h"
#include "login/passkey_login.h"
#include "platform/async.h"
#include "settings/qr_entry.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.settings")

namespace settings {

namespace {

AppTextField* codeFieldFor(const QString& label, std::function<void(const QString&)> submit) {
  AppTextField::Options o;
  o.label = label;
  o.onSubmitted = std::move(submit);
  auto* f = new AppTextField(std::move(o));
  f->setObjectName(QStringLiteral("totp-code"));
  return f;
}

// A selectable value that breaks anywhere, as long links and keys need, and
// grows to the lines it takes.
class WrappedValue : public QTextEdit {
 public:
  explicit WrappedValue(const QString& value) {
    setPlainText(value);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setTabChangesFocus(true);
    setFocusPolicy(Qt::ClickFocus);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    std::unique_ptr<QTextDocument> doc(document()->clone());
    doc->setDefaultFont(font());
    doc->setTextWidth(std::max(1, width));
    return int(std::ceil(doc->size().height()));
  }
  QSize sizeHint() const override { return {160, heightForWidth(width() > 1 ? width() : 160)}; }
  QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    const int h = heightForWidth(width());
    if (h != height()) {
      setMinimumHeight(h);
      updateGeometry();
    }
  }
};

// The otpauth link as a QR code an authenticator app scans; none when it does not fit one.
QWidget* otpauthCode(const QString& uri) {
  static core::ModuleEntry library(QStringLiteral("velmora-qr"), VELMORA_QR_ENTRY_SYMBOL);
  QString why;
  const auto encode = library.get<VelmoraQrEntry>(QString(), &why);
  if (!encode) qCWarning(lcArea()).noquote() << "no QR code of the key:" << why;
  int width = 0;
  QByteArray modules;
  if (!encode || !encode(uri.toUtf8(), &width, &modules)) return nullptr;
  PasskeyQr qr;
  qr.size = width;
  qr.modules.reserve(modules.size());
  for (char m : modules) qr.modules += m ? QLatin1Char('1') : QLatin1Char('0');
  auto* view = new PasskeyQrView(qr, 176);
  view->setObjectName(QStringLiteral("totp-qr"));
  view->setAccessibleName(QStringLiteral("QR-код ключа для приложения-аутентификатора"));
  auto* holder = new QWidget;
  auto* h = new QHBoxLayout(holder);
  h->setContentsMargins(0, 4, 0, 0);
  h->addWidget(view, 0, Qt::AlignHCenter);
  return holder;
}

}  // namespace

QString totpError(std::exception_ptr error) {
  if (auto e = failureAs<ApiError>(error)) {
    static const QHash<QString, QString> texts{
        {QStringLiteral("wrong_password"), QStringLiteral("Неверный пароль")},
        {QStringLiteral("totp_invalid"), QStringLiteral("Неверный код")},
        {QStringLiteral("totp_required"), QStringLiteral("Введите код из приложения")},
        {QStringLiteral("too_many_attempts"), QStringLiteral("Слишком много неверных попыток. Подождите 10 минут.")},
        {QStringLiteral("totp_enabled"), QStringLiteral("Второй фактор уже включён")},
        {QStringLiteral("totp_off"), QStringLiteral("Второй фактор не включён")},
        {QStringLiteral("agent_unavailable"),
         QStringLiteral("На сервере недоступен ключ хранилища — включить второй фактор нельзя")},
    };
    if (texts.contains(e->message)) return texts.value(e->message);
  }
  return humanError(error);
}

TotpDialog::TotpDialog(std::shared_ptr<Api> api, std::function<void()> close, QWidget* parent)
    : StepDialog(QStringLiteral("Второй фактор (TOTP)"), parent), _api(std::move(api)), _close(std::move(close)) {
  setObjectName(QStringLiteral("totp-dialog"));
  AppTextField::Options o;
  o.label = QStringLiteral("Пароль от Velmora");
  o.obscure = true;
  o.onSubmitted = [this](const QString&) { _submitPassword(); };
  _password = new AppTextField(std::move(o));
  _password->setObjectName(QStringLiteral("totp-password"));
  keep(_password);
  _code = codeFieldFor(QStringLiteral("Код из приложения"), [this](const QString&) { _submitCode(); });
  keep(_code);
  errorLabel()->setObjectName(QStringLiteral("totp-error"));
  rebuild();
  _tasks.start([this] { return _load(this); });
}

QCoro::Task<> TotpDialog::_load(QPointer<TotpDialog> self) {
  std::shared_ptr<Api> api = self->_api;
  try {
    auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/auth/totp"));
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    if (!answer.is_object()) throw FormatError("totp");
    self->_step = jsonTrue(answer, "enabled") ? Step::on : Step::off;
    const Json* left = jsonFind(answer, "recovery_codes_left");
    self->_codesLeft = left && left->is_number() && std::abs(left->get<double>()) < 1e15 ? qint64(left->get<double>()) : 0;
  } catch (...) {
    if (!self) co_return;
    const std::exception_ptr failed = std::current_exception();
    self->_step = Step::off;
    self->setFailure(apiStatus(failed) == 404 ? QStringLiteral("Этот сервер ещё не поддерживает второй фактор.")
                                            : totpError(failed));
  }
  self->rebuild();
}

void TotpDialog::_run(Action action) {
  if (busy()) return;
  // The app's code has six digits: told before sending, not as the server's refusal.
  const bool appCode = _step == Step::secret || (_step == Step::disable && !_useRecovery);
  const QString code = jsTrim(_code->text());
  if (appCode && (code.size() != 6 || !std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))) {
    setFailure(QStringLiteral("Код состоит из 6 цифр"));
    rebuild();
    _code->focusSelected();
    return;
  }
  runStep([self = QPointer<TotpDialog>(this), action = std::move(action)] { return action(self); }, totpError);
}

QCoro::Task<> TotpDialog::_setup(QPointer<TotpDialog> self) {
  std::shared_ptr<Api> api = self->_api;
  Json body{{"password", self->_password->text().toStdString()}};
  auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/auth/totp/setup"), body);
  const Json answer = co_await std::move(call);
  if (!self) co_return;
  const Json* secret = jsonFind(answer, "secret");
  const Json* uri = jsonFind(answer, "otpauth_uri");
  if (!secret || !secret->is_string() || !uri || !uri->is_string()) throw FormatError("totp setup");
  self->_password->setText(QString());
  self->_secret = QString::fromStdString(secret->get<std::string>());
  self->_otpauthUri = QString::fromStdString(uri->get<std::string>());
  self->_step = Step::secret;
}

QCoro::Task<> TotpDialog::_confirm(QPointer<TotpDialog> self) {
  std::shared_ptr<Api> api = self->_api;
  Json body{{"code", jsTrim(self->_code->text()).toStdString()}};
  auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/auth/totp/confirm"), body);
  const Json answer = co_await std::move(call);
  if (!self) co_return;
  const Json* codes = jsonFind(answer, "recovery_codes");
  if (!codes || !codes->is_array()) throw FormatError("totp confirm");
  self->_code->setText(QString());
  self->_recoveryCodes.clear();
  for (const Json& c : *codes) self->_recoveryCodes << jsonTextForm(c);
  self->_secret.reset();
  self->_otpauthUri.reset();
  self->_step = Step::codes;
}

QCoro::Task<> TotpDialog::_disable(QPointer<TotpDialog> self) {
  std::shared_ptr<Api> api = self->_api;
  Json body{{"password", self->_password->text().toStdString()}};
  body[self->_useRecovery ? "recovery_code" : "code"] = jsTrim(self->_code->text()).toStdString();
  auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/auth/totp/disable"), body);
  co_await std::move(call);
  if (!self) co_return;
  self->_password->setText(QString());
  self->_code->setText(QString());
  self->_step = Step::off;
}

void TotpDialog::_submitPassword() {
  if (_step == Step::off) _run(&TotpDialog::_setup);
}

void TotpDialog::_submitCode() {
  if (_step == Step::secret) _run(&TotpDialog::_confirm);
  else if (_step == Step::disable) _run(&TotpDialog::_disable);
}

QWidget* TotpDialog::_copyable(const QString& label, const QString& value, const QString& key) {
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 4, 0, 0);
  col->setSpacing(4);
  col->addWidget(new KitLabel(label, AppText::caption(), t.text3, 0));
  auto* row = new QHBoxLayout;
  auto* text = new WrappedValue(value);
  if (!key.isEmpty()) text->setObjectName(key);
  text->setFont(AppText::code().font());
  QPalette palette = text->palette();
  palette.setColor(QPalette::Text, t.text);
  palette.setColor(QPalette::Base, Qt::transparent);
  text->setPalette(palette);
  row->addWidget(text, 1);
  row->addWidget(new AppButton(QStringLiteral("Копировать"), [value] { QApplication::clipboard()->setText(value); },
                               AppButtonKind::text, AppButtonSize::sm),
                 0, Qt::AlignTop);
  col->addLayout(row);
  return box;
}

void TotpDialog::rebuild() {
  const AppTokens& t = AppTokens::of(this);
  QPointer<TotpDialog> self(this);
  auto closeNow = [self] {
    if (self && self->_close) self->_close();
  };
  auto idleClose = [self, closeNow] {
    if (self && !self->busy()) closeNow();
  };
  _password->setEnabled(!busy());
  _code->setEnabled(!busy());
  QList<QWidget*> content, actions;
  std::optional<QString> message;
  const QString codeLabel = _step == Step::disable && _useRecovery ? QStringLiteral("Код восстановления")
                                                                    : QStringLiteral("Код из приложения");
  QWidget* dropped = nullptr;
  if (codeLabel != _codeLabel) {
    // A field's label is fixed when it is made: a new field for the other kind of code.
    dropped = _code;
    _code = codeFieldFor(codeLabel, [this](const QString&) { _submitCode(); });
    _code->setEnabled(!busy());
    keep(_code);
    _codeLabel = codeLabel;
  }
  switch (_step) {
    case Step::loading: {
      auto* spin = new CircleSpinner(28, 3);
      auto* holder = new QWidget;
      auto* h = new QHBoxLayout(holder);
      h->addWidget(spin, 0, Qt::AlignCenter);
      content << holder;
      actions << stepButton(QStringLiteral("Закрыть"), {}, closeNow, AppButtonKind::text);
      break;
    }
    case Step::off:
      message = QStringLiteral("Второй фактор — 6-значный код из приложения-аутентификатора. Он потребуется при входе в "
                               "Velmora и при показе значений из хранилища.");
      content << _password;
      actions << stepButton(QStringLiteral("Закрыть"), {}, idleClose, AppButtonKind::text)
              << stepButton(QStringLiteral("Включить"), QStringLiteral("totp-setup"),
                            [self] {
                              if (self) self->_run(&TotpDialog::_setup);
                            },
                            AppButtonKind::primary, busy());
      break;
    case Step::secret:
      message = QStringLiteral("Добавьте ключ в приложение-аутентификатор (ввод вручную: тип «по времени», SHA-1, 6 цифр, "
                               "30 секунд) и введите показанный им код.");
      if (QWidget* qr = otpauthCode(_otpauthUri.value_or(QString()))) content << qr;
      content << _copyable(QStringLiteral("Секретный ключ"), _secret.value_or(QString()), QStringLiteral("totp-secret"))
              << _copyable(QStringLiteral("Ссылка otpauth (для приложений, которые её открывают)"),
                           _otpauthUri.value_or(QString()), {})
              << _code;
      actions << stepButton(QStringLiteral("Отмена"), {}, idleClose, AppButtonKind::text)
              << stepButton(QStringLiteral("Подтвердить"), QStringLiteral("totp-confirm"),
                            [self] {
                              if (self) self->_run(&TotpDialog::_confirm);
                            },
                            AppButtonKind::primary, busy());
      break;
    case Step::codes:
      message = QStringLiteral("Второй фактор включён. Сохраните коды восстановления: каждый подходит один раз вместо кода "
                               "из приложения и больше не будет показан.");
      content << _copyable(QStringLiteral("Коды восстановления"), _recoveryCodes.join(QLatin1Char('\n')),
                           QStringLiteral("totp-recovery-codes"));
      actions << stepButton(QStringLiteral("Я сохранил(а) коды"), QStringLiteral("totp-codes-saved"), closeNow,
                            AppButtonKind::primary);
      break;
    case Step::on:
      message = QStringLiteral("Второй фактор включён. Неиспользованных кодов восстановления: ") +
                QString::number(_codesLeft) + QLatin1Char('.');
      content << new KitLabel(QStringLiteral("Чтобы потерянный телефон не закрыл доступ, администратор сервера может "
                                             "сбросить второй фактор командой kavri user totp-reset."),
                              AppText::caption(), t.text3, 0);
      actions << stepButton(QStringLiteral("Закрыть"), {}, closeNow, AppButtonKind::text)
              << stepButton(QStringLiteral("Выключить"), QStringLiteral("totp-disable-start"),
                            [self] {
                              if (!self) return;
                              self->_step = Step::disable;
                              self->clearFailure();
                              self->rebuild();
                            },
                            AppButtonKind::secondary);
      break;
    case Step::disable: {
      message = QStringLiteral("Для выключения нужны пароль и код.");
      auto* flip = new AppButton(_useRecovery ? QStringLiteral("Ввести код из приложения")
                                              : QStringLiteral("Использовать код восстановления"),
                                 [self] {
                                   if (!self || self->busy()) return;
                                   self->_useRecovery = !self->_useRecovery;
                                   self->_code->setText(QString());
                                   self->rebuild();
                                 },
                                 AppButtonKind::text, AppButtonSize::sm);
      flip->setObjectName(QStringLiteral("totp-recovery-switch"));
      auto* holder = new QWidget;
      auto* h = new QHBoxLayout(holder);
      h->setContentsMargins(0, 0, 0, 0);
      h->addWidget(flip, 0, Qt::AlignLeft);
      h->addStretch(1);
      content << _password << _code << holder;
      actions << stepButton(QStringLiteral("Отмена"), {}, idleClose, AppButtonKind::text)
              << stepButton(QStringLiteral("Выключить"), QStringLiteral("totp-disable"),
                            [self] {
                              if (self) self->_run(&TotpDialog::_disable);
                            },
                            AppButtonKind::primary, busy());
      break;
    }
  }
  setMessage(message);
  setContent(content);
  if (dropped) dropped->deleteLater();
  setError(error());
  setActions(actions);
  if (_step != _shown) {
    // Typing goes where the new step expects it.
    _shown = _step;
    if (_step == Step::off || _step == Step::disable) _password->lineEdit()->setFocus();
    else if (_step == Step::secret) _code->lineEdit()->setFocus();
  }
}

QCoro::Task<> showTotpSettings(QWidget* context, std::shared_ptr<Api> api) {
  if (!context || !api) co_return;
  AppModalBuilder build = [api](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    return new TotpDialog(api, [h] {
      if (h) h->dismiss();
    });
  };
  auto shown = showAppDialog<QString>(context, std::move(build), true, QStringLiteral("totp"));
  co_await std::move(shown);
}

}  // namespace settings
