// Typed addresses, hosts for labels and app links, with Node's WHATWG URL
// as the judge of the canonical forms.

#include <gtest/gtest.h>

#include "browser/address.h"
#include "ui/node_peer_util.h"

using namespace browser;

namespace {

const QString kSearch = QString::fromLatin1(kSearchQueryUrl);

struct AddressCase {
  const char* typed;
  std::optional<QString> want;  // a search is written as "?" + the query
};

std::optional<QString> expand(const std::optional<QString>& want) {
  if (want && want->startsWith(u'?')) return kSearch + want->mid(1);
  return want;
}

}  // namespace

TEST(NormalizeAddress, Table) {
  const AddressCase cases[] = {
      {"example.org", QStringLiteral("https://example.org/")},
      {"  example.org/a?b=1#c  ", QStringLiteral("https://example.org/a?b=1#c")},
      {"example.org:8080", QStringLiteral("https://example.org:8080/")},
      {"sub.example.org:443/x", QStringLiteral("https://sub.example.org/x")},
      {"localhost", QStringLiteral("https://localhost/")},
      {"localhost:3000", QStringLiteral("https://localhost:3000/")},
      {"localhost/admin", QStringLiteral("https://localhost/admin")},
      {"127.0.0.1:8000", QStringLiteral("https://127.0.0.1:8000/")},
      {"192.168.1.5", QStringLiteral("?192.168.1.5")},
      {"192.168.1.50", QStringLiteral("https://192.168.1.50/")},
      {"word", QStringLiteral("?word")},
      {"two words", QStringLiteral("?two+words")},
      {"what is example.org", QStringLiteral("?what+is+example.org")},
      {"c++ & co", QStringLiteral("?c%2B%2B+%26+co")},
      {"HTTP://Example.COM:80/Path", QStringLiteral("http://example.com/Path")},
      {"https://EXAMPLE.org:443", QStringLiteral("https://example.org/")},
      {"http://example.org:8443/", QStringLiteral("http://example.org:8443/")},
      {"ftp://example.org/file", std::nullopt},
      {"mailto:someone@example.org", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"kavri:open", std::nullopt},
      {"http://", std::nullopt},
      {"https:///path", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0x7f000001", QStringLiteral("?0x7f000001")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalizeAddress(QString::fromUtf8(c.typed)), expand(c.want)) << c.typed;
}

TEST(NormalizeAddress, HostileTextGivesSearchOrNothingAndNeverALocalFile) {
  const QString hostile[] = {
      QStringLiteral("exa") + QChar(0) + QStringLiteral("mple.com"),
      QStringLiteral("exa\u202Emple.com"),
      QStringLiteral("example.com\u0007"),
      QString(100000, u'a') + QStringLiteral(".com"),
      QStringLiteral("http://[::ffff:127.0.0.1]/"),
      QStringLiteral("http://[fe80::1%25eth0]/"),
      QStringLiteral("xn--e1afmkfd.xn--p1ai"),
      QStringLiteral("пример.рф"),
      QStringLiteral("example.com."),
  };
  for (const QString& text : hostile) {
    const std::optional<QString> got = normalizeAddress(text);
    if (!got) continue;
    EXPECT_TRUE(got->startsWith(QLatin1String("https://")) || got->startsWith(QLatin1String("http://")))
        << got->left(80).toStdString();
    EXPECT_FALSE(got->contains(QChar(0)));
  }
  // A punycode name and its Unicode spelling load the same host.
  EXPECT_EQ(normalizeAddress(QStringLiteral("пример.рф")), normalizeAddress(QStringLiteral("xn--e1afmkfd.xn--p1ai")));
}

TEST(NormalizeAddress, CanonicalFormsAgreeWithWhatwgUrl) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const char* typed[] = {"example.org",  "EXAMPLE.org:443/a b", "localhost:3000",     "127.0.0.1:8000",
                         "192.168.1.50", "HTTP://Example.COM:80/Path?x=1#f", "https://пример.рф/путь",
                         "example.org/a?b=%41", "http://example.org:8443"};
  Json input = Json::array();
  Json ours = Json::array();
  for (const char* t : typed) {
    const std::optional<QString> got = normalizeAddress(QString::fromUtf8(t));
    ASSERT_TRUE(got) << t;
    input.push_back(got->toStdString());
    ours.push_back(got->toStdString());
  }
  const Json theirs = peertest::runNode(node, R"JS(
    let s = ''; process.stdin.on('data', d => s += d).on('end', () => {
      console.log(JSON.stringify(JSON.parse(s).map(u => new URL(u).href)));
    });)JS", input);
  EXPECT_EQ(ours, theirs);
}

TEST(HostOf, DropsOneLeadingWww) {
  EXPECT_EQ(hostOf(QStringLiteral("https://www.example.org/a")), QStringLiteral("example.org"));
  EXPECT_EQ(hostOf(QStringLiteral("https://www.www.example.org")), QStringLiteral("www.example.org"));
  EXPECT_EQ(hostOf(QStringLiteral("https://WWW.Example.org")), QStringLiteral("example.org"));
  EXPECT_EQ(hostOf(QStringLiteral("mailto:a@b.c")), QString());
  EXPECT_EQ(hostOf(QStringLiteral("")), QString());
}

TEST(SchemeLinkFor, AppLinksAndRefusals) {
  struct Case {
    const char* text;
    const char* uri;       // nullptr: no app address
    const char* fallback;  // nullptr: none
    bool none = false;
  };
  const Case cases[] = {
      {"mailto:someone@example.org", "mailto:someone@example.org", nullptr},
      {"tel:+79990001122", "tel:+79990001122", nullptr},
      {"tg://resolve?domain=x", "tg://resolve?domain=x", nullptr},
      {"ssh://host", "ssh://host", nullptr},
      {"https://example.org", nullptr, nullptr, true},
      {"javascript:alert(1)", nullptr, nullptr, true},
      {"data:text/plain,x", nullptr, nullptr, true},
      {"file:///etc", nullptr, nullptr, true},
      {"about:blank", nullptr, nullptr, true},
      {"view-source:https://x.org", nullptr, nullptr, true},
      {"kavri:anything", nullptr, nullptr, true},
      {"KAVRI:anything", nullptr, nullptr, true},
      {"wss://x.org", nullptr, nullptr, true},
      {"mailto:a b@c.d", nullptr, nullptr, true},
      {"mailto:a\\b@c.d", nullptr, nullptr, true},
      {"no scheme here", nullptr, nullptr, true},
      {"", nullptr, nullptr, true},
      {"intent://scan/#Intent;scheme=zxing;package=com.x;S.browser_fallback_url=https%3A%2F%2Fzxing.org%2F;end",
       "zxing://scan/", "https://zxing.org/"},
      {"intent://x#Intent;S.browser_fallback_url=https%3A%2F%2Fa.org;end", nullptr, "https://a.org"},
      {"intent://x#Intent;scheme=javascript;S.browser_fallback_url=https%3A%2F%2Fa.org;end", nullptr, "https://a.org"},
      {"intent://x#Intent;scheme=javascript;end", nullptr, nullptr, true},
      {"intent://x#Intent;scheme=intent;end", nullptr, nullptr, true},
      {"intent://x#Intent;S.browser_fallback_url=javascript%3Aalert(1);end", nullptr, nullptr, true},
      {"intent://scan/;scheme=zxing", nullptr, nullptr, true},
      {"intent://a#Intent;scheme=one;scheme=two;end", "two://a", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = schemeLinkFor(QString::fromUtf8(c.text));
    if (c.none) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->uri ? std::optional(got->uri->toString()) : std::nullopt,
              c.uri ? std::optional(QString::fromUtf8(c.uri)) : std::nullopt)
        << c.text;
    EXPECT_EQ(got->fallback, c.fallback ? std::optional(QString::fromUtf8(c.fallback)) : std::nullopt) << c.text;
  }
}
