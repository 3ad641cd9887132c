#pragma once

// How the models page reads one provider record of the management answer:
// its reach, the header's summary and which models sit in the shown list.

#include <QList>
#include <QString>
#include <map>

#include "core/json.h"

namespace models {

enum class ProviderReach { ready, signedOut, unreachable, refused };

ProviderReach providerReach(const Json& provider);
QString providerReachText(const Json& provider);

// "12 345": groups of three digits split by a space.
QString spacedCount(qint64 n);
// "модель", "модели", "моделей" for n.
QString modelsNoun(qint64 n);

// The group's header line: plan, account, counts and reachability joined by " · ".
QString groupSummary(const Json& provider, const QString& plan);

// Which models of a group sit in the shown list: by the snapshot taken when
// the group opened, else by their own "visible". The lists point into the
// provider record.
using ShownSnapshot = std::map<QString, bool>;
// A model is ticked unless its record says "visible": false.
bool shownByRecord(const Json& model);
ShownSnapshot shownSnapshot(const Json& provider);
void splitModels(const Json& provider, const ShownSnapshot* snapshot, QList<const Json*>& shown,
                 QList<const Json*>& hidden);

}  // namespace models
