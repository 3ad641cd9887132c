#include "settings/licenses.h"

#include <QFile>
#include <QHash>
#include <memory>

namespace settings {

namespace {

struct Family {
  const char* name;
  const char* asset;
};
constexpr Family kFamilies[] = {
    {"Inter", "assets/fonts/licenses/OFL-Inter.txt"},
    {"Source Serif 4", "assets/fonts/licenses/OFL-SourceSerif4.txt"},
    {"JetBrains Mono", "assets/fonts/licenses/OFL-JetBrainsMono.txt"},
};

}  // namespace

QList<LicenseEntry> Licenses::entries() const {
  QList<LicenseEntry> out;
  for (const Collector& c : collectors) out << c();
  return out;
}

std::optional<QByteArray> readBundledAsset(const QString& path) {
  QFile f(QStringLiteral(":/") + path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

Licenses::Collector designLicenses(AssetReader read) {
  auto texts = std::make_shared<QHash<QString, std::optional<QString>>>();
  return [read = std::move(read), texts] {
    QList<LicenseEntry> out;
    for (const Family& f : kFamilies) {
      const QString path = QString::fromLatin1(f.asset);
      auto it = texts->find(path);
      if (it == texts->end()) {
        const std::optional<QByteArray> bytes = read(path);
        it = texts->insert(path, bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt);
      }
      if (!*it) continue;
      out << LicenseEntry{{QString::fromUtf8(f.name)}, (*it)->split(QLatin1Char('\n'))};
    }
    return out;
  };
}

}  // namespace settings
