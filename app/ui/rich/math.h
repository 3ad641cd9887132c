#pragma once

// Formulas in replies: the display and inline syntaxes, the element builder
// and the formula view.

#include <QString>
#include <memory>
#include <optional>

#include "ui/feed/reply_body.h"
#include "ui/markdown/md_build.h"
#include "ui/markdown/md_parse.h"

namespace rich {

class MathBlockSyntax : public md::BlockSyntax {
 public:
  QString name() const override { return QStringLiteral("math-block"); }
  bool canParse(const md::BlockParser& parser) const override;
  md::NodePtr parse(md::BlockParser& parser) override;
};

class MathInlineSyntax : public md::InlineSyntax {
 public:
  QString name() const override { return QStringLiteral("math-inline"); }
  bool tryMatch(md::InlineParser& parser) override;
};

class MathBuilder : public md::ElementBuilder {
 public:
  MathBuilder(feed::RichBlockContext env, bool display) : _env(std::move(env)), _display(display) {}
  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override;

 private:
  feed::RichBlockContext _env;
  bool _display;
};

}  // namespace rich
