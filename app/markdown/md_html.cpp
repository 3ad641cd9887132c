#include "markdown/md_html.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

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

struct Renderer {
  QString out;
  QHash<QString, QString> rawLabels;  // normalised → as the definition writes it
  QHash<QString, int> refCounts;      // references written so far, by label

  QString rawLabel(const QString& label) const { return rawLabels.value(label, label); }

  void attr(const Node& n, const char* name) {
    if (auto v = n.attribute(QString::fromLatin1(name)))
      out += QStringLiteral(" %1=\"%2\"").arg(QString::fromLatin1(name), escape(*v));
  }

  void children(const Node& n) {
    if (!n.children) return;
    for (const NodePtr& c : *n.children) node(*c);
  }

  void backrefs(const QString& label) {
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

  void item(const Node& li, bool footnote) {
    out += QStringLiteral("<li");
    if (footnote)
      out += QStringLiteral(" id=\"fn-%1\"").arg(escape(rawLabel(li.footnoteLabel)));
    out += QLatin1Char('>');
    const Nodes& kids = li.children ? *li.children : Nodes{};
    bool afterBlock = false;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const Node& c = *kids[i];
      if (c.isElement() && c.tag == QStringLiteral("input") && i == 0) {
        out += QStringLiteral("<input type=\"checkbox\"");
        if (c.attribute(QStringLiteral("checked"))) out += QStringLiteral(" checked=\"\"");
        out += QStringLiteral(" disabled=\"\" /> ");
        continue;
      }
      const bool block = isBlock(c);
      if (block && !afterBlock) out += QLatin1Char('\n');
      const bool last = i + 1 == kids.size();
      if (footnote && last && c.isElement() && c.tag == QStringLiteral("p")) {
        out += QStringLiteral("<p>");
        children(c);
        out += QLatin1Char(' ');
        backrefs(li.footnoteLabel);
        out += QStringLiteral("</p>\n");
      } else {
        node(c);
        if (footnote && last) {
          if (!block) out += QLatin1Char(' ');
          backrefs(li.footnoteLabel);
          if (block) out += QLatin1Char('\n');
        }
      }
      afterBlock = block;
    }
    if (footnote && kids.empty()) backrefs(li.footnoteLabel);
    out += QStringLiteral("</li>\n");
  }

  void node(const Node& n) {
    switch (n.kind) {
      case Node::Kind::text: out += escape(n.text); return;
      case Node::Kind::html: out += n.text; return;
      case Node::Kind::unparsed: out += escape(n.text); return;
      case Node::Kind::element: break;
    }
    const QString& t = n.tag;
    if (t == QStringLiteral("p")) {
      out += QStringLiteral("<p>");
      children(n);
      out += QStringLiteral("</p>\n");
    } else if (t.size() == 2 && t[0] == QLatin1Char('h') && t[1] >= QLatin1Char('1') && t[1] <= QLatin1Char('6')) {
      out += QStringLiteral("<%1>").arg(t);
      children(n);
      out += QStringLiteral("</%1>\n").arg(t);
    } else if (t == QStringLiteral("hr")) {
      out += QStringLiteral("<hr />\n");
    } else if (t == QStringLiteral("blockquote")) {
      out += QStringLiteral("<blockquote>\n");
      children(n);
      out += QStringLiteral("</blockquote>\n");
    } else if (t == QStringLiteral("pre")) {
      out += QStringLiteral("<pre>");
      children(n);
      out += QStringLiteral("</pre>\n");
    } else if (t == QStringLiteral("ul") || t == QStringLiteral("ol")) {
      out += QLatin1Char('<') + t;
      attr(n, "start");
      out += QStringLiteral(">\n");
      if (n.children)
        for (const NodePtr& c : *n.children) item(*c, false);
      out += QStringLiteral("</%1>\n").arg(t);
    } else if (t == QStringLiteral("li")) {
      item(n, false);
    } else if (t == QStringLiteral("table") || t == QStringLiteral("thead") || t == QStringLiteral("tbody") ||
               t == QStringLiteral("tr")) {
      out += QStringLiteral("<%1>\n").arg(t);
      children(n);
      out += QStringLiteral("</%1>\n").arg(t);
    } else if (t == QStringLiteral("th") || t == QStringLiteral("td")) {
      out += QLatin1Char('<') + t;
      attr(n, "align");
      out += QLatin1Char('>');
      children(n);
      out += QStringLiteral("</%1>\n").arg(t);
    } else if (t == QStringLiteral("code")) {
      out += QStringLiteral("<code");
      attr(n, "class");
      out += QLatin1Char('>');
      children(n);
      out += QStringLiteral("</code>");
    } else if (t == QStringLiteral("a")) {
      out += QStringLiteral("<a");
      attr(n, "href");
      attr(n, "title");
      out += QLatin1Char('>');
      children(n);
      out += QStringLiteral("</a>");
    } else if (t == QStringLiteral("img")) {
      out += QStringLiteral("<img");
      attr(n, "src");
      out += QStringLiteral(" alt=\"%1\"").arg(escape(n.attribute(QStringLiteral("alt")).value_or(QString())));
      attr(n, "title");
      out += QStringLiteral(" />");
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
          out += QStringLiteral("<ol>\n");
          if (ol->children)
            for (const NodePtr& li : *ol->children) item(*li, true);
          out += QStringLiteral("</ol>\n");
        }
      out += QStringLiteral("</section>\n");
    } else {
      // em, strong, del and any other tag a host adds
      out += QStringLiteral("<%1>").arg(t);
      children(n);
      out += QStringLiteral("</%1>").arg(t);
      if (isBlockTag(t)) out += QLatin1Char('\n');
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
  for (const NodePtr& n : nodes) r.node(*n);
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
