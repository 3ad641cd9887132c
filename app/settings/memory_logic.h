#pragma once

// The texts and paths of the memory section: day and month of a time stamp, a fact's earlier
// values, its row texts, the chronicle grouped by key. Pure functions over server records.

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

#include "core/json.h"

namespace settings {

// Rows of one lazily built page of a long list.
inline constexpr int kMemoryPageRows = 25;
// Pages for `count` rows: the least whole number not below count / 25.
int memoryPageCount(qsizetype count);

// "3 мая": the day without a leading zero, a no-break space and the month, in local time; "" for
// anything that is not an ISO 8601 date or date and time.
QString memoryDate(const Json& value);

// "/v1/chronicle", with "?project_id=" and the id when a project is current.
QString chroniclePath(const std::optional<QString>& projectId);

// The chronicle answer: current facts, history, and history grouped by "key" ("" when absent).
struct Chronicle {
  QList<Json> current;
  QList<Json> history;
  QHash<QString, QList<Json>> earlierByKey;
};
Chronicle chronicleOf(const Json& answer);

// Up to three earlier values of `fact` from `history`, joined with " ← ".
QString factTimeline(const QList<Json>& history, const Json& fact);

// "label: value unit".
QString factTitle(const Json& fact);
// "записано 3 мая" or "действует с 3 мая", then " · раньше: …" when there are earlier values.
QString factSubtitle(const Json& fact, const QString& earlier);
// The fact as a portrait note: the title, then " (с 3 мая)" when it has "as_of".
QString factForAllText(const Json& fact);

// "добавлено вами · 3 мая" or "из чата «…» · 3 мая".
QString portraitSubtitle(const Json& item);

}  // namespace settings
