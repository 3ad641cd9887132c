#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The reply features this client renders, sent with every request: the
// fence words of the block kinds in registry order, then the built-in
// features.
QString richFeatures();
// The same as UTF-8, made again only when the registered names change.
QByteArray richFeaturesHeader();

// The fence words of the block kind registry, in its order (the registry of
// the reply layer holds one kind for each).
const QStringList& richBlockKindWords();
