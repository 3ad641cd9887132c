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
