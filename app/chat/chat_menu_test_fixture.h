#pragma once

// A chat screen over a signed-in session with the change and chat-action
// routes of the fake server, a button to open menus from, and readers of
// the open popup menu and dialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QTest>
#include <QVBoxLayout>

#include "fake_chat_actions.h"
#include "fake_shares.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "chat/chat_state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "dialogs/text_scale_control.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"
#include "chat_state_peer.h"
#include "chat/chat_test_hooks.h"

namespace chattest {

using namespace std::chrono_literals;
using vtest::FakeJson;
using vtest::runTask;

// A list as one text, so a failure prints it readably.
inline std::string lines(const QStringList& list) { return list.join(QStringLiteral("\n")).toStdString(); }

// What the hooks were asked, in order.
struct Calls {
  QStringList list;
};

class RecordingSharing : public ChatSharingHooks {
 public:
  explicit RecordingSharing(std::shared_ptr<Calls> c) : calls(std::move(c)) {}
  void showCollabShareDialog(QWidget*, AppState&, const QString& kind, const QString& id, const QString& title,
                             bool owner, int tab) override {
    calls->list << QStringLiteral("collab %1 %2 %3 %4").arg(kind, id, title, owner ? "owner" : "guest") +
                       (tab ? QStringLiteral(" tab %1").arg(tab) : QString());
  }
  void showShareDialog(QWidget*, AppState&, const QString& id) override { calls->list << "share " + id; }
  void exportChat(QWidget*, AppState&, const QString& id, const QString& format, const QString& title) override {
    calls->list << QStringLiteral("export %1 %2 %3").arg(id, format, title);
  }
  std::shared_ptr<Calls> calls;
};

class RecordingAssistant : public ChatAssistantHooks {
 public:
  QString googleFix(const AppState&) const override { return fix; }
  void reload(AppState&) override { ++reloads; }
  QString fix;
  int reloads = 0;
};

class ChatMenuTest : public apptest::AppStateChangesTest {
 protected:
  void SetUp() override {
    apptest::AppStateChangesTest::SetUp();
    actions = std::make_unique<vtest::FakeChatActions>(server, *auth, *chats);
    shares = std::make_unique<vtest::FakeShares>(server, auth.get());
    shares->keepAlive = 50ms;
    chats->putChat("c1", vtest::FakeChat{});
    chats->putChat("c2", vtest::FakeChat{});
    PageCache::clear();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1200, 800);
  }
  void TearDown() override {
    if (AppModalHost* h = host()) h->dismiss();
    if (auto* m = window.findChild<MacMenuPopover*>()) m->dismiss();
    settle();
    delete screen;
    settle();
    PageCache::clear();
    AppTheme::uninstall();
    actions->releaseAll();
    shares->close();
    apptest::AppStateChangesTest::TearDown();
    actions.reset();
    shares.reset();
  }
  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  AppState& started(bool guest = false) {
    AppState& s = makeState(guest);
    runTask(s.identify());
    runTask(s.start());
    return s;
  }

  ChatState* show(AppState& s, Chat view = {}) {
    view.state = &s;
    base = view;
    screen = new ChatState(view, testHooks(hooks), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    anchor = new QWidget(&window);
    anchor->setFixedSize(32, 32);
    layout->addWidget(anchor);
    layout->addWidget(screen);
    QObject::connect(&s, &AppState::changed, screen, [this] { screen->setView(base); });
    window.show();
    QApplication::setActiveWindow(&window);
    vtest::spin(0ms);
    return screen;
  }

  // Opens a chat row from the fake server's list.
  void open(AppState& s, const std::string& id) {
    FakeJson row = chats->thread(id);
    runTask(s.openThread(Json::parse(row.dump())));
    ASSERT_EQ(s.currentThreadId(), QString::fromStdString(id));
  }

  // Starts the menu; gives the popover once it shows.
  MacMenuPopover* openMenu(bool withSearch = true) {
    menuDone = false;
    settle();
    run(ChatStatePeer::_moreMenu(*screen, anchor, withSearch), &menuDone);
    eventually([&] { return menuDone || window.findChild<MacMenuPopover*>(); });
    return window.findChild<MacMenuPopover*>();
  }

  // Runs a task of the screen detached; `done` turns true when it ends.
  // A task still running after the test only finds the token gone.
  void run(QCoro::Task<> task, bool* done) {
    [](QCoro::Task<> t, bool* d, std::weak_ptr<int> token) -> QCoro::Task<> {
      co_await std::move(t);
      if (d && !token.expired()) *d = true;
    }(std::move(task), done, token);
  }

  // The menu as text: "# heading", "—", "[text-size]", and "label · hint"
  // (" (off)" when not enabled).
  static QStringList describe(MacMenuPopover* menu) {
    QStringList out;
    if (!menu || menu->rowViews().isEmpty()) return out;
    QWidget* column = nullptr;
    for (QWidget* w : menu->rowViews())
      if (w) column = w->parentWidget();
    if (!column || !column->layout()) return out;
    for (int i = 0; i < column->layout()->count(); ++i) {
      QWidget* w = column->layout()->itemAt(i)->widget();
      if (!w) continue;
      if (qobject_cast<TextScaleMenuSlider*>(w)) {
        out << (w->objectName() == QLatin1String("text-scale-menu-control") ? "[text-size]" : "[?]");
        continue;
      }
      auto* a = dynamic_cast<KitAccessible*>(w);
      if (!a) continue;
      const KitSemantics s = a->semantics();
      if (s.role == QAccessible::Separator) {
        out << QStringLiteral("—");
      } else if (s.role == QAccessible::StaticText) {
        out << "# " + s.name;
      } else {
        QString line = s.name;
        if (!s.description.isEmpty()) line += " · " + s.description;
        if (!s.enabled) line += " (off)";
        out << line;
      }
    }
    return out;
  }

  // Picks the row with this label (enabled or not, as a program may).
  bool pick(MacMenuPopover* menu, const QString& label) {
    if (!menu) return false;
    const QList<QWidget*> rows = menu->rowViews();
    for (int i = 0; i < rows.size(); ++i) {
      auto* a = rows[i] ? dynamic_cast<KitAccessible*>(rows[i]) : nullptr;
      if (a && a->semantics().name == label) {
        menu->pick(i);
        settle();  // the picked menu goes
        return true;
      }
    }
    return false;
  }

  // Kit views without their own meta-object.
  template <class T>
  T* find() {
    for (QWidget* w : window.findChildren<QWidget*>())
      if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
  }
  AppModalHost* host() { return find<AppModalHost>(); }
  // The popup menu open now, once it shows.
  MacMenuPopover* shownMenu() {
    MacMenuPopover* menu = nullptr;
    eventually([&] {
      settle();
      return (menu = window.findChild<MacMenuPopover*>()) != nullptr;
    });
    return menu;
  }
  // The open dialog, and a press on its button.
  AppDialog* dialog() { return find<AppDialog>(); }
  bool press(const QString& label) {
    for (AppButton* b : window.findChildren<AppButton*>()) {
      if (b->label() == label && b->isVisible()) {
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        QCoreApplication::processEvents();
        return true;
      }
    }
    return false;
  }

  void savePng(const QString& name) {
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    window.grab().toImage().save(uitest::artifactDir() + "/" + name + ".png");
  }

  std::vector<vtest::RecordedRequest> requestsTo(const std::string& method, const std::string& prefix) {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  std::unique_ptr<vtest::FakeChatActions> actions;
  std::unique_ptr<vtest::FakeShares> shares;  // live streams of shared chats
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  std::shared_ptr<RecordingAssistant> assistant = std::make_shared<RecordingAssistant>();
  ChatHooks hooks{.sharing = std::make_shared<RecordingSharing>(calls), .assistant = assistant};
  Chat base;
  QWidget window;
  QPointer<ChatState> screen;
  QPointer<QWidget> anchor;
  bool menuDone = false;
  std::shared_ptr<int> token = std::make_shared<int>();
};

}  // namespace chattest
