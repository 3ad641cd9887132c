#include "fake_gsheet.h"

#include "fake_reply.h"

namespace vtest {

FakeGoogleSheet::FakeGoogleSheet(FakeServer& server, FakeAuth& auth) {
  auth.protectedRoute("POST", "/v1/rich/table.gsheet",
                      [this](const RecordedRequest& req, const std::string&) { return answer(req); });
  server.route("GET", "/gsheet/1", [](const RecordedRequest&) {
    Reply r;
    r.contentType = "text/html; charset=utf-8";
    r.body = "<!doctype html><meta charset=utf-8><title>Таблица</title><h1>Google Таблица (демо)</h1>";
    return r;
  });
}

FakeGoogleSheet::~FakeGoogleSheet() { releaseHeld(); }

void FakeGoogleSheet::releaseHeld() {
  std::lock_guard lock(_mu);
  _release = true;
  _cv.notify_all();
}

Reply FakeGoogleSheet::answer(const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  Answer next;
  {
    // Taken under the hold's lock, so a release after the request is seen waits for the hold.
    std::unique_lock lock(_mu);
    next = _answers.take(body);
    if (next.kind == Answer::Kind::held) {
      _release = false;
      _cv.wait(lock, [this] { return _release; });
    }
  }
  if (req.header("Content-Type") != "application/octet-stream")
    return jsonReply(415, {{"detail", "unsupported_media_type"}});
  if (body.is_discarded() || !body.is_object() || !body.contains("tables") || !body["tables"].is_array())
    return jsonReply(400, {{"detail", "bad_request"}});
  const std::string host = req.header("Host").empty() ? "127.0.0.1" : req.header("Host");
  Reply r;
  r.contentType = "application/json";
  switch (next.kind) {
    case Answer::Kind::status:
      return jsonReply(next.status, {{"detail", next.status == 409 ? "google_not_connected" : "refused"}});
    case Answer::Kind::notJson:
      r.body = "<html>not json</html>";
      return r;
    case Answer::Kind::badUrl:
      return jsonReply(200, {{"url", "javascript:alert(1)"}});
    case Answer::Kind::huge: {
      static const auto huge = std::make_shared<const std::string>(kHugeBytes, 'x');
      r.sharedBody = huge;
      r.chunked = true;
      r.chunkSize = 1024 * 1024;
      return r;
    }
    case Answer::Kind::held:
    case Answer::Kind::sheet:
      break;
  }
  return jsonReply(200, {{"url", "http://" + host + "/gsheet/1"}});
}

}  // namespace vtest
