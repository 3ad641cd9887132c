#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The reply features this client renders, sent with every request: the names
// of the registered fenced block kinds in registration order, then the
// built-in features.
QString richFeatures();
// The same as UTF-8, made again only when the registered names change.
QByteArray richFeaturesHeader();

// Registered fenced block kind names, in registration order.
QStringList& registeredBlockKindNames();
