// The markdown parser on any text: no crash, no leftover placeholders, empty
// elements without children, the fast reply dialect giving the same nodes as
// the plain GitHub-flavoured set, and a text giving the nodes of its lines.

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "markdown/md_parse.h"
#include "reply/markdown_fast.h"

namespace {

bool sameNode(const md::Node& a, const md::Node& b) {
  return a.kind == b.kind && a.text == b.text && a.tag == b.tag && a.attributes == b.attributes &&
         a.footnoteLabel == b.footnoteLabel && a.children.has_value() == b.children.has_value() &&
         (!a.children || a.children->size() == b.children->size());
}

// Walks both trees side by side without recursion.
void compare(const md::Nodes& fast, const md::Nodes& plain) {
  FUZZ_CHECK(fast.size() == plain.size());
  std::vector<std::pair<const md::Node*, const md::Node*>> stack;
  for (size_t i = 0; i < fast.size(); ++i) stack.emplace_back(fast[i].get(), plain[i].get());
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    FUZZ_CHECK(a && b);
    FUZZ_CHECK(a->kind != md::Node::Kind::unparsed);
    FUZZ_CHECK(sameNode(*a, *b));
    if (a->isElement()) {
      FUZZ_CHECK(!a->tag.isEmpty());
      if (a->tag == u"img" || a->tag == u"br" || a->tag == u"footnote-ref" || a->tag == u"hr")
        FUZZ_CHECK(!a->children.has_value());
    }
    FUZZ_CHECK(!a->text.contains(QChar(0)));
    if (a->children)
      for (size_t i = 0; i < a->children->size(); ++i)
        stack.emplace_back((*a->children)[i].get(), (*b->children)[i].get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // UTF-8, or raw UTF-16 code units (lone surrogates included).
  const bool raw = in.ConsumeBool();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const QString text = raw ? QString(reinterpret_cast<const QChar*>(bytes.data()), qsizetype(bytes.size() / 2))
                           : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  md::Document fast({.extensions = &rich::fastMarkdownSet(), .encodeHtml = false});
  md::Document plain({.extensions = &md::ExtensionSet::gitHubFlavored(), .encodeHtml = false});
  const md::Nodes nodes = plain.parse(text);
  compare(fast.parse(text), nodes);
  compare(plain.parseLines(md::Document::splitLines(text)), nodes);
  return 0;
}
