#include "kinds/register.h"

#include "kinds/code_block.h"
#include "reply/rich_blocks.h"

namespace kinds {

void registerKinds() {
  rich::setCodeFallback([](const md::BuildContext&, const RichBlockContext& env, const md::Node& element) {
    return feed::BlockPtr(CodeBlockBuilder::viewOf(env, element));
  });
}

}  // namespace kinds
