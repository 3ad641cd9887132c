#pragma once

// File bytes as text for display: at most 2 MiB, UTF-8 with bad sequences
// replaced, never failing.

#include <QByteArray>
#include <QString>

namespace files {

inline constexpr qsizetype kTextLimit = 2097152;

struct DecodedText {
  QString text;
  bool truncated = false;
};

DecodedText decodeText(const QByteArray& bytes);

}  // namespace files
