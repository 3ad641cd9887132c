// The document around every widget: policy, colours, library tags, shim.
#include <gtest/gtest.h>

#include "ui/tokens/app_tokens.h"
#include "html_widgets/widget_page.h"

namespace {

using html_widgets::contentSecurityPolicy;
using html_widgets::widgetPage;

QString page(bool dark, const QStringList& libs, const QString& server = QStringLiteral("http://127.0.0.1:9"),
             bool app = false) {
  return widgetPage(dark, QStringLiteral("<p>x</p>"), libs, server, dark ? AppTokens::dark() : AppTokens::light(), app);
}

TEST(WidgetPage, LibraryTagsComeInTableOrderPerNameAndUnknownNamesAddNothing) {
  const QString p = page(false, {QStringLiteral("d3"), QStringLiteral("nope"), QStringLiteral("katex")});
  const QString base = QStringLiteral("http://127.0.0.1:9/v1/static/libs/");
  const qsizetype d3 = p.indexOf(QStringLiteral("<script src=\"") + base + QStringLiteral("d3.js\"></script>"));
  const qsizetype css = p.indexOf(QStringLiteral("<link rel=\"stylesheet\" href=\"") + base + QStringLiteral("katex.css\">"));
  const qsizetype js = p.indexOf(QStringLiteral("<script src=\"") + base + QStringLiteral("katex.js\"></script>"));
  ASSERT_GE(d3, 0);
  EXPECT_LT(d3, css);
  EXPECT_LT(css, js);
  EXPECT_FALSE(p.contains(QStringLiteral("nope")));
  // The shim runs before the widget's markup.
  EXPECT_LT(p.indexOf(QStringLiteral("__velmoraRecv")), p.indexOf(QStringLiteral("<p>x</p>")));
}

TEST(WidgetPage, ServerSlashesAndQuotesAreNotCarriedIntoThePolicy) {
  for (const char* server : {"http://h:1", "http://h:1/", "http://h:1//"}) {
    const QString csp = contentSecurityPolicy(QString::fromLatin1(server));
    EXPECT_EQ(csp, QStringLiteral("default-src 'none'; script-src 'unsafe-inline' http://h:1/v1/static/libs/; "
                                  "style-src 'unsafe-inline' http://h:1/v1/static/libs/; img-src data: blob:; "
                                  "font-src data:; media-src data: blob:; connect-src 'none'; frame-src 'none'; "
                                  "form-action 'none'; base-uri 'none'"))
        << server;
    EXPECT_TRUE(page(false, {QStringLiteral("d3")}, QString::fromLatin1(server))
                    .contains(QStringLiteral("\"http://h:1/v1/static/libs/d3.js\"")));
  }
  const QString quoted = page(false, {}, QStringLiteral("http://h\"x"));
  const qsizetype meta = quoted.indexOf(QStringLiteral("Content-Security-Policy\" content=\""));
  const qsizetype end = quoted.indexOf(QStringLiteral("\">"), meta + 34);
  EXPECT_TRUE(quoted.mid(meta, end - meta).contains(QStringLiteral("h&quot;x")));
}

TEST(WidgetPage, DarkFlagSwitchesSchemeAndColoursOnly) {
  QString light = page(false, {}), dark = page(true, {});
  EXPECT_TRUE(light.contains(QStringLiteral("color-scheme:light")));
  EXPECT_TRUE(dark.contains(QStringLiteral("color-scheme:dark")));
  EXPECT_TRUE(dark.contains(QStringLiteral("--bg:") + html_widgets::hexColour(AppTokens::dark().bg)));
  EXPECT_TRUE(light.contains(QStringLiteral("--text:") + html_widgets::hexColour(AppTokens::light().text)));
  const auto strip = [](QString p) {
    const qsizetype a = p.indexOf(QStringLiteral(":root{")), b = p.indexOf(QLatin1Char('}'), a);
    return p.remove(a, b - a);
  };
  EXPECT_EQ(strip(light), strip(dark));
  EXPECT_EQ(html_widgets::hexColour(QColor(255, 0, 16, 10)), QStringLiteral("#ff0010"));
}

TEST(WidgetPage, OnlyAppPagesSetTheAppFlag) {
  EXPECT_FALSE(page(false, {}).contains(QStringLiteral("window.__velmoraApp = true")));
  EXPECT_TRUE(page(false, {}, QStringLiteral("http://h"), true).contains(QStringLiteral("window.__velmoraApp = true")));
}

}  // namespace
