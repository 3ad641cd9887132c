#pragma once

// The Russian texts of the usage views: money, percents, limit windows, days
// and resets, a folded card's summary and who used a window. Pure: bad or
// missing input gives the empty text. Token counts are billing::tokensShort.

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/json.h"
#include "model_picker/provider_summary.h"

namespace usage {

// The scale of a usage figure (the picker's LimitTone): danger from 90 %, warn from 70 %.
LimitTone limitTone(double percent);

// A number, or a text that spells a finite one; none else.
std::optional<double> numberIn(const Json& value);
// numberIn, 0 for what is none.
double countOf(const Json* value);

// "$7,25", "−$3,00", "$1234,50"; empty for none, letters, infinities.
QString usdText(const Json& value);
// Hundredths as money: "1 234,56 ₽", "$15 000", "1,99 XYZ"; empty for a minor that is no number.
QString moneyMinor(const Json& minor, const Json& currency);
// Rounded, with no-break spaces between groups of three: "1 234 567".
QString spaced(double n);
// "63 %" (a no-break space).
QString percentText(double value);

// The day of a date text's first ten characters; none else.
std::optional<QDate> parseDay(const Json& value);
QString dayText(const Json& value);       // "5 мар"
QString epochDayText(const Json& value);  // seconds since the epoch, or a day
QString shortDate(const Json& value);     // "05.03"
QString upcomingDay(const Json& value, const QDateTime& now);  // "сегодня 5 мар" or "6 мар"
QString todayLine(const QDateTime& now);  // "Сегодня 5 марта"
QString paidText(const Json& card);       // "Оплата 05.03"
QString renewalText(const Json& card);    // "Продление 05.04"
QString forecastText(const Json& card);   // "баланса хватит до ~5 мар"
QString waitText(qint64 seconds);         // "Claude просит подождать 2 мин"
// "сброс через 2 ч 05 мин" (brief), "сброс в 14:30 · через 2 ч", "сброс пт 14 мар, 09:05", "сброс скоро".
QString resetText(std::optional<qint64> resetsAt, const QDateTime& now, bool brief);

// One limit window of a card.
double windowPercent(const Json& window);
bool windowOver(const Json& window);
QString windowTitle(const Json& window);
QString windowAbsolute(const Json& window);  // "12 500 из 50 000"
QString foldWindowLabel(const Json& window); // "5 ч", "нед. (Opus)"

QString statusText(const Json& card);
// "5 ч: 42 % · нед.: 18 % · 1,3 млн ток."
QString cardFoldSummary(const Json& card, double fallbackTokens);
// "A: 62% · b: 3,5% · вне Velmora ≈12% (по доле токенов)"
QString shareLine(const Json* share);
// Whether that line counts what went past Velmora.
bool shareCountsOutside(const Json* share);
// The balance's https top-up page; none else.
std::optional<QString> topupUrl(const Json& balance);
// "21 вызов", "3 вызова".
QString callsText(double calls);

}  // namespace usage
