// The profile tab of the user profile page: the access summary and the
// actions on the account itself.

#include <QLineEdit>
#include <algorithm>
#include <tuple>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "admin/account_views.h"
#include "admin/admin_api.h"
#include "admin/admin_rules.h"
#include "admin/profile_parts.h"
#include "admin/user_profile_page.h"
#include "api/api.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace admin {

namespace {

int grantsOfKind(const QList<Json>& grants, const char* kind) {
  int n = 0;
  for (const Json& g : grants)
    if (textOf(g, "kind") == QLatin1String(kind)) ++n;
  return n;
}

AppRow* row(AppRow::Options o, const QString& name, QWidget* parent) {
  auto* r = new AppRow(std::move(o), parent);
  r->setObjectName(name);
  return r;
}

}  // namespace

void UserProfilePage::_buildAccountTab(QVBoxLayout* top) {
  _buildAccessSummary(top);
  _buildAppSwitches(top);
  _buildSecurity(top);
  if (!isAdminUser()) _buildAssistantSwitch(top);
}

// Access summary; its rows only switch tabs, also while busy.
void UserProfilePage::_buildAccessSummary(QVBoxLayout* top) {
  QWidget* host = _tabTop;
  top->addWidget(appSectionTitle(QStringLiteral("Сводка доступа"), host));
  AppRow::Options models;
  models.title = QStringLiteral("Модели ИИ");
  models.icon = QStringLiteral("sparkles");
  models.value = !_policySupported ? QStringLiteral("—")
                 : _modelsRestricted
                     ? QString::number(_selectedValidModelCount()) + QStringLiteral(" из ") +
                           QString::number(_models.size())
                     : QStringLiteral("По общим правам");
  models.chevron = true;
  models.onTap = [this] {
    _tab = UserProfileTab::models;
    _refresh();
  };
  AppRow::Options machines;
  machines.title = QStringLiteral("Машины и серверы");
  machines.icon = QStringLiteral("server");
  const int devices = grantsOfKind(_grants, "device");
  machines.value = devices > 0 ? QStringLiteral("Выдано: ") + QString::number(devices) : QStringLiteral("Только свои");
  machines.chevron = true;
  machines.onTap = [this] {
    _tab = UserProfileTab::machines;
    _refresh();
  };
  AppRow::Options tools;
  tools.title = QStringLiteral("Инструменты, MCP и навыки");
  tools.icon = QStringLiteral("wrench");
  int limited = 0;
  for (const Json& g : _toolGroups)
    if (disabledCountInGroup(g, _disabledTools) > 0) ++limited;
  QStringList toolParts;
  toolParts << (limited == 0 ? QStringLiteral("Все встроенные включены")
                             : QStringLiteral("Ограничено групп: ") + QString::number(limited));
  if (const int n = grantsOfKind(_grants, "mcp")) toolParts << QStringLiteral("MCP: ") + QString::number(n);
  if (const int n = grantsOfKind(_grants, "skill")) toolParts << QStringLiteral("Навыки: ") + QString::number(n);
  tools.subtitle = toolParts.join(QStringLiteral(" · "));
  tools.chevron = true;
  tools.onTap = [this] {
    _tab = UserProfileTab::tools;
    _refresh();
  };
  top->addWidget(new AppGroup({row(models, QStringLiteral("summary-models"), host),
                               row(machines, QStringLiteral("summary-machines"), host),
                               row(tools, QStringLiteral("summary-tools"), host)},
                              QMargins(16, 0, 16, 0), false, 14, host));
}

void UserProfilePage::_buildAppSwitches(QVBoxLayout* top) {
  QWidget* host = _tabTop;
  const bool busy = _busy;
  top->addWidget(appSectionTitle(QStringLiteral("Приложения"), host));
  const QStringList apps = appsOf(_user);
  QList<QWidget*> appRows;
  for (const auto& [id, label, subtitle] :
       {std::tuple{QStringLiteral("velmora"), QStringLiteral("Velmora"), QStringLiteral("Чаты, проекты, модели и инструменты")},
        std::tuple{QStringLiteral("ostrel"), QStringLiteral("Острель"), QStringLiteral("Отдельное приложение AI Острель")}}) {
    AppRow::Options o;
    o.title = label;
    o.subtitle = subtitle;
    o.switchValue = apps.contains(id);
    if (!busy) {
      const QString app = id;
      o.onSwitch = [this, app](bool on) {
        auto t = toggleApp(app, on);
        Q_UNUSED(t);
      };
    }
    appRows << row(o, QStringLiteral("app-switch-") + id, host);
  }
  top->addWidget(new AppGroup(appRows, QMargins(16, 0, 16, 0), false, 14, host));
  top->addWidget(appGroupFooter(QStringLiteral("Изменение приложений отзывает текущие входы пользователя."), host));
}

// Security and the account; the actions are off while busy.
void UserProfilePage::_buildSecurity(QVBoxLayout* top) {
  QWidget* host = _tabTop;
  const auto act = [this, busy = _busy](std::function<QCoro::Task<>()> f) -> std::function<void()> {
    if (busy) return {};
    return [f] {
      auto t = f();
      Q_UNUSED(t);
    };
  };
  top->addWidget(appSectionTitle(QStringLiteral("Безопасность и аккаунт"), host));
  QList<QWidget*> rows;
  AppRow::Options renameRow;
  renameRow.title = QStringLiteral("Изменить имя");
  renameRow.icon = QStringLiteral("pencil");
  renameRow.value = textOf(_user, "display_name");
  renameRow.chevron = true;
  renameRow.onTap = act([this] { return rename(); });
  rows << row(renameRow, QStringLiteral("profile-action-rename"), host);
  AppRow::Options password;
  password.title = QStringLiteral("Сбросить пароль");
  password.icon = QStringLiteral("key-round");
  password.subtitle = QStringLiteral("Выдаст новый одноразовый пароль и завершит все входы");
  password.chevron = true;
  password.onTap = act([this] { return resetPassword(); });
  rows << row(password, QStringLiteral("profile-action-password"), host);
  if (const std::optional<qint64> keys = countOf(_user, "passkeys_count"); keys && *keys > 0) {
    const qint64 n = *keys;
    {
      AppRow::Options passkeys;
      passkeys.title = QStringLiteral("Сбросить ключи Passkey");
      passkeys.icon = QStringLiteral("smartphone");
      passkeys.subtitle = QStringLiteral("Ключей у пользователя: ") + QString::number(n) +
                          QStringLiteral(". Нужно, если телефон потерян");
      passkeys.chevron = true;
      passkeys.onTap = act([this] { return resetPasskeys(); });
      rows << row(passkeys, QStringLiteral("profile-action-reset-passkeys"), host);
    }
  }
  AppRow::Options sessions;
  sessions.title = QStringLiteral("Завершить все сессии");
  sessions.icon = QStringLiteral("log-out");
  const std::optional<qint64> live = countOf(_user, "active_sessions");
  sessions.subtitle = live ? QStringLiteral("Активных сессий сейчас: ") + QString::number(*live)
                           : QStringLiteral("Выйти на всех устройствах без сброса пароля");
  sessions.onTap = act([this] { return revokeSessions(); });
  rows << row(sessions, QStringLiteral("profile-action-revoke-sessions"), host);
  AppRow::Options active;
  const bool on = isActive(_user);
  active.title = on ? QStringLiteral("Отключить аккаунт") : QStringLiteral("Включить аккаунт");
  active.subtitle = on ? QStringLiteral("Отзовёт входы, данные сохранятся") : QStringLiteral("Разрешит снова войти");
  active.icon = QStringLiteral("shield");
  active.danger = on;
  active.onTap = act([this] { return toggleActive(); });
  rows << row(active, QStringLiteral("profile-action-toggle-active"), host);
  AppRow::Options service;
  service.title = QStringLiteral("Убрать в служебные");
  service.icon = QStringLiteral("eye-off");
  service.subtitle = QStringLiteral("Скроет из списка пользователей и диалога шаринга");
  service.onTap = act([this] { return markService(); });
  rows << row(service, QStringLiteral("profile-action-service"), host);
  top->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, host));
}

void UserProfilePage::_buildAssistantSwitch(QVBoxLayout* top) {
  QWidget* host = _tabTop;
  top->addWidget(appSectionTitle(QStringLiteral("Помощник"), host));
  AppRow::Options assistant;
  assistant.title = QStringLiteral("Помощник");
  assistant.subtitle = QStringLiteral("Личный помощник 24/7: почта, календарь, поручения и наблюдения");
  assistant.switchValue = jsonTrue(_user, "assistant_allowed");
  if (!_busy)
    assistant.onSwitch = [this](bool want) {
      auto t = toggleAssistant(want);
      Q_UNUSED(t);
    };
  top->addWidget(new AppGroup({row(assistant, QStringLiteral("assistant-allowed-switch"), host)},
                              QMargins(16, 0, 16, 0), false, 14, host));
}

// ---- Actions --------------------------------------------------------------

QCoro::Task<> UserProfilePage::toggleApp(QString app, bool on) {
  QPointer<UserProfilePage> self(this);
  QStringList set = appsOf(_user);
  set.removeDuplicates();
  if (on) {
    if (!set.contains(app)) set << app;
  } else {
    set.removeAll(app);
  }
  if (set.isEmpty()) {
    _error = QStringLiteral("У пользователя должно остаться хотя бы одно приложение.");
    _refresh();
    co_return;
  }
  if (jsonTrue(_user, "password_change_required") && !set.contains(QStringLiteral("velmora"))) {
    _error = QStringLiteral("Пока временный пароль не сменён, оставьте доступ к Velmora.");
    _refresh();
    co_return;
  }
  const QString label = app == QLatin1String("velmora") ? QStringLiteral("Velmora") : QStringLiteral("Острель");
  auto ask = AppDialog::confirm(this,
                                QStringLiteral("Изменение списка приложений отзовёт текущие входы и токены устройств пользователя."),
                                QStringLiteral("Применить"), (on ? QStringLiteral("Открыть ") : QStringLiteral("Закрыть ")) + label + u'?',
                                QStringLiteral("Отмена"), !on);
  const bool yes = co_await std::move(ask);
  if (!self || !yes) co_return;
  std::sort(set.begin(), set.end());
  Json list = Json::array();
  for (const QString& a : set) list.push_back(a.toStdString());
  auto call = mutate(QStringLiteral("PATCH"), AdminApi::userPath(userId()), Json{{"apps", list}},
                     QStringLiteral("Приложения обновлены"));
  co_await std::move(call);
}

QCoro::Task<> UserProfilePage::toggleAssistant(bool on) {
  QPointer<UserProfilePage> self(this);
  if (!on) {
    auto ask = AppDialog::confirm(
        this,
        QStringLiteral("Поручения пользователя остановятся, помощник перестанет работать в фоне. Настройки сохранятся."),
        QStringLiteral("Выключить"), QStringLiteral("Выключить помощника?"), QStringLiteral("Отмена"), true);
    const bool yes = co_await std::move(ask);
    if (!self || !yes) co_return;
  }
  auto call = mutate(QStringLiteral("PUT"), AdminApi::userPath(userId(), QStringLiteral("/assistant")),
                     Json{{"allowed", on}}, on ? QStringLiteral("Помощник включён") : QStringLiteral("Помощник выключен"));
  co_await std::move(call);
}

QCoro::Task<> UserProfilePage::toggleActive() {
  QPointer<UserProfilePage> self(this);
  const bool active = isActive(_user);
  auto ask = active ? AppDialog::confirm(this,
                                         QStringLiteral("Входы и токены устройств будут отозваны, активная работа "
                                                        "остановлена. Личные данные сохранятся."),
                                         QStringLiteral("Отключить"), QStringLiteral("Отключить аккаунт?"),
                                         QStringLiteral("Отмена"), true)
                    : AppDialog::confirm(this,
                                         QStringLiteral("Пользователь сможет снова войти. Прежние отозванные сессии "
                                                        "не восстановятся."),
                                         QStringLiteral("Включить"), QStringLiteral("Включить аккаунт?"),
                                         QStringLiteral("Отмена"), false);
  const bool yes = co_await std::move(ask);
  if (!self || !yes) co_return;
  auto call = mutate(QStringLiteral("PATCH"), AdminApi::userPath(userId()), Json{{"active", !active}},
                     active ? QStringLiteral("Аккаунт отключён") : QStringLiteral("Аккаунт включён"));
  co_await std::move(call);
}

QCoro::Task<> UserProfilePage::revokeSessions() {
  QPointer<UserProfilePage> self(this);
  auto ask = AppDialog::confirm(this,
                                QStringLiteral("Пользователь выйдет на всех устройствах и агентах. Пароль и аккаунт "
                                               "останутся активны."),
                                QStringLiteral("Завершить"), QStringLiteral("Завершить все сессии?"),
                                QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  if (!self || !yes) co_return;
  auto call = mutate(QStringLiteral("POST"), AdminApi::userPath(userId(), QStringLiteral("/revoke-sessions")),
                     Json::object(), QStringLiteral("Все сессии пользователя завершены"));
  co_await std::move(call);
}

QCoro::Task<> UserProfilePage::resetPasskeys() {
  QPointer<UserProfilePage> self(this);
  auto ask = AppDialog::confirm(this,
                                QStringLiteral("Все ключи Passkey пользователя будут удалены. Войти можно будет без "
                                               "второго фактора Passkey, пока он не привяжет новый."),
                                QStringLiteral("Сбросить"), QStringLiteral("Сбросить ключи Passkey?"),
                                QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  if (!self || !yes) co_return;
  auto call = mutate(QStringLiteral("POST"), AdminApi::userPath(userId(), QStringLiteral("/reset-passkeys")),
                     Json::object(), QStringLiteral("Ключи Passkey сброшены"));
  co_await std::move(call);
}

QCoro::Task<> UserProfilePage::resetPassword() {
  QPointer<UserProfilePage> self(this);
  if (!appsOf(_user).contains(QStringLiteral("velmora"))) {
    _error = QStringLiteral("Для смены пароля через этот клиент сначала включите Velmora в «Приложениях».");
    _refresh();
    co_return;
  }
  auto ask = AppDialog::confirm(this,
                                QStringLiteral("Все входы и токены устройств этого пользователя будут отозваны. Вы "
                                               "получите новый временный пароль."),
                                QStringLiteral("Сбросить"), QStringLiteral("Сбросить пароль?"),
                                QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  if (!self || !yes || _busy) co_return;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  // The new password exists only in this answer: it is shown as soon as it
  // comes, and the reload follows once the dialog is closed.
  _busy = true;
  _error.reset();
  _notice.reset();
  _refresh();
  Json answer;
  std::exception_ptr failure;
  try {
    auto call = api->call(QStringLiteral("POST"), AdminApi::userPath(userId(), QStringLiteral("/password")),
                          Json::object());
    answer = co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _error = humanError(failure);
    _busy = false;
    _refresh();
    co_return;
  }
  _changed = true;
  Json a = answer.is_object() ? answer : Json::object();
  if (jsonIsMap(a, "user")) _mergeUser(a["user"]);
  _refresh();
  auto shown = showUserCredentialsDialog(this, a, api->server);
  co_await std::move(shown);
  if (!self) co_return;
  auto reload = load(true);
  co_await std::move(reload);
  if (!self) co_return;
  _busy = false;
  _refresh();
}

QCoro::Task<> UserProfilePage::rename() {
  QPointer<UserProfilePage> self(this);
  const QString current = textOf(_user, "display_name");
  auto text = std::make_shared<QString>(current);
  AppModalBuilder build = [text](AppModalHost* modal) -> QWidget* {
    QPointer<AppModalHost> host(modal);
    const AppTokens& t = AppTokens::of(modal);
    QVBoxLayout* col = nullptr;
    QWidget* content = parts::column(modal, &col);
    auto* error = new KitLabel(QString(), AppText::caption(), t.red, 0, content);
    error->setObjectName(QStringLiteral("profile-rename-error"));
    QPointer<KitLabel> errorLabel(error);
    const auto submit = [host, text, errorLabel] {
      const QString name = jsTrim(*text);
      if (nameLengthValid(name)) {
        if (host && !host->closing()) host->close(name);
        return;
      }
      if (!errorLabel) return;
      errorLabel->setText(QStringLiteral("Имя: от 1 до 100 знаков."));
      errorLabel->parentWidget()->show();
    };
    AppTextField::Options o;
    o.label = QStringLiteral("Отображаемое имя");
    o.maxLines = 1;
    o.autofocus = true;
    o.onSubmitted = [submit](const QString&) { submit(); };
    o.onChanged = [text](const QString& s) { *text = s; };
    auto* field = new AppTextField(o, content);
    field->setObjectName(QStringLiteral("profile-rename-input"));
    field->setText(*text);
    col->addWidget(field);
    QWidget* errorBox = parts::padded(error, QMargins(0, 8, 0, 0), content);
    errorBox->hide();
    col->addWidget(errorBox);
    AppDialog::Options d;
    d.title = QStringLiteral("Изменить имя");
    d.content = content;
    d.actions = {parts::button(QStringLiteral("Отмена"), [host] {
                   if (host && !host->closing()) host->dismiss();
                 }, AppButtonKind::text, AppButtonSize::lg, QStringLiteral("profile-rename-cancel"), modal),
                 parts::button(QStringLiteral("Сохранить"), submit, AppButtonKind::primary, AppButtonSize::lg,
                               QStringLiteral("profile-rename-save"), modal)};
    d.width = 400;
    auto* dialog = new AppDialog(std::move(d), modal);
    dialog->setObjectName(QStringLiteral("profile-rename-dialog"));
    return dialog;
  };
  auto asked = showAppDialog<QString>(this, std::move(build));
  const std::optional<QString> name = co_await std::move(asked);
  if (!self || !name || *name == textOf(_user, "display_name")) co_return;
  auto call = mutate(QStringLiteral("PATCH"), AdminApi::userPath(userId()), Json{{"display_name", name->toStdString()}},
                     QStringLiteral("Имя обновлено"));
  co_await std::move(call);
}

QCoro::Task<> UserProfilePage::markService() {
  QPointer<UserProfilePage> self(this);
  auto ask = AppDialog::confirm(this,
                                QStringLiteral("Аккаунт «") + textOf(_user, "username") +
                                    QStringLiteral("» исчезнет из списка пользователей и диалога шаринга. Сам аккаунт "
                                                   "не удаляется; вернуть его можно командой kavri user set-service."),
                                QStringLiteral("Убрать в служебные"), QStringLiteral("Убрать в служебные?"),
                                QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  if (!self || !yes) co_return;
  auto call = mutate(QStringLiteral("PATCH"), AdminApi::userPath(userId()), Json{{"service", true}});
  const std::optional<Json> done = co_await std::move(call);
  if (!self || !done) co_return;
  auto closing = _close(true);
  co_await std::move(closing);
}

}  // namespace admin
