#include <QHash>
#include <unordered_set>
#include <optional>

#include "markdown/md_block.h"
#include "markdown/md_block_state.h"
#include "markdown/md_inline.h"
#include "markdown/md_parse.h"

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
  const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c > u'\r' || (c != u'\n' && c != u'\r')) continue;
    lines.push_back(text.mid(from, i - from));
    if (c == u'\r' && i + 1 < n && s[i + 1] == u'\n') ++i;
    from = i + 1;
  }
  if (from < n) lines.push_back(text.mid(from));
  return lines;
}

namespace {

// Calls `visit` on every element in document order, without recursion.
// `enter` says whether to go into an element's children (after its visit).
template <typename F, typename G>
void forEachElement(Nodes& roots, F&& visit, G&& enter) {
  std::vector<std::pair<Nodes*, std::size_t>> stack{{&roots, 0}};
  while (!stack.empty()) {
    auto& [list, i] = stack.back();
    if (i >= list->size()) {
      stack.pop_back();
      continue;
    }
    Node* node = (*list)[i++].get();
    if (!node->isElement()) continue;
    visit(*node);
    if (node->children && !node->children->empty() && enter(*node)) stack.push_back({&*node->children, 0});
  }
}

bool isFootnoteRef(const Node& e) { return e.tag == QLatin1StringView("footnote-ref"); }
bool isDefinition(const Node* n) { return n->isElement() && n->tag == block::kFootnoteDefinitionTag; }

// Replaces the unparsed text of a list by its inline nodes.
void expandInlines(Nodes& list, const InlineEnv& env) {
  std::size_t unparsed = 0;
  for (NodePtr& c : list) {
    if (c->kind != Node::Kind::unparsed) continue;
    // Plain text that no one else holds becomes the text node itself.
    if (c.use_count() == 1)
      if (const auto length = plainLength(c->text, env); length && *length > 0) {
        c->kind = Node::Kind::text;
        c->text.truncate(*length);
        continue;
      }
    ++unparsed;
  }
  if (!unparsed) return;
  if (list.size() == 1) {
    Nodes inlines = parseInlines(list.front()->text, env);
    list = std::move(inlines);
    return;
  }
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
}

struct Footnotes {
  // Labels of the references in order of first reference.
  TextMap<int> numbers;
  std::vector<QString> order;
  // Elements that hold a definition somewhere below them.
  std::unordered_set<const Node*> holders;
  bool anyDefinition = false;
};

// The inline parse of every block, numbering the footnote references and
// noting where definitions stand on the way: one walk of the tree.
void parseInlineText(Nodes& roots, const InlineEnv& env, Footnotes& notes) {
  expandInlines(roots, env);
  // The elements on the way down, for the holders of a definition.
  std::vector<std::pair<Nodes*, std::size_t>> stack{{&roots, 0}};
  std::vector<const Node*> owners{nullptr};
  while (!stack.empty()) {
    auto& [list, i] = stack.back();
    if (i >= list->size()) {
      stack.pop_back();
      owners.pop_back();
      continue;
    }
    Node* e = (*list)[i++].get();
    if (!e->isElement()) continue;
    if (e->children) expandInlines(*e->children, env);
    if (isFootnoteRef(*e)) {
      const QString label = e->attribute(QStringLiteral("label")).value_or(QString());
      auto it = notes.numbers.find(label);
      if (it == notes.numbers.end()) {
        it = notes.numbers.emplace(label, static_cast<int>(notes.order.size()) + 1).first;
        notes.order.push_back(label);
      }
      e->setAttribute(QStringLiteral("n"), QString::number(it->second));
    } else if (isDefinition(e)) {
      notes.anyDefinition = true;
      for (auto o = owners.rbegin(); o != owners.rend() && *o; ++o)
        if (!notes.holders.insert(*o).second) break;  // those above it are in already
    }
    if (e->children && !e->children->empty()) {
      stack.push_back({&*e->children, 0});
      owners.push_back(e);
    }
  }
}

// Takes the footnote definitions out of the tree: those of the top level
// first, then those below in document order, then those inside definitions.
std::vector<NodePtr> takeDefinitions(Nodes& roots, const Footnotes& notes) {
  std::vector<NodePtr> defs;
  const auto take = [&defs](Nodes& list) {
    bool any = false;
    for (const NodePtr& c : list)
      if (isDefinition(c.get())) any = true;
    if (!any) return;
    Nodes kept;
    kept.reserve(list.size());
    for (NodePtr& c : list) {
      if (isDefinition(c.get()))
        defs.push_back(std::move(c));
      else
        kept.push_back(std::move(c));
    }
    list = std::move(kept);
  };
  const auto visit = [&](Node& e) {
    if (e.children && notes.holders.contains(&e)) take(*e.children);
  };
  const auto holds = [&](const Node& e) { return notes.holders.contains(&e); };
  // Definitions may stand inside definitions: keep taking until none is left.
  take(roots);
  forEachElement(roots, visit, holds);
  for (std::size_t i = 0; i < defs.size(); ++i) {
    Nodes& inner = *defs[i]->children;
    if (!notes.holders.contains(defs[i].get())) continue;
    take(inner);
    forEachElement(inner, visit, holds);
  }
  return defs;
}

// The nodes of shorter texts are made one by one: they are few, and an
// arena's first block would hold more memory than they do.
constexpr qsizetype kArenaFrom = 2000;

void appendFootnotes(Nodes& roots, const Footnotes& notes) {
  if (!notes.anyDefinition) return;
  TextMap<NodePtr> byLabel;
  for (NodePtr& d : takeDefinitions(roots, notes)) byLabel.try_emplace(d->footnoteLabel, d);
  if (notes.order.empty()) return;
  auto ol = Node::element(QStringLiteral("ol"));
  for (const QString& label : notes.order) {
    const auto found = byLabel.find(label);
    if (found == byLabel.end() || !found->second) continue;
    const NodePtr& def = found->second;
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
  qsizetype size = 0;
  for (const QString& line : lines)
    if ((size += line.size() + 1) >= kArenaFrom) break;
  std::optional<NodeArenaScope> arena;
  if (size >= kArenaFrom) arena.emplace();
  return parseBlockResult(block::parseBlocks(lines, _options));
}

Nodes Document::parse(const QString& text) {
  // Every line ends in "\n", as the lines of splitLines joined would.
  QString source = text;
  if (source.contains(QLatin1Char('\r'))) {
    source.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    source.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  }
  if (!source.isEmpty() && !source.endsWith(QLatin1Char('\n'))) source += QLatin1Char('\n');
  std::optional<NodeArenaScope> arena;
  if (source.size() >= kArenaFrom) arena.emplace();
  return parseBlockResult(block::parseSource(std::move(source), _options));
}

Nodes Document::parseBlockResult(block::Result result) {
  std::vector<InlineSyntax*> syntaxes;
  for (const auto& s : _options.inlineSyntaxes)
    if (s) syntaxes.push_back(s.get());
  if (_options.extensions)
    for (const auto& s : _options.extensions->inlineSyntaxes)
      if (s) syntaxes.push_back(s.get());
  std::vector<int> starts;
  starts.reserve(syntaxes.size());
  for (const InlineSyntax* s : syntaxes) starts.push_back(syntaxStartCharacter(*s));
  InlineEnv env;
  env.references = &result.references;
  env.footnotes = &result.footnotes;
  env.syntaxes = &syntaxes;
  env.startCharacters = &starts;
  const std::optional<std::array<bool, 128>> stops = inlineStops(syntaxes);
  if (stops) env.stops = &*stops;
  env.encodeHtml = _options.encodeHtml;
  env.tryEveryPosition = _options.tryEveryPosition;
  Footnotes notes;
  parseInlineText(result.nodes, env, notes);
  appendFootnotes(result.nodes, notes);
  return std::move(result.nodes);
}

}  // namespace md
