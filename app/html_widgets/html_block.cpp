#include "html_widgets/html_block.h"

#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/json.h"
#include "core/text_cut.h"
#include "html_widgets/widget_page.h"

namespace html_widgets {

std::optional<HtmlBlock> HtmlBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  HtmlBlock b;
  const Json* html = jsonFind(j, "html");
  if (!html || !html->is_string()) return std::nullopt;
  b.html = QString::fromStdString(html->get<std::string>());
  if (jsTrim(b.html).isEmpty() || b.html.size() > kMaxHtml) return std::nullopt;
  if (const Json* title = jsonFind(j, "title"); title && title->is_string()) {
    const QString t = jsTrim(QString::fromStdString(title->get<std::string>()));
    if (!t.isEmpty()) b.title = cutWithEllipsis(t, kMaxTitle);
  }
  if (const Json* h = jsonFind(j, "height"); h && h->is_number() && std::isfinite(h->get<double>()))
    b.height = std::clamp(h->get<double>(), kMinHeight, kMaxHeight);
  if (const Json* libs = jsonFind(j, "libs"); libs && libs->is_array())
    for (const Json& item : *libs) {
      if (!item.is_string()) continue;
      const QString name = QString::fromStdString(item.get<std::string>());
      if (isLibrary(name) && !b.libs.contains(name)) b.libs << name;
    }
  return b;
}

std::optional<HtmlBlock> fenceBlock(const QString& kind, const QString& text) {
  if (jsTrim(text).isEmpty() || text.size() > HtmlBlock::kMaxHtml) return std::nullopt;
  HtmlBlock b;
  b.html = text;
  b.title = kind == QLatin1String("svg") ? QStringLiteral("SVG") : QStringLiteral("HTML");
  return b;
}

QString svgPage(const QString& svg) {
  return QStringLiteral("<div style=\"display:flex;justify-content:center\">") + svg + QStringLiteral("</div>");
}

}  // namespace html_widgets
