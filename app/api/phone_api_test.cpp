#include "api/phone_api.h"

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api_test_fixture.h"
#include "core/errors.h"
#include "fake_phone.h"
#include "fake_reply.h"

namespace {

using vtest::FakeJson;
using vtest::runTask;

class PhoneApiTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    api = makeApi();
    signIn();
    shared = std::shared_ptr<Api>(api.get(), [](Api*) {});
  }
  std::shared_ptr<Api> shared;
};

PhoneSettings form() {
  PhoneSettings s;
  s.wsUrl = "wss://pbx.example.ru/ws";
  s.domain = "pbx.example.ru";
  s.login = "201";
  s.callerNumber = "79250000000";
  s.stun = "stun:pbx.example.ru:3478";
  s.maxMinutes = 7;
  s.voiceProvider = "gemini";
  return s;
}

TEST(PhoneSaveBody, KeysInOrderAndPasswordOnlyWhenTyped) {
  PhoneSettings s = form();
  Json body = phoneSaveBody(s);
  EXPECT_EQ(body.dump(),
            R"({"ws_url":"wss://pbx.example.ru/ws","domain":"pbx.example.ru","login":"201","auth_user":"",)"
            R"("caller_number":"79250000000","stun":"stun:pbx.example.ru:3478","enabled":true,"max_minutes":7,)"
            R"("voice_provider":"gemini"})");
  s.password = "  ";
  body = phoneSaveBody(s);
  auto it = body.begin();
  std::vector<std::string> keys;
  for (; it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ws_url", "domain", "login", "auth_user", "password", "caller_number",
                                            "stun", "enabled", "max_minutes", "voice_provider"}));
  EXPECT_EQ(body["password"], "  ");
}

TEST_F(PhoneApiTest, CallsAndHangupPathsAndAnswerShapes) {
  server.route("GET", "/v1/integrations/phone/calls",
               vtest::jsonReply(200, {{"items", FakeJson::array({"x", {{"id", 1}}, {{"id", "b"}}})}}));
  PhoneApi phone(shared);
  const QList<Json> calls = runTask(phone.phoneCalls());
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0]["id"], 1);
  EXPECT_EQ(server.requests().back().query, "limit=20");

  server.route("GET", "/v1/integrations/phone/calls", vtest::jsonReply(200, FakeJson::object()));
  EXPECT_TRUE(runTask(phone.phoneCalls()).isEmpty());
  server.route("GET", "/v1/integrations/phone/calls", vtest::jsonReply(200, FakeJson::array()));
  EXPECT_THROW(runTask(phone.phoneCalls()), FormatError);
  server.route("GET", "/v1/integrations/phone", vtest::jsonReply(200, "configured"));
  EXPECT_THROW(runTask(phone.phoneState()), FormatError);

  // An id is one path segment, whatever it holds.
  server.route("POST", "/v1/integrations/phone/calls/*/hangup", vtest::jsonReply(200, "done"));
  EXPECT_TRUE(runTask(phone.phoneHangup("a/b c")));
  EXPECT_EQ(server.requests().back().path, "/v1/integrations/phone/calls/a%2Fb%20c/hangup");
}

TEST(PhoneHangupDone, OnlyOkFalseFails) {
  EXPECT_TRUE(phoneHangupDone(Json()));
  EXPECT_TRUE(phoneHangupDone(Json::array()));
  EXPECT_TRUE(phoneHangupDone({{"ok", true}}));
  EXPECT_TRUE(phoneHangupDone({{"ok", 0}}));
  EXPECT_FALSE(phoneHangupDone({{"ok", false}}));
}

TEST_F(PhoneApiTest, TheFakeAccountSavesChecksAndEndsACall) {
  vtest::FakePhone fake(*auth);
  PhoneApi phone(shared);
  PhoneSettings s = form();
  // A new account needs its password.
  try {
    runTask(phone.phoneSave(s));
    FAIL() << "saved without a password";
  } catch (const ApiError& e) {
    EXPECT_EQ(phoneFieldError(std::current_exception())->key, "password");
  }
  s.password = "pbx-pass";
  Json saved = runTask(phone.phoneSave(s));
  EXPECT_EQ(saved["check_result"]["ok"], true);
  EXPECT_EQ(saved["password_set"], true);
  // Saved again without one, the stored password stays.
  s.password.clear();
  runTask(phone.phoneSave(s));
  EXPECT_EQ(fake.get("anna").password, "pbx-pass");

  ASSERT_TRUE(fake.beginCall("79250000000"));
  Json state = runTask(phone.phoneState());
  const QString id = jsonMemberText(state["active_call"], "id");
  EXPECT_EQ(runTask(phone.phoneCheck())["code"], "busy");
  EXPECT_TRUE(runTask(phone.phoneHangup(id)));
  EXPECT_FALSE(runTask(phone.phoneState()).contains("active_call"));
  const Json call = runTask(phone.phoneCall(id));
  EXPECT_EQ(call["end_cause"], "local_bye");
  EXPECT_TRUE(call["transcript"].is_array());
  EXPECT_EQ(runTask(phone.phoneDisconnect())["configured"], false);
  server.stop();
}

TEST(PhoneTexts, FieldErrorsOnlyFor422AndKnownKeys) {
  auto of = [](int status, const char* message) {
    return phoneFieldError(std::make_exception_ptr(ApiError(status, QString::fromUtf8(message))));
  };
  EXPECT_EQ(of(422, " invalid_stun ")->text, "STUN-сервер: формат stun:host:3478");
  EXPECT_EQ(of(422, "invalid_auth_user")->key, "auth_user");
  EXPECT_FALSE(of(422, "invalid_color"));
  EXPECT_FALSE(of(400, "invalid_stun"));
  EXPECT_FALSE(phoneFieldError(std::make_exception_ptr(std::runtime_error("invalid_stun"))));
}

TEST(PhoneTexts, CheckTextsAndVoiceProviders) {
  EXPECT_EQ(phoneCheckText("busy"), "Идёт звонок — проверить можно после него");
  EXPECT_EQ(phoneCheckText("odd", "  403 Forbidden "), "403 Forbidden");
  EXPECT_EQ(phoneCheckText("odd", " "), "Проверка не прошла");
  EXPECT_EQ(normalizePhoneVoiceProvider(Json(" openai ")), "openai");
  EXPECT_EQ(normalizePhoneVoiceProvider(Json("claude")), "xai");
  EXPECT_EQ(normalizePhoneVoiceProvider(Json(3)), "xai");
  EXPECT_EQ(phoneVoiceProviderLabel("openai"), "ChatGPT Realtime");
  EXPECT_EQ(phoneVoiceProviderLabel("other"), "Grok Voice");
}

TEST(PhoneTexts, FormatRuPhone) {
  const std::pair<const char*, const char*> cases[] = {
      {"8 925 000 00 00", "+7 (925) 000-00-00"}, {"+7 925 000-00-00", "+7 (925) 000-00-00"},
      {"9250000000", "+7 (925) 000-00-00"},       {"201", "201"},
      {"792500000001", "792500000001"},           {"19250000000", "19250000000"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(formatRuPhone(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(PhoneTexts, DurationsRoundAndHoldOutlandishNumbers) {
  const std::pair<Json, const char*> cases[] = {
      {Json(0), "0 с"},           {Json(59), "59 с"},          {Json(59.5), "1 мин 00 с"},
      {Json(65), "1 мин 05 с"},   {Json(4500), "75 мин 00 с"}, {Json("12"), "0 с"},
      {Json(), "0 с"},            {Json(-1), "-1 с"},          {Json(1e300), "53333333 мин 20 с"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(phoneDuration(in), QString::fromUtf8(out)) << in.dump();
}

TEST(PhoneTexts, StatusCauseAndProvider) {
  EXPECT_EQ(phoneEndCauseText("", "failed"), "Не состоялся");
  EXPECT_EQ(phoneEndCauseText("hold", "ended"), "Долго играла музыка или сигнал (ожидание)");
  EXPECT_EQ(phoneEndCauseText("odd", "odd"), "");
  EXPECT_EQ(phoneCallProviderLabel(Json(" gemini")), "Gemini 4 Live");
  EXPECT_EQ(phoneCallProviderLabel(Json("auto")), "");
  EXPECT_EQ(phoneCallProviderLabel(Json(1)), "");
}

}  // namespace
