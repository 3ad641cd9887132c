#include "assistant_settings/assistant_trusted.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "api/api.h"
#include "assistant_settings/settings_window_test_fixture.h"
#include "fake_assistant_trust.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace assistant_settings {
namespace {

using vtest::FakeAssistantTrust;
using vtest::spinUntil;
using J = nlohmann::ordered_json;

const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

TEST(TrustedTexts, ContactStatesAndRequests) {
  const QString yesterday = QDateTime(QDate(2026, 3, 9), QTime(21, 5)).toString(Qt::ISODate);
  const struct {
    const char* name;
    Json contact;
    QString state;
  } states[] = {
      {"linked bare", {{"state", "linked"}, {"tg_name", ""}}, QStringLiteral("Подключён")},
      {"linked full",
       {{"state", "linked"}, {"tg_name", "@marina"}, {"last_at", yesterday.toStdString()}},
       QStringLiteral("Подключён · @marina · писал вчера 21:05")},
      {"linked, time not a time", {{"state", "linked"}, {"last_at", 1e300}}, QStringLiteral("Подключён")},
      {"waiting expired", {{"state", "pending"}, {"expired", true}}, QStringLiteral("Код истёк — создайте новый")},
      {"waiting, expired as text", {{"state", "pending"}, {"expired", "true"}}, QStringLiteral("Ждёт ввода кода")},
      {"no state", Json::object(), QStringLiteral("Ждёт ввода кода")},
  };
  for (const auto& r : states) EXPECT_EQ(contactState(r.contact, kNow), r.state) << r.name;
  const struct {
    Json request;
    QString what;
  } asks[] = {
      {{{"kind", "remind"}, {"title", ""}, {"text", "Позвонить маме"}}, QStringLiteral("Напоминание: Позвонить маме")},
      {{{"kind", "meeting"}, {"title", "Ужин"}, {"text", "в пятницу"}}, QStringLiteral("Встреча: Ужин")},
      {{{"kind", 7}, {"text", 5}}, QStringLiteral("Просьба: ")},
  };
  for (const auto& r : asks) EXPECT_EQ(contactRequestWhat(r.request), r.what) << r.what.toStdString();
}

TEST(TrustedTexts, HookSubtitlesAndMerge) {
  EXPECT_EQ(hookSubtitle({{"mode", "wake"}}, kNow), QStringLiteral("Будить помощника · событий не было"));
  EXPECT_EQ(hookSubtitle({{"mode", "notify"}, {"last_at", ""}}, kNow), QStringLiteral("Уведомить · событий не было"));
  EXPECT_EQ(hookSubtitle({{"mode", "relay"}, {"last_at", "2026-03-10T09:05:00"}}, kNow),
            QStringLiteral("relay · последнее сегодня 09:05"));
  const Json merged = hookMerged({{"id", "h"}, {"name", "CI"}, {"enabled", true}},
                                 {{"enabled", false}, {"secret", "s3cr3t"}, {"url", "https://x"}});
  EXPECT_EQ(merged, (Json{{"id", "h"}, {"name", "CI"}, {"enabled", false}, {"url", "https://x"}}));
}

class TrustedTest : public SettingsWindowTest {
 public:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    trust = std::make_unique<FakeAssistantTrust>(*auth);
    trust->seedDemo();
    openWindow(900, 1000);
  }
  void TearDown() override {
    closeWindow();
    trust->releaseAll();
    server.stop();
    AppTheme::uninstall();
    trust.reset();
    AppStateTest::TearDown();
  }
  TrustedSession session() {
    TrustedSession s;
    s.api = [this] { return api; };
    s.now = [] { return kNow; };
    return s;
  }
  template <class Block>
  Block* show() {
    auto* block = new Block(session(), window.get());
    block->resize(860, 900);
    block->show();
    return block;
  }
  bool dialog(const QString& key) { return spinUntil([&] { return find<AppDialog>(key) != nullptr; }); }
  // No modal layer left, one closing included: a closing one hands the focus back as it ends.
  bool noModal() {
    return spinUntil([&] {
      for (auto* h : window->findChildren<AppModalHost*>(Qt::FindDirectChildrenOnly))
        if (h->isVisible()) return false;
      return true;
    });
  }
  int sent(const std::string& method, const std::string& prefix) const {
    int n = 0;
    for (const auto& r : server.requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  void shot(const QString& name) { SettingsWindowTest::shot(window.get(), QStringLiteral("trusted_") + name); }

  std::unique_ptr<FakeAssistantTrust> trust;
};

TEST_F(TrustedTest, ContactsListPendingRequestsOnlyAndHideOn404) {
  auto* block = show<AssistantContacts>();
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("contact-ct-wife")) != nullptr; }));
  EXPECT_NE(find(QStringLiteral("contact-request-rq-1")), nullptr);
  EXPECT_NE(find(QStringLiteral("contact-request-rq-2")), nullptr);
  EXPECT_EQ(find(QStringLiteral("contact-request-rq-3")), nullptr);  // accepted already
  ASSERT_EQ(block->requests().size(), 2u);
  shot(QStringLiteral("contacts"));
  delete block;

  trust->switchOff("contacts");
  block = show<AssistantContacts>();
  ASSERT_TRUE(spinUntil([&] { return sent("GET", "/v1/assistant/contacts") == 2; }));
  uitest::settle();
  EXPECT_FALSE(block->contacts());
  EXPECT_EQ(block->sizeHint().height(), 0);
  EXPECT_EQ(sent("GET", "/v1/assistant/contact-requests"), 1);  // the first block's only
}

TEST_F(TrustedTest, DecisionsReloadAndAFailureIsShownUntilTheNextSuccess) {
  auto* block = show<AssistantContacts>();
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("contact-accept-rq-1")) != nullptr; }));
  trust->failRoute(FakeAssistantTrust::kDecide, 500, "boom", 1);
  press(QStringLiteral("contact-decline-rq-2"));
  ASSERT_TRUE(spinUntil([&] { return block->error().has_value() && !block->deciding(QStringLiteral("rq-2")); }));
  ASSERT_TRUE(spinUntil([&] { return find<KitLabel>(QStringLiteral("contacts-error")) != nullptr; }));
  // The reload after the failure is in before the next decision, which it would overtake.
  ASSERT_TRUE(spinUntil([&] { return !block->loading(); }));
  uitest::settle();
  trust->holdNext(FakeAssistantTrust::kDecide);
  press(QStringLiteral("contact-accept-rq-1"));
  ASSERT_TRUE(spinUntil([&] { return trust->held(FakeAssistantTrust::kDecide) == 1; }));
  uitest::settle();
  EXPECT_TRUE(block->deciding(QStringLiteral("rq-1")));
  auto* decline = find<AppButton>(QStringLiteral("contact-decline-rq-1"));
  ASSERT_NE(decline, nullptr);
  EXPECT_FALSE(decline->isActive());
  trust->release(FakeAssistantTrust::kDecide);
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("contact-request-rq-1")) == nullptr; }));
  EXPECT_FALSE(block->error());
  EXPECT_EQ(trust->requests()[0]["state"], "accepted");
}

TEST_F(TrustedTest, AddedContactShowsItsCodeAtOnceAndNeverKeepsIt) {
  auto* block = show<AssistantContacts>();
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("contact-add")) != nullptr; }));
  press(QStringLiteral("contact-add"));
  ASSERT_TRUE(dialog(QStringLiteral("contact-add-dialog")));
  type(QStringLiteral("contact-name"), QStringLiteral("  \u00a0 "));
  // An empty name says so under the field and sends nothing.
  press(QStringLiteral("contact-create"));
  EXPECT_EQ(find<AppTextField>(QStringLiteral("contact-name"))->messageLabel()->text(), QStringLiteral("Введите имя"));
  EXPECT_EQ(sent("POST", "/v1/assistant/contacts"), 0);
  shot(QStringLiteral("contact_add"));
  // A refused name keeps the dialog open with the reason under the field.
  trust->failRoute(FakeAssistantTrust::kAddContact, 422, "invalid_name", 1);
  type(QStringLiteral("contact-name"), QStringLiteral("  Мама "));
  press(QStringLiteral("contact-create"));
  ASSERT_TRUE(spinUntil([&] { return find<AppButton>(QStringLiteral("contact-create"))->isActive(); }));
  EXPECT_NE(find<AppDialog>(QStringLiteral("contact-add-dialog")), nullptr);
  EXPECT_EQ(sent("POST", "/v1/assistant/contacts"), 1);

  // The code dialog opens while the list is still reloading behind it.
  trust->holdNextBefore(FakeAssistantTrust::kContacts);
  press(QStringLiteral("contact-create"));
  ASSERT_TRUE(dialog(QStringLiteral("contact-code-dialog")));
  EXPECT_EQ(trust->contacts().back()["name"], "Мама");
  ASSERT_TRUE(spinUntil([&] { return trust->held(FakeAssistantTrust::kContacts) == 1; }));
  auto* code = find<QLabel>(QStringLiteral("contact-code-value"));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->text().size(), 6);
  EXPECT_NE(find<QLabel>(QStringLiteral("contact-link-value")), nullptr);
  EXPECT_EQ(find<AppDialog>(QStringLiteral("contact-code-dialog"))->title(), QStringLiteral("Код для «Мама»"));
  press(QStringLiteral("contact-code-copy"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), code->text());
  EXPECT_EQ(find<AppButton>(QStringLiteral("contact-code-copy"))->label(), QStringLiteral("Скопировано"));
  shot(QStringLiteral("contact_code"));
  trust->release(FakeAssistantTrust::kContacts);
  ASSERT_TRUE(spinUntil([&] { return block->contacts() && block->contacts()->size() == 4; }));
  const QString shownCode = code->text();
  press(QStringLiteral("contact-code-done"));
  ASSERT_TRUE(noModal());
  for (const Json& c : *block->contacts()) {
    EXPECT_FALSE(c.contains("code"));
    EXPECT_EQ(QString::fromStdString(c.dump()).indexOf(shownCode), -1);
  }
}

// Worked with keys alone: the code dialog closed with Esc gives the focus back to
// «Добавить», although the list behind it was drawn again meanwhile.
TEST_F(TrustedTest, TheCodeDialogClosedWithEscGivesTheFocusBackToAdd) {
  auto* block = show<AssistantContacts>();
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("contact-add")) != nullptr; }));
  QWidget* add = find(QStringLiteral("contact-add"));
  add->setFocus(Qt::TabFocusReason);
  QTest::keyClick(add, Qt::Key_Return);
  ASSERT_TRUE(dialog(QStringLiteral("contact-add-dialog")));
  type(QStringLiteral("contact-name"), QStringLiteral("Мама"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(dialog(QStringLiteral("contact-code-dialog")));
  ASSERT_TRUE(spinUntil([&] { return block->contacts() && block->contacts()->size() == 4; }));
  uitest::settle();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(noModal());
  QWidget* now = QApplication::focusWidget();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->objectName(), "contact-add");
  auto* button = qobject_cast<Pressable*>(now);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->focusShown()) << "handed back by a key: the ring shows";
}

// Buttons that repeat row by row say whose they are.
TEST_F(TrustedTest, RepeatedButtonsNameTheirRow) {
  show<AssistantContacts>();
  show<AssistantHooks>();
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("contact-add")) && find(QStringLiteral("hook-add")); }));
  uitest::settle();
  for (const char* prefix : {"contact-revoke-", "hook-delete-"}) {
    QStringList names;
    for (QWidget* w : window->findChildren<QWidget*>())
      if (w->objectName().startsWith(QLatin1String(prefix))) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(node);
        names << node->text(QAccessible::Name);
      }
    SCOPED_TRACE(names.join(" | ").toStdString());
    ASSERT_GE(names.size(), 2);
    EXPECT_EQ(names.removeDuplicates(), 0);
    for (const QString& n : names)
      EXPECT_TRUE(n.startsWith(QString::fromUtf8(prefix[0] == 'c' ? "Отозвать: " : "Удалить: "))) << n.toStdString();
  }
}

TEST_F(TrustedTest, CodeDialogShowsWhatTheAnswerHolds) {
  const struct {
    const char* name;
    J contact;
    bool link, code;
    QString codeLabel;
  } rows[] = {
      {"no link, no command", {{"name", "Брат"}, {"code", "314159"}}, false, true, QStringLiteral("Код (или команда /start)")},
      {"own command", {{"name", "Брат"}, {"code", "271828"}, {"link", "https://t.me/b"}, {"command", "/join"}}, true, true,
       QStringLiteral("Код (или команда /join)")},
      {"neither", {{"name", "Брат"}, {"code", 7}}, false, false, {}},
  };
  show<AssistantContacts>();
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("contact-add")) != nullptr; }));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    trust->answerNextContact(r.contact);
    press(QStringLiteral("contact-add"));
    ASSERT_TRUE(dialog(QStringLiteral("contact-add-dialog")));
    type(QStringLiteral("contact-name"), QStringLiteral("Брат"));
    press(QStringLiteral("contact-create"));
    ASSERT_TRUE(dialog(QStringLiteral("contact-code-dialog")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("contact-link-value")) != nullptr, r.link);
    EXPECT_EQ(find<QLabel>(QStringLiteral("contact-code-value")) != nullptr, r.code);
    if (auto* code = find<SecretView>(QStringLiteral("contact-code"))) {
      auto* label = code->findChild<KitLabel*>();
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->text(), r.codeLabel);
    }
    press(QStringLiteral("contact-code-done"));
    ASSERT_TRUE(noModal());
  }
}

TEST_F(TrustedTest, ACodeThatComesAfterItsDialogWentIsStillShown) {
  show<AssistantContacts>();
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("contact-add")) != nullptr; }));
  press(QStringLiteral("contact-add"));
  ASSERT_TRUE(dialog(QStringLiteral("contact-add-dialog")));
  type(QStringLiteral("contact-name"), QStringLiteral("Няня"));
  trust->holdNext(FakeAssistantTrust::kAddContact);
  press(QStringLiteral("contact-create"));
  ASSERT_TRUE(spinUntil([&] { return trust->held(FakeAssistantTrust::kAddContact) == 1; }));
  press(QStringLiteral("contact-cancel"));
  ASSERT_TRUE(noModal());
  trust->release(FakeAssistantTrust::kAddContact);
  ASSERT_TRUE(dialog(QStringLiteral("contact-code-dialog")));
  EXPECT_EQ(find<AppDialog>(QStringLiteral("contact-code-dialog"))->title(), QStringLiteral("Код для «Няня»"));
  press(QStringLiteral("contact-code-done"));
  ASSERT_TRUE(noModal());
}

TEST_F(TrustedTest, RevokeAndDeleteAskFirst) {
  auto* contacts = show<AssistantContacts>();
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("contact-revoke-ct-pa")) != nullptr; }));
  press(QStringLiteral("contact-revoke-ct-pa"));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("confirm-cancel")) != nullptr; }));
  press(QStringLiteral("confirm-cancel"));
  ASSERT_TRUE(noModal());
  EXPECT_EQ(sent("DELETE", "/v1/assistant/contacts/"), 0);
  press(QStringLiteral("contact-revoke-ct-pa"));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("confirm-ok")) != nullptr; }));
  press(QStringLiteral("confirm-ok"));
  ASSERT_TRUE(spinUntil([&] { return contacts->contacts() && contacts->contacts()->size() == 2; }));
  // The list is drawn again a turn later and leaves its old rows for
  // deferred deletion.
  EXPECT_TRUE(spinUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return find(QStringLiteral("contact-ct-pa")) == nullptr;
  }));
  delete contacts;

  trust->failRoute(FakeAssistantTrust::kDeleteHook, 500, "boom", 1);
  auto* hooks = show<AssistantHooks>();
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("hook-delete-wh-shop")) != nullptr; }));
  for (int attempt = 0; attempt < 2; ++attempt) {
    press(QStringLiteral("hook-delete-wh-shop"));
    ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("confirm-ok")) != nullptr; }));
    press(QStringLiteral("confirm-ok"));
    ASSERT_TRUE(noModal());
    ASSERT_TRUE(spinUntil([&] { return sent("GET", "/v1/assistant/hooks") == 2 + attempt; }));
  }
  ASSERT_TRUE(spinUntil([&] { return hooks->hooks() && hooks->hooks()->size() == 2; }));
  EXPECT_EQ(trust->hooks().size(), 2u);
  EXPECT_TRUE(hooks->error());  // the first failure stays until a switch succeeds
  delete hooks;

  trust->switchOff("hooks");
  hooks = show<AssistantHooks>();
  ASSERT_TRUE(spinUntil([&] { return sent("GET", "/v1/assistant/hooks") == 4; }));
  uitest::settle();
  EXPECT_FALSE(hooks->hooks());
  EXPECT_EQ(hooks->sizeHint().height(), 0);
}

TEST_F(TrustedTest, HookSwitchRequestsGoOneAfterAnotherAndEndInTheServersState) {
  auto* block = show<AssistantHooks>();
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("hook-wh-ci")) != nullptr; }));
  shot(QStringLiteral("hooks"));
  trust->holdNext(FakeAssistantTrust::kSetHook);
  uitest::click(find<AppRow>(QStringLiteral("hook-wh-ci"))->rowSwitch());
  ASSERT_TRUE(spinUntil([&] { return trust->held(FakeAssistantTrust::kSetHook) == 1; }));
  // The switch shows the old value until the answer comes.
  EXPECT_TRUE(find<AppRow>(QStringLiteral("hook-wh-ci"))->rowSwitch()->value());
  block->toggle(QStringLiteral("wh-ci"), true);
  uitest::settle();
  EXPECT_EQ(sent("PUT", "/v1/assistant/hooks/"), 1);  // the second waits for the first answer
  trust->release(FakeAssistantTrust::kSetHook);
  ASSERT_TRUE(spinUntil([&] { return !block->switching(); }));
  EXPECT_EQ(sent("PUT", "/v1/assistant/hooks/"), 2);
  ASSERT_TRUE(spinUntil([&] {
    auto* row = find<AppRow>(QStringLiteral("hook-wh-ci"));
    return row && row->rowSwitch()->value() == trust->hooks()[0]["enabled"].get<bool>();
  }));
  EXPECT_TRUE(trust->hooks()[0]["enabled"].get<bool>());
  // The answers carried the secret; the list keeps none.
  for (const Json& h : *block->hooks()) EXPECT_FALSE(h.contains("secret")) << h.dump();
  // A failed switch shows why; the next success clears it.
  trust->failRoute(FakeAssistantTrust::kSetHook, 500, "boom", 1);
  block->toggle(QStringLiteral("wh-home"), false);
  ASSERT_TRUE(spinUntil([&] { return find<KitLabel>(QStringLiteral("hooks-error")) != nullptr; }));
  block->toggle(QStringLiteral("wh-home"), false);
  ASSERT_TRUE(spinUntil([&] { return !block->switching() && find<KitLabel>(QStringLiteral("hooks-error")) == nullptr; }));
}

TEST_F(TrustedTest, NewHookSecretShownAtOnceThenRotated) {
  auto* block = show<AssistantHooks>();
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("hook-add")) != nullptr; }));
  press(QStringLiteral("hook-add"));
  ASSERT_TRUE(dialog(QStringLiteral("hook-add-dialog")));
  press(QStringLiteral("hook-create"));
  auto* name = find<AppTextField>(QStringLiteral("hook-name"));
  EXPECT_EQ(name->messageLabel()->text(), QStringLiteral("Введите название"));
  EXPECT_EQ(QApplication::focusWidget(), name->input());
  type(QStringLiteral("hook-name"), QStringLiteral(" GitLab CI "));
  EXPECT_FALSE(name->messageLabel()->isVisible());
  press(QStringLiteral("hook-preset-gitlab_ci_failed"));
  press(QStringLiteral("hook-mode-notify"));
  EXPECT_TRUE(find<AppChip>(QStringLiteral("hook-preset-gitlab_ci_failed"))->isSelected());
  EXPECT_FALSE(find<AppChip>(QStringLiteral("hook-preset-generic"))->isSelected());
  shot(QStringLiteral("hook_add"));
  trust->holdNextBefore(FakeAssistantTrust::kHooks);
  // Enter in the name field creates, as the button does.
  QTest::keyClick(find<AppTextField>(QStringLiteral("hook-name"))->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(dialog(QStringLiteral("hook-secret-dialog")));
  const J made = trust->hooks().back();
  EXPECT_EQ(made["name"], "GitLab CI");
  EXPECT_EQ(made["mode"], "notify");
  EXPECT_EQ(find<AppDialog>(QStringLiteral("hook-secret-dialog"))->title(), QStringLiteral("Вебхук «GitLab CI» создан"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("hook-secret-value"))->text().toStdString(), made["secret"].get<std::string>());
  EXPECT_EQ(find<QLabel>(QStringLiteral("hook-url-value"))->text().toStdString(), made["url"].get<std::string>());
  shot(QStringLiteral("hook_secret"));
  trust->release(FakeAssistantTrust::kHooks);
  ASSERT_TRUE(spinUntil([&] { return block->hooks() && block->hooks()->size() == 4; }));
  press(QStringLiteral("hook-secret-done"));
  ASSERT_TRUE(noModal());

  const QString id = QString::fromStdString(made["id"].get<std::string>());
  press(QStringLiteral("hook-rotate-") + id);
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("confirm-ok")) != nullptr; }));
  press(QStringLiteral("confirm-ok"));
  ASSERT_TRUE(dialog(QStringLiteral("hook-secret-dialog")));
  const std::string rotated = trust->hooks().back()["secret"].get<std::string>();
  EXPECT_NE(rotated, made["secret"].get<std::string>());
  EXPECT_EQ(find<AppDialog>(QStringLiteral("hook-secret-dialog"))->title(), QStringLiteral("Новый секрет"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("hook-secret-value"))->text().toStdString(), rotated);
  shot(QStringLiteral("hook_rotated"));
  press(QStringLiteral("hook-secret-done"));
  ASSERT_TRUE(noModal());
  for (const Json& h : *block->hooks()) EXPECT_FALSE(h.contains("secret")) << h.dump();
}

TEST_F(TrustedTest, EventLogAndHostileHookIds) {
  trust->setHooks(J::array({
      {{"id", "a?b/c"}, {"name", 42}, {"mode", "wake"}, {"enabled", "true"}, {"last_at", 7}},
      {{"id", 1e300}, {"name", "Большой"}, {"mode", 3}, {"enabled", true}},
  }));
  trust->setEvents("a?b/c", J::array({{{"id", "e1"}, {"at", "2026-03-10T09:05:00"}, {"outcome", "разбужен"},
                                       {"summary", ""}},
                                      {{"id", "e2"}, {"at", "2026-03-09T09:05:00"}, {"outcome", "разбужен"},
                                       {"summary", "Pipeline #4821 упал на этапе test, а потом ещё раз на этапе deploy"}},
                                      {{"id", "e3"}, {"at", 5}, {"outcome", "пропущено"}}}));
  auto* block = show<AssistantHooks>();
  ASSERT_TRUE(spinUntil([&] { return block->hooks().has_value(); }));
  uitest::settle();
  auto* odd = find<AppRow>(QStringLiteral("hook-a?b/c"));
  ASSERT_NE(odd, nullptr);
  EXPECT_FALSE(odd->rowSwitch()->value());  // "true" as text is not true
  EXPECT_NE(find(QStringLiteral("hook-1e+300")), nullptr);
  press(QStringLiteral("hook-events-a?b/c"));
  ASSERT_TRUE(dialog(QStringLiteral("hook-events-dialog")));
  auto* line = find<KitLabel>(QStringLiteral("hook-event-e1"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QStringLiteral("сегодня 09:05 · разбужен"));
  EXPECT_EQ(find<KitLabel>(QStringLiteral("hook-event-e3"))->text(), QStringLiteral("пропущено"));
  // A short log fits the dialog whole, wrapped lines included.
  ASSERT_TRUE(spinUntil([&] {
    auto* d = find<AppDialog>(QStringLiteral("hook-events-dialog"));
    return d && d->block() && d->block()->verticalScrollBar()->maximum() == 0;
  }));
  shot(QStringLiteral("hook_events"));
  press(QStringLiteral("hook-events-close"));
  ASSERT_TRUE(noModal());
  bool encoded = false;
  for (const auto& r : server.requests())
    if (r.path == "/v1/assistant/hooks/a%3Fb%2Fc/events") encoded = true;
  EXPECT_TRUE(encoded);
  // A failed fetch still opens the log, with the failure as its message.
  trust->failRoute(FakeAssistantTrust::kHookEvents, 500, "boom", 1);
  press(QStringLiteral("hook-events-1e+300"));
  ASSERT_TRUE(dialog(QStringLiteral("hook-events-dialog")));
  EXPECT_EQ(find<KitLabel>(QStringLiteral("hook-event-e1")), nullptr);
  press(QStringLiteral("hook-events-close"));
  ASSERT_TRUE(noModal());
}

}  // namespace
}  // namespace assistant_settings
