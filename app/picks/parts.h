#pragma once

// Small painted pieces the picks cards share.

#include "ui/blocks/feed_block.h"

namespace picks {

// The content in the width the trailing part (optional) leaves, both centred across.
feed::BlockPtr trailingRow(feed::BlockPtr content, feed::BlockPtr trailing, qreal gap);

}  // namespace picks
