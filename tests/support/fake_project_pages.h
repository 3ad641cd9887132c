#pragma once

// Project briefs and roadmaps on the fake server, and the version and
// release list routes: GET and PUT /v1/projects/{id}/page and /roadmap (a
// PUT whose "base" is not the stored "updated_at" gets 409
// "roadmap_changed"), GET /v1/version and GET /v1/app/releases (records the
// platform asked). Routes take the knobs of RouteGates. Thread-safe.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeProjectPages : public RouteGates {
 public:
  static constexpr const char* kPageGet = "GET /v1/projects/*/page";
  static constexpr const char* kPagePut = "PUT /v1/projects/*/page";
  static constexpr const char* kRoadmapGet = "GET /v1/projects/*/roadmap";
  static constexpr const char* kRoadmapPut = "PUT /v1/projects/*/roadmap";
  static constexpr const char* kReleases = "GET /v1/app/releases";

  FakeProjectPages(FakeServer& server, FakeAuth& auth);
  ~FakeProjectPages();

  // The brief record GET answers for a project (decoded id); none: {"text": ""}.
  void setPage(const std::string& id, nlohmann::ordered_json record);
  // The page answer as it stands (garbage, a list).
  void setPageBody(const std::string& id, std::string body);
  std::string pageText(const std::string& id) const;

  // The stored roadmap; each change gets a new "updated_at".
  void setRoadmap(const std::string& id, const std::string& text, std::optional<std::string> updatedAt = {});
  // Another client's edit: the text changes and the stamp moves on.
  void editRoadmap(const std::string& id, const std::string& text);
  nlohmann::ordered_json roadmap(const std::string& id) const;
  // The bodies of the roadmap PUTs, in order.
  std::vector<nlohmann::ordered_json> roadmapPuts() const;

  void setVersion(nlohmann::ordered_json record);
  void setReleases(const std::string& platform, nlohmann::ordered_json body);
  void setReleasesStatus(int status);
  std::vector<std::string> releasesAsked() const;

  // The ids the routes were asked for, decoded, in order.
  std::vector<std::string> idsAsked() const;

 private:
  std::string stamp();

  mutable std::mutex _mu;
  std::map<std::string, nlohmann::ordered_json> _pages;
  std::map<std::string, std::string> _pageBodies;
  std::map<std::string, nlohmann::ordered_json> _roadmaps;
  std::vector<nlohmann::ordered_json> _puts;
  nlohmann::ordered_json _version = nlohmann::ordered_json::object();
  std::map<std::string, nlohmann::ordered_json> _releases;
  int _releasesStatus = 200;
  std::vector<std::string> _releasesAsked, _ids;
  long long _lastStampMs = 0;
};

class FakeActions;
class FakeChats;
class FakeOverview;
class FakeTurns;

// The demo: a project tree three deep (Дом › Ремонт › Кухня) with a brief and
// a roadmap, a running chat in the kitchen and an unread one under repairs,
// and an overview with an 8-step plan, a voice task and a waiting action.
void seedDemoProjectPages(FakeChats& chats, FakeProjectPages& pages, FakeOverview& overview);
// The running chat's turn and its action that waits for the user, as the
// overview says: its stream holds the action and stays open.
void seedDemoTilesTask(FakeTurns& turns, FakeActions& actions);
nlohmann::ordered_json demoTilesTurn(const std::string& at);
nlohmann::ordered_json demoTilesAction(const std::string& at);

// A line of standard input "/roadmap ID TEXT" edits that roadmap as another
// client would ("\n" in TEXT is a line break); false for other lines.
bool roadmapLine(FakeProjectPages& pages, const std::string& line);

}  // namespace vtest
