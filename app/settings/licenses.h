#pragma once

// The licences of outside software the app ships, a face of the wiring, and
// the collector of the design's three type families (their SIL Open Font
// License texts, bundled under "assets/fonts/licenses/").

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace settings {

struct LicenseEntry {
  QStringList packages;
  QStringList paragraphs;
};

// The collectors run only when the licences are asked for.
struct Licenses {
  static constexpr const char* kName = "settings.licenses";
  using Collector = std::function<QList<LicenseEntry>()>;
  std::vector<Collector> collectors;

  QList<LicenseEntry> entries() const;

  template <class V>
  void slots(V&& v) const {
    v("collectors", collectors);
  }
};

// What reads a bundled asset; none when missing.
using AssetReader = std::function<std::optional<QByteArray>(const QString& path)>;
std::optional<QByteArray> readBundledAsset(const QString& path);

// The three families' licences, each text read once through `read`; a family
// whose text is missing is left out.
Licenses::Collector designLicenses(AssetReader read = &readBundledAsset);

}  // namespace settings
