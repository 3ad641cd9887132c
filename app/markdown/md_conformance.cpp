#include "markdown/md_conformance.h"

#include <QFile>

#include "core/json.h"
#include "markdown/md_html.h"
#include "markdown/md_parse.h"

namespace md::conformance {

std::vector<Case> loadCases(const QString& jsonPath) {
  QFile f(jsonPath);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  const Json all = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  std::vector<Case> cases;
  if (!all.is_array()) return cases;
  for (const Json& j : all) {
    Case c;
    c.suite = QString::fromStdString(j.value("suite", std::string()));
    c.section = QString::fromStdString(j.value("section", std::string()));
    c.number = j.value("number", 0);
    c.markdown = QString::fromStdString(j.value("markdown", std::string()));
    c.html = QString::fromStdString(j.value("html", std::string()));
    cases.push_back(std::move(c));
  }
  return cases;
}

QString sectionKey(const Case& example) { return example.suite + QStringLiteral(": ") + example.section; }

namespace {

// The extension suite writes task boxes as the GFM spec text does; cmark-gfm
// (and our renderer) writes them as `<input type="checkbox" disabled="" />`.
// After normalising, both differ only in attribute order, which the
// normaliser sorts.
QString comparable(const QString& html) { return normalizeHtml(html); }

QString render(const ExtensionSet& set, const QString& markdown) {
  try {
    Document doc({.extensions = &set, .encodeHtml = false});
    return renderHtml(doc.parse(markdown));
  } catch (const std::exception& e) {
    return QStringLiteral("exception: ") + QString::fromUtf8(e.what());
  }
}

const ExtensionSet& withoutExtendedAutolinks() {
  static const ExtensionSet set = [] {
    ExtensionSet s = ExtensionSet::gitHubFlavored();
    std::erase_if(s.inlineSyntaxes, [](const auto& syntax) { return dynamic_cast<AutolinkExtensionSyntax*>(syntax.get()); });
    return s;
  }();
  return set;
}

}  // namespace

Outcome run(const Case& example) {
  Outcome o;
  o.example = example;
  o.got = render(ExtensionSet::gitHubFlavored(), example.markdown);
  o.passed = comparable(o.got) == comparable(example.html);
  if (!o.passed && example.suite == QStringLiteral("commonmark"))
    o.autolinkConflict = comparable(render(withoutExtendedAutolinks(), example.markdown)) == comparable(example.html);
  return o;
}

}  // namespace md::conformance
