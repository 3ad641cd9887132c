#pragma once

// The incremental framer of an event-stream body: strict UTF-8 (a character
// split between pieces is decoded whole), CR LF read as LF (also when split),
// blocks cut at two LFs in a row, each block framed into an event name and
// its JSON data. A lone CR is an ordinary character.

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace net {

class SseFramer {
 public:
  // Gets each record: the event name ("message" when the block names none,
  // "ping" for a keep-alive) and the decoded data (none for a keep-alive).
  using Sink = std::function<void(QString&& name, std::optional<Json>&& data)>;

  // Longest block held; a longer one (finished or not) is a format error.
  static constexpr qsizetype kMaxBlock = 16 * 1024 * 1024;

  explicit SseFramer(Sink sink, qsizetype maxBlock = kMaxBlock)
      : _sink(std::move(sink)), _maxBlock(maxBlock) {}

  // Frames one piece; the records of the blocks it completes go to the sink
  // at once. Throws FormatError (malformed UTF-8, a block over the limit) or
  // JsonFormatError (data that is not JSON) after the records of earlier
  // blocks. A framer that threw is spent.
  void feed(QByteArrayView piece) {
    push(piece);
    while (frameNext()) {
    }
  }
  // The same in two steps, so that records are made only as they are
  // wanted: push() takes a piece (a malformed sequence in it waits for
  // frameNext() to reach it); frameNext() frames held blocks until one gives
  // a record (true) or no complete block is left (false), and throws what
  // feed() throws.
  void push(QByteArrayView piece);
  bool frameNext();
  // The body ended. An unfinished block is dropped; a character cut short
  // throws FormatError.
  void finish();
  void reset();
  // Bytes held that no record has come from yet.
  qsizetype buffered() const {
    return qsizetype(_buf.size() - _start) + (_pendingCr ? 1 : 0) + _carryLen;
  }

 private:
  void append(const char* p, qsizetype n);
  bool frameBlock(const char* b, std::size_t len);
  QString nameOf(const char* p, std::size_t n);

  Sink _sink;
  qsizetype _maxBlock;
  std::string _buf;         // text not yet framed, LF line ends
  std::size_t _start = 0;   // where the next block begins in _buf
  std::size_t _scan = 0;    // no block end starts before this index of _buf
  bool _badUtf8 = false;    // a malformed sequence follows the text held
  bool _pendingCr = false;  // the last piece ended in CR
  unsigned char _carry[4] = {};
  int _carryLen = 0;  // leading bytes of a character the next piece completes
  std::string _lastNameBytes;
  QString _lastName;
  std::string _data;
};

}  // namespace net
