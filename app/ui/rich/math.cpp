#include "ui/rich/math.h"

namespace rich {

bool MathBlockSyntax::canParse(const md::BlockParser&) const { return false; }
md::NodePtr MathBlockSyntax::parse(md::BlockParser&) { return nullptr; }
bool MathInlineSyntax::tryMatch(md::InlineParser&) { return false; }
std::optional<md::Built> MathBuilder::visitElementAfter(const md::BuildContext&, const md::Node&, const TextStyle*,
                                                        const TextStyle*) {
  return std::nullopt;
}

}  // namespace rich
