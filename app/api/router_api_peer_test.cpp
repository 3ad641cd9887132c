// The catalogue query against Python's urllib.parse.quote_plus: the same
// texts must come out encoded the same way.

#include <gtest/gtest.h>

#include <QProcess>

#include "api/router_api.h"

namespace {

TEST(RouterCatalogPeer, QueryEncodedAsQuotePlus) {
  const QStringList queries = {"llama 70b", "qwen3/coder+", "дипсик", "a&b=c?#%", "~._-", "emoji 🐱 tab\t"};
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"),
          {QStringLiteral("-c"),
           QStringLiteral("import sys, urllib.parse\n"
                          "for line in sys.stdin.read().split('\\n'):\n"
                          "    print(urllib.parse.quote_plus(line))\n")});
  ASSERT_TRUE(p.waitForStarted());
  p.write(queries.join(u'\n').toUtf8());
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(60'000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const QStringList want = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(want.size(), queries.size());
  for (qsizetype i = 0; i < queries.size(); ++i) {
    const QString path = RouterApi::catalogPath("openrouter", {.query = queries[i]});
    EXPECT_EQ(path, "/v1/openrouter/catalog?q=" + want[i] + "&offset=0&limit=40") << queries[i].toStdString();
  }
}

TEST(RouterCatalogPath, FiltersOrderAndRenew) {
  EXPECT_EQ(RouterApi::catalogPath("featherless", {.only = {"plan"}, .renew = true}),
            "/v1/featherless/catalog?q=&offset=0&limit=40&only=plan&renew=1");
  EXPECT_EQ(RouterApi::catalogPath("openrouter", {.query = "gpt", .offset = 40, .only = {"added", "vision"}, .newest = true}),
            "/v1/openrouter/catalog?q=gpt&offset=40&limit=40&only=added,vision&sort=new");
}

}  // namespace
