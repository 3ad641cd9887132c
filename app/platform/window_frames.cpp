#include "platform/window_frames.h"

#include <QtEndian>
#include <cstring>

namespace platform::frames {

QByteArray encode(const Json& object) {
  if (!object.is_object()) throw FrameError("a frame is an object");
  const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kMaxFrame) throw FrameError("frame too long");
  QByteArray out(4 + qsizetype(text.size()), Qt::Uninitialized);
  qToBigEndian<quint32>(quint32(text.size()), out.data());
  std::memcpy(out.data() + 4, text.data(), text.size());
  return out;
}

Decoded decode(QByteArrayView bytes, quint32 cap, std::size_t limit) {
  Decoded out;
  const char* data = bytes.data();
  const qsizetype size = bytes.size();
  qsizetype at = 0;
  while (size - at >= 4 && (limit == 0 || out.frames.size() < limit)) {
    const quint32 length = qFromBigEndian<quint32>(data + at);
    if (length > cap) {
      out.error = QStringLiteral("frame of %1 bytes").arg(length);
      break;
    }
    if (size - at - 4 < qsizetype(length)) break;
    const char* first = data + at + 4;
    Json value = jsonParseOrDiscarded(first, first + length);
    if (value.is_discarded()) {
      out.error = QStringLiteral("frame is not JSON");
      break;
    }
    if (!value.is_object()) {
      out.error = QStringLiteral("frame is not an object");
      break;
    }
    out.frames.push_back(std::move(value));
    at += 4 + qsizetype(length);
  }
  out.consumed = at;
  return out;
}

std::vector<Json> FrameReader::feed(QByteArrayView bytes, std::size_t limit) {
  if (_broken) throw FrameError("broken link");
  _buffer.append(bytes.data(), bytes.size());
  Decoded d = decode(_buffer, _cap, limit);
  _buffer.remove(0, d.consumed);
  if (d.error) {
    _broken = true;
    _buffer.clear();
    throw FrameError(d.error->toStdString());
  }
  return std::move(d.frames);
}

namespace {

std::optional<qint64> callId(const Json& frame) {
  auto id = jsonInteger(frame, "id");
  if (!id || *id < 1 || *id > kMaxCallId) return std::nullopt;
  return id;
}

bool kindIs(const Json& frame, const char* kind) {
  auto k = jsonString(frame, "kind");
  return k && *k == QLatin1String(kind);
}

}  // namespace

Json hello(const QString& window, const QString& secret) {
  return Json{{"kind", "hello"}, {"window", window.toStdString()}, {"secret", secret.toStdString()}};
}

Json welcome() { return Json{{"kind", "welcome"}}; }

Json call(qint64 id, const QString& channel, const QString& method, const Json& argument) {
  return Json{{"kind", "call"},
              {"id", id},
              {"channel", channel.toStdString()},
              {"method", method.toStdString()},
              {"argument", argument}};
}

Json answer(qint64 id, const Json& value) { return Json{{"kind", "answer"}, {"id", id}, {"value", value}}; }

Json failure(qint64 id, const QString& code, const QString& message) {
  return Json{{"kind", "answer"},
              {"id", id},
              {"error", Json{{"code", code.toStdString()}, {"message", message.toStdString()}}}};
}

std::optional<Hello> readHello(const Json& frame) {
  if (!kindIs(frame, "hello")) return std::nullopt;
  auto window = jsonNonEmpty(frame, "window");
  auto secret = jsonNonEmpty(frame, "secret");
  if (!window || !secret) return std::nullopt;
  return Hello{*window, *secret};
}

bool isWelcome(const Json& frame) { return kindIs(frame, "welcome"); }

std::optional<Call> readCall(const Json& frame) {
  if (!kindIs(frame, "call")) return std::nullopt;
  auto id = callId(frame);
  auto channel = jsonString(frame, "channel");
  auto method = jsonString(frame, "method");
  if (!id || !channel || !method) return std::nullopt;
  const Json* argument = jsonFind(frame, "argument");
  return Call{*id, *channel, *method, argument ? *argument : Json()};
}

std::optional<Answer> readAnswer(const Json& frame) {
  if (!kindIs(frame, "answer")) return std::nullopt;
  auto id = callId(frame);
  if (!id) return std::nullopt;
  Answer a;
  a.id = *id;
  if (const Json* error = jsonFind(frame, "error")) {
    auto code = jsonString(*error, "code");
    if (!code) return std::nullopt;
    a.failed = true;
    a.code = *code;
    a.message = jsonString(*error, "message").value_or(QString());
    return a;
  }
  const Json* value = jsonFind(frame, "value");
  a.value = value ? *value : Json();
  return a;
}

}  // namespace platform::frames
