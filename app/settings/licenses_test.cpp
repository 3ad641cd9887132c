#include "settings/licenses.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

QStringList families(const Licenses& licenses) {
  QStringList out;
  for (const LicenseEntry& e : licenses.entries()) out << e.packages;
  return out;
}

TEST(Licenses, TheDesignFamiliesComeFromTheBundledTexts) {
  Licenses licenses;
  licenses.collectors.push_back(designLicenses());
  EXPECT_EQ(families(licenses), QStringList({"Inter", "Source Serif 4", "JetBrains Mono"}));
  const LicenseEntry first = licenses.entries().first();
  EXPECT_TRUE(first.paragraphs.join('\n').contains("SIL OPEN FONT LICENSE Version 1.1"));
}

TEST(Licenses, AMissingTextLeavesItsFamilyOutAndIsReadOnce) {
  int reads = 0;
  Licenses licenses;
  licenses.collectors.push_back(designLicenses([&](const QString& path) -> std::optional<QByteArray> {
    ++reads;
    if (path.endsWith("OFL-SourceSerif4.txt")) return std::nullopt;
    return QByteArray("Copyright\nSIL OPEN FONT LICENSE");
  }));
  EXPECT_EQ(families(licenses), QStringList({"Inter", "JetBrains Mono"}));
  EXPECT_EQ(families(licenses), QStringList({"Inter", "JetBrains Mono"}));
  EXPECT_EQ(reads, 3);
}

}  // namespace
}  // namespace settings
