#include "kinds/register.h"

#include "kinds/code_block.h"
#include "kinds/company_card.h"
#include "kinds/diagram.h"
#include "kinds/event_card.h"
#include "reply/rich_blocks.h"

namespace kinds {

void registerKinds() {
  rich::setCodeFallback([](const md::BuildContext&, const RichBlockContext& env, const md::Node& element) {
    return feed::BlockPtr(CodeBlockBuilder::viewOf(env, element));
  });
  rich::setRichKindBuilder(QStringLiteral("velmora-event"), &buildEventBlock);
  rich::setRichKindBuilder(QStringLiteral("velmora-company"), &buildCompanyBlock);
  rich::setRichKindBuilder(QStringLiteral("mermaid"), &buildMermaidBlock);
  rich::setRichKindBuilder(QStringLiteral("dot"), &buildDotBlock);
  rich::setRichKindBuilder(QStringLiteral("graphviz"), &buildDotBlock);
}

}  // namespace kinds
