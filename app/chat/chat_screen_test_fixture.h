#pragma once

// A chat screen over a signed-in session with the sending routes of the fake
// server: the chats c1 and c2 hold three messages each.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "state/app_state_test_fixture.h"
#include "chat/chat_state.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"
#include "chat/chat_test_hooks.h"

namespace chattest {

using namespace std::chrono_literals;
using vtest::runTask;

class ChatScreenTest : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    apptest::AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1200, 800);
    for (const char* id : {"c1", "c2"}) {
      vtest::FakeChat chat;
      for (int i = 1; i <= 3; ++i)
        chat.messages.push_back({{"id", std::string(id) + "-m" + std::to_string(i)},
                                 {"seq", i},
                                 {"role", i % 2 ? "user" : "assistant"},
                                 {"text", "Сообщение " + std::to_string(i)},
                                 {"created_at", "2026-01-02T10:0" + std::to_string(i) + ":00Z"}});
      chat.updatedAt = "2026-01-02T00:00:00Z";
      chats->putChat(id, chat);
    }
  }
  void TearDown() override {
    delete screen;
    AppTheme::uninstall();
    apptest::AppStateSendingTest::TearDown();
  }

  AppState& started() {
    AppState& s = apptest::AppStateSendingTest::started();
    runTask(s.identify());
    return s;
  }

  ChatState* show(AppState& s, ChatHooks hooks = {}) {
    screen = new ChatState(Chat{.state = &s}, testHooks(std::move(hooks)), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    QObject::connect(&s, &AppState::changed, screen, [this, &s] { screen->setView(Chat{.state = &s}); });
    window.show();
    QApplication::setActiveWindow(&window);
    vtest::spin(0ms);
    return screen;
  }

  static void fire(QTimer* timer) {
    ASSERT_TRUE(timer);
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
  }

  QWidget window;
  QPointer<ChatState> screen;
};

}  // namespace chattest
