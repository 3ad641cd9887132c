// The model access group against the local server's routers and own keys:
// the rows in order, the router pills, routers the server does not offer,
// and what closing a router's sheet reloads.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QTest>

#include "fake_limits.h"
#include "fake_live_keys.h"
#include "fake_routers.h"
#include "integrations/integrations_models.h"
#include "settings_kit/live_key_gemini.h"
#include "settings_kit/live_key_xai.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"
#include "usage/settings_featherless.h"

namespace {

using integrations::ModelAccessGroup;
using integrations::RouterRow;
using settings::StatusPill;
using settings::Tone;
using vtest::FakeJson;

TEST(RouterPills, FirstCaseThatApplies) {
  struct Case {
    const char* name;
    const char* state;  // none when null
    bool unavailable;
    std::optional<std::pair<QString, Tone>> pill;
  };
  const auto pill = [](const char* text, Tone tone) { return std::make_pair(QString::fromUtf8(text), tone); };
  const Case cases[] = {
      {"nothing read", nullptr, false, std::nullopt},
      {"404", nullptr, true, pill("Недоступно на этом сервере", Tone::neutral)},
      {"404 keeps the old state out", R"({"connected":true})", true, pill("Недоступно на этом сервере", Tone::neutral)},
      {"available false wins over connected", R"({"available":false,"connected":true,"balance":{"usd":3}})", false,
       pill("Недоступно на этом сервере", Tone::neutral)},
      {"available not a bool", R"({"available":"no","connected":false})", false, pill("Не подключён", Tone::neutral)},
      {"own with balance", R"({"connected":true,"balance":{"usd":12.5}})", false,
       pill("Подключён · баланс $12,50", Tone::ok)},
      {"shared with balance", R"({"connected":true,"shared":true,"balance":{"usd":12.5}})", false,
       pill("Общее подключение · баланс $12,50", Tone::ok)},
      {"balance zero", R"({"connected":true,"shared":true,"balance":{"usd":0}})", false,
       pill("Общее подключение · баланс $0", Tone::ok)},
      {"no balance", R"({"connected":true})", false, pill("Подключён", Tone::ok)},
      {"usd a text", R"({"connected":true,"balance":{"usd":"12.5"}})", false, pill("Подключён", Tone::ok)},
      {"usd missing", R"({"connected":true,"shared":true,"balance":{"state":"ok"}})", false,
       pill("Общее подключение", Tone::ok)},
      {"balance a number", R"({"connected":true,"balance":12.5})", false, pill("Подключён", Tone::ok)},
      {"shared but not connected", R"({"connected":false,"shared":true,"balance":{"usd":4}})", false,
       pill("Не подключён", Tone::neutral)},
      {"connected a text", R"({"connected":"true"})", false, pill("Не подключён", Tone::neutral)},
  };
  for (const Case& c : cases) {
    const std::optional<Json> state = c.state ? std::optional<Json>(Json::parse(c.state)) : std::nullopt;
    const auto got = integrations::routerPill(state, c.unavailable);
    ASSERT_EQ(got.has_value(), c.pill.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->text, c.pill->first) << c.name;
      EXPECT_EQ(got->tone, c.pill->second) << c.name;
    }
    const bool offered = !c.pill || c.pill->first != QStringLiteral("Недоступно на этом сервере");
    EXPECT_EQ(integrations::routerOpens(state, c.unavailable), offered) << c.name;
  }
}

class ModelAccessTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    limits = std::make_unique<vtest::FakeLimits>(*auth);
    routers = std::make_unique<vtest::FakeRouters>(*auth, *limits);
    vtest::seedDemoRouters(*routers);
    keys = std::make_unique<vtest::FakeLiveKeys>(server, *auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(700, 900);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    uitest::settle();
    routers->releaseAll();
    limits->releaseAll();
    keys->releaseAll();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    keys.reset();
    routers.reset();
    limits.reset();
  }
  ModelAccessGroup* group(AppState& s) {
    auto* g = new ModelAccessGroup(IntegrationsFace(&s, router::routerSheets(&s)), &window);
    g->resize(640, g->sizeHint().height());
    g->show();
    EXPECT_TRUE(eventually([&] {
      for (const QString& id : integrations::routerRowIds())
        if (!g->routerRow(id) || g->routerRow(id)->loads() == 0) return false;
      return true;
    }));
    uitest::settle();
    return g;
  }
  // The pill shown, which a reader hears after the row's name.
  static QString pillOf(RouterRow* row) {
    auto* pill = row->findChild<StatusPill*>(row->spec().id + QStringLiteral("-pill"));
    const QString shown = pill && pill->isVisibleTo(row) ? pill->text() : QString();
    QWidget* entry = nullptr;
    for (auto* r : row->findChildren<AppRow*>(row->spec().id + QStringLiteral("-entry")))
      if (r->isVisibleTo(row)) entry = r;
    if (entry) {
      EXPECT_EQ(QAccessible::queryAccessibleInterface(entry)->text(QAccessible::Description), shown);
    }
    return shown;
  }
  // The requests seen from `from` on, as "METHOD path".
  QStringList requestsFrom(std::size_t from) const {
    QStringList out;
    const auto seen = server.requests();
    for (std::size_t i = from; i < seen.size(); ++i)
      out << QString::fromStdString(seen[i].method + " " + seen[i].path);
    return out;
  }

  QWidget window;
  std::unique_ptr<vtest::FakeLimits> limits;
  std::unique_ptr<vtest::FakeRouters> routers;
  std::unique_ptr<vtest::FakeLiveKeys> keys;
};

TEST_F(ModelAccessTest, RowsInOrderWithTheSeededPills) {
  AppState& s = makeState();
  ModelAccessGroup* g = group(s);
  // Titles and rows top to bottom.
  const QStringList titles{"Модели по API-ключу", "Живой голос", "Музыка и звук"};
  QStringList order;
  for (QWidget* w : g->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(g)) continue;
    const QString name = w->objectName();
    if (name.startsWith(QStringLiteral("router-row-")) || name == QStringLiteral("gemini-key-row") ||
        name == QStringLiteral("xai-row") || name == QStringLiteral("integration-elevenlabs"))
      order << name;
    else if (auto* label = qobject_cast<KitLabel*>(w); label && titles.contains(label->text()))
      order << label->text();
  }
  EXPECT_EQ(order, QStringList({"Модели по API-ключу", "router-row-openrouter", "router-row-orcarouter",
                                "router-row-featherless", "router-row-daduda", "Живой голос", "gemini-key-row",
                                "xai-row", "Музыка и звук", "integration-elevenlabs"}));
  EXPECT_EQ(g->routerRow("openrouter")->findChild<AppRow*>("openrouter-entry")->isVisibleTo(g), true);
  EXPECT_EQ(pillOf(g->routerRow("openrouter")), "Подключён · баланс $3,20");
  EXPECT_EQ(pillOf(g->routerRow("featherless")), "Общее подключение · баланс $0");
  EXPECT_EQ(pillOf(g->routerRow("orcarouter")), "Не подключён");
  EXPECT_EQ(pillOf(g->routerRow("daduda")), "Не подключён");
  for (const QString& id : integrations::routerRowIds()) EXPECT_TRUE(g->routerRow(id)->opens()) << id.toStdString();
  g->resize(640, g->sizeHint().height());
  uitest::settle();
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(g->grab().save(uitest::artifactDir() + QStringLiteral("/model_access_group.png")));
}

TEST_F(ModelAccessTest, RoutersTheServerDoesNotOfferAndFailedLoads) {
  limits->failRoute(vtest::FakeLimits::routerRoute("orcarouter"), 404, "not_found");
  limits->failRoute(vtest::FakeLimits::routerRoute("daduda"), 500, "boom");
  vtest::FakeRouters::Router unavailable = routers->get("featherless");
  unavailable.record["available"] = false;
  routers->set("featherless", unavailable);
  AppState& s = makeState();
  ModelAccessGroup* g = group(s);
  for (const char* id : {"orcarouter", "featherless"}) {
    RouterRow* row = g->routerRow(id);
    EXPECT_EQ(pillOf(row), "Недоступно на этом сервере") << id;
    EXPECT_FALSE(row->opens()) << id;
    uitest::click(row->row());
    EXPECT_EQ(uitest::openModal(window), nullptr) << id << " opened though the server lacks it";
  }
  // A 500 before any success: no pill, and the sheet still opens.
  RouterRow* failed = g->routerRow("daduda");
  EXPECT_EQ(pillOf(failed), "");
  EXPECT_FALSE(failed->routerState());
  EXPECT_TRUE(failed->opens());
  uitest::click(failed->row());
  ASSERT_TRUE(eventually([&] { return uitest::openModal(window, "router-sheet") != nullptr; }));
  ASSERT_TRUE(eventually([&] {
    auto* box = window.findChild<router::RouterBox*>("daduda-box");
    return box && box->started()->finished();
  }));
  // A later 500 keeps what was read.
  limits->clearFailure(vtest::FakeLimits::routerRoute("daduda"));
  QTest::mouseClick(window.findChild<AppButton*>("router-close"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return failed->loads() == 2 && !ModelsFace(s).modelsLoading(); }));
  uitest::settle();
  EXPECT_EQ(pillOf(failed), "Не подключён");
}

TEST_F(ModelAccessTest, ClosingTheSheetReloadsTheRowThenTheModelList) {
  AppState& s = makeState();
  ModelAccessGroup* g = group(s);
  RouterRow* row = g->routerRow("openrouter");
  uitest::click(row->row());
  ASSERT_TRUE(eventually([&] {
    auto* box = window.findChild<router::RouterBox*>("openrouter-box");
    return box && box->started()->finished();
  }));
  // The key goes while the sheet is open; the row learns it when it closes.
  vtest::FakeRouters::Router gone = routers->get("openrouter");
  gone.record["connected"] = false;
  gone.record.erase("balance");
  routers->set("openrouter", gone);
  EXPECT_EQ(pillOf(row), "Подключён · баланс $3,20");
  const std::size_t before = server.requests().size();
  QTest::mouseClick(window.findChild<AppButton*>("router-close"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return row->loads() == 2 && requestsFrom(before).contains("GET /v1/models") &&
                                      !ModelsFace(s).modelsLoading(); }));
  uitest::settle();
  QStringList seen = requestsFrom(before);
  seen.removeIf([](const QString& r) { return r != "GET /v1/openrouter" && r != "GET /v1/models"; });
  EXPECT_EQ(seen.join(", ").toStdString(), "GET /v1/openrouter, GET /v1/models");
  EXPECT_EQ(pillOf(row), "Не подключён");
  // A failed model list is dropped: the row stays and opens again.
  chats->setModels(FakeJson::array());
  uitest::click(row->row());
  ASSERT_TRUE(eventually([&] { return uitest::openModal(window, "router-sheet") != nullptr; }));
  ASSERT_TRUE(eventually([&] { return window.findChild<AppButton*>("router-close") != nullptr; }));
  QTest::mouseClick(window.findChild<AppButton*>("router-close"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return row->loads() == 3 && ModelsFace(s).modelsError().has_value() && !ModelsFace(s).modelsLoading(); }));
  EXPECT_TRUE(row->opens());
}

TEST_F(ModelAccessTest, EnterOpensAndEscBacksOutToTheSameRow) {
  AppState& s = makeState();
  ModelAccessGroup* g = group(s);
  ASSERT_TRUE(eventually([&] { return g->findChild<settings::GeminiKeyRow*>()->state().has_value(); }));
  uitest::settle();
  window.activateWindow();
  const auto rowOf = [&](const QString& name) -> QWidget* {
    if (name == "gemini") return g->findChild<settings::GeminiKeyRow*>()->row();
    return g->routerRow(name)->row();
  };
  for (const QString name : {"featherless", "gemini"}) {
    const std::size_t before = server.requests().size();
    rowOf(name)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rowOf(name), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return uitest::openModal(window) != nullptr && QApplication::focusWidget() &&
                                        !rowOf(name)->isAncestorOf(QApplication::focusWidget()) &&
                                        QApplication::focusWidget() != rowOf(name); }))
        << name.toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !uitest::openModal(window) && requestsFrom(before).contains("GET /v1/models") &&
                                        !ModelsFace(s).modelsLoading(); }))
        << name.toStdString();
    uitest::settle();
    EXPECT_TRUE(rowOf(name)->hasFocus()) << name.toStdString() << " lost the focus to "
                                         << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
  }
}

}  // namespace
