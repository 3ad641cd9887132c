#include <QHash>

#include "ui/markdown/md_block.h"
#include "ui/markdown/md_block_state.h"
#include "ui/markdown/md_inline.h"
#include "ui/markdown/md_parse.h"

namespace md {

const ExtensionSet& ExtensionSet::commonMark() {
  static const ExtensionSet set{
      {std::make_shared<FencedCodeSyntax>()},
      {std::make_shared<InlineHtmlSyntax>()},
  };
  return set;
}

const ExtensionSet& ExtensionSet::gitHubFlavored() {
  static const ExtensionSet set{
      {std::make_shared<FencedCodeSyntax>(), std::make_shared<TableSyntax>(),
       std::make_shared<TaskListSyntax>(false), std::make_shared<TaskListSyntax>(true),
       std::make_shared<FootnoteDefinitionSyntax>()},
      {std::make_shared<InlineHtmlSyntax>(), std::make_shared<StrikethroughSyntax>(),
       std::make_shared<AutolinkExtensionSyntax>()},
  };
  return set;
}

Document::Document(Options options) : _options(std::move(options)) {}
Document::~Document() = default;

QStringList Document::splitLines(const QString& text) {
  QStringList lines;
  qsizetype from = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
      lines.push_back(text.mid(from, i - from));
      if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
      from = i + 1;
    }
  }
  if (from < n) lines.push_back(text.mid(from));
  return lines;
}

namespace {

// Calls `visit` on every element in document order, without recursion.
template <typename F>
void forEachElement(Nodes& roots, F&& visit) {
  std::vector<std::pair<Nodes*, std::size_t>> stack{{&roots, 0}};
  while (!stack.empty()) {
    auto& [list, i] = stack.back();
    if (i >= list->size()) {
      stack.pop_back();
      continue;
    }
    const NodePtr node = (*list)[i++];
    if (!node->isElement()) continue;
    visit(*node);
    if (node->children && !node->children->empty()) stack.push_back({&*node->children, 0});
  }
}

void parseInlineText(Nodes& roots, const InlineEnv& env) {
  const auto expand = [&env](Nodes& list) {
    bool any = false;
    for (const NodePtr& c : list)
      if (c->kind == Node::Kind::unparsed) any = true;
    if (!any) return;
    Nodes out;
    out.reserve(list.size());
    for (NodePtr& c : list) {
      if (c->kind != Node::Kind::unparsed) {
        out.push_back(std::move(c));
        continue;
      }
      for (NodePtr& n : parseInlines(c->text, env)) out.push_back(std::move(n));
    }
    list = std::move(out);
  };
  expand(roots);
  forEachElement(roots, [&](Node& e) {
    if (e.children) expand(*e.children);
  });
}

// Takes the footnote definitions out of the tree, in document order.
std::vector<NodePtr> takeDefinitions(Nodes& roots) {
  std::vector<NodePtr> defs;
  const auto take = [&defs](Nodes& list) {
    bool any = false;
    for (const NodePtr& c : list)
      if (c->isElement() && c->tag == block::kFootnoteDefinitionTag) any = true;
    if (!any) return;
    Nodes kept;
    for (NodePtr& c : list) {
      if (c->isElement() && c->tag == block::kFootnoteDefinitionTag)
        defs.push_back(std::move(c));
      else
        kept.push_back(std::move(c));
    }
    list = std::move(kept);
  };
  // Definitions may stand inside definitions: keep taking until none is left.
  take(roots);
  forEachElement(roots, [&](Node& e) {
    if (e.children) take(*e.children);
  });
  for (std::size_t i = 0; i < defs.size(); ++i) {
    Nodes& inner = *defs[i]->children;
    take(inner);
    forEachElement(inner, [&](Node& e) {
      if (e.children) take(*e.children);
    });
  }
  return defs;
}

void appendFootnotes(Nodes& roots) {
  // Numbers in order of first reference, definitions still in place.
  QHash<QString, int> numbers;
  std::vector<QString> order;
  bool anyDefinition = false;
  forEachElement(roots, [&](Node& e) {
    if (e.tag == block::kFootnoteDefinitionTag) anyDefinition = true;
    if (e.tag != QStringLiteral("footnote-ref")) return;
    const QString label = e.attribute(QStringLiteral("label")).value_or(QString());
    auto it = numbers.find(label);
    if (it == numbers.end()) {
      it = numbers.insert(label, static_cast<int>(order.size()) + 1);
      order.push_back(label);
    }
    e.setAttribute(QStringLiteral("n"), QString::number(*it));
  });
  if (!anyDefinition) return;
  QHash<QString, NodePtr> byLabel;
  for (NodePtr& d : takeDefinitions(roots))
    if (!byLabel.contains(d->footnoteLabel)) byLabel.insert(d->footnoteLabel, d);
  if (order.empty()) return;
  auto ol = Node::element(QStringLiteral("ol"));
  for (const QString& label : order) {
    const NodePtr def = byLabel.value(label);
    if (!def) continue;
    auto li = Node::element(QStringLiteral("li"), std::move(*def->children));
    li->setAttribute(QStringLiteral("id"), QStringLiteral("fn-") + label);
    li->footnoteLabel = label;
    li->setAttribute(QStringLiteral("label"), def->attribute(QStringLiteral("label")).value_or(label));
    ol->children->push_back(li);
  }
  auto section = Node::element(QStringLiteral("section"), Nodes{ol});
  section->setAttribute(QStringLiteral("class"), QStringLiteral("footnotes"));
  roots.push_back(section);
}

}  // namespace

Nodes Document::parseLines(const QStringList& lines) {
  block::Result result = block::parseBlocks(lines, _options);
  std::vector<InlineSyntax*> syntaxes;
  for (const auto& s : _options.inlineSyntaxes)
    if (s) syntaxes.push_back(s.get());
  if (_options.extensions)
    for (const auto& s : _options.extensions->inlineSyntaxes)
      if (s) syntaxes.push_back(s.get());
  InlineEnv env;
  env.references = &result.references;
  env.footnotes = &result.footnotes;
  env.syntaxes = &syntaxes;
  env.encodeHtml = _options.encodeHtml;
  parseInlineText(result.nodes, env);
  appendFootnotes(result.nodes);
  return std::move(result.nodes);
}

}  // namespace md
