#include "settings/licenses.h"

#include <gtest/gtest.h>

#include <QFile>

namespace settings {
namespace {

class LicensesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LicenseRegistry::clear();
    forgetDesignLicenses();
    forgetAssetTexts();
    assetReader() = [](const QString& path) -> std::optional<QByteArray> {
      QFile f(":/" + path);
      if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
      return f.readAll();
    };
  }
};

QStringList families() {
  QStringList out;
  for (const LicenseEntry& e : LicenseRegistry::entries()) out << e.packages;
  return out;
}

TEST_F(LicensesTest, RegisteringTwiceListsTheFamiliesOnceFromTheBundledTexts) {
  registerDesignLicenses();
  registerDesignLicenses();
  EXPECT_EQ(LicenseRegistry::collectors(), 1);
  EXPECT_EQ(families(), QStringList({"Inter", "Source Serif 4", "JetBrains Mono"}));
  const LicenseEntry first = LicenseRegistry::entries().first();
  EXPECT_TRUE(first.paragraphs.join('\n').contains("SIL OPEN FONT LICENSE Version 1.1"));
}

TEST_F(LicensesTest, AMissingTextLeavesItsFamilyOutAndIsReadOnce) {
  int reads = 0;
  assetReader() = [&](const QString& path) -> std::optional<QByteArray> {
    ++reads;
    if (path.endsWith("OFL-SourceSerif4.txt")) return std::nullopt;
    return QByteArray("Copyright\nSIL OPEN FONT LICENSE");
  };
  registerDesignLicenses();
  EXPECT_EQ(families(), QStringList({"Inter", "JetBrains Mono"}));
  EXPECT_EQ(families(), QStringList({"Inter", "JetBrains Mono"}));
  EXPECT_EQ(reads, 3);
}

}  // namespace
}  // namespace settings
