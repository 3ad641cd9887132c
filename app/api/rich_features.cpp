#include "api/rich_features.h"

const QStringList& richBlockKindWords() {
  static const QStringList words{
      QStringLiteral("velmora-places"),    QStringLiteral("velmora-gallery"),   QStringLiteral("velmora-html"),
      QStringLiteral("html"),              QStringLiteral("svg"),               QStringLiteral("velmora-route"),
      QStringLiteral("velmora-weather"),   QStringLiteral("velmora-products"),  QStringLiteral("velmora-reviews"),
      QStringLiteral("velmora-choice"),    QStringLiteral("velmora-next"),      QStringLiteral("velmora-copy"),
      QStringLiteral("velmora-ui"),        QStringLiteral("velmora-recipe"),    QStringLiteral("velmora-quiz"),
      QStringLiteral("velmora-open"),      QStringLiteral("velmora-consilium"), QStringLiteral("velmora-file"),
      QStringLiteral("velmora-chart"),     QStringLiteral("velmora-stats"),     QStringLiteral("velmora-gitlab"),
      QStringLiteral("velmora-github"),    QStringLiteral("kavri-github"),      QStringLiteral("velmora-media"),
      QStringLiteral("velmora-trip"),      QStringLiteral("velmora-itinerary"), QStringLiteral("velmora-compare"),
      QStringLiteral("velmora-timeline"),  QStringLiteral("velmora-event"),     QStringLiteral("velmora-checklist"),
      QStringLiteral("velmora-fx"),        QStringLiteral("velmora-company"),   QStringLiteral("velmora-quote"),
      QStringLiteral("velmora-video"),     QStringLiteral("velmora-podcast"),   QStringLiteral("velmora-form"),
      QStringLiteral("velmora-contact"),   QStringLiteral("velmora-parcel"),    QStringLiteral("velmora-view"),
      QStringLiteral("velmora-textdiff"),  QStringLiteral("velmora-slides"),    QStringLiteral("latex"),
      QStringLiteral("math"),              QStringLiteral("mermaid"),           QStringLiteral("dot"),
      QStringLiteral("graphviz"),
  };
  return words;
}

QString richFeatures() {
  QStringList all = richBlockKindWords();
  all << QStringLiteral("cite") << QStringLiteral("code-title") << QStringLiteral("doc-cite")
      << QStringLiteral("html-storage") << QStringLiteral("chart-v2");
  return all.join(u' ');
}

QByteArray richFeaturesHeader() {
  // The words are fixed: the header is made once.
  static const QByteArray header = richFeatures().toUtf8();
  return header;
}
