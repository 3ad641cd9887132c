#include "settings/settings_shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "settings/section_helpers.h"
#include "settings/settings_open.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text_scale.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "ui/ui_test_util.h"

namespace settings {
namespace {

using namespace std::chrono_literals;
using vtest::runTask;

// A page with a field and a tall column, counting how often it is built.
struct Probe {
  int built = 0;
  QList<bool> flips;
};

SettingsItem item(const QString& name, SettingsGroup group, Probe* probe, QStringList prefetch = {}) {
  SettingsItem it;
  it.section = name;
  it.title = QStringLiteral("Раздел ") + name;
  it.icon = QStringLiteral("user");
  it.group = group;
  it.prefetch = std::move(prefetch);
  it.page = [probe](SettingsContext& c) -> QWidget* {
    if (probe) ++probe->built;
    auto* page = new QWidget(c.parent);
    auto* col = new QVBoxLayout(page);
    auto* field = new QLineEdit(page);
    field->setObjectName(QStringLiteral("probe-field"));
    col->addWidget(field);
    auto* tall = new QWidget(page);
    tall->setMinimumHeight(3000);
    col->addWidget(tall);
    if (probe) SettingsActive::watch(page, [probe](bool on) { probe->flips << on; });
    return page;
  };
  return it;
}

class FrameTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    PageCache::clear();
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    window->show();
  }
  void TearDown() override {
    window.reset();
    uitest::settle();
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
  }
  SettingsContext context(AppState& s) {
    SettingsContext c;
    c.state = &s;
    return c;
  }
  std::unique_ptr<QWidget> window;
};

TEST_F(FrameTest, VisitedSectionsKeepTheirStateAndOnlyTheCurrentOneIsLive) {
  AppState& s = makeState();
  Probe a, b, c;
  auto* desk = new SettingsDesktop({item("a", SettingsGroup::ai, &a), item("b", SettingsGroup::app, &b),
                                    item("c", SettingsGroup::account, &c)},
                                   context(s), QStringLiteral("a"), {}, window.get());
  desk->resize(900, 600);
  desk->show();
  uitest::settle();
  auto* field = desk->bodyFor("a")->findChild<QLineEdit*>("probe-field");
  field->setText("набрано");
  QScrollArea* scroll = desk->bodyFor("a")->scroll();
  ASSERT_TRUE(scroll);
  scroll->verticalScrollBar()->setValue(400);
  EXPECT_EQ(b.built, 0);  // built when first selected

  uitest::click(desk->navRow("b"));
  desk->select("c");
  uitest::settle();
  EXPECT_EQ(desk->visited(), QStringList({"a", "b", "c"}));
  EXPECT_FALSE(desk->bodyFor("a")->isVisible());
  EXPECT_TRUE(desk->bodyFor("c")->isVisible());
  EXPECT_FALSE(SettingsActive::of(desk->bodyFor("b")->page()));
  EXPECT_TRUE(SettingsActive::of(desk->bodyFor("c")->page()));

  desk->select("a");
  uitest::settle();
  EXPECT_EQ(a.built, 1);
  EXPECT_EQ(desk->bodyFor("a")->findChild<QLineEdit*>("probe-field"), field);
  EXPECT_EQ(field->text(), "набрано");
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 400);
  EXPECT_EQ(a.flips, QList<bool>({false, true}));
  EXPECT_EQ(desk->title()->text(), "Раздел a");
  EXPECT_TRUE(desk->navRow("a")->selectedRow());
  EXPECT_FALSE(desk->navRow("c")->selectedRow());
}

// In the settings dialog the section list is one Tab stop, its chosen row, moved along with
// the arrows (which open the section), and Tab walks it before the page.
TEST_F(FrameTest, TheSectionListIsOneStopMovedWithTheArrowsAndTabWalksItBeforeThePage) {
  AppState& s = makeState();
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QPointer<SettingsDesktop> desk;
  const QList<SettingsItem> items{item("a", SettingsGroup::ai, nullptr), item("b", SettingsGroup::app, nullptr),
                                  item("c", SettingsGroup::account, nullptr)};
  SettingsContext c = context(s);
  [](QWidget* w, QList<SettingsItem> items, SettingsContext c, QPointer<SettingsDesktop>* out) -> QCoro::Task<> {
    auto task = showAppModal(w, AppModalKind::page, true, [&](AppModalHost*) -> QWidget* {
      auto* d = new SettingsDesktop(items, c, QStringLiteral("a"), {});
      *out = d;
      return d;
    }, AppSheetOptions());
    co_await std::move(task);
  }(window.get(), items, c, &desk);
  uitest::settle();
  ASSERT_TRUE(desk);
  AppModalHost* host = AppModalHost::of(desk);
  ASSERT_TRUE(host);
  const auto stopNames = [&] {
    QStringList out;
    for (QWidget* w : tabStopsIn(host)) out << w->objectName();
    return out;
  };
  QStringList stops = stopNames();
  EXPECT_EQ(stops.filter("settings-nav-").size(), 1) << stops.join(' ').toStdString();
  ASSERT_GE(stops.indexOf("probe-field"), 0) << stops.join(' ').toStdString();
  EXPECT_LT(stops.indexOf("settings-nav-a"), stops.indexOf("probe-field")) << stops.join(' ').toStdString();
  EXPECT_FALSE(stops.contains("settings-nav")) << "the list's scroll frame is no stop";

  desk->navRow("a")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(desk->navRow("a"), Qt::Key_Down);
  uitest::settle();
  EXPECT_EQ(desk->current(), "b");
  EXPECT_TRUE(desk->navRow("b")->hasFocus());
  // A reader hears the open section as the checked one of the list's radio buttons.
  for (const char* key : {"a", "b", "c"}) {
    EXPECT_EQ(desk->navRow(key)->semantics().role, QAccessible::RadioButton) << key;
    EXPECT_EQ(desk->navRow(key)->semantics().checked, std::optional<bool>(QLatin1String(key) == "b")) << key;
  }
  QTest::keyClick(desk->navRow("b"), Qt::Key_End);
  uitest::settle();
  EXPECT_EQ(desk->current(), "c");
  QTest::keyClick(desk->navRow("c"), Qt::Key_Down);
  EXPECT_EQ(desk->current(), "c") << "the last row stays";
  QTest::keyClick(desk->navRow("c"), Qt::Key_Home);
  uitest::settle();
  EXPECT_EQ(desk->current(), "a");
  stops = stopNames();
  EXPECT_EQ(stops.filter("settings-nav-").size(), 1) << stops.join(' ').toStdString();
  // Tab from the list goes into the page, not to another section.
  QTest::keyClick(desk->navRow("a"), Qt::Key_Tab);
  QWidget* f = QApplication::focusWidget();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->objectName(), "probe-field");
  host->dismiss();
  uitest::settle();
}

TEST_F(FrameTest, SessionNoticesShowInsideTheWindow) {
  AppState& s = makeState();
  auto* desk = new SettingsDesktop({item("x", SettingsGroup::app, nullptr)}, context(s), std::nullopt, {}, window.get());
  desk->resize(900, 600);
  desk->show();
  uitest::settle();
  auto* notice = desk->findChild<SettingsNotice*>();
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->isVisible());
  s.say(QStringLiteral("Не вышло"), FailureKind::other);
  uitest::settle();
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->label()->text(), "Не вышло");
  EXPECT_GT(notice->geometry().top(), desk->height() / 2);
}

TEST_F(FrameTest, UnknownStartOpensTheFirstEntryAndEmptyGroupsVanish) {
  AppState& s = makeState();
  SettingsDesktop desk({item("x", SettingsGroup::app, nullptr), item("y", SettingsGroup::app, nullptr)}, context(s),
                       QStringLiteral("users"), {});
  EXPECT_EQ(desk.current(), "x");
  EXPECT_FALSE(desk.findChild<KitLabel*>("settings-group-" + groupTitle(SettingsGroup::ai)));
  EXPECT_TRUE(desk.findChild<KitLabel*>("settings-group-" + groupTitle(SettingsGroup::app)));
  SettingsRoot root({item("x", SettingsGroup::app, nullptr)}, context(s), QString(), QString());
  EXPECT_FALSE(root.findChild<QWidget*>("settings-account"));  // no name, no account row
  EXPECT_EQ(root.findChildren<QWidget*>("settings-row-x").size(), 1);
}

// At a larger text the section list's rows grow with their titles, as the headers over them do.
TEST_F(FrameTest, NavRowsGrowWithTheTextScale) {
  AppState& s = makeState();
  SettingsDesktop desk({item("x", SettingsGroup::app, nullptr)}, context(s), std::nullopt, {});
  EXPECT_EQ(desk.navRow("x")->sizeHint().height(), 36);
  AppTextScale::instance().setValue(1.5);
  const qreal line = lineHeightOf(AppTextScale::apply(AppText::label(), 1.5));
  EXPECT_GE(desk.navRow("x")->sizeHint().height(), line + 16);
  AppTextScale::instance().setValue(1);
}

TEST_F(FrameTest, NavPaneIs204Below800AndItsCloseButtonCloses) {
  AppState& s = makeState();
  bool closed = false;
  auto* desk = new SettingsDesktop({item("x", SettingsGroup::app, nullptr)}, context(s), std::nullopt,
                                   [&] { closed = true; }, window.get());
  desk->resize(700, 500);
  desk->show();
  window->resize(799, 600);
  uitest::settle();
  EXPECT_EQ(desk->nav()->width(), 204);
  window->resize(800, 600);
  uitest::settle();
  EXPECT_EQ(desk->nav()->width(), 230);
  uitest::click(desk->closeButton());
  EXPECT_TRUE(closed);
}

TEST_F(FrameTest, FillsPagesArePaddedTwelveInTheWindowAndNothingWhenNarrow) {
  SettingsItem it = item("f", SettingsGroup::ai, nullptr);
  it.fills = true;
  AppState& s = makeState();
  std::unique_ptr<SettingsBody> wide(makeBody(it, context(s), 28));
  std::unique_ptr<SettingsBody> narrow(makeBody(it, context(s), 16));
  EXPECT_EQ(wide->pageParent()->layout()->contentsMargins(), QMargins(12, 0, 12, 0));
  EXPECT_EQ(narrow->pageParent()->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_FALSE(wide->scroll());
  EXPECT_EQ(SettingsScope::of(wide->page())->side, 28);
  EXPECT_FALSE(SettingsScope::of(window.get()));
}

TEST_F(FrameTest, FreshAnswerHoldsForUnderTenSeconds) {
  PageCache::put(api.get(), "/v1/x", Json{{"n", 1}});
  const QDateTime at = *PageCache::at(api.get(), "/v1/x");
  struct Case {
    qint64 ms;
    bool fresh;
  };
  core::ManualClock clock(at);
  for (const Case& c : {Case{9900, true}, Case{9999, true}, Case{10000, false}, Case{60000, false}}) {
    clock.set(at.addMSecs(c.ms));
    EXPECT_EQ(freshAnswer(api.get(), "/v1/x", clock).has_value(), c.fresh) << c.ms;
  }
  clock.set(at);
  EXPECT_FALSE(freshAnswer(api.get(), "/v1/never", clock));
  Api other(api->server, secrets);
  EXPECT_FALSE(freshAnswer(&other, "/v1/x", clock));
}

TEST_F(FrameTest, PrefetchSkipsAnswersUnderFifteenSecondsAndFetchesEachPathOnce) {
  for (const char* p : {"/v1/a", "/v1/b", "/v1/c"}) server.route("GET", p, vtest::Reply{.body = R"({"ok":true})"});
  AppState& s = makeState();
  PageCache::put(api.get(), "/v1/a", Json::object());
  PageCache::put(api.get(), "/v1/b", Json::object());
  const QDateTime at = *PageCache::at(api.get(), "/v1/a");
  core::ManualClock clock(at.addMSecs(14000));
  // "/v1/b" was put at the same moment or a hair later: both under 15 s.
  server.clearRequests();
  runTask(warmSettings(&s,
                       {item("x", SettingsGroup::ai, nullptr, {"/v1/a", "/v1/c"}),
                        item("y", SettingsGroup::ai, nullptr, {"/v1/c", "/v1/b"})},
                       clock));
  EXPECT_EQ(server.requestCount("/v1/a"), 0u);
  EXPECT_EQ(server.requestCount("/v1/b"), 0u);
  EXPECT_EQ(server.requestCount("/v1/c"), 1u);
  clock.set(at.addMSecs(15000));
  runTask(warmSettings(&s, {item("x", SettingsGroup::ai, nullptr, {"/v1/a"})}, clock));
  EXPECT_EQ(server.requestCount("/v1/a"), 1u);
}

TEST_F(FrameTest, StartSectionRules) {
  QList<SettingsItem> all;
  for (const char* n : {"models", "memory", "profile", "security"}) all << item(n, SettingsGroup::app, nullptr);
  struct Case {
    const char* section;
    bool facts;
    const char* start;
  };
  for (const Case& c : {Case{"", false, "models"}, Case{"usage", false, "models"}, Case{"account", false, "profile"},
                        Case{"security", true, "memory"}, Case{"users", false, "models"}}) {
    EXPECT_EQ(startSection(all, OpenOptions{c.facts, c.section, 0}), c.start) << c.section;
  }
  EXPECT_EQ(startSection({item("security", SettingsGroup::account, nullptr)}, OpenOptions{}), "security");
  // Without a section asked for, the one shown last; one no longer listed counts as none.
  struct Last {
    const char* section;
    const char* last;
    const char* start;
  };
  for (const Last& c : {Last{"", "security", "security"}, Last{"", "users", "models"}, Last{"profile", "security", "profile"}})
    EXPECT_EQ(startSection(all, OpenOptions{false, c.section, 0, c.last}), c.start) << c.last;
  EXPECT_EQ(windowBox(QSize(1400, 900)), QSize(960, 680));
  EXPECT_EQ(windowBox(QSize(700, 500)), QSize(644, 460));
}

TEST_F(FrameTest, TheWindowReopensOnTheSectionShownLast) {
  AppState& s = makeState();
  SettingsRegistry sections;
  sections.add(item("models", SettingsGroup::ai, nullptr));
  sections.add(item("security", SettingsGroup::account, nullptr));
  window->resize(1200, 800);
  uitest::settle();
  const auto openOnce = [&](const char* pick) -> QString {
    bool ended = false;
    auto open = [&]() -> QCoro::Task<> {
      SettingsContext c = context(s);
      c.sections = &sections;
      auto opening = openSettings(window.get(), c, OpenOptions{});
      co_await std::move(opening);
      ended = true;
    };
    auto task = open();
    SettingsDesktop* desk = nullptr;
    EXPECT_TRUE(eventually([&] { return (desk = window->findChild<SettingsDesktop*>()) != nullptr; }));
    if (!desk) return {};
    const QString start = desk->current();
    // The focus is on the chosen section's row, not in the page's field.
    EXPECT_TRUE(eventually([&] { return QApplication::focusWidget() == desk->navRow(start); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    if (pick) uitest::click(desk->navRow(QString::fromUtf8(pick)));
    uitest::click(desk->closeButton());
    EXPECT_TRUE(eventually([&] { return ended && !window->findChild<SettingsDesktop*>(); }));
    return start;
  };
  openOnce("security");
  EXPECT_EQ(openOnce(nullptr), "security");
  EXPECT_EQ(openOnce("models"), "security");
  EXPECT_EQ(openOnce(nullptr), "models");
}

TEST_F(FrameTest, NarrowOpeningPushesTheListThenTheSectionAndBackShowsTheList) {
  AppState& s = makeState();
  s.me = Json{{"id", "anna"}, {"display_name", "Анна"}};
  SettingsRegistry sections;
  sections.add(item("security", SettingsGroup::account, nullptr));
  sections.add(item("profile", SettingsGroup::account, nullptr));
  window->resize(480, 800);
  uitest::settle();
  bool ended = false;
  auto open = [&]() -> QCoro::Task<> {
    OpenOptions options{false, "security", 0};
    SettingsContext c = context(s);
    c.sections = &sections;
    auto opening = openSettings(window.get(), c, options);
    co_await std::move(opening);
    ended = true;
  };
  auto task = open();
  uitest::settle();
  PageStack* stack = PageStack::of(window.get());
  ASSERT_TRUE(stack);
  ASSERT_EQ(stack->depth(), 2);
  EXPECT_TRUE(stack->pages().first()->findChild<QWidget*>("settings-account"));
  EXPECT_EQ(qobject_cast<SettingsSection*>(stack->top())->item().section, "security");
  runTask(stack->pop());
  EXPECT_EQ(stack->depth(), 1);
  EXPECT_FALSE(ended);
  runTask(stack->pop());
  vtest::spinUntil([&] { return ended; });
  EXPECT_TRUE(ended);
}

// In a narrow window a page pushed from the keyboard opens on its first stop with its ring,
// and Tab stops only at controls: the page's scroll views are no stops.
TEST_F(FrameTest, NarrowPagesOpenOnASeenStopAndTabSkipsTheirScrollViews) {
  AppState& s = makeState();
  window->resize(560, 800);
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
  SettingsItem scrolled = item("own", SettingsGroup::app, nullptr);
  scrolled.fills = true;
  scrolled.page = [](SettingsContext& c) -> QWidget* {
    // As a page that scrolls in a view of its own.
    auto* scroll = new QScrollArea(c.parent);
    auto* inner = new QWidget;
    auto* col = new QVBoxLayout(inner);
    auto* field = new QLineEdit(inner);
    field->setObjectName(QStringLiteral("probe-field"));
    col->addWidget(field);
    scroll->setWidget(inner);
    return scroll;
  };
  auto* root = new SettingsRoot({scrolled}, context(s), QString(), QString());
  PageStack::over(window.get())->push(root);
  uitest::settle();
  auto* back = qobject_cast<Pressable*>(QApplication::focusWidget());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->objectName(), "settings-back");
  EXPECT_TRUE(back->focusShown());
  pushSection(root, scrolled, {scrolled}, context(s));
  uitest::settle();
  ASSERT_TRUE(QApplication::focusWidget());
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "settings-back");
  QStringList walked;
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    walked << (f ? f->objectName() + u':' + QString::fromLatin1(f->metaObject()->className()) : QStringLiteral("none"));
  }
  EXPECT_EQ(walked.filter("QScrollArea").size(), 0) << walked.join(' ').toStdString();
  EXPECT_TRUE(walked.contains("probe-field:QLineEdit")) << walked.join(' ').toStdString();
  PageStack::of(window.get())->clear();
}

// In a narrow window Tab walks a page in reading order, top to bottom and left to right, not
// in the order its controls were made (a block built later above the others, side by side
// rows); a row's switch, above its tall row's middle, comes right after its row.
TEST_F(FrameTest, NarrowPagesTabInReadingOrder) {
  AppState& s = makeState();
  window->resize(560, 800);
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  SettingsItem built = item("built", SettingsGroup::app, nullptr);
  built.page = [](SettingsContext& c) -> QWidget* {
    auto* page = new QWidget(c.parent);
    // Made last to first, placed first to last.
    const QStringList names = {"right", "left", "bottom", "top"};
    QMap<QString, QWidget*> made;
    for (const QString& name : names) {
      auto* button = new AppButton(name, [] {}, AppButtonKind::secondary, AppButtonSize::md, page);
      button->setObjectName(name);
      made[name] = button;
    }
    auto* col = new QVBoxLayout(page);
    col->addWidget(made["top"]);
    auto* side = new QHBoxLayout;
    side->addWidget(made["left"]);
    side->addWidget(made["right"]);
    col->addLayout(side);
    col->addWidget(made["bottom"]);
    AppRow::Options o;
    o.icon = QStringLiteral("sparkles");
    o.title = QStringLiteral("Включён");
    o.subtitle = QStringLiteral("Проверяет почту и календарь. Сегодня: 14, важных: 3, ждут сводки: 5. ").repeated(4);
    o.switchValue = true;
    o.onSwitch = [](bool) {};
    auto* row = new AppRow(std::move(o));
    row->setObjectName(QStringLiteral("row"));
    auto* g = new AppGroup({row}, QMargins(0, 0, 0, 0));
    col->addWidget(g);
    col->addStretch(1);
    return page;
  };
  pushSection(window.get(), built, {built}, context(s));
  uitest::settle();
  ASSERT_TRUE(QApplication::focusWidget());
  ASSERT_EQ(QApplication::focusWidget()->objectName(), "settings-back");
  QStringList walked;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    walked << (!f ? QStringLiteral("none") : f->objectName().isEmpty() ? QString::fromLatin1(f->metaObject()->className()) : f->objectName());
  }
  // The row flips its switch: one stop.
  EXPECT_EQ(walked.join(' ').toStdString(), "top left right bottom row settings-back");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "row");
  PageStack::of(window.get())->clear();
}

TEST_F(FrameTest, APopGuardCanKeepAPageOpen) {
  auto* sub = new SubScreen(QStringLiteral("Подстраница"), new QWidget);
  PageStack* stack = PageStack::over(window.get());
  stack->push(new QWidget);
  stack->push(sub);
  bool allow = false;
  PageStack::setPopGuard(sub, [&]() -> QCoro::Task<bool> { co_return allow; });
  uitest::click(sub->backButton());
  uitest::settle();
  EXPECT_EQ(stack->depth(), 2);
  allow = true;
  EXPECT_TRUE(runTask(stack->pop()));
  EXPECT_EQ(stack->depth(), 1);
  stack->push(new QWidget);
  stack->push(new QWidget);
  stack->popToFirst();
  EXPECT_EQ(stack->depth(), 1);
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

TEST_F(FrameTest, SectionHelpers) {
  QWidget* bare = lib::row("Без хвоста");
  EXPECT_FALSE(bare->findChild<QWidget*>("row-trailing"));
  std::unique_ptr<QWidget> owner(bare);
  auto* r = lib::row("С хвостом", QStringLiteral("подпись"), {new QWidget});
  r->setParent(window.get());
  auto* trailing = r->findChild<QWidget*>("row-trailing");
  ASSERT_TRUE(trailing);
  EXPECT_LE(trailing->maximumWidth(), int(0.4 * window->width()));
  EXPECT_EQ(lib::note(window.get()).color, AppTokens::of(window.get()).text3);
  EXPECT_EQ(lib::note(window.get(), QColor(Qt::red)).color, QColor(Qt::red));
  EXPECT_FALSE(lib::link("Ссылка", nullptr)->isActive());
  // A confirmation closed without its action answers no.
  bool answered = true;
  auto ask = [&]() -> QCoro::Task<> {
    auto sure = lib::sure(window.get(), "Удалить?", "Точно?", "Удалить");
    answered = co_await std::move(sure);
  };
  auto task = ask();
  uitest::settle();
  AppModalHost* host = uitest::openModal(*window);
  ASSERT_TRUE(host);
  host->dismiss();
  runTask(std::move(task));
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace settings
