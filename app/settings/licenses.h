#pragma once

// The licences of outside software the app ships, and the registration of
// the design's three type families (their SIL Open Font License texts,
// bundled under "assets/fonts/licenses/").

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace settings {

struct LicenseEntry {
  QStringList packages;
  QStringList paragraphs;
};

// Collectors run only when the licences are asked for.
class LicenseRegistry {
 public:
  using Collector = std::function<QList<LicenseEntry>()>;
  static void addCollector(Collector collector);
  static QList<LicenseEntry> entries();
  static int collectors();
  static void clear();  // tests
};

// The text of a bundled asset, read once per process; none when missing.
std::optional<QString> loadAssetText(const QString& path);
// What reads assets; replaceable (tests).
std::function<std::optional<QByteArray>(const QString& path)>& assetReader();
void forgetAssetTexts();  // tests

// Once per process: the three families' licences.
void registerDesignLicenses();
void forgetDesignLicenses();  // tests

}  // namespace settings
