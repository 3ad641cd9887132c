#include "ui/kit/centred_column.h"
#include "login/password_change.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "core/failures.h"

namespace {

constexpr int kMinLength = 8;
constexpr int kMaxLength = 1024;

// Sizes of the screen's column.
struct PasswordChangeStyle {
  int maxWidth = 400;
  int margin = 24;
  int titleGap = 8;
  int introGap = 24;
  int fieldGap = 14;
  int rulesGap = 8;
  int buttonGap = 20;
  int signOutGap = 8;
};

const PasswordChangeStyle& changeStyle() {
  static const PasswordChangeStyle s;
  return s;
}

const QString& policyLead() {
  static const QString s = QStringLiteral("Пароль слишком простой. ");
  return s;
}


}  // namespace

QString passwordPolicyMessage() { return humanDetail(QStringLiteral("password_policy")); }

QString passwordRulesText() {
  const QString message = passwordPolicyMessage();
  return message.startsWith(policyLead()) ? message.mid(policyLead().size()) : message;
}

PasswordChangeScreen::PasswordChangeScreen(std::shared_ptr<Api> api,
                                           std::function<void()> onChanged,
                                           std::function<void()> onSignOut, QWidget* parent)
    : QWidget(parent),
      _api(std::move(api)),
      _onChanged(std::move(onChanged)),
      _onSignOut(std::move(onSignOut)) {
  const AppTokens& t = AppTokens::of(this);
  const PasswordChangeStyle& st = changeStyle();
  QVBoxLayout* column = centredColumn(this, st.maxWidth, st.margin);

  auto* title = new KitLabel(QStringLiteral("Задайте личный пароль"), AppText::title(), t.text);
  title->setHeading(true);
  column->addWidget(title);
  column->addSpacing(st.titleGap);
  column->addWidget(new KitLabel(
      QStringLiteral("Вы вошли с временным паролем. Придумайте личный и войдите с ним заново."),
      AppText::body(), t.text2));
  column->addSpacing(st.introGap);

  _current = new AppTextField({.label = QStringLiteral("Временный пароль"), .obscure = true});
  _current->setObjectName(QStringLiteral("password-current"));
  column->addWidget(_current);
  column->addSpacing(st.fieldGap);

  _new = new AppTextField({.label = QStringLiteral("Новый пароль"), .obscure = true});
  _new->setObjectName(QStringLiteral("password-new"));
  column->addWidget(_new);
  column->addSpacing(st.rulesGap);

  _rules = new KitLabel(passwordRulesText(), AppText::caption(), t.text2);
  _rules->setObjectName(QStringLiteral("password-rules"));
  column->addWidget(_rules);
  column->addSpacing(st.fieldGap);

  _repeat = new AppTextField({.label = QStringLiteral("Повторите новый пароль"),
                              .obscure = true,
                              .onSubmitted = [this](const QString&) { save(); }});
  _repeat->setObjectName(QStringLiteral("password-repeat"));
  column->addWidget(_repeat);

  _errorLine = new KitLabel(QString(), AppText::body(), t.red);
  _errorLine->setObjectName(QStringLiteral("password-error"));
  _errorLine->setVisible(false);
  column->addSpacing(st.rulesGap);
  column->addWidget(_errorLine);
  column->addSpacing(st.buttonGap - st.rulesGap);

  _saveButton = new AppButton(QStringLiteral("Сменить пароль"), [this] { save(); },
                              AppButtonKind::primary, AppButtonSize::lg);
  _saveButton->setExpand(true);
  column->addWidget(_saveButton);
  column->addSpacing(st.signOutGap);

  _signOutButton = new AppButton(QStringLiteral("Выйти"), _signOutAction(), AppButtonKind::text,
                                 AppButtonSize::lg);
  _signOutButton->setExpand(true);
  column->addWidget(_signOutButton);
}

void PasswordChangeScreen::save() {
  platform::outliving([&] { return _save(); });
}

std::optional<PasswordChangeScreen::Refusal> PasswordChangeScreen::_check() const {
  const QString current = _current->text();
  const QString next = _new->text();
  if (next.size() < kMinLength || next.size() > kMaxLength)
    return Refusal{QStringLiteral("Новый пароль: от 8 до 1024 знаков."), _new};
  if (_repeat->text() != next) return Refusal{QStringLiteral("Новые пароли не совпадают."), _repeat};
  if (current.isEmpty() || current == next) {
    return Refusal{QStringLiteral("Введите временный пароль и придумайте другой, личный."),
                   current.isEmpty() ? _current : _new};
  }
  return std::nullopt;
}

AppTextField* PasswordChangeScreen::_fieldOf(const std::exception_ptr& failed) const {
  if (const auto e = failureAs<ApiError>(failed)) {
    if (e->message == QLatin1String("wrong_password") ||
        e->message == QLatin1String("invalid_password"))
      return _current;
    if (e->message == QLatin1String("password_policy") ||
        e->message == QLatin1String("invalid_new_password"))
      return _new;
  }
  // Enter in the last field tries again.
  return _repeat;
}

QCoro::Task<> PasswordChangeScreen::_save() {
  if (_busy) co_return;
  if (auto refused = _check()) {
    _setError(refused->text);
    refused->field->focusSelected();
    co_return;
  }
  QPointer<PasswordChangeScreen> self(this);
  std::shared_ptr<Api> api = _api;
  const QString current = _current->text();
  const QString next = _new->text();
  _setBusy(true);
  _setError(std::nullopt);
  std::exception_ptr failed;
  try {
    auto change = api->changePassword(current, next);
    co_await std::move(change);
    if (!self) co_return;
    _current->setText(QString());
    _new->setText(QString());
    _repeat->setText(QString());
    if (_onChanged) {
      std::function<void()> onChanged = _onChanged;
      onChanged();
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self) co_return;
  _setBusy(false);
  if (failed) {
    _setError(humanError(failed));
    _fieldOf(failed)->focusSelected();
  }
}

void PasswordChangeScreen::_setBusy(bool busy) {
  // The screen holds the focus while the fields are inactive.
  if (busy && isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
  _busy = busy;
  _current->setEnabled(!busy);
  _new->setEnabled(!busy);
  _repeat->setEnabled(!busy);
  _saveButton->setBusy(busy);
  if (busy) {
    _signOutButton->setOnPressed({});
  } else {
    _signOutButton->setOnPressed(_signOutAction());
  }
}

std::function<void()> PasswordChangeScreen::_signOutAction() {
  return [this] {
    if (_busy || !_onSignOut) return;
    std::function<void()> onSignOut = _onSignOut;
    onSignOut();
  };
}

void PasswordChangeScreen::_setError(std::optional<QString> error) {
  _error = std::move(error);
  const AppTokens& t = AppTokens::of(this);
  const bool policy = _error && *_error == passwordPolicyMessage();
  _rules->setColor(policy ? t.red : t.text2);
  _errorLine->setText(
      policy ? QStringLiteral("Пароль слишком простой — подберите другой по правилам выше")
             : _error.value_or(QString()));
  _errorLine->setVisible(_error.has_value());
}
