#include "markdown/md_node.h"

#include <utility>

namespace md {

namespace {

NodePtr make(Node::Kind kind, QString text) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->text = std::move(text);
  return n;
}

void appendText(const Node& node, QString& out) {
  if (node.kind != Node::Kind::element) {
    out += node.text;
    return;
  }
  if (!node.children) return;
  // Iterative: a deeply nested tree must not exhaust the stack.
  std::vector<std::pair<const Nodes*, std::size_t>> stack{{&*node.children, 0}};
  while (!stack.empty()) {
    auto& [list, i] = stack.back();
    if (i >= list->size()) {
      stack.pop_back();
      continue;
    }
    const Node& child = *(*list)[i++];
    if (child.kind != Node::Kind::element)
      out += child.text;
    else if (child.children && !child.children->empty())
      stack.push_back({&*child.children, 0});
  }
}

}  // namespace

Node::~Node() {
  if (!children) return;
  // Only children with children of their own go on the stack: the others are
  // freed right here, one level down.
  const auto deep = [](const NodePtr& c) {
    return c && c->children && !c->children->empty() && c.use_count() == 1;
  };
  bool any = false;
  for (const NodePtr& c : *children)
    if (deep(c)) {
      any = true;
      break;
    }
  if (!any) return;
  // The stack of nodes still to free: a few in place, the rest on the heap.
  constexpr std::size_t kInPlace = 16;
  NodePtr near[kInPlace];
  std::size_t nearUsed = 0;
  std::vector<NodePtr> far;
  const auto take = [&](Nodes& list) {
    for (NodePtr& c : list) {
      if (!deep(c)) continue;
      if (far.empty() && nearUsed < kInPlace)
        near[nearUsed++] = std::move(c);
      else
        far.push_back(std::move(c));
    }
  };
  take(*children);
  children.reset();
  while (nearUsed > 0 || !far.empty()) {
    NodePtr n;
    if (!far.empty()) {
      n = std::move(far.back());
      far.pop_back();
    } else {
      n = std::move(near[--nearUsed]);
    }
    take(*n->children);
    n->children.reset();
  }
}

NodePtr Node::makeText(QString text) { return make(Kind::text, std::move(text)); }
NodePtr Node::makeHtml(QString html) { return make(Kind::html, std::move(html)); }
NodePtr Node::makeUnparsed(QString text) { return make(Kind::unparsed, std::move(text)); }

NodePtr Node::element(QString tag, std::optional<Nodes> children) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::element;
  n->tag = std::move(tag);
  n->children = std::move(children);
  return n;
}

std::optional<QString> Node::attribute(const QString& name) const {
  for (const auto& [k, v] : attributes)
    if (k == name) return v;
  return std::nullopt;
}

void Node::setAttribute(const QString& name, const QString& value) {
  for (auto& [k, v] : attributes)
    if (k == name) {
      v = value;
      return;
    }
  attributes.emplace_back(name, value);
}

void Node::removeAttribute(const QString& name) {
  std::erase_if(attributes, [&](const auto& a) { return a.first == name; });
}

QString Node::textContent() const {
  QString out;
  appendText(*this, out);
  return out;
}

NodePtr Node::copy() const {
  // Iterative as well: copies the tree level by level.
  auto root = std::make_shared<Node>(*this);
  std::vector<Node*> pending{root.get()};
  while (!pending.empty()) {
    Node* n = pending.back();
    pending.pop_back();
    if (!n->children) continue;
    for (NodePtr& c : *n->children) {
      c = std::make_shared<Node>(*c);
      pending.push_back(c.get());
    }
  }
  return root;
}

void walkElements(const Nodes& nodes, const std::function<bool(const Node& element)>& visit) {
  std::vector<std::pair<const Nodes*, std::size_t>> stack{{&nodes, 0}};
  while (!stack.empty()) {
    auto& [list, i] = stack.back();
    if (i >= list->size()) {
      stack.pop_back();
      continue;
    }
    const NodePtr& node = (*list)[i++];
    if (!node || !node->isElement()) continue;
    if (visit(*node) && node->children && !node->children->empty()) stack.push_back({&*node->children, 0});
  }
}

}  // namespace md
