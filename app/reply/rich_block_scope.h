#pragma once

// The block environment placed above the blocks of a reply. A block finds the
// nearest scope while it is laid out (the scopes around it are laying out at
// that moment, so the chain of running layouts is the way up the reply's
// blocks) and may depend on it: when a host hands the scope a context that
// differs in what blocks read, every dependant is told.
//
//   auto scope = std::make_shared<feed::RichBlockScope>(env, body);
//   ... later, on the host's next build:
//   scope->update(newEnv);  // dependants rebuild only when it matters

#include <memory>
#include <optional>
#include <vector>

#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace feed {

// A block that depends on the nearest scope.
class RichScopeDependant {
 public:
  virtual ~RichScopeDependant();
  // The scope's context changed in a way that matters (updateShouldNotify).
  virtual void scopeChanged(const RichBlockContext& env) = 0;
};

class RichBlockScope : public WrapperBlock {
 public:
  RichBlockScope(RichBlockContext env, BlockPtr child);
  ~RichBlockScope() override;

  const RichBlockContext& env() const { return _env; }
  Block* child() const { return _child.get(); }
  // A host's new context; tells the dependants when updateShouldNotify says so.
  void update(RichBlockContext env);
  // Whether dependants must rebuild after `old` was replaced by this scope's context.
  bool updateShouldNotify(const RichBlockContext& old) const;
  // The ten fields of that test differ between the two contexts.
  static bool differs(const RichBlockContext& a, const RichBlockContext& b);

  // From inside a layout: the context of the nearest scope laying out now,
  // registering `dependant` on it; `of` falls back, `maybeOf` gives none,
  // `read` registers nothing.
  static RichBlockContext of(const std::shared_ptr<RichScopeDependant>& dependant, const RichBlockContext& fallback);
  static std::optional<RichBlockContext> maybeOf(const std::shared_ptr<RichScopeDependant>& dependant);
  static RichBlockContext read(const RichBlockContext& fallback);
  static RichBlockScope* nearest();

  // The dependants still alive.
  int dependants() const;

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _child.get(); }

 private:
  void _depend(const std::shared_ptr<RichScopeDependant>& dependant);

  RichBlockContext _env;
  BlockPtr _child;
  std::vector<std::weak_ptr<RichScopeDependant>> _dependants;
};

}  // namespace feed
