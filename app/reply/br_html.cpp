#include "reply/br_html.h"

#include "markdown/md_node.h"

namespace rich {

namespace {

// JavaScript's \s: the tag may hold any white space before its slash.
bool isSpace(QChar c) {
  const char16_t u = c.unicode();
  return u == u' ' || (u >= 0x09 && u <= 0x0D) || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
         u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

}  // namespace

bool BrHtmlSyntax::tryMatch(md::InlineParser& parser) {
  const QString& s = parser.source();
  const qsizetype start = parser.pos();
  if (start < 0 || start + 4 > s.size() || s[start] != u'<') return false;
  if (s[start + 1].toLower() != u'b' || s[start + 2].toLower() != u'r') return false;
  qsizetype i = start + 3;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i < s.size() && s[i] == u'/') ++i;
  if (i >= s.size() || s[i] != u'>') return false;
  parser.addNode(md::Node::empty(QStringLiteral("br")), int(i + 1 - start));
  return true;
}

}  // namespace rich
