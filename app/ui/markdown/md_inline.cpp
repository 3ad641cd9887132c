#include "ui/markdown/md_inline.h"

namespace md {

QString normalizeLabel(const QString& label) { return label.simplified().toCaseFolded(); }

Nodes parseInlines(const QString& text, const InlineEnv&) { return {Node::makeText(text)}; }

int parseLinkReferenceDefinitions(const QString&, QHash<QString, LinkReference>&) { return 0; }

bool InlineHtmlSyntax::tryMatch(InlineParser&) { return false; }
bool StrikethroughSyntax::tryMatch(InlineParser&) { return false; }
bool AutolinkExtensionSyntax::tryMatch(InlineParser&) { return false; }

}  // namespace md
