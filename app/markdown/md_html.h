#pragma once

// Parsed nodes as the CommonMark reference renderer (and cmark-gfm with its
// extensions) writes them as HTML. For tests.

#include <QString>

#include "markdown/md_node.h"

namespace md {

QString renderHtml(const Nodes& nodes);

// HTML made comparable: line breaks unified, white space between tags and at
// the ends dropped, empty elements written one way, attributes of a tag
// sorted.
QString normalizeHtml(const QString& html);

}  // namespace md
