// The operation table's file and chunk operations, and the request's folder.

#include "internal/agent/agent.h"
#include "internal/agent/protocol.h"
#include "internal/agent/readers.h"
#include "internal/chunks/chunks.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"

namespace agent {

namespace {

util::Error FilesOff() {
  return paths::Refused("the shared folders are switched off for this machine (access «files»)");
}

}  // namespace

util::Result<std::string> Agent::folder(const Json& req) {
  const Json* v = Field(req, "folder");
  std::string alias = "work";
  if (v && v->is_string()) {
    if (!v->get_ref<const std::string&>().empty()) alias = v->get<std::string>();
  } else if (v && Truthy(v)) {
    return paths::Refused("unknown folder");
  }
  const auto map = folderMap();
  const auto it = map.find(alias);
  if (it == map.end()) return paths::Refused("unknown folder");
  return it->second;
}

void Agent::registerOps() {
  registerJobOps();
  registerGrantOps();
  registerCheckpointOps();
  registerComputerOps();
  registerBrowserOps();
  for (const std::string& op : FileOps()) {
    const bool native = NativeOps().contains(op);
    ops[op] = [this, native](std::stop_token stop, const std::shared_ptr<Link>&,
                             const std::string& id, const Json& req) -> OpResult {
      if (!native && !grantAllows("files")) return FilesOff();
      // A request stopped while its command runs (a dropped link, the agent
      // going) ends the command as a cancel would.
      std::stop_callback kill(stop, [this, id] { running.Kill(id, true); });
      auto r = bridge::Handle(folderMap(), req, running);
      if (!r) return r.error();
      return std::optional<Json>(std::move(*r));
    };
  }
  // The answer is written here, without a JSON pass over the data and
  // without compression: Base64 of file bytes barely shrinks.
  ops["get_chunk"] = [this](std::stop_token stop, const std::shared_ptr<Link>& link,
                            const std::string& id, const Json& req) -> OpResult {
    if (!grantAllows("files")) return FilesOff();
    auto root = folder(req);
    if (!root) return root.error();
    auto r = chunks::GetPiece(*root, req);
    if (!r) return r.error();
    // A request stopped meanwhile is not answered.
    if (!stop.stop_requested()) link->sendEncoded(EncodePieceAnswer(id, *r));
    return std::optional<Json>();
  };
  ops["put_chunk"] = [this](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                            const Json& req) -> OpResult {
    if (!grantAllows("files")) return FilesOff();
    auto root = folder(req);
    if (!root) return root.error();
    auto r = chunks::Put(*root, req);
    if (!r) return r.error();
    return std::optional<Json>(std::move(*r));
  };
}

}  // namespace agent
