#include "fake_uploads.h"
#include "fake_reply.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "fake_auth.h"

namespace vtest {
namespace {

using json = nlohmann::ordered_json;

std::optional<std::size_t> number(const std::string& text) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// An id as the client puts it into a path: the space becomes %20.
std::string encodedId(const std::string& id) {
  std::string out;
  for (char c : id) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

}  // namespace

std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int v = 0;
      const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
      if (ec == std::errc() && end == text.data() + i + 3) {
        out += char(v);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string queryValue(const std::string& query, const std::string& name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t amp = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, amp - start);
    const std::size_t eq = part.find('=');
    if (part.substr(0, eq) == name)
      return eq == std::string::npos ? "" : percentDecode(part.substr(eq + 1));
    start = amp + 1;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Upload sessions

FakeUploads::FakeUploads(FakeServer& server, FakeAuth* auth) : _server(server), _auth(auth) {
  addRoute("POST /v1/uploads", "POST", "/v1/uploads", [this](const RecordedRequest& r) { return open(r); });
}

void FakeUploads::setGate(std::function<std::optional<Reply>(const std::string& route)> gate) {
  std::lock_guard lock(_mu);
  _gate = std::move(gate);
}

void FakeUploads::addRoute(const std::string& route, const std::string& method, const std::string& path,
                           Handler handler) {
  handler = [this, route, inner = std::move(handler)](const RecordedRequest& r) {
    std::function<std::optional<Reply>(const std::string&)> gate;
    {
      std::lock_guard lock(_mu);
      gate = _gate;
    }
    if (gate)
      if (auto answer = gate(route)) return *answer;
    return inner(r);
  };
  if (_auth) {
    _auth->protectedRoute(method, path, [handler](const RecordedRequest& r, const std::string&) {
      return handler(r);
    });
  } else {
    _server.route(method, path, std::move(handler));
  }
}

void FakeUploads::failNext(std::vector<Fault> faults) {
  std::lock_guard lock(_mu);
  _faults.assign(faults.begin(), faults.end());
}

void FakeUploads::setSlowFor(std::chrono::milliseconds d) {
  std::lock_guard lock(_mu);
  _slowFor = d;
}

void FakeUploads::crawl(std::chrono::milliseconds pause) {
  std::lock_guard lock(_mu);
  _crawl = pause;
}

void FakeUploads::setBadOffsetAt(std::optional<std::size_t> at) {
  std::lock_guard lock(_mu);
  _badOffsetAt = at;
}

std::vector<FakeUploads::Piece> FakeUploads::pieces() const {
  std::lock_guard lock(_mu);
  return _pieces;
}

std::vector<std::size_t> FakeUploads::goodPieceSizes() const {
  std::lock_guard lock(_mu);
  std::vector<std::size_t> out;
  for (const Piece& p : _pieces)
    if (p.fault == Fault::None) out.push_back(p.size);
  return out;
}

std::string FakeUploads::lastSession() const {
  std::lock_guard lock(_mu);
  return _last;
}

std::string FakeUploads::assembled(const std::string& session) const {
  std::lock_guard lock(_mu);
  auto it = _sessions.find(session);
  return it == _sessions.end() ? std::string() : it->second.data;
}

std::optional<std::string> FakeUploads::finishedName(const std::string& session) const {
  std::lock_guard lock(_mu);
  auto it = _sessions.find(session);
  return it == _sessions.end() ? std::nullopt : it->second.finishedName;
}

Reply FakeUploads::open(const RecordedRequest& req) {
  const auto size = number(queryValue(req.query, "size"));
  if (!size) return jsonReply(422, {{"detail", "size"}});
  std::string id;
  {
    std::lock_guard lock(_mu);
    id = "up " + std::to_string(_next++);
    _sessions[id].size = *size;
    _last = id;
  }
  const std::string base = "/v1/uploads/" + encodedId(id);
  addRoute("PUT /v1/uploads/*", "PUT", base, [this, id](const RecordedRequest& r) { return put(id, r); });
  addRoute("POST /v1/uploads/*/finish", "POST", base + "/finish",
           [this, id](const RecordedRequest& r) { return finish(id, r); });
  return jsonReply(200, {{"id", id}, {"size", *size}});
}

Reply FakeUploads::put(const std::string& id, const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  Session& s = _sessions[id];
  const auto offset = number(queryValue(req.query, "offset"));
  Fault fault = Fault::None;
  if (!_faults.empty()) {
    fault = _faults.front();
    _faults.pop_front();
  }
  _pieces.push_back({id, offset.value_or(0), req.body.size(), fault});
  auto count = [&] { return jsonReply(200, {{"received", s.data.size()}}); };
  auto cut = [](Reply r) {
    r.cutAfter = 0;
    return r;
  };
  if (fault == Fault::BadOffset) {
    return jsonReply(
        409, {{"detail", "bad_offset:" + std::to_string(_badOffsetAt.value_or(s.data.size()))}});
  }
  if (fault == Fault::Fail500) return jsonReply(500, {{"detail", "boom"}});
  if (fault == Fault::Cut) return cut(count());
  if (fault == Fault::Slow) {
    Reply r = count();
    r.delayBefore = _slowFor;
    return r;
  }
  if (!offset || *offset != s.data.size()) {
    _pieces.back().fault = Fault::BadOffset;
    return jsonReply(409, {{"detail", "bad_offset:" + std::to_string(s.data.size())}});
  }
  if (s.data.size() + req.body.size() > s.size) return jsonReply(413, {{"detail", "too_big"}});
  if (fault == Fault::KeepHalf) {
    s.data += req.body.substr(0, req.body.size() / 2);
    return count();
  }
  s.data += req.body;
  if (fault == Fault::CutAfterKeep) return cut(count());
  Reply kept = count();
  kept.delayBefore = _crawl;
  return kept;
}

std::string attachmentKind(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "file";
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* image : {"png", "jpg", "jpeg", "gif", "webp"})
    if (ext == image) return "image";
  return "file";
}

Reply FakeUploads::finish(const std::string& id, const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  Session& s = _sessions[id];
  if (s.data.size() != s.size) return jsonReply(409, {{"detail", "incomplete"}});
  s.finishedName = queryValue(req.query, "name");
  // The stored file's record, as a single post answers it.
  return jsonReply(200, {{"id", "file-" + id.substr(3)},
                         {"name", *s.finishedName},
                         {"size", s.size},
                         {"kind", attachmentKind(*s.finishedName)}});
}

// ---------------------------------------------------------------------------
// Files in ranges

Reply fileReply(const RecordedRequest& req, const std::string& data, const FileOptions& o,
                bool cutMidway) {
  Reply r;
  r.contentType = "application/octet-stream";
  if (!o.etag.empty()) r.headers.emplace_back("ETag", o.etag);
  if (!o.lastModified.empty()) r.headers.emplace_back("Last-Modified", o.lastModified);
  const std::string total = o.totalText.empty() ? std::to_string(data.size()) : o.totalText;

  std::optional<std::size_t> first;
  std::optional<std::size_t> last;
  const std::string range = req.header("Range");
  const std::string ifRange = req.header("If-Range");
  const bool sameVersion = ifRange.empty() || ifRange == o.etag || ifRange == o.lastModified;
  if (!o.ignoreRange && sameVersion && range.rfind("bytes=", 0) == 0) {
    const std::string spec = range.substr(6);
    const std::size_t dash = spec.find('-');
    if (dash != std::string::npos) {
      first = number(spec.substr(0, dash));
      last = number(spec.substr(dash + 1));
    }
  }
  std::size_t from = 0;
  std::size_t size = data.size();
  if (first && last && *last >= *first) {
    if (*first >= data.size()) {
      r.status = 416;
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(data.size()));
      return r;
    }
    from = *first;
    size = std::min(*last, data.size() - 1) - from + 1;
    r.status = 206;
    r.headers.emplace_back("Content-Range", o.contentRange.empty()
                                                ? "bytes " + std::to_string(from) + "-" +
                                                      std::to_string(from + size - 1) + "/" + total
                                                : o.contentRange);
  }
  r.body = data.substr(from, size);
  if (cutMidway) r.cutAfter = size / 2;
  return r;
}

FakeFiles::FakeFiles(FakeServer& server, FakeAuth* auth) : _server(server), _auth(auth) {}

void FakeFiles::serve(const std::string& path, std::string data, FileOptions options) {
  {
    std::lock_guard lock(_mu);
    _files[path] = File{std::move(data), std::move(options), 0};
  }
  if (_auth) {
    _auth->protectedRoute("GET", path, [this, path](const RecordedRequest& r, const std::string&) {
      return answer(path, r);
    });
  } else {
    _server.route("GET", path, [this, path](const RecordedRequest& r) { return answer(path, r); });
  }
}

void FakeFiles::replace(const std::string& path, std::string data, std::string etag) {
  std::lock_guard lock(_mu);
  File& f = _files[path];
  f.data = std::move(data);
  f.options.etag = std::move(etag);
}

int FakeFiles::requestsFor(const std::string& path) const {
  std::lock_guard lock(_mu);
  auto it = _files.find(path);
  return it == _files.end() ? 0 : it->second.requests;
}

Reply FakeFiles::answer(const std::string& path, const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  File& f = _files[path];
  const bool cut = f.requests++ >= f.options.cutFrom && f.options.cutTimes > 0;
  if (cut) --f.options.cutTimes;
  return fileReply(req, f.data, f.options, cut);
}

}  // namespace vtest
