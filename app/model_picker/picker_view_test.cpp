// The picker as a user meets it: the limit chip in a window, the popover over
// it, typing, group toggles and picks, against the local server.

#include "model_picker/model_picker.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "fake_limits.h"
#include "model_picker/effort_panel.h"
#include "model_picker/limit_chip.h"
#include "model_picker/provider_summary.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using apptest::runTask;
using vtest::FakeJson;

FakeJson model(const char* id, const char* label, const char* provider, FakeJson extra = FakeJson::object()) {
  FakeJson m{{"id", id}, {"label", label}, {"provider", provider}};
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  return m;
}

class PickerView : public apptest::AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 700);
    limits = std::make_unique<vtest::FakeLimits>(*auth);
    limits->answer(vtest::FakeLimits::kLimits,
                   FakeJson{{"claude", {{"windows", FakeJson::array({{{"used_percent", 89.6}, {"seconds", 18000}, {"label", "5 часов"}},
                                                                     {{"used_percent", 95}, {"seconds", 604800}, {"label", "неделя (opus)"}}})}}}}
                       .dump());
    limits->answer(vtest::FakeLimits::kBilling,
                   FakeJson{{"cards", FakeJson::array({{{"provider", "openrouter"}, {"balance", {{"usd", 7.58}}}}})}}.dump());
    setModels(FakeJson::array({model("auto", "Авто", "auto"),
                               model("claude/opus", "Claude · Opus", "claude",
                                     {{"efforts", FakeJson::array({"high", "low", "medium"})}, {"description", "Глубокая"}}),
                               model("claude/sonnet", "Claude · Sonnet", "claude"),
                               model("gemini/pro", "Gemini · Pro", "gemini", {{"is_new", true}}),
                               model("gemini/flash", "Gemini · Flash", "gemini"),
                               model("openrouter/deepseek", "DeepSeek", "openrouter"),
                               model("claude/old", "Claude · Old", "claude", {{"hidden", true}})}));
  }
  void TearDown() override {
    delete host;
    uitest::settle();
    AppTheme::uninstall();
    // The server may still be answering the limits routes until it stops.
    limits->releaseAll();
    AppStateChangesTest::TearDown();
    limits.reset();
  }
  void setModels(FakeJson list) { chats->setModels({{"models", std::move(list)}}); }

  AppState& started(const char* chosen = "claude/sonnet") {
    AppState& s = makeState();
    runTask(s.start());
    EXPECT_TRUE(
        eventually([&] { return AppStatePeer::modelsAt(s) && !AppStatePeer::modelsLoading(s); }));
    const Json* chat = jsonRowWithId(s.threads(), QStringLiteral("c1"));
    if (chat) s.currentThread = *chat;
    runTask(AppStatePeer::chooseModel(s, QString::fromUtf8(chosen)));
    return s;
  }

  // The chip at the window's lower right, as the composer holds it.
  LimitChip* chip(AppState& s) {
    host = new QWidget(&window);
    host->setGeometry(0, 0, 900, 700);
    auto* c = new LimitChip(&s, host);
    c->adjustSize();
    c->move(900 - 24 - c->width(), 640);
    window.show();
    uitest::settle();
    return c;
  }

  ModelPopover* popover() { return window.findChild<ModelPopover*>(); }
  ModelPicker* picker() { return popover() ? popover()->picker() : nullptr; }
  template <class W = QWidget>
  W* find(const QString& name) {
    W* w = window.findChild<W*>(name);
    return w && w->isVisibleTo(&window) ? w : nullptr;
  }
  QStringList rows() {
    QStringList out;
    for (auto* r : window.findChildren<PickerRow*>())
      if (r->isVisibleTo(&window) && r->objectName().startsWith("model-row-")) out << r->objectName().mid(10);
    out.sort();
    return out;
  }
  int requests(const std::string& method, const std::string& path) {
    int n = 0;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) ++n;
    return n;
  }
  void shoot(const QString& name) {
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    window.grab().toImage().save(uitest::artifactDir() + "/picker_" + name + ".png");
  }

  QWidget window;
  QPointer<QWidget> host;
  std::unique_ptr<vtest::FakeLimits> limits;
};

TEST_F(PickerView, ChipOpensThePopoverSearchOpensGroupsAPickPatchesTheChat) {
  AppState& s = started();
  runTask(s.freshLimits());
  LimitChip* c = chip(s);
  ASSERT_TRUE(c->isVisibleTo(&window));
  EXPECT_EQ(c->labelText(), "Sonnet · 5 ч");
  EXPECT_EQ(c->facts()->fact, "90 %");
  const int limitsBefore = requests("GET", "/v1/limits");
  uitest::click(c);
  ASSERT_TRUE(eventually([&] { return picker() != nullptr; }));
  // Facts are reloaded on opening.
  EXPECT_TRUE(eventually([&] { return requests("GET", "/v1/limits") > limitsBefore && requests("GET", "/v1/billing") > 0; }));
  uitest::settle();
  // Above the chip, its right edge on the chip's.
  const QRect card = popover()->card()->geometry();
  EXPECT_EQ(card.right(), c->geometry().right());
  EXPECT_EQ(card.bottom() + 1, c->y() - 6);
  EXPECT_EQ(card.width(), 380);
  // Every group starts closed; the chosen model's group is marked.
  EXPECT_EQ(picker()->providers(), (QStringList{"claude", "gemini", "openrouter"}));
  EXPECT_TRUE(rows().isEmpty());
  auto* claude = find<ModelProviderHeader>("model-provider-claude");
  ASSERT_TRUE(claude);
  EXPECT_TRUE(claude->holdsCurrent());
  EXPECT_EQ(claude->summary().text, "Осталось 10,4 % · 5 ч");
  EXPECT_TRUE(eventually([&] {
    auto* router = find<ModelProviderHeader>("model-provider-openrouter");
    return router && router->summary().text == "Баланс $7,58";
  }));
  // Rows rebuilt by the facts show at a later turn; the last answer may
  // rebuild them once more.
  ASSERT_TRUE(eventually([&] { return find("auto-model-row") && find("consilium-row"); }));
  EXPECT_FALSE(find("auto-model-check"));
  shoot("popover");

  // Typing "gem" opens the Gemini group alone; a header tap changes nothing then.
  QLineEdit* field = find<AppSearchField>("model-search")->lineEdit();
  field->setFocus();
  QTest::keyClicks(field, "gem");
  uitest::settle();
  EXPECT_EQ(rows(), (QStringList{"gemini/flash", "gemini/pro"}));
  EXPECT_EQ(picker()->providers(), (QStringList{"gemini"}));
  ASSERT_TRUE(find("model-search-clear"));
  uitest::click(find("model-provider-gemini"));
  uitest::settle();
  EXPECT_EQ(rows().size(), 2);
  shoot("search");
  QTest::keyClicks(field, "zzz");
  uitest::settle();
  EXPECT_TRUE(find("models-empty"));
  EXPECT_EQ(find<KitLabel>("models-empty")->text(), "Ничего не найдено");
  EXPECT_TRUE(find("auto-model-row"));
  // Blanks are no search: the groups stay closed.
  field->setText("   ");
  uitest::settle();
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_FALSE(find("model-search-clear"));
  field->clear();
  uitest::settle();

  // One group at a time; the hidden model shows only while chosen.
  uitest::click(find("model-provider-gemini"));
  uitest::settle();
  EXPECT_EQ(rows(), (QStringList{"gemini/flash", "gemini/pro"}));
  uitest::click(find("model-provider-claude"));
  uitest::settle();
  EXPECT_EQ(rows(), (QStringList{"claude/opus", "claude/sonnet"}));
  // Opus has a window of its own more used than the provider's: its row shows it.
  EXPECT_TRUE(find<PickerRow>("model-row-claude/opus")->limit());
  EXPECT_FALSE(find<PickerRow>("model-row-claude/sonnet")->limit());
  EXPECT_TRUE(find<PickerRow>("model-row-claude/sonnet")->check());
  shoot("claude_open");
  uitest::click(find("model-row-claude/opus"));
  uitest::settle();
  EXPECT_EQ(s.composerModel, QStringLiteral("claude/opus"));
  EXPECT_TRUE(eventually([&] { return popover() == nullptr; }));
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : server.requests())
      if (r.method == "PATCH" && r.path == "/v1/threads/c1" && FakeJson::parse(r.body)["model"] == "claude/opus")
        return true;
    return false;
  }));
}

// The keyboard alone: Enter on the chip, Tab in visual order, Up and Down through the rows,
// Enter on a header and a row, and the focus back on the chip once the popover goes.
TEST_F(PickerView, TheKeyboardAlonePicksAModelAndTheFocusComesBack) {
  AppState& s = started();
  runTask(s.freshLimits());
  LimitChip* c = chip(s);
  window.activateWindow();
  c->setFocus(Qt::TabFocusReason);
  QTest::keyClick(c, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return picker() != nullptr; }));
  // The facts have come and the rows stand still.
  ASSERT_TRUE(eventually([&] {
    auto* router = find<ModelProviderHeader>("model-provider-openrouter");
    return router && router->summary().text == "Баланс $7,58";
  }));
  ASSERT_TRUE(eventually([&] { return find("auto-model-row") && find("consilium-row"); }));
  uitest::settle();
  QLineEdit* field = picker()->searchField()->lineEdit();
  // The card holds the focus (no soft keyboard pops up), read as the picker's dialog; Tab
  // enters at the top.
  EXPECT_TRUE(popover()->card()->hasFocus());
  QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->role(), QAccessible::Dialog);
  EXPECT_EQ(dialog->text(QAccessible::Name), "Выбор модели");
  auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
  auto press = [&](int key) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    uitest::settle();
  };
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "auto-model-row");
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "consilium-row");
  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), field);
  // Auto and the consilium sit above the search field, the groups below it.
  press(Qt::Key_Down);
  EXPECT_EQ(focused(), "model-provider-claude");
  press(Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), field);
  press(Qt::Key_Up);
  EXPECT_EQ(focused(), "consilium-row");
  press(Qt::Key_Up);
  EXPECT_EQ(focused(), "auto-model-row");
  // Up at the top stays there; Tab goes round the popover and never leaves it.
  press(Qt::Key_Up);
  EXPECT_EQ(focused(), "auto-model-row");
  for (int i = 0; i < 12; ++i) {
    press(Qt::Key_Tab);
    ASSERT_TRUE(popover()->isAncestorOf(QApplication::focusWidget())) << i;
  }
  field->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Down);
  EXPECT_EQ(focused(), "model-provider-claude");
  press(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return rows().contains("claude/opus"); }));
  ASSERT_TRUE(popover()->isAncestorOf(QApplication::focusWidget()));
  for (int i = 0; i < 4 && focused() != "model-row-claude/opus"; ++i) press(Qt::Key_Down);
  EXPECT_EQ(focused(), "model-row-claude/opus");
  press(Qt::Key_Return);
  EXPECT_EQ(s.composerModel, QStringLiteral("claude/opus"));
  EXPECT_TRUE(eventually([&] { return popover() == nullptr; }));
  EXPECT_EQ(QApplication::focusWidget(), c);
}

// A reader meets the stops in the order the eye does, also after a search moved kept rows.
TEST_F(PickerView, AReaderReadsThePickerInTheScreensOrder) {
  AppState& s = started();
  runTask(s.freshLimits());
  uitest::click(chip(s));
  ASSERT_TRUE(eventually([&] { return picker() != nullptr; }));
  ASSERT_TRUE(eventually([&] { return find("auto-model-row") && find("consilium-row"); }));
  uitest::click(find("model-provider-claude"));
  uitest::click(find("model-provider-gemini"));
  QLineEdit* field = find<AppSearchField>("model-search")->lineEdit();
  for (const char* query : {"pro", ""}) {
    SCOPED_TRACE(query);
    field->setText(QString::fromUtf8(query));
    uitest::settle();
    QStringList read, seen;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
      for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* c = node->child(i);
        if (!c || c->state().invisible) continue;
        if (c->state().focusable && c->object() && c->object()->isWidgetType() &&
            isTabStop(static_cast<QWidget*>(c->object())))
          read << c->object()->objectName();
        walk(c);
      }
    };
    // The list is made again after the search has settled; the order is read once it has.
    const auto both = [&] {
      read.clear();
      seen.clear();
      walk(QAccessible::queryAccessibleInterface(popover()->card()));
      for (QWidget* w : tabStopsIn(popover()->card())) seen << w->objectName();
      return seen.size() > 4 && read == seen;
    };
    eventually(both);
    EXPECT_GT(seen.size(), 4);
    EXPECT_EQ(read.join(u' ').toStdString(), seen.join(u' ').toStdString());
  }
}

// Escape closes the popover and the chip has the focus again.
// Facts that land while the keyboard is on a row made again leave the focus on the new one.
TEST_F(PickerView, ALoadLandingUnderTheKeyboardKeepsTheFocusedRow) {
  AppState& s = started();
  runTask(s.freshLimits());
  LimitChip* c = chip(s);
  window.activateWindow();
  c->setFocus(Qt::TabFocusReason);
  QTest::keyClick(c, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return picker() != nullptr; }));
  auto router = [&] { return find<ModelProviderHeader>("model-provider-openrouter"); };
  ASSERT_TRUE(eventually([&] { return router() && router()->summary().text == "Баланс $7,58"; }));
  ASSERT_TRUE(eventually([&] { return find("auto-model-row") && find("consilium-row"); }));
  uitest::settle();
  const struct {
    const char* name;
    double balance;
    const char* shown;
  } cases[] = {{"auto-model-row", 9.25, "Баланс $9,25"}, {"model-provider-openrouter", 3.75, "Баланс $3,75"}};
  for (const auto& k : cases) {
    // Other loads may still be landing: the row may be new and not shown yet.
    QPointer<QWidget> was;
    ASSERT_TRUE(eventually([&] { return (was = find(k.name)) != nullptr; })) << k.name;
    was->setFocus(Qt::TabFocusReason);
    limits->answer(vtest::FakeLimits::kBilling,
                   FakeJson{{"cards", FakeJson::array({{{"provider", "openrouter"}, {"balance", {{"usd", k.balance}}}}})}}
                       .dump());
    picker()->reloadFacts();
    ASSERT_TRUE(eventually([&] { return router() && router()->summary().text == k.shown; })) << k.name;
    uitest::settle();
    QWidget* now = find(k.name);
    ASSERT_TRUE(now) << k.name;
    EXPECT_NE(now, was.data()) << k.name << " was not made again";
    EXPECT_EQ(QApplication::focusWidget(), now) << k.name;
    EXPECT_TRUE(qobject_cast<Pressable*>(now)->focusShown()) << k.name;
  }
  // The keyboard goes on from where it was.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  uitest::settle();
  ASSERT_TRUE(QApplication::focusWidget());
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "model-provider-gemini");
  // A Tab pressed in the very turn a rebuild lands reaches the new top rows.
  find("auto-model-row")->setFocus(Qt::TabFocusReason);
  picker()->rebuild();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(QApplication::focusWidget());
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "consilium-row");
}

TEST_F(PickerView, EscapeClosesThePopoverAndTheFocusComesBack) {
  AppState& s = started();
  LimitChip* c = chip(s);
  window.activateWindow();
  c->setFocus(Qt::TabFocusReason);
  QTest::keyClick(c, Qt::Key_Space);
  ASSERT_TRUE(eventually([&] { return picker() != nullptr; }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(eventually([&] { return popover() == nullptr; }));
  EXPECT_EQ(QApplication::focusWidget(), c);
  EXPECT_EQ(s.composerModel, QStringLiteral("claude/sonnet"));
}

// The chat header holds the chip at the window's top: the popover opens below it, inside the window.
TEST_F(PickerView, AChipAtTheTopOpensThePopoverBelowIt) {
  AppState& s = started("claude/opus");
  LimitChip* c = chip(s);
  c->move(c->x(), 12);
  uitest::click(c);
  ASSERT_TRUE(eventually([&] { return picker() != nullptr; }));
  uitest::settle();
  const QRect card = popover()->card()->geometry();
  EXPECT_EQ(card.top(), c->geometry().bottom() + 1 + 6);
  EXPECT_EQ(card.right(), c->geometry().right());
  EXPECT_TRUE(QRect(QPoint(0, 0), window.size()).contains(card)) << card.y() << " " << card.height();
  shoot("popover_below_chip");
  popover()->dismiss();
  EXPECT_TRUE(eventually([&] { return popover() == nullptr; }));
}

TEST_F(PickerView, SliderMovesTheDepthAndTheTimerReloadsFacts) {
  AppState& s = started("claude/opus");
  uitest::click(chip(s));
  ASSERT_TRUE(eventually([&] { return picker() != nullptr; }));
  uitest::settle();
  EffortPanel* panel = picker()->effortPanel();
  ASSERT_TRUE(panel && panel->isVisibleTo(&window));
  EffortSlider* slider = panel->slider();
  EXPECT_EQ(slider->efforts(), (QStringList{"low", "medium", "high"}));
  EXPECT_EQ(panel->word()->text(), "Обычно");
  EXPECT_EQ(slider->semantics().value, "Обычно");
  shoot("effort");
  // A drag inside the middle step fires nothing; to the right end picks "high".
  const QRectF track = slider->trackRect();
  const QPoint middle(int(track.center().x()), int(track.center().y()));
  QTest::mousePress(slider, Qt::LeftButton, {}, middle);
  QTest::mouseMove(slider, middle + QPoint(int(track.width() / 5), 0));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, middle + QPoint(int(track.width() / 5), 0));
  EXPECT_FALSE(AppStatePeer::efforts(s).contains(QStringLiteral("claude/opus")));
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(int(track.right()), middle.y()));
  uitest::settle();
  EXPECT_EQ(AppStatePeer::efforts(s).value(QStringLiteral("claude/opus")), QStringLiteral("high"));
  EXPECT_EQ(panel->word()->text(), "Глубоко");
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : server.requests())
      if (r.method == "PATCH" && r.path == "/v1/threads/c1" && FakeJson::parse(r.body)["effort"] == "high") return true;
    return false;
  }));
  EXPECT_TRUE(popover());  // the depth is no pick

  // The facts timer runs every minute while shown.
  EXPECT_EQ(picker()->factsTimer()->interval(), 60'000);
  EXPECT_TRUE(picker()->factsTimer()->isActive());
  const int before = requests("GET", "/v1/limits");
  picker()->reloadFacts();
  EXPECT_TRUE(eventually([&] { return requests("GET", "/v1/limits") == before + 1; }));
  // An outside click closes it.
  QTest::mouseClick(popover(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(eventually([&] { return popover() == nullptr; }));
}

TEST_F(PickerView, RowsFollowTheModelsAndTheConsilium) {
  // One model besides auto: no consilium row and no search.
  setModels(FakeJson::array({model("auto", "Авто", "auto"), model("claude/opus", "Claude · Opus", "claude")}));
  AppState& s = started("claude/opus");
  uitest::click(chip(s));
  ASSERT_TRUE(eventually([&] { return picker() != nullptr; }));
  // The list may still be loading when the popover opens.
  EXPECT_TRUE(eventually([&] { return find("auto-model-row") != nullptr; }));
  uitest::settle();
  EXPECT_FALSE(find("consilium-row"));
  EXPECT_FALSE(find("model-search"));
  popover()->dismiss();
  ASSERT_TRUE(eventually([&] { return popover() == nullptr && !AppStatePeer::modelsLoading(s); }));
  uitest::settle();

  // Routers only: no Auto row.
  AppStatePeer::setModelsData(
      s, Json{{"models", Json::array({Json{{"id", "openrouter/a"}, {"provider", "openrouter"}},
                                      Json{{"id", "daduda/b"}, {"provider", "daduda"}}})}});
  ModelPicker routers(&s, {});
  routers.show();
  uitest::settle();
  EXPECT_FALSE(routers.findChild<QWidget*>("auto-model-row"));
  EXPECT_TRUE(routers.findChild<QWidget*>("consilium-row"));
  EXPECT_EQ(routers.providers(), (QStringList{"openrouter", "daduda"}));

  // A consilium set: only its row is marked.
  AppStatePeer::setModelsData(
      s, Json{{"models", Json::array({Json{{"id", "auto"}},
                                      Json{{"id", "claude/opus"}, {"provider", "claude"}},
                                      Json{{"id", "claude/sonnet"}, {"provider", "claude"}}})}});
  s.composerModel = QStringLiteral("claude/opus");
  s.currentThread["consilium"] = Json{{"members", {"claude/opus", "claude/sonnet"}}, {"chair", "claude/opus"}, {"rounds", 2}};
  ASSERT_TRUE(s.consiliumOn());
  ModelPicker set(&s, {});
  set.show();
  set.toggleProvider("claude");
  uitest::settle();
  EXPECT_TRUE(set.findChild<QWidget*>("consilium-check"));
  EXPECT_FALSE(set.findChild<QWidget*>("auto-model-check"));
  EXPECT_FALSE(set.findChild<QWidget*>("model-check"));
  EXPECT_FALSE(set.findChild<ModelProviderHeader*>("model-provider-claude")->holdsCurrent());
}

TEST_F(PickerView, HostileModelListsStayUsable) {
  const QString bidi = QStringLiteral("\u202Eevil\u2066\n") + QString(100'000, u'Ж');
  Json list = Json::array({Json{{"id", "auto"}}, Json{{"id", 7}, {"label", Json::array()}, {"provider", 3}},
                           Json{{"id", "x/long"}, {"label", bidi.toStdString()}, {"provider", "claude"}, {"is_new", "yes"}}});
  for (int i = 0; i < 10'000; ++i)
    list.push_back(Json{{"id", "m" + std::to_string(i)}, {"label", "Модель " + std::to_string(i)}, {"provider", "p" + std::to_string(i % 13)}});
  AppState& s = makeState();
  AppStatePeer::setModelsData(s, Json{{"models", list}});
  AppStatePeer::limits(s) =
      Json{{"claude",
            {{"windows", Json::array({Json{{"used_percent", 1e300}}, Json{{"used", "NaN"}}})}}}};
  ModelPicker p(&s, {});
  p.resize(380, 600);
  p.show();
  p.setQuery(QStringLiteral("жжж"));
  uitest::settle();
  EXPECT_EQ(p.providers(), (QStringList{"claude"}));
  auto* row = p.findChild<PickerRow*>("model-row-x/long");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->title().contains(u'\n'));
  EXPECT_FALSE(row->title().contains(QChar(0x202E)));
  p.setQuery(QStringLiteral("модель 99"));
  uitest::settle();
  EXPECT_EQ(p.providers().size(), 13);
}

TEST_F(PickerView, RowsASearchShowsAreMadeWhileThePickerWaits) {
  AppState& s = started();
  ModelPicker p(&s, {});
  p.resize(380, 600);
  p.show();
  // The picker's own facts load joins this one; what lands rebuilds and makes the rows again.
  runTask(AppStatePeer::loadPickerFacts(s));
  ASSERT_TRUE(AppStatePeer::limits(s).contains("claude"));
  // Auto, the consilium and the five rows a search may show.
  ASSERT_TRUE(eventually([&] { return p.findChildren<PickerRow*>().size() == 7; }));
  uitest::settle();
  const qsizetype made = p.findChildren<PickerRow*>().size();
  p.setQuery(QStringLiteral("gemini"));
  uitest::settle();
  EXPECT_EQ(p.findChildren<PickerRow*>().size(), made);
  QStringList shown;
  for (auto* r : p.findChildren<PickerRow*>())
    if (r->isVisibleTo(&p) && r->objectName().startsWith("model-row-")) shown << r->objectName().mid(10);
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"gemini/flash", "gemini/pro"}));
}

// A search that brings many rows shows those in sight at once, the next
// ones when scrolled to, the rest over the following turns; the group's
// header is the same widget through counts and open states.
TEST_F(PickerView, ASearchShowsTheRowsInSightFirstAndKeepsItsHeader) {
  Json list = Json::array({Json{{"id", "auto"}}, Json{{"id", "claude/opus"}, {"provider", "claude"}}});
  for (int i = 0; i < 60; ++i)
    list.push_back(Json{{"id", "gemini/m" + std::to_string(i)}, {"label", "Gemini · M" + std::to_string(i)}, {"provider", "gemini"}});
  AppState& s = makeState();
  AppStatePeer::setModelsData(s, Json{{"models", list}});
  QScrollArea area;
  area.setWidgetResizable(true);
  area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* p = new ModelPicker(&s, {});
  area.setWidget(p);
  area.resize(380, 400);
  area.show();
  uitest::settle();
  auto* header = p->findChild<ModelProviderHeader*>("model-provider-gemini");
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->open());
  const auto shown = [&] {
    QStringList out;
    for (auto* r : p->findChildren<PickerRow*>())
      if (r->isVisibleTo(p) && r->objectName().startsWith("model-row-gemini/")) out << r->objectName();
    return out;
  };
  const auto row = [&](int i) { return p->findChild<PickerRow*>("model-row-gemini/m" + QString::number(i)); };

  p->setQuery(QStringLiteral("gemini"));
  p->layout()->activate();
  const qsizetype first = shown().size();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 20) << "a screenful, not all 60";
  ASSERT_TRUE(row(59));
  EXPECT_FALSE(row(59)->isVisibleTo(p));
  EXPECT_EQ(row(59)->y(), row(0)->y() + 59 * row(0)->height()) << "hidden rows keep their places";
  // The scroll area takes the new height (posted events, no timer yet).
  QApplication::sendPostedEvents();
  EXPECT_EQ(shown().size(), first);
  ASSERT_GT(area.verticalScrollBar()->maximum(), 0);
  area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
  EXPECT_TRUE(row(59)->isVisibleTo(p)) << "shown as it scrolls into sight";
  EXPECT_FALSE(row(30)->isVisibleTo(p));
  EXPECT_TRUE(eventually([&] { return shown().size() == 60; })) << "the rest follow";
  EXPECT_EQ(p->findChild<ModelProviderHeader*>("model-provider-gemini"), header);
  EXPECT_TRUE(header->open());
  EXPECT_EQ(header->count(), 60);

  p->setQuery(QStringLiteral("m7"));
  uitest::settle();
  EXPECT_EQ(shown(), QStringList{"model-row-gemini/m7"});
  EXPECT_EQ(p->findChild<ModelProviderHeader*>("model-provider-gemini"), header);
  EXPECT_EQ(header->count(), 1);
  p->setQuery(QString());
  uitest::settle();
  EXPECT_EQ(p->findChild<ModelProviderHeader*>("model-provider-gemini"), header);
  EXPECT_FALSE(header->open());
  EXPECT_EQ(header->count(), 60);
  EXPECT_TRUE(shown().isEmpty());
}

TEST(PickerPlacement, FitsTheWindow) {
  const struct {
    QSize window;
    int anchorTop, anchorRight;
    PickerPlacement want;
  } cases[] = {
      {{900, 700}, 640, 876, {380, 496, 634, 628}},
      {{390, 700}, 640, 380, {374, 8, 634, 628}},   // narrow: the whole width less the margins
      {{900, 700}, 100, 300, {380, 8, 94, 160}},    // close to the top: at least 160
      {{10, 700}, 640, 5, {0, 8, 634, 628}},
  };
  for (const auto& c : cases) {
    const PickerPlacement got = pickerPlacement(c.window, QMargins(), c.anchorTop, c.anchorRight);
    EXPECT_EQ(got.width, c.want.width) << c.window.width();
    EXPECT_EQ(got.left, c.want.left) << c.window.width();
    EXPECT_EQ(got.bottom, c.want.bottom) << c.window.width();
    EXPECT_EQ(got.maxHeight, c.want.maxHeight) << c.window.width();
    EXPECT_FALSE(got.below);
  }
  // An anchor near the window's top (the header's chip) opens the popover below it; one
  // with the least height above it keeps it above.
  const struct {
    int anchorTop, anchorBottom;
    bool below;
    int top, maxHeight;
  } flips[] = {{12, 40, true, 46, 648}, {100, 128, true, 134, 560}, {172, 200, false, 0, 160}, {640, 668, false, 0, 628}};
  for (const auto& f : flips) {
    const PickerPlacement got = pickerPlacement({900, 700}, QMargins(), f.anchorTop, 876, f.anchorBottom);
    EXPECT_EQ(got.below, f.below) << f.anchorTop;
    if (f.below) {
      EXPECT_EQ(got.top, f.top) << f.anchorTop;
    }
    EXPECT_EQ(got.maxHeight, f.maxHeight) << f.anchorTop;
  }
}

TEST_F(PickerView, AutoChipReadsAuto) {
  AppState& s = started("auto");
  LimitChip* c = chip(s);
  EXPECT_TRUE(c->isAuto());
  EXPECT_EQ(c->semantics().name, "Модель: Авто");
  EXPECT_EQ(c->toolTip(), "Режим «Авто»: умный выбор лучшей топ-модели под каждый запрос");
  shoot("chip_auto");
}

}  // namespace
