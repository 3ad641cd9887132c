#pragma once

// The assistant settings page's texts and counts that depend on nothing but
// their inputs: the pause to morning, the pause and status lines, the
// machine label, the frequency labels and choice lists, the journal's times.

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "api/assistant_info.h"

namespace assistant_settings {

// Minutes from `now` (local) to the next morning: the quiet hours' end while
// they are on, else 08:00; 1..1440. Counted to that clock time on the next
// local date when today's has passed, so a clock-change day counts its real length.
int minutesToMorning(const QDateTime& now, const AssistantSettings& settings);

// "paused_until" as a moment, or none when absent or not a date-time.
std::optional<QDateTime> pausedUntil(const AssistantSettings& settings);
// Paused without an end, or with one more than 48 hours away.
bool pauseOpenEnded(const AssistantSettings& settings, const AssistantState& state, const QDateTime& now);
QString pauseLabel(const AssistantSettings& settings, const AssistantState& state, const QDateTime& now);
// The subtitle of the main switch.
QString statusLine(const AssistantSettings& settings, const AssistantState& state, const QDateTime& now);

// "Сервер", the machine's name, or "Недоступна".
QString machineLabel(const std::optional<QString>& executorId, const QList<AssistantMachine>& machines);

// "каждые 30 мин", "каждые 2 ч".
QString everyLabel(qint64 minutes);
// The base values with `current` added when missing, ascending.
QList<qint64> withCurrent(QList<qint64> base, qint64 current);

// At most `units` UTF-16 units, never splitting a surrogate pair.
QString cutAtCodePoint(const QString& text, int units);

// "сегодня 09:05", "вчера 23:59", else "14 янв 09:05"; empty for a text that
// is not a date-time. Days are counted between local calendar dates.
QString whenText(const std::optional<QString>& text, const QDateTime& now);
QString runKindWord(const QString& kind);
// The sender as the chips show it: at most 28 units, else 27 and "…".
QString shortSender(const QString& sender);

}  // namespace assistant_settings
