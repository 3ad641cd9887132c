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

}  // namespace

ExtensionSet withoutExtendedAutolinks(const ExtensionSet& set) {
  ExtensionSet s = set;
  std::erase_if(s.inlineSyntaxes,
                [](const auto& syntax) { return dynamic_cast<AutolinkExtensionSyntax*>(syntax.get()) != nullptr; });
  return s;
}

const std::vector<Difference>& rightfulDifferences() {
  static const std::vector<Difference> all = {
      {QStringLiteral("commonmark"), 608, QStringLiteral("a web address between \"< \" and \" >\" is linked")},
      {QStringLiteral("commonmark"), 611, QStringLiteral("a bare web address is linked")},
      {QStringLiteral("commonmark"), 612, QStringLiteral("a bare e-mail address is linked")},
  };
  return all;
}

const Difference* rightfulDifference(const Case& example) {
  for (const Difference& d : rightfulDifferences())
    if (d.suite == example.suite && d.number == example.number) return &d;
  return nullptr;
}

Outcome run(const Case& example, const ExtensionSet& set) {
  Outcome o;
  o.example = example;
  o.got = render(set, example.markdown);
  o.passed = comparable(o.got) == comparable(example.html);
  return o;
}

Outcome run(const Case& example) { return run(example, ExtensionSet::gitHubFlavored()); }

bool counted(const Case& example) { return !example.section.contains(QStringLiteral("Disallowed Raw HTML")); }

Report runAll(const std::vector<Case>& cases, const ExtensionSet& set) {
  Report r;
  for (const Case& c : cases) {
    Outcome o = run(c, set);
    if (!counted(c)) {
      r.uncounted.push_back(std::move(o));
      continue;
    }
    Tally& t = r.sections[sectionKey(c)];
    ++t.total;
    ++r.all.total;
    if (o.passed) {
      ++t.passed;
      ++r.all.passed;
    }
    if (rightfulDifference(c)) r.rightful.push_back(std::move(o));
    else if (!o.passed) r.failures.push_back(std::move(o));
  }
  return r;
}

}  // namespace md::conformance
