#include "codehost/gitlab_pages.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "codehost/code_host_kit.h"
#include "codehost/code_host_labels.h"
#include "codehost/github_screen.h"
#include "codehost/pull_refresh.h"
#include "core/failure_kind.h"
#include "platform/async.h"
#include "settings_kit/page_stack.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace codehost {

namespace {
void clearLayout(QLayout* l, QWidget* keep = nullptr) {
  while (QLayoutItem* item = l->takeAt(0)) {
    if (QWidget* w = item->widget(); w && w != keep) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) clearLayout(inner, keep);
    delete item;
  }
}

AppIconButton* actionButton(const QString& icon, const QString& tip, const QString& key) {
  auto* b = new AppIconButton(icon, {}, tip);
  b->setObjectName(key);
  return b;
}
}  // namespace

// ---- GitlabScreen ----

GitlabScreen::GitlabScreen(SessionFace session, QWidget* parent)
    : settings::SubScreen(QStringLiteral("GitLab"), new PageFill,
                          {actionButton(QStringLiteral("refresh-cw"), QStringLiteral("Обновить"),
                                        QStringLiteral("gitlab-screen-refresh")),
                           actionButton(QStringLiteral("settings"), QStringLiteral("Настройки GitLab"),
                                        QStringLiteral("gitlab-screen-settings"))},
                          nullptr, parent),
      _session(std::move(session)) {
  setObjectName(QStringLiteral("gitlab-screen"));
  findChild<AppIconButton*>(QStringLiteral("gitlab-screen-settings"))->setOnPressed([this] { _settingsPage(); });
  findChild<AppIconButton*>(QStringLiteral("gitlab-screen-refresh"))->setOnPressed([this] {
    if (_loading) return;
    _loading = true;
    _rebuild();
    _tasks.start([this] { return load(); });
  });
  _page = new QVBoxLayout(body());
  _page->setContentsMargins(0, 0, 0, 0);
  _rebuild();
  _tasks.start([this] { return load(); });
}

QCoro::Task<> GitlabScreen::load() {
  const quint64 gen = ++_generation;
  QPointer<GitlabScreen> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  GlSettings settings = co_await GitlabCache::of(api).settings(api, true);
  if (!self || _generation != gen) co_return;
  _settings = settings;
  if (settings.configured) {
    try {
      const Json answer = co_await gitlabOverview(api);
      if (!self || _generation != gen) co_return;
      const Json* e = jsonFind(answer, "error");
      if (e && !e->is_null()) {
        _overview.reset();
        _error = jsonTextForm(*e).left(500);
      } else {
        _overview = answer;
        _error.reset();
      }
    } catch (...) {
      const QString why = toolsError(std::current_exception());
      if (!self || _generation != gen) co_return;
      _error = failureLine(FailureKind::loadFailed, why);
    }
  }
  _loading = false;
  if (_list) _list->finish();
  _rebuild();
}

void GitlabScreen::_settingsPage() {
  auto* page = new GitlabSettingsPage(_session);
  pushPage(this, page);
  QPointer<GitlabScreen> self(this);
  _tasks.start([&] { return [](QPointer<GitlabScreen> self, QWidget* page) -> QCoro::Task<> {
    co_await settings::untilPopped(page);
    if (!self) co_return;
    self->_loading = true;
    self->_rebuild();
    co_await self->load();
  }(self, page); });
}

void GitlabScreen::_rebuild() {
  findChild<AppIconButton*>(QStringLiteral("gitlab-screen-refresh"))->setEnabled(!_loading);
  const bool listed = !_loading && _settings && _settings->configured;
  if (!listed && _list) {
    _list->setParent(nullptr);
    _list->deleteLater();
    _list = nullptr;
  }
  clearLayout(_page, _list);
  if (_loading) {
    _page->addWidget(new settings::ListSkeleton(4, body()));
    _page->addStretch(1);
    return;
  }
  if (!listed) {
    auto* setup = new AppButton(QStringLiteral("Настроить GitLab"), [this] { _settingsPage(); },
                                AppButtonKind::primary, AppButtonSize::lg);
    setup->setObjectName(QStringLiteral("gitlab-setup"));
    _page->addWidget(emptyHint(QStringLiteral("gitlab-connect-hint"), QStringLiteral("Подключите GitLab"),
                               QStringLiteral("Здесь будут ваши открытые MR и конвейеры main. Нужен адрес GitLab и "
                                              "токен из «Ключей и паролей»."),
                               setup, body()));
    _page->addStretch(1);
    return;
  }
  if (!_list) {
    _list = new PullRefresh(body());
    _list->onRefresh = [this] { _tasks.start([this] { return load(); }); };
  }
  _page->addWidget(_list, 1);
  QVBoxLayout* column = _list->column();
  clearLayout(column);
  QWidget* host = column->parentWidget();
  if (_error) column->addWidget(new settings::LoadError(*_error, [this] { _tasks.start([this] { return load(); }); }, host));
  const Json overview = _overview.value_or(Json::object());
  fillCodeHostList(
      column, gitlabScreenRows(overview, *_settings, _error.has_value()),
      [session = _session](const QString& url) { openOutside(session, url); }, true);
  column->addSpacing(24);
  column->addStretch(1);
}

// ---- GitlabSettingsPage ----

GitlabSettingsPage::GitlabSettingsPage(SessionFace session, QWidget* parent)
    : settings::SubScreen(QStringLiteral("GitLab"), new PageFill, {}, nullptr, parent), _session(std::move(session)) {
  setObjectName(QStringLiteral("gitlab-settings"));
  _column = scrollColumn(body(), 8);
  _rebuild();
  _tasks.start([this] { return load(); });
}

GitlabSettingsPage::~GitlabSettingsPage() { _address.clear(); }

void GitlabSettingsPage::setAddress(const QString& text) { _address = text; }

QCoro::Task<> GitlabSettingsPage::load() {
  QPointer<GitlabSettingsPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    GlSettings got = co_await gitlabSettings(api);
    if (!self) co_return;
    _settings = got;
    _address = got.baseUrl.value_or(got.defaultUrl);
    _entry = got.vaultName;
    _loadFailed = false;
  } catch (...) {
    const QString why = toolsError(std::current_exception());
    if (!self) co_return;
    _loadFailed = true;
    _error = failureLine(FailureKind::loadFailed, why);
  }
  _rebuild();
}

QCoro::Task<> GitlabSettingsPage::save() {
  if (!_entry || _entry->isEmpty()) {
    _error = QStringLiteral("Выберите запись с токеном GitLab");
    _rebuild();
    co_return;
  }
  if (_busy) co_return;
  QPointer<GitlabSettingsPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _busy = true;
  _error.reset();
  _rebuild();
  try {
    GlSettings got = co_await gitlabSave(api, _address.trimmed(), *_entry);
    if (!self) co_return;
    _settings = got;
    GitlabCache::of(api).forget();
    if (got.baseUrl) _address = *got.baseUrl;
    _session.say(QStringLiteral("GitLab подключён"));
  } catch (...) {
    const QString why = toolsError(std::current_exception());
    if (!self) co_return;
    _error = QStringLiteral("Не вышло. ") + why;
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> GitlabSettingsPage::forget() {
  QPointer<GitlabSettingsPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  auto asking = _ask(this, QStringLiteral("Отключить GitLab?"), QStringLiteral("Токен останется в «Ключах и паролях»."),
                     QStringLiteral("Отключить"));
  const bool sure = co_await std::move(asking);
  if (!sure || !self) co_return;
  try {
    co_await gitlabForget(api);
    GitlabCache::of(api).forget();
    if (!self) co_return;
    co_await load();
  } catch (...) {
    const QString why = toolsError(std::current_exception());
    if (!self) co_return;
    _error = QStringLiteral("Не вышло. ") + why;
    _rebuild();
  }
}

void GitlabSettingsPage::_rebuild() {
  clearLayout(_column);
  QWidget* host = _column->parentWidget();
  const AppTokens& t = AppTokens::of(this);
  if (!_settings && !_loadFailed) {
    _column->addWidget(new settings::ListSkeleton(3, host));
    _column->addStretch(1);
    return;
  }
  const bool connected = _settings && _settings->configured;
  _column->addWidget(new KitLabel(QStringLiteral("Карточки статуса под ссылками на MR, конвейеры, задачи и коммиты "
                                                 "вашего GitLab. Токен читает только сервер — в приложение он не "
                                                 "попадает."),
                                  AppText::body(), t.text2, 0, host));
  AppTextField::Options o;
  o.label = QStringLiteral("Адрес GitLab");
  o.hint = _settings ? _settings->defaultUrl : QString::fromLatin1(kDefaultGitlabUrl);
  o.mono = true;
  o.onChanged = [this](const QString& s) { _address = s; };
  auto* address = new AppTextField(o, host);
  address->setObjectName(QStringLiteral("gitlab-url"));
  address->setText(_address);
  if (address->lineEdit()) address->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  _column->addWidget(address);
  _column->addWidget(new settings::FieldLabel(QStringLiteral("Токен (запись хранилища)"), nullptr, host));
  QPointer<GitlabSettingsPage> self(this);
  auto* picker = new KeyPicker(_session.api(), _entry, [self](std::optional<QString> name) {
    if (!self) return;
    self->_entry = name.value_or(QString());
    self->_rebuild();
  }, QStringLiteral("gitlab_token"), host);
  picker->setObjectName(QStringLiteral("gitlab-key"));
  _column->addWidget(picker);
  _column->addWidget(new KitLabel(QStringLiteral("Personal Access Token с правом read_api."), AppText::caption(), t.text3,
                                  0, host));
  if (_error) {
    auto* e = new KitLabel(*_error, AppText::caption(), t.red, 0, host);
    e->setObjectName(QStringLiteral("gitlab-error"));
    _column->addWidget(e);
  }
  auto* go = new AppButton(connected ? QStringLiteral("Сохранить") : QStringLiteral("Подключить"),
                           [this] { platform::outliving([&] { return save(); }); }, AppButtonKind::primary, AppButtonSize::lg, host);
  go->setObjectName(QStringLiteral("gitlab-save"));
  go->setExpand(true);
  go->setBusy(_busy);
  go->setEnabled(!_busy);
  _column->addSpacing(8);
  _column->addWidget(go);
  if (connected) {
    auto* screen = new AppButton(QStringLiteral("Статусы GitLab"), [this] { pushPage(this, new GitlabScreen(_session)); },
                                 AppButtonKind::secondary, AppButtonSize::lg, host);
    screen->setObjectName(QStringLiteral("gitlab-open-screen"));
    screen->setExpand(true);
    _column->addWidget(screen);
    auto* off = new AppButton(QStringLiteral("Отключить"), [this] { platform::outliving([&] { return forget(); }); },
                              AppButtonKind::secondary, AppButtonSize::lg, host);
    off->setObjectName(QStringLiteral("gitlab-forget"));
    off->setExpand(true);
    _column->addWidget(off);
  }
  _column->addStretch(1);
}

}  // namespace codehost
