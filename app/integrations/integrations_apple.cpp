#include "integrations/integrations_apple.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "core/js_text.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace integrations {

AppleConnectForm::AppleConnectForm(bool busy, const QString& knownAppleId, bool reconnect, Connect connect,
                                   QWidget* parent)
    : QWidget(parent), _busy(busy), _connect(std::move(connect)) {
  setObjectName(QStringLiteral("apple-form"));
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(10);
  AppTextField::Options id;
  id.label = QStringLiteral("Apple ID");
  id.hint = QString::fromLatin1(kAppleIdExample);
  id.onSubmitted = [this](const QString&) { submit(); };
  _appleId = new AppTextField(id, this);
  _appleId->setObjectName(QStringLiteral("apple-id"));
  _appleId->setText(knownAppleId);
  column->addWidget(_appleId);
  _toggle = new AppIconButton(QStringLiteral("eye"), [this] {
    _hidden = !_hidden;
    _sync();
  }, QStringLiteral("Показать"));
  _toggle->setObjectName(QStringLiteral("apple-password-toggle"));
  AppTextField::Options pw;
  pw.label = QStringLiteral("Пароль приложения");
  pw.hint = QStringLiteral("xxxx-xxxx-xxxx-xxxx");
  pw.mono = true;
  pw.obscure = true;
  pw.trailing = _toggle;
  pw.onSubmitted = [this](const QString&) { submit(); };
  _password = new AppTextField(pw, this);
  _password->setObjectName(QStringLiteral("apple-password"));
  column->addWidget(_password);
  _errorLabel = new KitLabel(QString(), AppText::caption(), t.red, 0, this);
  _errorLabel->setObjectName(QStringLiteral("apple-local-error"));
  column->addWidget(_errorLabel);
  column->addWidget(new KitLabel(
      QStringLiteral("Нужен именно пароль приложения, а не пароль от Apple ID. Создайте его на ") +
          QString::fromLatin1(kAppleIdSite) +
          QStringLiteral(": Вход и безопасность › Пароли приложений (нужна двухфакторная защита Apple ID). Выглядит "
                         "так: xxxx-xxxx-xxxx-xxxx. Пароль хранится на сервере зашифрованным; приложение его не "
                         "запоминает."),
      AppText::caption(), t.text3, 0, this));
  _button = new AppButton(reconnect ? QStringLiteral("Подключить снова") : QStringLiteral("Подключить"),
                          [this] { submit(); }, AppButtonKind::primary, AppButtonSize::lg, this);
  _button->setObjectName(QStringLiteral("apple-connect"));
  _button->setIcon(QStringLiteral("plug"));
  _button->setExpand(true);
  column->addWidget(_button);
  _sync();
}

void AppleConnectForm::update(bool busy, const QString& knownAppleId, bool reconnect) {
  _busy = busy;
  if (jsTrim(_appleId->text()).isEmpty() && !knownAppleId.isEmpty()) _appleId->setText(knownAppleId);
  _button->setLabel(reconnect ? QStringLiteral("Подключить снова") : QStringLiteral("Подключить"));
  _sync();
}

void AppleConnectForm::_sync() {
  _appleId->setEnabled(!_busy);
  _password->setEnabled(!_busy);
  _button->setBusy(_busy);
  if (QLineEdit* line = _password->lineEdit()) line->setEchoMode(_hidden ? QLineEdit::Password : QLineEdit::Normal);
  _toggle->setIcon(_hidden ? QStringLiteral("eye") : QStringLiteral("eye-off"));
  _toggle->setTooltip(_hidden ? QStringLiteral("Показать") : QStringLiteral("Скрыть"));
  _errorLabel->setText(_error.value_or(QString()));
  _errorLabel->setVisible(_error.has_value());
}

void AppleConnectForm::submit() {
  if (_busy) return;
  const QString appleId = jsTrim(_appleId->text());
  const QString password = jsTrim(_password->text());
  if (appleId.isEmpty() || !appleId.contains(u'@')) {
    _error = QStringLiteral("Укажите Apple ID, например ") + QString::fromLatin1(kAppleIdExample);
  } else if (password.isEmpty()) {
    _error = QStringLiteral("Введите пароль приложения iCloud");
  } else {
    _error.reset();
    _tasks.start([self = QPointer(this), connect = _connect, appleId, password]() -> QCoro::Task<> {
      const bool ok = co_await connect(appleId, password);
      if (ok && self) self->_password->setText(QString());
    });
  }
  _sync();
}

AppleCalendarsSection::AppleCalendarsSection(const Json& calendars, const std::optional<QString>& error,
                                             QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("apple-calendars"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const bool any = calendars.is_array() && !calendars.empty();
  if (!error && !any) {
    hide();
    return;
  }
  column->addWidget(appSectionTitle(QStringLiteral("Найденные календари"), this));
  if (error) {
    auto* e = new KitLabel(*error, AppText::caption(), AppTokens::of(this).red, 0, this);
    e->setObjectName(QStringLiteral("apple-calendars-error"));
    column->addWidget(e);
  }
  if (!any) return;
  QList<QWidget*> rows;
  for (const Json& c : calendars) {
    if (!c.is_object()) continue;
    QString name = jsonMemberText(c, "name");
    if (name.isEmpty()) name = jsonMemberText(c, "id");
    QString key = jsonMemberText(c, "id");
    if (key.isEmpty()) key = jsonMemberText(c, "name");
    AppRow::Options o;
    o.title = name;
    o.icon = QStringLiteral("calendar");
    auto* row = new AppRow(o);
    row->setObjectName(QStringLiteral("apple-calendar-") + key);
    rows.append(row);
  }
  column->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, this));
}

}  // namespace integrations
