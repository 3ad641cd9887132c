#include "fake_rich.h"

#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fake_magic.h"
#include "fake_reply.h"
#include "fake_tts.h"

namespace vtest {

namespace {

FakeJson bodyOf(const RecordedRequest& req) {
  return FakeJson::parse(req.body, nullptr, /*allow_exceptions=*/false);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string base64(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// A RIFF WAV of 0.1 s of silence.
std::string silentWav() {
  const int rate = 8000, samples = 800;
  std::string out = "RIFF";
  auto put32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&out](std::uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
  };
  put32(36 + samples * 2);
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  out += "data";
  put32(samples * 2);
  out.append(std::size_t(samples) * 2, '\0');
  return out;
}

// A text bounded in bytes, a voice id fit for a path segment, a sane speed;
// "format" of the body, else the Accept header, else the server's default.
Reply speak(const RecordedRequest& req) {
  constexpr std::size_t kLongestText = 16 * 1024;
  const FakeJson body = bodyOf(req);
  if (!body.is_object()) return jsonReply(400, {{"detail", "bad_request"}});
  const FakeJson text = body.value("text", FakeJson());
  if (!text.is_string()) return jsonReply(422, {{"detail", "empty_text"}});
  const std::string said = text.get<std::string>();
  if (said.size() > kLongestText) return jsonReply(413, {{"detail", "text_too_long"}});
  if (said.find_first_not_of(" \t\r\n") == std::string::npos) return jsonReply(422, {{"detail", "empty_text"}});
  const FakeJson voiceField = body.value("voice", FakeJson(""));
  if (!voiceField.is_string()) return jsonReply(422, {{"detail", "bad_voice"}});
  const std::string voice = voiceField.get<std::string>();
  const bool voiceFits = voice.size() <= 64 && voice.find("..") == std::string::npos &&
                         std::all_of(voice.begin(), voice.end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '-' || c == '_' || c == '.';
                         });
  if (!voiceFits) return jsonReply(422, {{"detail", "bad_voice"}});
  if (body.contains("speed")) {
    const FakeJson& speed = body["speed"];
    if (!speed.is_number() || !(speed.get<double>() >= 0.25 && speed.get<double>() <= 4.0))
      return jsonReply(422, {{"detail", "bad_speed"}});
  }
  std::string format = fakeSpeechFormat();
  if (body.contains("format")) {
    const FakeJson& f = body["format"];
    if (!f.is_string() || (f != "wav" && f != "mp3")) return jsonReply(422, {{"detail", "bad_format"}});
    format = f.get<std::string>();
  } else if (const std::string accept = req.header("Accept"); accept.find("audio/mpeg") != std::string::npos) {
    format = "mp3";
  } else if (accept.find("audio/wav") != std::string::npos) {
    format = "wav";
  }
  Reply r;
  r.contentType = "audio/wav";
  r.body = silentWav();
  if (const auto& make = fakeSpeechMaker()) {
    const auto spoken = make(said, voice);
    if (!spoken) return jsonReply(503, {{"detail", "tts_unavailable"}});
    r.body = *spoken;
  }
  // Without an encoder the answer stays WAV: the client plays either.
  if (format == "mp3" && r.body.starts_with("RIFF")) {
    if (auto mp3 = mp3FromWav(r.body)) {
      r.contentType = "audio/mpeg";
      r.body = std::move(*mp3);
    }
  }
  return r;
}

}  // namespace

std::optional<std::string> drawWithDot(const std::string& source, const std::string& format, std::string* error) {
  if (format != "png" && format != "svg") {
    if (error) *error = "unknown format";
    return std::nullopt;
  }
  char in[] = "/tmp/velmora-dot-in-XXXXXX";
  const int fd = mkstemp(in);
  if (fd < 0) return std::nullopt;
  const std::string input = in, output = input + ".out", errors = input + ".err";
  if (::write(fd, source.data(), source.size()) != ssize_t(source.size())) {
    ::close(fd);
    std::remove(in);
    return std::nullopt;
  }
  ::close(fd);
  // The source goes in on standard input, as the service's drawer takes it.
  // Pictures are drawn at twice their logical size (192 dpi), as the client shows them.
  const std::string dpi = format == "png" ? " -Gdpi=192" : "";
  const std::string command = "dot -T" + format + dpi + " < " + input + " > " + output + " 2> " + errors;
  const int status = std::system(command.c_str());
  std::optional<std::string> drawn;
  if (status == 0) {
    drawn = readFile(output);
    if (drawn->empty()) drawn.reset();
  } else if (error) {
    std::string text = readFile(errors);
    *error = text.substr(0, text.find('\n'));
    if (error->empty()) *error = "dot failed";
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
  std::remove(errors.c_str());
  return drawn;
}

FakeRich::FakeRich(FakeAuth& auth) : _server(auth.server()) {
  _server.route("GET", "/s/*", [this](const RecordedRequest& req) { return sharedPage(req); });
  serve(auth, kStateLoad, [this](const RecordedRequest& req) { return loadStates(req); });
  serve(auth, kStatePut, [this](const RecordedRequest& req) { return writeState(req, true); });
  serve(auth, kStateDelete, [this](const RecordedRequest& req) { return writeState(req, false); });
  serve(auth, kDiagram, [this](const RecordedRequest& req) { return drawDiagram(req); });
  serve(auth, kShareCreate, [this](const RecordedRequest& req) { return share(req, "POST"); });
  serve(auth, kShareGet, [this](const RecordedRequest& req) { return share(req, "GET"); });
  serve(auth, kShareDelete, [this](const RecordedRequest& req) { return share(req, "DELETE"); });
  serve(auth, kSharedCopy, [this](const RecordedRequest& req) { return sharedCopy(req); });
  serve(auth, kExportThread, [](const RecordedRequest& req) {
    Reply r;
    r.contentType = "text/markdown";
    r.body = "# " + pathSegment(req, 2) + "\n\nformat " + queryParam(req, "format") + "\n";
    return r;
  });
  serve(auth, kExportMessage, [this](const RecordedRequest& req) { return exportMessage(req); });
  serve(auth, kMagic, [](const RecordedRequest& req) {
    const FakeJson body = bodyOf(req);
    const std::string action = body.is_object() && body.value("action", FakeJson()).is_string()
                                   ? body["action"].get<std::string>()
                                   : "";
    return jsonReply(200, cannedMagic(action, pathSegment(req, 4)));
  });
  serve(auth, kSpeech, [](const RecordedRequest& req) { return speak(req); });
  serve(auth, kAppIndex, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    if (_appIndex) {
      Reply r;
      r.body = *_appIndex;
      return r;
    }
    FakeJson turns = FakeJson::array();
    for (const auto& [turn, list] : _apps) turns.push_back(turn);
    return jsonReply(200, {{"turns", turns}});
  });
  serve(auth, kApps, [this](const RecordedRequest& req) { return apps(req); });
  serve(auth, kAppCall, [](const RecordedRequest& req) {
    const FakeJson body = bodyOf(req);
    if (!body.is_object()) return jsonReply(400, {{"detail", "bad_request"}});
    return jsonReply(200, {{"ok", true}, {"tool", body.value("tool", "")}, {"echo", body.value("arguments", FakeJson())}});
  });
}

FakeRich::~FakeRich() { releaseAll(); }

// ---- block states -------------------------------------------------------------------------

void FakeRich::setState(const std::string& chat, const std::string& message, const std::string& block,
                        FakeJson state) {
  std::lock_guard lock(_mu);
  _chatOf[message] = chat;
  _states[{message, block}] = std::move(state);
}

std::optional<FakeJson> FakeRich::state(const std::string& message, const std::string& block) const {
  std::lock_guard lock(_mu);
  auto it = _states.find({message, block});
  if (it == _states.end()) return std::nullopt;
  return it->second;
}

void FakeRich::deleteMessage(const std::string& message) {
  std::lock_guard lock(_mu);
  _deletedMessages.insert(message);
}

void FakeRich::stateAnswer(const std::string& chat, std::string body) {
  std::lock_guard lock(_mu);
  _stateAnswers[chat] = std::move(body);
}

Reply FakeRich::loadStates(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  std::lock_guard lock(_mu);
  if (auto it = _stateAnswers.find(chat); it != _stateAnswers.end()) {
    Reply r;
    r.body = it->second;
    return r;
  }
  FakeJson states = FakeJson::array();
  for (const auto& [key, value] : _states) {
    auto owner = _chatOf.find(key.first);
    if (owner == _chatOf.end() || owner->second != chat) continue;
    states.push_back({{"message_id", key.first}, {"block", key.second}, {"state", value}});
  }
  return jsonReply(200, {{"states", states}});
}

Reply FakeRich::writeState(const RecordedRequest& req, bool put) {
  const std::string message = pathSegment(req, 2), block = pathSegment(req, 4);
  std::lock_guard lock(_mu);
  if (_deletedMessages.count(message)) return jsonReply(404, {{"detail", "message_not_found"}});
  if (!put) {
    if (!_states.erase({message, block})) return jsonReply(404, {{"detail", "not_found"}});
    return jsonReply(200, {{"ok", true}});
  }
  const FakeJson body = bodyOf(req);
  if (!body.is_object() || !body.contains("state") || !body["state"].is_object())
    return jsonReply(422, {{"detail", "bad_state"}});
  _states[{message, block}] = body["state"];
  // The chat's load finds it from now on, as a real server knows the message's chat.
  if (!_chatOf.count(message) && _findChat)
    if (std::string chat = _findChat(message); !chat.empty()) _chatOf[message] = std::move(chat);
  return jsonReply(200, {{"ok", true}});
}

// ---- diagrams -----------------------------------------------------------------------------

void FakeRich::diagramAnswer(std::string body) {
  std::lock_guard lock(_mu);
  _diagramAnswers.push_back(std::move(body));
}

int FakeRich::diagramRequests() const {
  std::lock_guard lock(_mu);
  return _diagramRequests;
}

Reply FakeRich::drawDiagram(const RecordedRequest& req) {
  {
    std::lock_guard lock(_mu);
    ++_diagramRequests;
    if (!_diagramAnswers.empty()) {
      Reply r;
      r.body = _diagramAnswers.front();
      _diagramAnswers.erase(_diagramAnswers.begin());
      return r;
    }
  }
  const FakeJson body = bodyOf(req);
  if (!body.is_object()) return jsonReply(400, {{"detail", "bad_request"}});
  const std::string kind = body.value("kind", ""), source = body.value("source", ""),
                    format = body.value("format", "png");
  if (kind != "dot" && kind != "graphviz" && kind != "mermaid")
    return jsonReply(200, {{"ok", false}, {"message", "Этот сервер рисует только схемы dot и mermaid"}});
  std::string error;
  // Mermaid is not laid out here: every mermaid source gets one fixed picture.
  const std::string dotSource =
      kind == "mermaid" ? std::string("digraph { rankdir=LR; node [shape=box]; Mermaid -> \"схема\"; }") : source;
  std::optional<std::string> drawn = drawWithDot(dotSource, format, &error);
  if (!drawn) return jsonReply(200, {{"ok", false}, {"message", error}});
  return jsonReply(200, {{"ok", true}, {"data", base64(*drawn)}});
}

// ---- shares and exports -------------------------------------------------------------------

Reply FakeRich::share(const RecordedRequest& req, const std::string& method) {
  const std::string chat = pathSegment(req, 2);
  std::lock_guard lock(_mu);
  const auto forget = [&] {
    std::erase_if(_copies, [&](const auto& entry) { return entry.second.first == chat; });
  };
  if (method == "DELETE") {
    _shares.erase(chat);
    forget();
    return jsonReply(200, {{"ok", true}});
  }
  if (method == "GET") {
    auto it = _shares.find(chat);
    if (it == _shares.end()) return jsonReply(404, {{"detail", "not_found"}});
    return jsonReply(200, it->second);
  }
  const FakeJson body = bodyOf(req);
  const FakeJson days = body.is_object() ? body.value("expires_days", FakeJson()) : FakeJson();
  if (!days.is_null() && (!days.is_number_integer() || days.get<long long>() < 1 || days.get<long long>() > 3650))
    return jsonReply(422, {{"detail", "bad_expires_days"}});
  // A fresh unguessable address for every link, as the real service gives.
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string token;
  for (int i = 0; i < 22; ++i) token += kAlphabet[QRandomGenerator::system()->bounded(62)];
  const QDateTime now = QDateTime::currentDateTimeUtc();
  FakeJson link = {{"created_at", now.toString(Qt::ISODate).toStdString()},
                   {"expires_at", nullptr},
                   {"url", _server.baseUrl() + "/s/" + token}};
  if (!days.is_null()) link["expires_at"] = now.addDays(days.get<int>()).toString(Qt::ISODate).toStdString();
  _shares[chat] = link;
  // A new link ends the old one.
  forget();
  FakeJson copy = _readCopy ? _readCopy(chat) : FakeJson::object();
  if (copy.is_object()) copy["created_at"] = link["created_at"];
  _copies[token] = {chat, std::move(copy)};
  return jsonReply(200, link);
}

void FakeRich::chatsFrom(std::function<std::string(const std::string& message)> find) {
  std::lock_guard lock(_mu);
  _findChat = std::move(find);
}

void FakeRich::copiesFrom(std::function<FakeJson(const std::string& chat)> read) {
  std::lock_guard lock(_mu);
  _readCopy = std::move(read);
}

namespace {

std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// The read-only page of a public link.
Reply FakeRich::sharedPage(const RecordedRequest& req) const {
  std::lock_guard lock(_mu);
  Reply r;
  r.contentType = "text/html; charset=utf-8";
  auto it = _copies.find(pathSegment(req, 1));
  if (it == _copies.end()) {
    r.status = 404;
    r.body = "<!doctype html><meta charset=\"utf-8\"><title>Ссылка не работает</title>"
             "<p>Ссылка не работает: её отозвали или она не существует.</p>";
    return r;
  }
  const FakeJson& copy = it->second.second;
  const std::string title = copy.is_object() && copy.value("title", FakeJson()).is_string()
                                ? copy["title"].get<std::string>()
                                : it->second.first;
  std::string body = "<!doctype html><meta charset=\"utf-8\"><title>" + htmlEscaped(title) + "</title><h1>" +
                     htmlEscaped(title) + "</h1><p>Копия чата на момент создания ссылки.</p>";
  if (copy.is_object() && copy.value("messages", FakeJson()).is_array())
    for (const auto& m : copy["messages"]) {
      if (!m.is_object() || !m.value("text", FakeJson()).is_string()) continue;
      const bool mine = m.value("role", "") == "user";
      const std::string author = mine && m.value("author_name", FakeJson()).is_string() ? m["author_name"].get<std::string>() : "";
      body += std::string("<section><h2>") + (!mine ? "Ответ" : author.empty() ? "Вопрос" : htmlEscaped(author)) + "</h2><p>" +
              htmlEscaped(m["text"].get<std::string>()) + "</p></section>";
    }
  r.body = std::move(body);
  return r;
}

Reply FakeRich::sharedCopy(const RecordedRequest& req) const {
  std::lock_guard lock(_mu);
  auto it = _copies.find(pathSegment(req, 2));
  if (it == _copies.end()) return jsonReply(404, {{"detail", "not_found"}});
  const FakeJson& copy = it->second.second;
  FakeJson messages = FakeJson::array();
  if (copy.is_object() && copy.value("messages", FakeJson()).is_array())
    for (const auto& m : copy["messages"])
      if (m.is_object() && m.value("text", FakeJson()).is_string()) {
        FakeJson one{{"role", m.value("role", "")}, {"text", m["text"]}};
        // Who asked, as the chat's messages name them.
        for (const char* key : {"author_name", "author_username"})
          if (m.value(key, FakeJson()).is_string()) one[key] = m[key];
        messages.push_back(std::move(one));
      }
  return jsonReply(200, {{"title", copy.is_object() ? copy.value("title", it->second.first) : it->second.first},
                         {"created_at", copy.is_object() ? copy.value("created_at", FakeJson()) : FakeJson()},
                         {"messages", std::move(messages)}});
}

void FakeRich::exportDisposition(std::string value) {
  std::lock_guard lock(_mu);
  _disposition = std::move(value);
}

Reply FakeRich::exportMessage(const RecordedRequest& req) {
  const std::string format = queryParam(req, "format");
  Reply r;
  r.contentType = "application/octet-stream";
  r.body = "reply " + pathSegment(req, 4) + " as " + format;
  std::lock_guard lock(_mu);
  const std::string disposition =
      _disposition ? *_disposition
                   : "attachment; filename=\"reply." + format + "\"; filename*=UTF-8''%D0%BE%D1%82%D0%B2%D0%B5%D1%82." +
                         format;
  if (!disposition.empty()) r.headers.emplace_back("Content-Disposition", disposition);
  return r;
}

// ---- MCP apps -----------------------------------------------------------------------------

void FakeRich::appIndexAnswer(std::optional<std::string> body) {
  std::lock_guard lock(_mu);
  _appIndex = std::move(body);
}

void FakeRich::setApps(const std::string& turn, FakeJson apps) {
  std::lock_guard lock(_mu);
  _apps[turn] = std::move(apps);
}

Reply FakeRich::apps(const RecordedRequest& req) {
  const std::string turn = pathSegment(req, 3);
  std::lock_guard lock(_mu);
  auto it = _apps.find(turn);
  return jsonReply(200, {{"apps", it == _apps.end() ? FakeJson::array() : it->second}});
}

}  // namespace vtest
