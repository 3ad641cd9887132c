#include "fake_rich_table.h"

#include <cstdint>

#include "fake_png.h"
#include "fake_reply.h"

namespace vtest {

namespace {

void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::string FakeRichTable::zipOf(const std::string& name, const std::string& text) {
  const std::uint32_t crc = crc32(text), size = std::uint32_t(text.size()), nameSize = std::uint32_t(name.size());
  std::string out;
  put32(out, 0x04034b50);  // local header
  put16(out, 20);
  put16(out, 0x0800);  // UTF-8 names
  put16(out, 0);       // stored
  put16(out, 0);
  put16(out, 0x21);  // 1980-01-01
  put32(out, crc);
  put32(out, size);
  put32(out, size);
  put16(out, nameSize);
  put16(out, 0);
  out += name;
  out += text;
  const std::uint32_t central = std::uint32_t(out.size());
  put32(out, 0x02014b50);  // central directory
  put16(out, 20);
  put16(out, 20);
  put16(out, 0x0800);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0x21);
  put32(out, crc);
  put32(out, size);
  put32(out, size);
  put16(out, nameSize);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put32(out, 0);
  put32(out, 0);
  out += name;
  const std::uint32_t centralSize = std::uint32_t(out.size()) - central;
  put32(out, 0x06054b50);  // end of the central directory
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  put32(out, centralSize);
  put32(out, central);
  put16(out, 0);
  return out;
}

FakeRichTable::FakeRichTable(FakeAuth& auth) {
  auth.protectedRoute("POST", "/v1/rich/table.xlsx",
                      [this](const RecordedRequest& req, const std::string&) { return answer(req); });
}

Reply FakeRichTable::answer(const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  const Answer next = _answers.take(body);
  if (req.header("Content-Type") != "application/octet-stream")
    return jsonReply(415, {{"detail", "unsupported_media_type"}});
  if (body.is_discarded() || !body.is_object() || !body.contains("tables") || !body["tables"].is_array())
    return jsonReply(400, {{"detail", "bad_request"}});
  Reply r;
  r.contentType = kContentType;
  switch (next.kind) {
    case Answer::Kind::status:
      return jsonReply(next.status, {{"detail", next.status == 429 ? "rate_limited" : "too_large"}});
    case Answer::Kind::huge: {
      static const auto huge = std::make_shared<const std::string>(kHugeBytes, 'x');
      r.sharedBody = huge;
      r.chunked = true;
      r.chunkSize = 1024 * 1024;
      return r;
    }
    case Answer::Kind::cutShort:
      r.body = std::string(256 * 1024, 'x');
      r.cutAfter = 1000;
      return r;
    case Answer::Kind::workbook:
      break;
  }
  std::string names;
  for (const auto& table : body["tables"])
    if (table.is_object() && table.contains("name") && table["name"].is_string())
      names += table["name"].get<std::string>() + "\n";
  r.body = zipOf("xl/sheets.txt", names);
  return r;
}

}  // namespace vtest
