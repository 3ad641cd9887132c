// Reading a chosen skill file within its bound, and the files count.

#include "settings/tools_skill_add.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "api/api_error.h"
#include "core/errors.h"

namespace {

TEST(SkillFile, ReadsUpToTheBoundAndRefusesMoreUnread) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("big skill.zip"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(file.resize(settings::kMaxSkillFile));  // sparse
  file.close();
  const settings::SkillFile read = settings::readSkillFile(path);
  EXPECT_EQ(read.name, QStringLiteral("big skill.zip"));
  EXPECT_EQ(read.bytes.size(), settings::kMaxSkillFile);

  ASSERT_TRUE(QFile::resize(path, settings::kMaxSkillFile + 1));
  try {
    settings::readSkillFile(path);
    FAIL() << "read";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 413);
    EXPECT_EQ(e.message, QStringLiteral("too_large"));
  }
  EXPECT_THROW(settings::readSkillFile(dir.filePath(QStringLiteral("gone.md"))), FileError);
}

TEST(SkillFile, FilesWord) {
  const std::pair<qint64, const char*> cases[] = {{0, "0 файлов"}, {1, "1 файл"},   {2, "2 файла"},
                                                  {5, "5 файлов"}, {11, "11 файлов"}, {12, "12 файлов"},
                                                  {21, "21 файл"}, {104, "104 файла"}, {111, "111 файлов"},
                                                  // A negative count takes the form of its magnitude.
                                                  {-1, "-1 файл"}, {-3, "-3 файла"}, {-11, "-11 файлов"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(settings::filesWord(n), QString::fromUtf8(want)) << n;
}

}  // namespace
