// "velmora-open" bodies, the classes of model-proposed addresses (with
// Python's ipaddress reading the hosts) and the card.

#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "agentask/card_block.h"
#include "browser/browser_test_engine.h"
#include "browser/open_block.h"
#include "core/json.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"

using namespace browser;

namespace {

std::string name(ModelOpenUrl k) {
  switch (k) {
    case ModelOpenUrl::publicUrl:
      return "public";
    case ModelOpenUrl::lan:
      return "lan";
    case ModelOpenUrl::blocked:
      break;
  }
  return "blocked";
}

}  // namespace

TEST(OpenBlock, ParseBodies) {
  const auto ok = OpenBlock::parse(QStringLiteral(R"({"url":"  HTTPS://Example.org:443/a ","title":"  Пример  ","x":1})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->url, QStringLiteral("https://example.org/a"));
  EXPECT_EQ(ok->title, QStringLiteral("Пример"));

  const QString hundred(100, u'т');
  EXPECT_EQ(OpenBlock::parse(QStringLiteral(R"({"url":"https://a.org","title":"%1"})").arg(hundred))->title, hundred);
  EXPECT_EQ(OpenBlock::parse(QStringLiteral(R"({"url":"https://a.org","title":"%1"})").arg(QString(101, u'т')))->title,
            QString(99, u'т') + QChar(0x2026));
  EXPECT_EQ(OpenBlock::parse(QStringLiteral(R"({"url":"https://a.org","title":"   "})"))->title, std::nullopt);
  EXPECT_EQ(OpenBlock::parse(QStringLiteral(R"({"url":"https://a.org","title":7})"))->title, std::nullopt);

  const QString longUrl = QStringLiteral("https://a.org/") + QString(2001 - 14, u'a');
  ASSERT_EQ(longUrl.size(), 2001);
  const QString refused[] = {
      QStringLiteral("not json"), QStringLiteral("[]"), QStringLiteral(R"({"title":"x"})"),
      QStringLiteral(R"({"url":42})"), QStringLiteral(R"({"url":"mailto:a@b.c"})"),
      QStringLiteral(R"x({"url":"javascript:alert(1)"})x"), QStringLiteral(R"({"url":"example.org"})"),
      QStringLiteral(R"({"url":"%1"})").arg(longUrl)};
  for (const QString& body : refused) EXPECT_FALSE(OpenBlock::parse(body)) << body.left(60).toStdString();
  EXPECT_TRUE(OpenBlock::parse(QStringLiteral(R"({"url":"%1"})").arg(longUrl.left(2000))));

  // The block: none over 4,000 characters even when the JSON is fine.
  const QString padded = QStringLiteral(R"({"url":"https://a.org","pad":"%1"})");
  EXPECT_TRUE(buildOpenBlock({}, padded.arg(QString(4000 - padded.size() + 2, u' '))));
  EXPECT_FALSE(buildOpenBlock({}, padded.arg(QString(4001 - padded.size() + 2, u' '))));
}

TEST(ClassifyModelOpenUrl, Table) {
  struct Case {
    const char* url;
    ModelOpenUrl want;
  };
  using enum ModelOpenUrl;
  const Case cases[] = {
      {"https://example.org/", publicUrl},       {"http://localhost:3000/", blocked},
      {"http://a.localhost/", blocked},          {"http://metadata.google.internal/", blocked},
      {"http://printer.local/", lan},            {"http://127.0.0.1/", blocked},
      {"http://0.0.0.0/", blocked},              {"http://169.254.1.1/", blocked},
      {"http://169.254.169.254/latest", blocked}, {"http://224.0.0.1/", blocked},
      {"http://[::1]/", blocked},                {"http://[::ffff:7f00:1]/", blocked},
      {"http://[::ffff:127.0.0.1]/", blocked},   {"http://[fe80::1]/", blocked},
      {"http://[ff02::1]/", blocked},            {"http://2130706433/", blocked},
      {"http://0x7f000001/", blocked},           {"http://10.1.2.3/", lan},
      {"http://172.16.0.1/", lan},               {"http://172.31.255.255/", lan},
      {"http://192.168.0.10/", lan},             {"http://192.168.1.5/", lan},
      {"http://100.64.0.1/", lan},               {"http://[fd00::1]/", lan},
      {"http://172.32.0.1/", publicUrl},         {"http://100.128.0.1/", publicUrl},
      {"http://169.253.1.1/", publicUrl},        {"http://LOCALHOST./", blocked},
      {"http://example.org./", publicUrl},       {"http://PRINTER.LOCAL./", lan},
      // The URL parser refuses empty labels: such a host counts as malformed.
      {"http://example.org.../", blocked},
      {"ftp://example.org/", blocked},           {"mailto:a@b.c", blocked},
      {"javascript:alert(1)", blocked},          {"https:///x", blocked},
      {"not a url", blocked},                    {"", blocked},
      {"http://xn--e1afmkfd.xn--p1ai/", publicUrl}, {"http://[2001:db8::1]/", publicUrl},
  };
  for (const auto& c : cases)
    EXPECT_EQ(name(classifyModelOpenUrl(QString::fromUtf8(c.url))), name(c.want)) << c.url;
}

TEST(ClassifyModelOpenUrl, AgreesWithPythonIpaddressOverGeneratedHosts) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
  QRandomGenerator rng(75);
  QStringList hosts;
  const int firsts[] = {0, 9, 10, 11, 99, 100, 101, 126, 127, 128, 168, 169, 170, 171, 172, 173, 191, 192, 193, 223, 224, 255};
  for (int a : firsts)
    for (int i = 0; i < 12; ++i) {
      const int b = i < 4 ? int(QStringList{"16", "31", "64", "254"}[i].toInt()) : int(rng.bounded(256));
      hosts << QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(rng.bounded(256)).arg(rng.bounded(256));
    }
  for (const char* h : {"::", "::1", "::2", "::a:b", "fe80::1", "febf::1", "fec0::1", "fc00::1", "fdff::1", "fe00::1",
                        "ff02::1", "2001:db8::1", "64:ff9b::1.2.3.4", "0:0:0:0:0:1:7f00:1", "1:2:3:4:5:6:7:8",
                        "example.org", "1.2.3", "300.1.1.1", "a.b.c.d"})
    hosts << QString::fromLatin1(h);
  for (int i = 0; i < 40; ++i) {
    QStringList groups;
    for (int g = 0; g < 8; ++g) groups << QString::number(rng.bounded(i < 20 ? 0x10000 : 0x100), 16);
    hosts << groups.join(u':');
  }
  Json input = Json::array();
  Json ours = Json::array();
  for (const QString& h : hosts) {
    input.push_back(h.toStdString());
    const QString url = QStringLiteral("http://") + (h.contains(u':') ? u'[' + h + u']' : h) + u'/';
    ours.push_back(name(classifyModelOpenUrl(url)));
  }
  QProcess p;
  p.start(python, {QStringLiteral("-c"), QStringLiteral(R"PY(
import ipaddress, json, sys
def cls(h):
    try:
        ip = ipaddress.ip_address(h)
    except ValueError:
        return "public"
    b = ip.packed
    if ip.version == 4:
        a, c = b[0], b[1]
        if a in (0, 127) or (a == 169 and c == 254) or a >= 224: return "blocked"
        if a == 10 or (a == 172 and 16 <= c <= 31) or (a == 192 and c == 168) or (a == 100 and 64 <= c <= 127): return "lan"
        return "public"
    if all(x == 0 for x in b[:12]): return "blocked"
    if ip.ipv4_mapped is not None: return "blocked"
    if ip.is_link_local or ip.is_multicast: return "blocked"
    if ip in ipaddress.ip_network("fc00::/7"): return "lan"
    return "public"
print(json.dumps([cls(h) for h in json.load(sys.stdin)]))
)PY")});
  ASSERT_TRUE(p.waitForStarted(30000));
  const std::string text = input.dump();
  p.write(text.data(), qint64(text.size()));
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(60000));
  const Json theirs = jsonParseOrDiscarded(p.readAllStandardOutput());
  ASSERT_TRUE(theirs.is_array()) << p.readAllStandardError().toStdString();
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << hosts[int(i)].toStdString();
}

TEST(OpenBlockView, CardLinesAndButtonByClass) {
  struct Case {
    const char* body;
    const char* first;
    const char* second;  // nullptr: none
    bool button;
  };
  const Case cases[] = {
      {R"({"url":"https://www.example.org/a","title":"Пример"})", "Пример", "example.org", true},
      {R"({"url":"https://www.example.org/a"})", "example.org", nullptr, true},
      {R"({"url":"http://192.168.1.5/"})", "192.168.1.5", "Локальная сеть", true},
      {R"({"url":"http://192.168.1.5/","title":"Роутер"})", "Роутер", "Локальная сеть · 192.168.1.5", true},
      {R"({"url":"http://169.254.169.254/"})", "169.254.169.254",
       "Локальный или внутренний адрес заблокирован (169.254.169.254)", false},
      {R"({"url":"http://localhost:8080/"})", "localhost", "Локальный или внутренний адрес заблокирован (localhost)", false},
  };
  QWidget sheet;
  auto* column = new QVBoxLayout(&sheet);
  for (const auto& c : cases) {
    const auto block = OpenBlock::parse(QString::fromUtf8(c.body));
    ASSERT_TRUE(block) << c.body;
    auto* shown = new OpenBlockView({}, *block);
    shown->setFixedHeight(shown->heightForWidth(560));
    column->addWidget(shown);
    OpenBlockView view({}, *block);
    view.resize(560, view.heightForWidth(560));
    EXPECT_EQ(view.firstLine(), QString::fromUtf8(c.first));
    EXPECT_EQ(view.secondLine(), c.second ? std::optional(QString::fromUtf8(c.second)) : std::nullopt);
    EXPECT_EQ(view.button() != nullptr, c.button) << c.body;
  }
  sheet.resize(600, 480);
  sheet.show();
  browsertest::saveShot(&sheet, "open-cards");
}

TEST(OpenBlockView, DeclinedInAppOpeningGoesToTheOpenLinkAction) {
  QStringList opened;
  feed::RichBlockContext env;
  env.openLink = [&](const QString& link) { opened << link; };
  OpenBlockView view(env, *OpenBlock::parse(QStringLiteral(R"({"url":"https://example.org/p"})")));
  view.resize(560, 80);
  view.show();
  browsertest::click(view.button());
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.org/p")});
}
