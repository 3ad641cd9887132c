// The administrators' usage statistics: their texts and slices, and both
// views against the fake server's usage routes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include "admin/admin_rules.h"
#include "admin/usage_views.h"
#include "fake_admin.h"
#include "fake_admin_usage.h"
#include "held_route.h"
#include "settings_kit/tools_common.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace admin;
using vtest::FakeAdminUsage;
using vtest::FakeJson;

namespace {

const QString kPct = QStringLiteral("\u00A0%");

QStringList titles(const QList<UsageEntry>& rows, bool users) {
  QStringList out;
  for (const auto& [r, inner] : rows) {
    QString s = users ? usageUserLine(r) : textOf(r, "model");
    s += QStringLiteral(":") + QString::number(inner.size());
    out << s;
  }
  return out;
}

}  // namespace

TEST(AdminUsageTexts, SharePercentRoundsToOneDecimal) {
  const struct {
    double in;
    std::string out;
  } rows[] = {{33.333, "33,3"}, {50, "50"},       {99.96, "100"}, {12.46, "12,5"},
              {12.04, "12"},    {0, "0"},         {-0.04, "0"},   {std::nan(""), "0"},
              {std::numeric_limits<double>::infinity(), "0"}};
  for (const auto& r : rows)
    EXPECT_EQ(formatSharePercent(r.in), QString::fromStdString(r.out) + kPct) << r.in;
  EXPECT_TRUE(formatSharePercent(1e300).endsWith(kPct));
}

TEST(AdminUsageTexts, NumbersTextsAndGarbage) {
  const Json rec = {{"a", 12.5}, {"b", " 128000 "}, {"c", "abc"}, {"d", nullptr}, {"e", Json::object()},
                    {"f", true}, {"g", "NaN"},      {"h", "7.9"}, {"i", -3.7},    {"j", 1e300}};
  EXPECT_EQ(usageNumber(rec, "a"), 12.5);
  EXPECT_EQ(usageNumber(rec, "b"), 128000);
  for (const char* k : {"c", "d", "e", "f", "g", "missing"}) EXPECT_EQ(usageNumber(rec, k), 0) << k;
  EXPECT_EQ(usageCount(rec, "h"), 7);
  EXPECT_EQ(usageCount(rec, "i"), -3);
  EXPECT_EQ(usageCount(rec, "j"), 0);  // beyond a whole count: none
}

TEST(AdminUsageTexts, MoneyCostAndDetails) {
  EXPECT_EQ(usageCostText(0.004), "<$0,01");
  EXPECT_EQ(usageCostText(0.01), "$0,01");
  EXPECT_EQ(usageMoneyParts({{"cost_paid_usd", 1.2}, {"cost_estimated_usd", "3"}, {"cost_usd", 9}}),
            QStringList({"Оплачено $1,20", "Оценка по подписке ≈$3,00"}));
  // Either split key present: the plain cost is not read.
  EXPECT_EQ(usageMoneyParts({{"cost_paid_usd", 0}, {"cost_usd", 9}}), QStringList());
  EXPECT_EQ(usageMoneyParts({{"cost_usd", 0.002}}), QStringList({"<$0,01"}));
  EXPECT_EQ(usageMoneyParts({{"cost_usd", "x"}}), QStringList());
  EXPECT_EQ(usageDetailsLine(0, 1, 1200, 300, Json::object()), "вход 1 тыс · выход 300 · 1 вызов");
  EXPECT_EQ(usageDetailsLine(50, 3, 0, 0, {{"cost_usd", 2}}, 2e6),
            "вход 0 · выход 0 · кэш 50 · 3 вызова · всего по модели 2 млн · $2,00");
  EXPECT_EQ(usageDetailsLine(0, 12, 0, 0, Json::object(), 0), "вход 0 · выход 0 · 12 вызовов");
}

TEST(AdminUsageTexts, CallWordsFollowIcuRussianPlurals) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ru"), status));
  if (U_FAILURE(status) || !rules) GTEST_SKIP() << "no ICU plural rules for ru";
  for (int n = 0; n <= 1200; ++n) {
    std::string form;
    rules->select(n).toUTF8String(form);
    const char* word = form == "one" ? " вызов" : form == "few" ? " вызова" : " вызовов";
    EXPECT_TRUE(usageDetailsLine(0, n, 0, 0, Json::object()).endsWith(QString::number(n) + QString::fromUtf8(word)))
        << n;
  }
}

TEST(AdminUsageTexts, UserLineAndFunding) {
  const struct {
    Json user;
    const char* line;
  } rows[] = {
      {{{"display_name", "Анна"}, {"username", "anna"}}, "Анна · @anna"},
      {{{"display_name", " Max "}, {"username", "max"}}, "Max"},
      {{{"display_name", "  "}, {"username", "petr"}}, "@petr"},
      {{{"display_name", "Ольга"}}, "Ольга"},
      {{{"display_name", 5}, {"username", nullptr}}, "Пользователь"},
  };
  for (const auto& r : rows) EXPECT_EQ(usageUserLine(r.user), QString::fromUtf8(r.line)) << r.user.dump();
  EXPECT_EQ(usageFundingNote({{"funding", "personal"}}), "личные ключи");
  EXPECT_EQ(usageFundingNote({{"funding", "mixed"}}), "общие и личные ключи");
  EXPECT_EQ(usageFundingNote({{"funding", "sponsored"}}), "гости других серверов");
  EXPECT_EQ(usageFundingNote({{"funding", "shared"}}), std::nullopt);
}

TEST(AdminUsageTexts, OtherScopesAndGuests) {
  const Json answer = {{"scopes",
                        {{"personal", {{"tokens", 1200}, {"calls", 3}, {"cost_paid_usd", 1.5}}},
                         {"shared", {{"tokens", 5e6}, {"calls", 40}, {"cost_estimated_usd", 12}}},
                         {"sponsored", {{"tokens", 0}, {"calls", 0}}}}}};
  EXPECT_EQ(usageOtherScopeLine(answer, AdminUsageScope::shared), "Ещё на личных ключах: 1 тыс токенов, Оплачено $1,50");
  EXPECT_EQ(usageOtherScopeLine(answer, AdminUsageScope::personal), "Ещё на общих аккаунтах: 5 млн токенов, оценка ≈$12,00");
  EXPECT_EQ(usageOtherScopeLine(answer, AdminUsageScope::sponsored),
            "Ещё на личных ключах: 1 тыс токенов, Оплачено $1,50\nЕщё на общих аккаунтах: 5 млн токенов, оценка ≈$12,00");
  EXPECT_EQ(usageOtherScopeLine(answer, AdminUsageScope::all), "");
  EXPECT_EQ(usageOtherScopeLine(Json::object(), AdminUsageScope::shared), "");
  EXPECT_EQ(usageOtherScopeLine({{"scopes", Json::array()}}, AdminUsageScope::shared), "");

  EXPECT_TRUE(usageHasSponsoredScope(answer, AdminUsageScope::shared));
  EXPECT_TRUE(usageHasSponsoredScope({{"scope", "sponsored"}}, AdminUsageScope::all));
  EXPECT_TRUE(usageHasSponsoredScope(Json::object(), AdminUsageScope::sponsored));
  EXPECT_FALSE(usageHasSponsoredScope({{"scopes", {{"personal", Json::object()}}}}, AdminUsageScope::shared));
}

TEST(AdminUsageTexts, SlicesKeepWholeOrMatchingRows) {
  const QList<Json> users = {
      {{"user_id", "1"}, {"display_name", "Анна"}, {"username", "anna"},
       {"models", {{{"model", "gpt-5"}, {"provider", "chatgpt"}}, {{"model", "opus"}, {"provider", "claude"}}, 7}}},
      {{"user_id", "2"}, {"display_name", "Пётр"}, {"models", {{{"model", "glm"}, {"provider", "zai"}, {"label", "GLM"}}}}},
  };
  EXPECT_EQ(titles(usageUsersSlice(users, ""), true), QStringList({"Анна · @anna:2", "Пётр:1"}));
  EXPECT_EQ(titles(usageUsersSlice(users, "анна"), true), QStringList({"Анна · @anna:2"}));
  EXPECT_EQ(titles(usageUsersSlice(users, "opus"), true), QStringList({"Анна · @anna:1"}));
  // By the provider's display name.
  EXPECT_EQ(titles(usageUsersSlice(users, "claude"), true), QStringList({"Анна · @anna:1"}));
  EXPECT_TRUE(usageUsersSlice(users, "nothing").isEmpty());

  const QList<Json> models = {
      {{"model", "gpt-5"}, {"provider", "chatgpt"}, {"users", {{{"user_id", "1"}, {"username", "anna"}}, {{"user_id", "2"}, {"username", "petr"}}}}},
      {{"model", "opus"}, {"provider", "claude"}, {"users", {{{"user_id", "2"}, {"username", "petr"}}}}},
  };
  EXPECT_EQ(titles(usageModelsSlice(models, "gpt"), false), QStringList({"gpt-5:2"}));
  EXPECT_EQ(titles(usageModelsSlice(models, "petr"), false), QStringList({"gpt-5:1", "opus:1"}));
}

// ---- Views against the fake server ------------------------------------------

namespace {

class AdminUsageViews : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    admin = std::make_unique<vtest::FakeAdmin>(*auth);
    vtest::seedDemoAdmin(*admin, *chats);
    usage = std::make_unique<FakeAdminUsage>(*auth);
    vtest::seedDemoAdminUsage(*usage, *admin);
    state = &makeState();
    state->me = Json{{"id", "u-anna"}, {"username", "anna"}, {"role", "admin"}};
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    usage->releaseAll();
    delete view;
    settle();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    usage.reset();
    admin.reset();
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  bool until(const std::function<bool()>& cond) {
    return eventually([&] {
      settle();
      return cond();
    });
  }
  template <class T = QWidget>
  T* find(const QString& name) {
    settle();
    for (T* w : window.findChildren<T*>(name))
      if (w->isVisibleTo(&window)) return w;
    return nullptr;
  }
  QString text(const QString& name) {
    auto* l = find<KitLabel>(name);
    return l ? l->text() : QString();
  }
  // The texts of every shown label under a widget.
  QStringList texts(const QString& name) {
    QStringList out;
    if (QWidget* w = find(name))
      for (KitLabel* l : w->findChildren<KitLabel*>())
        if (l->isVisibleTo(&window)) out << l->text();
    return out;
  }
  AdminUsageOverview* overview() {
    auto* v = new AdminUsageOverview(SessionFace(state), [this](const Json& e) { opened.push_back(e); }, &window);
    view = v;
    v->resize(860, 700);
    v->show();
    return v;
  }
  // Replaces the field's text as typing would.
  static void retype(AppSearchField* field, const QString& text) {
    QLineEdit* line = field->lineEdit();
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(line, &press);
    }
  }
  static bool loaded(const UsageLoadState& s) { return !s.loading && !s.refreshing; }
  static double totalTokens(const UsageLoadState& s) { return s.answer ? usageNumber((*s.answer)["totals"], "tokens") : -1; }

  std::unique_ptr<vtest::FakeAdmin> admin;
  std::unique_ptr<FakeAdminUsage> usage;
  AppState* state = nullptr;
  QWidget window;
  QPointer<QWidget> view;
  std::vector<Json> opened;
};

}  // namespace

TEST_F(AdminUsageViews, OverviewShowsSeededUsageWithGuestsAndSearch) {
  AdminUsageOverview* v = overview();
  ASSERT_TRUE(until([&] { return v->state().answer && loaded(v->state()); }));
  EXPECT_EQ(usage->queries(FakeAdminUsage::kOverview).front(), "days=30&scope=shared");
  EXPECT_EQ(texts("usage-summary").value(0), "Итого за 30 дней");
  EXPECT_TRUE(text("usage-summary-facts").contains("пользовател"));
  EXPECT_TRUE(text("usage-other-scope").startsWith("Ещё на личных ключах: "));
  // The seeds have a sponsored guest: four scope segments.
  auto* scopes = find<AppSegmented>("admin-usage-scope");
  ASSERT_NE(scopes, nullptr);
  EXPECT_EQ(scopes->segmentButtons().size(), 4);
  ASSERT_NE(find("admin-usage-slice"), nullptr);
  ASSERT_NE(find("usage-model-claude-sonnet-4"), nullptr);
  EXPECT_EQ(find<settings::StatusPill>("usage-funding-claude-sonnet-4"), nullptr);

  // Users slice with a search: a user's title keeps all their models.
  v->selectSlice(AdminUsageSlice::users);
  auto* search = find<AppSearchField>("admin-usage-search");
  ASSERT_NE(search, nullptr);
  retype(search, QStringLiteral("  Пётр "));
  ASSERT_NE(find("usage-user-u-petr"), nullptr);
  EXPECT_EQ(find("usage-user-u-anna"), nullptr);
  retype(search, QStringLiteral("ZZZ "));
  EXPECT_EQ(text("admin-usage-none"), "Ничего не найдено по запросу «ZZZ».");
  retype(search, QString());
  QWidget* head = find("usage-user-head-u-petr");
  ASSERT_NE(head, nullptr);
  QTest::mouseClick(head, Qt::LeftButton, {}, head->rect().center());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(textOf(opened[0], "user_id"), "u-petr");
  EXPECT_EQ(textOf(opened[0], "display_name"), "Пётр Васильев");
  EXPECT_EQ(usage->requests(FakeAdminUsage::kOverview), 1);  // slices and search call nothing
}

TEST_F(AdminUsageViews, OnlyTheNewestOfOverlappingLoadsCounts) {
  AdminUsageOverview* v = overview();
  ASSERT_TRUE(until([&] { return v->state().answer && loaded(v->state()); }));
  // Two quick chip taps: the first answer comes after the second.
  usage->holdNext(FakeAdminUsage::kOverview);
  v->selectDays(7);
  ASSERT_TRUE(until([&] { return usage->held(FakeAdminUsage::kOverview) == 1; }));
  EXPECT_TRUE(v->state().refreshing);
  // The chip moves at once; the totals keep the label of the period they cover.
  EXPECT_TRUE(find<AppChip>("usage-days-7")->isSelected());
  EXPECT_EQ(texts("usage-summary").value(0), "Итого за 30 дней");
  v->selectDays(1);
  ASSERT_TRUE(until([&] { return loaded(v->state()) && usage->requests(FakeAdminUsage::kOverview) == 3; }));
  const double day = totalTokens(v->state());
  usage->release(FakeAdminUsage::kOverview);
  ASSERT_TRUE(until([&] { return usage->held(FakeAdminUsage::kOverview) == 0; }));
  for (int i = 0; i < 20; ++i) settle();
  EXPECT_EQ(v->days(), 1);
  EXPECT_EQ(totalTokens(v->state()), day);
  EXPECT_EQ(texts("usage-summary").value(0), "Итого за 24 часа");
  EXPECT_TRUE(find<AppChip>("usage-days-1")->isSelected());

  // The same for the scope, and the same period again does nothing.
  usage->holdNext(FakeAdminUsage::kOverview);
  v->selectScope(AdminUsageScope::personal);
  ASSERT_TRUE(until([&] { return usage->held(FakeAdminUsage::kOverview) == 1; }));
  v->selectScope(AdminUsageScope::all);
  ASSERT_TRUE(until([&] { return loaded(v->state()); }));
  const double all = totalTokens(v->state());
  usage->release(FakeAdminUsage::kOverview);
  ASSERT_TRUE(until([&] { return usage->held(FakeAdminUsage::kOverview) == 0; }));
  for (int i = 0; i < 20; ++i) settle();
  EXPECT_EQ(v->scope(), AdminUsageScope::all);
  EXPECT_EQ(totalTokens(v->state()), all);
  EXPECT_EQ(find("usage-other-scope"), nullptr);
  auto* funding = find<settings::StatusPill>("usage-funding-kimi-k2");
  ASSERT_NE(funding, nullptr);
  EXPECT_EQ(funding->text(), "личные ключи");
  const int asked = usage->requests(FakeAdminUsage::kOverview);
  v->selectDays(1);
  settle();
  EXPECT_EQ(usage->requests(FakeAdminUsage::kOverview), asked);
}

TEST_F(AdminUsageViews, OverviewFailuresAndHostileAnswers) {
  usage->failRoute(FakeAdminUsage::kOverview, 500, "boom", 1);
  AdminUsageOverview* v = overview();
  ASSERT_TRUE(until([&] { return find<settings::LoadError>("admin-usage-error") != nullptr; }));
  // Numbers as texts, garbage lists: the defaults.
  usage->setAnswer(FakeAdminUsage::kOverview,
                   FakeJson{{"totals", {{"tokens", "12000"}, {"calls", "NaN"}, {"users_count", "x"}, {"models_count", 2.9}}},
                            {"models", {{"a", 1}}},
                            {"users", {1, "x", {{"user_id", "u1"}, {"username", "u1"}, {"active", false}, {"tokens", "abc"}, {"models", "no"}}}},
                            {"scopes", FakeJson::array()}});
  v->selectDays(7);
  ASSERT_TRUE(until([&] { return v->state().answer && loaded(v->state()); }));
  EXPECT_EQ(text("usage-summary-total"), "12 тыс токенов");
  EXPECT_EQ(text("usage-summary-facts"), "0 вызовов · 0 пользователей · 2 модели");
  v->selectSlice(AdminUsageSlice::users);
  ASSERT_NE(find("usage-user-u1"), nullptr);
  EXPECT_EQ(find<AppRow>("usage-user-head-u1")->semantics().name, "@u1 · отключён");
  EXPECT_EQ(find("admin-usage-search"), nullptr);
  EXPECT_EQ(find<AppSegmented>("admin-usage-scope")->segmentButtons().size(), 3);

  // A later failure keeps the answer under an error line; a 404 says the server is old.
  usage->failRoute(FakeAdminUsage::kOverview, 500, "boom", 1);
  v->selectDays(1);
  ASSERT_TRUE(until([&] { return find("admin-usage-error-line") != nullptr; }));
  EXPECT_NE(find("usage-user-u1"), nullptr);
  usage->setAnswer(FakeAdminUsage::kOverview, FakeJson::array({1, 2}));
  v->selectDays(30);
  ASSERT_TRUE(until([&] { return find("usage-empty") != nullptr; }));
  EXPECT_EQ(find("admin-usage-slice"), nullptr);
  usage->failRoute(FakeAdminUsage::kOverview, 404, "not_found");
  v->selectDays(0);
  ASSERT_TRUE(until([&] { return find("usage-unavailable") != nullptr; }));
  EXPECT_EQ(find("usage-summary"), nullptr);
}

TEST_F(AdminUsageViews, UserSectionAppliesOnlyTheUserItAskedFor) {
  usage->holdNext(FakeAdminUsage::kUser);
  auto* v = new UserUsageSection(SessionFace(state), QStringLiteral("u-petr"), &window);
  view = v;
  v->resize(700, 600);
  v->show();
  ASSERT_TRUE(until([&] { return usage->held(FakeAdminUsage::kUser) == 1; }));
  v->setUserId(QStringLiteral("u-dima"));
  ASSERT_TRUE(until([&] { return v->state().answer && loaded(v->state()); }));
  const Json dima = *v->state().answer;
  usage->release(FakeAdminUsage::kUser);
  ASSERT_TRUE(until([&] { return usage->held(FakeAdminUsage::kUser) == 0; }));
  for (int i = 0; i < 20; ++i) settle();
  EXPECT_EQ(*v->state().answer, dima);
  EXPECT_EQ(usage->askedUsers(), (std::vector<std::string>{"u-petr", "u-dima"}));
  for (const std::string& q : usage->queries(FakeAdminUsage::kUser)) EXPECT_EQ(q, "days=30&scope=all");
  ASSERT_NE(find("user-usage-model-kimi-k2"), nullptr);
  ASSERT_NE(find<settings::StatusPill>("usage-summary-share"), nullptr);
  EXPECT_TRUE(find<settings::StatusPill>("usage-summary-share")->text().endsWith(kPct + " от общего расхода"));

  // Another user starts over from the skeleton with the period chosen before.
  v->selectDays(7);
  ASSERT_TRUE(until([&] { return loaded(v->state()); }));
  usage->holdNext(FakeAdminUsage::kUser);
  v->setUserId(QStringLiteral("u-olga"));
  EXPECT_FALSE(v->state().answer.has_value());
  EXPECT_NE(v->findChild<settings::ListSkeleton*>(), nullptr);
  ASSERT_TRUE(until([&] { return usage->held(FakeAdminUsage::kUser) == 1; }));
  usage->release(FakeAdminUsage::kUser);
  ASSERT_TRUE(until([&] { return v->state().answer && loaded(v->state()); }));
  EXPECT_EQ(usage->queries(FakeAdminUsage::kUser).back(), "days=7&scope=all");
  EXPECT_EQ(usage->askedUsers().back(), "u-olga");

  // A share as text: no pill; no models: the empty card.
  usage->setAnswer(FakeAdminUsage::kUser, FakeJson{{"totals", {{"share_percent", "12"}, {"tokens", 5}}}, {"models", {}}});
  v->selectDays(1);
  ASSERT_TRUE(until([&] { return find("usage-empty") != nullptr; }));
  EXPECT_EQ(find("usage-summary-share"), nullptr);
}

// Closing the overview while its load is held aborts it at the server.
TEST_F(AdminUsageViews, ClosingTheOverviewAbortsItsLoadAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/admin/usage");
  AdminUsageOverview* v = overview();
  ASSERT_TRUE(until([&] { return held.arrived(); }));
  delete v;
  EXPECT_TRUE(until([&] { return held.hungUp(); }));
  settle();
  EXPECT_EQ(server.requestCount("/v1/admin/usage"), 1u);
}

TEST_F(AdminUsageViews, GoneViewIgnoresItsLateAnswer) {
  usage->holdNext(FakeAdminUsage::kOverview);
  AdminUsageOverview* v = overview();
  ASSERT_TRUE(until([&] { return usage->held(FakeAdminUsage::kOverview) == 1; }));
  delete v;
  usage->release(FakeAdminUsage::kOverview);
  ASSERT_TRUE(until([&] { return usage->held(FakeAdminUsage::kOverview) == 0; }));
  for (int i = 0; i < 10; ++i) settle();
  EXPECT_TRUE(view.isNull());
}
