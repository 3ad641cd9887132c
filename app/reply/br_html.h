#pragma once

// "<br>", "<br/>" and "<br />" in any case written inside a reply's text: a
// line break ("br" element) in place of the literal tag.

#include "markdown/md_parse.h"

namespace rich {

class BrHtmlSyntax : public md::InlineSyntax {
 public:
  QString name() const override { return QStringLiteral("br-html"); }
  bool tryMatch(md::InlineParser& parser) override;
  char16_t startCharacter() const override { return u'<'; }
};

}  // namespace rich
