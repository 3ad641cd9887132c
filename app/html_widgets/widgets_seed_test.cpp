// The local server's widget chat and page libraries, read by the real parsers.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <httplib.h>

#include "fake_server.h"
#include "fake_widgets.h"
#include "run_task.h"
#include "html_widgets/calculator.h"
#include "html_widgets/html_card.h"

namespace {

QString fenceBody(const QString& text, const QString& kind) {
  const QRegularExpression re(QStringLiteral("```") + QRegularExpression::escape(kind) + QStringLiteral("\\n([\\s\\S]*?)\\n```"));
  const auto m = re.match(text);
  return m.hasMatch() ? m.captured(1) : QString();
}

TEST(WidgetsSeed, EveryBlockOfTheDemoChatReads) {
  const vtest::FakeChat chat = vtest::demoWidgetsChat(std::chrono::system_clock::now());
  QString all;
  for (const auto& m : chat.messages) all += QString::fromStdString(m.value("text", "")) + QStringLiteral("\n");
  const auto loan = html_widgets::UiBlock::parse(fenceBody(all, QStringLiteral("velmora-ui")));
  ASSERT_TRUE(loan);
  for (const auto& out : loan->outputs) EXPECT_FALSE(out.formulaError) << out.label.toStdString();
  ASSERT_TRUE(loan->chart);
  const auto results = loan->compute({});
  EXPECT_GT(results[0], 50000);
  EXPECT_LT(results[0], 150000);
  const auto data = loan->chartData({}, results);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->xs.size(), 20u);
  const auto widget = html_widgets::HtmlBlock::parse(fenceBody(all, QStringLiteral("velmora-html")));
  ASSERT_TRUE(widget);
  EXPECT_EQ(widget->libs, QStringList{QStringLiteral("chart.js")});
  EXPECT_TRUE(html_widgets::fenceBlock(QStringLiteral("svg"), fenceBody(all, QStringLiteral("svg"))));
  EXPECT_EQ(chat.messages.back().value("author_server_name", ""), "lena.example.org");
}

TEST(WidgetLibs, ServedWithoutSignInAndOnlyByPlainName) {
  vtest::FakeServer server;
  vtest::serveWidgetLibs(server);
  httplib::Client client("127.0.0.1", server.port());
  const auto js = client.Get("/v1/static/libs/chart.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->get_header_value("Content-Type"), "application/javascript");
  EXPECT_GT(js->body.size(), 100000u);
  const auto css = client.Get("/v1/static/libs/katex.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css");
  for (const char* bad : {"/v1/static/libs/..%2Fwidgets_tests", "/v1/static/libs/nope.js", "/v1/static/libs/Chart.JS"}) {
    const auto r = client.Get(bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->status, 404) << bad;
  }
  server.stop();
}

}  // namespace
