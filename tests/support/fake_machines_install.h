#pragma once

// Installs onto machines over SSH, as the fake server runs them:
//   POST /v1/vault/ssh-keygen {"name"} -> {"public"}: an ed25519 key made by
//        ssh-keygen; the private part goes to the vault, never to a log
//   POST /v1/machines/install {"server", "device" | "name", "grants"?}
//        -> {"install"}; 404 "not_found" for an unknown connection or device
//   GET  /v1/machines/install/<id> -> {"status", "step", "log", "error", "device"}
// Each poll takes the install one step further (connect, system, install,
// start, online). Scripted installs only walk the steps; connections to
// 127.0.0.1 run them for real with ssh when a known_hosts file is given,
// which the host key must match. Routes take the knobs of RouteGates.
// Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_catalogue.h"
#include "fake_machines_admin.h"
#include "route_gates.h"

namespace vtest {

class FakeMachineInstalls : public RouteGates {
 public:
  static constexpr const char* kKeygen = "POST /v1/vault/ssh-keygen";
  static constexpr const char* kStart = "POST /v1/machines/install";
  static constexpr const char* kPoll = "GET /v1/machines/install/*";

  FakeMachineInstalls(FakeAuth& auth, FakeVaultList& vault, FakeMachinesAdmin& admin);

  // A scripted install onto this host fails at `step` with the error and log.
  void failOn(const std::string& host, std::string step, std::string error, std::string log);
  // Connections to 127.0.0.1 run over ssh, the host key checked against
  // this file; empty: every install is scripted.
  void useSsh(std::string knownHosts);
  // Every install so far is forgotten: its polls answer 404.
  void forgetAll();
  // Bodies of the starts, in order.
  std::vector<FakeJson> starts() const;
  // The public keys made, in order.
  std::vector<std::string> madeKeys() const;

 private:
  struct Install {
    std::string user, device, host;
    FakeJson server;  // the connection entry
    int at = 0;       // index of the step to take next
    std::string status = "running", error, log;
  };
  Reply keygen(const RecordedRequest& req, const std::string& user);
  Reply start(const RecordedRequest& req, const std::string& user);
  Reply poll(const RecordedRequest& req);
  // Runs one step over ssh; false with the reason when it failed.
  bool sshStep(Install& in, const std::string& step, std::string& why);

  FakeVaultList& _vault;
  FakeMachinesAdmin& _admin;
  mutable std::mutex _mu;
  std::map<std::string, Install> _installs;
  struct Failure {
    std::string step, error, log;
  };
  std::map<std::string, Failure> _failOn;
  std::string _knownHosts;
  std::vector<FakeJson> _starts;
  std::vector<std::string> _made;
  int _next = 1;
};

// Demo connections and a key for anna, a host whose install fails at the
// install step, and the routes above.
void seedDemoMachineInstalls(FakeMachineInstalls& installs, FakeVaultList& vault);

}  // namespace vtest
