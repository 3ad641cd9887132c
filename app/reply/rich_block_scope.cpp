#include "reply/rich_block_scope.h"

#include "state/open_chat_face.h"

namespace feed {

namespace {

// The scopes whose layouts are running, outermost first.
std::vector<RichBlockScope*>& laying() {
  static std::vector<RichBlockScope*> stack;
  return stack;
}

struct Laying {
  explicit Laying(RichBlockScope* scope) { laying().push_back(scope); }
  ~Laying() { laying().pop_back(); }
  Laying(const Laying&) = delete;
  Laying& operator=(const Laying&) = delete;
};

}  // namespace

RichScopeDependant::~RichScopeDependant() = default;

RichBlockScope::RichBlockScope(RichBlockContext env, BlockPtr child) : _env(std::move(env)), _child(std::move(child)) {
  if (_child) adopt(*_child);
}

RichBlockScope::~RichBlockScope() = default;

bool RichBlockScope::differs(const RichBlockContext& a, const RichBlockContext& b) {
  return a.last != b.last || bool(a.send) != bool(b.send) || a.threadId != b.threadId ||
         a.projectId != b.projectId || a.live != b.live || a.turnId != b.turnId ||
         a.messageId != b.messageId || a.snapshot != b.snapshot || a.api.get() != b.api.get() ||
         OpenChatFace(a.appState) != OpenChatFace(b.appState);
}

bool RichBlockScope::updateShouldNotify(const RichBlockContext& old) const { return differs(old, _env); }

void RichBlockScope::update(RichBlockContext env) {
  RichBlockContext old = std::exchange(_env, std::move(env));
  if (!updateShouldNotify(old)) return;
  // A dependant may drop others while it rebuilds: walk a copy.
  const auto dependants = _dependants;
  for (const auto& weak : dependants)
    if (auto d = weak.lock()) d->scopeChanged(_env);
}

RichBlockScope* RichBlockScope::nearest() { return laying().empty() ? nullptr : laying().back(); }

RichBlockContext RichBlockScope::of(const std::shared_ptr<RichScopeDependant>& dependant,
                                    const RichBlockContext& fallback) {
  auto env = maybeOf(dependant);
  return env ? *env : fallback;
}

std::optional<RichBlockContext> RichBlockScope::maybeOf(const std::shared_ptr<RichScopeDependant>& dependant) {
  RichBlockScope* scope = nearest();
  if (!scope) return std::nullopt;
  if (dependant) scope->_depend(dependant);
  return scope->_env;
}

RichBlockContext RichBlockScope::read(const RichBlockContext& fallback) {
  RichBlockScope* scope = nearest();
  return scope ? scope->_env : fallback;
}

int RichBlockScope::dependants() const {
  int n = 0;
  for (const auto& weak : _dependants) n += weak.expired() ? 0 : 1;
  return n;
}

void RichBlockScope::_depend(const std::shared_ptr<RichScopeDependant>& dependant) {
  std::erase_if(_dependants, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : _dependants)
    if (!weak.owner_before(dependant) && !dependant.owner_before(weak)) return;
  _dependants.push_back(dependant);
}

QSizeF RichBlockScope::layout(qreal width) {
  if (!_child) return {};
  Laying guard(this);
  return _child->size(width);
}

}  // namespace feed
