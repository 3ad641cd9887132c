#pragma once

// A streaming UTF-8 decoder over bytes: joins sequences split across
// pieces and turns malformed bytes into U+FFFD, giving valid UTF-8 out
// without a detour through UTF-16.

#include <QByteArray>

namespace terminal {

class Utf8Stream {
 public:
  // The valid UTF-8 of `bytes` after what came before; an incomplete
  // sequence at the end waits for the next piece.
  QByteArray feed(const QByteArray& bytes);

 private:
  QByteArray _pending;  // an incomplete sequence, at most 3 bytes
};

}  // namespace terminal
