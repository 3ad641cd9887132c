#pragma once

// The block scopes the feed places around reply bodies, kept by the screen
// across builds. A row whose look did not change keeps its blocks; `refresh`
// hands each of its scopes the context of now, so that blocks already painted
// follow a change of the chat, project or session.

#include <functional>
#include <memory>
#include <vector>

#include "reply/rich_block_scope.h"

namespace feed {

class ReplyScopes {
 public:
  using Make = std::function<RichBlockContext()>;
  // `make` builds the scope's context again as its host did.
  void add(const std::shared_ptr<RichBlockScope>& scope, Make make);
  // Every live scope gets its context of now; dependants rebuild when it matters.
  void refresh();
  // The scopes still on screen.
  std::vector<std::shared_ptr<RichBlockScope>> live() const;

 private:
  struct Kept {
    std::weak_ptr<RichBlockScope> scope;
    Make make;
  };
  std::vector<Kept> _kept;
};

}  // namespace feed
