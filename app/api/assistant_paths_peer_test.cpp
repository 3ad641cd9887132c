// Built-in skill names go into paths as Python's urllib.parse.quote (with the
// sub-delimiters kept) writes them; only a name of dots differs, on purpose.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "api/assistant_api.h"
#include "api/api_test_fixture.h"
#include "core/url_path.h"
#include "run_task.h"

namespace {

class SkillNamePeer : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
  }
  void TearDown() override {
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  // The raw path the client asks for the built-in skill `name`.
  std::string pathOf(const QString& name) {
    const std::size_t before = server.requests().size();
    try {
      vtest::runTask(AssistantApi(shared).bundledSkill(name));
    } catch (const std::exception& e) {
      // Nothing is routed there: only the request matters.
      why = e.what();
    }
    return server.requests().size() > before ? server.requests().back().path : "(not sent: " + why + ")";
  }
  std::string why;
  std::shared_ptr<Api> shared;
};

TEST_F(SkillNamePeer, EncodedNamesAgreeWithPythonQuote) {
  const QStringList names = {
      QStringLiteral("web search"),  QString::fromUtf8("docs/таблицы"), QStringLiteral("a?b#c"),
      QStringLiteral("100%"),        QStringLiteral("..."),             QStringLiteral("a..b"),
      QStringLiteral("~tilde_-."),   QString::fromUtf8("emoji 😀"),      QStringLiteral("tab\tnl\n"),
      QStringLiteral("semi;col=eq"), QStringLiteral("plus+amp&"),       QStringLiteral("quote'\"`"),
      QStringLiteral("back\\slash"), QStringLiteral("[brackets]{}|^"),  QStringLiteral("<script>"),
      QString::fromUtf8("Straße\u202Eevil"), QString::fromUtf8("e\u0301"), QStringLiteral("@:!$()*,"),
      QString(300, QLatin1Char('x')),
  };
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
  if (python.isEmpty()) GTEST_SKIP() << "no /usr/bin/python3";
  QProcess p;
  p.start(python, {QStringLiteral("-c"),
                   QStringLiteral("import sys,json,urllib.parse\n"
                                  "for s in json.load(sys.stdin): "
                                  "print(urllib.parse.quote(s, safe=\"!$&'()*+,;=:@\"))")});
  ASSERT_TRUE(p.waitForStarted(20000));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const QString& s : names) list.push_back(s.toStdString());
  p.write(QByteArray::fromStdString(list.dump()));
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  const QStringList quoted = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(quoted.size(), names.size());
  for (int i = 0; i < names.size(); ++i) {
    EXPECT_EQ(pathSegment(names[i]), quoted[i]) << names[i].toStdString();
    // The fake server cannot route a path holding an encoded line break; the segment above covers it.
    if (names[i].contains(QLatin1Char('\n'))) continue;
    EXPECT_EQ(pathOf(names[i]), "/v1/assistant/skills/bundled/" + quoted[i].toStdString()) << names[i].toStdString();
  }

  // A name of dots alone would climb the path: Python leaves it, we do not.
  EXPECT_EQ(pathOf(QStringLiteral("..")), "/v1/assistant/skills/bundled/%2E%2E");
  EXPECT_EQ(pathOf(QStringLiteral(".")), "/v1/assistant/skills/bundled/%2E");
}

}  // namespace
