// Walking a shared folder for list and search.

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "internal/bridge/ops.h"
#include "internal/util/filepath.h"

namespace bridge {

namespace {

// Folders a walk never enters (exact names).
const std::set<std::string, std::less<>>& Skipped() {
  static const std::set<std::string, std::less<>> names{".git", "node_modules", "__pycache__",
                                                        ".venv", "venv"};
  return names;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir + "/" + name;
}

}  // namespace

bool Walk(const paths::Root& root, const std::string& start,
          const std::function<bool(const Found&)>& visit) {
  bool cut = false;
  // Folders to enter, relative to `start`; the next one is at the back.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    bool partial = false;
    auto entries = paths::ReadDir(root, dir.empty() ? start : Join(start, dir), &partial);
    if (!entries) continue;
    cut = cut || partial;
    std::vector<std::string> subdirs;
    for (const paths::DirEntry& e : *entries) {
      Found f;
      f.rel = Join(dir, e.Name);
      f.root = Join(start, f.rel);
      f.full = util::JoinPath({root.Path(), f.root});
      if (e.Kind == paths::DirEntry::Type::kDir) {
        if (!Skipped().contains(e.Name) && !paths::IsForbidden(f.full)) subdirs.push_back(f.rel);
        continue;
      }
      if (e.Kind == paths::DirEntry::Type::kLink) {
        auto st = root.Stat(f.root);
        if (!st || !S_ISREG(st->st_mode) || paths::IsForbidden(paths::Real(f.full))) continue;
      }
      f.name = e.Name;
      if (!visit(f)) return cut;
    }
    std::reverse(subdirs.begin(), subdirs.end());
    for (std::string& s : subdirs) pending.push_back(std::move(s));
  }
  return cut;
}

}  // namespace bridge
