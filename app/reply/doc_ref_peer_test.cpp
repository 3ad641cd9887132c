// Citation parameters checked against Python's urllib.parse.unquote_plus: for
// well-formed values both decode alike ("+" a space, percent escapes as UTF-8).

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "core/json.h"
#include "reply/doc_ref.h"

namespace {

constexpr char kScript[] = R"PY(
import json, sys, urllib.parse
values = json.load(sys.stdin)
json.dump([urllib.parse.unquote_plus(v) for v in values], sys.stdout, ensure_ascii=False)
)PY";

TEST(DocRefPeer, ParametersDecodeAsPythonDecodesThem) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
  const QStringList values{
      "plain",  "a+b",   "a%20b",      "%D0%94%D0%BE%D0%B3%D0%BE%D0%B2%D0%BE%D1%80.pdf", "100%25",
      "%2B%26", "%e2%82%ac", "Отчёт+2024", "a%0A%0Ab++c", "%F0%9F%98%80", "x%3Dy", "%7e~",
  };
  Json in = Json::array();
  for (const QString& v : values) in.push_back(v.toStdString());
  QProcess p;
  p.start(python, {QStringLiteral("-c"), QString::fromUtf8(kScript)});
  ASSERT_TRUE(p.waitForStarted(30000));
  const std::string text = in.dump();
  p.write(text.data(), qint64(text.size()));
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(60000));
  const Json out = jsonParseOrDiscarded(p.readAllStandardOutput());
  ASSERT_TRUE(out.is_array());
  ASSERT_EQ(out.size(), std::size_t(values.size()));
  for (qsizetype i = 0; i < values.size(); ++i) {
    const auto ref = rich::DocRef::parse(QStringLiteral("att:ab12cd34?name=") + values[i]);
    ASSERT_TRUE(ref);
    // The name is trimmed after decoding; these values have no blanks at their ends.
    EXPECT_EQ(ref->name.toStdString(), out[std::size_t(i)].get<std::string>()) << values[i].toStdString();
  }
}

}  // namespace
