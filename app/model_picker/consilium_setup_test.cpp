#include "model_picker/consilium_setup.h"

#include <gtest/gtest.h>

#include <QDir>

#include "model_picker/model_picker.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::FakeJson;

TEST(ConsiliumDraft, StoredSetUpsAreCleaned) {
  const QSet<QString> known{"claude/opus", "gemini/pro", "kimi/k2", "qwen/max", "grok/4"};
  ConsiliumDraft d = ConsiliumDraft::from(
      Json{{"members", {"claude2/opus", "gemini/pro", "gone", "claude/opus", 5, "kimi/k2", "qwen/max", "grok/4"}},
           {"chair", "grok/4"},
           {"rounds", 3}},
      known);
  EXPECT_EQ(d.members, (QStringList{"claude/opus", "gemini/pro", "kimi/k2", "qwen/max"}));
  EXPECT_EQ(d.chair, "claude/opus");  // the stored chair is no member
  EXPECT_EQ(d.rounds, 3);
  EXPECT_EQ(d.letterOf("qwen/max"), "D");
  EXPECT_TRUE(d.atLimit("grok/4"));
  EXPECT_EQ(d.estimate(), 20);
  for (const Json& rounds : {Json(0), Json(4), Json("2"), Json(2.5)})
    EXPECT_EQ(ConsiliumDraft::from(Json{{"members", {"kimi/k2"}}, {"rounds", rounds}}, known).rounds, 2) << rounds.dump();
  EXPECT_TRUE(ConsiliumDraft::from(Json("x"), known).members.isEmpty());

  ConsiliumDraft e;
  EXPECT_EQ(e.estimate(), 9);
  e.rounds = 1;
  EXPECT_EQ(e.estimate(), 6);
  e.toggle("a");
  EXPECT_EQ(e.chair, "a");
  e.toggle("b");
  e.toggle("c");
  e.rounds = 2;
  EXPECT_EQ(e.estimate(), 12);
  e.toggle("a");  // the chair goes: the first left takes it
  EXPECT_EQ(e.chair, "b");
  EXPECT_EQ(e.map(), (Json{{"members", {"b", "c"}}, {"chair", "b"}, {"rounds", 2}}));
}

class ConsiliumDialog : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 760);
    chats->setModels({{"models", FakeJson::array({{{"id", "auto"}},
                                                  {{"id", "claude/opus"}, {"label", "Claude · Opus"}, {"provider", "claude"}, {"efforts", {"low", "xhigh", "max"}}},
                                                  {{"id", "gemini/pro"}, {"label", "Gemini · Pro"}, {"provider", "gemini"}},
                                                  {{"id", "x/orchestrator"}, {"label", "Оркестр"}, {"provider", "x"}}})}});
  }
  void TearDown() override {
    if (AppModalHost* m = uitest::openModal(window)) m->dismiss();
    uitest::settle();
    AppTheme::uninstall();
    AppStateSendingTest::TearDown();
  }
  AppState& open() {
    AppState& s = started();
    EXPECT_TRUE(eventually([&] {
      return AppStatePeer::modelsAt(s) && !AppStatePeer::modelsLoading(s) && !s.modelList().empty();
    }));
    if (const Json* chat = jsonRowWithId(s.threads(), QStringLiteral("c1"))) s.currentThread = *chat;
    return s;
  }
  // The picker's consilium row opens the dialog.
  ConsiliumSetup* fromPicker(AppState& s) {
    window.show();
    bool picked = false;
    auto* picker = new ModelPicker(&s, {[&picked] { picked = true; }, {}, false, false, false}, &window);
    picker->setGeometry(0, 0, 380, 400);
    picker->show();
    uitest::settle();
    uitest::click(picker->findChild<QWidget*>("consilium-row"));
    EXPECT_TRUE(picked);
    delete picker;
    EXPECT_TRUE(eventually([&] { return shown() != nullptr; }));
    uitest::settle();
    return shown();
  }
  // The set-up of the dialog open now. A closed one may linger until Qt's
  // deferred deletion runs, which a nested test loop does not do for a
  // deletion posted from the outer level.
  ConsiliumSetup* shown() {
    AppModalHost* host = uitest::openModal(window);
    return host ? host->findChild<ConsiliumSetup*>() : nullptr;
  }
  bool request(const std::string& method, const std::function<bool(const FakeJson&)>& body = {}) {
    for (const auto& r : server.requests())
      if (r.method == method && r.path == "/v1/threads/c1/consilium" &&
          (!body || body(r.body.empty() ? FakeJson() : FakeJson::parse(r.body))))
        return true;
    return false;
  }
  void shoot(const QString& name) {
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    window.grab().toImage().save(uitest::artifactDir() + "/consilium_" + name + ".png");
  }
  QWidget window;
};

TEST_F(ConsiliumDialog, SwitchesOnSavesAndSwitchesOff) {
  AppState& s = open();
  ConsiliumSetup* setup = fromPicker(s);
  ASSERT_TRUE(setup);
  auto* save = window.findChild<AppButton*>("consilium-save");
  ASSERT_TRUE(save);
  EXPECT_EQ(save->label(), "Включить консилиум");
  EXPECT_FALSE(window.findChild<QWidget*>("consilium-off"));
  EXPECT_FALSE(window.findChild<QWidget*>("member-x/orchestrator"));
  EXPECT_FALSE(save->isActive());
  uitest::click(window.findChild<QWidget*>("member-gemini/pro"));
  EXPECT_FALSE(save->isActive());  // one member is not enough
  uitest::click(window.findChild<QWidget*>("member-claude/opus"));
  uitest::settle();
  EXPECT_TRUE(save->isActive());
  EXPECT_EQ(setup->draft().chair, "gemini/pro");
  uitest::click(window.findChild<QWidget*>("chair-claude/opus"));
  uitest::settle();
  EXPECT_EQ(window.findChild<KitLabel*>("consilium-estimate")->text(), "До 9 запросов к моделям · максимальная глубина");
  shoot("setup");

  // Refused: the dialog stays with the choices.
  sending->failConsilium("consilium");
  uitest::click(save);
  EXPECT_TRUE(eventually([&] { return request("PUT") && !setup->busy(); }));
  ASSERT_EQ(shown(), setup);
  EXPECT_EQ(setup->draft().members.size(), 2);
  uitest::click(save);
  EXPECT_TRUE(eventually([&] { return shown() == nullptr; }));
  EXPECT_TRUE(request("PUT", [](const FakeJson& b) {
    return b["members"] == FakeJson::array({"gemini/pro", "claude/opus"}) && b["chair"] == "claude/opus" && b["rounds"] == 2;
  }));
  EXPECT_TRUE(s.consiliumOn());

  // Again: "Сохранить" and "Выключить"; off sends DELETE.
  ConsiliumSetup* again = fromPicker(s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->actions().back()->objectName(), "consilium-save");
  EXPECT_EQ(static_cast<AppButton*>(again->actions().back())->label(), "Сохранить");
  auto* off = uitest::openModal(window)->findChild<AppButton*>("consilium-off");
  ASSERT_TRUE(off);
  uitest::click(off);
  EXPECT_TRUE(eventually([&] { return request("DELETE") && !s.consiliumOn(); }));
  EXPECT_TRUE(eventually([&] { return shown() == nullptr; }));
}

}  // namespace
