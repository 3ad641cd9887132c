#include "reply_cards/register.h"

#include "reply/reply_registry.h"
#include "reply_cards/code_block.h"
#include "reply_cards/company_card.h"
#include "reply_cards/diagram.h"
#include "reply_cards/event_card.h"
#include "reply_cards/compare.h"
#include "reply_cards/contact.h"
#include "reply_cards/fx.h"
#include "reply_cards/gallery.h"
#include "reply_cards/github_card.h"
#include "reply_cards/gitlab_card.h"
#include "reply_cards/recipe_view.h"
#include "reply_cards/slides_view.h"
#include "reply_cards/textdiff.h"
#include "reply_cards/trip_view.h"
#include "reply_cards/weather.h"
#include "reply/rich_blocks.h"

namespace reply_cards {

void registerKinds(rich::ReplyRegistry& registry) {
  registry.codeFallback = [](const md::BuildContext&, const RichBlockContext& env, const md::Node& element) {
    return feed::BlockPtr(CodeBlockBuilder::viewOf(env, element));
  };
  registry.setKind(QStringLiteral("velmora-event"), &buildEventBlock);
  registry.setKind(QStringLiteral("velmora-company"), &buildCompanyBlock);
  registry.setKind(QStringLiteral("velmora-weather"), &buildWeatherBlock);
  registry.setKind(QStringLiteral("velmora-trip"), &buildTripBlock);
  registry.setKind(QStringLiteral("velmora-gallery"), &buildGalleryBlock);
  registry.setKind(QStringLiteral("velmora-fx"), &buildFxBlock);
  registry.setKind(QStringLiteral("velmora-contact"), &buildContactBlock);
  registry.setKind(QStringLiteral("velmora-compare"), &buildCompareBlock);
  registry.setKind(QStringLiteral("velmora-textdiff"), &buildTextDiffBlock);
  registry.setKind(QStringLiteral("velmora-recipe"), &buildRecipeBlock);
  registry.setKind(QStringLiteral("velmora-slides"), &buildSlidesBlock);
  registry.setKind(QStringLiteral("velmora-github"), &buildGithubBlock);
  registry.setKind(QStringLiteral("kavri-github"), &buildGithubBlock);
  registry.extras.githubCards = &githubBelowCards;
  registry.setKind(QStringLiteral("velmora-gitlab"), &buildGitlabBlock);
  registry.extras.gitlabCards = &gitlabBelowCards;
  registry.setKind(QStringLiteral("mermaid"), &buildMermaidBlock);
  registry.setKind(QStringLiteral("dot"), &buildDotBlock);
  registry.setKind(QStringLiteral("graphviz"), &buildDotBlock);
}

}  // namespace reply_cards
