// The generated page in a real browser: Debian's chromium, headless, loads a
// recording page from the local server that frames the widget page; the
// libraries come over loopback. What the page posts is kept in the recording
// page's log, which the browser prints with the document.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>

#include "core/json.h"
#include "fake_reply.h"
#include "fake_server.h"
#include "fake_widgets.h"
#include "ui/tokens/app_tokens.h"
#include "html_widgets/widget_page.h"

namespace {

const char* kRecorder = R"H(<!DOCTYPE html><html><body>
<iframe id="f" src="/peer/widget" style="width:600px;height:50px"></iframe>
<pre id="log"></pre>
<script>
var log = document.getElementById('log');
window.addEventListener('message', function (e) {
  log.textContent += e.data + '\n';
  var m = JSON.parse(e.data);
  if (m.id !== undefined && m.method === 'storage.get') {
    // An error without a message.
    document.getElementById('f').contentWindow.postMessage({__velmoraReply: true,
      payload: {jsonrpc: '2.0', id: m.id, error: {code: -32000}}}, '*');
  }
});
</script></body></html>)H";

const char* kWidget = R"H(<div id="grow" style="height:40px"></div>
<a id="l" href="https://example.org/x">link</a>
<img id="pic" src="__SERVER__/v1/static/libs/nope.png">
<script>
function say(t) { velmora.copy(t); }
say('chart:' + typeof Chart);
widgetStorage.get('k').then(function () { say('get:ok'); }, function (e) { say('get:' + e.message); });
widgetStorage.set('k', undefined).catch(function (e) { say('set:' + e.message); });
fetch('__SERVER__/v1/static/libs/chart.js').then(function () { say('fetch:ok'); }, function () { say('fetch:blocked'); });
try {
  var x = new XMLHttpRequest();
  x.open('GET', '__SERVER__/v1/static/libs/d3.js');
  x.onload = function () { say('xhr:ok'); };
  x.onerror = function () { say('xhr:blocked'); };
  x.send();
} catch (e) { say('xhr:blocked'); }
document.getElementById('pic').onerror = function () { say('img:blocked'); };
document.getElementById('pic').onload = function () { say('img:ok'); };
var started = false;
window.addEventListener('load', function () {
  if (started) return;
  started = true;
  document.getElementById('l').click();
  // Headless frames are not certain to run size observers: measure again through the load listener.
  setTimeout(function () {
    document.getElementById('grow').style.height = '42px';
    window.dispatchEvent(new Event('load'));
  }, 100);
  setTimeout(function () {
    document.getElementById('grow').style.height = '300px';
    window.dispatchEvent(new Event('load'));
  }, 300);
  setTimeout(function () { say('done'); }, 800);
});
</script>)H";

TEST(WidgetPagePeer, ChromiumRunsThePageUnderItsPolicy) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed";
  vtest::FakeServer server;
  vtest::serveWidgetLibs(server);
  const QString base = QString::fromStdString(server.baseUrl());
  QString body = QString::fromUtf8(kWidget);
  body.replace(QStringLiteral("__SERVER__"), base);
  const std::string page = html_widgets::widgetPage(false, body, {QStringLiteral("chart.js")}, base + QStringLiteral("/"),
                                               AppTokens::light())
                               .toStdString();
  auto html = [](std::string text) {
    vtest::Reply r;
    r.contentType = "text/html; charset=utf-8";
    r.body = std::move(text);
    return r;
  };
  server.route("GET", "/peer/frame", html(kRecorder));
  server.route("GET", "/peer/widget", html(page));

  QTemporaryDir profile;
  QProcess browser;
  browser.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                           QStringLiteral("--no-first-run"), QStringLiteral("--user-data-dir=") + profile.path(),
                           QStringLiteral("--virtual-time-budget=3000"), QStringLiteral("--dump-dom"),
                           base + QStringLiteral("/peer/frame")});
  ASSERT_TRUE(browser.waitForFinished(120000)) << "the browser did not finish";
  const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
  const qsizetype a = dom.indexOf(QStringLiteral("<pre id=\"log\">")), b = dom.indexOf(QStringLiteral("</pre>"), a);
  ASSERT_GE(a, 0) << dom.left(400).toStdString() << browser.readAllStandardError().left(2000).toStdString();
  QString logText = dom.mid(a + 14, b - a - 14);
  logText.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  QStringList said, links;
  std::vector<double> heights;
  for (const QString& line : logText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const Json m = jsonParseOrDiscarded(line);
    ASSERT_TRUE(m.is_object()) << line.toStdString();
    EXPECT_EQ(m.value("jsonrpc", ""), "2.0");
    const std::string method = m.value("method", "");
    if (method == "ui/copy") said << QString::fromStdString(m["params"].value("text", ""));
    if (method == "ui/openLink") links << QString::fromStdString(m["params"].value("url", ""));
    if (method == "ui/resize") heights.push_back(m["params"].value("height", 0.0));
  }
  EXPECT_TRUE(said.contains(QStringLiteral("chart:function"))) << said.join(u',').toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("get:storage error")));
  EXPECT_TRUE(said.contains(QStringLiteral("set:value is undefined")));
  EXPECT_TRUE(said.contains(QStringLiteral("fetch:blocked")));
  EXPECT_TRUE(said.contains(QStringLiteral("xhr:blocked")));
  EXPECT_TRUE(said.contains(QStringLiteral("img:blocked")));
  EXPECT_TRUE(said.contains(QStringLiteral("done")));
  EXPECT_EQ(links, QStringList{QStringLiteral("https://example.org/x")});
  // The height goes out on load and when it changed by more than 2 px: not for the 2 px step.
  // A busy machine may lay the page out once more between load and the chart.
  ASSERT_GE(heights.size(), 2u) << logText.toStdString();
  for (size_t i = 1; i < heights.size(); ++i)
    EXPECT_GT(std::abs(heights[i] - heights[i - 1]), 2) << logText.toStdString();
  EXPECT_GT(heights.back() - heights.front(), 200);
  // storage.set with an undefined value never reached the host.
  EXPECT_FALSE(logText.contains(QStringLiteral("storage.set")));
}

}  // namespace
