#include "internal/computer/computer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using computer::Combo;
using computer::Context;

struct ComboCase {
  const char* text;
  const char* want;  // the combination's text form, or the error
  bool ok;
};

TEST(ComputerCombo, ParsesAliasesInAFixedOrderAndRefusesWhatIsNoKey) {
  const std::string c41 = "ctrl+alt+shift+cmd+control+option+shift+a";
  ASSERT_EQ(c41.size(), 41u);
  for (const ComboCase& c : std::initializer_list<ComboCase>{
           {"Ctrl+Shift+T", "ctrl+shift+t", true},
           {"shift+ctrl+t", "ctrl+shift+t", true},
           {"  cmd+ctrl+a ", "cmd+ctrl+a", true},
           {"win+command+a", "cmd+a", true},
           {"option+opt+control+meta+super+x", "cmd+ctrl+alt+x", true},
           {"+", "+", true},
           {"ctrl++", "ctrl++", true},
           {"ctrl+", "combo \"ctrl+\": пустая часть", false},
           {"ctrl", "combo \"ctrl\": нужна клавиша после модификаторов", false},
           {"ctrl+shift", "combo \"ctrl+shift\": нужна клавиша после модификаторов", false},
           {"a+b", "combo \"a+b\": \"a\" — не модификатор (cmd, ctrl, alt, shift)", false},
           {"f12", "f12", true},
           {"f01", "f01", true},
           {"f", "f", true},
           {"f0", "combo \"f0\": неизвестная клавиша \"f0\"", false},
           {"f13", "combo \"f13\": неизвестная клавиша \"f13\"", false},
           {"f123", "combo \"f123\": неизвестная клавиша \"f123\"", false},
           {"delete", "backspace", true},
           {"del", "forwarddelete", true},
           {"Return", "enter", true},
           {"alt+я", "combo \"alt+я\": неизвестная клавиша \"я\"", false},
           {"", "combo: пусто или слишком длинно", false},
           {"   ", "combo: пусто или слишком длинно", false},
           {"ctrl+\x01", "ctrl+\x01", true},
       }) {
    auto r = computer::ParseCombo(c.text);
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(r ? r->String() : r.error().message(), c.want) << c.text;
  }
  EXPECT_EQ(computer::ParseCombo(c41).error().message(), "combo: пусто или слишком длинно");
  EXPECT_EQ(computer::ParseCombo(" ctrl+alt+shift+cmd+control+option+meta+a ")->String(),
            "cmd+ctrl+alt+shift+a");
  // A NUL and 40 bytes of UTF-8 are refused, never read past.
  EXPECT_FALSE(computer::ParseCombo(std::string("ctrl+a\0b", 8)));
  std::string cyr;
  while (cyr.size() < 40) cyr += "ж";
  EXPECT_FALSE(computer::ParseCombo(cyr));
}

TEST(ComputerPoints, MapsShotPixelsToTheScreen) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y, sw, sh, w, h;
    const char* err;  // nullptr: maps to rx, ry
    double rx, ry;
  };
  for (const Case& c : std::initializer_list<Case>{
           {640, 400, 1280, 800, 2560, 1600, nullptr, 1280, 800},
           {1280, 10, 1280, 800, 2560, 1600, "координаты 1280, 10 за пределами снимка 1280×800", 0, 0},
           {0, 0, 1280, 800, 2560, 1600, nullptr, 0, 0},
           {100, 100, 0, 0, 1920, 1080, nullptr, 100, 100},
           {1920, 5, 0, 0, 1920, 1080, "координаты за пределами экрана: 1920, 5", 0, 0},
           {-1, 5, 1280, 800, 2560, 1600, "координаты за пределами экрана: -1, 5", 0, 0},
           {10, 20, 100, 100, 0, 0, nullptr, 10, 20},
           {nan, 5, 1280, 800, 2560, 1600, "координаты не числа", 0, 0},
           {1e308, 1e308, 1e308, 800, 2560, 1600, "координаты не числа", 0, 0},
       }) {
    auto p = computer::ToPoints(c.x, c.y, c.sw, c.sh, c.w, c.h);
    if (c.err) {
      ASSERT_FALSE(p) << c.x;
      EXPECT_EQ(p.error().message(), c.err);
    } else {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_DOUBLE_EQ(p->X, c.rx);
      EXPECT_DOUBLE_EQ(p->Y, c.ry);
    }
  }
}

// A driver that records its calls and answers what the test says.
struct FakeDriver : computer::Driver {
  std::vector<std::string> calls;
  computer::Size size{2560, 1600};
  bool trusted = true;
  util::Result<bool> secure = false;
  computer::Tree tree;
  int treeMax = 0;

  util::Result<void> Click(const Context&, double x, double y, const std::string& b, bool twice) override {
    calls.push_back("click " + std::to_string(int(x)) + "," + std::to_string(int(y)) + " " + b +
                    (twice ? " twice" : ""));
    return util::Ok();
  }
  util::Result<bool> FocusSecure(const Context&) override {
    calls.push_back("focus");
    return secure;
  }
  util::Result<void> Press(const Context&, const Combo& c) override {
    calls.push_back("press " + c.String());
    return util::Ok();
  }
  util::Result<computer::Size> Screen(const Context&) override {
    calls.push_back("screen");
    return size;
  }
  util::Result<void> Scroll(const Context&, double x, double y, int dy) override {
    calls.push_back("scroll " + std::to_string(int(x)) + "," + std::to_string(int(y)) + " " +
                    std::to_string(dy));
    return util::Ok();
  }
  util::Result<computer::Tree> ReadTree(const Context&, int max) override {
    treeMax = max;
    return tree;
  }
  bool Trusted() override { return trusted; }
  util::Result<void> Type(const Context&, const std::string& text) override {
    calls.push_back("type " + std::to_string(text.size()));
    return util::Ok();
  }
};

TEST(ComputerService, ChecksEveryRequestBeforeTheDriverActs) {
  const Context ctx;
  computer::Service none(nullptr);
  EXPECT_EQ(none.Press(ctx, "a").error().message(), "не поддерживается на этой системе: нет драйвера");
  EXPECT_TRUE(none.Press(ctx, "a").error().Is(computer::Errc::unsupported));

  FakeDriver drv;
  computer::Service svc(&drv);
  drv.trusted = false;
  EXPECT_TRUE(svc.Click(ctx, "", false, 1, 1, 0, 0).error().Is(computer::Errc::accessibility));
  drv.trusted = true;
  EXPECT_TRUE(drv.calls.empty());

  ASSERT_TRUE(svc.Click(ctx, " Right ", true, 640, 400, 1280, 800));
  ASSERT_TRUE(svc.Click(ctx, "", false, 5, 5, 0, 0));
  EXPECT_EQ(svc.Click(ctx, "back", false, 5, 5, 0, 0).error().message(), "button: left, right или middle");
  EXPECT_EQ(svc.Click(ctx, "", false, std::nan(""), 5, 0, 0).error().message(), "координаты не числа");
  EXPECT_EQ(drv.calls, (std::vector<std::string>{"screen", "click 1280,800 right twice", "screen",
                                                 "click 5,5 left"}));

  // Wheel amounts are refused before the screen is asked.
  drv.calls.clear();
  for (const int dy : {0, 101, -101}) {
    EXPECT_EQ(svc.Scroll(ctx, dy, 1, 1, 0, 0).error().message(), "dy: от -100 до 100 строк, не 0");
  }
  EXPECT_TRUE(drv.calls.empty());
  ASSERT_TRUE(svc.Scroll(ctx, -100, 1, 1, 0, 0));
  ASSERT_TRUE(svc.Scroll(ctx, 100, 1, 1, 0, 0));
  EXPECT_EQ(drv.calls.back(), "scroll 1,1 100");

  drv.calls.clear();
  ASSERT_TRUE(svc.Press(ctx, "Shift+Ctrl+T"));
  EXPECT_EQ(svc.Press(ctx, "ctrl").error().message(),
            "combo \"ctrl\": нужна клавиша после модификаторов");
  EXPECT_EQ(drv.calls, (std::vector<std::string>{"press ctrl+shift+t"}));
}

TEST(ComputerService, TypeCountsCodePointsAndStopsAtAPasswordField) {
  const Context ctx;
  FakeDriver drv;
  computer::Service svc(&drv);
  std::string astral;
  for (int i = 0; i < 4000; ++i) astral += "😀";
  auto r = svc.Type(ctx, astral, false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(svc.Type(ctx, astral + "a", false).error().message(), "text: от 1 до 4000 знаков");
  EXPECT_EQ(svc.Type(ctx, "", false).error().message(), "text: от 1 до 4000 знаков");
  EXPECT_EQ(drv.calls, (std::vector<std::string>{"focus", "type 16000"}));

  struct Case {
    util::Result<bool> check;
    bool cancelled;
    bool typed;
    bool secure;
    const char* err;
  };
  for (const Case& c : std::initializer_list<Case>{
           {false, false, true, false, nullptr},
           {computer::Unsupported("проверка поля пароля"), false, true, false, nullptr},
           {true, false, false, true, nullptr},
           {computer::ErrAccessibility(), false, false, false, computer::kAccessibility.data()},
           {computer::ErrAutomation(), false, false, false, computer::kAutomation.data()},
           {util::Error("boom"), true, false, false, "boom"},
           {util::Error("boom"), false, false, true, nullptr},
       }) {
    drv.calls.clear();
    drv.secure = c.check;
    std::stop_source stop;
    Context run;
    if (c.cancelled) {
      stop.request_stop();
      run.Stop = stop.get_token();
    }
    auto got = svc.Type(run, "hi", false);
    if (c.err) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.err);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.secure);
    }
    EXPECT_EQ(drv.calls.back() == "type 2", c.typed);
  }
  // Confirmed: no check at all.
  drv.calls.clear();
  drv.secure = true;
  ASSERT_TRUE(svc.Type(ctx, "hi", true));
  EXPECT_EQ(drv.calls, (std::vector<std::string>{"type 2"}));
}

computer::Element El(const char* title, double x, double y, double w, double h) {
  computer::Element e;
  e.Role = "Button";
  e.Title = title;
  e.X = x, e.Y = y, e.W = w, e.H = h;
  return e;
}

TEST(ComputerService, TheTreeIsCutAndHitNamesTheSmallestTitledElement) {
  const Context ctx;
  FakeDriver drv;
  computer::Service svc(&drv);
  for (int i = 0; i < 350; ++i) {
    computer::Element e = El("b", i, 0, 1, 1);
    e.Secure = i % 2 == 0;
    e.Value = "pw";
    drv.tree.Elements.push_back(e);
  }
  auto t = svc.Tree(ctx, 1000);
  ASSERT_TRUE(t);
  EXPECT_EQ(drv.treeMax, 300);
  EXPECT_EQ(t->Elements.size(), 300u);
  EXPECT_TRUE(t->Truncated);
  EXPECT_EQ(t->Elements[0].Value, "");
  EXPECT_EQ(t->Elements[1].Value, "pw");
  ASSERT_TRUE(svc.Tree(ctx, 0));
  EXPECT_EQ(drv.treeMax, 120);

  // Screen 2560×1600, shot 1280×800: the shot's (50, 50) is the screen's (100, 100).
  drv.tree.Elements = {El("Диалог", 0, 0, 500, 500), El("  OK  ", 90, 90, 20, 20),
                       El("", 95, 95, 5, 5), El("Same", 80, 80, 40, 30), El("Later", 80, 90, 40, 30),
                       El("Flat", 99, 99, 0, 10)};
  EXPECT_EQ(*svc.Hit(ctx, 50, 50, 1280, 800), "OK");
  drv.tree.Elements = {El("Earlier", 90, 90, 20, 20), El("Later", 100, 100, 20, 20)};
  EXPECT_EQ(*svc.Hit(ctx, 50, 50, 1280, 800), "Later");  // edges count
  EXPECT_EQ(*svc.Hit(ctx, 600, 600, 1280, 800), "");
  EXPECT_EQ(svc.Hit(ctx, 1280, 1, 1280, 800).error().message(),
            "координаты 1280, 1 за пределами снимка 1280×800");
}

}  // namespace
