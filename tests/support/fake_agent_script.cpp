#include "fake_agent_script.h"

#include <QMetaObject>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>

#include <cstdio>

#include "fake_auth.h"
#include "fake_agentask.h"
#include "fake_device_link.h"
#include "fake_machines_admin.h"
#include "fake_tools.h"

namespace vtest {

namespace {

constexpr const char* kProgramName = "velmora-agent-linux-amd64";

// A value pasted into the script between single quotes: only the characters
// of an address or a digest get there.
std::string quoted(const std::string& v) {
  for (const char c : v) {
    const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == ':' || c == '/' || c == '.' || c == '-' || c == '_' || c == '[' || c == ']';
    if (!fine) return "''";
  }
  return "'" + v + "'";
}

// The body after the three values. The token never reaches a command line,
// the environment of what it starts, or the output.
constexpr const char* kBody = R"SH(
say() { printf 'Velmora: %s\n' "$*"; }
fail() { printf 'velmora install: %s\n' "$*" >&2; exit 1; }

[[ -n "$link" ]] || fail "this server offers no device link for agents"
case "$(uname -s)/$(uname -m)" in
  Linux/x86_64|Linux/amd64) ;;
  *) fail "no agent program for $(uname -s)/$(uname -m) on this server" ;;
esac

# The machine's token: typed without echo at a terminal, else one line of
# standard input, else VELMORA_TOKEN.
token=${VELMORA_TOKEN:-}
unset VELMORA_TOKEN
if [[ -z "$token" ]]; then
  if [[ -t 0 ]]; then
    read -r -s -p "Токен машины из приложения Velmora (Настройки → Машины): " token || true
    printf '\n' >&2
  else
    read -r token || true
  fi
fi
token="${token#"${token%%[![:space:]]*}"}"
token="${token%"${token##*[![:space:]]}"}"
if [[ -n "$token" && ! "$token" =~ ^kv_[^[:space:]]{16,}$ ]]; then
  fail "this is not a machine token (it starts with kv_)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
program=${VELMORA_AGENT_BIN:-}
if [[ -n "$program" ]]; then
  [[ -x "$program" ]] || fail "VELMORA_AGENT_BIN: $program is not a program"
  cp "$program" "$work/velmora-agent"
else
  [[ -n "$sha" ]] || fail "this server offers no agent program for Linux"
  curl -fsSL -o "$work/velmora-agent" "$base/v1/machine-agent/download/velmora-agent-linux-amd64" ||
    fail "the agent program could not be downloaded"
  got=$(sha256sum "$work/velmora-agent" | cut -d' ' -f1)
  [[ "$got" == "$sha" ]] || fail "the downloaded program is damaged (SHA-256 $got)"
fi
chmod 0755 "$work" "$work/velmora-agent"

# As root the agent gets a user of its own; else it runs as the caller.
args=(install --server "$link" --token-file -)
[[ -n "${VELMORA_MACHINE_NAME:-}" ]] && args+=(--name "$VELMORA_MACHINE_NAME")
if [[ $(id -u) -eq 0 ]]; then
  user=${VELMORA_AGENT_USER:-velmora}
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --create-home --home-dir "/var/lib/$user" --shell /usr/sbin/nologin "$user" ||
      fail "the user $user could not be created"
    say "user $user created"
  fi
  if [[ "$user" != "$(id -un)" ]]; then
    home=$(getent passwd "$user" | cut -d: -f6)
    say "installing for the user $user"
    printf '%s\n' "$token" | runuser -u "$user" -- env HOME="$home" \
      ${VELMORA_DEV_CA:+VELMORA_DEV_CA="$VELMORA_DEV_CA"} "$work/velmora-agent" "${args[@]}"
    exit $?
  fi
fi
printf '%s\n' "$token" | "$work/velmora-agent" "${args[@]}"
)SH";

}  // namespace

FakeAgentScript::FakeAgentScript(FakeServer& server) : _base(server.baseUrl()) {
  server.route("GET", "/v1/machine-agent/install.sh", [this](const RecordedRequest&) {
    Reply r;
    r.contentType = "text/x-shellscript; charset=utf-8";
    r.body = script();
    return r;
  });
  server.route("GET", std::string("/v1/machine-agent/download/") + kProgramName, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    Reply r;
    if (_program.empty()) {
      r.status = 404;
      r.body = R"({"detail":"not_found"})";
      return r;
    }
    r.contentType = "application/octet-stream";
    r.body = _program;
    r.ranged = true;
    return r;
  });
}

void FakeAgentScript::setLink(std::string wssUrl) {
  std::lock_guard lock(_mu);
  _link = std::move(wssUrl);
}

void FakeAgentScript::setProgram(std::string bytes) {
  std::lock_guard lock(_mu);
  _sha = bytes.empty() ? std::string() : sha256Hex(bytes);
  _program = std::move(bytes);
}

std::string FakeAgentScript::script() const {
  std::lock_guard lock(_mu);
  return "#!/usr/bin/env bash\n"
         "# Installs the Velmora agent on this computer and links it to this server.\n"
         "set -uo pipefail\n"
         "base=" + quoted(_base) + "\nlink=" + quoted(_link) + "\nsha=" + quoted(_sha) + "\n" + kBody;
}

void wireAgentLink(FakeDeviceLink& link, FakeMachinesAdmin& admin, FakeAgentScript& script) {
  const std::string url = link.url().toString().toStdString();
  script.setLink(url);
  admin.setAgentServer(url);
  link.onHello = [&admin](const std::string& id, const std::string& name) { admin.linked(id, name); };
  link.onReport = [&admin](const std::string& id, const nlohmann::ordered_json& report) { admin.reported(id, report); };
  // The owner's grants and wizard asks reach the linked agent.
  admin.onGrants = [&link](const std::string&, const std::vector<std::string>& names, bool ask) {
    QMetaObject::invokeMethod(&link, [&link, names, ask] { link.sendGrants(names, ask); });
  };
  admin.onWizard = [&link](const std::string&, const std::string& action,
                           const std::vector<std::string>& names) {
    QMetaObject::invokeMethod(&link, [&link, action, names] { link.sendWizard(action, names); });
  };
}

void allowOnLink(FakeDeviceLink& link, const std::string& token, const std::string& id) {
  QMetaObject::invokeMethod(&link, [&link, token, id] { link.allowToken(token, id); });
}

namespace {

// Requests to the agent from server threads, each waiting for its answer.
struct AgentWaits {
  explicit AgentWaits(std::string kind) : kind(std::move(kind)) {}
  std::string kind;  // the ids' prefix
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::optional<nlohmann::ordered_json>> answers;  // none: still waiting
  int next = 0;

  // The answer, or none when no agent is linked (none of device `device`,
  // when given) or none came in time.
  std::optional<nlohmann::ordered_json> ask(FakeDeviceLink& link, nlohmann::ordered_json request,
                                            const std::string& device = {}) {
    std::string id;
    {
      std::lock_guard lock(mu);
      id = kind + "-" + std::to_string(++next);
      answers[id] = std::nullopt;
    }
    request["id"] = id;
    auto sent = std::make_shared<std::optional<bool>>();
    QMetaObject::invokeMethod(&link, [this, &link, request, sent, device] {
      const bool ok = (device.empty() || link.linkedDevice() == device) && link.send(request);
      std::lock_guard lock(mu);
      *sent = ok;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    // A browser that starts, a page that loads or a server that npm fetches takes its time.
    const bool done = cv.wait_for(lock, std::chrono::seconds(40), [&] {
      return (*sent && !**sent) || answers[id].has_value();
    });
    std::optional<nlohmann::ordered_json> got = done ? answers[id] : std::nullopt;
    answers.erase(id);
    return got;
  }
  void answered(const nlohmann::ordered_json& answer) {
    const std::string id = answer.value("id", "");
    std::lock_guard lock(mu);
    auto it = answers.find(id);
    if (it == answers.end()) return;
    it->second = answer;
    cv.notify_all();
  }
};

// Waits for requests of one kind, fed by the link's answers.
std::shared_ptr<AgentWaits> waitsOn(FakeDeviceLink& link, std::string kind) {
  auto waits = std::make_shared<AgentWaits>(std::move(kind));
  auto earlier = link.onAnswer;
  link.onAnswer = [waits, earlier](const nlohmann::ordered_json& answer) {
    if (earlier) earlier(answer);
    waits->answered(answer);
  };
  return waits;
}

}  // namespace

void relayTakeover(FakeDeviceLink& link, FakeAgentAsk& ask, std::string start) {
  auto waits = waitsOn(link, "takeover");
  ask.agentBrowser = [waits, &link, start](nlohmann::ordered_json request) -> std::optional<nlohmann::ordered_json> {
    std::optional<nlohmann::ordered_json> got = waits->ask(link, request);
    // The agent's browser is opened on the first look, as a task would have.
    if (got && got->value("ok", nlohmann::ordered_json()) == false &&
        got->value("error", "") == "браузер не открыт") {
      const auto opened = waits->ask(link, {{"op", "browser"}, {"action", "open"}, {"url", start}});
      if (!opened) return std::nullopt;
      got = waits->ask(link, std::move(request));
    }
    return got;
  };
}

void relayMcpChecks(FakeDeviceLink& link, FakeTools& tools) {
  auto waits = waitsOn(link, "mcp");
  tools.setMachineMcp([waits, &link](const std::string& machine, const FakeJson& request) -> std::optional<FakeJson> {
    return waits->ask(link, request, machine);
  });
}

}  // namespace vtest
