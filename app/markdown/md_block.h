#pragma once

// The block level of the markdown parser: lines with their begin marks and
// indentation, block rules over line ranges, containers (quotes, list items,
// footnote definitions) that narrow the range and run the rules inside.
//
// The syntaxes below are the built-in ones the extension sets hold. They work
// only with the parser's own BlockParser (the one a Document hands to every
// syntax); given another they decline. A host syntax may hold one and call it:
//
//   class ReplyTables : public md::BlockSyntax {
//     md::TableSyntax _table;
//     NodePtr parse(md::BlockParser& p) override {
//       auto t = _table.parse(p);
//       if (t) t->tag = "reply-table";
//       return t;
//     }
//     ...
//   };

#include <cstdint>

#include "markdown/md_parse.h"

namespace md {

// Rule trials and lines scanned by the block level since the process began:
// a deterministic measure of parse work for tests.
std::uint64_t blockWork();

// Deepest nesting of quotes, list items and footnote definitions; markers
// below it stay text.
inline constexpr int kMaxBlockNesting = 48;

// "```" and "~~~" fenced code blocks: "pre" > "code" > text.
class FencedCodeSyntax : public BlockSyntax {
 public:
  QString name() const override { return QStringLiteral("fenced-code"); }
  bool canParse(const BlockParser& parser) const override;
  NodePtr parse(BlockParser& parser) override;
  bool canInterruptParagraph(const BlockParser& parser) const override;
};

// GitHub-flavoured pipe tables: a header row, a delimiter row (alignment
// from its colons) and body rows up to a blank line or another block's start.
// Cells hold unparsed text (escaped pipes already unescaped).
class TableSyntax : public BlockSyntax {
 public:
  QString name() const override { return QStringLiteral("table"); }
  bool canParse(const BlockParser& parser) const override;
  NodePtr parse(BlockParser& parser) override;
  bool canInterruptParagraph(const BlockParser& parser) const override;
};

// Bullet or ordered lists whose items may begin with a task check box
// ("[ ]", "[x]" or "[X]").
class TaskListSyntax : public BlockSyntax {
 public:
  explicit TaskListSyntax(bool ordered) : _ordered(ordered) {}
  QString name() const override {
    return _ordered ? QStringLiteral("ordered-task-list") : QStringLiteral("bullet-task-list");
  }
  bool canParse(const BlockParser& parser) const override;
  NodePtr parse(BlockParser& parser) override;
  bool canInterruptParagraph(const BlockParser& parser) const override;

 private:
  bool _ordered;
};

// "[^label]: text" footnote definitions; following lines indented by four
// belong to it.
class FootnoteDefinitionSyntax : public BlockSyntax {
 public:
  QString name() const override { return QStringLiteral("footnote-definition"); }
  bool canParse(const BlockParser& parser) const override;
  NodePtr parse(BlockParser& parser) override;
  bool canInterruptParagraph(const BlockParser& parser) const override;
};

}  // namespace md
