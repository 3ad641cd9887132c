#include "settings/licenses.h"

#include <QFile>
#include <QHash>

namespace settings {

namespace {

QList<LicenseRegistry::Collector>& all() {
  static QList<LicenseRegistry::Collector> c;
  return c;
}

QHash<QString, std::optional<QString>>& texts() {
  static QHash<QString, std::optional<QString>> t;
  return t;
}

bool& registered() {
  static bool done = false;
  return done;
}

struct Family {
  const char* name;
  const char* asset;
};
constexpr Family kFamilies[] = {
    {"Inter", "assets/fonts/licenses/OFL-Inter.txt"},
    {"Source Serif 4", "assets/fonts/licenses/OFL-SourceSerif4.txt"},
    {"JetBrains Mono", "assets/fonts/licenses/OFL-JetBrainsMono.txt"},
};

std::optional<QByteArray> readResource(const QString& path) {
  QFile f(QStringLiteral(":/") + path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

}  // namespace

void LicenseRegistry::addCollector(Collector collector) { all().append(std::move(collector)); }

QList<LicenseEntry> LicenseRegistry::entries() {
  QList<LicenseEntry> out;
  for (const Collector& c : all()) out << c();
  return out;
}

int LicenseRegistry::collectors() { return int(all().size()); }
void LicenseRegistry::clear() { all().clear(); }

std::function<std::optional<QByteArray>(const QString&)>& assetReader() {
  static std::function<std::optional<QByteArray>(const QString&)> reader = &readResource;
  return reader;
}

std::optional<QString> loadAssetText(const QString& path) {
  auto it = texts().find(path);
  if (it != texts().end()) return *it;
  const std::optional<QByteArray> bytes = assetReader()(path);
  std::optional<QString> text = bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
  texts().insert(path, text);
  return text;
}

void forgetAssetTexts() { texts().clear(); }

void registerDesignLicenses() {
  if (registered()) return;
  registered() = true;
  LicenseRegistry::addCollector([] {
    QList<LicenseEntry> out;
    for (const Family& f : kFamilies) {
      const std::optional<QString> text = loadAssetText(QString::fromLatin1(f.asset));
      if (!text) continue;  // a family whose file is missing is left out
      out << LicenseEntry{{QString::fromUtf8(f.name)}, text->split(QLatin1Char('\n'))};
    }
    return out;
  });
}

void forgetDesignLicenses() { registered() = false; }

}  // namespace settings
