#include "cmd/velmora-agent/cli.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>

#include "internal/version/version.h"

TEST(Cli, VersionWordsPrintTheVersionLine) {
  for (const char* word : {"version", "-v", "--version"}) {
    std::ostringstream out, err;
    EXPECT_EQ(cli::run({word, "ignored"}, out, err), 0) << word;
    EXPECT_EQ(out.str(), version::line() + "\n") << word;
  }
  const std::string line = version::line();
  EXPECT_EQ(line.rfind("velmora-agent 2.0.2176 ", 0), 0u) << line;
  EXPECT_NE(line.find("(linux/amd64, "), std::string::npos) << line;
}

TEST(Cli, ProgramPrintsVersion) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(VELMORA_AGENT_EXE " version", "r"), pclose);
  ASSERT_TRUE(pipe);
  std::array<char, 256> buf{};
  std::string text;
  while (std::fgets(buf.data(), buf.size(), pipe.get())) text += buf.data();
  EXPECT_EQ(text, version::line() + "\n");
}
