#include "settings/profile_section.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/json.h"
#include "login/ai_consent.h"
#include "login/password_change.h"
#include "platform/async.h"
#include "platform/prefs.h"
#include "settings/section_helpers.h"
#include "settings/settings_shell.h"
#include "settings/totp_settings.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

constexpr int kMinPassword = 8;
constexpr int kMaxPassword = 1024;

AppTextField* secretField(const QString& label, const QString& key, std::function<void(const QString&)> submit = {}) {
  AppTextField::Options o;
  o.label = label;
  o.obscure = true;
  o.onSubmitted = std::move(submit);
  auto* f = new AppTextField(std::move(o));
  f->setObjectName(key);
  return f;
}

// The account's letter on an accent circle of radius 20.
class Avatar : public QWidget {
 public:
  QSize sizeHint() const override { return QSize(40, 40); }
  explicit Avatar(const QString& name) {
    setFixedSize(40, 40);
    _letter = name.left(!name.isEmpty() && name.at(0).isHighSurrogate() ? 2 : 1).toUpper();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accent);
    p.drawEllipse(QRectF(rect()));
    drawLine(p, _letter, AppText::weight(AppText::body(), 600), QRectF(rect()), Qt::AlignCenter, Qt::white);
  }

 private:
  QString _letter;
};

}  // namespace

// ---- Password change ----

ChangePasswordDialog::ChangePasswordDialog(std::shared_ptr<Api> api, std::function<void(bool)> done, QWidget* parent)
    : StepDialog(QStringLiteral("Сменить пароль"), parent), _api(std::move(api)), _done(std::move(done)) {
  setObjectName(QStringLiteral("change-password-dialog"));
  setMessage(QStringLiteral("Все текущие входы будут завершены, потребуется войти заново с новым паролем."));
  _current = secretField(QStringLiteral("Текущий пароль"), QStringLiteral("profile-password-current"));
  _new = secretField(QStringLiteral("Новый пароль"), QStringLiteral("profile-password-new"));
  _rules = new KitLabel(passwordRulesText(), AppText::caption(), AppTokens::of(this).text2, 0);
  _rules->setObjectName(QStringLiteral("profile-password-rules"));
  _repeat = secretField(QStringLiteral("Повторите новый пароль"), QStringLiteral("profile-password-repeat"),
                        [this](const QString&) { submit(); });
  errorLabel()->setObjectName(QStringLiteral("profile-password-error"));
  setContent({_current, _new, _rules, _repeat});
  rebuild();
  _current->focusSelected();
}

void ChangePasswordDialog::submit() {
  if (busy()) return;
  const QString current = _current->text(), next = _new->text(), repeat = _repeat->text();
  std::optional<QString> refused;
  if (current.isEmpty()) refused = QStringLiteral("Введите текущий пароль.");
  else if (next.size() < kMinPassword || next.size() > kMaxPassword)
    refused = QStringLiteral("Новый пароль: от 8 до 1024 знаков.");
  else if (repeat != next) refused = QStringLiteral("Новые пароли не совпадают.");
  else if (next == current) refused = QStringLiteral("Новый пароль должен отличаться от текущего.");
  if (refused) {
    setFailure(refused);
    rebuild();
    return;
  }
  // Busy until it closes once changed.
  runStep([self = QPointer<ChangePasswordDialog>(this), current, next] { return _change(self, current, next); },
          [](std::exception_ptr e) { return humanError(e); }, StepEnd::staysBusy);
}

QCoro::Task<> ChangePasswordDialog::_change(QPointer<ChangePasswordDialog> self, QString current, QString next) {
  std::shared_ptr<Api> api = self->_api;
  auto change = api->changePassword(current, next);
  co_await std::move(change);
  if (self && self->_done) self->_done(true);
}

void ChangePasswordDialog::rebuild() {
  const AppTokens& t = AppTokens::of(this);
  const bool policy = error() && *error() == passwordPolicyMessage();
  _rules->setColor(policy ? t.red : t.text2);
  for (AppTextField* f : {_current, _new, _repeat}) f->setEnabled(!busy());
  setError(policy ? std::optional<QString>(QStringLiteral("Пароль слишком простой — подберите другой по правилам выше"))
                  : error());
  QPointer<ChangePasswordDialog> self(this);
  auto* cancel = stepButton(QStringLiteral("Отмена"), QStringLiteral("profile-password-cancel"),
                            busy() ? std::function<void()>() : [self] {
                              if (self && self->_done) self->_done(false);
                            },
                            AppButtonKind::text);
  auto* go = stepButton(QStringLiteral("Сменить пароль"), QStringLiteral("profile-password-submit"),
                        [self] {
                          if (self) self->submit();
                        },
                        AppButtonKind::primary, busy());
  setActions({cancel, go});
}

QCoro::Task<std::optional<bool>> showChangePasswordDialog(QWidget* context, std::shared_ptr<Api> api) {
  if (!context || !api) co_return std::nullopt;
  AppModalBuilder build = [api](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    return new ChangePasswordDialog(api, [h](bool changed) {
      if (h) h->close(changed);
    });
  };
  auto shown = showAppDialog<bool>(context, std::move(build), true, QStringLiteral("change-password"));
  const std::optional<bool> answer = co_await std::move(shown);
  co_return answer;
}

// ---- Profile ----

QString ProfileSection::shownName(const Json& me) {
  if (auto n = jsonNonEmpty(me, "display_name")) return *n;
  if (auto n = jsonNonEmpty(me, "username")) return *n;
  return QStringLiteral("?");
}

ProfileSection::ProfileSection(SessionFace session, platform::Prefs& prefs, std::function<void()> signOut,
                               QWidget* parent)
    : QWidget(parent), _session(std::move(session)), _prefs(prefs), _signOut(std::move(signOut)) {
  setObjectName(QStringLiteral("profile-section"));
  const AppTokens& t = AppTokens::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  const QString server = _session.server();
  QString shownServer = server;
  if (shownServer.startsWith(QLatin1String("https://"))) shownServer = shownServer.mid(8);
  col->addWidget(lib::heading(QStringLiteral("Вы вошли на сервер ") + shownServer + QLatin1Char('.')));

  const Json me = _session.me();
  const QString name = shownName(me);
  auto* who = new QWidget;
  auto* wrow = new QHBoxLayout(who);
  wrow->setContentsMargins(14, 12, 14, 12);
  wrow->setSpacing(12);
  wrow->addWidget(new Avatar(name), 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  auto* nameLabel = new KitLabel(name, AppText::weight(AppText::bodyL(), 550), t.text, 2);
  nameLabel->setObjectName(QStringLiteral("profile-name"));
  names->addWidget(nameLabel);
  names->addWidget(new KitLabel(QStringLiteral("логин: ") + jsonText(me, "username"), AppText::caption(), t.text3, 1));
  wrow->addLayout(names, 1);
  col->addWidget(lib::list({who}));

  QPointer<ProfileSection> self(this);
  AppRow::Options pw;
  pw.title = QStringLiteral("Сменить пароль");
  pw.subtitle = QStringLiteral("После смены нужно будет войти снова");
  pw.icon = QStringLiteral("key-round");
  pw.chevron = true;
  pw.onTap = [self] {
    if (self) platform::outliving([&] { return _changePassword(self); });
  };
  auto* pwRow = new AppRow(std::move(pw));
  pwRow->setObjectName(QStringLiteral("profile-change-password"));
  AppRow::Options totp;
  totp.title = QStringLiteral("Второй фактор (TOTP)");
  totp.subtitle = QStringLiteral("Код из приложения при входе и при показе ключей");
  totp.icon = QStringLiteral("shield");
  totp.chevron = true;
  totp.onTap = [self] {
    if (!self) return;
    if (std::shared_ptr<Api> api = self->_session.api()) platform::outliving([&] { return showTotpSettings(self, std::move(api)); });
  };
  auto* totpRow = new AppRow(std::move(totp));
  totpRow->setObjectName(QStringLiteral("profile-totp"));
  col->addWidget(lib::list({pwRow, totpRow}));

  col->addWidget(new PrivacyLinks(server), 0, Qt::AlignLeft);
  auto* del = new AppButton(QStringLiteral("Удаление аккаунта и данных"), [server] {
    openLinkInBrowser(AiConsent::policyUrl(server, QStringLiteral("delete-account")));
  }, AppButtonKind::text);
  del->setObjectName(QStringLiteral("profile-delete-account"));
  col->addWidget(del, 0, Qt::AlignLeft);
  auto* withdraw = new AppButton(QStringLiteral("Отозвать согласие на передачу ИИ"), [self] {
    if (self) platform::outliving([&] { return _withdraw(self); });
  }, AppButtonKind::text);
  withdraw->setObjectName(QStringLiteral("profile-withdraw-consent"));
  col->addWidget(withdraw, 0, Qt::AlignLeft);
  auto* out = new AppButton(QStringLiteral("Выйти"), [self] {
    if (!self) return;
    std::function<void()> signOut = self->_signOut;
    closeSettingsWindow(self);
    if (signOut) signOut();
  }, AppButtonKind::secondary);
  out->setIcon(QStringLiteral("log-out"));
  out->setObjectName(QStringLiteral("profile-sign-out"));
  col->addWidget(out, 0, Qt::AlignLeft);
  col->addStretch(1);
}

QCoro::Task<> ProfileSection::_changePassword(QPointer<ProfileSection> self) {
  if (!self) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  auto ask = showChangePasswordDialog(self, std::move(api));
  const std::optional<bool> changed = co_await std::move(ask);
  if (!self || changed != true) co_return;
  std::function<void()> signOut = self->_signOut;
  closeSettingsWindow(self);
  if (signOut) signOut();
}

QCoro::Task<> ProfileSection::_withdraw(QPointer<ProfileSection> self) {
  if (!self) co_return;
  const SessionFace session = self->_session;
  std::shared_ptr<Api> api = session.api();
  if (!api) co_return;
  try {
    const QString id = session.userId();
    if (id.isEmpty()) throw std::runtime_error("no account id");
    AiConsent(api->server, id, self->_prefs).revoke();
  } catch (const std::exception&) {
    session.say(QStringLiteral("Не удалось отозвать согласие. Попробуйте ещё раз."), FailureKind::other);
    co_return;
  }
  std::function<void()> signOut = self->_signOut;
  closeSettingsWindow(self);
  if (signOut) signOut();
}

}  // namespace settings
