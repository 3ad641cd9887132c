#pragma once

// The local server's install script for the agent program: the one-line
// command of "Добавить машину → Установить вручную" fetches it from
// "/v1/machine-agent/install.sh" without signing in. The script asks for
// the machine's token (or takes VELMORA_TOKEN), checks its form, takes the
// agent program (VELMORA_AGENT_BIN, else the one this server offers, checked
// by its SHA-256) and runs its `install` against the device link with the
// token on standard input. Run as root (sudo) it installs for the user
// "velmora" (VELMORA_AGENT_USER names another), created when missing.
// Thread-safe.

#include <mutex>
#include <string>

#include "fake_server.h"

namespace vtest {

class FakeDeviceLink;
class FakeMachinesAdmin;

class FakeAgentScript {
 public:
  explicit FakeAgentScript(FakeServer& server);

  // The device link the script installs against ("": the script says the
  // server has none and fails).
  void setLink(std::string wssUrl);
  // The program offered at "/v1/machine-agent/download/velmora-agent-linux-amd64".
  void setProgram(std::string bytes);
  // The script as served now.
  std::string script() const;

 private:
  std::string _base;
  mutable std::mutex _mu;
  std::string _link;
  std::string _program;
  std::string _sha;
};

// The local server's agent side: the script installs against `link`, this
// computer's agent too, and an agent's hello puts its machine online in
// `admin`'s list (a device the list lacks joins it under the agent's name);
// what the agent reports of its grants and permissions goes on its record.
// Tokens the admin registers are to be handed to allowOnLink.
void wireAgentLink(FakeDeviceLink& link, FakeMachinesAdmin& admin, FakeAgentScript& script);
// Lets `token` enrol machine `id` on the link; callable from any thread.
void allowOnLink(FakeDeviceLink& link, const std::string& token, const std::string& id);

class FakeAgentAsk;
// The takeover card's frames and inputs go to the linked agent's private
// browser, opened at `start` when it is not open yet. `link` outlives `ask`'s
// routes.
void relayTakeover(FakeDeviceLink& link, FakeAgentAsk& ask, std::string start);

class FakeTools;
// Checks of MCP servers started by a command on a machine go to that
// machine's agent when it is the one linked. `link` outlives `tools`' routes.
void relayMcpChecks(FakeDeviceLink& link, FakeTools& tools);

}  // namespace vtest
