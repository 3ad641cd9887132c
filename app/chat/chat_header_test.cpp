#include "chat/chat_header.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "state/app_state_test_fixture.h"
#include "chat/chat_state.h"
#include "ui/accessible_events_test_util.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/popup_place.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"
#include "chat_state_peer.h"
#include "chat/chat_test_hooks.h"

namespace {

using namespace std::chrono_literals;

TEST(ChatHeaderValues, SharePillFromHostileRecords) {
  struct Case {
    const char* name;
    Json chat;
    bool show;
    const char* text;
  } cases[] = {
      {"none", Json(), false, ""},
      {"not shared, no count", Json{{"id", "a"}}, false, ""},
      {"count 0", Json{{"id", "a"}, {"shared", false}, {"share_count", 0}}, false, ""},
      {"count 2", Json{{"id", "a"}, {"shared", false}, {"share_count", 2}}, true, "Доступ: 2"},
      {"count as a text", Json{{"id", "a"}, {"share_count", "3"}}, false, ""},
      {"negative count", Json{{"id", "a"}, {"share_count", -5}}, false, ""},
      {"huge count", Json{{"id", "a"}, {"share_count", 1e300}}, false, ""},
      {"fraction", Json{{"id", "a"}, {"share_count", 2.7}}, true, "Доступ: 2"},
      {"fraction under one", Json{{"id", "a"}, {"share_count", 0.9}}, false, ""},
      {"shared, blank owner", Json{{"id", "a"}, {"shared", true}, {"owner_name", "  "}}, true,
       "Общий · от владельца"},
      {"shared, owner", Json{{"id", "a"}, {"shared", true}, {"owner_name", " Олег "}, {"share_count", 4}}, true,
       "Общий · от Олег"},
      {"shared as a text", Json{{"id", "a"}, {"shared", "true"}, {"owner_name", "Олег"}}, false, ""},
      {"owner not a text", Json{{"id", "a"}, {"shared", true}, {"owner_name", 7}}, true, "Общий · от владельца"},
  };
  for (const auto& c : cases) {
    const SharePill pill = sharePillOf(c.chat);
    EXPECT_EQ(pill.show, c.show) << c.name;
    if (c.show) {
      EXPECT_EQ(pill.text, QString::fromUtf8(c.text)) << c.name;
    }
  }
}

TEST(ChatHeaderValues, HostNameAndFederationTexts) {
  struct Case {
    Json chat;
    const char* host;
  } cases[] = {
      {Json{{"id", "a"}}, "хозяина"},
      {Json{{"id", "a"}, {"federated", "yes"}}, "хозяина"},
      {Json{{"federated", {{"owner_name", " Олег "}, {"owner_handle", "oleg"}}}}, "Олег"},
      {Json{{"federated", {{"owner_name", " "}, {"owner_handle", " oleg@beta "}}}}, "oleg@beta"},
      {Json{{"federated", Json::object()}}, "хозяина"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatHeader::_hostName(c.chat), QString::fromUtf8(c.host)) << c.chat.dump();
  EXPECT_EQ(fedMirrorHeader("beta.example", "Олег"), "Чат на сервере beta.example · хозяин Олег");
  EXPECT_EQ(fedUnavailableText("beta.example"),
            "Сервер beta.example недоступен — сообщения отправятся, когда связь восстановится");

  AppTheme::install(kavriTheme(Brightness::light));
  QWidget w;
  const AppTokens& t = AppTokens::light();
  struct Bell {
    const char* mode;
    const char* icon;
    const char* label;
    QColor color;
  } bells[] = {
      {"off", "bell-off", "Уведомления: выключены", t.text3},
      {"sound", "bell-ring", "Уведомления: со звуком", t.accent},
      {"silent", "bell", "Уведомления: без звука", QColor()},
      {"loud", "bell", "Уведомления: без звука", QColor()},
  };
  for (const auto& b : bells) {
    const BellLook look = bellLookOf(QString::fromUtf8(b.mode), &w);
    EXPECT_EQ(look.icon, QString::fromUtf8(b.icon)) << b.mode;
    EXPECT_EQ(look.label, QString::fromUtf8(b.label)) << b.mode;
    EXPECT_EQ(look.color, b.color) << b.mode;
  }
  AppTheme::uninstall();
}

struct Sharing : SharingScreens {
  struct Call {
    QString kind, id, title;
    bool owner;
  };
  std::vector<Call> calls;
  void showCollabShareDialog(QWidget*, AppState&, const QString& kind, const QString& id, const QString& title,
                             bool owner, int) override {
    calls.push_back({kind, id, title, owner});
  }
};

struct Panels : ChatPanels {
  std::vector<bool> terminals;
  int tasks = 0;
  void openTerminal(QWidget*, AppState&, bool sandbox) override { terminals.push_back(sandbox); }
  void openChatTasksSheet(QWidget*, AppState&) override { ++tasks; }
};

struct Assistant : ChatAssistantHooks {
  bool on = false;
  bool give = false;
  int asked = 0;
  QPointer<QWidget> leading;
  bool assistantMode(const AppState&) const override { return on; }
  QWidget* header(AppState&, QWidget* lead, bool, AssistantScreenCalls) override {
    ++asked;
    leading = lead;
    if (!give) return nullptr;
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("assistant-header"));
    w->setMinimumHeight(50);
    if (lead) {
      auto* l = new QVBoxLayout(w);
      l->addWidget(lead);
    }
    return w;
  }
};

class ChatHeaderTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    apptest::AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1200, 800);
    QDir().mkpath(uitest::artifactDir());
  }
  void TearDown() override {
    if (AppModalHost* h = modal()) h->dismiss();
    vtest::spin(0ms);
    delete screen;
    AppTextScale::instance().setValue(1.0);
    AppTheme::uninstall();
    apptest::AppStateTest::TearDown();
  }

  AppModalHost* modal() {
    for (QWidget* w : window.findChildren<QWidget*>())
      if (auto* h = dynamic_cast<AppModalHost*>(w)) return h;
    return nullptr;
  }

  AppState& started() {
    chats->putChat("c1", vtest::FakeChat{});
    chats->putChat("c2", vtest::FakeChat{});
    AppState& s = makeState();
    vtest::runTask(s.identify());
    vtest::runTask(s.start());
    return s;
  }

  ChatState* show(AppState& s, Chat view = {}) {
    view.state = &s;
    view_ = view;
    hooks.sharing = sharing;
    hooks.panels = panels;
    hooks.assistant = assistant;
    screen = new ChatState(view, chattest::testHooks(hooks), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    QObject::connect(&s, &AppState::changed, screen, [this] { screen->setView(view_); });
    window.show();
    QApplication::setActiveWindow(&window);
    vtest::spin(0ms);
    return screen;
  }

  // A changed state, built and laid out.
  void rebuild() {
    screen->build();
    vtest::spin(0ms);
    QApplication::processEvents();
  }

  // Opens a chat and puts the record in place of the open chat.
  void openAs(AppState& s, Json record) {
    const std::string id = record.value("id", "c1");
    vtest::runTask(s.openThread(apptest::chatRow(id)));
    s.currentThread = std::move(record);
    rebuild();
  }

  template <class T = QWidget>
  T* shown(const QString& name) {
    for (T* w : window.findChildren<T*>(name))
      if (w->isVisibleTo(&window)) return w;
    return nullptr;
  }
  QString labelIn(const QString& name) {
    QWidget* w = shown(name);
    if (!w) return QStringLiteral("<none>");
    if (auto* l = qobject_cast<KitLabel*>(w)) return l->text();
    auto* l = w->findChild<KitLabel*>();
    return l ? l->text() : QStringLiteral("<no label>");
  }
  void snap(const QString& name, QWidget* w = nullptr) {
    QWidget* target = w ? w : screen->headerView();
    EXPECT_TRUE(target->grab().save(uitest::artifactDir() + QStringLiteral("/chat-header-") + name +
                                    QStringLiteral(".png")));
  }

  QWidget window;
  QPointer<ChatState> screen;
  Chat view_;
  ChatHooks hooks;
  std::shared_ptr<Sharing> sharing = std::make_shared<Sharing>();
  std::shared_ptr<Panels> panels = std::make_shared<Panels>();
  std::shared_ptr<Assistant> assistant = std::make_shared<Assistant>();
};

TEST_F(ChatHeaderTest, WideButtonsOfAnOpenChatAndTheirActions) {
  AppState& s = started();
  show(s);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}, {"shared", false}, {"share_count", 2}});
  for (const char* key : {"header-search", "chat-mute-toggle", "header-share", "header-terminal", "header-more"})
    EXPECT_TRUE(shown(QString::fromUtf8(key))) << key;
  // No messages yet: no task summary; no error: no refresh.
  EXPECT_FALSE(shown("chat-tasks-button"));
  EXPECT_FALSE(shown("header-refresh"));
  EXPECT_EQ(labelIn("header-title"), "План");
  EXPECT_EQ(shown("header-search")->toolTip(), "Поиск в чате (Ctrl+F)");

  QTest::mouseClick(shown("header-share"), Qt::LeftButton);
  QTest::mouseClick(shown("chat-shared-pill"), Qt::LeftButton);
  ASSERT_EQ(sharing->calls.size(), 2u);
  for (const auto& c : sharing->calls) {
    EXPECT_EQ(c.kind, "thread");
    EXPECT_EQ(c.id, "c1");
    EXPECT_EQ(c.title, "План");
    EXPECT_TRUE(c.owner);
  }
  EXPECT_EQ(labelIn("chat-shared-pill"), "Доступ: 2");

  QTest::mouseClick(shown("header-search"), Qt::LeftButton);
  EXPECT_TRUE(ChatStatePeer::_searchOpen(*screen));
  rebuild();
  QTest::mouseClick(shown("header-search"), Qt::LeftButton);
  EXPECT_FALSE(ChatStatePeer::_searchOpen(*screen));

  QTest::mouseClick(shown("header-terminal"), Qt::LeftButton);
  s.messages = Json::array({Json{{"id", "m1"}, {"role", "user"}, {"text", "x"}}});
  rebuild();
  QTest::mouseClick(shown("chat-tasks-button"), Qt::LeftButton);
  EXPECT_EQ(panels->tasks, 1);
  ASSERT_EQ(panels->terminals.size(), 1u);
  EXPECT_EQ(panels->terminals[0], s.agentOn());

  // A shared chat opens the dialog as a guest; the title tap opens the rename dialog.
  s.currentThread["shared"] = true;
  s.currentThread["owner_name"] = "Олег";
  rebuild();
  EXPECT_EQ(labelIn("chat-shared-pill"), "Общий · от Олег");
  QTest::mouseClick(shown("chat-shared-pill"), Qt::LeftButton);
  EXPECT_FALSE(sharing->calls.back().owner);
  // A reader hears the chat's name on the title, and what a press does after it; the
  // rename field is named.
  QAccessibleInterface* title = QAccessible::queryAccessibleInterface(shown("header-title"));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(QAccessible::Name), labelIn("header-title"));
  EXPECT_EQ(title->text(QAccessible::Description), "Переименовать чат");
  QTest::mouseClick(shown("header-title"), Qt::LeftButton);
  EXPECT_TRUE(eventually([&] { return window.findChild<QWidget*>("chat-rename-field") != nullptr; }));
  auto* field = window.findChild<AppTextField*>("chat-rename-field");
  ASSERT_TRUE(field);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(field->lineEdit())->text(QAccessible::Name), "Название чата");
}

TEST_F(ChatHeaderTest, NewChatInTheWideHeaderHasTerminalAndMoreOnly) {
  AppState& s = started();
  show(s);
  s.newChat();
  rebuild();
  for (const char* key : {"header-search", "chat-mute-toggle", "header-share", "chat-tasks-button",
                          "header-refresh", "chat-shared-pill", "header-path"})
    EXPECT_FALSE(shown(QString::fromUtf8(key))) << key;
  EXPECT_TRUE(shown("header-terminal"));
  EXPECT_TRUE(shown("header-more"));
  EXPECT_EQ(labelIn("header-title"), "Новый чат");
  QTest::mouseClick(shown("header-terminal"), Qt::LeftButton);
  ASSERT_EQ(panels->terminals.size(), 1u);
  EXPECT_FALSE(panels->terminals[0]);
  // A new chat's title does not react.
  QTest::mouseClick(shown("header-title"), Qt::LeftButton);
  vtest::spin(0ms);
  EXPECT_FALSE(modal());
}

// The screen builds again on every change of the state; what a reader was told of the header
// stays told while nothing in it changes.
TEST_F(ChatHeaderTest, RebuildsThatChangeNothingTellAReaderNothing) {
  AppState& s = started();
  show(s);
  for (bool open : {false, true}) {
    if (open)
      openAs(s, Json{{"id", "c1"}, {"title", "Отчёт"}});
    else
      s.newChat();
    rebuild();
    uitest::AccessibleEvents events;
    for (int i = 0; i < 5; ++i) rebuild();
    for (const auto type : {QAccessible::DescriptionChanged, QAccessible::NameChanged})
      for (const auto& seen : events.of(type)) ADD_FAILURE() << open << " " << type << " " << seen.name.toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown("header-title"))->text(QAccessible::Description),
              open ? "Переименовать чат" : "");
  }
}

TEST_F(ChatHeaderTest, LimitChipFrom620PixelsOfBand) {
  AppState& s = started();
  show(s);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}});
  for (int width : {619, 620, 1000, 619}) {
    window.resize(width, 800);
    vtest::spin(0ms);
    rebuild();
    ASSERT_EQ(screen->headerView()->width(), width);
    EXPECT_EQ(bool(shown("limit-chip")), width >= 620) << width;
  }
}

// The chip sits at the top of the window: its picker opens below it, on the screen.
TEST_F(ChatHeaderTest, LimitChipsPickerOpensBelowItOnTheScreen) {
  AppState& s = started();
  show(s);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}});
  window.resize(1000, 560);
  vtest::spin(0ms);
  rebuild();
  QWidget* chip = shown("limit-chip");
  ASSERT_TRUE(chip);
  QTest::mouseClick(chip, Qt::LeftButton);
  QWidget* card = nullptr;
  ASSERT_TRUE(eventually([&] { return (card = window.findChild<QWidget*>("model-popover")) && card->isVisible(); }));
  vtest::spin(0ms);
  const QRect placed(card->mapTo(&window, QPoint(0, 0)), card->size());
  const QRect chipRect(chip->mapTo(&window, QPoint(0, 0)), chip->size());
  EXPECT_TRUE(popupArea(&window).contains(placed)) << placed.top() << " " << placed.height();
  EXPECT_GT(placed.top(), chipRect.bottom());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
}

TEST_F(ChatHeaderTest, SidebarShownAndNoMenuMeansNoLeadingButtonsEvenOffline) {
  AppState& s = started();
  show(s);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}});
  s.linkIsDown = true;
  s.sidebarHidden = false;
  rebuild();
  for (const char* key : {"header-menu", "sidebar-open", "header-new-chat", "header-offline"})
    EXPECT_FALSE(shown(QString::fromUtf8(key))) << key;
  snap("wide-offline");

  s.sidebarHidden = true;
  rebuild();
  ASSERT_TRUE(shown("sidebar-open"));
  EXPECT_EQ(shown("sidebar-open")->toolTip(), "Показать боковую панель (Ctrl+B)");
  EXPECT_EQ(shown("header-new-chat")->toolTip(), "Новый чат (Ctrl+N)");
  ASSERT_TRUE(shown("header-offline"));
  EXPECT_EQ(shown("header-offline")->accessibleName(), "Ожидание сети — обновить");
  snap("wide-offline-sidebar-hidden");
  QTest::mouseClick(shown("header-new-chat"), Qt::LeftButton);
  EXPECT_FALSE(s.currentThread.is_object());
  QTest::mouseClick(shown("sidebar-open"), Qt::LeftButton);
  EXPECT_FALSE(s.sidebarHidden);
}

TEST_F(ChatHeaderTest, RefreshButtonFollowsTheErrorNoticeAndOffline) {
  AppState& s = started();
  show(s);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}});
  EXPECT_FALSE(shown("header-refresh"));
  s.say(QStringLiteral("Не получилось. Сломалось"), FailureKind::other);
  rebuild();
  ASSERT_TRUE(shown("header-refresh"));
  EXPECT_EQ(shown("header-refresh")->toolTip(), "Обновить чат");
  s.clearNotice();
  rebuild();
  EXPECT_FALSE(shown("header-refresh"));
  s.linkIsDown = true;
  rebuild();
  EXPECT_TRUE(shown("header-refresh"));
}

TEST_F(ChatHeaderTest, NarrowNewChatShowsTheProjectChoice) {
  AppState& s = started();
  window.resize(480, 800);
  show(s);
  s.newChat();
  rebuild();
  ASSERT_TRUE(shown("project-title"));
  EXPECT_EQ(labelIn("project-title"), "Velmora");
  EXPECT_EQ(shown("project-title")->accessibleName(), "Проект нового чата");
  EXPECT_GE(shown("project-title")->height(), 44);
  const auto icons = shown("project-title")->findChildren<LucideIcon*>();
  ASSERT_EQ(icons.size(), 1);
  EXPECT_EQ(icons[0]->name(), "chevron-down");
  EXPECT_FALSE(shown("offline-chat"));
  EXPECT_TRUE(shown("header-new-chat-narrow"));
  EXPECT_FALSE(shown("header-more"));
  snap("narrow-new");

  s.linkIsDown = true;
  s.newChat(QStringLiteral("project:p1"));
  rebuild();
  EXPECT_EQ(labelIn("project-title"), "Работа");
  EXPECT_EQ(labelIn("offline-chat"), "ожидание сети…");
  snap("narrow-new-project-offline");

  QTest::mouseClick(shown("project-title"), Qt::LeftButton);
  EXPECT_TRUE(eventually([&] { return modal() != nullptr; }));
}

TEST_F(ChatHeaderTest, NarrowOpenChatLinesAndButtons) {
  AppState& s = started();
  window.resize(480, 800);
  show(s);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}, {"project_id", "p1"}, {"share_count", 3}});
  EXPECT_EQ(labelIn("header-title"), "План");
  EXPECT_EQ(labelIn("header-project"), "Проект · Работа");
  EXPECT_EQ(labelIn("chat-shared-pill"), "Доступ: 3");
  EXPECT_TRUE(shown("chat-mute-toggle"));
  EXPECT_TRUE(shown("header-more"));
  for (const char* key : {"header-search", "header-share", "header-terminal", "limit-chip", "chat-tasks-button"})
    EXPECT_FALSE(shown(QString::fromUtf8(key))) << key;
  EXPECT_EQ(shown("chat-mute-toggle")->width(), 48);
  snap("narrow-project-shared");

  s.linkIsDown = true;
  rebuild();
  EXPECT_EQ(labelIn("offline-chat"), "ожидание сети… · Работа");
  EXPECT_FALSE(shown("header-project"));
  EXPECT_TRUE(shown("chat-shared-pill"));
  snap("narrow-offline");
}

TEST_F(ChatHeaderTest, TabGoesFromTheTitleAlongTheButtonsWithTheirRing) {
  AppState& s = started();
  show(s);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}});
  QWidget* title = shown("header-title");
  ASSERT_NE(title, nullptr);
  title->setFocus(Qt::TabFocusReason);
  QStringList stops;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    stops << QApplication::focusWidget()->objectName();
  }
  // The row's controls in the order they stand (the limit chip first), each with its ring.
  EXPECT_EQ(stops.mid(0, 3), (QStringList{"limit-chip", "header-search", "chat-mute-toggle"}))
      << stops.join(' ').toStdString();
  EXPECT_TRUE(stops.contains("header-more")) << stops.join(' ').toStdString();
  QWidget* more = shown("header-more");
  ASSERT_NE(more, nullptr);
  more->setFocus(Qt::TabFocusReason);
  auto* button = qobject_cast<Pressable*>(more);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->focusShown());
}

TEST_F(ChatHeaderTest, ButtonsHiddenWithFocusLeaveNoKeyboardRingBehind) {
  AppState& s = started();
  show(s);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}});
  QWidget* share = shown("header-share");
  share->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(share->hasFocus());
  window.resize(480, 800);
  vtest::spin(0ms);
  rebuild();
  EXPECT_FALSE(shown("header-share"));
  for (Pressable* p : screen->headerView()->findChildren<Pressable*>())
    EXPECT_FALSE(p->focusShown()) << p->objectName().toStdString();
}

TEST_F(ChatHeaderTest, NarrowHeaderHeightFollowsTheTextScaleUpTo125) {
  AppState& s = started();
  window.resize(480, 800);
  show(s);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}});
  EXPECT_EQ(screen->headerView()->minimumHeight(), 56);
  AppTextScale::instance().setValue(1.5);
  rebuild();
  EXPECT_EQ(screen->headerView()->minimumHeight(), 70);
  EXPECT_GE(screen->headerView()->height(), 70);
  EXPECT_LT(screen->headerView()->height(), 84);
  snap("narrow-scale-150");
}

TEST_F(ChatHeaderTest, UnreadDotOnTheMenuAndSidebarButtons) {
  AppState& s = started();
  bool opened = false;
  Chat view;
  view.onMenu = [&] { opened = true; };
  show(s, view);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}});
  auto dotOf = [&](const QString& button) -> QWidget* {
    QWidget* b = shown(button);
    if (!b) return nullptr;
    QWidget* dot = b->findChild<QWidget*>("menu-unread-dot");
    return dot && dot->isVisibleTo(b) ? dot : nullptr;
  };
  ASSERT_TRUE(shown("header-menu"));
  EXPECT_FALSE(dotOf("header-menu"));

  Json rows = s.threads();
  rows[1]["unread"] = true;
  s.setThreads(rows);
  ASSERT_TRUE(s.hasAnyUnread());
  rebuild();
  QWidget* dot = dotOf("header-menu");
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->geometry(), QRect(shown("header-menu")->width() - 8 - 9, 8, 9, 9));
  EXPECT_TRUE(dot->testAttribute(Qt::WA_TransparentForMouseEvents));
  snap("wide-menu-unread");
  QTest::mouseClick(shown("header-menu"), Qt::LeftButton);
  EXPECT_TRUE(opened);

  // Without the drawer, the sidebar button carries it 5 px in.
  view_.onMenu = nullptr;
  screen->setView(view_);
  s.sidebarHidden = true;
  rebuild();
  EXPECT_FALSE(shown("header-menu"));
  dot = dotOf("sidebar-open");
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->geometry(), QRect(shown("sidebar-open")->width() - 5 - 9, 5, 9, 9));

  rows[1]["unread"] = false;
  s.setThreads(rows);
  rebuild();
  EXPECT_FALSE(dotOf("sidebar-open"));
}

TEST_F(ChatHeaderTest, BellFollowsTheChatsMode) {
  AppState& s = started();
  show(s);
  const AppTokens& t = AppTokens::light();
  struct Case {
    const char* mode;
    const char* label;
    QColor color;
  } cases[] = {
      {"off", "Уведомления: выключены", t.text3},
      {"sound", "Уведомления: со звуком", t.accent},
      {"silent", "Уведомления: без звука", t.text2},
  };
  openAs(s, Json{{"id", "c1"}, {"title", "План"}});
  for (const auto& c : cases) {
    s.currentThread["notify_mode"] = c.mode;
    rebuild();
    auto* bell = shown<AppIconButton>("chat-mute-toggle");
    ASSERT_TRUE(bell);
    EXPECT_EQ(bell->toolTip(), QString::fromUtf8(c.label)) << c.mode;
    EXPECT_EQ(bell->iconColor(), c.color) << c.mode;
  }
}

TEST_F(ChatHeaderTest, HugeTitlesWithLineBreaksStayOneLine) {
  AppState& s = started();
  show(s);
  QString title = QStringLiteral("Первая строка\nвторая\r\nтретья ");
  title += QString(20000, u'ж');
  openAs(s, Json{{"id", "c1"}, {"title", title.toStdString()}, {"project_id", "p1"}});
  const QString shown = labelIn("header-title");
  EXPECT_FALSE(shown.contains(u'\n'));
  EXPECT_TRUE(shown.startsWith("Первая строка вторая"));
  EXPECT_LE(shown.size(), 400);
  auto* header = screen->headerView();
  EXPECT_LE(header->width(), window.width());
  EXPECT_LT(header->height(), 60);
  // The path keeps a quarter of the row; the title takes the rest.
  QWidget* path = this->shown("header-path");
  ASSERT_TRUE(path);
  EXPECT_GT(path->width(), 0);
  EXPECT_GE(this->shown("header-title")->width(), 3 * path->width() - 4);
  snap("wide-huge-title");
}

TEST_F(ChatHeaderTest, BranchBar) {
  AppState& s = started();
  show(s);
  openAs(s, Json{{"id", "c1"}, {"title", "Ветка"}, {"parent_thread_id", 42}, {"parent_title", "Корень"}});
  EXPECT_FALSE(shown("branch-bar"));

  s.currentThread["parent_thread_id"] = "c2";
  rebuild();
  EXPECT_EQ(labelIn("branch-bar"), "Ветка от: Корень");
  snap("branch-bar", screen->barsView());
  // A hairline under the bar parts it from the feed scrolled below.
  const QImage bars = screen->barsView()->grab().toImage();
  const int x = bars.width() - 4;  // clear of the bar's text
  EXPECT_NE(bars.pixelColor(x, bars.height() - 1), bars.pixelColor(x, bars.height() - 3));
  EXPECT_LT(shown("branch-bar")->geometry().bottom(), screen->barsView()->height() - 1);
  QTest::mouseClick(shown("branch-bar"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == QStringLiteral("c2"); }));
  EXPECT_EQ(jsonString(s.currentThread, "title"), "Чат c2");  // the loaded row

  // A parent not among the loaded chats opens as a bare record.
  openAs(s, Json{{"id", "c1"}, {"title", "Ветка"}, {"parent_thread_id", "gone"}, {"parent_title", " \n "}});
  EXPECT_EQ(labelIn("branch-bar"), "Ветка от другого чата");
  QTest::mouseClick(shown("branch-bar"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == QStringLiteral("gone"); }));
  EXPECT_EQ(jsonString(s.currentThread, "title"), "Чат");
}

TEST_F(ChatHeaderTest, FederationLines) {
  AppState& s = started();
  show(s);
  const AppTokens& t = AppTokens::light();
  openAs(s, Json{{"id", "c1"}, {"title", "Гость"}, {"federated", "yes"}});
  EXPECT_FALSE(shown("fed-plate"));
  EXPECT_FALSE(screen->barsView()->isVisibleTo(&window));

  s.currentThread["owner_name"] = "Олег";
  s.currentThread["federated"] = {{"side", "mirror"}, {"server_name", "beta.example"}, {"state", "suspended"}};
  rebuild();
  EXPECT_EQ(labelIn("fed-mirror-header"), "Чат на сервере beta.example · хозяин Олег");
  EXPECT_TRUE(labelIn("fed-plate").startsWith("Чат с участником другого сервера"));
  EXPECT_EQ(labelIn("fed-suspended"), "Связь приостановлена — только чтение");
  EXPECT_EQ(shown<KitLabel>("fed-suspended")->color(), t.amber);
  EXPECT_EQ(shown<KitLabel>("fed-plate")->color(), t.text3);
  EXPECT_FALSE(shown("fed-unavailable"));
  snap("fed-bar-suspended", screen->barsView());

  s.currentThread["federated"] = {{"side", "host"}, {"server", "gamma"}, {"state", "unavailable"}};
  s.currentThread["parent_thread_id"] = "c2";
  rebuild();
  EXPECT_FALSE(shown("fed-mirror-header"));
  EXPECT_FALSE(shown("fed-suspended"));
  EXPECT_EQ(labelIn("fed-unavailable"),
            "Сервер gamma недоступен — сообщения отправятся, когда связь восстановится");
  EXPECT_TRUE(shown("branch-bar"));
  snap("fed-bar-unavailable-branch", screen->barsView());

  // The assistant's chat has neither.
  assistant->on = true;
  rebuild();
  EXPECT_FALSE(shown("fed-plate"));
  EXPECT_FALSE(shown("branch-bar"));
}

TEST_F(ChatHeaderTest, SponsorBar) {
  AppState& s = started();
  show(s);
  auto* bar = new FedSponsorBar(*screen, screen);
  bar->resize(600, 100);
  const Json mirror{{"side", "mirror"}, {"server_name", "beta"}, {"owner_name", ""}, {"ai", true}};
  openAs(s, Json{{"id", "c1"}, {"title", "Гость"}, {"owner_name", "Олег"}, {"federated", mirror}});
  auto visibleIn = [&](const QString& key) -> QWidget* {
    for (QWidget* w : bar->findChildren<QWidget*>(key))
      if (w->isVisibleTo(bar)) return w;
    return nullptr;
  };
  bar->refresh();
  EXPECT_TRUE(bar->isHidden()) << "no sponsorship loaded";

  FedSponsorMirror none;
  none.allowed = true;
  AppStatePeer::fedSponsors(s).insert("c1", none);
  bar->refresh();
  EXPECT_TRUE(bar->isHidden()) << "no models offered";

  FedSponsorMirror sponsor = FedSponsorMirror::fromJson(Json{
      {"allowed", true},
      {"models", Json::array({Json{{"id", "host:a"}, {"label", "Альфа"}}, Json{{"id", "host:b"}}})},
      {"remaining", {{"turns_day", 3}, {"usd_month", 1.5}}}});
  ASSERT_TRUE(sponsor.usable());
  AppStatePeer::fedSponsors(s).insert("c1", sponsor);
  bar->refresh();
  ASSERT_FALSE(bar->isHidden());
  ASSERT_TRUE(visibleIn("fed-model-own"));  // own models allowed where nothing is sponsored
  EXPECT_TRUE(static_cast<AppChip*>(visibleIn("fed-model-own"))->isSelected());
  EXPECT_EQ(static_cast<KitLabel*>(visibleIn("fed-sponsor-title"))->text(), "За счёт хозяина:");
  ASSERT_TRUE(visibleIn("fed-model-host:b"));
  EXPECT_FALSE(visibleIn("fed-sponsor-left"));

  QTest::mouseClick(visibleIn("fed-model-host:a"), Qt::LeftButton);
  EXPECT_EQ(s.fedHostModel(), "host:a");
  bar->refresh();
  EXPECT_TRUE(static_cast<AppChip*>(visibleIn("fed-model-host:a"))->isSelected());
  EXPECT_FALSE(static_cast<AppChip*>(visibleIn("fed-model-own"))->isSelected());
  auto* left = static_cast<KitLabel*>(visibleIn("fed-sponsor-left"));
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->text().startsWith("За счёт хозяина · осталось 3 хода сегодня")) << left->text().toStdString();
  EXPECT_TRUE(bar->grab().save(uitest::artifactDir() + "/chat-header-sponsor-bar.png"));

  AppStatePeer::fedNoAiChats(s).insert("c1");
  bar->refresh();
  EXPECT_TRUE(bar->isHidden()) << "federated answers off";
}

TEST_F(ChatHeaderTest, AssistantHeaderStandsInWhenTheHookGivesOne) {
  AppState& s = started();
  Chat view;
  view.onMenu = [] {};
  show(s, view);
  openAs(s, Json{{"id", "c1"}, {"title", "План"}});
  assistant->on = true;
  rebuild();
  rebuild();
  // The hook has no header: the ordinary one stays, and it is asked once.
  EXPECT_EQ(assistant->asked, 1);
  EXPECT_TRUE(shown("chat-mute-toggle"));
  EXPECT_FALSE(assistant->leading);  // the leading view it gave back went away

  assistant->give = true;
  window.resize(480, 800);
  vtest::spin(0ms);
  rebuild();
  rebuild();
  EXPECT_EQ(assistant->asked, 2);
  ASSERT_TRUE(shown("assistant-header"));
  EXPECT_FALSE(shown("chat-mute-toggle"));
  ASSERT_TRUE(assistant->leading);
  EXPECT_TRUE(assistant->leading->findChild<QWidget*>("header-menu"));
  EXPECT_FALSE(assistant->leading->findChild<QWidget*>("header-new-chat"));

  assistant->on = false;
  rebuild();
  EXPECT_FALSE(shown("assistant-header"));
  EXPECT_TRUE(shown("chat-mute-toggle"));
}

// Pictures of the header in both themes, to look at.
TEST_F(ChatHeaderTest, Pictures) {
  AppState& s = started();
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    AppTheme::install(kavriTheme(b));
    const QString theme = b == Brightness::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    window.resize(1100, 800);
    if (!screen) show(s);
    s.linkIsDown = false;
    s.newChat();
    rebuild();
    snap("wide-new" + theme);
    openAs(s, Json{{"id", "c1"}, {"title", "Разбор квартального отчёта"}, {"project_id", "p1"}, {"shared", true},
                   {"owner_name", "Олег"}, {"parent_thread_id", "c2"}, {"parent_title", "Отчёт"},
                   {"federated", {{"side", "mirror"}, {"server_name", "beta.example"}, {"state", "suspended"}}}});
    snap("wide-project-shared" + theme);
    snap("bars" + theme, screen->barsView());
    s.linkIsDown = true;
    s.sidebarHidden = true;
    rebuild();
    snap("wide-offline" + theme);
    s.sidebarHidden = false;
    window.resize(480, 800);
    vtest::spin(0ms);
    rebuild();
    snap("narrow-offline" + theme);
    s.linkIsDown = false;
    rebuild();
    snap("narrow-ordinary" + theme);
    s.newChat();
    rebuild();
    snap("narrow-new" + theme);
  }
}

}  // namespace
