#include "core/json.h"

#include <gtest/gtest.h>

#include "core/json_kinds.h"

namespace {

std::string nested(int depth, const char* open = "[", const char* close = "]") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

}  // namespace

TEST(JsonParse, RefusesNestingBeyondTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const std::string deepObjects = [] {
    std::string s;
    for (int i = 0; i <= kJsonMaxDepth; ++i) s += "{\"k\":";
    s += "1";
    for (int i = 0; i <= kJsonMaxDepth; ++i) s += "}";
    return s;
  }();
  const std::string quoted = "[\"" + std::string(100000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
  for (const Case& c : {
           Case{"at the limit", nested(kJsonMaxDepth), true},
           Case{"one beyond", nested(kJsonMaxDepth + 1), false},
           Case{"a hundred thousand", nested(100000), false},
           Case{"objects beyond", deepObjects, false},
           Case{"brackets in a string", quoted, true},
           Case{"siblings do not add up", "[" + nested(200) + "," + nested(200) + "]", true},
           Case{"unbalanced closers", "]]]]" + nested(kJsonMaxDepth + 1), false},
       }) {
    EXPECT_EQ(!jsonParseOrDiscarded(c.text).is_discarded(), c.ok) << c.name;
    if (c.ok)
      EXPECT_NO_THROW(jsonParse(c.text)) << c.name;
    else
      EXPECT_THROW(jsonParse(c.text), JsonFormatError) << c.name;
  }
}

TEST(JsonParse, KeepsOrderAndNumberForms) {
  const Json j = jsonParse(QByteArray(R"({"b":2.0,"a":1})"));
  EXPECT_EQ(j.dump(), R"({"b":2.0,"a":1})");
  EXPECT_THROW(jsonParse(std::string("{\"a\":")), JsonFormatError);
  EXPECT_TRUE(jsonParseOrDiscarded(std::string("nope")).is_discarded());
  EXPECT_TRUE(jsonParseOrDiscarded(std::string(R"({"h":1e999})")).is_discarded());
  // A string that ends in a lone backslash stops the scan at the end.
  EXPECT_TRUE(jsonParseOrDiscarded(std::string("\"\\")).is_discarded());
}

namespace {

std::string reference(const std::string& text) {
  if (jsonTooDeepAt(text.data(), text.data() + text.size()) >= 0) return "error";
  try {
    return jsonWithKinds(Json::parse(text));
  } catch (const Json::exception&) {
    return "error";
  }
}

std::string ours(const std::string& text) {
  const Json lenient = jsonParseOrDiscarded(text);
  try {
    const std::string got = jsonWithKinds(jsonParse(text));
    return lenient.is_discarded() || jsonWithKinds(lenient) != got ? "the two forms differ" : got;
  } catch (const JsonFormatError&) {
    return lenient.is_discarded() ? "error" : "the two forms differ";
  }
}

}  // namespace

TEST(JsonParse, GivesWhatNlohmannGivesForEveryForm) {
  const std::string deep = nested(kJsonMaxDepth);
  for (const std::string& text : std::initializer_list<std::string>{
           // Shapes and space.
           R"({"ok":true,"items":[1,2,3],"title":"Привет"})", " \t\r\n[ {} , [ ] , null ] \n", "{}",
           "[]", "\"\"", "true", "false", "null", deep, "[" + deep + "]", "", "  ", "\xEF\xBB\xBF{}",
           // Keys: order, and a repeated key keeps its place and takes the last value.
           R"({"b":1,"a":2,"b":{"x":[3]}})", R"({"a":{"x":1},"a":[2]})", R"({"":0})",
           // Strings: escapes, surrogates, UTF-8 and control characters.
           R"(["\"\\\/\b\f\n\r\t"])", R"(["\u0041\u00e9\u044f\u20ac\u0000"])", R"(["\ud83d\ude00"])",
           R"(["\ud83d"])", R"(["\ude00"])", R"(["\ud83d\u0041"])", R"(["\u12"])", R"(["\x"])",
           "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]", "[\"\xC0\x80\"]", "[\"\xED\xA0\x80\"]",
           "[\"\xF4\x90\x80\x80\"]", "[\"\xE2\x82\"]", "[\"\x80\"]", "[\"a\x01\"]", "[\"a\x7F\"]",
           "[\"open", "\"\\",
           // Numbers: kinds, limits and forms JSON does not have.
           "[0,-0,1,-1,0.5,-0.0,1e5,1E+5,-1.5e-3,2.50,1e-400]", "18446744073709551615",
           "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1e999",
           "0.1", "123456789012345678901234567890", "01", "1.", ".5", "-", "1e", "1e+", "+1",
           "-01", "0x10", "1.5e3.2",
           // Broken structure.
           "[1,]", "[,1]", "{,}", R"({"a" 1})", R"({"a":1,})", R"({a:1})", "[1 2]", "1 2", "[1",
           "{\"a\":1", "tru", "nul", "truex", "[true false]", "]", "}"}) {
    EXPECT_EQ(ours(text), reference(text)) << text.substr(0, 80);
  }
}
