#include "reply_cards/register.h"

#include "reply_cards/code_block.h"
#include "reply_cards/company_card.h"
#include "reply_cards/diagram.h"
#include "reply_cards/event_card.h"
#include "reply/rich_blocks.h"

namespace reply_cards {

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

}  // namespace reply_cards
