#include "admin/users_access_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "admin/account_views.h"
#include "admin/admin_api.h"
#include "admin/admin_rules.h"
#include "admin/profile_parts.h"
#include "admin/usage_views.h"
#include "api/api.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace admin {

using settings::StatusPill;
using settings::Tone;

namespace {

// Narrow windows put the add button on its own line.
constexpr int kWideFrom = 600;

}  // namespace

Json NewAccountRequest::body() const {
  Json apps = Json::array({"velmora"});
  if (ostrel) apps.push_back("ostrel");
  return Json{{"username", username.toStdString()}, {"display_name", displayName.toStdString()}, {"apps", apps}};
}

UsersAccessPage::UsersAccessPage(SessionFace session, QWidget* parent)
    : QWidget(parent), _session(session), _admin(isAdmin(_session.me())) {
  setObjectName(QStringLiteral("users-access-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  const AppTokens& t = AppTokens::of(this);
  if (!_admin) {
    outer->addWidget(new KitLabel(QStringLiteral("Этот раздел доступен только администратору."), AppText::body(), t.text2, 0, this));
    outer->addStretch(1);
    return;
  }
  auto* body = new settings::PageBody({}, this);
  outer->addWidget(body);
  QVBoxLayout* l = nullptr;
  _head = parts::column(body, &l);
  body->add(_head);
  _top = parts::column(body, &l);
  body->add(_top);
  _search = new AppSearchField(QStringLiteral("Поиск по имени или логину"), [this](const QString&) { _refreshList(); },
                               false, body);
  _search->setObjectName(QStringLiteral("users-search"));
  _searchBox = parts::padded(_search, QMargins(0, 12, 0, 0), body);
  body->add(_searchBox);
  _list = parts::column(body, &l);
  body->add(_list);

  if (const std::optional<Json> cached = PageCache::peek(_session.api().get(), AdminApi::usersPath())) {
    QList<Json> kept;
    if (cached->is_array())
      for (const Json& e : *cached)
        if (e.is_object()) kept.append(e);
    _users = kept;
  }
  _wasWide = _wide();
  _refresh();
  auto first = load();
  Q_UNUSED(first);
}

bool UsersAccessPage::_wide() const {
  const QWidget* w = window();
  return (w ? w->width() : width()) >= kWideFrom;
}

void UsersAccessPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_admin && _wide() != _wasWide) {
    _wasWide = _wide();
    _refresh();
  }
}

void UsersAccessPage::setSection(Section section) {
  _section = section;
  _refresh();
}

QCoro::Task<> UsersAccessPage::load() {
  QPointer<UsersAccessPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto get = AdminApi::users(api);
    QList<Json> list = co_await std::move(get);
    if (!self) co_return;
    Json kept = Json::array();
    for (const Json& u : list) kept.push_back(u);
    PageCache::put(api.get(), AdminApi::usersPath(), std::move(kept));
    _users = std::move(list);
    _error.reset();
  } catch (...) {
    if (!self) co_return;
    _error = humanError(std::current_exception());
  }
  _refresh();
}

void UsersAccessPage::_refresh() {
  if (!_admin) return;
  const AppTokens& t = AppTokens::of(this);
  const bool wide = _wide();
  const auto addButton = [this, wide] {
    auto* add = parts::button(QStringLiteral("Добавить пользователя"),
                              _creating || !_users ? std::function<void()>() : [this] {
                                auto c = create();
                                Q_UNUSED(c);
                              },
                              AppButtonKind::primary, wide ? AppButtonSize::md : AppButtonSize::lg,
                              QStringLiteral("add-user-btn"), nullptr);
    add->setIcon(QStringLiteral("user-plus"));
    return add;
  };

  QLayout* head = _head->layout();
  parts::clear(head);
  head->addWidget(new settings::PageHead(
      QStringLiteral("Пользователи и доступы"),
      QStringLiteral("Нажмите на пользователя, чтобы открыть его профиль и настроить модели, машины и инструменты. "
                     "Личные проекты, чаты, память и ключи каждого пользователя изолированы."),
      wide && _section == Section::users ? addButton() : nullptr, _head));
  auto* seg = new AppSegmented({{QVariant(0), QStringLiteral("Пользователи"), {}}, {QVariant(1), QStringLiteral("Статистика"), {}}},
                               QVariant(_section == Section::users ? 0 : 1),
                               [this](const QVariant& v) { setSection(v.toInt() == 0 ? Section::users : Section::stats); },
                               _head);
  seg->setObjectName(QStringLiteral("users-section-tabs"));
  head->addWidget(parts::padded(seg, QMargins(0, 12, 0, 12), _head));

  QLayout* top = _top->layout();
  if (_section == Section::stats) {
    // The statistics keep their period, scope and search across reloads of the users.
    if (!_stats) {
      parts::clear(top);
      _stats = new AdminUsageOverview(_session, [this](const Json& entry) {
        auto o = openUserFromStats(entry);
        Q_UNUSED(o);
      }, _top);
      top->addWidget(_stats);
      static_cast<QVBoxLayout*>(top)->addSpacing(24);
    }
    _searchBox->hide();
    parts::clear(_list->layout());
    return;
  }
  parts::clear(top);
  _stats = nullptr;
  if (!wide) {
    QWidget* b = addButton();
    static_cast<AppButton*>(b)->setExpand(true);
    top->addWidget(b);
  }
  if (_error && _users) {
    auto* line = new KitLabel(*_error, AppText::body(), t.red, 0, _top);
    line->setObjectName(QStringLiteral("users-error"));
    top->addWidget(parts::padded(line, QMargins(0, 8, 0, 0), _top));
  } else if (_error) {
    auto* err = new settings::LoadError(*_error, [this] {
      auto l = load();
      Q_UNUSED(l);
    }, _top);
    err->setObjectName(QStringLiteral("users-load-error"));
    top->addWidget(err);
  } else if (!_users) {
    top->addWidget(new settings::ListSkeleton(4, _top));
  }
  _refreshList();
}

void UsersAccessPage::_refreshList() {
  QLayout* list = _list->layout();
  parts::clear(list);
  if (!_users || _section != Section::users) {
    _searchBox->hide();
    return;
  }
  const AppTokens& t = AppTokens::of(this);
  const QString query = _search->lineEdit()->text();
  const UserGroups g = groupUsers(*_users, query);
  _searchBox->setVisible(g.searchShown);
  const QString q = g.searchShown ? query : QString();
  const UserGroups shown = groupUsers(*_users, q);
  list->addWidget(appSectionTitle(QStringLiteral("Пользователи · ") + QString::number(shown.active.size()), _list));
  if (shown.active.isEmpty()) {
    const QString trimmed = jsTrim(q);
    auto* empty = new KitLabel(trimmed.isEmpty()
                                   ? QStringLiteral("Пользователей пока нет. Нажмите «Добавить пользователя», чтобы "
                                                    "выдать первый вход.")
                                   : QStringLiteral("Никого не найдено по запросу «") + trimmed + QStringLiteral("»."),
                               AppText::body(), t.text3, 0, _list);
    empty->setObjectName(QStringLiteral("users-empty"));
    list->addWidget(parts::padded(empty, QMargins(20, 4, 20, 4), _list));
  } else {
    QList<QWidget*> rows;
    for (const Json& u : shown.active) rows << _userRow(u);
    list->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, _list));
  }
  if (!shown.disabled.isEmpty()) {
    auto* toggle = new Pressable(_list);
    toggle->setObjectName(QStringLiteral("toggle-disabled-users"));
    toggle->setOnTap([this] {
      _showDisabled = !_showDisabled;
      _refreshList();
    });
    auto* row = new QHBoxLayout(toggle);
    row->setContentsMargins(20, 14, 20, 6);
    row->setSpacing(6);
    auto* chevron = new LucideIcon(_showDisabled ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"), 16, toggle);
    chevron->setColor(t.text3);
    row->addWidget(chevron);
    row->addWidget(new KitLabel(QStringLiteral("Отключённые (") + QString::number(shown.disabled.size()) + u')',
                                AppText::group(), t.text3, 1, toggle), 1);
    list->addWidget(toggle);
    if (_showDisabled || !jsTrim(q).isEmpty()) {
      QList<QWidget*> rows;
      for (const Json& u : shown.disabled) rows << _userRow(u);
      auto* group = new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, _list);
      group->setObjectName(QStringLiteral("disabled-users"));
      list->addWidget(group);
    }
  }
  if (!shown.admins.isEmpty()) {
    list->addWidget(appSectionTitle(QStringLiteral("Администратор"), _list));
    QList<QWidget*> rows;
    for (const Json& u : shown.admins) rows << _userRow(u);
    list->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, _list));
  }
  auto* refresh = parts::button(QStringLiteral("Обновить список"), _creating ? std::function<void()>() : [this] {
    auto l = load();
    Q_UNUSED(l);
  }, AppButtonKind::text, AppButtonSize::sm, QStringLiteral("refresh-users-btn"), _list);
  refresh->setIcon(QStringLiteral("refresh-cw"));
  list->addWidget(parts::padded(refresh, QMargins(8, 12, 0, 24), _list));
}

QWidget* UsersAccessPage::_userRow(const Json& user) {
  const AppTokens& t = AppTokens::of(this);
  const QString id = idOf(user);
  const QString display = textOf(user, "display_name");
  const QString login = textOf(user, "username");
  const QString shown = !display.isEmpty() ? display : login;
  const bool admin = isAdmin(user);
  AppRow::Options o;
  o.leading = new UserAvatar(shown, 36, isActive(user), admin);
  o.title = shown;
  if (!login.isEmpty() && shown.compare(login, Qt::CaseInsensitive) != 0) o.title += QStringLiteral(" · @") + login;
  if (admin)
    o.subtitle = id == idOf(_session.me()) ? QStringLiteral("Вы · полный доступ ко всем моделям и инструментам")
                                        : QStringLiteral("Администратор · защищённый аккаунт");
  else
    o.subtitle = userSummary(user);
  o.maxLines = 2;
  if (admin) {
    o.trailing = new StatusPill(QStringLiteral("Админ"), Tone::ok);
  } else if (!pushOffOf(user).isEmpty()) {
    auto* bell = new LucideIcon(QStringLiteral("bell-off"), 18);
    bell->setColor(t.amber);
    bell->setToolTip(QStringLiteral("Уведомления выключены"));
    bell->setObjectName(QStringLiteral("push-off-") + id);
    o.trailing = bell;
  }
  o.chevron = true;
  if (!_creating)
    o.onTap = [this, user] {
      auto p = openProfile(user);
      Q_UNUSED(p);
    };
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("user-") + id);
  return row;
}

QCoro::Task<> UsersAccessPage::openProfile(Json user, UserProfileTab initialTab) {
  QPointer<UsersAccessPage> self(this);
  auto* page = new UserProfilePage(_session, user, initialTab);
  settings::PageStack::over(this)->push(page);
  auto gone = settings::untilPopped(page);
  co_await std::move(gone);
  if (!self) co_return;
  PageCache::forget(AdminApi::usersPath());
  auto l = load();
  co_await std::move(l);
}

QCoro::Task<> UsersAccessPage::openUserFromStats(Json entry) {
  QString id = idOf(entry, "user_id");
  if (id.isEmpty()) id = idOf(entry);
  if (id.isEmpty()) co_return;
  Json user;
  if (_users)
    for (const Json& u : *_users)
      if (idOf(u) == id) {
        user = u;
        break;
      }
  if (user.is_null()) {
    const QString login = textOf(entry, "username");
    const QString display = textOf(entry, "display_name");
    user = Json{{"id", id.toStdString()},
                {"username", login.toStdString()},
                {"display_name", (display.isEmpty() ? login : display).toStdString()},
                {"role", jsonString(entry, "role").value_or(QStringLiteral("user")).toStdString()},
                {"active", jsonFind(entry, "active") && entry["active"].is_boolean() ? entry["active"].get<bool>() : true}};
  }
  auto o = openProfile(user, UserProfileTab::usage);
  co_await std::move(o);
}

QCoro::Task<> UsersAccessPage::create() {
  QPointer<UsersAccessPage> self(this);
  if (_creating) co_return;
  auto ask = askNewAccount(this);
  const std::optional<NewAccountRequest> request = co_await std::move(ask);
  if (!self || !request || _creating) co_return;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _creating = true;
  _error.reset();
  _refresh();
  // Where the password is shown should the page close while the account is made.
  QPointer<QWidget> home(window());
  try {
    auto post = AdminApi::createUser(api, request->body());
    const Json answer = co_await std::move(post);
    // The temporary password exists only in this answer: it is shown before
    // anything else can go wrong, and the list reloads after.
    PageCache::forget(AdminApi::usersPath());
    if (!self) {
      QWidget* over = home ? home.data() : QApplication::activeWindow();
      if (!over) {
        const QWidgetList tops = QApplication::topLevelWidgets();
        const auto shown = std::find_if(tops.begin(), tops.end(), [](QWidget* w) { return w->isVisible(); });
        over = shown == tops.end() ? nullptr : *shown;
      }
      if (SOFT_CHECK(over)) {
        auto late = showUserCredentialsDialog(over, answer, api->server);
        co_await std::move(late);
      }
      co_return;
    }
    const bool hasUser = jsonIsMap(answer, "user");
    auto shown = showUserCredentialsDialog(this, answer, api->server, hasUser);
    const bool configure = co_await std::move(shown);
    if (!self) co_return;
    auto reload = load();
    co_await std::move(reload);
    if (!self) co_return;
    if (configure && hasUser) {
      Json user = answer["user"];
      auto open = openProfile(user, UserProfileTab::models);
      co_await std::move(open);
      if (!self) co_return;
    }
  } catch (...) {
    if (!self) co_return;
    _error = humanError(std::current_exception());
  }
  _creating = false;
  _refresh();
}

QCoro::Task<std::optional<NewAccountRequest>> UsersAccessPage::askNewAccount(QWidget* context) {
  auto request = std::make_shared<NewAccountRequest>();
  AppModalBuilder build = [request](AppModalHost* modal) -> QWidget* {
    QPointer<AppModalHost> host(modal);
    const AppTokens& t = AppTokens::of(modal);
    QVBoxLayout* col = nullptr;
    QWidget* content = parts::column(modal, &col, 10);
    AppTextField::Options lo;
    lo.label = QStringLiteral("Логин (латиница, 3–32 знака)");
    lo.autofocus = true;
    lo.onChanged = [request](const QString& s) { request->username = s; };
    auto* login = new AppTextField(lo, content);
    login->setObjectName(QStringLiteral("new-user-login"));
    col->addWidget(login);
    AppTextField::Options no;
    no.label = QStringLiteral("Имя");
    no.onChanged = [request](const QString& s) { request->displayName = s; };
    auto* name = new AppTextField(no, content);
    name->setObjectName(QStringLiteral("new-user-name"));
    col->addWidget(name);
    AppRow::Options ro;
    ro.title = QStringLiteral("Также открыть Острель");
    auto* box = new AppCheckbox(false);
    QPointer<AppCheckbox> boxRef(box);
    box->setOnChanged([request, boxRef](bool on) {
      request->ostrel = on;
      if (boxRef) boxRef->setValue(on);
    });
    box->setObjectName(QStringLiteral("new-user-ostrel"));
    ro.leading = box;
    ro.onTap = [request, boxRef] {
      request->ostrel = !request->ostrel;
      if (boxRef) boxRef->setValue(request->ostrel);
    };
    col->addWidget(new AppRow(ro, content));
    col->addWidget(new KitLabel(QStringLiteral("Обычный аккаунт Velmora. Чаты и проекты пустые, доступ к чужим машинам не выдаётся."),
                                AppText::caption(), t.text3, 0, content));
    auto* error = new KitLabel(QString(), AppText::caption(), t.red, 0, content);
    error->setObjectName(QStringLiteral("new-user-error"));
    error->hide();
    col->addWidget(error);
    QPointer<KitLabel> errorRef(error);
    const auto submit = [host, request, errorRef] {
      NewAccountRequest r = *request;
      r.username = jsTrim(r.username);
      r.displayName = jsTrim(r.displayName);
      if (loginValid(r.username) && nameLengthValid(r.displayName)) {
        *request = r;
        if (host && !host->closing()) host->close(true);
        return;
      }
      if (!errorRef) return;
      errorRef->setText(QStringLiteral("Имя: 1–100 знаков. Логин: 3–32 латинских буквы, цифры, точки, «_» или «-»."));
      errorRef->show();
    };
    AppDialog::Options d;
    d.title = QStringLiteral("Новый пользователь");
    d.content = content;
    d.actions = {parts::button(QStringLiteral("Отмена"), [host] {
                   if (host && !host->closing()) host->dismiss();
                 }, AppButtonKind::text, AppButtonSize::lg, QStringLiteral("new-user-cancel"), modal),
                 parts::button(QStringLiteral("Создать"), submit, AppButtonKind::primary, AppButtonSize::lg,
                               QStringLiteral("new-user-create"), modal)};
    d.width = 400;
    auto* dialog = new AppDialog(std::move(d), modal);
    dialog->setObjectName(QStringLiteral("new-user-dialog"));
    return dialog;
  };
  auto shown = showAppDialog<bool>(context, std::move(build));
  const std::optional<bool> ok = co_await std::move(shown);
  if (!ok.value_or(false)) co_return std::nullopt;
  co_return std::optional<NewAccountRequest>(*request);
}

}  // namespace admin
