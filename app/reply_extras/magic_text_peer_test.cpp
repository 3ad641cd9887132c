// The formats menu's place, number and language rules against node running
// the same patterns over one shared table.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "reply_extras/magic_text.h"

namespace {

TEST(MagicTextPeerTest, NodeAgreesOnPlacesNumbersAndLanguages) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) GTEST_SKIP() << "no node";
  const QStringList texts{
      "Москва, ул. Тверская", "УЛИЦА Ленина", "Main Street", "MAIN STREET 5", "railroad", "roadmap", "x road",
      "```velmora-places\n{}\n```", "ui-places", "北京 朝阳路12号", "街道", "Набережная реки", "пр-т Мира",
      "10, 2,5 и 2024", "A4 x86 я5 ё7", "3.5.7", "2024-01-05", "1 ```2 3``` 4", "1 ```2 3", "١٢٣ 45",
      "Русский текст с English words", "Short English", "中文文本", "日本語のテキスト", "한국어", "",
      "Русский.\n```py\nprint('english english english')\n```", "mixed Ёжик and hedgehog", "12abc 3 ４",
      "ул.Тверская", "бул. street_x", "Avenue\u00a0Q", "шоссе\n", "a\u0301road",
  };
  Json cases = Json::array();
  for (const QString& t : texts) cases.push_back(t.toStdString());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile in(dir.filePath(QStringLiteral("texts.json")));
  ASSERT_TRUE(in.open(QIODevice::WriteOnly));
  in.write(QByteArray::fromStdString(cases.dump()));
  in.close();
  QProcess proc;
  proc.start(node, {QStringLiteral(VELMORA_PEERS_DIR "/magic_text.js"), in.fileName()});
  ASSERT_TRUE(proc.waitForFinished(60000));
  ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
  const Json theirs = jsonParse(proc.readAllStandardOutput().toStdString());
  ASSERT_EQ(theirs.size(), std::size_t(texts.size()));
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const QString& t = texts[i];
    EXPECT_EQ(theirs[std::size_t(i)]["place"].get<bool>(), reply_extras::mentionsPlace(t)) << t.toStdString();
    EXPECT_EQ(theirs[std::size_t(i)]["numbers"].get<int>(), reply_extras::numbersIn(t)) << t.toStdString();
    EXPECT_EQ(theirs[std::size_t(i)]["foreign"].get<bool>(), reply_extras::needsRussianTranslation(t)) << t.toStdString();
  }
}

}  // namespace
