#include "integrations/integrations_phone.h"

#include <gtest/gtest.h>

#include <QDir>

#include "api/phone_api.h"
#include "core/failure_kind.h"
#include "fake_phone.h"
#include "platform/async.h"
#include "settings_kit/tools_common.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

namespace {

using settings::PhonePage;
using vtest::FakeJson;
using vtest::runTask;

class PhonePageTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    phone = std::make_unique<vtest::FakePhone>(*auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 1400);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    AppTheme::uninstall();
    phone->releaseAll();
    AppStateTest::TearDown();
    phone.reset();
  }
  PhonePage* open() {
    auto& s = makeState();
    auto* page = new PhonePage(&s, &window, clock);
    page->confirm = [this](QWidget*, QString title, QString, QString) -> QCoro::Task<bool> {
      asked << title;
      co_return true;
    };
    page->resize(900, 1400);
    page->show();
    EXPECT_TRUE(eventually([&] { return page->loaded()->finished(); }));
    return page;
  }
  std::vector<vtest::RecordedRequest> sent(const std::string& method, const std::string& path) const {
    std::vector<vtest::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  static QWidget* shown(QWidget* page, const char* name) { return page->findChild<QWidget*>(QString::fromLatin1(name)); }
  bool idle(PhonePage* page) {
    return eventually([&] { return page->tasks().size() == 0; });
  }
  void type(PhonePage* page, const char* key, const QString& text) { page->field(QString::fromLatin1(key))->setText(text); }
  // A look at the page, kept beside the test's build when asked for.
  void shoot(QWidget* w, const QString& name) {
    const QByteArray dir = qgetenv("VELMORA_SHOTS");
    if (!dir.isEmpty()) w->grab().save(QDir(QString::fromUtf8(dir)).filePath(name + ".png"));
  }

  QWidget window;
  std::unique_ptr<vtest::FakePhone> phone;
  core::ManualClock clock{QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC)};
  QStringList asked;
};

TEST(PhoneStatus, FollowsConfiguredCheckAndEnabled) {
  using settings::Tone;
  const std::tuple<Json, const char*, Tone> cases[] = {
      {Json(), "Не настроено", Tone::neutral},
      {{{"configured", 1}}, "Не настроено", Tone::neutral},
      {{{"configured", true}}, "Не проверено", Tone::warn},
      {{{"configured", true}, {"check_ok", true}}, "Подключено", Tone::ok},
      {{{"configured", true}, {"check_ok", true}, {"enabled", false}}, "Подключено, звонки выключены", Tone::ok},
      {{{"configured", true}, {"check_ok", false}, {"check_code", "busy"}}, "Ошибка проверки", Tone::danger},
  };
  for (const auto& [state, label, tone] : cases) {
    const settings::PhoneStatus s = settings::phoneStatusOf(state);
    EXPECT_EQ(s.label, QString::fromUtf8(label)) << state.dump();
    EXPECT_EQ(s.tone, tone) << state.dump();
  }
  EXPECT_EQ(settings::phoneStatusOf({{"configured", true}, {"check_ok", false}, {"check_code", "busy"}}).text,
            "Идёт звонок — проверить можно после него");
}

TEST(PhoneCallTexts, RowAndSheetShowDurationsByTheirOwnRules) {
  const Json never = {{"duration_s", 0}, {"status", "failed"}};
  EXPECT_EQ(settings::phoneCallSubtitle(never), "Не состоялся");
  const Json unanswered = {{"duration_s", 12}, {"status", "ended"}, {"provider", "auto"}, {"summary", " Итог "}};
  EXPECT_EQ(settings::phoneCallSubtitle(unanswered), "12 с · Завершён · Итог");
  EXPECT_EQ(settings::phoneCallCaption(unanswered), "Завершён");
  const Json odd = {{"status", "odd"}, {"provider", 5}, {"duration_s", 1e300}, {"started_at", "x"}};
  EXPECT_EQ(settings::phoneCallCaption(odd), "");
  EXPECT_FALSE(settings::phoneLogTime(Json(12)));
}

TEST_F(PhonePageTest, ANewAccountIsCheckedInOrderThenSavedWithItsValues) {
  PhonePage* page = open();
  EXPECT_EQ(page->voiceProvider(), "xai");
  EXPECT_EQ(page->field("max_minutes")->text(), "5");
  struct Step {
    const char* key;
    QString value;
    const char* error;
  };
  const Step steps[] = {
      {"ws_url", "wss://pbx.example.ru/ws", "Укажите адрес WebSocket (wss://…)"},
      {"domain", "pbx.example.ru", "Укажите SIP-домен"},
      {"login", "201", "Укажите логин (внутренний номер)"},
      {"password", "pbx pass", "Укажите пароль"},
  };
  for (const Step& s : steps) {
    runTask(page->save());
    EXPECT_EQ(page->error(), QString::fromUtf8(s.error));
    type(page, s.key, s.value);
  }
  for (const char* minutes : {"0", "31", ""}) {
    type(page, "max_minutes", minutes);
    runTask(page->save());
    EXPECT_EQ(page->error(), "Длительность звонка — от 1 до 30 минут") << minutes;
  }
  EXPECT_TRUE(sent("PUT", "/v1/integrations/phone").empty());
  type(page, "max_minutes", " 30 ");
  type(page, "caller_number", "+7 (925) 000-00-00");
  page->setCallsEnabled(false);
  runTask(page->save());
  const auto puts = sent("PUT", "/v1/integrations/phone");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body,
            R"({"ws_url":"wss://pbx.example.ru/ws","domain":"pbx.example.ru","login":"201","auth_user":"",)"
            R"("password":"pbx pass","caller_number":"79250000000","stun":"","enabled":false,"max_minutes":30,)"
            R"("voice_provider":"xai"})");
  EXPECT_EQ(page->notice(), "АТС приняла регистрацию");
  EXPECT_EQ(page->field("password")->text(), "");
  EXPECT_FALSE(page->callsEnabled());
  EXPECT_NE(shown(page, "phone-check"), nullptr);
  EXPECT_NE(shown(page, "phone-no-calls"), nullptr);
  // Again without the password: the stored one stays.
  runTask(page->save());
  EXPECT_EQ(sent("PUT", "/v1/integrations/phone").back().body.find("password"), std::string::npos);
  EXPECT_EQ(phone->get("anna").password, "pbx pass");
  shoot(page, "phone-saved");
}

TEST_F(PhonePageTest, RefusedFieldsAreMarked) {
  vtest::seedDemoPhone(*phone, "anna");
  PhonePage* page = open();
  EXPECT_FALSE(page->advancedOpen());
  phone->failRoute("PUT /v1/integrations/phone", 422, "invalid_stun", 1);
  runTask(page->save());
  EXPECT_EQ(page->fieldErrorKey(), "stun");
  EXPECT_EQ(page->error(), "STUN-сервер: формат stun:host:3478");
  EXPECT_EQ(page->field("stun")->messageLabel()->text(), "STUN-сервер: формат stun:host:3478");
  EXPECT_FALSE(page->advancedOpen());
  type(page, "login", "202");
  phone->failRoute("PUT /v1/integrations/phone", 422, "invalid_auth_user", 1);
  runTask(page->save());
  EXPECT_TRUE(page->advancedOpen());
  EXPECT_TRUE(shown(page, "phone-auth-user")->isVisible());
  EXPECT_EQ(page->field("login")->text(), "202");  // a failed save keeps the form
  phone->failRoute("PUT /v1/integrations/phone", 422, "invalid_voice_provider", 1);
  runTask(page->save());
  EXPECT_EQ(page->fieldErrorKey(), "voice_provider");
  EXPECT_EQ(page->error(), "Голосовая модель указана неверно");
  phone->failRoute("PUT /v1/integrations/phone", 422, "something_else", 1);
  runTask(page->save());
  EXPECT_FALSE(page->fieldErrorKey());
  shoot(page, "phone-refused");
}

TEST_F(PhonePageTest, PollsOnlyDuringACallAndNeverRefillsTypedFields) {
  vtest::seedDemoPhone(*phone, "anna");
  PhonePage* page = open();
  EXPECT_EQ(page->calls().size(), 3);
  EXPECT_EQ(page->field("ws_url")->text(), "wss://pbx.example-tel.ru:7443/ws");
  EXPECT_FALSE(page->polling());
  EXPECT_TRUE(clock.laters.empty());
  const auto callLoads = [&] { return sent("GET", "/v1/integrations/phone/calls").size(); };
  EXPECT_EQ(callLoads(), 1u);

  ASSERT_TRUE(phone->beginCall("79250000000"));
  runTask(page->load(false));
  EXPECT_EQ(callLoads(), 2u);  // a new call in progress
  EXPECT_TRUE(page->polling());
  ASSERT_NE(shown(page, "phone-active"), nullptr);
  type(page, "domain", "typed.example.ru");
  const auto states = sent("GET", "/v1/integrations/phone").size();
  clock.advance(3000);
  ASSERT_TRUE(idle(page));
  clock.advance(3000);
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(sent("GET", "/v1/integrations/phone").size(), states + 2);
  EXPECT_EQ(callLoads(), 2u);  // the same call: no new list
  EXPECT_EQ(page->field("domain")->text(), "typed.example.ru");
  shoot(page, "phone-call");

  runTask(page->hangup());
  EXPECT_EQ(sent("POST", "/v1/integrations/phone/calls/c4/hangup").size(), 1u);
  EXPECT_FALSE(page->polling());
  EXPECT_EQ(callLoads(), 3u);
  EXPECT_EQ(shown(page, "phone-active"), nullptr);
  const auto after = sent("GET", "/v1/integrations/phone").size();
  clock.advance(9000);
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(sent("GET", "/v1/integrations/phone").size(), after);
  EXPECT_EQ(page->field("domain")->text(), "typed.example.ru");
}

TEST_F(PhonePageTest, AFailedFirstLoadOffersRetryAndALaterFailureChangesNothing) {
  phone->failRoute("GET /v1/integrations/phone", 500, "boom", 1);
  PhonePage* page = open();
  ASSERT_TRUE(page->loadError());
  EXPECT_TRUE(page->loadError()->startsWith(failureLine(FailureKind::loadFailed)));
  auto* retry = page->findChild<settings::LoadError*>("phone-load-error");
  ASSERT_NE(retry, nullptr);
  runTask(page->load(true));
  EXPECT_FALSE(page->loadError());
  phone->failRoute("GET /v1/integrations/phone", 500, "boom", 1);
  runTask(page->load(false));
  EXPECT_FALSE(page->loadError());
  EXPECT_TRUE(page->state().is_object());
}

TEST_F(PhonePageTest, PasteFillsOnlyFoundValuesAndAsksWhenTheClipboardHasNone) {
  PhonePage* page = open();
  type(page, "stun", "stun:kept.example.ru:3478");
  page->clipboardText = [] {
    return QStringLiteral("• Адрес WebSocket: wss://pbx.example.ru/ws.\r\nЛогин авторизации: 7001 (если спросит)\r\n"
                          "Номер для исходящих: +7 (925) 000-00-00\r\nsip:201@pbx.example.ru");
  };
  runTask(page->paste());
  EXPECT_EQ(page->field("ws_url")->text(), "wss://pbx.example.ru/ws");
  EXPECT_EQ(page->field("login")->text(), "201");
  EXPECT_EQ(page->field("caller_number")->text(), "79250000000");
  EXPECT_EQ(page->field("stun")->text(), "stun:kept.example.ru:3478");
  EXPECT_TRUE(page->advancedOpen());
  EXPECT_TRUE(page->notice()->startsWith("Поля заполнены из письма."));
  EXPECT_TRUE(sent("PUT", "/v1/integrations/phone").empty());

  int asks = 0;
  page->clipboardText = [] { return QStringLiteral("просто текст"); };
  page->askText = [&asks](QWidget*) -> QCoro::Task<std::optional<QString>> {
    ++asks;
    co_return QStringLiteral("и здесь ничего");
  };
  runTask(page->paste());
  EXPECT_EQ(asks, 1);
  EXPECT_TRUE(page->error()->startsWith("В тексте не нашлось настроек АТС."));
}

TEST_F(PhonePageTest, DisconnectResetsTheFormAndVoiceModelsNormalise) {
  vtest::seedDemoPhone(*phone, "anna");
  auto acct = phone->get("anna");
  acct.state["voice_provider"] = "openai";
  acct.state["auth_user"] = "7001";
  acct.state["enabled"] = false;
  phone->set("anna", acct);
  PhonePage* page = open();
  EXPECT_EQ(page->voiceProvider(), "openai");
  EXPECT_EQ(shown(page, "phone-voice-provider")->property("rowValue").toString(), "ChatGPT Realtime");
  EXPECT_TRUE(page->advancedOpen());
  EXPECT_FALSE(page->callsEnabled());
  page->pickVoice = [](QWidget*, QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("gemini"); };
  runTask(page->pickVoiceProvider());
  EXPECT_EQ(page->voiceProvider(), "gemini");
  runTask(page->disconnectPhone());
  EXPECT_EQ(asked, QStringList{"Отключить «Телефония (SIP)»?"});
  EXPECT_EQ(page->field("ws_url")->text(), "");
  EXPECT_EQ(page->field("max_minutes")->text(), "5");
  EXPECT_EQ(page->voiceProvider(), "xai");
  EXPECT_TRUE(page->callsEnabled());
  EXPECT_FALSE(page->advancedOpen());
  EXPECT_EQ(shown(page, "phone-check"), nullptr);
  EXPECT_EQ(shown(page, "phone-disconnect"), nullptr);
  EXPECT_TRUE(page->calls().isEmpty());
}

TEST_F(PhonePageTest, ACallSheetShowsTheTranscriptOrItsAbsence) {
  vtest::seedDemoPhone(*phone, "anna");
  PhonePage* page = open();
  auto* row = page->findChild<QWidget*>("phone-call-c3");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->property("rowSubtitle").toString().contains("1 мин 05 с · Собеседник положил трубку · Grok"));
  page->tasks().start([page] { return page->openCall(page->calls()[0]); });
  QWidget* sheet = nullptr;
  ASSERT_TRUE(eventually([&] {
    sheet = page->window()->findChild<QWidget*>("phone-call-sheet");
    return sheet && sheet->findChild<QWidget*>("phone-line-4");
  }));
  EXPECT_NE(sheet->findChild<QWidget*>("phone-call-task"), nullptr);
  shoot(page->window(), "phone-call-sheet");
}

TEST_F(PhonePageTest, TranscriptsThatAreNoListOrHoldNoEntriesShowNone) {
  vtest::seedDemoPhone(*phone, "anna");
  auto acct = phone->get("anna");
  acct.calls[0]["transcript"] = "Агент: алло";
  acct.calls[1]["transcript"] = FakeJson::array({1, "x", nullptr});
  phone->set("anna", acct);
  PhonePage* page = open();
  // Each sheet stays open over the page; each says the same.
  for (int i : {0, 1}) {
    const Json call = page->calls()[i];
    page->tasks().start([page, call] { return page->openCall(call); });
    ASSERT_TRUE(eventually([&] { return page->window()->findChildren<QWidget*>("phone-no-transcript").size() == i + 1; }))
        << i;
  }
  EXPECT_TRUE(page->window()->findChildren<QWidget*>("phone-line-0").isEmpty());
}

}  // namespace
