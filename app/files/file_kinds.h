#pragma once

// The file-kind rules shared with the feed's file cards.

#include "reply/pictures.h"

namespace files {
using feed::extOf;
using feed::FileKind;
using feed::iconOfKind;
using feed::kindOf;
using feed::labelOf;
using feed::middleEllipsis;
using feed::sizeText;
}  // namespace files
