#include "core/json.h"

#include <gtest/gtest.h>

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
