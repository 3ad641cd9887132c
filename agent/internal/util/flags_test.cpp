#include "internal/util/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace util {
namespace {

struct Parsed {
  bool ok;
  FlagErrc code{};
  std::string server;
  int64_t slots = 0;
  bool json = false;
  std::vector<std::string> folders;
  std::vector<std::string> rest;
  std::string err;
};

Parsed ParseRun(std::vector<std::string> args) {
  FlagSet f("run");
  Parsed p;
  f.String("server", &p.server, "", "wss://host");
  f.Int("slots", &p.slots, 8, "");
  f.Bool("json", &p.json, false, "one line of JSON");
  f.Var(
      "folder",
      [&](std::string_view v) -> Result<void> {
        if (v.find('=') == std::string_view::npos) return Error("want alias=path");
        p.folders.emplace_back(v);
        return Ok();
      },
      [] { return std::string(); }, "ALIAS=PATH");
  std::ostringstream err;
  auto r = f.Parse(args, err);
  p.ok = r.ok();
  if (!r) p.code = static_cast<FlagErrc>(r.error().code().value());
  p.rest = f.Args();
  p.err = err.str();
  return p;
}

TEST(Flags, GoSyntax) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string server;
    int64_t slots;
    bool json;
    std::vector<std::string> rest;
  } cases[] = {
      {"one dash, next argument", {"-server", "wss://a"}, "wss://a", 8, false, {}},
      {"two dashes, equals", {"--server=wss://b"}, "wss://b", 8, false, {}},
      {"value with equals", {"-server", "a=b"}, "a=b", 8, false, {}},
      {"last one wins", {"-server=x", "--server", "y"}, "y", 8, false, {}},
      {"boolean alone", {"--json", "tail"}, "", 8, true, {"tail"}},
      {"boolean false", {"-json=false"}, "", 8, false, {}},
      {"boolean does not take the next word", {"-json", "false"}, "", 8, true, {"false"}},
      {"hex and underscores", {"-slots", "0x1_0"}, "", 16, false, {}},
      {"stops at a non-flag", {"x", "-json"}, "", 8, false, {"x", "-json"}},
      {"single dash is a non-flag", {"-", "-json"}, "", 8, false, {"-", "-json"}},
      {"double dash ends flags", {"--", "-json"}, "", 8, false, {"-json"}},
      {"negative integer", {"-slots=-3"}, "", -3, false, {}},
  };
  for (const Case& c : cases) {
    const Parsed p = ParseRun(c.args);
    ASSERT_TRUE(p.ok) << c.name << ": " << p.err;
    EXPECT_EQ(p.server, c.server) << c.name;
    EXPECT_EQ(p.slots, c.slots) << c.name;
    EXPECT_EQ(p.json, c.json) << c.name;
    EXPECT_EQ(p.rest, c.rest) << c.name;
  }
  EXPECT_EQ(ParseRun({"-folder", "a=/x", "--folder=b=/y"}).folders,
            (std::vector<std::string>{"a=/x", "b=/y"}));
}

TEST(Flags, RefusalsPrintTheComplaintAndTheFlags) {
  struct Case {
    std::vector<std::string> args;
    FlagErrc code;
    std::string first_line;  // empty: no complaint before the flag list
  } cases[] = {
      {{"-nope"}, FlagErrc::kBad, "flag provided but not defined: -nope"},
      {{"-server"}, FlagErrc::kBad, "flag needs an argument: -server"},
      {{"-slots", "many"}, FlagErrc::kBad, "invalid value \"many\" for flag -slots: parse error"},
      {{"-slots", "99999999999999999999"},
       FlagErrc::kBad,
       "invalid value \"99999999999999999999\" for flag -slots: value out of range"},
      {{"-slots", "1__0"}, FlagErrc::kBad, "invalid value \"1__0\" for flag -slots: parse error"},
      {{"-slots", "-"}, FlagErrc::kBad, "invalid value \"-\" for flag -slots: parse error"},
      {{"-slots=+"}, FlagErrc::kBad, "invalid value \"+\" for flag -slots: parse error"},
      {{"-json=maybe"}, FlagErrc::kBad, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"---x"}, FlagErrc::kBad, "bad flag syntax: ---x"},
      {{"-folder", "nothing"},
       FlagErrc::kBad,
       "invalid value \"nothing\" for flag -folder: want alias=path"},
      {{"-h"}, FlagErrc::kHelp, ""},
      {{"-help"}, FlagErrc::kHelp, ""},
      {{"--help"}, FlagErrc::kHelp, ""},
  };
  for (const Case& c : cases) {
    const Parsed p = ParseRun(c.args);
    ASSERT_FALSE(p.ok) << c.args[0];
    EXPECT_EQ(p.code, c.code) << c.args[0];
    const std::string usage = "velmora-agent run [flags]:\n";
    EXPECT_EQ(p.err.substr(0, p.err.find(usage)), c.first_line.empty() ? "" : c.first_line + "\n")
        << c.args[0];
    EXPECT_NE(p.err.find(usage), std::string::npos) << c.args[0];
  }
}

TEST(Flags, FlagListIsSortedWithDefaultsAndValueNames) {
  FlagSet f("run");
  std::string root, server;
  int64_t n = 0;
  bool json = false;
  f.String("server", &server, "", "wss://host");
  f.String("root", &root, "~/Velmora", "the folder `DIR`");
  f.Int("slots-quick", &n, 8, "");
  f.Bool("json", &json, false, "one line");
  std::ostringstream out;
  f.PrintUsage(out);
  EXPECT_EQ(out.str(),
            "velmora-agent run [flags]:\n"
            "  --json                      one line\n"
            "  --root DIR                  the folder DIR (default ~/Velmora)\n"
            "  --server TEXT               wss://host\n"
            "  --slots-quick N             (default 8)\n");
}

}  // namespace
}  // namespace util
