#include "platform/window_frames.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace frames = platform::frames;

namespace {

QByteArray header(quint32 length) {
  QByteArray out(4, Qt::Uninitialized);
  qToBigEndian<quint32>(length, out.data());
  return out;
}

QByteArray raw(const QByteArray& body) { return header(quint32(body.size())) + body; }

}  // namespace

TEST(WindowFramesTest, DecodesWhatIsThereAndRefusesBrokenInput) {
  const QByteArray one = frames::encode(Json{{"kind", "welcome"}});
  const QByteArray two = frames::encode(Json{{"a", "тест"}});
  struct Case {
    const char* name;
    QByteArray bytes;
    std::size_t frames;
    qsizetype consumed;
    bool error;
  };
  const Case cases[] = {
      {"empty", {}, 0, 0, false},
      {"part of a header", one.left(3), 0, 0, false},
      {"part of a body", one.left(one.size() - 1), 0, 0, false},
      {"one", one, 1, one.size(), false},
      {"two and a part", one + two + one.left(5), 2, one.size() + two.size(), false},
      {"empty body", header(0), 0, 0, true},
      {"length near 2^32, before its body", header(0xFFFFFFF0u) + "{}", 0, 0, true},
      {"one over the cap", header(frames::kMaxFrame + 1), 0, 0, true},
      {"at the cap, body still coming", header(frames::kMaxFrame) + "{", 0, 0, false},
      {"not JSON", raw("hello"), 0, 0, true},
      {"JSON but not an object", raw("[1,2]"), 0, 0, true},
      {"two values", raw("{} {}"), 0, 0, true},
      {"bad UTF-8", raw("{\"a\":\"\xff\"}"), 0, 0, true},
      {"too deep", raw(QByteArray(300, '[') + QByteArray(300, ']')), 0, 0, true},
      {"good then broken", one + raw("nope"), 1, one.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const frames::Decoded d = frames::decode(c.bytes);
    EXPECT_EQ(d.frames.size(), c.frames);
    EXPECT_EQ(d.consumed, c.consumed);
    EXPECT_EQ(d.error.has_value(), c.error);
  }

  // A smaller cap and a frame limit.
  EXPECT_TRUE(frames::decode(two, quint32(two.size() - 5)).error);
  const frames::Decoded first = frames::decode(one + two, frames::kMaxFrame, 1);
  EXPECT_EQ(first.frames.size(), 1u);
  EXPECT_EQ(first.consumed, one.size());
  EXPECT_FALSE(first.error);

  EXPECT_THROW(frames::encode(Json::array()), frames::FrameError);
  EXPECT_THROW(frames::encode(Json{{"a", std::string(frames::kMaxFrame, 'x')}}), frames::FrameError);
}

TEST(WindowFramesTest, ReaderGivesTheSameFramesFedByteByByteAndStaysBroken) {
  const QByteArray stream = frames::encode(frames::hello("1", "ab")) +
                            frames::encode(frames::call(7, "main", "access", Json{{"stale", nullptr}})) +
                            frames::encode(frames::failure(7, "denied", "нет"));
  frames::FrameReader reader;
  std::vector<Json> got;
  for (char byte : stream)
    for (Json& f : reader.feed(QByteArrayView(&byte, 1))) got.push_back(std::move(f));
  ASSERT_EQ(got, frames::decode(stream).frames);
  EXPECT_EQ(reader.buffered(), 0);

  EXPECT_THROW(reader.feed(header(0xFFFFFFF0u)), frames::FrameError);
  EXPECT_THROW(reader.feed(frames::encode(frames::welcome())), frames::FrameError);
}

TEST(WindowFramesTest, ReadsOnlyWellFormedMessages) {
  ASSERT_TRUE(frames::readHello(frames::hello("3", "f00d")));
  EXPECT_EQ(frames::readHello(frames::hello("3", "f00d"))->window, "3");
  EXPECT_FALSE(frames::readHello(Json{{"kind", "hello"}, {"window", "3"}}));
  EXPECT_FALSE(frames::readHello(Json{{"kind", "hello"}, {"window", 3}, {"secret", "x"}}));
  EXPECT_FALSE(frames::readHello(frames::call(1, "main", "x", nullptr)));

  const auto call = frames::readCall(frames::call(frames::kMaxCallId, "window", "echo", Json{{"a", 1}}));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, frames::kMaxCallId);
  EXPECT_EQ(call->argument, (Json{{"a", 1}}));
  for (const Json& id : {Json(0), Json(-1), Json(frames::kMaxCallId + 1), Json(1.5), Json("1"), Json()}) {
    SCOPED_TRACE(id.dump());
    Json frame = frames::call(1, "main", "x", nullptr);
    frame["id"] = id;
    EXPECT_FALSE(frames::readCall(frame));
    Json reply = frames::answer(1, nullptr);
    reply["id"] = id;
    EXPECT_FALSE(frames::readAnswer(reply));
  }
  EXPECT_FALSE(frames::readCall(Json{{"kind", "call"}, {"id", 1}, {"channel", "main"}}));

  const auto ok = frames::readAnswer(frames::answer(2, Json{{"how", "yes"}}));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->failed);
  EXPECT_EQ(ok->value, (Json{{"how", "yes"}}));
  const auto bad = frames::readAnswer(frames::failure(2, frames::kNotImplemented, "pref"));
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->failed);
  EXPECT_EQ(bad->code, frames::kNotImplemented);
  EXPECT_EQ(bad->message, "pref");
  EXPECT_FALSE(frames::readAnswer(Json{{"kind", "answer"}, {"id", 2}, {"error", "x"}}));
  EXPECT_TRUE(frames::isWelcome(frames::welcome()));
  EXPECT_FALSE(frames::isWelcome(Json{{"kind", 1}}));
}
