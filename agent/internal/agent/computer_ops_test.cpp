// The screenshot and desktop-control operations of the agent, with the
// capture and the driver stood in for.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/screen/screen.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/base64.h"
#include "internal/util/fs.h"

namespace agent {
namespace {

namespace fs = std::filesystem;

std::string Noise(int w, int h) {
  screen::Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  std::mt19937 gen(5);
  for (size_t i = 0; i < img.Pix.size(); ++i) img.Pix[i] = (i % 4 == 3) ? 255 : gen() & 0xff;
  return *screen::Encode(img, 0);
}

struct Clicks : computer::Driver {
  std::vector<std::string> calls;
  util::Result<void> Click(const computer::Context&, double x, double y, const std::string& b,
                           bool) override {
    calls.push_back("click " + std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y)) + " " + b);
    return util::Ok();
  }
  util::Result<bool> FocusSecure(const computer::Context&) override { return true; }
  util::Result<void> Press(const computer::Context&, const computer::Combo& c) override {
    calls.push_back("press " + c.String());
    return util::Ok();
  }
  util::Result<computer::Size> Screen(const computer::Context&) override {
    return computer::Size{3840, 2160};
  }
  util::Result<void> Scroll(const computer::Context&, double, double, int dy) override {
    calls.push_back("scroll " + std::to_string(dy));
    return util::Ok();
  }
  util::Result<computer::Tree> ReadTree(const computer::Context&, int) override {
    return computer::Unsupported("дерево элементов окна (ui_tree) есть на macOS и Windows; на этой системе смотри снимок экрана");
  }
  bool Trusted() override { return true; }
  util::Result<void> Type(const computer::Context& ctx, const std::string& t) override {
    calls.push_back("type " + t);
    if (t == "hold") {
      // Types until it is stopped, as a long text would.
      typing = true;
      typing.notify_all();
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, ctx.Stop, [] { return false; });
      return util::Error("отменено: context canceled");
    }
    return util::Ok();
  }
  std::atomic<bool> typing{false};
};

class ComputerOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "work");
    config::Runtime rt;
    rt.Folders = {{"work", dir / "work"}};
    a = std::make_unique<Agent>(rt);
    a->SetGranted({"files", "accessibility", "screen_recording"});
    auto drv = std::make_unique<Clicks>();
    clicks = drv.get();
    a->ComputerDriver = std::move(drv);
    a->TakeShot = [this](const std::string& path, const info::EnvList&) -> util::Result<void> {
      taken = path;
      if (!capture) return util::Error("screenshot failed: import: exit status 1 no display");
      std::ofstream(path, std::ios::binary) << *capture;
      return util::Ok();
    };
  }
  OpResult Run(const std::string& op, Json req) {
    req["op"] = op;
    return a->ops.at(op)(std::stop_token(), nullptr, "q1", req);
  }
  std::string Refusal(const std::string& op, Json req) {
    auto r = Run(op, std::move(req));
    return r ? "answered " + (*r)->dump() : r.error().message();
  }

  testutil::TempDir dir;
  std::unique_ptr<Agent> a;
  Clicks* clicks = nullptr;
  std::optional<std::string> capture;
  std::string taken;
};

TEST_F(ComputerOpsTest, AScreenshotIsSavedAndAnsweredFitted) {
  capture = Noise(1920, 1080);  // over 3.5 MB: sent shrunk
  auto r = Run("screenshot", Json::object());
  ASSERT_TRUE(r) << r.error().message();
  const Json& out = **r;
  const std::string path = out["path"];
  EXPECT_TRUE(path.starts_with("screenshots/screen-")) << path;
  EXPECT_EQ(path.size(), std::string("screenshots/screen-20270102-103000.png").size());
  EXPECT_EQ(util::ReadFile(dir / ("work/" + path)).value(), *capture);
  struct stat st{};
  ASSERT_EQ(::stat((dir / ("work/" + path)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "another user reads no picture of the screen";
  EXPECT_EQ(out["size"], capture->size());
  EXPECT_EQ(out["mime"], "image/png");
  EXPECT_EQ(out["scaled"], true);
  const auto image = util::Base64Decode(out["image"].get<std::string>(), util::B64::kStd);
  ASSERT_TRUE(image);
  EXPECT_LE(image->size(), 3'500'000u);
  auto img = screen::Decode(*image);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->W, 1280);  // noise is still too large at 1600
  EXPECT_EQ(a->Shot().W, 1280);
  // The private folder went with the answer.
  EXPECT_FALSE(fs::exists(fs::path(taken).parent_path()));
  EXPECT_TRUE(fs::path(taken).parent_path().filename().string().starts_with("velmora-shot-"));

  // The shrunk size drives the click: 800,450 of 1280×720 on a 3840×2160 screen.
  ASSERT_TRUE(Run("pointer_click", {{"x", 800}, {"y", 450}}));
  // "shot_w" alone is ignored; both replace the size for this request.
  ASSERT_TRUE(Run("pointer_click", {{"x", 800}, {"y", 450}, {"shot_w", 3840}}));
  ASSERT_TRUE(Run("pointer_click", {{"x", 800}, {"y", 450}, {"shot_w", 3840}, {"shot_h", 2160}, {"button", "right"}}));
  EXPECT_EQ(clicks->calls, (std::vector<std::string>{"click 2400,1350 left", "click 2400,1350 left",
                                                      "click 800,450 right"}));

  // Without the inline picture the capture's size is the shot size.
  capture = Noise(640, 400);
  r = Run("screenshot", {{"path", "shots\\a.PNG"}, {"inline", false}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((**r)["path"], "shots/a.PNG");
  EXPECT_FALSE((**r).contains("image"));
  EXPECT_TRUE(fs::exists(dir / "work/shots/a.PNG"));
  EXPECT_EQ(a->Shot().W, 640);

  // A path that looks absolute lies inside the folder, and the answer says so.
  const std::string outside = "/" + dir.path().substr(1) + "-elsewhere/b.png";
  r = Run("screenshot", {{"path", outside}, {"inline", false}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((**r)["path"], outside.substr(1));
  EXPECT_TRUE(fs::exists(dir / ("work" + outside)));
  EXPECT_FALSE(fs::exists(outside));
  r = Run("screenshot", {{"path", "./c/../d.png"}, {"inline", false}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((**r)["path"], "d.png");
}

TEST_F(ComputerOpsTest, ScreenshotRefusalsLeaveNothingBehind) {
  capture = Noise(10, 10);
  EXPECT_EQ(Refusal("screenshot", {{"path", "a.jpg"}}), "a screenshot is a .png file");
  EXPECT_EQ(Refusal("screenshot", {{"path", "dir.png/x"}}), "a screenshot is a .png file");
  EXPECT_EQ(Refusal("screenshot", {{"path", 5}}), "path must be a string");
  EXPECT_EQ(Refusal("screenshot", {{"path", "../out.png"}}), "path outside the folder");
  EXPECT_EQ(Refusal("screenshot", {{"folder", "nope"}}), "unknown folder");
  capture.reset();
  EXPECT_EQ(Refusal("screenshot", {{"path", "x.png"}}), "screenshot failed: import: exit status 1 no display");
  EXPECT_FALSE(fs::exists(dir / "work/x.png"));
  EXPECT_FALSE(fs::exists(fs::path(taken).parent_path()));
  // A capture over the limit that is no PNG is saved, and no picture is sent.
  capture = std::string(4'000'000, 'x');
  auto r = Run("screenshot", {{"path", "y.png"}});
  ASSERT_TRUE(r);
  EXPECT_FALSE((**r).contains("image"));
  EXPECT_EQ(util::ReadFile(dir / "work/y.png").value().size(), 4'000'000u);

}

TEST_F(ComputerOpsTest, TheScreenAndControlGrantsGateEveryDesktopRequest) {
  capture = Noise(10, 10);
  const std::string screenOff =
      "screen recording is switched off for this machine (access «screen_recording»)";
  const std::string controlOff =
      "control of programs is switched off for this machine (access «accessibility»)";
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> granted;  // none: no grants record at all
    bool screen, control;
  } cases[] = {
      {"never granted", std::nullopt, false, false},
      {"none", std::vector<std::string>{}, false, false},
      {"files only", std::vector<std::string>{"files"}, false, false},
      {"screen", std::vector<std::string>{"screen_recording"}, true, false},
      {"control", std::vector<std::string>{"accessibility"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Runtime rt;
    rt.Folders = {{"work", dir / "work"}};
    a = std::make_unique<Agent>(rt);
    auto drv = std::make_unique<Clicks>();
    clicks = drv.get();
    a->ComputerDriver = std::move(drv);
    a->TakeShot = [this](const std::string& path, const info::EnvList&) -> util::Result<void> {
      std::ofstream(path, std::ios::binary) << *capture;
      return util::Ok();
    };
    if (c.granted) a->SetGranted(*c.granted);
    EXPECT_EQ(Refusal("screenshot", {{"path", "g.png"}}).starts_with("answered"), c.screen);
    if (!c.screen) {
      EXPECT_EQ(Refusal("screenshot", {{"path", "g.png"}}), screenOff);
    }
    for (const auto& [op, req] : std::initializer_list<std::pair<const char*, Json>>{
             {"pointer_click", {{"x", 1}, {"y", 1}}},
             {"pointer_scroll", {{"x", 1}, {"y", 1}, {"dy", 1}}},
             {"keys_type", {{"text", "a"}, {"confirmed_secure", true}}},
             {"keys_press", {{"combo", "a"}}}}) {
      EXPECT_EQ(Refusal(op, req).starts_with("answered"), c.control) << op;
      if (!c.control) {
        EXPECT_EQ(Refusal(op, req), controlOff) << op;
      }
    }
    if (!c.control) {
      EXPECT_EQ(clicks->calls, std::vector<std::string>{});
    }
  }
}

TEST_F(ComputerOpsTest, AWithdrawnControlGrantStopsTypingAtOnce) {
  a->SyncGrants = true;
  std::optional<OpResult> r;
  std::thread typer([&] { r = Run("keys_type", {{"text", "hold"}, {"confirmed_secure", true}}); });
  clicks->typing.wait(false);
  a->SetGrants({"files", "screen_recording"}, false);
  typer.join();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().message(),
            "control of programs is switched off for this machine (access «accessibility»)");
  EXPECT_EQ(Refusal("keys_press", {{"combo", "a"}}),
            "control of programs is switched off for this machine (access «accessibility»)");
  EXPECT_EQ(clicks->calls, std::vector<std::string>{"type hold"});
}

TEST_F(ComputerOpsTest, ControlRequestsAreCheckedAndLogged) {
  struct Case {
    const char* op;
    Json req;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"pointer_click", {{"x", -1}, {"y", 1}}, "x is out of range"},
           {"pointer_click", {{"x", "5"}, {"y", 1}}, "x is required: a number"},
           {"pointer_click", {{"x", 1}}, "y is required: a number"},
           {"pointer_click", {{"x", 1e308}, {"y", 1}}, "x is out of range"},
           // The reader takes 1,000,000; the screen then has no such point.
           {"pointer_click", {{"x", 1000000}, {"y", 1}}, "координаты за пределами экрана: 1000000, 1"},
           {"pointer_scroll", {{"x", 1}, {"y", 1}, {"dy", 0}}, "dy: от -100 до 100 строк, не 0"},
           {"pointer_scroll", {{"x", 1}, {"y", 1}, {"dy", -3.7}}, "answered {\"done\":true}"},
           {"keys_type", {{"text", 5}}, "text must be a string"},
           {"keys_type", {{"text", "pw"}}, "answered {\"secure\":true,\"done\":false}"},
           {"keys_type", {{"text", "pw"}, {"confirmed_secure", true}}, "answered {\"done\":true}"},
           {"keys_press", {{"combo", nullptr}}, "combo must be a string"},
           {"keys_press", {{"combo", "f13"}}, "combo \"f13\": неизвестная клавиша \"f13\""},
           {"keys_press", {{"combo", "Ctrl+A"}}, "answered {\"done\":true}"},
           {"ui_tree", Json::object(),
            "не поддерживается на этой системе: дерево элементов окна (ui_tree) есть на macOS и "
            "Windows; на этой системе смотри снимок экрана"},
           {"ui_hit", {{"x", 1}, {"y", 1}},
            "не поддерживается на этой системе: дерево элементов окна (ui_tree) есть на macOS и "
            "Windows; на этой системе смотри снимок экрана"},
       }) {
    EXPECT_EQ(Refusal(c.op, c.req), c.want) << c.op << " " << c.req.dump();
  }
  EXPECT_EQ(clicks->calls, (std::vector<std::string>{"scroll -3", "type pw", "press ctrl+a"}));
}

}  // namespace
}  // namespace agent
