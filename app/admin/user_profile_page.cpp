#include "admin/user_profile_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "admin/account_views.h"
#include "admin/admin_api.h"
#include "admin/admin_rules.h"
#include "admin/model_list.h"
#include "admin/profile_parts.h"
#include "admin/usage_views.h"
#include "api/api.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "settings_kit/page_stack.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace admin {

using settings::StatusPill;
using settings::Tone;

QString tabLabel(UserProfileTab tab) {
  switch (tab) {
    case UserProfileTab::account:
      return QStringLiteral("Профиль");
    case UserProfileTab::models:
      return QStringLiteral("Модели");
    case UserProfileTab::machines:
      return QStringLiteral("Машины");
    case UserProfileTab::tools:
      return QStringLiteral("Инструменты");
    case UserProfileTab::usage:
      break;
  }
  return QStringLiteral("Расход");
}

QString tabName(UserProfileTab tab) {
  switch (tab) {
    case UserProfileTab::account:
      return QStringLiteral("account");
    case UserProfileTab::models:
      return QStringLiteral("models");
    case UserProfileTab::machines:
      return QStringLiteral("machines");
    case UserProfileTab::tools:
      return QStringLiteral("tools");
    case UserProfileTab::usage:
      break;
  }
  return QStringLiteral("usage");
}

namespace {

constexpr UserProfileTab kTabs[] = {UserProfileTab::account, UserProfileTab::models, UserProfileTab::machines,
                                    UserProfileTab::tools, UserProfileTab::usage};
// From this window width the tabs are a segmented control, below it chips.
constexpr int kSegmentedFrom = 520;

bool setsEqual(const QSet<QString>& a, const QSet<QString>& b) { return a.size() == b.size() && a.contains(b); }

// An icon beside a wrapping text.
QWidget* iconLine(const QString& icon, int size, const QColor& color, const QString& s, const TextStyle& style,
                  const QColor& textColor, int gap, QWidget* parent, KitLabel** label = nullptr) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(gap);
  auto* i = new LucideIcon(icon, size, w);
  i->setColor(color);
  row->addWidget(i, 0, Qt::AlignTop);
  auto* t = new KitLabel(s, style, textColor, 0, w);
  row->addWidget(t, 1);
  if (label) *label = t;
  return w;
}

// Room around the save bar's card for its shadow.
constexpr QMargins kBarRoom(16, 8, 16, 12);
constexpr qreal kBarRadius = 12;

// The save bar's card: rounded, outlined and raised over the page.
class BarCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).marginsRemoved(QMarginsF(kBarRoom));
    paintShadows(p, card, kBarRadius, t.shadowMd);
    p.fillPath(roundedRect(card, kBarRadius), t.card);
    p.setPen(QPen(t.divider, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kBarRadius - 0.5));
  }
};

// The page's scrolling list asks for all the height the sub-screen has.
class ProfileScroll : public QScrollArea {
 public:
  QSize sizeHint() const override { return QSize(640, QWIDGETSIZE_MAX / 4); }
};

}  // namespace

struct UserProfilePage::Parts {
  QWidget* body;
  AppIconButton* more;
  QWidget* bottom;
};

UserProfilePage::UserProfilePage(SessionFace session, Json user, UserProfileTab initialTab, QList<Json> resources,
                                 QList<Json> grants, QWidget* parent)
    : UserProfilePage(session, user, initialTab, std::move(resources), std::move(grants),
                      Parts{new ProfileScroll, isAdmin(user) ? nullptr : new AppIconButton(QStringLiteral("ellipsis-vertical"), {}, QStringLiteral("Ещё")),
                            new QWidget},
                      parent) {}

UserProfilePage::UserProfilePage(SessionFace session, Json user, UserProfileTab initialTab, QList<Json> resources,
                                 QList<Json> grants, Parts parts, QWidget* parent)
    : settings::SubScreen(
          [&] {
            const QString d = textOf(user, "display_name");
            if (!d.isEmpty()) return d;
            const QString u = textOf(user, "username");
            return u.isEmpty() ? QStringLiteral("Профиль") : u;
          }(),
          parts.body, parts.more ? QList<QWidget*>{parts.more} : QList<QWidget*>{}, parts.bottom, parent),
      _session(session),
      _user(user.is_object() ? user : Json::object()),
      _tab(initialTab),
      _scroll(static_cast<QScrollArea*>(parts.body)),
      _bottom(parts.bottom),
      _more(parts.more) {
  setObjectName(QStringLiteral("user-profile-page"));
  _scroll->setObjectName(QStringLiteral("user-profile-scroll"));
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _content = new QWidget;
  // The list takes the viewport's width; a wide child wraps or cuts inside it.
  _content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The content and the column below the search paint nothing of their own:
  // a change of their height repaints only what moved, not all they hold.
  _content->setAttribute(Qt::WA_StaticContents);
  auto* col = new parts::TopColumn(_content);
  col->setContentsMargins(0, 0, 0, 32);
  col->setSpacing(0);
  _scroll->setWidget(_content);

  const AppTokens& t = AppTokens::of(this);
  _header = new QWidget(_content);
  new QVBoxLayout(_header);
  col->addWidget(_header);
  _errorLine = new KitLabel(QString(), AppText::body(), t.red, 0, _content);
  _errorLine->setObjectName(QStringLiteral("profile-error"));
  col->addWidget(parts::padded(_errorLine, QMargins(20, 8, 20, 0), _content));
  _noticeLine = iconLine(QStringLiteral("check"), 16, t.green, QString(), AppText::body(), t.green, 8, _content,
                         &_noticeText);
  _noticeLine->setObjectName(QStringLiteral("profile-notice"));
  col->addWidget(parts::padded(_noticeLine, QMargins(20, 8, 20, 0), _content));

  if (isAdminUser()) {
    QVBoxLayout* a = nullptr;
    _adminPart = parts::column(_content, &a);
    a->addWidget(appGroupFooter(
        QStringLiteral("Аккаунт администратора имеет полный доступ ко всем моделям, машинам, MCP-серверам и "
                       "встроенным инструментам и защищён от изменений с этого экрана."),
        _adminPart));
    a->addWidget(appSectionTitle(QStringLiteral("Статистика расхода"), _adminPart));
    auto* usage = new UserUsageSection(_session, userId(), _adminPart);
    usage->setContentsMargins(16, 0, 16, 0);  // in line with the profile's groups
    a->addWidget(usage);
    col->addWidget(_adminPart);
  } else {
    _spinner = new QWidget(_content);
    auto* s = new QHBoxLayout(_spinner);
    s->setContentsMargins(0, 32, 0, 32);
    s->addStretch();
    s->addWidget(new CircleSpinner(24, 2.5, _spinner));
    s->addStretch();
    col->addWidget(_spinner);
    _tabBar = new QWidget(_content);
    new QVBoxLayout(_tabBar);
    _tabBar->layout()->setContentsMargins(16, 12, 16, 0);
    col->addWidget(_tabBar);
    _orphans = new QWidget(_content);
    new QVBoxLayout(_orphans);
    _orphans->layout()->setContentsMargins(0, 0, 0, 0);
    col->addWidget(_orphans);
    QVBoxLayout* top = nullptr;
    _tabTop = parts::column(_content, &top);
    col->addWidget(_tabTop);
    // A keystroke touches only the models list and its "nothing found" line.
    _modelSearch = new AppSearchField(QStringLiteral("Поиск модели или провайдера"), [this](const QString&) {
      if (!_loading && _tabRest->layout()->indexOf(_modelList) >= 0)
        _syncModelList();
      else
        _refreshTabRest();
    }, false, _content);
    _modelSearch->setObjectName(QStringLiteral("policy-models-search"));
    col->addWidget(parts::padded(_modelSearch, QMargins(16, 12, 16, 0), _content));
    _mcpSearch = new AppSearchField(QStringLiteral("Поиск MCP-сервера"), [this](const QString&) {
      _refreshTabRest();
    }, false, _content);
    _mcpSearch->setObjectName(QStringLiteral("profile-mcp-search"));
    col->addWidget(parts::padded(_mcpSearch, QMargins(16, 8, 16, 0), _content));
    QVBoxLayout* rest = nullptr;
    _tabRest = parts::topColumn(_content, &rest);
    _tabRest->setAttribute(Qt::WA_StaticContents);
    col->addWidget(_tabRest);
    // The models list outlives the redraws below the search, so that it keeps
    // its focus and costs one widget per keystroke.
    _modelList = new ModelList({.toggle = [this](const QString& id) { toggleModel(id); },
                                .fold = [this](const QString& p, bool folded) { toggleProviderFold(p, folded); },
                                .group = [this](const QString& p, bool select) { setProviderGroup(p, select); }},
                               _tabRest);
    _modelList->hide();
    _noMatch = appGroupFooter(QStringLiteral("По запросу ничего не найдено."), _tabRest);
    _noMatch->hide();
  }

  if (_more) {
    _more->setObjectName(QStringLiteral("profile-more"));
    _more->setOnPressed([this] {
      auto menu = _moreMenu();
      Q_UNUSED(menu);
    });
  }
  auto* bottomLayout = new QVBoxLayout(_bottom);
  bottomLayout->setContentsMargins(0, 0, 0, 0);
  _bottom->setObjectName(QStringLiteral("policy-save-card"));
  _bottom->hide();

  settings::PageStack::setPopGuard(this, [self = QPointer<UserProfilePage>(this)]() -> QCoro::Task<bool> {
    if (!self) co_return true;
    if (self->_leaving || !self->hasUnsavedPolicy()) co_return true;
    auto asking = self->handleBack();
    const bool go = co_await std::move(asking);
    co_return go;
  });

  // Start.
  for (const Json& r : resources)
    if (r.is_object()) _resources.append(r);
  _grants = grantsOfUser(grants, userId());
  if (isAdminUser()) _loading = false;
  _refresh();
  if (!isAdminUser()) {
    auto first = load();
    Q_UNUSED(first);
  }
}

UserProfilePage::~UserProfilePage() = default;

QString UserProfilePage::userId() const { return idOf(_user); }
bool UserProfilePage::isAdminUser() const { return isAdmin(_user); }

bool UserProfilePage::hasUnsavedPolicy() const {
  if (!_policySupported) return false;
  return _modelsRestricted != _savedModelsRestricted || !setsEqual(_allowedModels, _savedAllowedModels) ||
         !setsEqual(_disabledTools, _savedDisabledTools);
}

void UserProfilePage::showEvent(QShowEvent* event) {
  settings::SubScreen::showEvent(event);
  if (QWidget* w = window(); w && w != this) w->installEventFilter(this);
  if (_tabBar && _narrowTabs() != _tabsNarrow) _buildTabBar();
}

bool UserProfilePage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == window() && _tabBar && _narrowTabs() != _tabsNarrow)
    _buildTabBar();
  return settings::SubScreen::eventFilter(watched, event);
}

bool UserProfilePage::_narrowTabs() const {
  const QWidget* w = window();
  return (w ? w->width() : width()) < kSegmentedFrom;
}

// ---- Loading and saving ---------------------------------------------------

QCoro::Task<> UserProfilePage::load(bool preserveDraft) {
  QPointer<UserProfilePage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _loading = true;
  _error.reset();
  _refresh();
  const QString id = userId();
  std::exception_ptr first;
  Json answer;
  try {
    auto get = AdminApi::policy(api, id);
    answer = co_await std::move(get);
  } catch (...) {
    first = std::current_exception();
  }
  if (!self) co_return;
  if (!first) {
    if (answer.is_object()) {
      _applyPolicyResponse(answer, preserveDraft);
    } else {
      _loading = false;
      _policySupported = false;
    }
    _refresh();
    co_return;
  }
  std::exception_ptr second;
  Json sharing;
  try {
    auto get = AdminApi::sharing(api);
    sharing = co_await std::move(get);
  } catch (...) {
    second = std::current_exception();
  }
  if (!self) co_return;
  _loading = false;
  _policySupported = false;
  if (second) {
    _error = humanError(second);
  } else if (sharing.is_object()) {
    _resources = mapsOf(sharing, "resources");
    _grants = grantsOfUser(mapsOf(sharing, "grants"), id);
  }
  _refresh();
}

void UserProfilePage::_mergeUser(const Json& fresh) {
  Json merged = _user;
  for (auto it = fresh.begin(); it != fresh.end(); ++it) merged[it.key()] = it.value();
  _user = std::move(merged);
}

void UserProfilePage::_applyPolicyResponse(const Json& answer, bool preserveDraft) {
  const PolicyAnswer a = readPolicyAnswer(answer);
  const bool keep = preserveDraft && hasUnsavedPolicy();
  if (a.user) _mergeUser(*a.user);
  _loading = false;
  _policySupported = true;
  if (!keep) {
    _modelsRestricted = a.restricted;
    _allowedModels = a.allowed;
    _disabledTools = a.disabled;
  }
  _savedModelsRestricted = a.restricted;
  _savedAllowedModels = a.allowed;
  _savedDisabledTools = a.disabled;
  _models = a.models;
  _modelFacts = modelFacts(_models);
  _modelIds = modelIds(_models);
  _providers = a.providers;
  _toolGroups = a.toolGroups;
  _resources = a.resources;
  _grants = a.grants;
}

QCoro::Task<std::optional<Json>> UserProfilePage::mutate(QString method, QString path, std::optional<Json> body,
                                                          std::optional<QString> success) {
  QPointer<UserProfilePage> self(this);
  if (_busy) co_return std::nullopt;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return std::nullopt;
  _busy = true;
  _error.reset();
  _notice.reset();
  _refresh();
  Json answer;
  std::exception_ptr failure;
  try {
    auto call = api->call(method, path, std::move(body));
    answer = co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return std::nullopt;
  if (failure) {
    _error = humanError(failure);
    _busy = false;
    _refresh();
    co_return std::nullopt;
  }
  _changed = true;
  Json a = answer.is_object() ? answer : Json::object();
  if (jsonIsMap(a, "user"))
    _mergeUser(a["user"]);
  else if (a.contains("username") && a.contains("id"))
    _mergeUser(a);
  _refresh();
  auto reload = load(true);
  co_await std::move(reload);
  if (!self) co_return std::nullopt;
  if (success) _notice = *success;
  _busy = false;
  _refresh();
  co_return std::optional<Json>(a);
}

QCoro::Task<bool> UserProfilePage::savePolicy(QString success) {
  QPointer<UserProfilePage> self(this);
  if (_busy) co_return false;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return false;
  _busy = true;
  _error.reset();
  _notice.reset();
  _refresh();
  const Json body = policyBody(_modelsRestricted, _allowedModels, _disabledTools, _models);
  Json answer;
  std::exception_ptr failure;
  try {
    auto put = api->call(QStringLiteral("PUT"), AdminApi::userPath(userId(), QStringLiteral("/policy")), body);
    answer = co_await std::move(put);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return !failure;
  if (failure) {
    _error = humanError(failure);
    _busy = false;
    _refresh();
    co_return false;
  }
  _changed = true;
  if (answer.is_object()) {
    _applyPolicyResponse(answer, false);
    _notice = success;
  }
  _busy = false;
  _refresh();
  co_return true;
}

void UserProfilePage::resetUnsavedPolicy() {
  _modelsRestricted = _savedModelsRestricted;
  _allowedModels = _savedAllowedModels;
  _disabledTools = _savedDisabledTools;
  _notice.reset();
  _error.reset();
  _refresh();
}

QCoro::Task<> UserProfilePage::_close(bool result) {
  *_result = result;
  _leaving = true;
  if (settings::PageStack* stack = settings::PageStack::of(this)) {
    auto pop = stack->popPage(this);
    co_await std::move(pop);
  } else {
    close();
  }
}

QCoro::Task<bool> UserProfilePage::handleBack() {
  QPointer<UserProfilePage> self(this);
  if (!hasUnsavedPolicy()) {
    *_result = _changed;
    co_return true;
  }
  AppModalBuilder build = [](AppModalHost* modal) -> QWidget* {
    QPointer<AppModalHost> host(modal);
    const auto answer = [host](const char* value) {
      return [host, value] {
        if (host && !host->closing()) host->close(QString::fromUtf8(value));
      };
    };
    AppDialog::Options d;
    d.title = QStringLiteral("Есть несохранённые изменения");
    d.message = QStringLiteral("Сохранить изменения доступа перед закрытием профиля?");
    d.actions = {parts::button(QStringLiteral("Отмена"), answer("cancel"), AppButtonKind::text, AppButtonSize::lg,
                               QStringLiteral("leave-cancel"), modal),
                 parts::button(QStringLiteral("Не сохранять"), answer("discard"), AppButtonKind::secondary,
                               AppButtonSize::lg, QStringLiteral("leave-discard"), modal),
                 parts::button(QStringLiteral("Сохранить"), answer("save"), AppButtonKind::primary, AppButtonSize::lg,
                               QStringLiteral("leave-save"), modal)};
    d.width = 400;
    auto* dialog = new AppDialog(std::move(d), modal);
    dialog->setObjectName(QStringLiteral("leave-dialog"));
    return dialog;
  };
  auto asked = showAppDialog<QString>(this, std::move(build));
  const std::optional<QString> picked = co_await std::move(asked);
  if (!self || !picked || *picked == QLatin1String("cancel")) co_return false;
  if (*picked == QLatin1String("discard")) {
    *_result = _changed;
    _leaving = true;
    co_return true;
  }
  auto saving = savePolicy();
  const bool saved = co_await std::move(saving);
  if (!self || !saved) co_return false;
  *_result = _changed;
  _leaving = true;
  co_return true;
}

QCoro::Task<> UserProfilePage::_moreMenu() {
  QPointer<UserProfilePage> self(this);
  if (!_more || _busy) co_return;
  QList<MacMenuItem<QString>> items;
  items.append({QStringLiteral("Обновить данные"), QStringLiteral("refresh")});
  items.append({QStringLiteral("Завершить все сессии"), QStringLiteral("revoke")});
  items.append({QStringLiteral("Убрать в служебные"), QStringLiteral("service")});
  auto menu = showMacMenu<QString>(_more, macMenuBelow(_more), items);
  const std::optional<QString> picked = co_await std::move(menu);
  if (!self || !picked) co_return;
  if (*picked == QLatin1String("refresh")) {
    auto l = load(false);
    co_await std::move(l);
  } else if (*picked == QLatin1String("revoke")) {
    auto r = revokeSessions();
    co_await std::move(r);
  } else if (*picked == QLatin1String("service")) {
    auto s = markService();
    co_await std::move(s);
  }
}

void UserProfilePage::applyAnswer(const Json& policyAnswer) {
  if (!policyAnswer.is_object()) return;
  _applyPolicyResponse(policyAnswer, false);
  _refresh();
}

void UserProfilePage::setTab(UserProfileTab tab) {
  _tab = tab;
  _notice.reset();
  _refresh();
}

// ---- Drawing --------------------------------------------------------------

void UserProfilePage::_refresh() {
  const bool admin = isAdminUser();
  const QString shown = shownName(_user);
  titleLabel()->setText(shown.isEmpty() ? QStringLiteral("Профиль") : shown);
  if (_more) _more->setOnPressed(_busy ? std::function<void()>() : [this] {
    auto menu = _moreMenu();
    Q_UNUSED(menu);
  });
  _buildHeader();
  _errorLine->setText(_error.value_or(QString()));
  _errorLine->parentWidget()->setVisible(_error.has_value());
  _noticeText->setText(_notice.value_or(QString()));
  _noticeLine->parentWidget()->setVisible(_notice.has_value());
  if (!admin) {
    _spinner->setVisible(_loading);
    _tabBar->setVisible(!_loading);
    _orphans->setVisible(!_loading);
    _tabTop->setVisible(!_loading);
    _tabRest->setVisible(!_loading);
    _buildTabBar();
    parts::clear(_orphans->layout());
    if (QWidget* o = _buildOrphans()) _orphans->layout()->addWidget(o);
    _buildTab(false);
  }
  _syncSaveBar();
}

void UserProfilePage::_refreshTabRest() {
  if (isAdminUser() || _loading) return;
  _buildTab(true);
}

void UserProfilePage::_buildHeader() {
  const AppTokens& t = AppTokens::of(this);
  const bool admin = isAdminUser();
  auto* col = static_cast<QVBoxLayout*>(_header->layout());
  parts::clear(col);
  col->setContentsMargins(20, 16, 20, 0);
  col->setSpacing(0);

  auto* top = new QWidget(_header);
  auto* row = new QHBoxLayout(top);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(new UserAvatar(shownName(_user), 48, isActive(_user), admin, top), 0, Qt::AlignTop);
  QVBoxLayout* texts = nullptr;
  QWidget* textCol = parts::column(top, &texts, 2);
  auto* nameRow = new QWidget(textCol);
  auto* nameLine = new QHBoxLayout(nameRow);
  nameLine->setContentsMargins(0, 0, 0, 0);
  nameLine->setSpacing(4);
  auto* name = new KitLabel(shownName(_user), AppText::title(), t.text, 1, nameRow);
  name->setObjectName(QStringLiteral("profile-name"));
  nameLine->addWidget(name, 1);
  if (!admin) {
    auto* pencil = new AppIconButton(QStringLiteral("pencil"), _busy ? std::function<void()>() : [this] {
      auto r = rename();
      Q_UNUSED(r);
    }, QStringLiteral("Изменить имя"), nameRow);
    pencil->setObjectName(QStringLiteral("profile-rename-btn"));
    pencil->setSquareSize(32);
    pencil->setColor(t.text3);
    nameLine->addWidget(pencil);
  }
  texts->addWidget(nameRow);
  QString caption = QStringLiteral("@") + textOf(_user, "username");
  const Json* created = jsonFind(_user, "created_at");
  const QString since = formatDate(created ? *created : Json());
  if (!since.isEmpty()) caption += QStringLiteral(" · с ") + since;
  texts->addWidget(new KitLabel(caption, AppText::caption(), t.text3, 0, textCol));
  if (!admin) {
    const Json* seen = jsonFind(_user, "last_seen_at");
    QString line = formatLastSeen(seen ? *seen : Json(), _clock->now());
    if (const Json* sessions = jsonFind(_user, "active_sessions"); sessions && sessions->is_number()) {
      if (auto n = countOf(_user, "active_sessions"))
        line += QStringLiteral(" · активных сессий: ") + QString::number(*n);
    }
    auto* seenLabel = new KitLabel(line, AppText::caption(), t.text3, 0, textCol);
    seenLabel->setObjectName(QStringLiteral("profile-last-seen"));
    texts->addWidget(seenLabel);
  }
  row->addWidget(textCol, 1);
  col->addWidget(top);

  if (!admin) {
    const QString warning = pushOffWarning(_user);
    if (!warning.isEmpty()) {
      col->addSpacing(10);
      QWidget* w = iconLine(QStringLiteral("bell-off"), 16, t.amber, warning, AppText::caption(), t.text2, 8, _header);
      w->setObjectName(QStringLiteral("profile-push-off"));
      col->addWidget(w);
    }
  }
  col->addSpacing(10);
  QList<QWidget*> pills;
  if (admin)
    pills << new StatusPill(QStringLiteral("Администратор"), Tone::ok, true);
  else if (isActive(_user))
    pills << new StatusPill(QStringLiteral("Активен"), Tone::ok, true);
  else
    pills << new StatusPill(QStringLiteral("Отключён"), Tone::danger, true);
  if (jsonTrue(_user, "password_change_required"))
    pills << new StatusPill(QStringLiteral("Временный пароль"), Tone::warn, true);
  const Json* apps = jsonFind(_user, "apps");
  pills << new StatusPill(formatAppLabels(apps ? *apps : Json()), Tone::neutral, false);
  QWidget* pillRow = parts::wrapRow(pills, _header, 8, 6);
  pillRow->setObjectName(QStringLiteral("profile-pills"));
  col->addWidget(pillRow);
}

void UserProfilePage::_buildTabBar() {
  auto* col = static_cast<QVBoxLayout*>(_tabBar->layout());
  parts::clear(col);
  _tabsNarrow = _narrowTabs();
  if (!_tabsNarrow) {
    QList<AppSegment> segments;
    for (UserProfileTab t : kTabs) segments.append({QVariant(int(t)), tabLabel(t), {}});
    auto* seg = new AppSegmented(segments, QVariant(int(_tab)), [this](const QVariant& v) {
      setTab(UserProfileTab(v.toInt()));
    }, _tabBar);
    seg->setObjectName(QStringLiteral("profile-tabs"));
    // The five segments share the column's width rather than widen it.
    seg->setMinimumWidth(0);
    seg->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    col->addWidget(seg);
    return;
  }
  auto* scroll = new QScrollArea(_tabBar);
  scroll->setObjectName(QStringLiteral("profile-tabs"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  auto* strip = new QWidget;
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (UserProfileTab t : kTabs) {
    auto* chip = new AppChip(tabLabel(t), t == _tab, [this, t] { setTab(t); }, strip);
    chip->setObjectName(QStringLiteral("profile-tab-") + tabName(t));
    row->addWidget(chip);
  }
  row->addStretch(1);
  scroll->setWidget(strip);
  scroll->setFixedHeight(strip->sizeHint().height());
  col->addWidget(scroll);
}

void UserProfilePage::_buildTab(bool restOnly) {
  auto* top = static_cast<QVBoxLayout*>(_tabTop->layout());
  auto* rest = static_cast<QVBoxLayout*>(_tabRest->layout());
  if (!restOnly) {
    if (_usageSection && _tab == UserProfileTab::usage)
      top->removeWidget(_usageSection);
    else
      _usageSection = nullptr;  // goes with the rest of the top
    parts::clear(top);
  }
  rest->removeWidget(_modelList);
  rest->removeWidget(_noMatch);
  parts::clear(rest);
  bool modelSearch = false, mcpSearch = false;
  switch (_tab) {
    case UserProfileTab::account:
      if (!restOnly) _buildAccountTab(top);
      break;
    case UserProfileTab::models:
      if (!restOnly) _buildModelsTop(top);
      modelSearch = _policySupported && _modelsRestricted && _models.size() >= 6;
      _buildModelsRest(rest);
      break;
    case UserProfileTab::machines:
      if (!restOnly) _buildMachinesTab(top);
      break;
    case UserProfileTab::tools:
      if (!restOnly) _buildToolsTop(top);
      mcpSearch = _mcpResources().size() >= 6;
      _buildToolsRest(rest);
      break;
    case UserProfileTab::usage:
      if (!restOnly) {
        top->addSpacing(8);
        if (!_usageSection) {
          _usageSection = new UserUsageSection(_session, userId(), _tabTop);
          _usageSection->setContentsMargins(16, 0, 16, 0);  // in line with the tab bar
        }
        top->addWidget(_usageSection);
      }
      break;
  }
  if (rest->indexOf(_modelList) < 0) {
    _modelList->hide();
    _noMatch->hide();
  }
  _modelSearch->parentWidget()->setVisible(modelSearch && !_loading);
  _mcpSearch->parentWidget()->setVisible(mcpSearch && !_loading);
}

void UserProfilePage::_syncSaveBar() {
  const bool show = hasUnsavedPolicy();
  if (show && !_saveButton) {
    const AppTokens& t = AppTokens::of(this);
    auto* card = new BarCard(_bottom);
    card->setObjectName(QStringLiteral("policy-bar"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(kBarRoom + QMargins(14, 10, 14, 10));
    row->setSpacing(6);
    row->addWidget(new KitLabel(QStringLiteral("Есть изменения"), AppText::weight(AppText::label(), 550), t.text, 1, card), 1);
    _discardButton = parts::button(QStringLiteral("Сбросить"), {}, AppButtonKind::text, AppButtonSize::sm,
                                   QStringLiteral("policy-discard-bar"), card);
    _saveButton = parts::button(QStringLiteral("Сохранить"), {}, AppButtonKind::primary, AppButtonSize::sm,
                                QStringLiteral("policy-save-bar"), card);
    row->addWidget(_discardButton);
    row->addWidget(_saveButton);
    _bottom->layout()->addWidget(card);
  }
  if (_saveButton) {
    _discardButton->setOnPressed(_busy ? std::function<void()>() : [this] { resetUnsavedPolicy(); });
    _saveButton->setOnPressed(_busy ? std::function<void()>() : [this] {
      auto s = savePolicy();
      Q_UNUSED(s);
    });
    _saveButton->setBusy(_busy);
  }
  _bottom->setVisible(show);
}

}  // namespace admin
