#pragma once

// Parsed markdown: text nodes and elements. An element has an HTML tag name,
// attributes in the order they were set, children (none for an empty element
// such as "hr" or "img") and, for a footnote definition, its label. Raw HTML
// from the source is a node of its own kind: the test renderer writes it as it
// stands, the view shows it as text.
//
// Tags the parser makes:
//   blocks   "p", "h1".."h6", "blockquote", "hr", "pre" > "code" ("class" =
//            "language-<first word of the info string>", "info" = the whole
//            info string, when there is one) > text, "ul", "ol" ("start" when
//            not 1), "li" (in a tight list its paragraphs are unwrapped: their
//            inline nodes stand in the "li" directly), "table" > "thead"/"tbody"
//            > "tr" > "th"/"td" ("align" = "left", "center" or "right").
//   task     "li" with "class" = "task-list-item" whose first child is an empty
//            "input" ("type" = "checkbox", "disabled" = "", "checked" = "" when
//            checked).
//   inline   "em", "strong", "del", "code", "a" ("href", "title" when given),
//            "img" (empty; "src", "alt", "title" when given), "br" (empty).
//   notes    "footnote-ref" (empty; "label" = the normalised label, "n" = its
//            number in order of first reference), and at the end of the
//            document "section" ("class" = "footnotes") > "ol" > "li" ("id" =
//            "fn-<label>", `footnoteLabel` set, "label" = the label as the
//            definition writes it) holding the definition's blocks.
//   raw HTML nodes of Kind::html, block or inline.
//
//   auto p = md::Node::element("p", {md::Node::text("Привет")});
//   p->setAttribute("align", "right");
//   QString shown = p->textContent();

#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <functional>
#include <vector>

namespace md {

struct Node;
using NodePtr = std::shared_ptr<Node>;
using Nodes = std::vector<NodePtr>;

struct Node {
  enum class Kind {
    text,      // `text` is literal text (entities decoded, escapes removed)
    element,   // `tag`, `attributes`, `children`
    html,      // `text` is raw HTML as written (inline or block)
    unparsed,  // `text` waits for the inline parse (made by block syntaxes; gone after the parse)
  };
  Kind kind = Kind::text;
  QString text;
  QString tag;
  std::vector<std::pair<QString, QString>> attributes;
  std::optional<Nodes> children;
  QString footnoteLabel;

  // Members initialised one by one (no zeroing of the whole object first).
  Node() noexcept {}
  Node(const Node&) = default;
  Node& operator=(const Node&) = default;
  // Frees a deep tree without recursion.
  ~Node();

  static NodePtr makeText(QString text);
  static NodePtr makeHtml(QString html);
  static NodePtr makeUnparsed(QString text);
  static NodePtr element(QString tag, std::optional<Nodes> children = Nodes{});
  static NodePtr empty(QString tag) { return element(std::move(tag), std::nullopt); }

  bool isElement() const { return kind == Kind::element; }
  bool isText() const { return kind == Kind::text; }
  // The attribute's value, or none.
  std::optional<QString> attribute(const QString& name) const;
  // Sets in place when present (keeping its place), else appends.
  void setAttribute(const QString& name, const QString& value);
  void removeAttribute(const QString& name);
  // The text of the node and its descendants, in order (raw HTML as written).
  QString textContent() const;
  // A deep copy: new nodes (never in an arena), the same texts, attributes in
  // the same order.
  NodePtr copy() const;
};

// While one is alive on a thread, the nodes made there with the factories
// above come out of a few large blocks instead of one allocation each (a parse
// makes many small nodes). Every such node keeps the blocks alive, so nodes
// may outlive the scope and be freed on any thread; a node kept alone from a
// big parse keeps all of its blocks, where copy() makes nodes of their own.
// Scopes nest.
class NodeArenaScope {
 public:
  NodeArenaScope();
  ~NodeArenaScope();
  NodeArenaScope(const NodeArenaScope&) = delete;
  NodeArenaScope& operator=(const NodeArenaScope&) = delete;

 private:
  void* _previous;
  void* _arena;
};

// Visits the elements of `nodes` and their descendants in document order,
// without recursion (emphasis may nest as deep as the text allows); an
// element's children are visited only when `visit` answers true.
void walkElements(const Nodes& nodes, const std::function<bool(const Node& element)>& visit);

}  // namespace md
