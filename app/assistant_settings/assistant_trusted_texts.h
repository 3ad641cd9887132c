#pragma once

// What the trusted-contacts and webhooks blocks read out of the server's
// records: a contact's status, what a request asks, a webhook's modes,
// presets and subtitle, and a changed webhook without its secret.

#include <QDateTime>
#include <QList>
#include <QString>
#include <utility>

#include "core/json.h"

namespace assistant_settings {

QString contactState(const Json& contact, const QDateTime& now);
QString contactRequestWhat(const Json& request);

// Values and labels in the order the dialog offers them.
const QList<std::pair<QString, QString>>& hookModes();
const QList<std::pair<QString, QString>>& hookPresets();
// The label of a webhook's mode, or the mode itself when unknown.
QString hookModeLabel(const QString& mode);
QString hookSubtitle(const Json& hook, const QDateTime& now);
// A changed webhook: `old` overlaid by `answer`, without "secret" unless kept.
Json hookMerged(const Json& old, const Json& answer, bool keepSecret = false);

}  // namespace assistant_settings
