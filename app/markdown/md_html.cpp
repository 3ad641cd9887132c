#include "markdown/md_html.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace md {

namespace {

QString escape(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (QChar c : s) {
    switch (c.unicode()) {
      case '&': out += QStringLiteral("&amp;"); break;
      case '<': out += QStringLiteral("&lt;"); break;
      case '>': out += QStringLiteral("&gt;"); break;
      case '"': out += QStringLiteral("&quot;"); break;
      default: out += c;
    }
  }
  return out;
}

bool isBlockTag(const QString& t) {
  static const QStringList tags = {"p",  "h1", "h2",  "h3",    "h4",    "h5",      "h6",
                                   "blockquote", "hr", "pre",   "ul",    "ol",      "li",
                                   "table",      "thead", "tbody", "tr", "section"};
  return tags.contains(t);
}

bool isBlock(const Node& n) {
  if (n.kind == Node::Kind::html) return n.text.endsWith(QLatin1Char('\n'));
  return n.isElement() && isBlockTag(n.tag);
}

// Writes the tree with a work stack of its own: emphasis may nest as deep as
// the text allows, and a recursive walk would exhaust the thread's stack.
struct Renderer {
  QString out;
  QHash<QString, QString> rawLabels;  // normalised → as the definition writes it
  QHash<QString, int> refCounts;      // references written so far, by label

  // One piece of pending work: a node to write, a literal text, or the
  // back references of a footnote (their count is known only when reached).
  struct Task {
    enum Kind : std::uint8_t { node, item, footnoteItem, text, backrefs } kind;
    const Node* n = nullptr;
    QString s;
  };
  std::vector<Task> stack;
  // Tasks of the node being expanded, in writing order; pushed reversed.
  std::vector<Task> pending;

  QString rawLabel(const QString& label) const { return rawLabels.value(label, label); }

  void emit(QString s) { pending.push_back({Task::text, nullptr, std::move(s)}); }
  void visit(const Node& n) { pending.push_back({Task::node, &n, {}}); }
  void children(const Node& n) {
    if (!n.children) return;
    for (const NodePtr& c : *n.children) visit(*c);
  }
  QString attr(const Node& n, const char* name) const {
    if (auto v = n.attribute(QString::fromLatin1(name)))
      return QStringLiteral(" %1=\"%2\"").arg(QString::fromLatin1(name), escape(*v));
    return {};
  }

  void run(const Node& root) {
    stack.push_back({Task::node, &root, {}});
    while (!stack.empty()) {
      Task t = std::move(stack.back());
      stack.pop_back();
      pending.clear();
      switch (t.kind) {
        case Task::text: out += t.s; continue;
        case Task::backrefs: writeBackrefs(t.s); continue;
        case Task::item: item(*t.n, false); break;
        case Task::footnoteItem: item(*t.n, true); break;
        case Task::node: node(*t.n); break;
      }
      for (auto it = pending.rbegin(); it != pending.rend(); ++it) stack.push_back(std::move(*it));
    }
  }

  void writeBackrefs(const QString& label) {
    const int count = std::max(1, refCounts.value(label));
    const QString raw = rawLabel(label);
    for (int k = 1; k <= count; ++k) {
      if (k > 1) out += QLatin1Char(' ');
      const QString id = k == 1 ? raw : raw + QLatin1Char('-') + QString::number(k);
      out += QStringLiteral("<a href=\"#fnref-%1\" class=\"footnote-backref\" data-footnote-backref "
                            "aria-label=\"Back to content\">↩")
                 .arg(escape(id));
      if (k > 1) out += QStringLiteral("<sup class=\"footnote-ref\">%1</sup>").arg(k);
      out += QStringLiteral("</a>");
    }
  }
  void backrefs(const QString& label) { pending.push_back({Task::backrefs, nullptr, label}); }

  void item(const Node& li, bool footnote) {
    QString open = QStringLiteral("<li");
    if (footnote) open += QStringLiteral(" id=\"fn-%1\"").arg(escape(rawLabel(li.footnoteLabel)));
    open += QLatin1Char('>');
    emit(open);
    static const Nodes none;
    const Nodes& kids = li.children ? *li.children : none;
    bool afterBlock = false;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const Node& c = *kids[i];
      if (c.isElement() && c.tag == QStringLiteral("input") && i == 0) {
        emit(QStringLiteral("<input type=\"checkbox\"") +
             (c.attribute(QStringLiteral("checked")) ? QStringLiteral(" checked=\"\"") : QString()) +
             QStringLiteral(" disabled=\"\" /> "));
        continue;
      }
      const bool block = isBlock(c);
      if (block && !afterBlock) emit(QStringLiteral("\n"));
      const bool last = i + 1 == kids.size();
      if (footnote && last && c.isElement() && c.tag == QStringLiteral("p")) {
        emit(QStringLiteral("<p>"));
        children(c);
        emit(QStringLiteral(" "));
        backrefs(li.footnoteLabel);
        emit(QStringLiteral("</p>\n"));
      } else {
        visit(c);
        if (footnote && last) {
          if (!block) emit(QStringLiteral(" "));
          backrefs(li.footnoteLabel);
          if (block) emit(QStringLiteral("\n"));
        }
      }
      afterBlock = block;
    }
    if (footnote && kids.empty()) backrefs(li.footnoteLabel);
    emit(QStringLiteral("</li>\n"));
  }

  // Writes what is known now and queues the rest.
  void node(const Node& n) {
    switch (n.kind) {
      case Node::Kind::text: out += escape(n.text); return;
      case Node::Kind::html: out += n.text; return;
      case Node::Kind::unparsed: out += escape(n.text); return;
      case Node::Kind::element: break;
    }
    const QString& t = n.tag;
    const auto wrap = [&](const QString& open, const QString& close) {
      out += open;
      children(n);
      emit(close);
    };
    if (t == QStringLiteral("p")) {
      wrap(QStringLiteral("<p>"), QStringLiteral("</p>\n"));
    } else if (t.size() == 2 && t[0] == QLatin1Char('h') && t[1] >= QLatin1Char('1') && t[1] <= QLatin1Char('6')) {
      wrap(QStringLiteral("<%1>").arg(t), QStringLiteral("</%1>\n").arg(t));
    } else if (t == QStringLiteral("hr")) {
      out += QStringLiteral("<hr />\n");
    } else if (t == QStringLiteral("blockquote")) {
      wrap(QStringLiteral("<blockquote>\n"), QStringLiteral("</blockquote>\n"));
    } else if (t == QStringLiteral("pre")) {
      wrap(QStringLiteral("<pre>"), QStringLiteral("</pre>\n"));
    } else if (t == QStringLiteral("ul") || t == QStringLiteral("ol")) {
      out += QLatin1Char('<') + t + attr(n, "start") + QStringLiteral(">\n");
      if (n.children)
        for (const NodePtr& c : *n.children) pending.push_back({Task::item, c.get(), {}});
      emit(QStringLiteral("</%1>\n").arg(t));
    } else if (t == QStringLiteral("li")) {
      item(n, false);
    } else if (t == QStringLiteral("table") || t == QStringLiteral("thead") || t == QStringLiteral("tbody") ||
               t == QStringLiteral("tr")) {
      wrap(QStringLiteral("<%1>\n").arg(t), QStringLiteral("</%1>\n").arg(t));
    } else if (t == QStringLiteral("th") || t == QStringLiteral("td")) {
      wrap(QLatin1Char('<') + t + attr(n, "align") + QLatin1Char('>'), QStringLiteral("</%1>\n").arg(t));
    } else if (t == QStringLiteral("code")) {
      wrap(QStringLiteral("<code") + attr(n, "class") + QLatin1Char('>'), QStringLiteral("</code>"));
    } else if (t == QStringLiteral("a")) {
      wrap(QStringLiteral("<a") + attr(n, "href") + attr(n, "title") + QLatin1Char('>'), QStringLiteral("</a>"));
    } else if (t == QStringLiteral("img")) {
      out += QStringLiteral("<img") + attr(n, "src") +
             QStringLiteral(" alt=\"%1\"").arg(escape(n.attribute(QStringLiteral("alt")).value_or(QString()))) +
             attr(n, "title") + QStringLiteral(" />");
    } else if (t == QStringLiteral("br")) {
      out += QStringLiteral("<br />\n");
    } else if (t == QStringLiteral("footnote-ref")) {
      const QString label = n.attribute(QStringLiteral("label")).value_or(QString());
      const int k = ++refCounts[label];
      const QString raw = rawLabel(label);
      const QString id = k == 1 ? raw : raw + QLatin1Char('-') + QString::number(k);
      out += QStringLiteral("<sup class=\"footnote-ref\"><a href=\"#fn-%1\" id=\"fnref-%2\" data-footnote-ref>%3</a></sup>")
                 .arg(escape(raw), escape(id), n.attribute(QStringLiteral("n")).value_or(QString()));
    } else if (t == QStringLiteral("section")) {
      out += QStringLiteral("<section class=\"footnotes\" data-footnotes>\n");
      if (n.children)
        for (const NodePtr& ol : *n.children) {
          emit(QStringLiteral("<ol>\n"));
          if (ol->children)
            for (const NodePtr& li : *ol->children) pending.push_back({Task::footnoteItem, li.get(), {}});
          emit(QStringLiteral("</ol>\n"));
        }
      emit(QStringLiteral("</section>\n"));
    } else {
      // em, strong, del and any other tag a host adds
      wrap(QStringLiteral("<%1>").arg(t), QStringLiteral("</%1>").arg(t) + (isBlockTag(t) ? QStringLiteral("\n") : QString()));
    }
  }
};

}  // namespace

QString renderHtml(const Nodes& nodes) {
  Renderer r;
  for (const NodePtr& n : nodes)
    if (n->isElement() && n->tag == QStringLiteral("section") && n->children)
      for (const NodePtr& ol : *n->children)
        if (ol->children)
          for (const NodePtr& li : *ol->children)
            if (auto raw = li->attribute(QStringLiteral("label"))) r.rawLabels.insert(li->footnoteLabel, *raw);
  for (const NodePtr& n : nodes) r.run(*n);
  return r.out;
}

QString normalizeHtml(const QString& html) {
  QString s = html;
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  static const QRegularExpression between(QStringLiteral(">[ \\t]*\\n\\s*<"));
  s.replace(between, QStringLiteral("><"));
  static const QRegularExpression selfClosing(QStringLiteral("\\s*/>"));
  s.replace(selfClosing, QStringLiteral(">"));
  // Attributes of each tag in name order.
  static const QRegularExpression tag(QStringLiteral("<([A-Za-z][A-Za-z0-9-]*)((?:\\s+[^\\s=>]+(?:=\"[^\"]*\")?)+)\\s*>"));
  static const QRegularExpression attr(QStringLiteral("\\s+([^\\s=>]+(?:=\"[^\"]*\")?)"));
  QString out;
  qsizetype last = 0;
  auto it = tag.globalMatch(s);
  while (it.hasNext()) {
    const auto m = it.next();
    out += QStringView(s).mid(last, m.capturedStart() - last);
    QStringList attrs;
    auto ai = attr.globalMatch(m.captured(2));
    while (ai.hasNext()) attrs << ai.next().captured(1);
    std::sort(attrs.begin(), attrs.end());
    out += QLatin1Char('<') + m.captured(1);
    for (const QString& a : attrs) out += QLatin1Char(' ') + a;
    out += QLatin1Char('>');
    last = m.capturedEnd();
  }
  out += QStringView(s).mid(last);
  return out.trimmed();
}

}  // namespace md
