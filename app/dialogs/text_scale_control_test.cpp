#include "dialogs/text_scale_control.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

#include "platform/prefs.h"
#include "run_task.h"
#include "state/view_settings.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

const QString kKey = QStringLiteral("kavri.text_scale");

class TextScaleControl : public uitest::KitWindow<QVBoxLayout> {
 protected:
  void SetUp() override {
    KitWindow::SetUp();
    followKeptTextScale();
    AppMotion::setDisableAnimations(&window, true);
    layout->setContentsMargins(0, 0, 0, 0);
    menu = new TextScaleMenuSlider(prefs.get());
    section = new TextScaleSettingsSection(prefs.get());
    layout->addWidget(menu, 0, Qt::AlignLeft);
    layout->addWidget(section);
    layout->addStretch(1);
    window.resize(520, 480);
  }
  void TearDown() override {
    KeptTextScale::instance().setValue(1);
    KitWindow::TearDown();
  }
  // The scale as the app loads it at start from a kept preference.
  void keep(const Json& stored) {
    if (stored.is_number())
      prefs->setNumber(kKey, stored.get<double>());
    else
      prefs->setString(kKey, QString::fromStdString(stored.get<std::string>()));
    vtest::runTask(loadTextScale(*prefs));
  }
  void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
  }
  void save(QWidget* w, const QString& name) {
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    ASSERT_TRUE(w->grab().toImage().save(uitest::artifactDir() + "/" + name));
  }
  template <class W>
  W* key(const char* name) {
    return window.findChild<W*>(QString::fromLatin1(name));
  }

  std::shared_ptr<platform::MemoryPrefs> prefs = std::make_shared<platform::MemoryPrefs>();
  TextScaleMenuSlider* menu = nullptr;
  TextScaleSettingsSection* section = nullptr;
};

TEST_F(TextScaleControl, BothViewsShowTheKeptScaleAndEnableOnlyWhatCanMove) {
  struct Case {
    const char* name;
    Json kept;
    const char* percent;
    int step;
    bool dec, inc, reset;
  } const cases[] = {
      {"the lower end", 0.8, "80%", 0, false, true, true},
      {"the default", 1.0, "100%", 4, true, true, false},
      {"one step above", 1.05, "105%", 5, true, true, true},
      {"the upper end", 1.5, "150%", 14, true, false, true},
      {"a kept 2.0 comes back as 1.5", 2.0, "150%", 14, true, false, true},
      {"a text with a comma", "1,15", "115%", 7, true, true, true},
      {"not a number", "abc", "100%", 4, true, true, false},
      {"NaN", "NaN", "100%", 4, true, true, false},
      {"a huge number as text", "1e308", "150%", 14, true, false, true},
      {"a huge number", 1e308, "150%", 14, true, false, true},
  };
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppTextScale::instance().setValue(c.kept.is_number() ? 1.25 : 1.3);  // something else first
    keep(c.kept);
    for (TextScalePill* pill : {menu->pill(), section->pill()}) {
      EXPECT_EQ(pill->text(), c.percent);
      EXPECT_EQ(pill->atDefault(), !c.reset);
    }
    EXPECT_EQ(menu->pill()->active(), c.reset);
    EXPECT_EQ(section->reset()->isActive(), c.reset);
    for (TextScaleButton* b : {menu->decrease(), section->decrease()}) {
      EXPECT_EQ(b->active(), c.dec) << b->objectName().toStdString();
      EXPECT_EQ(uitest::css(b->iconColor()), uitest::css(c.dec ? b == menu->decrease() ? t.text2
                                                                                       : t.text3
                                                                   : t.text4));
    }
    for (TextScaleButton* b : {menu->increase(), section->increase()}) {
      EXPECT_EQ(b->active(), c.inc) << b->objectName().toStdString();
      EXPECT_EQ(uitest::css(b->letterColor()), uitest::css(c.inc ? t.text2 : t.text4));
    }
    EXPECT_EQ(menu->slider()->value(), c.step);
    EXPECT_EQ(section->slider()->value(), c.step);
    // A screen reader hears the percent shown, not the step.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(section->slider());
    ASSERT_TRUE(read && read->valueInterface());
    EXPECT_EQ(read->role(), QAccessible::Slider);
    EXPECT_EQ(read->text(QAccessible::Value), c.percent);
    EXPECT_EQ(read->valueInterface()->currentValue().toInt(), QString::fromLatin1(c.percent).chopped(1).toInt());
  }
  // The pill's colours tell the default from the rest.
  keep(1.0);
  EXPECT_EQ(uitest::css(menu->pill()->fillColor()), uitest::css(t.fill));
  EXPECT_EQ(uitest::css(menu->pill()->textColor()), uitest::css(t.text3));
  EXPECT_EQ(uitest::css(section->pill()->fillColor()), uitest::css(t.inset()));
  EXPECT_EQ(uitest::css(section->pill()->textColor()), uitest::css(t.text2));
  keep(1.1);
  for (TextScalePill* pill : {menu->pill(), section->pill()}) {
    EXPECT_EQ(uitest::css(pill->fillColor()), uitest::css(t.accentTint));
    EXPECT_EQ(uitest::css(pill->textColor()), uitest::css(t.accentText));
  }
}

TEST_F(TextScaleControl, ButtonsStepAndResetThroughTheKeptPreference) {
  window.show();
  keep(2.0);
  // One step down from a kept 2.0 gives 1.45, kept as a number.
  click(key<TextScaleButton>("text-scale-menu-dec"));
  EXPECT_EQ(AppTextScale::instance().value(), 1.45);
  EXPECT_EQ(prefs->getNumber(kKey), 1.45);
  EXPECT_EQ(section->pill()->text(), "145%");
  click(key<TextScaleButton>("text-scale-settings-inc"));
  EXPECT_EQ(AppTextScale::instance().value(), 1.5);
  EXPECT_FALSE(menu->increase()->active());
  click(key<TextScaleButton>("text-scale-settings-inc"));  // disabled: nothing happens
  EXPECT_EQ(AppTextScale::instance().value(), 1.5);

  const struct {
    const char* key;
  } resets[] = {{"text-scale-menu-reset"}, {"text-scale-settings-reset"}};
  for (const auto& r : resets) {
    SCOPED_TRACE(r.key);
    keep(1.05);
    click(key<QWidget>(r.key));
    EXPECT_EQ(AppTextScale::instance().value(), 1.0);
    EXPECT_EQ(prefs->getNumber(kKey), 1.0);
    EXPECT_FALSE(menu->pill()->active());
    EXPECT_FALSE(section->reset()->isActive());
  }
  // Stepping below the lower end stays there.
  keep(0.85);
  click(menu->decrease());
  EXPECT_EQ(AppTextScale::instance().value(), 0.8);
  click(menu->decrease());
  EXPECT_EQ(AppTextScale::instance().value(), 0.8);
}

TEST_F(TextScaleControl, DraggingMovesInStepsAndTheViewsFollowDuringTheDrag) {
  window.show();
  QCoreApplication::processEvents();
  TextScaleSlider* slider = key<TextScaleSlider>("text-scale-settings-slider");
  ASSERT_TRUE(slider);
  QList<qreal> seen;
  const auto c = QObject::connect(&AppTextScale::instance(), &AppTextScale::changed,
                                  [&] { seen << AppTextScale::instance().value(); });
  const QRectF track = slider->trackRect();
  const int y = slider->height() / 2;
  const qreal previewAt1 = section->preview()->shownStyle().size;
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(int(track.left()), y));
  EXPECT_EQ(AppTextScale::instance().value(), 0.8);
  // Odd positions between steps land on the nearest step.
  for (qreal f : {0.13, 0.37, 0.52, 0.77, 0.99}) {
    QTest::mouseMove(slider, QPoint(int(track.left() + f * track.width()), y));
    QCoreApplication::processEvents();
    const qreal v = AppTextScale::instance().value();
    EXPECT_EQ(v, TextScaleSlider::scaleAt(qRound(f * TextScaleSlider::kSteps))) << f;
    EXPECT_EQ(menu->pill()->text(), textScalePercentText(v)) << "before the release";
    EXPECT_EQ(menu->slider()->value(), slider->value());
  }
  EXPECT_GT(section->preview()->shownStyle().size, previewAt1);
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(int(track.right()) + 40, y));
  QObject::disconnect(c);
  EXPECT_EQ(AppTextScale::instance().value(), 1.5);
  EXPECT_EQ(prefs->getNumber(kKey), 1.5);
  for (qreal v : seen) {
    SCOPED_TRACE(v);
    EXPECT_EQ(v, TextScaleSlider::scaleAt(TextScaleSlider::stepOf(v)));
  }
  // The keyboard moves one step a press.
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Left);
  EXPECT_EQ(AppTextScale::instance().value(), 1.45);
  QTest::keyClick(slider, Qt::Key_Home);
  EXPECT_EQ(AppTextScale::instance().value(), 0.8);
}

TEST_F(TextScaleControl, TheMenuRowKeepsItsSizeWhileThePreviewGrows) {
  window.show();
  QCoreApplication::processEvents();
  const QSize rowAt1 = menu->sizeHint();
  const QSize pillAt1 = menu->pill()->sizeHint();
  const QSize lettersAt1 = section->increase()->sizeHint();
  const QSize headingAt1 = section->pill()->sizeHint();
  const int previewAt1 = section->preview()->height();
  EXPECT_GE(rowAt1.width(), 232);
  EXPECT_LE(rowAt1.height(), TextScaleMenuSlider::kMenuHeight);
  keep(1.5);
  QCoreApplication::processEvents();
  EXPECT_EQ(menu->sizeHint(), rowAt1);
  EXPECT_EQ(menu->pill()->sizeHint().height(), pillAt1.height());
  EXPECT_GT(section->preview()->height(), previewAt1);
  // The settings' letters keep their size; the settings pill follows the scale.
  EXPECT_EQ(section->increase()->sizeHint(), lettersAt1);
  EXPECT_GT(section->pill()->sizeHint().height(), headingAt1.height());
}

TEST_F(TextScaleControl, LivesInAPopupMenuWithoutClosingIt) {
  window.show();
  QCoreApplication::processEvents();
  std::optional<std::optional<QString>> result;
  [](QWidget* at, platform::Prefs* keep, std::optional<std::optional<QString>>* out) -> QCoro::Task<> {
    QList<MacMenuItem<QString>> items{MacMenuItem<QString>::header(QStringLiteral("Вид")),
                                      TextScaleMenuSlider::menuItem<QString>(keep),
                                      MacMenuItem<QString>::divider(),
                                      {.label = QStringLiteral("Переименовать"),
                                       .value = QStringLiteral("rename")}};
    auto task = showMacMenu<QString>(at, at->mapToGlobal(QPointF(40, 20)), std::move(items));
    *out = co_await std::move(task);
  }(&window, prefs.get(), &result);
  QCoreApplication::processEvents();
  auto* popover = window.findChild<MacMenuPopover*>();
  ASSERT_TRUE(popover);
  auto* row = qobject_cast<TextScaleMenuSlider*>(popover->rowViews().at(1));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->objectName(), "text-scale-menu-control");
  click(row->increase());
  click(row->increase());
  EXPECT_EQ(AppTextScale::instance().value(), 1.1);
  EXPECT_FALSE(result) << "the menu stays open";
  EXPECT_EQ(row->pill()->text(), "110%");
  popover->dismiss();
  QCoreApplication::processEvents();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

TEST_F(TextScaleControl, RendersToPng) {
  window.show();
  for (const auto& [scale, name] : {std::pair{0.8, "80"}, {1.0, "100"}, {1.5, "150"}}) {
    keep(scale);
    QCoreApplication::processEvents();
    save(menu, QStringLiteral("text_scale_menu_%1.png").arg(name));
  }
  save(section, "text_scale_settings_150.png");
  keep(1.0);
  QCoreApplication::processEvents();
  save(section, "text_scale_settings_100.png");
  AppTheme::install(kavriTheme(Brightness::dark));
  keep(1.2);
  QCoreApplication::processEvents();
  save(&window, "text_scale_dark_120.png");
}

}  // namespace
