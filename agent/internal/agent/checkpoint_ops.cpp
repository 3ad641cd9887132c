// Snapshots before changing requests, and the checkpoint operations.

#include "internal/agent/agent.h"
#include "internal/agent/readers.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/util/strings.h"

namespace agent {

namespace {

// The folder to snapshot: the request's shared folder, then `rel` inside it.
util::Result<std::string> checkpointDir(Agent& a, const Json& req, const std::string& rel) {
  auto root = a.folder(req);
  if (!root) return root.error();
  return paths::Resolve(*root, rel);
}

}  // namespace

std::optional<Json> Agent::beforeChange(Json& req) {
  if (!req.is_object()) return std::nullopt;
  req.erase("_checkpoint");
  const Json* c = Field(req, "checkpoint");
  if (!store || !c || !c->is_string() || !ChangingOps().contains(OpOf(req))) return std::nullopt;
  Json outcome;
  if (auto dir = checkpointDir(*this, req, c->get<std::string>()); !dir) {
    outcome = Json{{"skipped", "папка недоступна"}};
  } else {
    const Json* l = Field(req, "checkpoint_label");
    const std::string label = l && l->is_string() ? l->get<std::string>() : "";
    const checkpoint::SnapshotResult s = store->Snapshot(*dir, label);
    if (!s.id.empty()) {
      outcome = Json{{"id", s.id}, {"new", s.created}};
    } else {
      outcome = Json{{"skipped", s.skipped}};
      logx::Info("checkpoint skipped: %s", s.skipped);
    }
  }
  Json record = Json{{"checkpoint", outcome}};
  req["_checkpoint"] = record;
  return record;
}

OpResult Agent::opCheckpoint(const std::string& op, const Json& req) {
  if (!store) return paths::Refused("снимки выключены");
  const Json* c = Field(req, "checkpoint");
  auto dir = checkpointDir(*this, req, c && c->is_string() ? c->get<std::string>() : "");
  if (!dir) return dir.error();
  if (op == "checkpoint_list") {
    auto list = store->List(*dir);
    if (!list) return paths::Refused(list.error().message());
    Json items = Json::array();
    for (const checkpoint::Info& i : *list)
      items.push_back(Json{{"id", i.ID}, {"at", i.At}, {"label", i.Label}});
    return std::optional<Json>(Json{{"checkpoints", std::move(items)}});
  }
  const Json* idv = Field(req, "checkpoint_id");
  const std::string id(util::TrimSpace(idv && idv->is_string() ? idv->get<std::string>() : ""));
  const bool dry = Truthy(Field(req, "dry_run"));
  auto r = store->restore(*dir, id, dry);
  if (!r) return paths::Refused(r.error().message());
  if (dry)
    return std::optional<Json>(
        Json{{"restored", r->restored}, {"removed", r->removed}, {"dry_run", true}});
  logx::Info("checkpoint restored: %d files, %d removed", r->restored, r->removed);
  return std::optional<Json>(
      Json{{"restored", r->restored}, {"removed", r->removed}, {"undo", r->undo}});
}

void Agent::registerCheckpointOps() {
  for (const char* op : {"checkpoint_list", "checkpoint_restore"}) {
    ops[op] = [this, name = std::string(op)](std::stop_token, const std::shared_ptr<Link>&,
                                              const std::string&, const Json& req) -> OpResult {
      return opCheckpoint(name, req);
    };
  }
}

}  // namespace agent
