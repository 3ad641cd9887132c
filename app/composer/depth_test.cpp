#include "composer/depth.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "state/app_state_test_fixture.h"
#include "composer/composer_fit.h"
#include "model_picker/model_choice.h"
#include "composer/agent_switch.h"
#include "composer/depth_parts.h"
#include "composer/model_chip.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeJson;

std::string u(const QString& s) { return s.toStdString(); }

TEST(DepthTables, LabelsAndDescriptions) {
  struct Case {
    const char* value;
    const char* label;
    const char* first;  // null: no description
  } cases[] = {
      {"off", "Без размышлений", "Отвечает сразу, не размышляя."},
      {"none", "Без размышлений", "Отвечает сразу, не размышляя."},
      {"minimal", "Минимум", "Почти не размышляет — для простых вопросов."},
      {"low", "Быстро", "Коротко подумает — для простых вопросов."},
      {"on", "С размышлениями", "Включает размышления перед ответом."},
      {"medium", "Обычно", "Думает в меру — подходит для большинства задач."},
      {"high", "Глубоко", "Думает дольше — для сложных задач."},
      {"xhigh", "Глубже", "Думает ещё дольше — для запутанных задач."},
      {"max", "Максимум", "Думает столько, сколько нужно, — для самых трудных задач."},
      {"ultra", "Ультра", "Максимально глубокое размышление для самых трудных задач."},
      {"turbo", "turbo", nullptr},
      {"High", "High", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    const QString value = QString::fromUtf8(c.value);
    EXPECT_EQ(u(effortLabel(value)), c.label) << c.value;
    const auto lines = effortDescription(value);
    ASSERT_EQ(lines.has_value(), c.first != nullptr) << c.value;
    if (lines) {
      EXPECT_EQ(u(lines->first), c.first) << c.value;
    }
  }
  EXPECT_EQ(u(effortDescription(QStringLiteral("high"))->second), "Ответ медленнее и дороже.");
  EXPECT_EQ(u(effortDescription(QStringLiteral("ultra"))->second),
            "Самый медленный и дорогой ответ.");
}

TEST(DepthBars, FilledBarsRiseWithTheLevel) {
  struct Case {
    int level, count, filled;
  } cases[] = {
      {0, 3, 1},  {1, 3, 2}, {2, 3, 3},              // three efforts
      {0, 4, 1},  {1, 4, 2}, {2, 4, 2},  {3, 4, 3},  // round(2/3) + 1, round(4/3) + 1
      {0, 2, 1},  {1, 2, 3},                         // two: lowest and highest
      {0, 5, 1},  {1, 5, 2}, {2, 5, 2},  {3, 5, 3},  // round(0.5) goes up, round(1.5) too
      {0, 1, 3},  {0, 0, 3}, {5, -1, 3},             // no real choice: all three
      {-4, 3, 1}, {9, 3, 3},                         // out of range: clamped
  };
  for (const auto& c : cases)
    EXPECT_EQ(depthFilledBars(c.level, c.count), c.filled) << c.level << " of " << c.count;
}

// Three bars in thirds of a 14 px square, 6.3, 10.15 and 14 high, on a common base; the empty
// ones muted at half opacity.
TEST(DepthBars, GeometryAndColours) {
  QImage image = uitest::canvas(14, 14);
  {
    QPainter p(&image);
    paintDepthBars(p, QPointF(0, 0), 14, 0, 3, QColor(Qt::red), QColor(Qt::blue));
  }
  EXPECT_EQ(image.pixelColor(2, 12), QColor(Qt::red));
  const QColor empty = image.pixelColor(7, 12);
  EXPECT_EQ(empty.blue(), 255);
  EXPECT_NEAR(empty.alphaF(), 0.5, 0.01);
  EXPECT_NEAR(image.pixelColor(11, 12).alphaF(), 0.5, 0.01);
  // Heights: the first bar starts at 7.7, the second at 3.85, the third at the top.
  EXPECT_EQ(image.pixelColor(2, 6).alpha(), 0);
  EXPECT_GT(image.pixelColor(2, 8).alpha(), 0);
  EXPECT_EQ(image.pixelColor(7, 2).alpha(), 0);
  EXPECT_GT(image.pixelColor(7, 4).alpha(), 0);
  EXPECT_GT(image.pixelColor(11, 0).alpha(), 0);
  // Gaps between the bars stay clear.
  EXPECT_EQ(image.pixelColor(4, 13).alpha(), 0);
  EXPECT_EQ(image.pixelColor(9, 13).alpha(), 0);
}

// A window with a composer box at its bottom holding the chips, over the fake server's models.
class DepthTest : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    apptest::AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 600);
  }
  void TearDown() override {
    if (auto close = DepthCard::close()) close();
    uitest::settle();
    delete box;
    uitest::settle();
    AppTheme::uninstall();
    apptest::AppStateSendingTest::TearDown();
  }

  AppState& withModel(FakeJson model) {
    model["id"] = "m1";
    chats->setModels({{"models", FakeJson::array({model})}});
    return started();
  }
  AppState& withEfforts(FakeJson efforts, const char* selected = nullptr) {
    FakeJson model{{"label", "Claude · Opus 4"}, {"efforts", std::move(efforts)}};
    if (selected) model["default_effort"] = selected;
    return withModel(model);
  }

  // A composer box 600 wide at the bottom of the window, its chips in a row from `left`.
  QHBoxLayout* composer(int left = 20) {
    box = new QWidget(&window);
    box->setObjectName(QStringLiteral("composer-box"));
    box->setGeometry(100, 440, 600, 120);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(left, 70, 12, 8);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    column->addLayout(row);
    return row;
  }
  DepthButton* button(AppState& s, bool compact = false, int left = 20) {
    QHBoxLayout* row = composer(left);
    auto* b = new DepthButton(&s, compact);
    row->addWidget(b);
    row->addStretch(1);
    showWindow();
    return b;
  }
  void showWindow() {
    window.show();
    QApplication::setActiveWindow(&window);
    uitest::settle();
  }
  DepthCard* card() { return window.findChild<DepthCard*>(); }
  DepthCard* open(DepthButton* b) {
    uitest::click(b);
    DepthCard* c = card();
    EXPECT_NE(c, nullptr);
    return c;
  }
  static QString pill(const DepthButton* b) { return b->pill()->objectName(); }
  static void key(QWidget* w, Qt::Key k, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    uitest::settle();
  }

  QWidget window;
  QPointer<QWidget> box;
};

TEST_F(DepthTest, TheButtonAndCardShowTheSelectedEffort) {
  AppState& s = withEfforts({"high", "low", "medium"}, "high");
  DepthButton* b = button(s);
  EXPECT_EQ(b->filledBars(), 3);
  EXPECT_EQ(u(b->tip()), "Глубина размышлений: Глубоко");
  EXPECT_EQ(u(b->toolTip()), "Глубина размышлений: Глубоко");
  EXPECT_EQ(u(pill(b)), "depth-button-shut");
  EXPECT_EQ(b->height(), 36);
  EXPECT_EQ(b->pill()->height(), 30);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Button);
  EXPECT_EQ(u(a->text(QAccessible::Name)), "Глубина размышлений: Глубоко");

  DepthCard* c = open(b);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(DepthCard::shown().value());
  EXPECT_EQ(u(pill(b)), "depth-button-open");
  EXPECT_EQ(c->width(), 340);
  EXPECT_EQ(u(c->levelLabel()->text()), "Глубоко");
  EXPECT_EQ(c->levelLabel()->objectName(), "depth-level");
  EXPECT_EQ(u(c->lowLabel()->text()), "Быстро");
  EXPECT_EQ(u(c->highLabel()->text()), "Глубоко");
  ASSERT_TRUE(c->description());
  EXPECT_EQ(u(c->description()->first), "Думает дольше — для сложных задач.");
  EXPECT_EQ(u(c->description()->second), "Ответ медленнее и дороже.");
  EXPECT_EQ(c->slider()->minimum(), 0);
  EXPECT_EQ(c->slider()->maximum(), 2);
  EXPECT_EQ(c->slider()->value(), 2);
  EXPECT_EQ(QApplication::focusWidget(), c);
  QAccessibleInterface* sa = QAccessible::queryAccessibleInterface(c->slider());
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->role(), QAccessible::Slider);
  EXPECT_EQ(u(sa->text(QAccessible::Value)), "Глубоко");
}

TEST_F(DepthTest, KeysChooseWithinTheEffortsAndOnlyEscapeAndEnterClose) {
  AppState& s = withEfforts({"low", "medium", "high"}, "low");
  DepthButton* b = button(s);
  DepthCard* c = open(b);
  ASSERT_NE(c, nullptr);
  struct Step {
    Qt::Key key;
    const char* text;
    int selected;  // afterwards
  } steps[] = {
      {Qt::Key_Left, "", 0},                        // at the first: nothing
      {Qt::Key_Right, "", 1}, {Qt::Key_3, "3", 2},  // the third of three
      {Qt::Key_Right, "", 2},                       // at the last: nothing
      {Qt::Key_4, "4", 2},                          // no fourth effort
      {Qt::Key_0, "0", 2},    {Qt::Key_1, "1", 0}, {Qt::Key_A, "a", 0},
  };
  const QStringList labels{"Быстро", "Обычно", "Глубоко"};
  for (const auto& step : steps) {
    key(c, step.key, QString::fromUtf8(step.text));
    ASSERT_EQ(card(), c) << int(step.key);
    EXPECT_EQ(c->levelLabel()->text(), labels[step.selected]) << int(step.key);
    EXPECT_EQ(effortChoice(s)->index(), step.selected) << int(step.key);
    EXPECT_EQ(c->slider()->value(), step.selected) << int(step.key);
    EXPECT_TRUE(DepthCard::shown().value());
  }
  EXPECT_EQ(b->filledBars(), 1);
  EXPECT_EQ(AppStatePeer::efforts(s).value(QStringLiteral("m1")), "low");

  for (Qt::Key closer : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    DepthCard* shown = card() ? card() : open(b);
    ASSERT_NE(shown, nullptr);
    key(shown, closer);
    EXPECT_EQ(card(), nullptr) << int(closer);
    EXPECT_FALSE(DepthCard::shown().value());
    EXPECT_EQ(u(pill(b)), "depth-button-shut");
    EXPECT_EQ(QApplication::focusWidget(), b) << "the focus goes back to the button";
  }
}

TEST_F(DepthTest, TheCardStandsAboveTheComposerBoxEndingBesideTheButton) {
  AppState& s = withEfforts({"low", "medium", "high"});
  DepthButton* b = button(s, false, 400);
  DepthCard* c = open(b);
  ASSERT_NE(c, nullptr);
  const QPoint right = b->mapTo(&window, QPoint(b->width(), 0));
  EXPECT_EQ(c->geometry().left(), right.x() + 8 - 340);
  EXPECT_EQ(c->geometry().bottom() + 1, box->geometry().top() - 8);
  // The title row, the slider, the ends and the description, with their gaps.
  EXPECT_GT(c->height(), 150);
  EXPECT_EQ(c->height(), c->heightFor());
  // A press beside the card closes it.
  QTest::mouseClick(c->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
  uitest::settle();
  EXPECT_EQ(card(), nullptr);
  EXPECT_FALSE(DepthCard::shown().value());
}

TEST_F(DepthTest, ACardNearTheLeftEdgeKeepsFourPixels) {
  AppState& s = withEfforts({"low", "medium", "high"});
  box = nullptr;
  auto* b = new DepthButton(&s, true, &window);
  b->move(2, 300);
  b->resize(b->sizeHint());
  showWindow();
  DepthCard* c = open(b);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->geometry().left(), 4);
  // Without a composer box the button's own top is the anchor.
  EXPECT_EQ(c->geometry().bottom() + 1, 300 - 8);
  // A window too narrow for the card keeps it at the left edge too.
  window.resize(300, 600);
  uitest::settle();
  EXPECT_EQ(c->geometry().left(), 4);
}

TEST_F(DepthTest, CloseGivesTheOpenCardsActionOnly) {
  AppState& s = withEfforts({"low", "high"});
  DepthButton* b = button(s);
  EXPECT_FALSE(DepthCard::close());
  ASSERT_NE(open(b), nullptr);
  auto close = DepthCard::close();
  ASSERT_TRUE(close);
  close();  // as the voice recording's start does
  uitest::settle();
  EXPECT_EQ(card(), nullptr);
  EXPECT_EQ(u(pill(b)), "depth-button-shut");
  EXPECT_FALSE(DepthCard::close());
  close();  // a stale action does nothing
  uitest::settle();
}

QCoro::Task<> openAndMark(QWidget* button, AppState* state, bool* done) {
  co_await showDepthCard(button, *state);
  *done = true;
}

// With animations the flag drops as soon as the card starts to close; the card and the task
// last until its fade has ended.
TEST_F(DepthTest, TheCardFadesOutAfterTheFlagDrops) {
  AppState& s = withEfforts({"low", "high"});
  DepthButton* b = button(s);
  AppMotion::clearDisableAnimations(&window);
  bool done = false;
  openAndMark(b, &s, &done);
  QPointer<DepthCard> c = card();
  ASSERT_TRUE(c);
  EXPECT_TRUE(DepthCard::shown().value());
  EXPECT_EQ(u(pill(b)), "depth-button-open");
  DepthCard::close()();
  EXPECT_FALSE(DepthCard::shown().value());
  EXPECT_EQ(u(pill(b)), "depth-button-shut");
  EXPECT_FALSE(DepthCard::close()) << "a closing card offers no close action";
  EXPECT_TRUE(c) << "still fading out";
  EXPECT_FALSE(done);
  EXPECT_TRUE(vtest::spinUntil([&] { return !c && done; }));
}

TEST_F(DepthTest, TheSliderChoosesTheNearestStop) {
  AppState& s = withEfforts({"low", "medium", "high", "max"}, "low");
  DepthButton* b = button(s);
  DepthCard* c = open(b);
  ASSERT_NE(c, nullptr);
  QAbstractSlider* slider = c->slider();
  EXPECT_EQ(slider->height(), 44);
  const int y = slider->height() / 2;
  // Stops run from 22 px to width − 22 px; a press between stops takes the nearest.
  const qreal step = (slider->width() - 44) / 3.0;
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(int(22 + 2.4 * step), y));
  uitest::settle();
  EXPECT_EQ(*s.currentEffort(), "high");
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, y));
  uitest::settle();
  EXPECT_EQ(*s.currentEffort(), "max");
  EXPECT_EQ(u(c->levelLabel()->text()), "Максимум");
  EXPECT_EQ(b->filledBars(), 3);
  EXPECT_EQ(card(), c) << "moving the slider keeps the card open";
  // Assistive technology sets the value too.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(slider);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->valueInterface(), nullptr);
  a->valueInterface()->setCurrentValue(1);
  uitest::settle();
  EXPECT_EQ(*s.currentEffort(), "medium");
}

TEST_F(DepthTest, AnUnknownEffortShowsItsOwnTextWithoutDescription) {
  AppState& s = withEfforts({"low", "turbo"}, "turbo");
  DepthButton* b = button(s);
  EXPECT_EQ(u(b->tip()), "Глубина размышлений: turbo");
  EXPECT_EQ(b->filledBars(), 3);
  DepthCard* c = open(b);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(u(c->levelLabel()->text()), "turbo");
  EXPECT_EQ(u(c->highLabel()->text()), "turbo");
  EXPECT_FALSE(c->description());
  // Choosing a known effort brings the box; the card grows upwards in place.
  const int bottom = c->geometry().bottom();
  const int height = c->height();
  key(c, Qt::Key_Left);
  ASSERT_TRUE(c->description());
  EXPECT_EQ(u(c->description()->first), "Коротко подумает — для простых вопросов.");
  EXPECT_GT(c->height(), height);
  EXPECT_EQ(c->geometry().bottom(), bottom);
}

TEST_F(DepthTest, WithoutAChoiceTheButtonIsNothingAndTheCardEmpty) {
  AppState& s = withEfforts({"high"});
  DepthButton* b = button(s);
  EXPECT_EQ(b->sizeHint(), QSize(0, 0));
  EXPECT_EQ(b->filledBars(), 0);
  EXPECT_TRUE(b->tip().isEmpty());
  EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(DepthButton::fullWidth(&window, s), 0);
  DepthCard empty(&s, {});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.heightFor(), 0);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&empty, &press);
  EXPECT_FALSE(press.isAccepted()) << "keys pass on without a choice";
}

// The full width is the label's one-line width rounded up plus 65, at the window's text scale;
// the chip row gives the full button max(fullWidth + 100, 240) of the model area.
TEST_F(DepthTest, FullWidthFollowsTheLabelAndTheTextScale) {
  AppState& s = withEfforts({"low", "medium", "high"}, "medium");
  DepthButton* b = button(s);
  const qreal label = textWidth(&window, QStringLiteral("Обычно"), DepthButton::nameStyle());
  const qreal full = DepthButton::fullWidth(&window, s);
  EXPECT_EQ(full, std::ceil(label) + 65);
  EXPECT_EQ(b->sizeHint().width(), int(full)) << "the button is as wide as the fit counts";
  EXPECT_LT(std::max(full + 100, 240.0), 256) << "a short label needs 240 of the model area";
  DepthButton compact(&s, true);
  EXPECT_LT(compact.sizeHint().width(), 96) << "the compact button fits a model area of 96";
  AppTextScale::instance().setValue(1.5);
  const qreal scaled = DepthButton::fullWidth(&window, s);
  AppTextScale::instance().setValue(1.0);
  EXPECT_GT(scaled, full + label / 3);
}

TEST_F(DepthTest, TheTipWaitsSixHundredMilliseconds) {
  AppState& s = withEfforts({"low", "high"});
  DepthButton* b = button(s);
  depth::DelayedTip* tip = b->delayedTip();
  EXPECT_EQ(tip->timer().interval(), 600);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(b, &enter);
  EXPECT_TRUE(tip->pending());
  QHelpEvent early(QEvent::ToolTip, QPoint(5, 5), b->mapToGlobal(QPoint(5, 5)));
  EXPECT_TRUE(QApplication::sendEvent(b, &early)) << "the theme's quicker tip is held back";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &leave);
  EXPECT_FALSE(tip->pending());
}

TEST_F(DepthTest, TheModelChipNamesTheModelOrTheConsilium) {
  AppState& s = withEfforts({"low", "medium", "high"}, "high");
  composer();
  auto* chip = new ModelChip(&s, false, false, false, {}, box);
  showWindow();
  EXPECT_EQ(chip->objectName(), "model-chip");
  EXPECT_EQ(u(chip->name()), "Opus 4");
  ASSERT_TRUE(chip->bars());
  EXPECT_EQ(*chip->bars(), std::pair(2, 3));
  EXPECT_EQ(u(chip->accessibleName()), "Модель: Opus 4, глубина: Глубоко");

  AppStatePeer::newConsilium(s) = Json{{"members", Json::array({"a", "b", "c"})}};
  s.notifyListeners();
  EXPECT_EQ(u(chip->name()), "Консилиум · 3");
  EXPECT_FALSE(chip->bars());
  EXPECT_EQ(u(chip->mark()), "users");
  EXPECT_EQ(u(chip->accessibleName()), "Модель: Консилиум · 3");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(chip);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Button);
}

TEST_F(DepthTest, TheModelChipsForms) {
  AppState& s = withEfforts({"low", "medium", "high"}, "medium");
  int taps = 0;
  composer();
  auto* chip = new ModelChip(
      &s, false, false, false, [&] { ++taps; }, box);
  showWindow();
  const qreal name = std::ceil(textWidth(chip, QStringLiteral("Opus 4"), DepthButton::nameStyle()));
  struct Case {
    const char* form;
    bool compact, tight, iconOnly;
    qreal width;
    bool showsName;
  } cases[] = {
      {"full", false, false, false, 10 + 14 + 7 + name + 3 + 16 + 10, true},
      {"tight", false, true, false, 6 + 14 + 5 + name + 3 + 16 + 6, true},
      {"compact", true, true, false, 8 + 14 + 3 + 16 + 8, false},
      {"icon only", true, true, true, 4 + 14 + 2 + 14 + 4, false},
  };
  for (const auto& c : cases) {
    chip->setForm(c.compact, c.tight, c.iconOnly);
    EXPECT_EQ(chip->naturalWidth(), c.width) << c.form;
    EXPECT_EQ(chip->showsName(), c.showsName) << c.form;
    EXPECT_EQ(chip->sizeHint().height(), 36) << c.form;
  }
  // Icon only in too little room: drawn smaller.
  chip->resize(19, 36);
  EXPECT_DOUBLE_EQ(chip->fitScale(), 0.5);
  chip->resize(60, 36);
  EXPECT_DOUBLE_EQ(chip->fitScale(), 1);
  uitest::click(chip);
  EXPECT_EQ(taps, 1);
  // The automatic model without efforts marks itself with sparkles.
  AppStatePeer::newConsilium(s) = Json();
  s.composerModel = QStringLiteral("auto");
  s.notifyListeners();
  EXPECT_FALSE(chip->bars());
  EXPECT_EQ(u(chip->mark()), "sparkles");
  EXPECT_EQ(chip->naturalWidth(), 4 + 15 + 2 + 14 + 4);
}

TEST_F(DepthTest, AModelWithoutALabelIsModel) {
  AppState& s = withModel({{"efforts", FakeJson::array({"low"})}});
  ModelChip chip(&s, false, false, false, {});
  EXPECT_EQ(u(chip.name()), "Модель");
  EXPECT_EQ(u(chip.accessibleName()), "Модель: Модель");
  EXPECT_EQ(u(chip.mark()), "sparkles");
}

TEST(AgentSwitch, WidthsStatesAndTaps) {
  AppTheme::install(kavriTheme(Brightness::light));
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  std::vector<bool> asked;
  auto* sw = new AgentSwitch(
      false, [&](bool on) { asked.push_back(on); },
      QStringLiteral("Агент: модель сама работает с файлами, командами и вашим компьютером"), true,
      &window);
  const qreal word = textWidth(&window, QStringLiteral("Агент"), AppText::label());
  EXPECT_EQ(AgentSwitch::widthOf(&window, true), word + 43);
  EXPECT_EQ(AgentSwitch::widthOf(&window, false), 34);
  EXPECT_EQ(sw->sizeHint(), QSize(int(std::ceil(word + 43)), 36));
  EXPECT_EQ(sw->objectName(), "agent-switch");
  EXPECT_EQ(sw->delayedTip()->timer().interval(), 600);
  EXPECT_EQ(u(sw->toolTip()),
            "Агент: модель сама работает с файлами, командами и вашим компьютером");

  const AppTokens& t = AppTokens::of(sw);
  EXPECT_EQ(sw->outlineColor(), t.border);
  EXPECT_EQ(sw->contentColor(), t.text3);
  EXPECT_EQ(sw->fillColor().alpha(), 0);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(sw);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::CheckBox);
  EXPECT_EQ(u(a->text(QAccessible::Name)), "Агент");
  EXPECT_FALSE(a->state().checked);

  window.show();
  uitest::click(sw);
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_FALSE(sw->value()) << "the switch waits for the new value";
  sw->setValue(true);
  sw->setTooltip(QStringLiteral("Агент включён — нажмите, чтобы выключить"));
  EXPECT_EQ(sw->fillColor(), t.accentTint);
  EXPECT_EQ(sw->contentColor(), t.accent);
  EXPECT_EQ(sw->outlineColor().alpha(), 0);
  EXPECT_TRUE(a->state().checked);
  EXPECT_EQ(u(sw->toolTip()), "Агент включён — нажмите, чтобы выключить");
  uitest::click(sw);
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));

  sw->setShowWord(false);  // a narrow window
  EXPECT_EQ(sw->sizeHint(), QSize(34, 36));
  delete sw;
  AppTheme::uninstall();
}

// Pictures of the depth button shut and open, the card, the model chip's forms and the agent
// switch on and off, in both themes.
TEST_F(DepthTest, Pictures) {
  AppState& s = withEfforts({"low", "medium", "high", "max"}, "medium");
  QDir().mkpath(uitest::artifactDir());
  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    AppTheme::install(kavriTheme(brightness));
    const AppTokens& t = AppTokens::forBrightness(brightness);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, t.bg);
    window.setPalette(palette);
    window.resize(900, 600);
    box = new QWidget(&window);
    box->setObjectName(QStringLiteral("composer-box"));
    box->setGeometry(40, 400, 820, 180);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 60, 12, 8);
    auto* chips = new QHBoxLayout;
    auto* models = new QHBoxLayout;
    column->addLayout(chips);
    column->addLayout(models);
    auto* full = new DepthButton(&s, false);
    auto* compact = new DepthButton(&s, true);
    chips->addWidget(new AgentSwitch(true, {}, {}, true));
    chips->addWidget(new AgentSwitch(false, {}, {}, true));
    chips->addWidget(new AgentSwitch(false, {}, {}, false));
    chips->addWidget(full);
    chips->addWidget(compact);
    chips->addStretch(1);
    models->addWidget(new ModelChip(&s, false, false, false, {}));
    models->addWidget(new ModelChip(&s, false, true, false, {}));
    models->addWidget(new ModelChip(&s, true, true, false, {}));
    models->addWidget(new ModelChip(&s, true, true, true, {}));
    auto* squeezed = new ModelChip(&s, true, true, true, {});
    squeezed->setFixedWidth(24);  // icon only, drawn smaller to fit
    models->addWidget(squeezed);
    models->addStretch(1);
    box->show();
    showWindow();
    const QString theme = brightness == Brightness::dark ? "dark" : "light";
    const QRect strip(box->geometry().left(), box->geometry().top() + 50, 560, 100);
    EXPECT_TRUE(
        window.grab(strip).save(uitest::artifactDir() + "/depth_chips_shut_" + theme + ".png"));
    DepthCard* c = open(full);
    ASSERT_NE(c, nullptr);
    const QRect around = c->geometry().adjusted(-24, -24, 24, 0).united(strip);
    EXPECT_TRUE(
        window.grab(around).save(uitest::artifactDir() + "/depth_card_open_" + theme + ".png"));
    key(c, Qt::Key_4, QStringLiteral("4"));  // the longest description
    const QRect taller = c->geometry().adjusted(-24, -24, 24, 0).united(strip);
    EXPECT_TRUE(
        window.grab(taller).save(uitest::artifactDir() + "/depth_card_max_" + theme + ".png"));
    key(c, Qt::Key_2, QStringLiteral("2"));
    if (auto close = DepthCard::close()) close();
    uitest::settle();
    delete box;
    uitest::settle();
  }
}

}  // namespace
