#include "composer/stand_ins.h"
#include "model_picker/model_choice.h"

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
    EXPECT_TRUE(eventually([&] {
      return AppStatePeer::machine(s, QStringLiteral("long")) && AppStatePeer::machineLoads(s) == 0;
    }));
    EXPECT_TRUE(
        eventually([&] { return AppStatePeer::modelsAt(s) && !AppStatePeer::modelsLoading(s); }));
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

TEST_F(StandIns, MicrophoneSaysItIsComing) {
  AppState& s = started();
  QHBoxLayout* layout = row();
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
