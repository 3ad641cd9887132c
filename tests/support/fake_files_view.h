#pragma once

// Artifacts of chats on the fake server:
//   GET /v1/threads/C/artifacts             {"artifacts": [...]} of chat C (empty when none);
//   GET /v1/artifacts/A/versions/N          {"version": {...}} or 404.
// Records are kept as written, so tests can put wrongly typed ones. Each route
// takes the knobs of RouteGates (kList, kVersion). Thread-safe.
// seedDemoFiles fills the demo's files chat: project files of every kind, a
// reply linking them and an artifact with four versions.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_files.h"
#include "route_gates.h"

namespace vtest {

class FakeLimits;

class FakeArtifacts : public RouteGates {
 public:
  static constexpr const char* kList = "GET /v1/threads/*/artifacts";
  static constexpr const char* kVersion = "GET /v1/artifacts/*/versions/*";

  explicit FakeArtifacts(FakeAuth& auth);

  void setList(const std::string& chat, FakeJson artifacts);
  void setVersion(const std::string& artifact, int n, FakeJson record);
  int versionRequests(const std::string& artifact, int n) const;

 private:
  mutable std::mutex _mu;
  std::map<std::string, FakeJson> _lists;
  std::map<std::pair<std::string, int>, FakeJson> _versions;
  std::map<std::pair<std::string, int>, int> _asked;
};

struct DemoFilesChat {
  static constexpr const char* id = "c-files";
  static constexpr const char* title = "Файлы проекта";
};

// A PDF of `pages` pages, each with its number and the word "quarter" on
// the pages in `marked`.
std::string demoPdf(int pages, const std::vector<int>& marked);

// The seed's media, made once by tests/support/media/make.sh: "voice.mp3",
// "voice.ogg", "voice.opus" (2 s of 440 Hz) and "tour.mp4" (2 s, 96 × 64, a
// test pattern with a tone). Empty for any other name.
std::string demoMedia(const std::string& name);

// The files chat, its files, its artifact (four versions) and attachments of
// 614,400 and 614,401 bytes.
void seedDemoFiles(FakeChats& chats, FakeFileArea& files, FakeArtifacts& artifacts, FakeLimits& limits);

}  // namespace vtest
