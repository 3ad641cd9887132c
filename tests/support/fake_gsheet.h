#pragma once

// Google Sheets spreadsheets on the fake server:
//   POST /v1/rich/table.gsheet {"name", "tables": [{"name", "rows"}]}
// sent as application/octet-stream, answers {"url": "http://<host>/gsheet/N"},
// a small local page (GET /gsheet/N). Each request takes the next scripted
// answer, if any: a refusal with a status, a body that is not JSON, a "url"
// that is no web link, a body of 50 MB, or an answer held until released
// (past the client's time-out). The request bodies are kept. Needs a
// signed-in user. Thread-safe.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "scripted_answers.h"

namespace vtest {

class FakeGoogleSheet {
 public:
  static constexpr std::size_t kHugeBytes = 50u * 1024 * 1024;

  struct Answer {
    enum class Kind { sheet, status, notJson, badUrl, huge, held };
    Kind kind = Kind::sheet;
    int status = 200;
    static Answer refuse(int status) { return {Kind::status, status}; }
    static Answer notJson() { return {Kind::notJson, 200}; }
    static Answer badUrl() { return {Kind::badUrl, 200}; }
    static Answer huge() { return {Kind::huge, 200}; }
    static Answer held() { return {Kind::held, 200}; }
  };

  FakeGoogleSheet(FakeServer& server, FakeAuth& auth);
  ~FakeGoogleSheet();  // lets a held answer go

  void script(Answer answer) { _answers.script(answer); }
  void releaseHeld();
  std::vector<FakeJson> requests() const { return _answers.requests(); }
  int requestCount() const { return _answers.requestCount(); }

 private:
  Reply answer(const RecordedRequest& req);

  mutable std::mutex _mu;
  std::condition_variable _cv;
  ScriptedAnswers<Answer> _answers;
  bool _release = false;
};

}  // namespace vtest
