#include "home/sidebar_column.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using home::FilterPill;
using home::SidebarColumn;
using home::SidebarColumnHooks;
using home::SidebarColumnView;
using home::SidebarFilter;
using home::SidebarFilterBar;

class SidebarFilterBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    bar = new SidebarFilterBar([this](SidebarFilter f) { taps.push_back(f); }, &window);
    bar->setFixedWidth(300);
    window.resize(320, 60);
    window.show();
  }
  void TearDown() override { AppTheme::uninstall(); }

  const AppTokens& t = AppTokens::light();
  QWidget window;
  SidebarFilterBar* bar = nullptr;
  std::vector<SidebarFilter> taps;
};

TEST_F(SidebarFilterBarTest, PillsShowCountsTooltipsAndColours) {
  struct Case {
    SidebarFilter current;
    SidebarFilter pill;
    int running, unread;
    QString count, tooltip, name;
    QColor mark, countColor;
  };
  const Case cases[] = {
      // No running chats: no count, a muted loader; the primary colour once selected.
      {SidebarFilter::all, SidebarFilter::running, 0, 0, "", "В работе", "В работе", t.text3, t.text3},
      {SidebarFilter::running, SidebarFilter::running, 0, 0, "", "В работе", "В работе", t.text, t.accentText},
      {SidebarFilter::all, SidebarFilter::running, 150, 0, "99+", "В работе (150)", "В работе, 150", t.accent, t.text3},
      {SidebarFilter::all, SidebarFilter::running, 99, 0, "99", "В работе (99)", "В работе, 99", t.accent, t.text3},
      {SidebarFilter::running, SidebarFilter::running, 7, 0, "7", "В работе (7)", "В работе, 7", t.accent, t.accentText},
      // The unread count is in the accent text colour even when not selected.
      {SidebarFilter::all, SidebarFilter::unread, 0, 3, "3", "Не прочитано (3)", "Не прочитано, 3", t.accent,
       t.accentText},
      {SidebarFilter::all, SidebarFilter::unread, 0, 0, "", "Не прочитано", "Не прочитано", t.text4, t.accentText},
      {SidebarFilter::unread, SidebarFilter::unread, 0, 0, "", "Не прочитано", "Не прочитано", t.accent, t.accentText},
      {SidebarFilter::all, SidebarFilter::all, 4, 4, "", "Все чаты", "Все чаты", t.text, t.accentText},
      {SidebarFilter::unread, SidebarFilter::all, 4, 4, "", "Все чаты", "Все чаты", t.text3, t.text3},
  };
  for (const Case& c : cases) {
    bar->refresh(c.current, false, c.running, c.unread);
    FilterPill* pill = bar->pill(c.pill);
    SCOPED_TRACE(pill->objectName().toStdString() + " running " + std::to_string(c.running) + " unread " +
                 std::to_string(c.unread));
    EXPECT_EQ(pill->countText(), c.count);
    EXPECT_EQ(pill->toolTip(), c.tooltip);
    EXPECT_EQ(pill->semantics().name, c.name);
    EXPECT_EQ(uitest::css(pill->markColor()), uitest::css(c.mark));
    EXPECT_EQ(uitest::css(pill->countColor()), uitest::css(c.countColor));
    EXPECT_EQ(pill->semantics().role, QAccessible::RadioButton);
    EXPECT_EQ(pill->semantics().checked, std::optional<bool>(c.current == c.pill));
    EXPECT_EQ(uitest::css(pill->labelColor()), uitest::css(c.current == c.pill ? t.text : t.text3));
  }
}

TEST_F(SidebarFilterBarTest, PillsShareTheWidthEighteenThirtyEightFortyFour) {
  for (bool narrow : {false, true}) {
    bar->refresh(SidebarFilter::all, narrow, 150, 150);
    uitest::settle();
    const int all = bar->pill(SidebarFilter::all)->width();
    const int running = bar->pill(SidebarFilter::running)->width();
    const int unread = bar->pill(SidebarFilter::unread)->width();
    const double total = all + running + unread;
    EXPECT_NEAR(all / total, 0.18, 0.01) << narrow;
    EXPECT_NEAR(running / total, 0.38, 0.01) << narrow;
    EXPECT_NEAR(unread / total, 0.44, 0.01) << narrow;
    EXPECT_EQ(bar->pill(SidebarFilter::all)->height(), narrow ? 30 : 25);
  }
}

TEST_F(SidebarFilterBarTest, LargeTextWidensThePillsAndWrapsThemRatherThanCutTheirLabels) {
  for (qreal scale : {1.4, 1.5}) {
    AppTextScale::instance().setValue(scale);
    for (int width : {272, 200}) {
      bar->setFixedWidth(width);
      bar->refresh(SidebarFilter::all, false, 3, 12);
      uitest::settle();
      int rows = 0, lastTop = -1;
      for (SidebarFilter f : {SidebarFilter::all, SidebarFilter::running, SidebarFilter::unread}) {
        FilterPill* pill = bar->pill(f);
        SCOPED_TRACE(pill->objectName().toStdString() + " at " + std::to_string(scale) + " in " +
                     std::to_string(width));
        EXPECT_GE(pill->width(), pill->labelWidth());
        EXPECT_LE(pill->geometry().right(), bar->width());
        if (pill->y() != lastTop) ++rows, lastTop = pill->y();
      }
      EXPECT_EQ(bar->height(), rows * bar->pill(SidebarFilter::all)->height() + 5);
    }
  }
  AppTextScale::instance().setValue(1);
  bar->setFixedWidth(300);
  uitest::settle();
  EXPECT_EQ(bar->height(), 30);
}

TEST_F(SidebarFilterBarTest, EveryPillCallsBackAlsoTheCurrentOne) {
  bar->refresh(SidebarFilter::running, false, 2, 0);
  uitest::settle();
  uitest::click(bar->pill(SidebarFilter::running));
  uitest::click(bar->pill(SidebarFilter::unread));
  uitest::click(bar->pill(SidebarFilter::all));
  EXPECT_EQ(taps, (std::vector{SidebarFilter::running, SidebarFilter::unread, SidebarFilter::all}));
  // The bar is stateless: a tap does not move the selection by itself.
  EXPECT_EQ(bar->filter(), SidebarFilter::running);
}

TEST_F(SidebarFilterBarTest, SelectionAnimatesUnlessMotionIsReduced) {
  FilterPill* unread = bar->pill(SidebarFilter::unread);
  bar->refresh(SidebarFilter::unread, false, 0, 0);
  EXPECT_TRUE(unread->animating());
  QTRY_VERIFY(!unread->animating());
  EXPECT_EQ(uitest::css(unread->backgroundColor()), uitest::css(t.card));
  EXPECT_EQ(unread->backgroundColor().alpha(), 255);

  AppMotion::setDisableAnimations(&window, true);
  bar->refresh(SidebarFilter::all, false, 0, 0);
  EXPECT_FALSE(unread->animating());
  EXPECT_EQ(unread->backgroundColor().alpha(), 0);
  EXPECT_EQ(bar->pill(SidebarFilter::all)->backgroundColor().alpha(), 255);
}

TEST_F(SidebarFilterBarTest, TheSelectedPillTakesANewThemeAtOnce) {
  bar->refresh(SidebarFilter::all, false, 0, 0);
  uitest::settle();
  AppTheme::install(kavriTheme(Brightness::dark));
  QCoreApplication::processEvents();
  EXPECT_EQ(uitest::css(bar->pill(SidebarFilter::all)->backgroundColor()), uitest::css(AppTokens::dark().card));
  EXPECT_EQ(bar->pill(SidebarFilter::unread)->backgroundColor().alpha(), 0);
  AppTheme::install(kavriTheme(Brightness::light));
  QCoreApplication::processEvents();
  EXPECT_EQ(uitest::css(bar->pill(SidebarFilter::all)->backgroundColor()), uitest::css(t.card));
}

// A stand-in for the painted list.
class PlaceholderList : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTokens& t = AppTokens::of(this);
    const QStringList titles{"Проекты", "  План запуска", "  Отчёт за квартал", "Недавние", "  Рецепт пирога",
                             "  Письмо в банк", "  Идеи для отпуска"};
    int y = 6;
    for (const QString& title : titles) {
      const bool header = !title.startsWith(' ');
      drawLine(p, title.trimmed(), header ? AppText::desktop().caption : AppText::body(),
               QRectF(header ? 12 : 36, y, width() - 48, 30), Qt::AlignLeft, header ? t.text3 : t.text);
      y += 32;
    }
  }
};

class SidebarColumnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    SidebarColumnHooks hooks;
    hooks.searchChanged = [this](const QString& text) { changes.push_back(text); };
    hooks.searchCleared = [this] { calls.push_back("cleared"); };
    hooks.tasksSummary = [this] { calls.push_back("tasks"); };
    hooks.tasksPrefetch = [this] { calls.push_back("prefetch"); };
    hooks.hide = [this] { calls.push_back("hide"); };
    hooks.offlineTap = [this] { calls.push_back("offline"); };
    hooks.filterChanged = [this](SidebarFilter f) { 
      calls.push_back(f == SidebarFilter::all ? "filter:all" : f == SidebarFilter::running ? "filter:running" : "filter:unread");
    };
    hooks.assistantTap = [this] { calls.push_back("assistant"); };
    hooks.newChat = [this] { calls.push_back("new"); };
    hooks.fedMenu = [this](QWidget* anchor) { calls.push_back(anchor == key("fed-menu") ? "fed" : "fed?"); };
    hooks.settings = [this] { calls.push_back("settings"); };
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    column = new SidebarColumn(std::move(hooks), &window);
    layout->addWidget(column);
    column->setList(new PlaceholderList);
    view.listsReady = true;
    view.assistantLoaded = true;
    view.assistantEnabled = true;
    view.displayName = "Анна Петрова";
    view.username = "anna";
    column->refresh(view);
    window.resize(280, 640);
  }
  void TearDown() override { AppTheme::uninstall(); }

  void show() {
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Activation focuses the first field; start from a resting one.
    column->searchField()->clearFocus();
    uitest::settle();
  }
  QWidget* key(const QString& name) const { return column->findChild<QWidget*>(name); }
  bool shows(const QString& name) const {
    QWidget* w = key(name);
    return w && w->isVisibleTo(column);
  }
  void refresh() {
    column->refresh(view);
    uitest::settle();
  }
  void picture(const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    uitest::settle();
    EXPECT_TRUE(column->grab().save(uitest::artifactDir() + "/" + name));
  }

  QWidget window;
  SidebarColumn* column = nullptr;
  SidebarColumnView view;
  std::vector<QString> changes;
  std::vector<QString> calls;
};

TEST_F(SidebarColumnTest, WideSearchFieldFillsOnlyWithFocusOrTextAndHintsTheShortcut) {
  show();
  QWidget* box = column->searchBox();
  QLineEdit* line = column->searchField();
  EXPECT_EQ(box->objectName(), "sidebar-search");
  EXPECT_EQ(line->placeholderText(), "Поиск");
  auto* hint = qobject_cast<KitLabel*>(key("sidebar-search-hint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), "Ctrl+K");
  EXPECT_TRUE(hint->isVisibleTo(column));
  EXPECT_FALSE(shows("sidebar-search-clear"));
  const QColor transparent = box->grab().toImage().pixelColor(box->width() / 2, box->height() / 2);

  line->setFocus();
  QTRY_VERIFY(line->hasFocus());
  EXPECT_FALSE(hint->isVisibleTo(column));
  const QColor focused = box->grab().toImage().pixelColor(box->width() / 2, box->height() / 2);
  EXPECT_NE(uitest::css(focused), uitest::css(transparent));

  QTest::keyClicks(line, "ka");
  EXPECT_TRUE(shows("sidebar-search-clear"));
  EXPECT_EQ(key("sidebar-search-clear")->toolTip(), "Очистить");
  EXPECT_EQ(changes, (std::vector<QString>{"k", "ka"}));
  line->clearFocus();
  uitest::settle();
  // Text keeps the background and keeps the hint away.
  EXPECT_FALSE(hint->isVisibleTo(column));
  EXPECT_EQ(uitest::css(box->grab().toImage().pixelColor(box->width() / 2, box->height() / 2)),
            uitest::css(focused));

  line->setFocus();
  uitest::click(key("sidebar-search-clear"));
  EXPECT_EQ(line->text(), "");
  EXPECT_FALSE(line->hasFocus());
  EXPECT_EQ(changes.back(), "");
  EXPECT_EQ(calls, std::vector<QString>{"cleared"});
  EXPECT_TRUE(hint->isVisibleTo(column));
  EXPECT_FALSE(shows("sidebar-search-clear"));
}

TEST_F(SidebarColumnTest, NarrowSearchFieldIsAlwaysFilledWithoutHints) {
  view.narrow = true;
  refresh();
  show();
  QWidget* box = column->searchBox();
  EXPECT_EQ(column->searchField()->placeholderText(), "Поиск по чатам");
  EXPECT_EQ(box->height(), 44);
  EXPECT_FALSE(shows("sidebar-search-hint"));
  const QImage image = box->grab().toImage();
  EXPECT_EQ(uitest::css(image.pixelColor(box->width() / 2, box->height() / 2)), uitest::css(AppTokens::light().fill));
  // Pill-shaped: the corner shows the column behind.
  const QImage whole = column->grab().toImage();
  EXPECT_EQ(uitest::css(whole.pixelColor(box->mapTo(column, QPoint(1, 1)))), uitest::css(AppTokens::light().sidebar));
  EXPECT_FALSE(key("sidebar-toggle")->toolTip().contains("Ctrl"));
  EXPECT_EQ(key("sidebar-toggle")->toolTip(), "Свернуть список чатов");
}

TEST_F(SidebarColumnTest, RefreshKeepsTheFocusedFieldAndItsText) {
  show();
  QLineEdit* line = column->searchField();
  line->setFocus();
  QTRY_VERIFY(line->hasFocus());
  QTest::keyClicks(line, "plan");
  for (bool narrow : {true, false}) {
    view.narrow = narrow;
    view.foundShown = true;
    view.runningCount = 3;
    refresh();
    EXPECT_EQ(column->searchField(), line);
    EXPECT_TRUE(line->hasFocus());
    EXPECT_EQ(line->text(), "plan");
  }
  EXPECT_EQ(changes.size(), 4u);  // the typing only
}

TEST_F(SidebarColumnTest, RowsBetweenTopAndListFollowTheView) {
  EXPECT_TRUE(shows("assistant-row"));
  EXPECT_TRUE(shows("sidebar-filter-bar"));
  EXPECT_FALSE(shows("offline-title"));

  // Search results hide both the assistant row and the filter bar.
  view.foundShown = true;
  refresh();
  EXPECT_FALSE(shows("assistant-row"));
  EXPECT_FALSE(shows("sidebar-filter-bar"));
  view.foundShown = false;
  view.assistantLoaded = false;  // takes no space until loaded
  refresh();
  EXPECT_FALSE(shows("assistant-row"));
  EXPECT_TRUE(shows("sidebar-filter-bar"));
  view.assistantLoaded = true;
  view.listsReady = false;
  refresh();
  EXPECT_FALSE(shows("assistant-row"));

  view.listsReady = true;
  view.assistantName = "";
  view.assistantUnread = true;
  view.assistantActive = true;
  view.offline = true;
  refresh();
  EXPECT_EQ(column->assistantRow()->name(), "Помощник");
  EXPECT_TRUE(column->assistantRow()->unread());
  EXPECT_EQ(column->assistantRow()->semantics().selected, std::optional<bool>(true));
  EXPECT_TRUE(shows("offline-title"));
  auto* offline = qobject_cast<Pressable*>(key("offline-title"));
  EXPECT_EQ(offline->semantics().name, "Ожидание сети — обновить");
  EXPECT_EQ(offline->toolTip(),
            "Нет связи с сервером: показано сохранённое на устройстве. Нажмите, чтобы обновить");
  // A known server is named: which one does not answer.
  view.server = "chat.example:8443";
  refresh();
  EXPECT_EQ(offline->semantics().name, "Ожидание сети: chat.example:8443 — обновить");
  EXPECT_EQ(offline->toolTip(), "Нет связи с сервером chat.example:8443: показано сохранённое на устройстве. "
                                "Нажмите, чтобы обновить");
}

// Paints of a widget and of everything inside it.
struct PaintsInside : QObject {
  explicit PaintsInside(QWidget* w) : root(w) { qApp->installEventFilter(this); }
  ~PaintsInside() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && o->isWidgetType() &&
        (o == root || root->isAncestorOf(static_cast<QWidget*>(o))))
      ++count;
    return false;
  }
  QWidget* root;
  int count = 0;
};

TEST_F(SidebarColumnTest, TheSameViewAgainPaintsNothingAndANewOneOrThemeStillShows) {
  show();
  PaintsInside paints(column);
  refresh();
  EXPECT_EQ(paints.count, 0) << "nothing changed, nothing is painted again";

  view.unreadCount = 3;
  refresh();
  EXPECT_GT(paints.count, 0);
  EXPECT_EQ(column->filterBar()->pill(SidebarFilter::unread)->countText(), "3");

  // A new theme or text scale with the same view: the controls take them.
  AppTheme::install(kavriTheme(Brightness::dark));
  refresh();
  EXPECT_EQ(uitest::css(key("sidebar-footer-line")->palette().color(QPalette::Window)),
            uitest::css(AppTokens::dark().divider));
  const QFont before = column->searchField()->font();
  AppTextScale::instance().setValue(1.5);
  refresh();
  EXPECT_TRUE(column->searchField()->font() != before);
  AppTextScale::instance().setValue(1);
}

TEST_F(SidebarColumnTest, ControlsCallTheirHooks) {
  view.fedShown = true;
  view.offline = true;
  refresh();
  show();
  QTest::mousePress(key("sidebar-tasks-summary"), Qt::LeftButton);
  QTest::mouseRelease(key("sidebar-tasks-summary"), Qt::LeftButton);
  for (const char* name : {"sidebar-toggle", "offline-title", "assistant-row", "sidebar-filter-unread", "new-chat",
                           "fed-menu", "settings-button"})
    uitest::click(key(name));
  EXPECT_EQ(calls, (std::vector<QString>{"prefetch", "tasks", "hide", "offline", "assistant", "filter:unread", "new",
                                         "fed", "settings"}));
}

TEST_F(SidebarColumnTest, TasksDotFollowsRunningOrUnreadAndTakesNoInput) {
  EXPECT_FALSE(shows("sidebar-tasks-summary-dot"));
  view.tasksDot = true;
  refresh();
  ASSERT_TRUE(shows("sidebar-tasks-summary-dot"));
  QWidget* dot = key("sidebar-tasks-summary-dot");
  EXPECT_TRUE(dot->testAttribute(Qt::WA_TransparentForMouseEvents));
  // On the top right of the button.
  QWidget* button = key("sidebar-tasks-summary");
  EXPECT_EQ(dot->parentWidget(), button);
  EXPECT_GT(dot->geometry().center().x(), button->width() / 2);
  EXPECT_LT(dot->geometry().center().y(), button->height() / 2);
  EXPECT_EQ(button->toolTip(), "Саммари задач");
}

TEST_F(SidebarColumnTest, FooterNamesAvatarAndRole) {
  struct Case {
    Json me;
    QString letter, name;
    bool admin;
  };
  const Case cases[] = {
      {Json{{"display_name", "анна"}, {"username", "anna"}, {"role", "admin"}}, "А", "анна", true},
      {Json{{"username", "bob"}, {"role", "user"}}, "B", "bob", false},
      {Json{{"display_name", nullptr}, {"username", "bob"}, {"role", "Admin"}}, "B", "bob", false},
      {Json{{"display_name", 42}, {"username", "zed"}}, "Z", "zed", false},
      // A present but empty name is taken as it is; "?" only when both are absent.
      {Json{{"display_name", ""}, {"username", "bob"}}, "", "", false},
      {Json{{"role", "admin"}}, "?", "", true},
      {Json::array(), "?", "", false},
      {Json{{"display_name", "\xF0\x9F\x98\x80 smile"}}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80 smile", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.me.dump());
    view.setAccount(c.me);
    refresh();
    EXPECT_EQ(column->avatarText(), c.letter);
    EXPECT_EQ(qobject_cast<KitLabel*>(key("sidebar-name"))->text(), c.name);
    EXPECT_EQ(shows("sidebar-role"), c.admin);
  }
  EXPECT_EQ(qobject_cast<KitLabel*>(key("sidebar-role"))->text(), "Администратор");
}

TEST_F(SidebarColumnTest, DeviceLinkDotAbsentBlankOrGreen) {
  EXPECT_FALSE(shows("device-link-dot"));
  view.bridgePresent = true;
  refresh();
  ASSERT_TRUE(shows("device-link-dot"));
  QWidget* dot = key("device-link-dot");
  auto centre = [&] {
    return column->grab().toImage().pixelColor(dot->mapTo(column, QPoint(dot->width() / 2, dot->height() / 2)));
  };
  // Blank while the link is down: the column shows through.
  EXPECT_EQ(uitest::css(centre()), uitest::css(AppTokens::light().sidebar));
  view.bridgeConnected = true;
  refresh();
  EXPECT_EQ(uitest::css(centre()), uitest::css(AppTokens::light().green));
}

TEST_F(SidebarColumnTest, FederationButtonAndItsDot) {
  EXPECT_FALSE(shows("fed-menu"));
  view.fedShown = true;
  refresh();
  EXPECT_TRUE(shows("fed-menu"));
  EXPECT_FALSE(shows("fed-menu-dot"));
  EXPECT_EQ(qobject_cast<Pressable*>(key("fed-menu"))->semantics().name, "Другие серверы");
  for (int invitations : {1, 5}) {
    view.openInvitations = invitations;
    refresh();
    EXPECT_EQ(column->findChildren<QWidget*>("fed-menu-dot").size(), 1);
    EXPECT_TRUE(shows("fed-menu-dot"));
  }
  // 10 px, reaching 2 px beyond the button's top right corner.
  const QRect button = key("fed-menu")->geometry();
  const QRect dot = key("fed-menu-dot")->geometry();
  EXPECT_EQ(dot.size(), QSize(10, 10));
  EXPECT_EQ(dot.right() - button.right(), 2);
  EXPECT_EQ(button.top() - dot.top(), 2);
}

TEST_F(SidebarColumnTest, TooltipsAndSizesPerLayout) {
  struct Case {
    bool narrow;
    int square;
    QString hide;
  };
  for (const Case& c : {Case{false, 34, "Свернуть боковую панель (Ctrl+B)"}, Case{true, 40, "Свернуть список чатов"}}) {
    view.narrow = c.narrow;
    refresh();
    EXPECT_EQ(key("new-chat")->toolTip(), "Новый чат (Ctrl+N)");
    EXPECT_EQ(qobject_cast<Pressable*>(key("new-chat"))->semantics().name, "Новый чат");
    EXPECT_EQ(key("new-chat")->size(), QSize(c.square, c.square));
    EXPECT_EQ(key("sidebar-toggle")->toolTip(), c.hide);
    EXPECT_EQ(key("settings-button")->toolTip(), "Настройки (Ctrl+,): память, ключи, этот компьютер, расход");
    EXPECT_EQ(qobject_cast<Pressable*>(key("settings-button"))->semantics().name, "Настройки");
  }
}

TEST_F(SidebarColumnTest, PicturesOfBothLayouts) {
  view.tasksDot = true;
  view.fedShown = true;
  view.openInvitations = 2;
  view.bridgePresent = true;
  view.bridgeConnected = true;
  view.role = "admin";
  view.runningCount = 2;
  view.unreadCount = 150;
  view.assistantUnread = true;
  column->setPushPrompt(new KitLabel("Включить уведомления", AppText::body(), AppTokens::light().text2, 1));
  refresh();
  show();
  picture("sidebar_column_wide.png");
  column->searchField()->setFocus();
  column->searchField()->setText("план");
  view.foundShown = true;
  refresh();
  picture("sidebar_column_wide_search.png");
  column->clearSearch();
  view.foundShown = false;
  view.narrow = true;
  view.offline = true;
  view.filter = SidebarFilter::unread;
  window.resize(390, 760);
  refresh();
  picture("sidebar_column_narrow.png");
}

}  // namespace
