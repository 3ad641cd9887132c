#pragma once

// The markdown parser: CommonMark 0.31.2 with the GitHub-flavoured extensions
// (pipe tables, task items, strikethrough, extended autolinks, footnotes) and
// inline HTML, with pluggable block and inline syntaxes.
//
// At every position the syntaxes are tried in this order: the document's own
// (the host's), then those of its extension set, then the built-in ones. A
// syntax that matches consumes input; the parser then starts again at the new
// position.
//
//   md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored()});
//   md::Nodes nodes = doc.parse(text);
//
// Syntax objects of a shared extension set are used by many parses: they keep
// no state between calls. A host's own syntaxes may keep state for one parse.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "markdown/md_node.h"

namespace md {

class BlockParser;
class InlineParser;
namespace block {
struct Result;
}

// ---- Block syntaxes -------------------------------------------------------------

// What a block syntax sees: the lines of the container it is tried in (a quote's
// lines without their markers, an item's lines without its indent), from the
// current one on. The lines may share the parse's own text: a syntax that
// keeps one past the parse keeps a deep copy (`QString(line.constData(),
// line.size())`).
class BlockParser {
 public:
  virtual ~BlockParser() = default;
  // The current line, as the container sees it.
  virtual const QString& current() const = 0;
  // The line `ahead` lines below the current one (0: the current one); none past
  // the end of the container.
  virtual std::optional<QString> lineAt(int ahead) const = 0;
  virtual bool atEnd() const = 0;
  // Moves past `lines` lines (the ones a syntax took).
  virtual void advance(int lines = 1) = 0;
};

class BlockSyntax {
 public:
  virtual ~BlockSyntax() = default;
  virtual QString name() const = 0;
  // Whether the syntax begins at the current line.
  virtual bool canParse(const BlockParser& parser) const = 0;
  // Parses from the current line and moves the parser past what it took. Null:
  // nothing taken (the parser has not moved); the next syntax is tried.
  virtual NodePtr parse(BlockParser& parser) = 0;
  // Whether a line this syntax begins at may end a paragraph above it.
  virtual bool canInterruptParagraph(const BlockParser& parser) const {
    (void)parser;
    return true;
  }
};

// ---- Inline syntaxes ------------------------------------------------------------

// What an inline syntax sees: the text of one block (a paragraph, a heading, a
// table cell) and the position being tried.
class InlineParser {
 public:
  virtual ~InlineParser() = default;
  virtual const QString& source() const = 0;
  virtual int pos() const = 0;
  // Moves on by `n` characters; the skipped ones stay part of the surrounding
  // plain text.
  virtual void advanceBy(int n) = 0;
  // Adds a node at the current position (the plain text before it comes first)
  // and moves past the `consumed` characters it stands for.
  virtual void addNode(NodePtr node, int consumed) = 0;
};

class InlineSyntax {
 public:
  virtual ~InlineSyntax() = default;
  virtual QString name() const = 0;
  // Tries at `parser.pos()`; true when matched (the syntax has moved the parser on).
  virtual bool tryMatch(InlineParser& parser) = 0;
  // The one character a match can begin with; 0: any.
  virtual char16_t startCharacter() const { return 0; }
  // The first position at or after `from` where a match may begin, whatever
  // the parser did before it; `text.size()` for none. The parser steps over
  // the positions before it without trying the syntax. By default the next
  // start character, or `from` when any may begin a match.
  virtual int nextStart(const QString& text, int from);
  // ASCII characters one of which every match holds at or after its start: a
  // text with none of them holds no match. Empty (not null): the syntax never
  // begins a match the parser would stop for; null: not known. A syntax with
  // a start character needs none.
  virtual QStringView anchorCharacters() const { return {}; }
};

// The GitHub-flavoured extended autolink (web addresses beginning "http://",
// "https://", "ftp://" or "www.", and e-mail addresses) tried at the parser's
// position, with GFM's rules for the character before, the
// trailing punctuation and the parentheses. Adds an "a" element with "href".
class AutolinkExtensionSyntax : public InlineSyntax {
 public:
  QString name() const override { return QStringLiteral("autolink-extension"); }
  bool tryMatch(InlineParser& parser) override;
};

// ---- Dialects ----------------------------------------------------------------------

struct ExtensionSet {
  std::vector<std::shared_ptr<BlockSyntax>> blockSyntaxes;
  std::vector<std::shared_ptr<InlineSyntax>> inlineSyntaxes;

  // Fenced code blocks; inline HTML.
  static const ExtensionSet& commonMark();
  // Fenced code blocks, pipe tables, bullet and ordered lists with task check
  // boxes, footnote definitions; inline HTML, strikethrough, extended autolinks.
  static const ExtensionSet& gitHubFlavored();
};

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Document {
 public:
  struct Options {
    const ExtensionSet* extensions = nullptr;  // none: plain CommonMark built-ins only
    std::vector<std::shared_ptr<BlockSyntax>> blockSyntaxes{};    // the host's own
    std::vector<std::shared_ptr<InlineSyntax>> inlineSyntaxes{};  // the host's own
    bool encodeHtml = true;  // false: raw HTML kept as html nodes, text not escaped
    // Every inline syntax tried at every position instead of from its next
    // start on: the same nodes, slowly (a check of the syntaxes' starts).
    bool tryEveryPosition = false;
  };
  explicit Document(Options options);
  ~Document();

  // Lines are split at "\n", "\r\n" and "\r".
  static QStringList splitLines(const QString& text);
  Nodes parseLines(const QStringList& lines);
  // The same as parseLines(splitLines(text)).
  Nodes parse(const QString& text);

 private:
  Nodes parseBlockResult(block::Result result);

  Options _options;
};

}  // namespace md
