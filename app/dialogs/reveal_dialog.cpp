#include "dialogs/reveal_dialog.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "core/url_path.h"
#include "login/passkey_login.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "core/failures.h"
#include "core/text_cut.h"

namespace {

constexpr std::chrono::milliseconds kValueLife{60000};
constexpr std::chrono::milliseconds kClipboardLife{60000};
constexpr int kTitleNameLimit = 120;

QString apiMessage(std::exception_ptr error) {
  if (const auto e = failureAs<ApiError>(error)) {
    return e->message;
  }
  return {};
}

// A widget holding another at a top offset, so that hiding it hides the gap too.
QWidget* gapped(QWidget* child, int gap, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, gap, 0, 0);
  column->setSpacing(0);
  column->addWidget(child);
  return row;
}

// The value as the box shows it: a line longer than this is cut into pieces,
// since one text block of a megabyte takes minutes to lay out. The clipboard
// always gets the value itself.
constexpr qsizetype kShownLine = 2000;

QString shownText(const QString& value) {
  QString out;
  out.reserve(value.size() + value.size() / kShownLine + 1);
  qsizetype run = 0;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c == u'\n') {
      run = 0;
    } else if (run >= kShownLine && !c.isLowSurrogate()) {
      out += u'\n';
      run = 0;
    }
    out += c;
    if (c != u'\n') ++run;
  }
  return out;
}

// The value on a rounded fill, selectable, scrolling when taller than 260.
class ValueBox : public QWidget {
 public:
  static constexpr int kMaxHeight = 260;
  static constexpr int kPad = 12;
  // Longer texts are not measured: they fill the box anyway.
  static constexpr qsizetype kMeasureLimit = 20000;

  ValueBox(const QString& value, QWidget* parent) : QWidget(parent), _value(value) {
    const AppTokens& t = AppTokens::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPad, kPad, kPad, kPad);
    _text = new QPlainTextEdit(this);
    _text->setObjectName(QStringLiteral("reveal-value"));
    _text->setReadOnly(true);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _text->setFrameShape(QFrame::NoFrame);
    _text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _text->document()->setDocumentMargin(0);
    _text->setFont(AppText::code().font());
    QPalette pal = _text->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, t.text);
    _text->setPalette(pal);
    _text->viewport()->setAutoFillBackground(false);
    _text->setPlainText(shownText(value));
    column->addWidget(_text);
    // Measured at the content width of a full-width dialog; narrower, it scrolls sooner.
    setFixedHeight(heightFor(360));
  }

  int heightFor(int width) const {
    if (_value.size() > kMeasureLimit) return kMaxHeight;
    const QFontMetrics fm(_text->font());
    const int inner = std::max(width - 2 * kPad - _text->verticalScrollBar()->sizeHint().width(), 1);
    const QRect box = fm.boundingRect(QRect(0, 0, inner, 1 << 24),
                                      Qt::TextWordWrap | Qt::TextWrapAnywhere, _value);
    return std::min(std::max(box.height(), fm.height()) + 2 * kPad + 4, kMaxHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(QRectF(rect()), 12), AppTokens::of(this).fill);
  }

 private:
  QString _value;
  QPlainTextEdit* _text;
};

RevealHooks withDefaults(RevealHooks hooks) {
  if (!hooks.biometrics) hooks.biometrics = std::make_shared<DeviceBiometrics>();
  if (!hooks.timers) hooks.timers = RevealTimers::system();
  if (!hooks.copyExpiring) hooks.copyExpiring = copyExpiringText;
  return hooks;
}

}  // namespace

QCoro::Task<bool> copyExpiringText(QString) { co_return false; }

QString revealTitleName(const QString& name) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QString shown = name;
  shown.replace(blanks, QStringLiteral(" "));
  shown = shown.trimmed();
  if (shown.size() > kTitleNameLimit) {
    shown = cutPrefix(shown, kTitleNameLimit).trimmed() + QChar(0x2026);
  }
  return shown;
}

// ---- timers ---------------------------------------------------------------

RevealTimers::Id RevealTimers::after(std::chrono::milliseconds delay, std::function<void()> fire) {
  const Id id = _next++;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setSingleShot(true);
  timer->setInterval(delay);
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fire = std::move(fire)] {
    _timers.erase(id);
    timer->deleteLater();
    fire();
  });
  _timers[id] = timer;
  timer->start();
  return id;
}

void RevealTimers::cancel(Id id) {
  auto it = _timers.find(id);
  if (it == _timers.end()) return;
  if (it->second) it->second->deleteLater();
  _timers.erase(it);
}

std::shared_ptr<RevealTimers> RevealTimers::system() {
  static const std::shared_ptr<RevealTimers> timers = std::make_shared<RevealTimers>();
  return timers;
}

// ---- password dialog --------------------------------------------------------

RevealPasswordPage::RevealPasswordPage(AppModalHost* host, std::shared_ptr<Api> api, QString id,
                                       QString name, RevealHooks given)
    : RevealPasswordPage(host, std::move(api), std::move(id), std::move(name), withDefaults(std::move(given)), 0) {}

RevealPasswordPage::RevealPasswordPage(AppModalHost* host, std::shared_ptr<Api> api, QString id,
                                       QString name, RevealHooks hooks, int)
    : QWidget(host),
      _host(host),
      _api(api),
      _reveal(std::make_shared<VaultReveal>(api, hooks.biometrics)),
      _biometrics(hooks.biometrics),
      _id(std::move(id)),
      _name(std::move(name)),
      _interval(hooks.pollInterval) {
  const AppTokens& t = AppTokens::of(host);
  QPointer<RevealPasswordPage> self(this);
  auto go = [self](const QString&) {
    if (self) self->submit();
  };

  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  AppTextField::Options password;
  password.label = QStringLiteral("Пароль");
  password.obscure = true;
  password.autofocus = true;
  password.onSubmitted = go;
  _password = new AppTextField(password, content);
  _password->setObjectName(QStringLiteral("reveal-password"));
  column->addWidget(_password);

  AppTextField::Options code;
  code.label = QStringLiteral("Код из приложения");
  code.onSubmitted = go;
  _code = new AppTextField(code, content);
  _code->setObjectName(QStringLiteral("reveal-totp-code"));
  _codeRow = gapped(_code, 10, content);
  _codeRow->setVisible(false);
  column->addWidget(_codeRow);

  auto* keep = new QWidget(content);
  auto* keepRow = new QHBoxLayout(keep);
  keepRow->setContentsMargins(0, 0, 0, 0);
  keepRow->setSpacing(6);
  _keepBox = new AppCheckbox(_keep, {}, keep);
  _keepBox->setObjectName(QStringLiteral("reveal-keep"));
  _keepBox->setSemanticLabel(QStringLiteral("Дальше на этом устройстве"));
  keepRow->addWidget(_keepBox, 0, Qt::AlignVCenter);
  _keepLabel = new KitLabel(
      QStringLiteral("Дальше на этом устройстве — ") + _biometrics->label(), AppText::body(),
      t.text2, 0, keep);
  keepRow->addWidget(_keepLabel, 1, Qt::AlignVCenter);
  _keepRow = gapped(keep, 10, content);
  _keepRow->setVisible(false);
  column->addWidget(_keepRow);

  _cancel = new AppButton(QStringLiteral("Отмена"), {}, AppButtonKind::text, AppButtonSize::lg);
  _cancel->setObjectName(QStringLiteral("reveal-cancel"));
  _show = new AppButton(QStringLiteral("Показать"), {}, AppButtonKind::primary, AppButtonSize::lg);
  _show->setObjectName(QStringLiteral("reveal-submit"));

  AppDialog::Options o;
  o.title = QStringLiteral("Показать «") + revealTitleName(_name) + QStringLiteral("»");
  o.message = QStringLiteral("Введите пароль от Velmora.");
  o.content = content;
  o.actions = {_cancel, _show};
  _passwordView = new AppDialog(std::move(o), this);
  _passwordView->setObjectName(QStringLiteral("reveal-password-view"));

  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _sync();
  _tasks.start([&] { return _checkDevice(self); });
}

RevealPasswordPage::~RevealPasswordPage() {
  if (_poller) _poller->stop();
}

PasskeyPoller& RevealPasswordPage::poller() {
  if (!_poller) {
    QPointer<RevealPasswordPage> self(this);
    _poller = std::make_unique<PasskeyPoller>([self] { return _poll(self); }, _interval);
  }
  return *_poller;
}

AppDialog* RevealPasswordPage::shown() const { return _qr ? _passkeyView : _passwordView; }

bool RevealPasswordPage::_open() const { return _host && !_host->closing(); }

void RevealPasswordPage::submit() {
  if (_busy || _password->text().isEmpty()) return;
  platform::outliving([&] { return _go(QPointer<RevealPasswordPage>(this)); });
}

void RevealPasswordPage::stepup() {
  if (_busy) return;
  platform::outliving([&] { return _stepup(QPointer<RevealPasswordPage>(this)); });
}

QSize RevealPasswordPage::sizeHint() const {
  AppDialog* d = shown();
  return d ? QSize(d->maxWidth(), d->heightForWidth(d->maxWidth())) : QSize(400, 0);
}

int RevealPasswordPage::heightForWidth(int width) const {
  AppDialog* d = shown();
  return d ? d->heightForWidth(width) : 0;
}

bool RevealPasswordPage::event(QEvent* event) {
  // A view asked for another size: the host places us again.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

void RevealPasswordPage::resizeEvent(QResizeEvent*) {
  const bool wide = parentWidget() && parentWidget()->width() >= 480;
  for (AppDialog* d : {_passwordView, _passkeyView}) {
    if (!d) continue;
    d->setWide(wide);
    d->setGeometry(rect());
  }
}

void RevealPasswordPage::_sync() {
  QPointer<RevealPasswordPage> self(this);
  _password->setEnabled(!_busy);
  _password->setError(_qr ? std::nullopt : _error);
  _code->setEnabled(!_busy);
  _codeRow->setVisible(_codeShown);
  _keepRow->setVisible(_device);
  _keepBox->setValue(_keep);
  _keepBox->setOnChanged(_busy ? std::function<void(bool)>() : [self](bool on) {
    if (!self) return;
    self->_keep = on;
    self->_keepBox->setValue(on);
  });
  _show->setBusy(_busy);
  _show->setOnPressed(_busy ? std::function<void()>() : [self] {
    if (self) self->submit();
  });
  _cancel->setOnPressed(_busy ? std::function<void()>() : [self] {
    if (self && self->_open()) self->_host->close(QVariant());
  });
  _rebuildPasskey();
  _passwordView->setVisible(!_qr);
  if (_passkeyView) _passkeyView->setVisible(bool(_qr));
  resizeEvent(nullptr);
  updateGeometry();
}

void RevealPasswordPage::_rebuildPasskey() {
  const QString panelKey = _qr ? QStringLiteral("reveal-passkey-") + _qr->qrId : QString();
  const bool wantPanel = _qr && !_status;
  // The panel lives on while its code does; it is not part of the rebuilt view.
  if (_panel && (!wantPanel || _panel->objectName() != panelKey)) {
    _panel->hide();
    _panel->deleteLater();
    _panel = nullptr;
  }
  if (_panel) {
    _panel->hide();
    _panel->setParent(this);
  }
  if (_passkeyView) {
    _passkeyView->hide();
    _passkeyView->deleteLater();
    _passkeyView = nullptr;
  }
  if (!_qr) return;

  const AppTokens& t = AppTokens::of(this);
  QPointer<RevealPasswordPage> self(this);
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (wantPanel) {
    if (!_panel) {
      _panel = new PasskeyConfirmPanel(*_qr, content);
      _panel->setObjectName(panelKey);
    }
    _panel->setParent(content);
    column->addWidget(_panel);
    _panel->show();
  } else {
    const QString text = *_status == QLatin1String("rejected")
                             ? QStringLiteral("Запрос отклонён на телефоне")
                             : QStringLiteral("QR-код истёк. Создайте новый");
    auto* note = new KitLabel(text, AppText::body(), t.red, 0, content);
    note->setObjectName(QStringLiteral("reveal-passkey-") + *_status);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
  }
  if (_error) {
    auto* error = new KitLabel(*_error, AppText::caption(), t.red, 0, content);
    error->setObjectName(QStringLiteral("reveal-passkey-error"));
    error->setAlignment(Qt::AlignHCenter);
    column->addWidget(gapped(error, 8, content));
  }

  auto* cancel = new AppButton(
      QStringLiteral("Отмена"),
      [self] {
        if (!self) return;
        self->poller().stop();
        if (self->_open()) self->_host->close(QVariant());
      },
      AppButtonKind::text, AppButtonSize::lg);
  cancel->setObjectName(QStringLiteral("reveal-passkey-cancel"));
  AppDialog::Options o;
  o.title = QStringLiteral("Показать «") + revealTitleName(_name) + QStringLiteral("»");
  o.message = QStringLiteral("Подтвердите ключом Passkey.");
  o.content = content;
  o.actions = {cancel};
  if (_status) {
    std::function<void()> renew;
    if (!_busy)
      renew = [self] {
        if (self) self->stepup();
      };
    auto* again = new AppButton(QStringLiteral("Новый QR-код"), std::move(renew),
                                AppButtonKind::primary, AppButtonSize::lg);
    again->setObjectName(QStringLiteral("reveal-passkey-new"));
    again->setBusy(_busy);
    o.actions << again;
  }
  _passkeyView = new AppDialog(std::move(o), this);
  _passkeyView->setObjectName(QStringLiteral("reveal-passkey-view"));
  _passkeyView->show();
}

QCoro::Task<> RevealPasswordPage::_checkDevice(QPointer<RevealPasswordPage> self) {
  std::shared_ptr<DeviceBiometrics> biometrics = self->_biometrics;
  bool can = false;
  try {
    auto task = biometrics->available();
    can = co_await std::move(task);
  } catch (...) {
    // An unknown answer offers no device check; the password still works.
    can = false;
  }
  if (!self) co_return;
  self->_device = can;
  self->_sync();
}

QCoro::Task<> RevealPasswordPage::_go(QPointer<RevealPasswordPage> self) {
  if (!self || self->_busy) co_return;
  const QString password = self->_password->text();
  if (password.isEmpty()) co_return;
  self->_busy = true;
  self->_error.reset();
  self->_sync();
  std::shared_ptr<VaultReveal> reveal = self->_reveal;
  const bool keep = self->_device && self->_keep;
  std::optional<QString> code;
  if (self->_codeShown) code = self->_code->text();
  QString value;
  std::exception_ptr failed;
  try {
    auto task = reveal->byPassword(self->_id, password, keep, code);
    value = co_await std::move(task);
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self || !self->_open()) co_return;
  if (!failed) {
    self->_host->close(QVariant(value));
    co_return;
  }
  const QString message = apiMessage(failed);
  if (message == QLatin1String("passkey_stepup_required")) {
    platform::outliving([&] { return _stepup(self); });
    co_return;
  }
  self->_busy = false;
  if (message == QLatin1String("totp_required") || message == QLatin1String("totp_invalid"))
    self->_codeShown = true;
  self->_error = revealError(failed);
  self->_sync();
}

QCoro::Task<> RevealPasswordPage::_stepup(QPointer<RevealPasswordPage> self) {
  if (!self) co_return;
  self->poller().stop();
  self->_busy = true;
  self->_error.reset();
  self->_status.reset();
  self->_sync();
  std::shared_ptr<Api> api = self->_api;
  std::optional<PasskeyQr> qr;
  std::exception_ptr failed;
  try {
    auto task = api->call(QStringLiteral("POST"), QStringLiteral("/v1/me/passkeys/qr-stepup/begin"),
                          Json::object());
    const Json answer = co_await std::move(task);
    qr = PasskeyQr::fromJson(answer);
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self || !self->_open()) co_return;
  self->_busy = false;
  if (failed) {
    self->_qr.reset();
    self->_error = passkeyError(failed);
    self->_sync();
    co_return;
  }
  self->_qr = std::move(qr);
  self->_sync();
  self->poller().start();
}

QCoro::Task<> RevealPasswordPage::_poll(QPointer<RevealPasswordPage> self) {
  if (!self || !self->_qr || self->_status) co_return;
  std::shared_ptr<Api> api = self->_api;
  const QString qrId = self->_qr->qrId;
  Json body = Json::object();
  body["qr_id"] = qrId.toStdString();
  body["initiator_token"] = self->_qr->initiatorToken.toStdString();
  Json answer;
  std::exception_ptr failed;
  try {
    auto task = api->call(QStringLiteral("POST"), QStringLiteral("/v1/me/passkeys/qr-stepup/poll"),
                          std::move(body));
    answer = co_await std::move(task);
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self || !self->_open()) co_return;
  if (!self->_qr || self->_qr->qrId != qrId) co_return;
  if (failed) {
    if (apiMessage(failed) != QLatin1String("qr_not_found")) co_return;
    self->poller().stop();
    self->_status = QStringLiteral("expired");
    self->_sync();
    co_return;
  }
  const QString status = jsonString(answer, "status").value_or(QString());
  if (status == QLatin1String("approved")) {
    self->poller().stop();
    self->_qr.reset();
    self->_sync();
    platform::outliving([&] { return _go(self); });
  } else if (status == QLatin1String("expired") || status == QLatin1String("rejected")) {
    self->poller().stop();
    self->_status = status;
    self->_sync();
  }
}

// ---- value dialog -----------------------------------------------------------

RevealValueState::RevealValueState(AppModalHost* host, QString value, RevealHooks hooks)
    : QObject(host), _host(host), _value(std::move(value)), _hooks(withDefaults(std::move(hooks))) {
  QPointer<AppModalHost> target(host);
  _autoClose = _hooks.timers->after(kValueLife, [target] {
    if (target && !target->closing()) target->close(QVariant());
  });
}

RevealValueState::~RevealValueState() { _hooks.timers->cancel(_autoClose); }

void RevealValueState::copy() {
  platform::outliving([&] { return _copy(QPointer<RevealValueState>(this), _value, _hooks); });
}

QCoro::Task<> RevealValueState::_copy(QPointer<RevealValueState> self, QString value,
                                      RevealHooks hooks) {
  bool expiring = false;
  try {
    auto task = hooks.copyExpiring(value);
    expiring = co_await std::move(task);
  } catch (...) {
    // The plain clipboard takes it, and our own timer clears it.
    expiring = false;
  }
  if (!expiring) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(value);
  }
  if (self && self->_host && !self->_host->closing()) {
    self->_copied = true;
    if (self->_caption)
      self->_caption->setText(QStringLiteral("Скопировано. Через минуту буфер обмена очистится."));
  }
  if (expiring) co_return;
  // Runs also after the dialog has gone; a text copied meanwhile stays.
  hooks.timers->after(kClipboardLife, [value] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->text() == value) clipboard->setText(QString());
  });
}

AppDialog* makeRevealValueDialog(AppModalHost* host, const QString& name, const QString& value,
                                 RevealHooks hooks) {
  const AppTokens& t = AppTokens::of(host);
  auto* state = new RevealValueState(host, value, std::move(hooks));
  QPointer<RevealValueState> live(state);
  auto* content = new QWidget(host);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new ValueBox(value, content));
  auto* caption = new KitLabel(QStringLiteral("Окно закроется само через минуту."),
                               AppText::caption(), t.text3, 0, content);
  caption->setObjectName(QStringLiteral("reveal-value-caption"));
  column->addWidget(caption);
  state->setCaption(caption);

  auto* copy = new AppButton(
      QStringLiteral("Скопировать"),
      [live] {
        if (live) live->copy();
      },
      AppButtonKind::secondary, AppButtonSize::lg);
  copy->setIcon(QStringLiteral("copy"));
  copy->setObjectName(QStringLiteral("reveal-copy"));
  QPointer<AppModalHost> target(host);
  auto* close = new AppButton(
      QStringLiteral("Закрыть"),
      [target] {
        if (target && !target->closing()) target->close(QVariant());
      },
      AppButtonKind::primary, AppButtonSize::lg);
  close->setObjectName(QStringLiteral("reveal-close"));

  AppDialog::Options o;
  o.title = revealTitleName(name);
  o.content = content;
  o.actions = {copy, close};
  auto* dialog = new AppDialog(std::move(o), host);
  dialog->setObjectName(QStringLiteral("reveal-value-view"));
  return dialog;
}

// ---- the flow -----------------------------------------------------------------

QCoro::Task<> revealVaultValue(QWidget* context, std::shared_ptr<Api> api, QString id,
                               QString name, RevealHooks hooks) {
  QPointer<QWidget> screen(context);
  hooks = withDefaults(std::move(hooks));
  auto reveal = std::make_shared<VaultReveal>(api, hooks.biometrics);
  std::optional<QString> value;
  std::exception_ptr failed;
  try {
    auto task = reveal->byBiometrics(id, name);
    value = co_await std::move(task);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    if (screen && hooks.snack) hooks.snack(revealError(failed));
    co_return;
  }
  if (!screen) co_return;
  if (!value) {
    AppModalBuilder build = [api, id, name, hooks](AppModalHost* host) -> QWidget* {
      return new RevealPasswordPage(host, api, id, name, hooks);
    };
    auto task = showAppDialog<QString>(screen.data(), std::move(build));
    value = co_await std::move(task);
  }
  if (!value || !screen) co_return;
  const QString shown = *value;
  AppModalBuilder build = [name, shown, hooks](AppModalHost* host) -> QWidget* {
    return makeRevealValueDialog(host, name, shown, hooks);
  };
  auto task = showAppDialog<bool>(screen.data(), std::move(build));
  co_await std::move(task);
}
