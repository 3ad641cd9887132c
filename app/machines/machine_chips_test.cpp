#include "machines/machine_chips.h"

#include <gtest/gtest.h>

#include "state/app_state_test_fixture.h"
#include "ui/theme/app_theme.h"

namespace machines {
namespace {

class ChipsTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
  }
  void TearDown() override {
    AppTheme::uninstall();
    AppStateTest::TearDown();
  }
  AppState& withMachines() {
    AppState& s = makeState();
    AppStatePeer::setMachines(s,
                              Json::parse(R"([{"id":"m1","name":"Ноутбук","status":"online"},
                                  {"id":"m2","name":")" +
                                          std::string(80, 'W') + R"(","status":"offline"}])"),
                              Json(), false);
    return s;
  }
};

TEST_F(ChipsTest, AccessWidthsKeepTheirMinimum) {
  AppState& s = withMachines();
  QWidget host;
  // (chevron, iconOnly, tight) → width
  EXPECT_EQ(AccessChip::widthOf(&host, s, false, true, true), 32);
  EXPECT_EQ(AccessChip::widthOf(&host, s, true, true, true), 45);
  EXPECT_EQ(AccessChip::widthOf(&host, s, false, true, false), 48);
  EXPECT_GT(AccessChip::widthOf(&host, s, true, false, false), 10 + 15 + 7 + 18 + 8);
  // The main server: its icon, no minimum.
  EXPECT_EQ(WhereChip::widthOf(&host, s, false, true, true), 6 + 15 + 6);
}

TEST_F(ChipsTest, WhereLabelIsCutAt180) {
  AppState& s = withMachines();
  QWidget host;
  s.currentThread = Json{{"id", "c1"}, {"executor_id", "m2"}, {"agent", true}};
  EXPECT_EQ(WhereChip::widthOf(&host, s, true, false, false), 10 + 8 + 7 + 180 + 18 + 8);
  WhereChip chip(&s, false, false, true);
  EXPECT_EQ(chip.sizeHint().width(), 10 + 8 + 7 + 180 + 18 + 8);
}

TEST_F(ChipsTest, WhereTheChatRunsWords) {
  AppState& s = withMachines();
  EXPECT_FALSE(saysWhere(s));  // a new chat
  struct Case {
    Json chat;
    bool says;
    QString line, place;
  };
  const std::vector<Case> cases = {
      {Json{{"id", "c1"}, {"agent", true}}, true, "Выполняется на основном сервере", "на основном сервере"},
      {Json{{"id", "c1"}, {"agent", false}}, false, "Выполняется на основном сервере", "на основном сервере"},
      {Json{{"id", "c1"}, {"executor_id", "gone"}}, true, "Выполняется на машине", "на машине"},
      {Json{{"id", "c1"}, {"executor_id", "m1"}}, true, "Выполняется на Ноутбук · в сети", "на Ноутбук"},
  };
  for (const auto& c : cases) {
    s.currentThread = c.chat;
    EXPECT_EQ(saysWhere(s), c.says) << c.chat.dump();
    EXPECT_EQ(executorLine(s), c.line);
    EXPECT_EQ(livePlace(s), c.place);
  }
  // Without machines an agent chat on the server says nothing.
  AppState& bare = makeState();
  bare.currentThread = Json{{"id", "c1"}, {"agent", true}};
  EXPECT_FALSE(saysWhere(bare));
}

}  // namespace
}  // namespace machines

#include <QDir>
#include <QHBoxLayout>
#include <QTest>

#include "ui/kit/buttons.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace machines {
namespace {

using apptest::runTask;
using vtest::FakeJson;

class ChipMenusTest : public apptest::AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 700);
    chats->setMachines({{"machines", FakeJson::array({{{"id", "mac"}, {"name", "Ноутбук"}, {"status", "online"}, {"busy", 2}},
                                                      {{"id", "old"}, {"name", "Старый"}}})},
                        {"server", nullptr}});
  }
  void TearDown() override {
    if (AppModalHost* sheet = uitest::openModal(window)) sheet->dismiss();
    if (MacMenuPopover* menu = uitest::openMenu(window)) menu->dismiss();
    delete host;
    uitest::settle();
    AppTheme::uninstall();
    AppStateChangesTest::TearDown();
  }
  AppState& started() {
    AppState& s = makeState();
    runTask(s.start());
    EXPECT_TRUE(eventually([&] {
      return AppStatePeer::machine(s, QStringLiteral("old")) && AppStatePeer::machineLoads(s) == 0;
    }));
    return s;
  }
  QHBoxLayout* row() {
    host = new QWidget(&window);
    host->setGeometry(0, 0, 900, 120);
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(16, 16, 16, 16);
    window.show();
    return layout;
  }
  // The labels of the menu's ticked rows.
  QStringList ticked() {
    QStringList labels;
    if (MacMenuPopover* menu = uitest::openMenu(window))
      for (QWidget* r : menu->rowViews())
        if (auto* node = dynamic_cast<KitAccessible*>(r); node && node->semantics().checked.value_or(false))
          labels << node->semantics().name;
    return labels;
  }
  QStringList menuLabels() {
    QStringList labels;
    if (MacMenuPopover* menu = uitest::openMenu(window))
      for (QWidget* r : menu->rowViews())
        if (auto* node = dynamic_cast<KitAccessible*>(r)) labels << node->semantics().name;
    return labels;
  }
  bool pick(const QString& label) {
    MacMenuPopover* menu = uitest::openMenu(window);
    if (!menu) return false;
    for (QWidget* r : menu->rowViews()) {
      auto* node = dynamic_cast<KitAccessible*>(r);
      if (node && node->semantics().name == label) {
        uitest::click(r);
        return true;
      }
    }
    return false;
  }
  AppDialog* dialog() {
    AppModalHost* modal = uitest::openModal(window);
    return modal ? modal->findChild<AppDialog*>() : nullptr;
  }
  QWidget window;
  QPointer<QWidget> host;
};

TEST_F(ChipMenusTest, WhereChipListsTheMachinesAndChoosesOne) {
  AppState& s = started();
  QHBoxLayout* layout = row();
  auto* chip = new WhereChip(&s, false, false, true);
  layout->addWidget(chip);
  layout->addStretch(1);
  uitest::settle();
  EXPECT_EQ(chip->label(), "Где: Основной сервер");
  EXPECT_EQ(chip->tip(), "Где выполнять чат: на основном сервере");
  uitest::click(chip);
  ASSERT_TRUE(uitest::openMenu(window));
  EXPECT_EQ(menuLabels(), (QStringList{"Основной сервер", "Ноутбук", "Старый"}));
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  window.grab().toImage().save(uitest::artifactDir() + "/where_chip_menu.png");
  ASSERT_TRUE(pick(QStringLiteral("Ноутбук")));
  EXPECT_EQ(AppStatePeer::executorId(s), QStringLiteral("mac"));
  EXPECT_EQ(chip->label(), "Где: Ноутбук");
  EXPECT_EQ(chip->tip(), "Где выполнять чат: на машине «Ноутбук» (в сети)");
  uitest::click(chip);
  ASSERT_TRUE(pick(QStringLiteral("Основной сервер")));
  EXPECT_EQ(AppStatePeer::executorId(s), std::nullopt);
}

TEST_F(ChipMenusTest, FullAccessAsksFirst) {
  AppState& s = started();
  QHBoxLayout* layout = row();
  auto* chip = new AccessChip(&s, false, false, true);
  layout->addWidget(chip);
  layout->addStretch(1);
  uitest::settle();
  EXPECT_EQ(chip->label(), "Ограниченный");
  EXPECT_EQ(chip->semantics().name, "Доступ: ограниченный");
  // The menu ticks the level in force; cancelling the question keeps it.
  uitest::click(chip);
  ASSERT_TRUE(uitest::openMenu(window));
  EXPECT_EQ(ticked(), QStringList{"Ограниченный"});
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  window.grab().toImage().save(uitest::artifactDir() + "/access_chip_menu.png");
  ASSERT_TRUE(pick(QStringLiteral("Полный доступ")));
  ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
  window.grab().toImage().save(uitest::artifactDir() + "/full_access_confirm.png");
  uitest::openModal(window)->dismiss();
  uitest::settle();
  EXPECT_EQ(AppStatePeer::access(s), "limited");
  // Confirming switches it.
  uitest::click(chip);
  ASSERT_TRUE(pick(QStringLiteral("Полный доступ")));
  ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
  auto* yes = dialog()->findChild<AppButton*>("full-access-confirm");
  ASSERT_TRUE(yes);
  uitest::click(yes);
  ASSERT_TRUE(eventually([&] { return AppStatePeer::access(s) == "full"; }));
  EXPECT_EQ(chip->label(), "Полный доступ");
  EXPECT_EQ(chip->semantics().name, "Доступ: полный");
  // Back to limited asks nothing.
  uitest::click(chip);
  ASSERT_TRUE(uitest::openMenu(window));
  EXPECT_EQ(ticked(), QStringList{"Полный доступ"});
  ASSERT_TRUE(pick(QStringLiteral("Ограниченный")));
  EXPECT_EQ(AppStatePeer::access(s), "limited");
  EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace machines
