#include "api/login_api.h"

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api_test_fixture.h"
#include "core/errors.h"
#include "fake_reply.h"

namespace {

using FakeJson = nlohmann::ordered_json;
using vtest::runTask;

class LoginApiTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    api = makeApi();
    signIn();
    shared = std::shared_ptr<Api>(api.get(), [](Api*) {});
  }
  // "METHOD path body" of every request, in order.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path.rfind("/v1/admin/", 0) == 0) out.push_back(r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
  std::shared_ptr<Api> shared;
};

TEST_F(LoginApiTest, PathsAndBodies) {
  for (const char* m : {"GET", "POST", "DELETE"}) server.route(m, "/v1/admin/login/*", vtest::jsonReply(200, {{"state", "idle"}}));
  server.route("POST", "/v1/admin/login/*/code", vtest::jsonReply(200, {{"state", "waiting_code"}, {"pending", true}}));
  LoginApi login(shared, "a/b c");
  EXPECT_EQ(login.path(), "/v1/admin/login/a%2Fb%20c");
  EXPECT_EQ(login.challengePath(), "/v1/admin/login/a%2Fb%20c/challenge");
  runTask(login.status());
  runTask(login.start(std::nullopt));
  runTask(login.start(Json{{"challenge_id", "c1"}, {"key_id", "k1"}, {"signature", "s"}}));
  EXPECT_EQ(runTask(login.code("4/0Ab")), Json::parse(R"({"state": "waiting_code", "pending": true})"));
  runTask(login.cancel());
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        "GET /v1/admin/login/a%2Fb%20c",
                        "POST /v1/admin/login/a%2Fb%20c {}",
                        R"(POST /v1/admin/login/a%2Fb%20c {"approval":{"challenge_id":"c1","key_id":"k1","signature":"s"}})",
                        R"(POST /v1/admin/login/a%2Fb%20c/code {"code":"4/0Ab"})",
                        "DELETE /v1/admin/login/a%2Fb%20c",
                    }));

  // A cancel never fails; an answer that is no map does.
  server.route("DELETE", "/v1/admin/login/*", vtest::jsonReply(500, {{"detail", "boom"}}));
  EXPECT_NO_THROW(runTask(login.cancel()));
  server.route("GET", "/v1/admin/login/*", vtest::jsonReply(200, FakeJson::array()));
  EXPECT_THROW(runTask(login.status()), FormatError);
}

TEST_F(LoginApiTest, GeminiMovesToTheOlderPathsOnceAndForGood) {
  for (const char* m : {"GET", "POST", "DELETE"}) server.route(m, "/v1/admin/login/*", vtest::jsonReply(404, {{"detail", "Not Found"}}));
  server.route("POST", "/v1/admin/login/*/code", vtest::jsonReply(404, {{"detail", "Not Found"}}));
  server.route("GET", "/v1/admin/gemini", vtest::jsonReply(200, {{"connected", false}}));
  server.route("POST", "/v1/admin/gemini/login", vtest::jsonReply(200, {{"state", "waiting_code"}, {"url", "https://x"}}));
  server.route("POST", "/v1/admin/gemini/code", vtest::jsonReply(200, {{"state", "connected"}}));
  LoginApi login(shared, "gemini");
  const LoginApi copy = login;
  EXPECT_EQ(runTask(login.status()), Json::parse(R"({"connected": false, "state": "idle"})"));
  EXPECT_TRUE(copy.legacy()) << "copies share the flag";
  EXPECT_EQ(runTask(copy.start(std::nullopt)), Json::parse(R"({"state": "waiting_code", "url": "https://x"})"));
  EXPECT_EQ(runTask(login.code("c")), Json::parse(R"({"state": "done", "connected": true})"));
  server.route("POST", "/v1/admin/gemini/code", vtest::jsonReply(200, {{"state", "error"}, {"error", "bad_code"}}));
  EXPECT_EQ(runTask(login.code("c")), Json::parse(R"({"state": "failed", "error": "bad_code"})"));
  runTask(login.cancel());
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        "GET /v1/admin/login/gemini",
                        "GET /v1/admin/gemini",
                        "POST /v1/admin/gemini/login {}",
                        R"(POST /v1/admin/gemini/code {"code":"c"})",
                        R"(POST /v1/admin/gemini/code {"code":"c"})",
                        "DELETE /v1/admin/login/gemini",
                    }));
}

TEST_F(LoginApiTest, OtherFailuresArePassedOn) {
  struct Case {
    const char* provider;
    int status;
    const char* detail;
  };
  for (const Case& c : std::vector<Case>{{"gemini", 404, "login_off"},
                                         {"gemini", 404, "feature login_off here"},
                                         {"gemini2", 404, "Not Found"},
                                         {"kimi", 404, "Not Found"},
                                         {"gemini", 403, "forbidden"},
                                         {"gemini", 500, "boom"}}) {
    server.clearRequests();
    server.route("GET", "/v1/admin/login/*", vtest::jsonReply(c.status, {{"detail", c.detail}}));
    LoginApi login(shared, c.provider);
    try {
      runTask(login.status());
      ADD_FAILURE() << c.provider << " " << c.detail;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_EQ(e.message, c.detail);
    }
    EXPECT_FALSE(login.legacy()) << c.provider << " " << c.detail;
    EXPECT_EQ(seen().size(), 1u) << c.provider << " " << c.detail;
  }
}

TEST(LegacyLoginAnswer, Translation) {
  struct Case {
    const char* answer;
    bool status;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"state": "connected", "email": "a@b"})", false, R"({"state": "done", "email": "a@b", "connected": true})"},
           {R"({"state": "error", "error": "expired"})", true, R"({"state": "failed", "error": "expired"})"},
           {R"({"connected": true})", true, R"({"connected": true, "state": "idle"})"},
           {R"({"connected": true})", false, R"({"connected": true})"},
           {R"({"state": "waiting_code"})", true, R"({"state": "waiting_code"})"},
           {R"({"state": null})", true, R"({"state": null})"},
       })
    EXPECT_EQ(legacyLoginAnswer(Json::parse(c.answer), c.status), Json::parse(c.out)) << c.answer;
}

}  // namespace
