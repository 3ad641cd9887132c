// "mcp_stdio": one use of a local MCP server, checked field by field before
// anything starts.

#include <cstring>
#include <regex>

#include "internal/agent/agent.h"
#include "internal/agent/readers.h"
#include "internal/mcpstdio/mcpstdio.h"
#include "internal/paths/paths.h"
#include "internal/util/strings.h"

namespace agent {

namespace {

bool NoNul(const std::string& s) { return s.find('\0') == std::string::npos; }

bool EnvName(const std::string& n) {
  if (n.empty() || n.size() > 64) return false;
  const auto word = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= '0' && c <= '9');
  };
  if (n[0] >= '0' && n[0] <= '9') return false;
  for (const char c : n) {
    if (!word(c)) return false;
  }
  return true;
}

}  // namespace

OpResult Agent::opMcpStdio(std::stop_token stop, const Json& req) {
  const Json* c = Field(req, "command");
  if (!c || !c->is_string() || util::TrimSpace(c->get_ref<const std::string&>()).empty() ||
      c->get_ref<const std::string&>().size() > 500 || !NoNul(c->get_ref<const std::string&>()))
    return paths::Refused("command must be a non-empty string");
  std::vector<std::string> args;
  if (const Json* a = Field(req, "args"); a && !a->is_null()) {
    if (!a->is_array() || a->size() > 50) return paths::Refused("args must be a list of strings");
    for (const Json& v : *a) {
      if (!v.is_string() || v.get_ref<const std::string&>().size() > 4000 ||
          !NoNul(v.get_ref<const std::string&>()))
        return paths::Refused("args must be a list of strings");
      args.push_back(v.get<std::string>());
    }
  }
  std::map<std::string, std::string> extra;
  if (const Json* e = Field(req, "env"); e && !e->is_null()) {
    if (!e->is_object() || e->size() > 30) return paths::Refused("env must be a map of strings");
    for (const auto& [k, v] : e->items()) {
      if (!EnvName(k) || !v.is_string() || v.get_ref<const std::string&>().size() > 8000 ||
          !NoNul(v.get_ref<const std::string&>()))
        return paths::Refused("env must be a map of strings");
      extra[k] = v.get<std::string>();
    }
  }
  const Json* m = Field(req, "method");
  const std::string method = m && m->is_string() ? m->get<std::string>() : "";
  if (method != "tools/list" && method != "tools/call")
    return paths::Refused("method must be tools/list or tools/call");
  Json params = Json::object();
  if (method == "tools/call") {
    const Json* p = Field(req, "params");
    const Json* name = p && p->is_object() ? Field(*p, "name") : nullptr;
    if (!name || !name->is_string() || name->get_ref<const std::string&>().empty())
      return paths::Refused("tools/call needs params.name");
    params = *p;
  }
  auto dir = workdir(req);
  if (!dir) return dir.error();
  const double secs = Number(Field(req, "timeout"), 60, 1, 600);
  mcpstdio::Answer a =
      mcpstdio::Run(stop, c->get<std::string>(), args, Env, extra, *dir, method, params,
                    std::chrono::milliseconds(static_cast<int64_t>(secs * 1000)));
  if (a.Fault) return *a.Fault;
  // A server that failed is a failed call: "ok" false, with what it said.
  if (a.Failure) {
    return std::optional<Json>(
        Json{{"ok", false}, {"error", a.Failure->Msg}, {"failure", a.Failure->Msg}, {"stderr", a.Failure->Stderr}});
  }
  Json out{{"init", a.Ok->Init}, {"stderr", a.Ok->Stderr}};
  if (a.Ok->RpcError) {
    out["rpc_error"] = *a.Ok->RpcError;
  } else {
    out["result"] = a.Ok->Result.value_or(Json());
  }
  return std::optional<Json>(std::move(out));
}

}  // namespace agent
