// The service page against outside peers: libcurl's URL parser on the
// sign-in addresses it lets through to the browser, and the journal's times
// in a process run under faketime.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <curl/curl.h>

#include <memory>

#include "integrations/integrations_card.h"

namespace {

// A host as both sides may name it: lower case, a name in its ASCII form.
QString hostKey(const QString& host) {
  const QByteArray ace = QUrl::toAce(host);
  return ace.isEmpty() ? host.toLower() : QString::fromLatin1(ace).toLower();
}

struct CurlView {
  bool parsed = false;
  QString scheme, host;
};

// How libcurl reads an address: its scheme and host, the IPv6 zone kept as
// Qt keeps it, brackets off, names in their ASCII form.
CurlView curlView(const QByteArray& address) {
  CurlView v;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.constData(), 0) != CURLUE_OK) return v;
  v.parsed = true;
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || !text) return QString();
    const QString out = QString::fromUtf8(text);
    curl_free(text);
    return out;
  };
  v.scheme = part(CURLUPART_SCHEME).toLower();
  QString host = part(CURLUPART_HOST);
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  if (const QString zone = part(CURLUPART_ZONEID); !zone.isEmpty()) host += u'%' + zone;
  v.host = hostKey(host);
  return v;
}

bool curlOpens(const CurlView& v) {
  return v.parsed && (v.scheme == QLatin1String("http") || v.scheme == QLatin1String("https")) && !v.host.isEmpty();
}

// What reaches the browser must be http(s) with a host for libcurl too, and
// the same host. Where the two differ, the page refuses what libcurl takes:
// those rows say why.
TEST(IntegrationsPeer, CurlAgreesOnWhatOpens) {
  struct Case {
    const char* address;
    bool opens;      // the page's check
    bool curlOpens;  // libcurl 7.88's reading
  };
  const Case cases[] = {
      {"https://accounts.example/o?x=1", true, true},
      {"http://127.0.0.1:8080/fake", true, true},
      {"HTTPS://A.EXAMPLE", true, true},
      {"HtTp://a.example/x", true, true},
      {"https://user:pass@a.example/x", true, true},
      {"https://@a.example", true, true},
      {"https://a.example%2f@b.example/", true, true},  // userinfo, the host is b.example
      {"https://[::1]:8443/x", true, true},
      {"https://[fe80::1%25eth0]/", true, true},
      {"http://[::ffff:127.0.0.1]/", true, true},
      {"https://[::1", false, false},
      {"https://a.example:65535/", true, true},
      {"https://a.example:/", true, true},
      {"https://a.example:65536/", false, false},
      {"https://a.example:-1/", false, false},
      {"https://a.example:abc/", false, false},
      {"https://2130706433/", true, true},
      {"https://0x7f.1/", true, true},
      {"https://ä.example/", true, true},
      {"https://a.example/%41#frag", true, true},
      {"https:\\\\a.example", false, false},
      {"https://a.example\\x", false, false},
      // Browsers read a backslash as a slash, and so this host as evil.example.
      {"https://evil.example\\@good.example/", false, true},
      {" https://a.example", false, false},
      {"https://a.example ", false, false},
      {"\thttps://a.example", false, false},
      {"https://a .example", false, false},
      {"https://a.example/a b", false, false},
      {"https://a.example/\n", false, false},
      {"javascript:alert(1)", false, false},
      {"JAVASCRIPT:alert(1)", false, false},
      {"javascript://a.example/%0aalert(1)", false, false},
      {"file:///etc/passwd", false, false},
      {"file://host/etc/passwd", false, false},
      {"ftp://files.example/x", false, false},
      {"data:text/html,x", false, false},
      {"https://", false, false},
      {"http://", false, false},
      {"//a.example/x", false, false},
      {"a.example", false, false},
      {"", false, false},
      // No host in the address; libcurl takes the path's first word for one.
      {"https:///x", false, true},
      {"https:/a.example", false, true},
      // Escapes in a host, a broken escape, and names no resolver takes: refused.
      {"https://ex%61mple.com/", false, true},
      {"https://a%2eexample/", false, true},
      {"https://%00a.example/", false, false},
      {"https://a.example/%zz", false, true},
      {"https://a..example/", false, true},
      {"https://-a.example/", false, true},
  };
  for (const Case& c : cases) {
    const QString address = QString::fromUtf8(c.address);
    EXPECT_EQ(integrations::webAddress(address), c.opens) << c.address;
    const CurlView raw = curlView(QByteArray(c.address));
    EXPECT_EQ(curlOpens(raw), c.curlOpens) << c.address;
    if (!c.opens) continue;
    // The address as it goes to the browser, read by libcurl.
    const QUrl qt(address);
    const CurlView sent = curlView(qt.toEncoded());
    EXPECT_TRUE(curlOpens(sent)) << c.address;
    EXPECT_EQ(sent.scheme, qt.scheme()) << c.address;
    EXPECT_EQ(sent.host, hostKey(qt.host())) << c.address;
    EXPECT_EQ(raw.host, sent.host) << c.address;
  }
}

// The journal's times in a process of its own, its zone and clock set from outside.
TEST(IntegrationsPeer, LogTimeUnderFaketimeInKolkata) {
  const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
  if (faketime.isEmpty()) GTEST_SKIP() << "faketime is not installed";
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Kolkata"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + ":verify_asan_link_order=0");
  run.setProcessEnvironment(env);
  // faketime reads its time in the zone it is given: 03:35 UTC.
  run.start(faketime, {QStringLiteral("-f"), QStringLiteral("2027-03-07 09:05:00"),
                       QStringLiteral(VELMORA_BIN_DIR "/integrations_time_probe"), QStringLiteral("2027-03-07T03:35:00Z"),
                       QStringLiteral("2027-12-31T20:00:00.250Z"), QStringLiteral("2027-07-15T18:29:59Z"),
                       QStringLiteral("2027-07-15T18:30:00Z"), QStringLiteral("2027-03-07T09:05:00+05:30"),
                       QStringLiteral("2027-03-07T09:05:00-08:00"), QStringLiteral("2027-06-01T12:00:00"), QString(),
                       QStringLiteral("вчера"), QStringLiteral("2027-02-30T10:00:00Z")});
  ASSERT_TRUE(run.waitForFinished(60000));
  ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();
  const QStringList lines = QString::fromUtf8(run.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  EXPECT_EQ(lines, (QStringList{"07.03 09:05", "01.01 01:30", "15.07 23:59", "16.07 00:00", "07.03 09:05",
                                "07.03 22:35", "01.06 12:00", "-", "-", "-", "07.03 09:05"}));
}

}  // namespace
