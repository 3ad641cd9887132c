#include "composer/stand_ins.h"
#include "picker/model_choice.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "state/app_state_test_fixture.h"
#include "composer/composer_fit.h"
#include "ui/kit/controls.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using apptest::runTask;
using vtest::FakeJson;

const QString kLongName = QString(300, QChar(u'Ж'));

class StandIns : public apptest::AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 700);
    chats->setMachines({{"machines", FakeJson::array({{{"id", "mac"}, {"name", "Ноутбук"}},
                                                      {{"id", "long"}, {"name", kLongName.toStdString()}}})},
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
    EXPECT_TRUE(eventually([&] { return s.machine(QStringLiteral("long")) && s.machineLoads == 0; }));
    EXPECT_TRUE(eventually([&] { return s.modelsAt && !s.modelsLoading; }));
    return s;
  }

  // A row of the window to put the views in.
  QHBoxLayout* row() {
    host = new QWidget(&window);
    host->setGeometry(0, 0, 900, 120);
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(16, 16, 16, 16);
    window.show();
    return layout;
  }

  // Picks the row labelled `label` of the open popup menu.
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

  QWidget window;
  QPointer<QWidget> host;
};

TEST_F(StandIns, ChipWidthsFollowTheFlagsAndTheirFloors) {
  AppState& s = started();
  QHBoxLayout* layout = row();
  auto* where = new WhereChipStandIn(&s, false, false, true);
  auto* access = new AccessChipStandIn(&s, false, false, true);
  layout->addWidget(where);
  layout->addWidget(access);
  layout->addStretch(1);
  for (bool compact : {false, true})
    for (bool tight : {false, true})
      for (bool chevrons : {false, true}) {
        const std::string name = std::string(compact ? "compact" : "words") +
                                 (tight ? " tight" : "") + (chevrons ? " chevrons" : "");
        where->setFlags(compact, tight, chevrons);
        access->setFlags(compact, tight, chevrons);
        const qreal w = WhereChipStandIn::widthOf(&window, s, chevrons, compact, tight);
        const qreal a = AccessChipStandIn::widthOf(&window, s, chevrons, compact, tight);
        // What the fit measures is what the chips take.
        EXPECT_EQ(where->sizeHint().width(), w) << name;
        EXPECT_EQ(access->sizeHint().width(), a) << name;
        EXPECT_EQ(w, std::ceil(w)) << name;
        EXPECT_GE(a, tight ? (chevrons ? 40 : 32) : 48) << name;
        if (compact) {
          EXPECT_LT(w, 60) << name;
        }
      }
  // The floors are reached by the narrowest forms.
  EXPECT_EQ(AccessChipStandIn::widthOf(&window, s, false, true, true), 32);
  EXPECT_EQ(AccessChipStandIn::widthOf(&window, s, false, true, false), 48);

  // Words add the label, the where chip's at most 180 wide.
  const StandInChipStyle& style = StandInChipStyle::standard();
  const auto wordsOver = [&](bool chevrons) {
    return WhereChipStandIn::widthOf(&window, s, chevrons, false, false) -
           WhereChipStandIn::widthOf(&window, s, chevrons, true, false);
  };
  const qreal label = textWidth(&window, QStringLiteral("Где: Основной сервер"), style.label);
  EXPECT_NEAR(wordsOver(true), style.gap + label, 1);
  runTask(s.chooseExecutor(QStringLiteral("long")));
  EXPECT_EQ(wordsOver(true), style.gap + style.maxLabel);
  EXPECT_EQ(where->sizeHint().width(), WhereChipStandIn::widthOf(&window, s, true, true, true));
}

TEST_F(StandIns, WhereChipListsTheMachinesAndChoosesOne) {
  AppState& s = started();
  QHBoxLayout* layout = row();
  auto* chip = new WhereChipStandIn(&s, false, false, true);
  layout->addWidget(chip);
  layout->addStretch(1);
  uitest::settle();
  EXPECT_EQ(chip->label(), "Где: Основной сервер");
  uitest::click(chip);
  MacMenuPopover* menu = uitest::openMenu(window);
  ASSERT_NE(menu, nullptr);
  QStringList labels;
  for (QWidget* r : menu->rowViews()) labels << dynamic_cast<KitAccessible*>(r)->semantics().name;
  EXPECT_EQ(labels, (QStringList{"Основной сервер", "Ноутбук", kLongName}));
  EXPECT_EQ(dynamic_cast<KitAccessible*>(menu->rowViews()[0])->semantics().checked, true);
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  window.grab().toImage().save(uitest::artifactDir() + "/where_chip_menu.png");
  ASSERT_TRUE(pick(QStringLiteral("Ноутбук")));
  EXPECT_EQ(s.executorId(), QStringLiteral("mac"));
  EXPECT_EQ(chip->label(), "Где: Ноутбук");
  EXPECT_EQ(chip->icon(), "laptop");

  // Compact, the label moves into the tooltip.
  chip->setFlags(true, false, true);
  EXPECT_EQ(chip->toolTip(), "Где: Ноутбук");
  uitest::click(chip);
  ASSERT_TRUE(pick(QStringLiteral("Основной сервер")));
  EXPECT_EQ(s.executorId(), std::nullopt);
}

TEST_F(StandIns, AccessChipSwitchesTheLevel) {
  AppState& s = started();
  QHBoxLayout* layout = row();
  auto* chip = new AccessChipStandIn(&s, false, false, true);
  layout->addWidget(chip);
  layout->addStretch(1);
  uitest::settle();
  EXPECT_EQ(chip->label(), "Ограниченный");
  uitest::click(chip);
  ASSERT_TRUE(pick(QStringLiteral("Полный доступ")));
  EXPECT_EQ(s.access(), "full");
  EXPECT_EQ(chip->label(), "Полный доступ");
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Полный доступ:")));
  uitest::click(chip);
  ASSERT_TRUE(pick(QStringLiteral("Ограниченный")));
  EXPECT_EQ(s.access(), "limited");
  // Dismissing changes nothing.
  uitest::click(chip);
  QTest::keyClick(uitest::openMenu(window), Qt::Key_Escape);
  uitest::settle();
  EXPECT_EQ(s.access(), "limited");
}

TEST_F(StandIns, ChipsAndMicrophoneInARow) {
  AppState& s = started();
  runTask(s.chooseExecutor(QStringLiteral("mac")));
  QHBoxLayout* layout = row();
  struct Flags {
    bool compact, tight, chevrons;
  };
  for (Flags f : {Flags{false, false, true}, Flags{true, false, true}, Flags{true, true, false}}) {
    layout->addWidget(new WhereChipStandIn(&s, f.compact, f.tight, f.chevrons));
    layout->addWidget(new AccessChipStandIn(&s, f.compact, f.tight, f.chevrons));
  }
  auto* mic = new MicButtonStandIn(&s);
  layout->addWidget(mic);
  layout->addStretch(1);
  uitest::settle();
  EXPECT_EQ(mic->height(), 36);
  EXPECT_EQ(mic->toolTip(), "Голосовое сообщение");
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  host->grab().toImage().save(uitest::artifactDir() + "/stand_in_chips.png");
  uitest::click(mic);
  EXPECT_EQ(s.notice, "Запись голоса появится в следующей версии");
  EXPECT_FALSE(s.noticeBad);
}

TEST(StandInLabels, OneLineLabelsAreSafe) {
  const QString lone = QString(QChar(0xD800)) + "x";
  struct Case {
    const char* name;
    QString in, want;
  } cases[] = {
      {"plain", "Claude Sonnet", "Claude Sonnet"},
      {"line breaks", "a\nb\r\nc\u2028d", "a b  c d"},
      {"direction overrides", "\u202Eevil\u202C \u2066x\u2069", "evil x"},
      {"NUL and controls", QString("a") + QChar(0) + "b\x07" + "c", "abc"},
      {"a lone surrogate", lone, QString(QChar(QChar::ReplacementCharacter)) + "x"},
      {"a pair kept", QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80")},
  };
  for (const Case& c : cases) EXPECT_EQ(oneLineLabel(c.in), c.want) << c.name;
  EXPECT_LE(oneLineLabel(QString(10'000, u'я')).size(), 513);
  // Cut between the halves of a pair, the pair stays whole.
  QString pairs;
  for (int i = 0; i < 600; ++i) pairs += QString::fromUtf8("\xF0\x9F\x98\x80");
  const QString cut = oneLineLabel(pairs);
  EXPECT_FALSE(cut.back().isHighSurrogate());
  EXPECT_EQ(cut.size() % 2, 0);
}

}  // namespace
