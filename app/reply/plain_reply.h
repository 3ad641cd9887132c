#pragma once

// The plain form of a reply, for copying and exporting it.

#include <QString>

namespace rich {

// The reply without its "velmora-" fences, trailing white space removed; a
// text without "velmora-" comes back as it is.
QString plainReply(const QString& text);

}  // namespace rich
