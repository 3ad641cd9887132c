#pragma once

// The machines' admin side of the fake server: the grant catalogue, this
// computer's registration, the agent's signed release manifest and files,
// and per-device grants, wizard and update actions. Devices live in the
// machine list of FakeChats, which every change republishes. Thread-safe.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"

namespace vtest {

class FakeMachinesAdmin {
 public:
  FakeMachinesAdmin(FakeServer& server, FakeAuth& auth, FakeChats& chats);

  // The answer of the grant catalogue, as it stands (a list, garbage), or a
  // failure status.
  void setCatalogBody(std::string body, int status = 200);
  void setCatalog(FakeJson grants);
  // Whether a catalogue request with a platform gets only the grants of
  // that platform, as a real server answers (off: the whole catalogue).
  void setCatalogByPlatform(bool on);
  // The platform query of each catalogue request ("" without one).
  std::vector<std::string> catalogAsked() const;

  // The machine list (records with "id"); republished to FakeChats.
  void setMachines(FakeJson machines);
  FakeJson machines() const;
  // The server entry published beside the machines (null: none).
  void setServer(FakeJson server);

  // The agent file the manifest names, signed with the shared release key
  // unless `signature` is given; the manifest of `version`.
  void publishAgent(const std::string& fileName, std::string bytes, const std::string& version = "1.4.2",
                    std::optional<std::string> signature = std::nullopt,
                    std::optional<long long> size = std::nullopt);
  // The manifest body as it stands, or a failure status.
  void setManifestBody(std::string body, int status = 200);
  // The file bytes sent instead of the published ones.
  void tamperFile(std::optional<std::string> bytes);

  // Whether wizard actions and grant saves reach the agent.
  void setDelivered(bool delivered);
  // A failure status for the next device action.
  void failNextAction(int status);

  // The workspace permission document of a chat; chats without one get the
  // default (none: 404). Saves check expected_revision and count it up.
  void setPermissionDoc(const std::string& chat, FakeJson doc);
  void setDefaultPermissionDoc(FakeJson doc);
  FakeJson permissionDoc(const std::string& chat) const;

  // A machine's "status" ("online", "offline"); republished.
  void setStatus(const std::string& id, const std::string& status);
  // The device link this computer's agent is installed against ("": a
  // placeholder address, and the machine counts as online at once).
  void setAgentServer(std::string wssUrl);
  // An agent linked as device `id`: its machine turns online; a device the
  // list does not hold joins it under the name the agent gave.
  void linked(const std::string& id, const std::string& name);
  // What device `id`'s agent reported of itself (its hello's "info" or a
  // status message): the grants it holds become the machine's "grants"
  // (none held: no "grants"), its permission states, wizard and a grants
  // record it could not believe ("grants_error", "grants_wanted") go under
  // "info". Republished.
  void reported(const std::string& id, const FakeJson& report);
  // Called on the server's thread: a device was registered (its id and
  // token; by hand or as this computer), or deleted. Set before the first request.
  std::function<void(const std::string& id, const std::string& token)> onRegistered;
  std::function<void(const std::string& id)> onDeleted;
  // The owner changed a machine's grants, or asked its wizard for something.
  std::function<void(const std::string& id, const std::vector<std::string>& grants, bool ask)> onGrants;
  std::function<void(const std::string& id, const std::string& action,
                     const std::vector<std::string>& names)> onWizard;

  // Bodies the server got, in order.
  std::vector<FakeJson> registrations() const;
  std::vector<std::pair<std::string, FakeJson>> actions() const;  // (path, body)

 private:
  void publish();

  FakeChats& _chats;
  mutable std::mutex _mu;
  std::optional<std::pair<std::string, int>> _catalogBody;
  FakeJson _catalog = FakeJson::array();
  std::vector<std::string> _catalogAsked;
  bool _byPlatform = false;
  std::string _agentServer;
  FakeJson _machines = FakeJson::array();
  FakeJson _server;
  std::optional<std::pair<std::string, int>> _manifestBody;
  FakeJson _manifest;
  std::map<std::string, std::string> _files;
  std::optional<std::string> _tampered;
  bool _delivered = true;
  std::optional<int> _failNext;
  std::map<std::string, FakeJson> _permissions;
  FakeJson _defaultPermissions;
  std::vector<FakeJson> _registrations;
  std::vector<std::pair<std::string, FakeJson>> _actions;
  int _nextId = 1;
};

// The grant catalogue of the demo server: a few grants of each platform.
FakeJson demoGrantCatalog();
// The demo server's catalogue: per platform only what its agents grant
// (the Linux agent: files and commands).
FakeJson demoServerCatalog();
// A permission document with folders, a vault entry that needs its key and
// a Google connection.
FakeJson demoPermissionDoc();
// The demo machines with grants, permission states and a running wizard on
// the laptop, the catalogue and a published agent release.
void seedDemoMachinesAdmin(FakeMachinesAdmin& admin);

}  // namespace vtest
