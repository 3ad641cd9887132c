#pragma once

// Workbooks on the fake server:
//   POST /v1/rich/table.xlsx {"name", "tables": [{"name", "rows"}]}
// sent as application/octet-stream (any other type: 415)
// answers a workbook (application/vnd.openxmlformats-officedocument.
// spreadsheetml.sheet) with one sheet per table: the first row as a bold
// header, then amounts ("8 419 ₽", "12,5%", "1 200") as numbers a
// spreadsheet sums and the rest as text. Each request
// takes the next scripted answer, if any: a refusal with a status, a body of
// 50 MB, or a body cut short. The request bodies are kept. Needs a signed-in
// user. Thread-safe.

#include <string>
#include <utility>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "scripted_answers.h"

namespace vtest {

class FakeRichTable {
 public:
  static constexpr const char* kContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  static constexpr std::size_t kHugeBytes = 50u * 1024 * 1024;

  struct Answer {
    enum class Kind { workbook, status, huge, cutShort };
    Kind kind = Kind::workbook;
    int status = 200;
    static Answer refuse(int status) { return {Kind::status, status}; }
    static Answer huge() { return {Kind::huge, 200}; }
    static Answer cutShort() { return {Kind::cutShort, 200}; }
  };

  explicit FakeRichTable(FakeAuth& auth);

  void script(Answer answer) { _answers.script(answer); }
  // The request bodies as JSON, in order (null for one that did not parse).
  std::vector<FakeJson> requests() const { return _answers.requests(); }
  int requestCount() const { return _answers.requestCount(); }

  // A stored zip of one file `name` holding `text`; of several files, in order.
  static std::string zipOf(const std::string& name, const std::string& text);
  static std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries);
  // The workbook of the request's "tables".
  static std::string workbookOf(const FakeJson& tables);

 private:
  Reply answer(const RecordedRequest& req);

  ScriptedAnswers<Answer> _answers;
};

}  // namespace vtest
