#pragma once

// Content-line helpers shared by the calendar and vCard writers.

#include <QString>

namespace reply_cards {

// One content line folded at 75 octets (74 after the leading space of each
// continuation), never inside a code point, with its CR LF.
QString icsFold(const QString& line);
// A link for a URI property: trimmed, without control characters, spaces
// and line separators.
QString vcardUri(const QString& text);

}  // namespace reply_cards
