#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "internal/util/base64.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/json.h"
#include "internal/util/strings.h"

namespace util {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "wss://host", "\"wss://host\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named escapes", "\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"other controls", std::string("\x01\x1f\x7f", 3), "\"\\x01\\x1f\\x7f\""},
      {"nul", std::string("a\0b", 3), "\"a\\x00b\""},
      {"cyrillic kept", "сервер", "\"сервер\""},
      {"emoji kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"invalid byte",
       "\xff"
       "a",
       "\"\\xffa\""},
      {"truncated sequence", "\xd0", "\"\\xd0\""},
      {"no-break space",
       "a\xC2\xA0"
       "b",
       "\"a\\u00a0b\""},
      {"zero width space", "\xE2\x80\x8B", "\"\\u200b\""},
      {"C1 control", "\xC2\x85", "\"\\u0085\""},
      {"private use plane", "\xF3\xB0\x80\x80", "\"\\U000f0000\""},
      {"surrogate bytes", "\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.name;
}

TEST(Format, VerbsAndMismatches) {
  const Error err("boom", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(Format("%s=%d %v %v", "a", 42, true, err), "a=42 true boom");
  EXPECT_EQ(Format("got %q", " x\n"), "got \" x\\n\"");
  EXPECT_EQ(Format("%.3s|%.2q", "абвгд", "xyz"), "абв|\"xy\"");
  EXPECT_EQ(Format("100%% %d", -7), "100% -7");
  EXPECT_EQ(Format("%d", "abc"), "%!d(string=abc)");
  EXPECT_EQ(Format("%s", 5), "%!s(int=5)");
  EXPECT_EQ(Format("%s %s", "a"), "a %!s(MISSING)");
  EXPECT_EQ(Format("%s", "a", 1), "a%!(EXTRA int=1)");
  EXPECT_EQ(Format("%w", "x"), "%!w(string=x)");
}

TEST(Format, ErrorfKeepsTheWrappedCode) {
  const Error inner("open x: no such file or directory",
                    std::make_error_code(std::errc::no_such_file_or_directory));
  const Error outer = Errorf("%s: %w", "/cfg", inner);
  EXPECT_EQ(outer.message(), "/cfg: open x: no such file or directory");
  EXPECT_TRUE(outer.Is(std::errc::no_such_file_or_directory));
  // %v prints the message but does not wrap.
  EXPECT_FALSE(Errorf("%v", inner).Is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(SysError("open", "/x", ENOENT).message(), "open /x: no such file or directory");
}

TEST(Strings, TrimLowerFold) {
  EXPECT_EQ(TrimSpace(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(ToLower("ABC ÀÉ Привет ЁЖ ΣΩ \xff"), "abc àé привет ёж σω \xff");
  EXPECT_TRUE(EqualFold("Slots_Quick", "slots_quick"));
  EXPECT_TRUE(
      EqualFold("\xC5\xBF"
                "erver",
                "server"));  // long s
  EXPECT_TRUE(
      EqualFold("\xE2\x84\xAA"
                "ey",
                "key"));  // Kelvin sign
  EXPECT_FALSE(EqualFold("server", "servers"));
}

TEST(FilePath, CleanJoinDirBase) {
  struct Case {
    const char* in;
    const char* clean;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b/./c/", "a/b/c"},
      {"/../x", "/x"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"/a/b/../../..", "/"},
      {"./", "."},
      {"a/b/..", "a"},
      {"//x//", "/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.clean) << c.in;
  EXPECT_EQ(JoinPath({"/home/u", "", ".config/x"}), "/home/u/.config/x");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(Dir("/a/b/c"), "/a/b");
  EXPECT_EQ(Dir("token"), ".");
  EXPECT_EQ(Dir("/x"), "/");
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base("/"), "/");
}

TEST(JSON, NestingHasALimit) {
  const auto nested = [](int depth, char open = '[', char close = ']') {
    return std::string(static_cast<size_t>(depth), open) +
           std::string(static_cast<size_t>(depth), close);
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"at the limit", nested(kMaxJSONDepth), true},
      {"one deeper", nested(kMaxJSONDepth + 1), false},
      {"100,000 arrays", nested(100000), false},
      {"objects count too", std::string(300, '{') + std::string(300, '}'), false},
      {"mixed", "{\"a\":" + nested(kMaxJSONDepth - 1) + "}", true},
      {"brackets in a string", "[\"" + std::string(1000, '[') + "\\\"[\"]", true},
      {"escaped quote then brackets", R"(["\\",[[[]]]])", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = ParseJSON(c.text);
    EXPECT_EQ(v.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(v.error().message(), "json: nested deeper than 256 levels");
    } else {
      EXPECT_EQ(CompactJSON(*v).size(), c.text.size());  // dumps back without trouble
    }
  }
  EXPECT_EQ(JSONDepth(R"({"a":[1,{"b":[]}]})"), 4);
  EXPECT_EQ(JSONDepth("\"[[[\""), 0);
}

TEST(Base64, FourEncodings) {
  const std::string bytes = "\xfb\xff\x01";
  EXPECT_EQ(Base64Encode(bytes, B64::kStd), "+/8B");
  EXPECT_EQ(Base64Encode(bytes, B64::kURL), "-_8B");
  EXPECT_EQ(Base64Encode("ab", B64::kStd), "YWI=");
  EXPECT_EQ(Base64Encode("ab", B64::kRawURL), "YWI");
  EXPECT_EQ(Base64Decode("YWI=", B64::kStd), "ab");
  EXPECT_EQ(Base64Decode("YWI", B64::kRawStd), "ab");
  EXPECT_EQ(Base64Decode("YW\r\nI=", B64::kURL), "ab");
  EXPECT_FALSE(Base64Decode("YWI", B64::kStd));      // padding missing
  EXPECT_FALSE(Base64Decode("YWI=", B64::kRawURL));  // padding where none belongs
  EXPECT_FALSE(Base64Decode("+/8B", B64::kURL));     // other alphabet
  EXPECT_FALSE(Base64Decode("Y", B64::kRawStd));
  EXPECT_FALSE(Base64Decode("Y===", B64::kStd));
  EXPECT_FALSE(Base64Decode("YQ==YQ==", B64::kStd));
}

// Long inputs take the vector path: every length around its block sizes
// agrees with OpenSSL, and a bad or skipped character anywhere in a block
// is handled as in a short text.
TEST(Base64, LongTextsAgreeWithOpenSSL) {
  std::string bytes(3000, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  for (size_t n = 0; n <= 200; ++n) {
    const std::string_view in(bytes.data(), n);
    std::string want(4 * ((n + 2) / 3) + 1, '\0');
    want.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()),
                        reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(n))));
    ASSERT_EQ(Base64Encode(in, B64::kStd), want) << n;
    std::string url = want;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    ASSERT_EQ(Base64Encode(in, B64::kURL), url) << n;
    ASSERT_EQ(Base64Decode(want, B64::kStd), in) << n;
    ASSERT_EQ(Base64Decode(url, B64::kURL), in) << n;
  }
  const std::string text = Base64Encode(bytes, B64::kStd);
  EXPECT_EQ(Base64Decode(text, B64::kStd), bytes);
  for (size_t at : {0, 5, 15, 16, 31, 100, 3990}) {
    for (const char bad : {'=', '-', '\x80', ' ', '\0'}) {
      std::string broken = text;
      broken[at] = bad;
      EXPECT_FALSE(Base64Decode(broken, B64::kStd)) << at << " " << int(bad);
    }
    std::string lines = text;
    lines.insert(at, "\r\n");
    EXPECT_EQ(Base64Decode(lines, B64::kStd), bytes) << at;
  }
}

}  // namespace
}  // namespace util
