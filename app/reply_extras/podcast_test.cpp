// Podcast bodies: the required fields, hosts, chapters and lines in order,
// the current line and the clock.

#include "reply_extras/podcast.h"

#include <gtest/gtest.h>

namespace {

using namespace reply_extras;

QString q(const char* s) { return QString::fromUtf8(s); }

constexpr const char* kAudio = "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f";

std::optional<PodcastBlock> parse(const std::string& extra, const std::string& audio = kAudio,
                                  const std::string& duration = "600") {
  return PodcastBlock::parse(QString::fromStdString(R"({"title": "Утренний выпуск", "audio": ")" + audio +
                                                    R"(", "duration_sec": )" + duration + extra + "}"));
}

TEST(PodcastBlock, RequiredFields) {
  EXPECT_TRUE(parse(""));
  EXPECT_TRUE(parse("", "3F2A9C1E-7B4D-4E8A-9C0F-1A2B3C4D5E6F")) << "upper-case hex";
  EXPECT_EQ(parse("", "3F2A9C1E-7B4D-4E8A-9C0F-1A2B3C4D5E6F")->audio, q("3F2A9C1E-7B4D-4E8A-9C0F-1A2B3C4D5E6F"));
  for (const std::string& audio :
       {std::string(" ") + kAudio, std::string("3f2a9c1e7b4d4e8a9c0f1a2b3c4d5e6f"),
        std::string("x")})
    EXPECT_FALSE(parse("", audio)) << audio;
  for (const char* d : {"0.5", "7200.5", "\"600\"", "null"}) EXPECT_FALSE(parse("", kAudio, d)) << d;
  for (const char* d : {"1", "7200"}) EXPECT_TRUE(parse("", kAudio, d)) << d;
  EXPECT_FALSE(PodcastBlock::parse(q(R"({"audio": "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f", "duration_sec": 60})")));
  EXPECT_FALSE(PodcastBlock::parse(q("[]")));
}

TEST(PodcastBlock, HostsChaptersAndLines) {
  EXPECT_EQ(parse(R"(, "hosts": [{"id": "C", "name": "В"}, {"id": "A", "name": "Анна"}, {"id": "B", "name": "Борис"}])")->hosts,
            (std::map<QString, QString>{{"A", q("Анна")}})) << "only the first two entries count";
  EXPECT_TRUE(parse(R"(, "hosts": [{"id": "A"}, {"id": "A", "name": "Анна"}])")->hosts.empty())
      << "the first entry of a letter wins, even without a name";
  const auto longName = parse(R"(, "hosts": [{"id": "B", "name": ")" + std::string(31, 'n') + "\"}]");
  EXPECT_EQ(longName->hosts.at("B"), QString(29, u'n') + q("…"));

  const auto chapters = parse(R"(, "chapters": [{"t": 0, "title": "а"}, {"t": 120, "title": "б"}, {"t": 60, "title": "раньше"},
      {"t": 120, "title": "вместе"}, {"t": "200", "title": "текст"}, {"t": 600, "title": "конец"}, {"t": 600.1, "title": "за"}])");
  std::vector<double> starts;
  for (const PodcastChapter& c : chapters->chapters) starts.push_back(c.start);
  EXPECT_EQ(starts, (std::vector<double>{0, 120, 120, 600}));

  std::string many = R"(, "chapters": [)", lines = R"(, "lines": [)";
  for (int i = 0; i < 45; ++i) {
    if (i < 15) many += (i ? "," : "") + std::string(R"({"t": )") + std::to_string(i) + R"(, "title": "г"})";
    lines += (i ? "," : "") + std::string(R"({"h": ")") + (i % 2 ? "B" : "A") + R"(", "t": )" + std::to_string(i) +
             R"(, "text": "реплика"})";
  }
  const auto full = parse(many + "]" + lines + "]");
  EXPECT_EQ(full->chapters.size(), 12u);
  EXPECT_EQ(full->lines.size(), 40u);
  EXPECT_EQ(parse(R"(, "lines": [{"h": "a", "t": 1, "text": "x"}, {"h": "B", "t": 2, "text": " "}])")->lines.size(), 0u);
}

TEST(PodcastBlock, CurrentLineAndClock) {
  const auto b = parse(R"(, "lines": [{"h": "A", "t": 2, "text": "раз"}, {"h": "B", "t": 10.0, "text": "два"}])");
  EXPECT_EQ(b->lineAt(1.9), -1);
  EXPECT_EQ(b->lineAt(9.9), 0);
  EXPECT_EQ(b->lineAt(9.96), 1) << "a line 0.04 s ahead is current";
  EXPECT_EQ(b->lineAt(500), 1);

  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},      {59.9, "0:59"},      {61, "1:01"},   {3600, "1:00:00"},
               {3725, "1:02:05"}, {-5, "0:00"},       {NAN, "0:00"},  {INFINITY, "0:00"}};
  for (const Case& c : cases) EXPECT_EQ(podcastClock(c.seconds), q(c.text)) << c.seconds;
}

}  // namespace
