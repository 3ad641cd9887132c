#pragma once

// When a tools server was last tested, one logged call and a sign-in's end,
// as the server page shows them. Moments come as ISO texts (no zone: local
// time); `now` is the caller's clock.

#include <QDateTime>
#include <QString>

#include "core/json.h"

namespace settings {

// An ISO moment; invalid for what does not parse.
QDateTime isoMoment(const QString& text);
// "Ещё не проверен", "Проверено только что", "Проверено 5 мин назад",
// "Проверено 3 ч назад" (same local day), else "Проверено: " + dayTime.
QString checkedText(const Json& value, const QDateTime& now);
// dayTime of "at", then "3,2 с" for a successful call or its error
// ("ошибка" when blank), joined by " · ".
QString callText(const Json& call, const QDateTime& now);
// "до 14:30" today, else "до " + dayTime in lower case; empty without an
// `oauth` map with a readable "expires_at".
QString untilText(const Json& oauth, const QDateTime& now);

}  // namespace settings
