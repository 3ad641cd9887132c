#include "feed/reply_scopes.h"

#include <algorithm>

namespace feed {

void ReplyScopes::add(const std::shared_ptr<RichBlockScope>& scope, Make make) {
  std::erase_if(_kept, [](const Kept& k) { return k.scope.expired(); });
  _kept.push_back({scope, std::move(make)});
}

void ReplyScopes::refresh() {
  std::erase_if(_kept, [](const Kept& k) { return k.scope.expired(); });
  // A scope's update may rebuild blocks that add scopes: walk a copy.
  const std::vector<Kept> kept = _kept;
  for (const Kept& k : kept)
    if (auto scope = k.scope.lock(); scope && k.make) scope->update(k.make());
}

std::vector<std::shared_ptr<RichBlockScope>> ReplyScopes::live() const {
  std::vector<std::shared_ptr<RichBlockScope>> out;
  for (const Kept& k : _kept)
    if (auto scope = k.scope.lock()) out.push_back(std::move(scope));
  return out;
}

}  // namespace feed
