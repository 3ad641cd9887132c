#include "api/rich_features.h"

QStringList& registeredBlockKindNames() {
  static QStringList names;
  return names;
}

QString richFeatures() {
  QStringList all = registeredBlockKindNames();
  all << QStringLiteral("cite") << QStringLiteral("code-title") << QStringLiteral("doc-cite")
      << QStringLiteral("html-storage") << QStringLiteral("chart-v2");
  return all.join(u' ');
}

QByteArray richFeaturesHeader() {
  static QStringList madeFrom;
  static QByteArray header;
  const QStringList& names = registeredBlockKindNames();
  if (header.isEmpty() || names != madeFrom) {
    madeFrom = names;
    header = richFeatures().toUtf8();
  }
  return header;
}
