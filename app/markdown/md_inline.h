#pragma once

// The inline level of the markdown parser: the text of one block (a
// paragraph, a heading, a table cell) becomes inline nodes. Also link
// reference definitions, which share the link destination and title rules,
// and the inline syntaxes of the extension sets.

#include <QHash>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/text_hash.h"
#include "markdown/md_parse.h"

namespace md {

struct LinkReference {
  QString destination;  // decoded, not yet percent-encoded
  QString title;
};

using LinkReferences = TextMap<LinkReference>;

// A link label as references are matched: case-folded, inner white space
// collapsed to one space, trimmed.
QString normalizeLabel(const QString& label);

struct InlineEnv {
  const LinkReferences* references = nullptr;  // by normalised label
  const TextSet* footnotes = nullptr;          // normalised labels defined
  // Tried at every position before the built-in syntaxes: the host's, then
  // the extension set's, in order.
  const std::vector<InlineSyntax*>* syntaxes = nullptr;
  // syntaxStartCharacter of each of `syntaxes`, found once for a document
  // (null: asked at each block).
  const std::vector<int>* startCharacters = nullptr;
  // The ASCII characters at which the built-in rules or one of `syntaxes`
  // may act (null: not known): a text holding none of them is plain text.
  const std::array<bool, 128>* stops = nullptr;
  bool encodeHtml = true;
  // Every syntax tried at every position, not only from its next start on.
  bool tryEveryPosition = false;
};

// The inline nodes of a block's text (its lines joined with "\n", the
// block's indentation already removed).
Nodes parseInlines(const QString& text, const InlineEnv& env);

// When `text` is plain text to parseInlines (it holds none of `env.stops`),
// the length of the one text node it makes (0: none).
std::optional<qsizetype> plainLength(const QString& text, const InlineEnv& env);

// Link reference definitions at the start of a paragraph's text: reads as many
// as stand there, adds them to `references` (the first of a label wins) and
// returns how many characters they took (0: none).
int parseLinkReferenceDefinitions(const QString& text, LinkReferences& references);

// A link destination percent-encoded as a full URI: characters outside the
// URI set become UTF-8 "%XX" escapes, escapes already present are kept, a lone
// surrogate becomes "%EF%BF%BD".
QString encodeUri(const QString& uri);

// The one character a syntax's matches begin with: negative for a built-in
// syntax whose next start is its next such character, 0 for any.
int syntaxStartCharacter(const InlineSyntax& syntax);

// The stops of InlineEnv for these syntaxes, or none when one of them may
// begin a match anywhere.
std::optional<std::array<bool, 128>> inlineStops(const std::vector<InlineSyntax*>& syntaxes);

// Steps taken by the inline parser so far in this process (scanner loops and
// delimiter searches); tests compare it across inputs of different sizes.
std::uint64_t inlineWork();

// Inline HTML (open and closing tags, comments, processing instructions,
// declarations, CDATA) as html nodes.
class InlineHtmlSyntax : public InlineSyntax {
 public:
  QString name() const override { return QStringLiteral("inline-html"); }
  bool tryMatch(InlineParser& parser) override;
};

// "~text~" and "~~text~~" as "del" (delimiter runs, as emphasis is paired).
class StrikethroughSyntax : public InlineSyntax {
 public:
  QString name() const override { return QStringLiteral("strikethrough"); }
  bool tryMatch(InlineParser& parser) override;
};

}  // namespace md
