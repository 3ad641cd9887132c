#include <gtest/gtest.h>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "api/human_error.h"

using vtest::FakeAuth;
using vtest::Reply;
using vtest::runTask;

namespace {

std::string formatErrorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const FormatError& e) {
    return e.what();
  }
  return "no error";
}

template <typename T>
QCoro::Task<> dropValue(QCoro::Task<T> task) {
  co_await std::move(task);
}

Json qrAnswer(Json matrix) {
  return Json{{"qr_id", "q1"}, {"initiator_token", "i1"}, {"qr_matrix", std::move(matrix)}};
}

TEST(PasskeyQr, MatrixFormsReadAlike) {
  const Json forms[] = {
      Json::parse(R"([[1,0,1],[0,1,0],[1,1,0]])"),
      Json::parse(R"([[true,false,true],[false,true,false],[true,true,false]])"),
      Json::parse(R"([["1","0","1"],["0","1","0"],["1","1","0"]])"),
      Json::parse(R"({"size":3,"modules":"101010110"})"),
      Json::parse(R"({"size":3.7,"modules":"101010110"})"),
  };
  for (const Json& form : forms) {
    const PasskeyQr qr = PasskeyQr::fromJson(qrAnswer(form));
    EXPECT_EQ(qr.size, 3) << form.dump();
    EXPECT_EQ(qr.modules, QStringLiteral("101010110")) << form.dump();
    EXPECT_EQ(qr.qrId, QStringLiteral("q1"));
    EXPECT_EQ(qr.initiatorToken, QStringLiteral("i1"));
    EXPECT_EQ(qr.link, QString());
  }
  // Cells other than 1, true and "1" are light.
  EXPECT_EQ(PasskeyQr::fromJson(qrAnswer(Json::parse(R"([[2,"x"],[null,1.0]])"))).modules,
            QStringLiteral("0001"));
  Json withLink = qrAnswer(Json::parse(R"([[1]])"));
  withLink["qr_url"] = "https://h/a";
  withLink["qr_svg"] = "<svg/>";
  withLink["expires_in"] = 90;
  EXPECT_EQ(PasskeyQr::fromJson(withLink).link, QStringLiteral("https://h/a"));
}

TEST(PasskeyQr, RefusesWhatCannotBePainted) {
  struct Case {
    const char* name;
    Json answer;
  };
  Json noId = qrAnswer(Json::parse(R"([[1]])"));
  noId.erase("qr_id");
  Json numericToken = qrAnswer(Json::parse(R"([[1]])"));
  numericToken["initiator_token"] = 5;
  Json badSvg = qrAnswer(Json::parse(R"([[1]])"));
  badSvg["qr_svg"] = 1;
  const Case cases[] = {
      {"size 3, eight modules", qrAnswer(Json::parse(R"({"size":3,"modules":"10101011"})"))},
      {"rows not square", qrAnswer(Json::parse(R"([[1,0],[1]])"))},
      {"no rows", qrAnswer(Json::array())},
      {"a row that is no list", qrAnswer(Json::parse(R"([[1],1])"))},
      {"size 0", qrAnswer(Json::parse(R"({"size":0,"modules":""})"))},
      {"matrix a text", qrAnswer("1")},
      {"no matrix", Json{{"qr_id", "q"}, {"initiator_token", "i"}}},
      {"no id", noId},
      {"token not text", numericToken},
      {"svg not text", badSvg},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatErrorOf([&] { PasskeyQr::fromJson(c.answer); }), "qr") << c.name;
}

TEST(SecondFactorAnswer, ReadsEachKindOfLoginAnswer) {
  const Json qr = qrAnswer(Json::parse(R"([[1]])"));
  auto totp = parseSecondFactor(Json{{"second_factor", "totp"}, {"ticket", "t1"}, {"expires_in", 300}});
  ASSERT_TRUE(totp.has_value());
  EXPECT_EQ(totp->ticket, QStringLiteral("t1"));
  EXPECT_FALSE(totp->passkey.has_value());

  for (const Json& passkey :
       {Json{{"second_factor", "passkey"}, {"ticket", "t2"}, {"rp_id", "h"}, {"qr", qr}},
        Json{{"second_factor", "passkey"}, {"ticket", "t2"}, {"publicKey", {{"rpId", "h"}}}, {"qr", qr}}}) {
    auto factor = parseSecondFactor(passkey);
    ASSERT_TRUE(factor && factor->passkey && factor->passkey->qr) << passkey.dump();
    EXPECT_EQ(factor->passkey->qr->qrId, QStringLiteral("q1"));
  }
  EXPECT_FALSE(parseSecondFactor(Json{{"access_token", "a"}, {"refresh_token", "r"}}));
  EXPECT_FALSE(parseSecondFactor(Json{{"access_token", "a"}, {"cookie", true}}));

  struct Bad {
    Json answer;
    const char* error;
  };
  const Bad bad[] = {
      {Json{{"second_factor", "sms"}, {"ticket", "t"}}, "second factor"},
      {Json{{"second_factor", "totp"}, {"ticket", ""}}, "second factor"},
      {Json{{"second_factor", "totp"}}, "second factor"},
      {Json{{"second_factor", "passkey"}, {"ticket", "t"}, {"qr", qr}}, "passkey"},
      {Json{{"second_factor", "passkey"}, {"ticket", "t"}, {"rp_id", 1}, {"qr", qr}}, "passkey"},
      {Json{{"second_factor", "passkey"}, {"ticket", "t"}, {"rp_id", "h"}, {"qr", "x"}}, "passkey"},
      {Json{{"access_token", "a"}}, "login reply"},
      {Json{{"access_token", "a"}, {"cookie", false}}, "login reply"},
      {Json::array(), "login reply"},
  };
  for (const Bad& b : bad)
    EXPECT_EQ(formatErrorOf([&] { parseSecondFactor(b.answer); }), b.error) << b.answer.dump();
}

TEST(SecondFactorAnswer, PasskeyErrorTexts) {
  auto of = [](auto error) { return passkeyError(std::make_exception_ptr(error)); };
  EXPECT_EQ(of(ApiError(401, "totp_required")), "Введите код из приложения-аутентификатора");
  EXPECT_EQ(of(ApiError(401, "totp_invalid")), "Неверный код из приложения-аутентификатора");
  EXPECT_EQ(of(ApiError(401, "invalid_ticket")), "Время на подтверждение истекло. Войдите снова");
  EXPECT_EQ(of(ApiError(429, "too_many_attempts")), "Слишком много попыток. Подождите немного");
  const ApiError other(409, "qr_already_approved");
  EXPECT_EQ(of(other), humanError(std::make_exception_ptr(other)));
  EXPECT_EQ(of(FormatError("qr")), humanError(std::make_exception_ptr(FormatError("qr"))));
}

// Sign-in calls against the fake server's sign-in side.
class ApiLogin : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    api = makeApi();
    protect("/v1/me");
  }
  void TearDown() override {
    api.reset();
    ApiFixture::TearDown();
  }
  void protect(const char* path) {
    auth->protectedRoute("GET", path, [](const vtest::RecordedRequest&, const std::string& user) {
      Reply r;
      r.body = Json{{"user", user}}.dump();
      return r;
    });
  }
  // The signed-in user as the server sees it.
  std::string me() {
    Json answer = runTask(api->call(QStringLiteral("GET"), QStringLiteral("/v1/me")));
    return answer.value("user", "");
  }
  std::optional<QString> storedRefresh() {
    return runTask(secrets->read(QStringLiteral("refresh.") + api->server));
  }
  ApiError errorOf(QCoro::Task<> task) {
    try {
      runTask(std::move(task));
    } catch (const ApiError& e) {
      return e;
    }
    ADD_FAILURE() << "no ApiError";
    return ApiError(0, {});
  }

  std::unique_ptr<Api> api;
};

TEST_F(ApiLogin, PasswordSignInSendsTheTrimmedNameAndAProofOverItInLowerCase) {
  auth->addUser("Anna.K", " pw");
  auto factor = runTask(api->login(QStringLiteral("  Anna.K \t"), QStringLiteral(" pw")));
  EXPECT_FALSE(factor.has_value());
  EXPECT_EQ(auth->lastProofError(), "") << "the proof covers \"anna.k\"";
  const Json body = Json::parse(auth->lastLoginBody());
  EXPECT_EQ(body["username"], "Anna.K");
  EXPECT_EQ(body["password"], " pw");
  EXPECT_EQ(body["app_build"], 2176);
  EXPECT_EQ(body["device_pubkey"], api->deviceProof->publicKey().toStdString());
  for (const char* key : {"device", "platform", "os_version"}) EXPECT_TRUE(body.contains(key)) << key;
  EXPECT_TRUE(api->accessToken.has_value());
  EXPECT_TRUE(storedRefresh().has_value());
  EXPECT_EQ(me(), "Anna.K");
}

TEST_F(ApiLogin, ClockSkewIsSyncedAndTheSignInSentOnceMore) {
  auth->skewAnswersLeft = 1;
  EXPECT_FALSE(runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret"))));
  EXPECT_EQ(me(), "anna");
  EXPECT_EQ(server.requests().size(), 3u) << "two sign-ins and the call";
}

TEST_F(ApiLogin, ARefusedSignInLeavesNoSessionBehind) {
  signIn(*api);
  try {
    runTask(api->login(QStringLiteral("anna"), QStringLiteral("wrong")));
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 401);
  }
  EXPECT_FALSE(api->accessToken.has_value()) << "the sign-in started afresh";
  EXPECT_EQ(auth->refreshCount(), 0) << "a refused sign-in is not renewed";
}

TEST_F(ApiLogin, CodeStepWithTheAuthenticatorCodeOrARecoveryCode) {
  auth->setFactor("anna", FakeAuth::Factor::totp);
  auto factor = runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret")));
  ASSERT_TRUE(factor.has_value());
  EXPECT_FALSE(factor->passkey.has_value());
  EXPECT_FALSE(api->accessToken.has_value());

  EXPECT_EQ(errorOf(api->loginTotp(factor->ticket, QStringLiteral("000000"))).message, "totp_invalid");
  runTask(api->loginTotp(factor->ticket, QString::fromLatin1(FakeAuth::kTotpCode)));
  EXPECT_EQ(me(), "anna");
  const Json sent = Json::parse(server.requests()[2].body);
  EXPECT_EQ(sent, (Json{{"ticket", factor->ticket.toStdString()}, {"code", "123456"}}));
  EXPECT_EQ(errorOf(api->loginTotp(factor->ticket, QStringLiteral("123456"))).message, "invalid_ticket")
      << "a used ticket is gone";

  const std::string recovery = auth->recoveryCodes("anna").front();
  for (int round = 0; round < 2; ++round) {
    factor = runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret")));
    ASSERT_TRUE(factor.has_value());
    auto check = api->loginTotp(factor->ticket, QString::fromStdString(recovery), true);
    if (round == 0) {
      runTask(std::move(check));
      EXPECT_EQ(me(), "anna");
      Json sent;
      for (const auto& r : server.requests())
        if (r.path == "/v1/auth/login/totp") sent = Json::parse(r.body);
      EXPECT_EQ(sent, (Json{{"ticket", factor->ticket.toStdString()}, {"recovery_code", recovery}}));
    } else {
      EXPECT_EQ(errorOf(std::move(check)).message, "totp_invalid") << "a recovery code works once";
    }
  }
}

TEST_F(ApiLogin, PasskeyPollTakesTheTokensOnApproval) {
  auth->setFactor("anna", FakeAuth::Factor::passkey);
  auto factor = runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret")));
  ASSERT_TRUE(factor && factor->passkey && factor->passkey->qr);
  const PasskeyQr first = *factor->passkey->qr;
  EXPECT_EQ(first.size, 21);
  EXPECT_TRUE(first.link.startsWith(QStringLiteral("https://")));

  PasskeyPoll poll = runTask(api->passkeyQrPoll(factor->ticket, first.qrId, first.initiatorToken));
  EXPECT_EQ(poll.status, QStringLiteral("pending"));
  EXPECT_TRUE(poll.expiresIn.has_value());
  EXPECT_EQ(auth->lastProofError(), "") << "the proof signs the ticket";
  EXPECT_FALSE(api->accessToken.has_value());

  const PasskeyQr second = runTask(api->passkeyQrRefresh(factor->ticket));
  EXPECT_NE(second.qrId, first.qrId);
  EXPECT_EQ(second.modules.size(), 21 * 21);
  EXPECT_EQ(errorOf(dropValue(api->passkeyQrPoll(factor->ticket, first.qrId, first.initiatorToken)))
                .message,
            "qr_not_found");

  auth->approvePasskey();
  poll = runTask(api->passkeyQrPoll(factor->ticket, second.qrId, second.initiatorToken));
  EXPECT_EQ(poll.status, QStringLiteral("approved"));
  EXPECT_TRUE(storedRefresh().has_value());
  EXPECT_EQ(me(), "anna");
}

TEST_F(ApiLogin, PasskeyCallsBelongToTheSignInThatStartedThem) {
  auth->setFactor("anna", FakeAuth::Factor::passkey);
  auto factor = runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret")));
  ASSERT_TRUE(factor && factor->passkey);
  runTask(api->forgetAuth());
  const std::size_t sent = server.requestCount();
  const ApiError e = errorOf(dropValue(api->passkeyQrRefresh(factor->ticket)));
  EXPECT_EQ(e.status, 401);
  EXPECT_EQ(e.message, "session_closed");
  EXPECT_EQ(server.requestCount(), sent);
}

}  // namespace
