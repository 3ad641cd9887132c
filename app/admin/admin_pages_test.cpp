// The administrators' pages against the fake server, as an administrator
// would use them: real widgets offscreen, real HTTP.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "admin/account_views.h"
#include "admin/admin_rules.h"
#include "admin/model_list.h"
#include "admin/usage_views.h"
#include "admin/user_profile_page.h"
#include "admin/users_access_page.h"
#include "fake_admin.h"
#include "fake_admin_usage.h"
#include "platform/async.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "settings_kit/page_stack.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace admin;
using vtest::FakeAdmin;
using vtest::runTask;
using uitest::openMenu;
using uitest::openModal;

namespace {

// Types as a keyboard would, one character at a time (any script).
void typeText(QLineEdit* line, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(line, &press);
  }
}

// Counts the paints a widget gets.
struct Paints : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

class AdminPages : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    fake = std::make_unique<FakeAdmin>(*auth);
    vtest::seedDemoAdmin(*fake, *chats);
    usage = std::make_unique<vtest::FakeAdminUsage>(*auth);
    vtest::seedDemoAdminUsage(*usage, *fake);
    state = &makeState();
    state->me = Json{{"id", "u-anna"}, {"username", "anna"}, {"role", "admin"}};
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1280, 800);
    window.show();
    settle();
  }
  void TearDown() override {
    for (int i = 0; i < 4; ++i)
      if (AppModalHost* h = openModal(window)) h->dismiss();
    fake->releaseAll();
    usage->releaseAll();
    if (auto* stack = settings::PageStack::of(&window)) stack->clear();
    delete page;
    settle();
    settle();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    fake.reset();
    usage.reset();
  }

  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  bool until(const std::function<bool()>& cond) { return eventually([&] { settle(); return cond(); }); }

  template <class T = QWidget>
  T* find(const QString& name) {
    settle();  // views added to a shown layout are shown on the next turn
    for (T* w : window.findChildren<T*>(name))
      if (w->isVisibleTo(&window)) return w;
    return nullptr;
  }
  // The shown models list that paints a line of that key.
  ModelList* listWith(const QString& key) {
    settle();
    for (ModelList* l : window.findChildren<ModelList*>())
      if (l->isVisibleTo(&window) && l->indexOf(key) >= 0) return l;
    return nullptr;
  }
  // Clicks the shown control of that name, or the painted line of that key,
  // once it is there.
  void tap(const QString& name) {
    ASSERT_TRUE(until([&] { return find(name) != nullptr || listWith(name) != nullptr; })) << name.toStdString();
    if (ModelList* l = listWith(name)) {
      QTest::mouseClick(l, Qt::LeftButton, {}, l->itemRect(name).center());
    } else {
      QWidget* w = find(name);
      QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    settle();
  }
  AppModalHost* modal() { return openModal(window); }
  QString dialogTitle() {
    AppModalHost* h = modal();
    auto* d = h ? h->findChild<AppDialog*>() : nullptr;
    return d ? d->title() : QString();
  }
  bool dialogShown(const QString& title) { return until([&] { return dialogTitle() == title; }); }
  void confirm() {
    ASSERT_TRUE(until([&] { return modal() && modal()->findChild<AppButton*>("confirm-ok"); }));
    AppButton* ok = modal()->findChild<AppButton*>("confirm-ok");
    QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
    settle();
  }
  void typeInto(const QString& field, const QString& text) {
    ASSERT_TRUE(until([&] { return find<AppTextField>(field) != nullptr; }));
    QLineEdit* line = find<AppTextField>(field)->lineEdit();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    typeText(line, text);
    settle();
  }
  std::vector<vtest::RecordedRequest> sent(const std::string& method, const std::string& prefix) {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  UsersAccessPage* openUsers() {
    auto* p = new UsersAccessPage(state, &window);
    page = p;
    p->resize(window.size());
    p->show();
    EXPECT_TRUE(until([&] { return p->users().has_value(); }));
    return p;
  }
  UserProfilePage* openProfile(const char* id, UserProfileTab tab = UserProfileTab::account) {
    auto* p = new UserProfilePage(state, fake->user(id), tab);
    settings::PageStack::over(&window)->push(p);
    settle();
    EXPECT_TRUE(until([&] { return !p->loading(); }));
    return p;
  }

  // Ends and frees the session; the pages keep going.
  void signOut() {
    state->dispose();
    std::erase_if(states, [this](const auto& s) { return s.get() == state; });
    state = nullptr;
  }

  std::unique_ptr<FakeAdmin> fake;
  std::unique_ptr<vtest::FakeAdminUsage> usage;
  AppState* state = nullptr;
  QWidget window;
  QPointer<QWidget> page;
};

QString labelText(QWidget* w) {
  auto* l = qobject_cast<KitLabel*>(w);
  return l ? l->text() : QString();
}

}  // namespace

// ---- Users and access -----------------------------------------------------

TEST_F(AdminPages, ListGroupsSearchAndTheDisabledFold) {
  UsersAccessPage* p = openUsers();
  ASSERT_NE(find("users-search"), nullptr);  // six ordinary accounts
  EXPECT_NE(find("user-u-petr"), nullptr);
  EXPECT_EQ(find("user-u-ci"), nullptr);      // service account
  EXPECT_EQ(find("user-u-irina"), nullptr);   // folded
  EXPECT_NE(find("toggle-disabled-users"), nullptr);
  auto* admin = find<AppRow>("user-u-anna");
  ASSERT_NE(admin, nullptr);
  tap("toggle-disabled-users");
  EXPECT_NE(find("user-u-irina"), nullptr);
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS "/admin"));
  window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/admin/users.png"));
  tap("toggle-disabled-users");
  EXPECT_EQ(find("user-u-irina"), nullptr);

  // A search matching only a disabled account unfolds its group.
  typeText(p->search()->lineEdit(), QStringLiteral("  ИРИНА "));
  settle();
  EXPECT_NE(find("user-u-irina"), nullptr);
  EXPECT_EQ(find("user-u-petr"), nullptr);
  ASSERT_NE(find("users-empty"), nullptr);
  EXPECT_EQ(labelText(find("users-empty")), "Никого не найдено по запросу «ИРИНА».");
  // The field keeps its focus and text across the redraws.
  EXPECT_EQ(p->search()->lineEdit()->text(), "  ИРИНА ");
}

TEST_F(AdminPages, OrdinaryUserSeesOnlyTheNotice) {
  state->me = Json{{"id", "u-petr"}, {"role", "user"}};
  const auto before = server.requests().size();
  auto* p = new UsersAccessPage(state, &window);
  page = p;
  p->show();
  settle();
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_TRUE(p->findChildren<KitLabel*>().size() == 1);
  EXPECT_EQ(p->findChild<KitLabel*>()->text(), "Этот раздел доступен только администратору.");
}

TEST_F(AdminPages, NewAccountShowsCredentialsBeforeTheListReloads) {
  openUsers();
  const int lists = fake->requests(FakeAdmin::kUsers);
  tap("add-user-btn");
  ASSERT_TRUE(dialogShown("Новый пользователь"));
  // Refused input keeps the dialog and the typed text.
  typeInto("new-user-login", "1abc");
  typeInto("new-user-name", "Вера");
  tap("new-user-create");
  ASSERT_NE(find("new-user-error"), nullptr);
  EXPECT_EQ(labelText(find("new-user-error")),
            "Имя: 1–100 знаков. Логин: 3–32 латинских буквы, цифры, точки, «_» или «-».");
  EXPECT_EQ(find<AppTextField>("new-user-login")->text(), "1abc");

  typeInto("new-user-login", "  vera.k ");
  typeInto("new-user-name", " Вера Ким ");
  tap("new-user-create");
  ASSERT_TRUE(dialogShown("Данные для первого входа"));
  const auto posts = sent("POST", "/v1/admin/users");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Json::parse(posts[0].body),
            Json::parse(R"({"username":"vera.k","display_name":"Вера Ким","apps":["velmora"]})"));
  auto* text = modal()->findChild<QLabel*>("credentials-text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("Сервер: ") + api->server + QStringLiteral("\nЛогин: vera.k\nВременный пароль: ") +
                              QString::fromStdString(fake->lastPassword()));
  EXPECT_EQ(fake->requests(FakeAdmin::kUsers), lists);  // the reload waits for the dialog

  // "Настроить доступы" opens the new account's models tab after the reload.
  tap("credentials-configure");
  ASSERT_TRUE(until([&] { return find<UserProfilePage>("user-profile-page") != nullptr; }));
  auto* profile = find<UserProfilePage>("user-profile-page");
  EXPECT_EQ(profile->userId(), "u-vera.k");
  EXPECT_EQ(profile->tab(), UserProfileTab::models);
}

TEST_F(AdminPages, ClosedWindowAfterCreationStillShowedThePassword) {
  UsersAccessPage* p = openUsers();
  tap("add-user-btn");
  typeInto("new-user-login", "boris");
  typeInto("new-user-name", "Борис");
  tap("new-user-create");
  ASSERT_TRUE(dialogShown("Данные для первого входа"));
  tap("credentials-copy");
  EXPECT_EQ(find<AppButton>("credentials-copy")->label(), "Скопировано");
  tap("credentials-close");
  ASSERT_TRUE(until([&] { return p->users() && p->users()->size() == 9 && !p->creating(); }));
  EXPECT_NE(find("user-u-boris"), nullptr);
}

TEST_F(AdminPages, PageClosedWhileCreatingStillShowsThePassword) {
  openUsers();
  tap("add-user-btn");
  typeInto("new-user-login", "gleb");
  typeInto("new-user-name", "Глеб");
  fake->holdNext(FakeAdmin::kCreate);
  tap("new-user-create");
  ASSERT_TRUE(until([&] { return fake->held(FakeAdmin::kCreate) == 1; }));
  delete page.data();
  const int lists = fake->requests(FakeAdmin::kUsers);
  fake->release(FakeAdmin::kCreate);
  ASSERT_TRUE(dialogShown("Данные для первого входа"));
  auto* text = modal()->findChild<QLabel*>("credentials-text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text().endsWith(QString::fromStdString(fake->lastPassword())));
  EXPECT_EQ(find("credentials-configure"), nullptr) << "no page to set up access from";
  tap("credentials-close");
  EXPECT_EQ(modal(), nullptr);
  EXPECT_EQ(fake->requests(FakeAdmin::kUsers), lists) << "no list reload for a page that is gone";
}

TEST_F(AdminPages, PagesThatOutliveTheSessionNeitherStayBusyNorSend) {
  UsersAccessPage* users = openUsers();
  UserProfilePage* profile = openProfile("u-petr");
  // Signed out while a change is on its way: the answer lands and the page
  // settles, with no reload behind it.
  fake->holdNext(FakeAdmin::kAssistant);
  auto turning = platform::Completion::start(profile->toggleAssistant(true));
  ASSERT_TRUE(until([&] { return fake->held(FakeAdmin::kAssistant) == 1; }));
  EXPECT_TRUE(profile->busy());
  signOut();
  const int policies = fake->requests(FakeAdmin::kPolicy);
  fake->release(FakeAdmin::kAssistant);
  ASSERT_TRUE(until([&] { return turning->finished(); }));
  EXPECT_FALSE(profile->busy());
  EXPECT_FALSE(profile->error());
  EXPECT_EQ(profile->user()["assistant_allowed"], true);
  EXPECT_EQ(fake->requests(FakeAdmin::kPolicy), policies);

  // Later actions send nothing and leave nothing busy.
  const size_t before = server.requests().size();
  runTask(profile->load());
  EXPECT_FALSE(runTask(profile->savePolicy()));
  runTask(profile->toggleAssistant(true));
  runTask(users->load());
  settle();
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_FALSE(profile->busy());
  EXPECT_FALSE(profile->loading());
  EXPECT_FALSE(users->creating());
  EXPECT_FALSE(users->error());
}

TEST_F(AdminPages, StatisticsOpenAUsersUsageAndKeepTheirPeriod) {
  UsersAccessPage* users = openUsers();
  users->setSection(UsersAccessPage::Section::stats);
  ASSERT_TRUE(until([&] { return find("usage-model-claude-sonnet-4") != nullptr; }));
  tap("usage-days-7");
  ASSERT_TRUE(until([&] { return find<AdminUsageOverview>("admin-usage")->days() == 7 &&
                                 !find<AdminUsageOverview>("admin-usage")->state().refreshing; }));
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS "/admin"));
  window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/admin/usage-overview.png"));
  tap("usage-model-claude-sonnet-4-user-u-dima");
  // Dima's profile on its usage tab, asking for his usage of every scope.
  ASSERT_TRUE(until([&] { return find<UserUsageSection>("user-usage") != nullptr; }));
  EXPECT_EQ(find<UserUsageSection>("user-usage")->userId(), "u-dima");
  ASSERT_TRUE(until([&] { return find<UserUsageSection>("user-usage")->state().answer.has_value(); }));
  EXPECT_EQ(usage->askedUsers(), std::vector<std::string>{"u-dima"});
  window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/admin/usage-profile.png"));
  EXPECT_EQ(usage->queries(vtest::FakeAdminUsage::kUser).back(), "days=30&scope=all");
  const int overviews = usage->requests(vtest::FakeAdminUsage::kOverview);
  EXPECT_TRUE(runTask(settings::PageStack::of(&window)->pop()));
  // Back on the statistics, reloaded users and all: the same view, still on 7 days.
  ASSERT_TRUE(until([&] { return users->users().has_value() && find<AdminUsageOverview>("admin-usage") != nullptr; }));
  settle();
  EXPECT_EQ(find<AdminUsageOverview>("admin-usage")->days(), 7);
  EXPECT_EQ(usage->requests(vtest::FakeAdminUsage::kOverview), overviews);
}

// ---- The profile frame ----------------------------------------------------

TEST_F(AdminPages, AdministratorsProfileLoadsNothingAndHasNoTabs) {
  // The profile asks for no user record; its usage section asks for usage.
  const auto records = [&] {
    size_t n = 0;
    for (const auto& r : sent("GET", "/v1/admin/users/"))
      if (!r.path.ends_with("/usage")) ++n;
    return n;
  };
  const size_t before = records();
  UserProfilePage* p = openProfile("u-anna");
  settle();
  EXPECT_EQ(records(), before);
  EXPECT_EQ(find("profile-tabs"), nullptr);
  EXPECT_EQ(find("profile-more"), nullptr);
  EXPECT_EQ(find("profile-rename-btn"), nullptr);
  EXPECT_EQ(find("profile-last-seen"), nullptr);
  EXPECT_NE(p->findChild<UserUsageSection*>(), nullptr);
  QStringList pills;
  for (auto* pill : find("profile-pills")->findChildren<settings::StatusPill*>()) pills << pill->text();
  EXPECT_EQ(pills, QStringList({"Администратор", "Velmora"}));
}

TEST_F(AdminPages, LeavingWithTicksAsksTheQuestion) {
  UserProfilePage* p = openProfile("u-olga", UserProfileTab::models);
  QPointer<UserProfilePage> alive(p);
  EXPECT_EQ(find("policy-save-bar"), nullptr);
  tap("policy-models-restricted");
  ASSERT_TRUE(p->hasUnsavedPolicy());
  tap("policy-model-gpt-5");
  EXPECT_TRUE(p->allowedModels().contains("gpt-5"));
  EXPECT_NE(find("policy-save-bar"), nullptr);

  // A tap outside and "Отмена" keep the page.
  tap("sub-screen-back");
  ASSERT_TRUE(dialogShown("Есть несохранённые изменения"));
  modal()->dismiss();
  settle();
  EXPECT_TRUE(alive);
  tap("sub-screen-back");
  tap("leave-cancel");
  EXPECT_TRUE(alive && alive->isVisible());

  // "Сохранить" that fails keeps the page with the error line.
  fake->failRoute(FakeAdmin::kPutPolicy, 500, "boom", 1);
  tap("sub-screen-back");
  tap("leave-save");
  ASSERT_TRUE(until([&] { return alive && alive->error().has_value() && !alive->busy(); }));
  EXPECT_TRUE(alive->isVisible());
  EXPECT_TRUE(alive->hasUnsavedPolicy());

  // "Сохранить" that works closes it with the change made.
  auto result = alive->result();
  tap("sub-screen-back");
  tap("leave-save");
  ASSERT_TRUE(until([&] { return result->has_value(); }));
  EXPECT_EQ(*result, std::optional<bool>(true));
  EXPECT_EQ(fake->policy("u-olga")["allowed_models"], Json({"gpt-5"}));
  EXPECT_TRUE(fake->policy("u-olga")["models_restricted"].get<bool>());
}

TEST_F(AdminPages, GrantReloadKeepsTicksAndRefreshDropsThem) {
  UserProfilePage* p = openProfile("u-petr", UserProfileTab::models);
  tap("policy-model-kimi-k2");
  ASSERT_TRUE(p->hasUnsavedPolicy());
  p->setTab(UserProfileTab::machines);
  settle();
  tap("resource-action-device-dev-build");
  ASSERT_TRUE(dialogShown("Выдать доступ?"));
  EXPECT_EQ(modal()->findChild<AppButton*>("confirm-ok")->kind(), AppButtonKind::dangerFill);
  confirm();
  ASSERT_TRUE(until([&] { return p->notice() == QStringLiteral("Доступ выдан") && !p->busy(); }));
  EXPECT_TRUE(p->allowedModels().contains("kimi-k2"));
  EXPECT_TRUE(p->hasUnsavedPolicy());
  const auto grants = sent("POST", "/v1/sharing");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(Json::parse(grants[0].body),
            Json::parse(R"({"recipient_id":"u-petr","kind":"device","resource_id":"dev-build","tools":[],"accept_risk":true})"));

  tap("profile-more");
  ASSERT_TRUE(until([&] { return openMenu(window) != nullptr; }));
  openMenu(window)->pick(0);
  ASSERT_TRUE(until([&] { return !p->loading(); }));
  EXPECT_FALSE(p->hasUnsavedPolicy());
  EXPECT_FALSE(p->allowedModels().contains("kimi-k2"));
}

TEST_F(AdminPages, ModelsSearchFoldAndGroupOnThePaintedList) {
  UserProfilePage* p = openProfile("u-petr", UserProfileTab::models);
  ASSERT_NE(find("policy-models-search"), nullptr);
  EXPECT_EQ(labelText(find("policy-models-count")), "Выбрано: 3 из 40");  // "retired-model" is not counted
  ModelList* list = p->modelList();
  ASSERT_TRUE(list->isVisibleTo(&window));
  const int qwen = list->indexOf("toggle-provider-qwen");
  ASSERT_GE(qwen, 0);
  EXPECT_EQ(list->accessibleNameOf(qwen), "Qwen (0/4), не подключён");
  EXPECT_EQ(list->accessibleNameOf(list->indexOf("toggle-provider-claude")), "Claude (2/4)");

  // The search keeps a provider whose label matches, and folding waits for it to end.
  typeText(p->modelSearch()->lineEdit(), QStringLiteral(" CLAUDE"));
  settle();
  EXPECT_GE(list->indexOf("policy-model-claude-3.5-haiku"), 0);  // "Claude · аккаунт 2"
  EXPECT_LT(list->indexOf("toggle-provider-chatgpt"), 0);
  tap("toggle-provider-claude");
  EXPECT_GE(list->indexOf("policy-model-claude-opus-4"), 0);
  EXPECT_FALSE(list->folded(list->indexOf("toggle-provider-claude")));

  // The group button ticks only what the search keeps of its provider.
  p->modelSearch()->lineEdit()->clear();
  typeText(p->modelSearch()->lineEdit(), QStringLiteral("haiku"));
  settle();
  EXPECT_EQ(list->accessibleNameOf(list->indexOf("policy-provider-claude")), "Выбрать группу: Claude");
  tap("policy-provider-claude");
  EXPECT_TRUE(p->allowedModels().contains("claude-haiku-4"));
  EXPECT_FALSE(p->allowedModels().contains("claude-3.7-sonnet"));
  EXPECT_FALSE(p->allowedModels().contains("claude-3.5-haiku"));
  EXPECT_EQ(list->accessibleNameOf(list->indexOf("policy-provider-claude")), "Снять группу: Claude");
  EXPECT_NE(find("policy-save-bar"), nullptr);

  p->modelSearch()->lineEdit()->clear();
  typeText(p->modelSearch()->lineEdit(), QStringLiteral("zz"));
  settle();
  bool nothing = false;
  for (KitLabel* l : window.findChildren<KitLabel*>())
    if (l->isVisibleTo(&window) && l->text() == QStringLiteral("По запросу ничего не найдено.")) nothing = true;
  EXPECT_TRUE(nothing);
  EXPECT_FALSE(list->isVisibleTo(&window));

  // Cleared, the section tapped during the search shows folded.
  p->modelSearch()->lineEdit()->selectAll();
  QTest::keyClick(p->modelSearch()->lineEdit(), Qt::Key_Backspace);
  settle();
  EXPECT_TRUE(list->isVisibleTo(&window));
  EXPECT_TRUE(list->folded(list->indexOf("toggle-provider-claude")));
  EXPECT_LT(list->indexOf("policy-model-claude-opus-4"), 0);
  EXPECT_EQ(list->accessibleNameOf(list->indexOf("toggle-provider-claude")), "Claude (3/4)");
  EXPECT_GE(list->indexOf("policy-model-gpt-5"), 0);
}

TEST_F(AdminPages, SearchKeystrokeRepaintsTheListInPlaceAndNotThePage) {
  window.resize(640, 700);
  UserProfilePage* p = openProfile("u-petr", UserProfileTab::models);
  ModelList* list = p->modelList();
  QWidget* name = find("profile-name");
  ASSERT_NE(name, nullptr);
  window.grab();
  const QPoint at = list->mapTo(&window, QPoint());
  Paints listPaints, namePaints;
  list->installEventFilter(&listPaints);
  name->installEventFilter(&namePaints);
  // Each of these changes the list's height; one turn of the loop must show
  // it finished, in its place, and leave the header above it alone.
  for (const QChar c : QStringLiteral("cla")) {
    const int before = listPaints.count;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(p->modelSearch()->lineEdit(), &press);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->mapTo(&window, QPoint()), at) << QString(c).toStdString();
    EXPECT_EQ(list->height(), list->sizeHint().height());
    EXPECT_EQ(listPaints.count, before + 1);
  }
  EXPECT_EQ(namePaints.count, 0);
  // What follows the list moved up with it.
  QWidget* footer = nullptr;
  for (KitLabel* l : window.findChildren<KitLabel*>())
    if (l->isVisibleTo(&window) && l->text().startsWith(QStringLiteral("Новые модели"))) footer = l;
  if (!footer) footer = find("save-policy-models");
  ASSERT_NE(footer, nullptr);
  EXPECT_GE(footer->mapTo(&window, QPoint()).y(), at.y() + list->height());
}

TEST_F(AdminPages, PaintedListDrawsWhatIsOnScreenAndKeepsTheKeyboard) {
  Json models = Json::array();
  for (int i = 0; i < 1000; ++i)
    models.push_back(Json{{"id", "m-" + std::to_string(i)}, {"label", "Модель " + std::to_string(i)},
                          {"provider", i < 500 ? "claude" : "qwen"}, {"hidden", i % 2 == 0}});
  fake->setAnswer(FakeAdmin::kPolicy, Json{{"policy", {{"models_restricted", true}, {"allowed_models", Json::array()}}},
                                           {"models", models}});
  window.resize(640, 700);
  UserProfilePage* p = openProfile("u-dima", UserProfileTab::models);
  ModelList* list = p->modelList();
  ASSERT_EQ(list->itemCount(), 4 + 1000);
  window.grab();
  EXPECT_GT(list->paintedKeys().size(), 0);
  EXPECT_LT(list->paintedKeys().size(), 30);  // the rows on screen, not the thousand

  // Tab lands on the first header; the arrows walk the lines; Space ticks.
  QApplication::setActiveWindow(&window);
  list->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(list->focusKey(), "toggle-provider-claude");
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->focusKey(), "policy-model-m-0");
  QTest::keyClick(list, Qt::Key_Space);
  settle();
  EXPECT_TRUE(p->allowedModels().contains("m-0"));
  EXPECT_TRUE(list->hasFocus());  // the redraw kept the list and its focus
  EXPECT_EQ(list->focusKey(), "policy-model-m-0");
  EXPECT_TRUE(list->checked("m-0"));

  // End scrolls the page to the last row.
  auto* scroll = find<QScrollArea>("user-profile-scroll");
  ASSERT_NE(scroll, nullptr);
  QTest::keyClick(list, Qt::Key_End);
  settle();
  EXPECT_EQ(list->focusKey(), "policy-model-m-999");
  EXPECT_GT(scroll->verticalScrollBar()->value(), 40000);
  window.grab();
  EXPECT_TRUE(list->paintedKeys().contains("policy-model-m-999"));

  // The accessible tree: a check box per model with its state, and its action.
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->childCount(), list->itemCount());
  QAccessibleInterface* header = root->child(0);
  EXPECT_EQ(header->role(), QAccessible::Button);
  EXPECT_TRUE(header->state().expanded);
  QAccessibleInterface* first = root->child(2);
  EXPECT_EQ(first->role(), QAccessible::CheckBox);
  EXPECT_EQ(first->text(QAccessible::Name), "Модель 0");
  EXPECT_EQ(first->text(QAccessible::Description), "m-0 · скрыт у администратора");
  EXPECT_TRUE(first->state().checked);
  EXPECT_TRUE(first->state().offscreen);
  first->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  settle();
  EXPECT_FALSE(p->allowedModels().contains("m-0"));
  EXPECT_FALSE(root->child(2)->state().checked);
}

TEST_F(AdminPages, McpGrantedWithTwoOfFiveToolsAfterTheDangerConfirmation) {
  UserProfilePage* p = openProfile("u-olga", UserProfileTab::tools);
  tap("resource-action-mcp-mcp-github");
  ASSERT_TRUE(dialogShown("Разрешённые инструменты MCP"));
  EXPECT_FALSE(find<AppButton>("mcp-tools-confirm")->isActive());
  tap("mcp-tool-choice-search_code");
  tap("mcp-tool-choice-create_issue");
  tap("mcp-tools-confirm");
  ASSERT_TRUE(dialogShown("Выдать доступ?"));
  EXPECT_EQ(modal()->findChild<AppButton*>("confirm-ok")->kind(), AppButtonKind::dangerFill);
  confirm();
  ASSERT_TRUE(until([&] { return p->notice() == QStringLiteral("Доступ выдан") && !p->busy(); }));
  const auto grants = sent("POST", "/v1/sharing");
  ASSERT_EQ(grants.size(), 1u);
  const Json body = Json::parse(grants[0].body);
  EXPECT_EQ(body["tools"], Json({"create_issue", "search_code"}));
  EXPECT_TRUE(body["accept_risk"].get<bool>());
  auto* row = find<AppRow>("resource-mcp-mcp-github");
  ASSERT_NE(row, nullptr);
  EXPECT_NE(find("mcp-edit-mcp-github"), nullptr);
}

TEST_F(AdminPages, PartlyOffGroupShowsTheMixedMarkAndOneClickTurnsItOn) {
  UserProfilePage* p = openProfile("u-petr", UserProfileTab::tools);
  auto* code = find<AppCheckbox>("policy-tool-check-code");
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(code->mixed());
  EXPECT_FALSE(find<AppCheckbox>("policy-tool-check-media")->mixed());
  EXPECT_FALSE(find<AppCheckbox>("policy-tool-check-media")->value());
  EXPECT_TRUE(find<AppCheckbox>("policy-tool-check-web")->value());
  tap("policy-tool-check-code");
  EXPECT_FALSE(p->disabledTools().contains("tool:shell"));
  EXPECT_FALSE(find<AppCheckbox>("policy-tool-check-code")->mixed());
  EXPECT_NE(find("save-policy-tools"), nullptr);
  // Orphan grants show on every tab.
  EXPECT_NE(find("orphan-g-3"), nullptr);
  p->setTab(UserProfileTab::account);
  settle();
  EXPECT_NE(find("orphan-g-3"), nullptr);
}

TEST_F(AdminPages, PasswordResetShowsCredentialsBeforeTheReload) {
  UserProfilePage* p = openProfile("u-petr");
  const auto loads = sent("GET", "/v1/admin/users/u-petr/policy").size();
  tap("profile-action-password");
  ASSERT_TRUE(dialogShown("Сбросить пароль?"));
  confirm();
  ASSERT_TRUE(dialogShown("Данные для первого входа"));
  EXPECT_EQ(sent("GET", "/v1/admin/users/u-petr/policy").size(), loads);
  EXPECT_EQ(find("credentials-configure"), nullptr);
  EXPECT_EQ(find<AppButton>("credentials-close")->kind(), AppButtonKind::primary);
  EXPECT_TRUE(modal()->findChild<QLabel*>("credentials-text")->text().endsWith(
      QString::fromStdString(fake->lastPassword())));
  tap("credentials-close");
  ASSERT_TRUE(until([&] { return !p->busy(); }));
  EXPECT_EQ(sent("GET", "/v1/admin/users/u-petr/policy").size(), loads + 1);
  QStringList pills;
  for (auto* pill : find("profile-pills")->findChildren<settings::StatusPill*>()) pills << pill->text();
  EXPECT_TRUE(pills.contains("Временный пароль"));
}

TEST_F(AdminPages, AppsRulesAndTheServiceMark) {
  UserProfilePage* p = openProfile("u-olga");
  tap("app-switch-ostrel");
  ASSERT_TRUE(dialogShown("Открыть Острель?"));
  EXPECT_EQ(modal()->findChild<AppButton*>("confirm-ok")->kind(), AppButtonKind::primary);
  confirm();
  ASSERT_TRUE(until([&] { return p->notice() == QStringLiteral("Приложения обновлены") && !p->busy(); }));
  EXPECT_EQ(Json::parse(sent("PATCH", "/v1/admin/users/u-olga").back().body), Json::parse(R"({"apps":["ostrel","velmora"]})"));
  EXPECT_TRUE(find<AppRow>("app-switch-ostrel")->rowSwitch()->value());
  // On a temporary password Velmora stays, and nothing is asked.
  tap("app-switch-velmora");
  EXPECT_EQ(p->error(), QStringLiteral("Пока временный пароль не сменён, оставьте доступ к Velmora."));
  EXPECT_EQ(p->notice(), QStringLiteral("Приложения обновлены"));
  EXPECT_EQ(modal(), nullptr);

  auto result = p->result();
  tap("profile-action-service");
  ASSERT_TRUE(dialogShown("Убрать в служебные?"));
  confirm();
  ASSERT_TRUE(until([&] { return result->has_value(); }));
  EXPECT_TRUE(**result);
  EXPECT_TRUE(fake->user("u-olga")["service"].get<bool>());
}

TEST_F(AdminPages, LastAppRefusedWithoutAsking) {
  UserProfilePage* p = openProfile("u-sergey");
  tap("app-switch-ostrel");
  EXPECT_EQ(p->error(), QStringLiteral("У пользователя должно остаться хотя бы одно приложение."));
  EXPECT_EQ(modal(), nullptr);
  tap("profile-action-password");
  EXPECT_EQ(p->error(), QStringLiteral("Для смены пароля через этот клиент сначала включите Velmora в «Приложениях»."));
}

TEST_F(AdminPages, FailedCallLeavesTheRecordAndRenameRules) {
  UserProfilePage* p = openProfile("u-dima");
  tap("profile-rename-btn");
  ASSERT_TRUE(dialogShown("Изменить имя"));
  typeInto("profile-rename-input", QString(101, u'я'));
  tap("profile-rename-save");
  EXPECT_EQ(labelText(find("profile-rename-error")), "Имя: от 1 до 100 знаков.");
  fake->failRoute(FakeAdmin::kPatch, 500, "boom", 1);
  typeInto("profile-rename-input", QStringLiteral("  Дмитрий  "));
  tap("profile-rename-save");
  ASSERT_TRUE(until([&] { return p->error().has_value() && !p->busy(); }));
  EXPECT_EQ(textOf(p->user(), "display_name"), "Дмитрий Орлов");
  EXPECT_EQ(Json::parse(sent("PATCH", "/v1/admin/users/u-dima").back().body), Json::parse(R"({"display_name":"Дмитрий"})"));
  EXPECT_EQ(p->titleLabel()->text(), "Дмитрий Орлов");
}

TEST_F(AdminPages, PolicyAnswersThatAreNoMapAndTheSharingFallback) {
  fake->setAnswer(FakeAdmin::kPolicy, Json::array({1, 2}));
  UserProfilePage* a = openProfile("u-petr", UserProfileTab::tools);
  EXPECT_FALSE(a->policySupported());
  EXPECT_EQ(find("policy-tool-groups"), nullptr);
  a->setModelsRestricted(true);
  EXPECT_FALSE(a->hasUnsavedPolicy());
  settings::PageStack::of(&window)->clear();
  settle();

  // A failed policy GET falls back to the sharing list: only this user's grants.
  fake->setAnswer(FakeAdmin::kPolicy, std::nullopt);
  fake->failRoute(FakeAdmin::kPolicy, 404, "not_found");
  UserProfilePage* b = openProfile("u-dima", UserProfileTab::tools);
  EXPECT_FALSE(b->policySupported());
  ASSERT_EQ(b->grants().size(), 1);
  EXPECT_EQ(idOf(b->grants()[0]), "g-4");
  EXPECT_NE(find("resource-skill-skill-review"), nullptr);
}

TEST_F(AdminPages, TabsAsChipsBelow520AndEveryTabDrawn) {
  UserProfilePage* p = openProfile("u-petr");
  const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS "/admin");
  QDir().mkpath(dir);
  for (const int width : {519, 520}) {
    window.resize(width, 900);
    settle();
    EXPECT_EQ(find<AppSegmented>("profile-tabs") != nullptr, width >= 520) << width;
    EXPECT_EQ(find("profile-tab-models") != nullptr, width < 520) << width;
    for (UserProfileTab tab : {UserProfileTab::account, UserProfileTab::models, UserProfileTab::machines,
                               UserProfileTab::tools, UserProfileTab::usage}) {
      if (width < 520)
        tap(QStringLiteral("profile-tab-") + tabName(tab));
      else
        p->setTab(tab);
      settle();
      EXPECT_EQ(p->tab(), tab);
      window.grab().save(dir + QStringLiteral("/profile-%1-%2.png").arg(tabName(tab)).arg(width));
    }
  }
}

TEST_F(AdminPages, HostileRecordsDrawWithoutHarm) {
  const QString marks = QStringLiteral("Z") + QString(9999, QChar(0x0301));
  fake->setUsers(Json::parse(R"([
    {"id": 7, "username": "seven", "apps": "velmora", "active": true, "push_off": ["web", 3],
     "access_summary": {"models_restricted": true, "allowed_models_count": "5", "machines_count": 1e300}},
    {"id": 7, "username": "seven", "active": true},
    {"id": null, "username": 5, "display_name": ["x"], "active": "yes"},
    "not a user", 12, null
  ])"));
  Json rtl = Json{{"id", "u-rtl"}, {"username", "rtl"}, {"display_name", "\u05E9\u05DC\u05D5\u05DD \U0001F469\u200D\U0001F4BB"}, {"active", true}};
  Json longName = Json{{"id", "u-long"}, {"username", "long"}, {"display_name", marks.toStdString()}, {"active", true}};
  Json users = fake->users();
  users.push_back(rtl);
  users.push_back(longName);
  fake->setUsers(users);
  UsersAccessPage* p = openUsers();
  ASSERT_EQ(p->users()->size(), 5);
  EXPECT_NE(find("user-7"), nullptr);
  EXPECT_NE(find("user-u-long"), nullptr);
  window.grab();

  fake->setAnswer(FakeAdmin::kPolicy, Json::parse(R"({
    "user": {"display_name": "Семь", "apps": {"velmora": true}, "active_sessions": "2", "passkeys_count": 1e300},
    "policy": {"models_restricted": true, "allowed_models": "gpt-5", "disabled_tools": [1, null]},
    "models": [{"label": "no id"}, {"id": 5, "provider": null}, {"id": 5}, "x"],
    "providers": [{"id": null, "available": "no"}],
    "tool_groups": [{"id": "g", "tools": "shell"}, {"id": 3, "tools": [{"name": null}, {"name": "a"}, "b"]}],
    "resources": [{"kind": "mcp", "id": "m", "tools": "x"}, {"kind": 5}],
    "grants": [{"id": 1, "kind": "mcp", "resource_id": "m", "tools": "x"}, {"kind": "device", "resource_id": 9}]
  })"));
  auto* profile = new UserProfilePage(state, Json{{"id", 7}, {"username", "seven"}, {"active", true}});
  settings::PageStack::over(&window)->push(profile);
  ASSERT_TRUE(until([&] { return !profile->loading(); }));
  EXPECT_TRUE(profile->policySupported());
  EXPECT_EQ(profile->titleLabel()->text(), "Семь");
  for (UserProfileTab tab : {UserProfileTab::account, UserProfileTab::models, UserProfileTab::machines,
                             UserProfileTab::tools, UserProfileTab::usage}) {
    profile->setTab(tab);
    settle();
    window.grab();
  }
  // A grant of a resource nobody lists stands among the removed sources.
  EXPECT_NE(find("orphan-"), nullptr);
}

TEST_F(AdminPages, AvatarColoursFollowTheAccountState) {
  const AppTokens& t = AppTokens::of(&window);
  UserAvatar admin(QStringLiteral("анна"), 36, true, true, &window);
  UserAvatar user(QStringLiteral("\U0001F469\u200D\U0001F4BB dev"), 36, true, false, &window);
  UserAvatar off(QStringLiteral("  "), 48, false, true, &window);
  EXPECT_EQ(admin.letter(), "А");
  EXPECT_EQ(admin.circleColor(), t.greenTint);
  EXPECT_EQ(admin.letterColor(), t.green);
  EXPECT_EQ(user.letter(), QStringLiteral("\U0001F469\u200D\U0001F4BB"));
  EXPECT_EQ(user.circleColor(), t.accentTint);
  EXPECT_EQ(user.letterColor(), t.accentText);
  EXPECT_EQ(off.letter(), "?");
  EXPECT_EQ(off.circleColor(), t.inset());
  EXPECT_EQ(off.letterColor(), t.text3);
}
