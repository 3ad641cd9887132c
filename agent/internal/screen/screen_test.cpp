#include "internal/screen/screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "internal/proc/proc.h"
#include "internal/testutil/temp_dir.h"
#include "internal/testutil/xvfb.h"

namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Opaque noise: it hardly compresses, so sizes follow the pixel count.
screen::Image Noise(int w, int h, uint32_t seed = 7) {
  screen::Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  std::mt19937 gen(seed);
  for (size_t i = 0; i < img.Pix.size(); ++i) img.Pix[i] = (i % 4 == 3) ? 255 : gen() & 0xff;
  return img;
}

// Smooth shapes and a few edges: what a desktop looks like to a box filter.
screen::Image Desk(int w, int h) {
  screen::Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.Pix[(static_cast<size_t>(y) * w + x) * 4];
      const bool button = (x / 120) % 3 == 1 && (y / 80) % 4 == 2;
      p[0] = button ? 30 : static_cast<uint8_t>(x * 255 / w);
      p[1] = button ? 144 : static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>(((x / 7) ^ (y / 5)) & 0xff);
      p[3] = 255;
    }
  }
  return img;
}

std::string Png(const screen::Image& img, int level = 0) {
  auto png = screen::Encode(img, level);
  EXPECT_TRUE(png) << png.error().message();
  return png ? *png : std::string();
}

std::pair<int, int> SizeOf(const std::string& png) {
  auto img = screen::Decode(png);
  return img ? std::pair{img->W, img->H} : std::pair{0, 0};
}

TEST(Screen, FitTriesEachWidthInTurnAndStopsAtTheFirstThatFits) {
  const std::string capture = Png(Noise(1920, 1080));
  // Each width's own size as the limit: the widths above it stay too large.
  for (const auto& [w, h] : {std::pair{1600, 900}, {1280, 720}, {1024, 576}, {800, 450}}) {
    const std::string expected = *screen::Encode(screen::Shrink(*screen::Decode(capture), w, h), 9);
    auto fitted = screen::Fit(capture, expected.size());
    ASSERT_TRUE(fitted) << w << ": " << fitted.error().message();
    EXPECT_EQ(*fitted, expected) << w;
    if (w == 800) {
      auto over = screen::Fit(capture, expected.size() - 1);
      ASSERT_FALSE(over);
      EXPECT_EQ(over.error().message(), screen::kTooLarge);
    }
  }
  // Exactly the limit: the bytes unchanged.
  auto same = screen::Fit(capture, capture.size());
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, capture);
}

TEST(Screen, FitSkipsWidthsNotBelowThePicturesAndKeepsAHeightOfOne) {
  EXPECT_EQ(SizeOf(*screen::Fit(Png(Noise(1500, 1000)), 4'000'000)), (std::pair{1280, 853}));
  EXPECT_EQ(SizeOf(*screen::Fit(Png(Noise(3000, 1)), 6000)), (std::pair{1600, 1}));
  auto narrow = screen::Fit(Png(Noise(700, 500)), 1000);
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().message(), screen::kTooLarge);
}

TEST(Screen, FitRefusesWhatIsNoPicture) {
  const std::string good = Png(Noise(900, 20));
  for (const std::string& bad :
       {std::string("not a png at all"), good.substr(0, good.size() / 2),
        good.substr(0, 8) + std::string(200, '\0')}) {
    auto r = screen::Fit(bad, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("png: ")) << r.error().message();
  }
}

TEST(Screen, ShrinkAveragesPremultipliedBlocks) {
  // Red and clear side by side: half-covered red, not a darkened one.
  screen::Image img{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
  EXPECT_EQ(screen::Shrink(img, 1, 1).Pix, (std::vector<uint8_t>{255, 0, 0, 127}));
  // 3 columns to 2: blocks [0,1) and [1,3).
  screen::Image row{3, 1, {0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255}};
  EXPECT_EQ(screen::Shrink(row, 2, 1).Pix,
            (std::vector<uint8_t>{0, 0, 0, 255, 150, 150, 150, 255}));
  // Growing repeats source pixels rather than reading past the edge.
  screen::Image one{1, 1, {9, 8, 7, 255}};
  EXPECT_EQ(screen::Shrink(one, 2, 2).Pix, (std::vector<uint8_t>{9, 8, 7, 255, 9, 8, 7, 255,
                                                                  9, 8, 7, 255, 9, 8, 7, 255}));
}

TEST(Screen, ShrinkAgreesWithImageMagicksBoxFilter) {
  if (!Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  testutil::TempDir tmp;
  const screen::Image desk = Desk(2560, 1440);
  std::ofstream(tmp / "in.png", std::ios::binary) << Png(desk, 1);
  ASSERT_EQ(std::system(("convert " + (tmp / "in.png") + " -filter Box -resize 1600x900 " +
                         (tmp / "im.png"))
                            .c_str()),
            0);
  auto theirs = screen::Decode(ReadAll(tmp / "im.png"));
  ASSERT_TRUE(theirs);
  const screen::Image ours = screen::Shrink(desk, 1600, 900);
  ASSERT_EQ(theirs->W, 1600);
  ASSERT_EQ(theirs->H, 900);
  double diff = 0;
  for (size_t i = 0; i < ours.Pix.size(); ++i) diff += std::abs(ours.Pix[i] - theirs->Pix[i]);
  EXPECT_LT(diff / ours.Pix.size(), 2.0);
}

TEST(Screen, TakeTriesEachCommandAndNeverTakesAStaleFile) {
  testutil::TempDir tmp;
  const std::string shot = tmp / "screen.png";
  const info::EnvList env = info::Environ();
  std::ofstream(shot) << "an earlier capture";
  auto r = screen::TakeWith(shot, env,
                            {{"sh", "-c", "exit 0"},
                             {"sh", "-c", "echo denied >&2; exit 3"},
                             {"sh", "-c", ": > \"$VELMORA_SHOT\""},
                             {"sleep", "60"}},
                            300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "screenshot failed: sh: <nil> ; sh: exit status 3 denied; sh: <nil> ; sleep: timed out "
            "after 300ms ");
  EXPECT_FALSE(std::filesystem::exists(shot));

  // The path reaches the command only through VELMORA_SHOT.
  const std::string odd = tmp / "a $(id) `b`.png";
  ASSERT_TRUE(screen::TakeWith(odd, env,
                               {{"sh", "-c", "exit 1"}, {"sh", "-c", "printf png > \"$VELMORA_SHOT\""}},
                               5s));
  EXPECT_EQ(ReadAll(odd), "png");
}

TEST(Screen, TheLinuxCaptureOfAnXServerIsAWholePng) {
  for (const char* tool : {"Xvfb", "import", "pngcheck", "identify"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testutil::Xvfb x("1280x800x24");
  ASSERT_TRUE(x.ok());
  testutil::TempDir tmp;
  const std::string shot = tmp / "screen.png";
  ASSERT_TRUE(screen::Take(shot, x.Env()));
  const std::string png = ReadAll(shot);
  EXPECT_EQ(SizeOf(png), (std::pair{1280, 800}));
  // An empty screen compresses far below any limit: the shrunk copy Fit
  // would send is made here.
  auto fitted = screen::Encode(screen::Shrink(*screen::Decode(png), 1024, 640), 9);
  ASSERT_TRUE(fitted) << fitted.error().message();
  const std::string small = tmp / "fitted.png";
  std::ofstream(small, std::ios::binary) << *fitted;
  for (const std::string& file : {shot, small}) {
    EXPECT_EQ(proc::Output({"pngcheck", "-q", file}).first, 0) << file;
    EXPECT_EQ(proc::Output({"identify", file}).first, 0) << file;
  }
  EXPECT_EQ(SizeOf(*fitted), (std::pair{1024, 640}));
  std::filesystem::create_directories(VELMORA_ARTIFACTS_DIR);
  std::filesystem::copy_file(shot, std::string(VELMORA_ARTIFACTS_DIR) + "/screen-capture.png",
                             std::filesystem::copy_options::overwrite_existing);

  // scrot stands in when ImageMagick is missing.
  if (Have("scrot")) {
    ASSERT_TRUE(screen::TakeWith(shot, x.Env(), {{"sh", "-c", "exit 1"}, screen::Tools("linux")[1]}, 30s));
    EXPECT_EQ(SizeOf(ReadAll(shot)), (std::pair{1280, 800}));
  }
}

TEST(Screen, ParseSizeTakesTwoWholeNumbers) {
  struct Case {
    const char* text;
    bool ok;
    int w, h;
  };
  for (const Case& c : std::initializer_list<Case>{{"1920 1080\n", true, 1920, 1080},
                                                   {"  800\t600 ", true, 800, 600},
                                                   {"0 600", false, 0, 0},
                                                   {"1920", false, 0, 0},
                                                   {"1920 1080 1", false, 0, 0},
                                                   {"1920x1080", false, 0, 0},
                                                   {"1e3 5", false, 0, 0},
                                                   {"99999999999 5", false, 0, 0},
                                                   {"", false, 0, 0}}) {
    int w = 0, h = 0;
    EXPECT_EQ(screen::ParseSize(c.text, w, h), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::pair(w, h), std::pair(c.w, c.h)) << c.text;
    }
  }
}

TEST(Screen, TheOtherSystemsCaptureThroughTheVariableAlone) {
  const auto win = screen::Tools("windows");
  ASSERT_EQ(win.size(), 1u);
  EXPECT_EQ(win[0][0], "powershell.exe");
  const auto mac = screen::Tools("darwin");
  ASSERT_EQ(mac.size(), 1u);
  EXPECT_NE(mac[0][2].find("\"$VELMORA_SHOT\""), std::string::npos);
}

}  // namespace
