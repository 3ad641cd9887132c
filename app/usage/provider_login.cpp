#include "usage/provider_login.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/approval_signer.h"
#include "api/providers.h"
#include "core/js_text.h"
#include "core/wiring.h"
#include "state/session_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace models {

namespace {

const QString kNoServer = QStringLiteral("Не удалось связаться с сервером. Попробуйте ещё раз.");

bool isWaiting(const QString& state) { return state == u"waiting_code" || state == u"waiting_device"; }

// A field disabled while it has the focus would hand it down the dialog: the
// box keeps it meanwhile and gives it back after.
void holdFocus(AppTextField* field, QWidget* box, bool off, bool& held) {
  if (off && field->focused()) {
    box->setFocus(Qt::OtherFocusReason);
    held = true;
  }
  field->setEnabled(!off);
  if (!off && held) {
    held = false;
    if (box->hasFocus()) field->input()->setFocus(Qt::OtherFocusReason);
  }
}

QWidget* spinnerLine(const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(8);
  lay->addWidget(new CircleSpinner(14, 2, row));
  lay->addWidget(new KitLabel(text, AppText::caption(), AppTokens::of(parent).text2, 0, row), 1);
  return row;
}

QLabel* selectable(const TextStyle& style, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  l->setFont(style.font());
  l->setWordWrap(true);
  return l;
}

void tint(QLabel* label, const QColor& color) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
}

void setShown(QWidget* w, bool on) {
  if (w->isVisibleTo(w->parentWidget()) != on) w->setVisible(on);
}

}  // namespace

LoginApprove approvalSignerOf(std::shared_ptr<Api> api, QString userId) {
  auto signer = std::make_shared<ApprovalSigner>(std::move(api), std::move(userId));
  return [signer](QString path, QString reason) { return signer->approve(std::move(path), std::move(reason)); };
}

LoginHooks loginHooks(const SessionFace& session, LoginHooks hooks) {
  if (!hooks.loginSigner) hooks.loginSigner = &approvalSignerOf;
  if (!hooks.openLoginPage) {
    std::shared_ptr<const core::Wiring> wiring = session.wiring();
    hooks.openLoginPage = core::faceOf<ProviderLoginLinks>(wiring.get()).openLoginPage;
  }
  if (!hooks.clock) hooks.clock = &core::systemClock();
  return hooks;
}

QString loginError(const QString& code, const QString& provider) {
  const QString name = providers::providerName(provider);
  if (code == u"bad_code" || code == u"login_code")
    return QStringLiteral("Код не подошёл. Скопируйте его со страницы входа целиком и вставьте ещё раз.");
  if (code == u"bad_code_over") return QStringLiteral("Код не подошёл. Начните вход заново.");
  if (code == u"same_account")
    return providers::isClaudeProvider(provider)
               ? QStringLiteral("Это первый аккаунт Claude — вход отменён. Откройте ссылку в окне инкогнито и войдите "
                                "во второй аккаунт.")
               : QStringLiteral("Это первый аккаунт Google — вход отменён. Откройте ссылку в окне инкогнито и войдите "
                                "во второй аккаунт.");
  if (code.contains(u"expired") || code.contains(u"timeout")) return QStringLiteral("Время входа вышло — начните заново.");
  if (code == u"no_link" || code.contains(u"start"))
    return QStringLiteral("Не удалось получить ссылку для входа. Проверьте, что программа входа ") + name +
           QStringLiteral(" установлена на сервере.");
  if (code.contains(u"denied")) return QStringLiteral("Вход отклонён на странице ") + name + QStringLiteral(". Начните заново.");
  return QStringLiteral("Не удалось войти. Попробуйте ещё раз.");
}

QString loginSite(const QString& provider) {
  if (provider == u"gemini" || provider == u"gemini2") return QStringLiteral("Google");
  if (provider == u"kimi") return QStringLiteral("Kimi");
  if (provider == u"qwen") return QStringLiteral("Qwen");
  if (provider == u"grok") return QStringLiteral("xAI");
  if (provider == u"claude" || provider == u"claude2") return QStringLiteral("Anthropic");
  return QStringLiteral("OpenAI");
}

QString secondAccountName(const QString& provider) {
  return provider == u"claude2" ? QStringLiteral("Claude") : QStringLiteral("Google");
}

bool nodeInTrouble(const Json& node) {
  const Json* reachable = jsonFind(node, "reachable");
  const Json* current = jsonFind(node, "current");
  return (reachable && *reachable == false) || (current && *current == false);
}

QString nodeLine(const QString& provider, const Json& node) {
  const Json* reachable = jsonFind(node, "reachable");
  if (reachable && *reachable == false) {
    const QString error = jsTrim(jsonText(node, "error"));
    return error.isEmpty() ? QStringLiteral("Узел: не отвечает")
                           : QStringLiteral("Узел: не отвечает (") + error + u')';
  }
  const Json* current = jsonFind(node, "current");
  if (current && *current == false)
    return QStringLiteral("Узел устарел — обновите (") +
           (provider == u"claude2" ? QStringLiteral("deploy/claude_node_push.sh")
                                   : QStringLiteral("deploy/gemini_node_push.sh")) +
           u')';
  const char* key = provider == u"claude2" ? "claude" : "agy";
  const QString about = jsTrim(jsonText(node, key));
  if (about.isEmpty()) return QStringLiteral("Узел: на связи");
  return QStringLiteral("Узел: на связи · ") + QString::fromLatin1(key) + u' ' + about;
}

// ---- The box ----

ProviderLoginBox::ProviderLoginBox(Settings settings, LoginHooks hooks, QWidget* parent)
    : QWidget(parent), _s(std::move(settings)), _hooks(std::move(hooks)), _login(_s.api, _s.provider) {
  if (!_hooks.clock) _hooks.clock = &core::systemClock();
  setFocusPolicy(Qt::ClickFocus);
  const AppTokens& t = AppTokens::of(this);
  QPointer<ProviderLoginBox> self(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);

  _nodeLabel = new KitLabel(QString(), AppText::caption(), t.text3, 0, this);
  _nodeLabel->setObjectName(QStringLiteral("login-node"));
  col->addWidget(_nodeLabel);
  _instruction = new KitLabel(QString(), AppText::caption(), t.text2, 0, this);
  _instruction->setObjectName(QStringLiteral("login-instruction"));
  col->addWidget(_instruction);

  _open = new AppButton(secondAccount() ? QStringLiteral("Получить ссылку входа") : QStringLiteral("Открыть страницу входа"),
                        [self] {
                          if (self) self->start();
                        },
                        AppButtonKind::primary, AppButtonSize::lg, this);
  _open->setObjectName(QStringLiteral("login-open"));
  _open->setExpand(true);
  col->addWidget(_open);

  TextStyle big = AppText::body();
  big.size = 28;
  big.weight = 700;
  big.letterSpacing = 4;
  _userCodeLabel = selectable(big, this);
  _userCodeLabel->setObjectName(QStringLiteral("login-user-code"));
  _userCodeLabel->setAlignment(Qt::AlignHCenter);
  tint(_userCodeLabel, t.text);
  col->addWidget(_userCodeLabel);
  _copyCode = new AppButton(QStringLiteral("Скопировать"), [self] {
    if (self) self->copyUserCode();
  }, AppButtonKind::secondary, AppButtonSize::md, this);
  _copyCode->setObjectName(QStringLiteral("login-copy"));
  col->addWidget(_copyCode, 0, Qt::AlignHCenter);

  _links = new QWidget(this);
  _linksColumn = new QVBoxLayout(_links);
  _linksColumn->setContentsMargins(0, 0, 0, 0);
  _linksColumn->setSpacing(8);
  _url = selectable(AppText::caption(), _links);
  _url->setObjectName(QStringLiteral("login-url"));
  tint(_url, t.text3);
  // At most three lines of the link.
  _url->setMaximumHeight(int(3 * QFontMetricsF(_url->font()).lineSpacing()) + 2);
  _reopen = new AppButton(QString(), [self] {
    if (self) self->reopen();
  }, AppButtonKind::secondary, AppButtonSize::md, _links);
  _reopen->setObjectName(QStringLiteral("login-reopen"));
  _copyUrl = new AppButton(QStringLiteral("Скопировать ссылку"), [self] {
    if (self) self->copyLink();
  }, AppButtonKind::text, AppButtonSize::md, _links);
  _copyUrl->setObjectName(QStringLiteral("login-copy-url"));
  col->addWidget(_links);

  _waiting = spinnerLine(QStringLiteral("Жду, пока вы введёте код…"), this);
  _waiting->setObjectName(QStringLiteral("login-waiting"));
  col->addWidget(_waiting);

  _caption = new KitLabel(QString(), AppText::caption(), t.text2, 0, this);
  _caption->setObjectName(QStringLiteral("login-code-caption"));
  col->addWidget(_caption);
  AppTextField::Options f;
  const QString site = loginSite(_s.provider);
  f.hint = providers::isGeminiProvider(_s.provider) ? QStringLiteral("Код или адрес страницы ") + site
                                                     : QStringLiteral("Код со страницы ") + site;
  f.mono = true;
  f.onSubmitted = [self](const QString&) {
    if (self) self->send();
  };
  _field = new AppTextField(std::move(f), this);
  _field->setObjectName(QStringLiteral("login-code"));
  col->addWidget(_field);
  _checkingRow = spinnerLine(QStringLiteral("Проверяю код…"), this);
  _checkingRow->setObjectName(QStringLiteral("login-checking"));
  col->addWidget(_checkingRow);
  _sendButton = new AppButton(QStringLiteral("Готово"), [self] {
    if (self) self->send();
  }, AppButtonKind::primary, AppButtonSize::lg, this);
  _sendButton->setObjectName(QStringLiteral("login-send"));
  _sendButton->setExpand(true);
  col->addWidget(_sendButton);

  _errorLabel = new KitLabel(QString(), AppText::caption(), t.red, 0, this);
  _errorLabel->setObjectName(QStringLiteral("login-error"));
  col->addWidget(_errorLabel);
  col->addStretch(1);

  _render();
  if (secondAccount()) _tasks.start([self] { return _learnNode(self); });
}

ProviderLoginBox::~ProviderLoginBox() {
  _stopPoll();
  if (_started && !_finished) {
    platform::outliving([&] { return _login.cancel(); });  // the box is going
  }
}

bool ProviderLoginBox::secondAccount() const { return providers::isSecondAccountProvider(_s.provider); }

bool ProviderLoginBox::deviceFlow() const { return _s.login == u"device" || _userCode.has_value(); }

void ProviderLoginBox::start() {
  if (_busy) return;
  _tasks.start([self = QPointer(this)] { return _run(self, Action::start); });
}

void ProviderLoginBox::send() {
  if (_busy || _checking) return;
  _tasks.start([self = QPointer(this)] { return _run(self, Action::send); });
}

void ProviderLoginBox::reopen() {
  if (!_link || !_hooks.openLoginPage) return;
  _hooks.openLoginPage(*_link);
}

void ProviderLoginBox::copyLink() {
  if (!_link) return;
  QGuiApplication::clipboard()->setText(*_link);
  _copied = true;
  _render();
}

void ProviderLoginBox::copyUserCode() {
  if (_userCode) QGuiApplication::clipboard()->setText(*_userCode);
}

QCoro::Task<> ProviderLoginBox::_run(QPointer<ProviderLoginBox> self, Action action) {
  if (!self || self->_busy) co_return;
  self->_busy = true;
  self->_error.reset();
  self->_render();
  try {
    auto step = action == Action::start ? _start(self) : _send(self);
    co_await std::move(step);
  } catch (const ApiError& e) {
    if (self) self->_error = _apiError(e);
  } catch (const std::exception&) {
    // The server is not reached: the sheet says so.
    if (self) self->_error = kNoServer;
  }
  if (!self || self->_finished) co_return;
  self->_busy = false;
  self->_render();
}

QString ProviderLoginBox::_apiError(const ApiError& error) {
  if (error.status == 403 && error.message.startsWith(QLatin1String("approval_")))
    return approvalError(std::make_exception_ptr(error));
  if (error.status == 403) return QStringLiteral("Войти может только администратор.");
  if (error.status == 404) return QStringLiteral("Вход через приложение недоступен на этом сервере.");
  return kNoServer;
}

QCoro::Task<> ProviderLoginBox::_start(QPointer<ProviderLoginBox> self) {
  const LoginApi login = self->_login;
  const LoginHooks hooks = self->_hooks;
  LoginApprove approve = hooks.loginSigner ? hooks.loginSigner(self->_s.api, self->_s.userId) : LoginApprove();
  std::optional<Json> approval;
  if (approve) {
    std::exception_ptr refused;
    try {
      auto asked = approve(login.challengePath(),
                           QStringLiteral("Войти в ") + providers::providerName(login.provider()) +
                               QStringLiteral(" на сервере"));
      approval = co_await std::move(asked);
    } catch (const ApiError&) {
      throw;
    } catch (const std::exception&) {
      refused = std::current_exception();
    }
    if (refused) {
      if (self) self->_error = approvalError(refused);
      co_return;
    }
    if (!self) co_return;
  }
  auto started = login.start(std::move(approval));
  const Json answer = co_await std::move(started);
  if (!self) co_return;
  self->_started = true;
  self->_take(answer);
  if (!self || !self->_link || self->_finished || self->secondAccount()) co_return;
  const bool opened = hooks.openLoginPage && hooks.openLoginPage(*self->_link);
  if (!opened && self) self->_error = QStringLiteral("Не открылось — скопируйте ссылку и откройте её в браузере.");
}

QCoro::Task<> ProviderLoginBox::_send(QPointer<ProviderLoginBox> self) {
  const QString code = jsTrim(self->_field->text());
  if (code.isEmpty()) {
    self->_error = QStringLiteral("Вставьте код со страницы входа.");
    co_return;
  }
  const LoginApi login = self->_login;
  auto sent = login.code(code);
  const Json answer = co_await std::move(sent);
  if (self) self->_take(answer);
}

QCoro::Task<> ProviderLoginBox::_learnNode(QPointer<ProviderLoginBox> self) {
  const LoginApi login = self->_login;
  try {
    auto asked = login.status();
    const Json answer = co_await std::move(asked);
    if (!self) co_return;
    if (const Json* node = jsonFind(answer, "node"); node && node->is_object()) {
      self->_node = *node;
      self->_render();
    }
  } catch (const std::exception&) {
    // The node line waits for the next answer that carries it.
  }
}

void ProviderLoginBox::_take(const Json& answer) {
  if (secondAccount())
    if (const Json* node = jsonFind(answer, "node"); node && node->is_object()) _node = *node;
  const QString state = jsonText(answer, "state");
  if (state == u"done") {
    _finish();
    return;
  }
  if (state == u"failed") {
    _stopPoll();
    _checking = false;
    QString code = jsonMemberText(answer, "error");
    if (code == u"bad_code") code = QStringLiteral("bad_code_over");
    _error = loginError(code, _s.provider);
    _link.reset();
    _userCode.reset();
    _copied = false;
    _started = false;
    _render();
    return;
  }
  if (!isWaiting(state)) {
    _render();
    return;
  }
  if (jsonPresent(answer, "error")) _error = loginError(jsonMemberText(answer, "error"), _s.provider);
  if (const std::optional<QString> url = jsonNonEmpty(answer, "url")) _link = url;
  if (state == u"waiting_device") {
    if (const std::optional<QString> code = jsonNonEmpty(answer, "user_code")) _userCode = code;
  } else {
    _userCode.reset();
  }
  if (jsonTrue(answer, "pending")) {
    _checking = true;
    _error.reset();
  }
  if (state == u"waiting_device" || _checking) _startPoll();
  _render();
}

void ProviderLoginBox::_startPoll() {
  if (_ticking) return;
  _ticking = true;
  _arm(++_pollGen);
}

void ProviderLoginBox::_stopPoll() {
  ++_pollGen;
  _ticking = false;
}

void ProviderLoginBox::_arm(quint64 gen) {
  QPointer<ProviderLoginBox> self(this);
  _hooks.clock->later(int(_hooks.loginPollEvery.count()), this, [self, gen] {
    if (!self || self->_pollGen != gen) return;
    self->_tick();
    if (self && self->_pollGen == gen) self->_arm(gen);
  });
}

void ProviderLoginBox::_tick() {
  if (_polling || _finished) return;
  _polling = true;
  _tasks.start([self = QPointer(this)] { return _poll(self); });
}

QCoro::Task<> ProviderLoginBox::_poll(QPointer<ProviderLoginBox> self) {
  const LoginApi login = self->_login;
  try {
    auto asked = login.status();
    const Json answer = co_await std::move(asked);
    if (!self) co_return;
    if (self->_finished) {
      self->_polling = false;
      co_return;
    }
    const QString state = jsonText(answer, "state");
    if (state == u"done" || (jsonTrue(answer, "connected") && state != u"waiting_device")) {
      self->_finish();
    } else if (state == u"failed") {
      self->_take(answer);
    } else if (state == u"idle") {
      self->_take(Json{{"state", "failed"}, {"error", "timeout"}});
    }
  } catch (const std::exception&) {
    // A failed poll is asked again at the next tick.
  }
  if (self) self->_polling = false;
}

void ProviderLoginBox::_finish() {
  if (_finished) return;
  _finished = true;
  _stopPoll();
  if (_s.onDone) _s.onDone();
}

void ProviderLoginBox::_placeLinks(bool second) {
  if (_linksSecond == second) return;
  _linksSecond = second;
  _linksColumn->removeWidget(_url);
  _linksColumn->removeWidget(_reopen);
  _linksColumn->removeWidget(_copyUrl);
  if (second) {
    _linksColumn->addWidget(_url);
    _linksColumn->addWidget(_copyUrl, 0, Qt::AlignLeft);
    _linksColumn->addWidget(_reopen, 0, Qt::AlignLeft);
    _copyUrl->setKind(AppButtonKind::secondary);
    _reopen->setKind(AppButtonKind::text);
    _reopen->setLabel(QStringLiteral("Открыть в браузере"));
  } else {
    _linksColumn->addWidget(_reopen, 0, Qt::AlignLeft);
    _linksColumn->addWidget(_copyUrl, 0, Qt::AlignLeft);
    _linksColumn->addWidget(_url);
    _reopen->setKind(AppButtonKind::secondary);
    _copyUrl->setKind(AppButtonKind::text);
    _reopen->setLabel(QStringLiteral("Открыть страницу входа ещё раз"));
  }
}

void ProviderLoginBox::_render() {
  const AppTokens& t = AppTokens::of(this);
  const bool second = secondAccount();
  const bool device = deviceFlow();
  const QString name = providers::providerName(_s.provider);
  const QString site = loginSite(_s.provider);

  setShown(_nodeLabel, second && _node.has_value());
  if (second && _node) {
    _nodeLabel->setText(nodeLine(_s.provider, *_node));
    _nodeLabel->setColor(nodeInTrouble(*_node) ? t.red : t.text3);
  }

  QString instruction;
  if (!_link)
    instruction = second ? QStringLiteral("Войдите во второй аккаунт ") + secondAccountName(_s.provider) +
                               QStringLiteral(": получите ссылку и откройте её в окне инкогнито или в профиле "
                                              "браузера, где вошли только во второй аккаунт.")
                         : QStringLiteral("Войдите в аккаунт ") + name +
                               QStringLiteral(" на сервере: откроется страница входа (") + site + QStringLiteral(").");
  else if (device)
    instruction = QStringLiteral("Введите этот код на открывшейся странице");
  else if (_s.provider == u"claude2")
    instruction = QStringLiteral("1. Скопируйте ссылку и откройте её в окне инкогнито или в профиле браузера, где "
                                 "вошли только во второй аккаунт Claude. В браузере с первым аккаунтом Claude вход "
                                 "отменяется.");
  else if (_s.provider == u"gemini2")
    instruction = QStringLiteral("1. Скопируйте ссылку и откройте её в окне инкогнито или в профиле браузера, где "
                                 "вошли только во второй аккаунт Google. В браузере с первым аккаунтом Google "
                                 "отвечает ошибкой 400.");
  else
    instruction = QStringLiteral("1. Войдите на странице ") + site + QStringLiteral(" и скопируйте код.");
  _instruction->setText(instruction);

  setShown(_open, !_link);
  _open->setBusy(_busy);

  const bool withCode = _link && device && _userCode;
  setShown(_userCodeLabel, withCode);
  setShown(_copyCode, withCode);
  if (withCode) _userCodeLabel->setText(*_userCode);

  const bool secondLinks = second && !device;
  setShown(_links, _link.has_value());
  if (_link) {
    _placeLinks(secondLinks);
    setShown(_url, secondLinks);
    _url->setText(*_link);
    _copyUrl->setLabel(secondLinks && _copied ? QStringLiteral("Ссылка скопирована")
                                              : QStringLiteral("Скопировать ссылку"));
  }

  setShown(_waiting, _link && device);
  const bool codeStep = _link && !device;
  setShown(_caption, codeStep);
  setShown(_field, codeStep);
  setShown(_checkingRow, codeStep && _checking);
  setShown(_sendButton, codeStep && !_checking);
  if (codeStep) {
    _caption->setText(_s.provider == u"claude2"   ? QStringLiteral("2. Вставьте код со страницы Anthropic:")
                      : _s.provider == u"gemini2" ? QStringLiteral("2. Вставьте код со страницы Google или весь "
                                                                   "адрес страницы, если там ошибка:")
                                                  : QStringLiteral("2. Вставьте код со страницы ") + site + u':');
    _sendButton->setBusy(_busy);
  }
  holdFocus(_field, this, _busy || _checking, _refocus);

  setShown(_errorLabel, _error.has_value());
  if (_error) _errorLabel->setText(*_error);
}

// ---- The dialog ----

QCoro::Task<> showProviderLogin(QWidget* context, UsageFace face, QString provider, QString login,
                                std::function<void()> done, LoginHooks hooks) {
  const SessionFace session = face;
  std::shared_ptr<Api> api = session.api();
  if (!api) co_return;
  hooks = loginHooks(session, std::move(hooks));
  const QString userId = jsonMemberText(session.me(), "id");
  auto host = std::make_shared<QPointer<AppModalHost>>();
  AppModalBuilder build = [=](AppModalHost* h) -> QWidget* {
    *host = h;
    ProviderLoginBox::Settings s;
    s.api = api;
    s.userId = userId;
    s.provider = provider;
    s.login = login;
    s.onDone = [host, session, done] {
      if (*host && !(*host)->closing()) (*host)->close(QVariant(true));
      session.say(QStringLiteral("Вход выполнен"));
      if (done) done();
    };
    auto* box = new ProviderLoginBox(std::move(s), hooks);
    box->setObjectName(provider + QStringLiteral("-login-box"));
    AppDialog::Options o;
    o.title = QStringLiteral("Вход в ") + providers::providerName(provider);
    o.content = box;
    o.width = 440;
    auto* close = new AppButton(QStringLiteral("Закрыть"), [host] {
      if (*host && !(*host)->closing()) (*host)->close(QVariant(false));
    }, AppButtonKind::text, AppButtonSize::md);
    close->setObjectName(QStringLiteral("login-close"));
    o.actions = {close};
    return new AppDialog(std::move(o));
  };
  auto shown = showAppDialog<bool>(context, std::move(build));
  co_await std::move(shown);
}

}  // namespace models
