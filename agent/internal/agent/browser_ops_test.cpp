#include <gtest/gtest.h>

#include "internal/agent/agent.h"
#include "internal/testutil/chromium.h"

namespace agent {
namespace {

class BrowserOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Runtime rt;
    rt.StateDir = dir / "state";
    a = std::make_unique<Agent>(rt);
  }
  Json Run(Json req) {
    req["op"] = "browser";
    auto r = a->ops.at("browser")(std::stop_token(), nullptr, "q1", req);
    return r ? **r : Json{{"refused", r.error().message()}};
  }

  testutil::TempDir dir;
  std::unique_ptr<Agent> a;
};

TEST_F(BrowserOpsTest, TheGrantGatesTheBrowserBeforeAnyManager) {
  EXPECT_EQ(Run({{"action", "read"}}),
            (Json{{"ok", false}, {"error", "браузер не открыт: сначала browser_open"}}));
  a->SetGranted({"files"});
  EXPECT_EQ(Run({{"action", "open"}, {"url", "https://example.com/"}}),
            (Json{{"refused", "the browser is switched off for this machine (access «browser»)"}}));
  a->SetGranted({"browser"});
  EXPECT_EQ(Run({{"action", "close"}, {"tab", 3}}),
            (Json{{"ok", true}, {"closed", true}, {"note", "Закрыл браузер"}}));
}

TEST_F(BrowserOpsTest, AClosedBrowserOpensAgainThroughTheSameManager) {
  testutil::Chromium c;
  if (!c.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  a->BrowserProgram = c.program;
  Json page = Run({{"action", "open"}, {"url", "data:text/html,<title>Раз</title>"}});
  EXPECT_EQ(page["error"], "нужен адрес http:// или https://");
  page = Run({{"action", "open"}, {"url", "http://169.254.169.254/"}});
  EXPECT_EQ(page["error"], "адрес метаданных облака запрещён");
  // A page the browser cannot reach still opens a browser and answers.
  page = Run({{"action", "open"}, {"url", "http://127.0.0.1:9/"}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  cdp::Manager* first = &a->getBrowser();
  ASSERT_TRUE(first->current().has_value());
  a->closeBrowser();
  EXPECT_FALSE(first->current().has_value());
  EXPECT_EQ(Run({{"action", "read"}})["error"], "браузер не открыт: сначала browser_open");
  page = Run({{"action", "open"}, {"url", "http://127.0.0.1:9/"}});
  EXPECT_TRUE(page.contains("ok")) << page.dump();
  EXPECT_EQ(&a->getBrowser(), first);
  EXPECT_TRUE(first->current().has_value());
}

}  // namespace
}  // namespace agent
