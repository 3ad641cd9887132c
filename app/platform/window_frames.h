#pragma once

// Frames of the link between the main window and its child windows: a
// 4-byte big-endian length followed by that many bytes of UTF-8 JSON, always
// an object. The kinds of frame:
//
//   {"kind":"hello","window":id,"secret":hex}            child → main, first
//   {"kind":"welcome"}                                   main → child, once proven
//   {"kind":"call","id":n,"channel":c,"method":m,"argument":a}
//   {"kind":"answer","id":n,"value":v}
//   {"kind":"answer","id":n,"error":{"code":c,"message":t}}
//
// Channels: "main" (served by the main window), "window" (served by a child)
// and "facility" (the facility's own: "show", "list").

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/json.h"

namespace platform::frames {

// The longest frame body; waiting outbox items travel in one frame.
inline constexpr quint32 kMaxFrame = 16u * 1024u * 1024u;
// The first frame of a connection is a hello and never needs more.
inline constexpr quint32 kMaxHello = 4096;

// A frame the codec cannot take; the connection ends.
class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The frame for an object. FrameError when it is not an object or its text is
// longer than kMaxFrame.
QByteArray encode(const Json& object);

struct Decoded {
  std::vector<Json> frames;  // complete frames, in order
  qsizetype consumed = 0;    // bytes of the input they took
  std::optional<QString> error;  // set: the input is broken after `consumed`
};

// Takes every complete frame at the start of `bytes`; at most `limit` frames
// (0: no limit). A length above `cap`, a body that is not JSON (or nests too
// deep) or not an object is an error, found as soon as its bytes are there.
Decoded decode(QByteArrayView bytes, quint32 cap = kMaxFrame, std::size_t limit = 0);

// Keeps the bytes of a partial frame between reads.
class FrameReader {
 public:
  explicit FrameReader(quint32 cap = kMaxFrame) : _cap(cap) {}
  void setCap(quint32 cap) { _cap = cap; }
  // The complete frames the bytes finish (at most `limit`; the rest stays
  // for `next`). FrameError once the input is broken; the reader is then
  // spent.
  std::vector<Json> feed(QByteArrayView bytes, std::size_t limit = 0);
  std::vector<Json> next(std::size_t limit = 0) { return feed({}, limit); }
  qsizetype buffered() const { return _buffer.size(); }

 private:
  quint32 _cap;
  QByteArray _buffer;
  bool _broken = false;
};

// What the frames carry.

struct Hello {
  QString window;
  QString secret;
};
struct Call {
  qint64 id = 0;
  QString channel;
  QString method;
  Json argument;
};
struct Answer {
  qint64 id = 0;
  Json value;
  bool failed = false;
  QString code;
  QString message;
};

// Request ids run from 1 up to 2^53.
inline constexpr qint64 kMaxCallId = qint64(1) << 53;

Json hello(const QString& window, const QString& secret);
Json welcome();
Json call(qint64 id, const QString& channel, const QString& method, const Json& argument);
Json answer(qint64 id, const Json& value);
Json failure(qint64 id, const QString& code, const QString& message);

// None for an object that is not a well-formed frame of that kind.
std::optional<Hello> readHello(const Json& frame);
bool isWelcome(const Json& frame);
std::optional<Call> readCall(const Json& frame);
std::optional<Answer> readAnswer(const Json& frame);

// Error codes of answers.
inline constexpr const char* kNotImplemented = "not_implemented";
inline constexpr const char* kMissingChannel = "missing_channel";
inline constexpr const char* kFailed = "failed";

}  // namespace platform::frames
