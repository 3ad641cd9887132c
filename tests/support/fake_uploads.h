#pragma once

// The transfer side of the fake server: upload sessions that assemble the
// pieces they get (and can be told to lose, cut or refuse some), and files
// served in ranges (cut off midway, with Range ignored, with odd
// Content-Range values). Thread-safe: handlers run on the server's threads.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_server.h"

namespace vtest {

// "image" for a picture's file name (png, jpg, jpeg, gif, webp), else "file".
std::string attachmentKind(const std::string& name);

class FakeAuth;

// "POST /v1/uploads?size=N" opens a session, "PUT /v1/uploads/ID?offset=O"
// appends a piece at the session's count (else 409 "bad_offset:" and the
// count), "POST /v1/uploads/ID/finish?name=X" answers the stored file.
// Session ids hold a space, so their paths only match when encoded.
class FakeUploads {
 public:
  enum class Fault {
    None,
    Cut,           // nothing kept; the link closes after the answer's head
    CutAfterKeep,  // the piece is kept, then the link closes as with Cut
    KeepHalf,      // the first half is kept and reported
    BadOffset,     // refused: "bad_offset:" and badOffsetAt (else the count)
    Slow,          // nothing kept; the answer comes after `slowFor`
    Fail500,       // nothing kept; 500 "boom"
  };
  struct Piece {
    std::string session;
    std::size_t offset = 0;
    std::size_t size = 0;
    Fault fault = Fault::None;
  };

  // With auth, every route wants a valid token and device proof.
  explicit FakeUploads(FakeServer& server, FakeAuth* auth = nullptr);

  // Runs first in every route with the route's name ("POST /v1/uploads",
  // "PUT /v1/uploads/*", "POST /v1/uploads/*/finish"); an answer it gives
  // is sent in place of the route's. It may block (a held request).
  void setGate(std::function<std::optional<Reply>(const std::string& route)> gate);

  // Faults for the next pieces, in order; later pieces go well.
  void failNext(std::vector<Fault> faults);
  void setSlowFor(std::chrono::milliseconds d);
  // Every piece that goes well is answered after `pause` (0: at once), so
  // an upload moves slowly enough to be watched.
  void crawl(std::chrono::milliseconds pause);
  void setBadOffsetAt(std::optional<std::size_t> at);

  std::vector<Piece> pieces() const;  // every PUT, in arrival order
  std::vector<std::size_t> goodPieceSizes() const;
  std::string lastSession() const;
  std::string assembled(const std::string& session) const;
  std::optional<std::string> finishedName(const std::string& session) const;

 private:
  struct Session {
    std::size_t size = 0;
    std::string data;
    std::optional<std::string> finishedName;
  };
  void addRoute(const std::string& route, const std::string& method, const std::string& path,
                Handler handler);
  Reply open(const RecordedRequest& req);
  Reply put(const std::string& id, const RecordedRequest& req);
  Reply finish(const std::string& id, const RecordedRequest& req);

  FakeServer& _server;
  FakeAuth* _auth;
  mutable std::mutex _mu;
  std::map<std::string, Session> _sessions;
  std::vector<Piece> _pieces;
  std::deque<Fault> _faults;
  std::chrono::milliseconds _slowFor{1000};
  std::chrono::milliseconds _crawl{0};
  std::optional<std::size_t> _badOffsetAt;
  std::string _last;
  int _next = 1;
  std::function<std::optional<Reply>(const std::string& route)> _gate;
};

struct FileOptions {
  std::string etag = "\"v1\"";
  std::string lastModified{};
  bool ignoreRange = false;    // every answer is 200 with the whole body
  int cutTimes = 0;            // N answers close the link midway...
  int cutFrom = 0;             // ...after this many went well
  std::string totalText{};     // in place of the size after "/" of a 206 ("*": unknown)
  std::string contentRange{};  // in place of the whole Content-Range of a 206
};

// The answer of a file server to one GET: a single "bytes=a-b" range is
// honoured (206, or 416 past the end) unless If-Range names another version.
Reply fileReply(const RecordedRequest& req, const std::string& data, const FileOptions& options,
                bool cutMidway = false);

// Percent-decoding ("+" stays as it is).
std::string percentDecode(const std::string& text);
// The raw value of a query parameter, decoded; empty when absent.
std::string queryValue(const std::string& query, const std::string& name);

class FakeFiles {
 public:
  explicit FakeFiles(FakeServer& server, FakeAuth* auth = nullptr);
  void serve(const std::string& path, std::string data, FileOptions options = {});
  // The file changes on the server (a new version, same options).
  void replace(const std::string& path, std::string data, std::string etag);
  int requestsFor(const std::string& path) const;

 private:
  struct File {
    std::string data;
    FileOptions options;
    int requests = 0;
  };
  Reply answer(const std::string& path, const RecordedRequest& req);

  FakeServer& _server;
  FakeAuth* _auth;
  mutable std::mutex _mu;
  std::map<std::string, File> _files;
};

}  // namespace vtest
