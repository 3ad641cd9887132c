#pragma once

// Internal to the block level and the document: the line state the block
// rules share, and the block pass itself.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

#include "markdown/md_inline.h"
#include "markdown/md_parse.h"

namespace md::block {

struct Result {
  Nodes nodes;
  LinkReferences references;
  TextSet footnotes;  // normalised labels defined
};

// Tag of the placeholder a footnote definition leaves where it stood (its
// `footnoteLabel` set, its blocks as children); the document moves them.
inline const QString kFootnoteDefinitionTag = QStringLiteral("footnote-definition");

// The block pass over `lines` with the host's syntaxes, then the extension
// set's, then the built-ins.
Result parseBlocks(const QStringList& lines, const Document::Options& options);
// The same over a text whose every line ends in "\n".
Result parseSource(QString source, const Document::Options& options);

}  // namespace md::block
