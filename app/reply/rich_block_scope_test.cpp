// The block environment in the view tree: scopes found from inside a layout,
// the fields that rebuild dependants, blocks built again for another
// context, and the keys that let a later build take a block back.

#include "reply/rich_block_scope.h"

#include <gtest/gtest.h>

#include "api/api.h"
#include "api/rich_api.h"
#include "markdown/md_node.h"
#include "platform/secrets.h"
#include "reply/markdown_cache.h"
#include "reply/rich_blocks.h"
#include "reply/rich_hash.h"
#include "state/app_state.h"

namespace {

using feed::RichBlockContext;
using feed::RichBlockScope;

// A block that reads the nearest scope when laid out and counts the changes it hears.
class Reader : public feed::SpaceBlock, public feed::RichScopeDependant {
 public:
  explicit Reader(bool depend) : feed::SpaceBlock(QSizeF(10, 10)), _depend(depend) {}
  void scopeChanged(const RichBlockContext& env) override {
    ++heard;
    seen = env.turnId;
  }
  int heard = 0;
  QString seen;

 protected:
  QSizeF layout(qreal width) override {
    const RichBlockContext fallback;
    const std::shared_ptr<RichScopeDependant> self(shared_from_this(), static_cast<RichScopeDependant*>(this));
    seen = (_depend ? RichBlockScope::of(self, fallback) : RichBlockScope::read(fallback)).turnId;
    return feed::SpaceBlock::layout(width);
  }

 private:
  bool _depend;
};

RichBlockContext baseEnv(const std::shared_ptr<Api>& api, AppState* state) {
  RichBlockContext env;
  env.api = api;
  env.appState = state;
  env.threadId = QStringLiteral("c1");
  env.projectId = QStringLiteral("p1");
  env.turnId = QStringLiteral("t1");
  env.messageId = QStringLiteral("m1");
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  return env;
}

TEST(RichScope, OnlyTheTenFieldsRebuildDependants) {
  auto api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  auto other = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  AppState state{api}, otherState{api};
  const RichBlockContext base = baseEnv(api, &state);
  using Change = std::function<void(RichBlockContext&)>;
  struct Case {
    const char* what;
    Change change;
    bool rebuilds;
  };
  const Case cases[] = {
      {"foreign", [](auto& e) { e.foreign = true; }, false},
      {"openLink", [](auto& e) { e.openLink = [](const QString&) {}; }, false},
      {"say", [](auto& e) { e.say = [](const QString&, bool) {}; }, false},
      {"saveBytes", [](auto& e) { e.saveBytes = [](QString, QByteArray) -> QCoro::Task<> { co_return; }; }, false},
      {"a new send", [](auto& e) { e.send = [](QString) -> QCoro::Task<bool> { co_return false; }; }, false},
      {"last", [](auto& e) { e.last = true; }, true},
      {"send gone", [](auto& e) { e.send = nullptr; }, true},
      {"threadId", [](auto& e) { e.threadId = QStringLiteral("c2"); }, true},
      {"threadId none", [](auto& e) { e.threadId.reset(); }, true},
      {"projectId", [](auto& e) { e.projectId.reset(); }, true},
      {"live", [](auto& e) { e.live = true; }, true},
      {"turnId", [](auto& e) { e.turnId = QStringLiteral("t2"); }, true},
      {"messageId", [](auto& e) { e.messageId = QStringLiteral("m2"); }, true},
      {"snapshot", [](auto& e) { e.snapshot = true; }, true},
      {"api", [&other](auto& e) { e.api = other; }, true},
      {"appState", [&otherState](auto& e) { e.appState = &otherState; }, true},
  };
  for (const Case& c : cases) {
    auto reader = std::make_shared<Reader>(true);
    auto passive = std::make_shared<Reader>(false);
    auto col = std::make_shared<feed::ColumnBlock>();
    col->add(reader);
    col->add(passive);
    RichBlockScope scope(base, col);
    scope.size(200);
    EXPECT_EQ(reader->seen, QStringLiteral("t1"));
    EXPECT_EQ(scope.dependants(), 1) << c.what;  // read() registers nothing
    RichBlockContext next = base;
    c.change(next);
    EXPECT_FALSE(scope.updateShouldNotify(base)) << c.what;
    scope.update(next);
    EXPECT_EQ(scope.updateShouldNotify(base), c.rebuilds) << c.what;
    EXPECT_EQ(reader->heard, c.rebuilds ? 1 : 0) << c.what;
    EXPECT_EQ(passive->heard, 0) << c.what;
  }
}

TEST(RichScope, TheNearestScopeLayingOutIsFoundAndNoneOutsideALayout) {
  RichBlockContext outer, inner, fallback;
  outer.turnId = QStringLiteral("outer");
  inner.turnId = QStringLiteral("inner");
  fallback.turnId = QStringLiteral("fallback");
  auto deep = std::make_shared<Reader>(true);
  auto shallow = std::make_shared<Reader>(true);
  auto innerScope = std::make_shared<RichBlockScope>(inner, deep);
  auto col = std::make_shared<feed::ColumnBlock>();
  col->add(shallow);
  col->add(innerScope);
  RichBlockScope outerScope(outer, col);
  outerScope.size(300);
  EXPECT_EQ(deep->seen, QStringLiteral("inner"));
  EXPECT_EQ(shallow->seen, QStringLiteral("outer"));
  EXPECT_EQ(RichBlockScope::read(fallback).turnId, QStringLiteral("fallback"));
  EXPECT_FALSE(RichBlockScope::maybeOf(nullptr));
  // Each depends on its nearest scope only.
  EXPECT_EQ(innerScope->dependants(), 1);
  EXPECT_EQ(outerScope.dependants(), 1);
}

TEST(RichScope, TheNetworkPartIsTheApisRichClient) {
  RichBlockContext env;
  EXPECT_EQ(env.net(), nullptr);
  env.api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  EXPECT_EQ(env.net(), &RichApi::of(env.api));
}

// ---- blocks inside scopes, keys ---------------------------------------------------------------

md::NodePtr pre(const QString& word, const QString& body) {
  auto code = md::Node::element(QStringLiteral("code"), md::Nodes{md::Node::makeText(body)});
  code->attributes.emplace_back(QStringLiteral("class"), QStringLiteral("language-") + word);
  return md::Node::element(QStringLiteral("pre"), md::Nodes{code});
}

// A kind that builds a text block of the turn it was given; "!" bodies give
// nothing for snapshots.
struct CountingKind {
  int builds = 0;
  rich::RichBlockKind kind;
  CountingKind() {
    kind.builder = [this](const md::BuildContext&, const RichBlockContext& env, const QString& body) -> feed::BlockPtr {
      ++builds;
      if (env.snapshot && body.startsWith(u'!')) return nullptr;
      return std::make_shared<feed::TextBlock>(env.turnId + u':' + body, AppText::body(), Qt::black);
    };
  }
};

TEST(RichScope, ABlockIsBuiltAgainForAScopeWithAnotherContext) {
  CountingKind k;
  RichBlockContext env;
  env.turnId = QStringLiteral("t1");
  struct Case {
    const char* what;
    std::optional<RichBlockContext> scope;
    QString body;
    QString shows;  // "" : an empty space
    int builds;
  };
  const Case cases[] = {
      {"no scope", std::nullopt, QStringLiteral("x"), QStringLiteral("t1:x"), 1},
      {"the same context", env, QStringLiteral("x"), QStringLiteral("t1:x"), 1},
      {"a snapshot copy", env.copyWith(), QStringLiteral("x"), QStringLiteral("t1:x"), 2},
      {"a snapshot that cannot use it", env.copyWith(), QStringLiteral("!x"), QString(), 2},
  };
  for (const Case& c : cases) {
    k.builds = 0;
    auto slot = std::make_shared<rich::RichBlockSlot>(&k.kind, md::BuildContext{}, env, c.body,
                                                      k.kind.builder({}, env, c.body));
    feed::BlockPtr root = slot;
    if (c.scope) root = std::make_shared<RichBlockScope>(*c.scope, slot);
    root->size(300);
    EXPECT_EQ(slot->shown()->plainText(), c.shows) << c.what;
    EXPECT_EQ(k.builds, c.builds) << c.what;
    if (c.shows.isEmpty()) {
      EXPECT_EQ(slot->lastSize(), QSizeF(0, 0)) << c.what;
    }
  }
  // A later change of the scope builds it again for the new context.
  auto slot = std::make_shared<rich::RichBlockSlot>(&k.kind, md::BuildContext{}, env, QStringLiteral("y"),
                                                    k.kind.builder({}, env, QStringLiteral("y")));
  RichBlockScope scope(env, slot);
  scope.size(300);
  RichBlockContext moved = env;
  moved.turnId = QStringLiteral("t2");
  scope.update(moved);
  scope.size(300);
  EXPECT_EQ(slot->shown()->plainText(), QStringLiteral("t2:y"));
}

TEST(RichKeys, ALaterBuildTakesTheBlockBackOncePerKey) {
  RichBlockContext env;
  env.turnId = QStringLiteral("turn-7|live");
  env.live = true;
  const QString body = QStringLiteral("x^2");
  auto build = [](const md::NodePtr& node, const std::shared_ptr<md::ElementBuilder>& builder) {
    auto built = builder->visitElementAfter(md::BuildContext{}, *node, nullptr, nullptr);
    EXPECT_TRUE(built && built->block);
    return built ? std::dynamic_pointer_cast<rich::RepaintBoundary>(built->block) : nullptr;
  };
  const md::NodePtr node = pre(QStringLiteral("latex"), body);
  auto first = rich::richPreBuilder(env);
  auto a = build(node, first);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->key(), QStringLiteral("rich|turn-7|live|") + fnv1a32Hex(body));
  // Two fences with one body in one build: two blocks.
  auto twin = build(node, first);
  ASSERT_TRUE(twin);
  EXPECT_NE(twin, a);
  EXPECT_EQ(twin->key(), a->key());

  // The next build of the reply gets the first block back, state and all.
  auto b = build(node, rich::richPreBuilder(env));
  EXPECT_EQ(b, a);
  // Another turn, another body or another context: a block of its own.
  RichBlockContext stored = env;
  stored.turnId = QStringLiteral("turn-7");
  stored.live = false;
  EXPECT_NE(build(node, rich::richPreBuilder(stored)), a);
  EXPECT_NE(build(pre(QStringLiteral("latex"), QStringLiteral("y^2")), rich::richPreBuilder(env)), a);
  RichBlockContext last = env;
  last.last = true;
  EXPECT_NE(build(node, rich::richPreBuilder(last)), a);
  // Once no reply shows it, nothing is kept.
  std::weak_ptr<rich::RepaintBoundary> gone = a;
  a.reset();
  b.reset();
  EXPECT_TRUE(gone.expired());
}

}  // namespace
