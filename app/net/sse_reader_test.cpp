#include "net/sse_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace {

// A record as text: name and compact JSON, "-" for no data.
using Rec = std::pair<std::string, std::string>;

struct Outcome {
  std::vector<Rec> records;
  std::string error;  // "", "format" (FormatError) or "json" (JsonFormatError)
};

// Feeds `body` cut at the given ascending offsets, then ends it.
Outcome frame(const std::string& body, const std::vector<std::size_t>& cuts = {},
              qsizetype maxBlock = net::SseFramer::kMaxBlock) {
  Outcome out;
  net::SseFramer framer(
      [&](QString&& name, std::optional<Json>&& data) {
        out.records.emplace_back(name.toStdString(), data ? data->dump() : "-");
      },
      maxBlock);
  try {
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      framer.feed(QByteArrayView(body.data() + at, qsizetype(cut - at)));
      at = cut;
    }
    framer.feed(QByteArrayView(body.data() + at, qsizetype(body.size() - at)));
    framer.finish();
  } catch (const FormatError&) {
    out.error = "format";
  } catch (const JsonFormatError&) {
    out.error = "json";
  }
  return out;
}

std::vector<std::size_t> everyByte(const std::string& body) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < body.size(); ++i) cuts.push_back(i);
  return cuts;
}

// The body cut once at every position, into single bytes, and into random
// pieces: every way gives `want`.
void expectSplitInvariant(const std::string& body, const Outcome& want, const char* label) {
  auto check = [&](const std::vector<std::size_t>& cuts, const std::string& how) {
    const Outcome got = frame(body, cuts);
    EXPECT_EQ(got.records, want.records) << label << ", " << how;
    EXPECT_EQ(got.error, want.error) << label << ", " << how;
  };
  for (std::size_t i = 0; i <= body.size(); ++i) check({i}, "cut at " + std::to_string(i));
  check(everyByte(body), "single bytes");
  std::mt19937 rng(20240611);
  for (int round = 0; round < 100; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
      at += 1 + rng() % 9;
      if (at >= body.size()) break;
      cuts.push_back(at);
    }
    check(cuts, "random round " + std::to_string(round));
  }
}

}  // namespace

TEST(SseFramer, BlocksFrameByTheLineRules) {
  struct Case {
    const char* body;
    std::vector<Rec> want;
  };
  const Case cases[] = {
      {"event: delta\ndata: {\"t\":\"a\"}\n\n", {{"delta", R"({"t":"a"})"}}},
      {"data: 1\n\n", {{"message", "1"}}},
      {"data: [1,\ndata: 2]\n\n", {{"message", "[1,2]"}}},
      {"data:\ndata: 5\n\n", {{"message", "5"}}},
      {"data:7\n\n", {{"message", "7"}}},
      {"data:  \"x\"\n\n", {{"message", "\"x\""}}},  // one space goes, the next is JSON's
      {"data: null\n\n", {{"message", "null"}}},
      {"event:x\ndata: 1\n\n", {{"message", "1"}}},
      {"event: a\nevent: b\ndata: 1\n\n", {{"b", "1"}}},
      {"event: \ndata: 1\n\n", {{"", "1"}}},
      {"data: 1\nevent: late\n\n", {{"late", "1"}}},
      {": keep-alive\n\n", {{"ping", "-"}}},
      {":\n\n", {{"ping", "-"}}},
      {":\ndata: 3\n\n", {{"message", "3"}}},
      {"event: ping\n\n", {}},
      {"id: 7\n\n", {}},
      {"id: 7\nretry: 10\ndata: 2\n\n", {{"message", "2"}}},
      {"data: 1\n", {}},  // the body ends inside the block
      {"\n\n\n\ndata: 1\n\n\n", {{"message", "1"}}},
      {"data: 1\r\n\r\ndata: 2\r\n\r\n", {{"message", "1"}, {"message", "2"}}},
      {"event: x\ry\ndata: 1\n\n", {{"x\ry", "1"}}},  // a lone CR ends no line
      {"data: 1\r\rdata: 2\r\r", {}},
      {"data: 1\r\r\n\n", {{"message", "1"}}},  // CR, then the pair as LF
      {"event: \xc3\xa9t\xc3\xa9\ndata: \"\xf0\x9f\x99\x82\"\n\n",
       {{"\xc3\xa9t\xc3\xa9", "\"\xf0\x9f\x99\x82\""}}},
  };
  for (const Case& c : cases) {
    const Outcome got = frame(c.body);
    EXPECT_EQ(got.error, "") << c.body;
    EXPECT_EQ(got.records, c.want) << c.body;
  }
}

TEST(SseFramer, EveryByteSplitGivesTheSameRecords) {
  // Names, comments, ids, retry lines, multi-line data, multi-byte
  // characters of every length and a lone CR, written with LF and with CR LF.
  const std::vector<std::string> lines = {
      ": hello",
      "",
      "event: delta",
      "id: 1",
      "data: {\"t\":\"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x82\xac "
      "\xf0\x9f\x98\x80\"}",
      "",
      "retry: 5000",
      "data: [1,",
      "data:",
      "data: 2]",
      "",
      ":",
      "",
      "event: r\xe2\x80\x99\rs",
      "data:null",
      "",
      "id: only",
      "",
      "data: {\"last\":true}",
      "",
      "data: 9",  // never finished
  };
  const Outcome want{{{"ping", "-"},
                      {"delta",
                       "{\"t\":\"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x82\xac "
                       "\xf0\x9f\x98\x80\"}"},
                      {"message", "[1,2]"},
                      {"ping", "-"},
                      {"r\xe2\x80\x99\rs", "null"},
                      {"message", "{\"last\":true}"}},
                     ""};
  for (const char* end : {"\n", "\r\n"}) {
    std::string body;
    for (const std::string& l : lines) body += l + end;
    ASSERT_EQ(frame(body).records, want.records) << "whole, line end " << int(end[0]);
    expectSplitInvariant(body, want, end[0] == '\r' ? "CR LF" : "LF");
  }
}

TEST(SseFramer, MalformedTextFailsAfterTheRecordsBeforeIt) {
  struct Case {
    const char* label;
    std::string tail;
    const char* error;
  };
  const Case cases[] = {
      {"invalid JSON", "data: {\"a\":\n\n", "json"},
      {"two JSON values", "data: 1\ndata: 2\n\n", "json"},
      {"byte 0xFF", "data: \"\xff\"\n\n", "format"},
      {"overlong NUL", "data: \"\xc0\x80\"\n\n", "format"},
      {"overlong slash", "data: \"\xe0\x80\xaf\"\n\n", "format"},
      {"surrogate", "data: \"\xed\xa0\x80\"\n\n", "format"},
      {"past U+10FFFF", "data: \"\xf4\x90\x80\x80\"\n\n", "format"},
      {"stray continuation", "data: \"\x80\"\n\n", "format"},
      {"cut short before ASCII",
       "data: \"\xe2\x82"
       "A\"\n\n",
       "format"},
      {"cut short at the end", "data: \"\xf0\x9f\x98", "format"},
  };
  for (const Case& c : cases) {
    const std::string body = "data: \"before\"\n\n" + c.tail;
    const Outcome want{{{"message", "\"before\""}}, c.error};
    expectSplitInvariant(body, want, c.label);
  }
  // A character split between pieces is whole once both have come.
  EXPECT_EQ(frame("data: \"\xe2\x82\xac\"\n\n", {8, 9}).records,
            (std::vector<Rec>{{"message", "\"\xe2\x82\xac\""}}));
}

TEST(SseFramer, OversizedBlocksFailInsteadOfGrowing) {
  constexpr qsizetype kLimit = 64;
  const std::string atLimit = "data: \"" + std::string(kLimit - 8, 'a') + "\"";
  ASSERT_EQ(qsizetype(atLimit.size()), kLimit);
  EXPECT_EQ(frame(atLimit + "\n\n", {}, kLimit).records.size(), 1u)
      << "a block at the limit frames";

  const std::string longLine(1000, 'x');
  struct Case {
    const char* label;
    std::string body;
  };
  const Case cases[] = {
      {"finished block", "data: 1\n\ndata: \"" + longLine + "\"\n\n"},
      {"line that never ends", "data: 1\n\ndata: \"" + longLine},
      {"many short lines", "data: 1\n\n" +
                               [] {
                                 std::string s;
                                 for (int i = 0; i < 100; ++i) s += "id: 1\n";
                                 return s;
                               }()},
  };
  for (const Case& c : cases) {
    for (const auto& cuts : {std::vector<std::size_t>{}, everyByte(c.body)}) {
      const Outcome got = frame(c.body, cuts, kLimit);
      EXPECT_EQ(got.records, (std::vector<Rec>{{"message", "1"}})) << c.label;
      EXPECT_EQ(got.error, "format") << c.label << (cuts.empty() ? ", whole" : ", single bytes");
    }
  }
}
