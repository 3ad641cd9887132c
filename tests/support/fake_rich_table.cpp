#include "fake_rich_table.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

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
  return zipOf(std::vector<std::pair<std::string, std::string>>{{name, text}});
}

std::string FakeRichTable::zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  for (const auto& [name, text] : entries) {
    const std::uint32_t crc = crc32(text), size = std::uint32_t(text.size()), nameSize = std::uint32_t(name.size());
    const std::uint32_t offset = std::uint32_t(out.size());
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
    put32(central, 0x02014b50);  // central directory entry
    put16(central, 20);
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, nameSize);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
  }
  const std::uint32_t centralAt = std::uint32_t(out.size()), centralSize = std::uint32_t(central.size());
  out += central;
  put32(out, 0x06054b50);  // end of the central directory
  put16(out, 0);
  put16(out, 0);
  put16(out, std::uint32_t(entries.size()));
  put16(out, std::uint32_t(entries.size()));
  put32(out, centralSize);
  put32(out, centralAt);
  put16(out, 0);
  return out;
}

namespace {

// Text for XML: the five escapes, and characters XML 1.0 cannot hold left out.
std::string xmlText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        out += char(c);
    }
  }
  return out;
}

// "A", "B", … "Z", "AA", …
std::string columnName(std::size_t index) {
  std::string name;
  for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), char('A' + (n - 1) % 26));
  return name;
}

enum Style { kPlain = 0, kPercent = 1, kMoney = 2, kHeader = 3 };

struct Number {
  double value = 0;
  Style style = kPlain;
};

// A cell a spreadsheet should sum: digits with spaces (plain, no-break, thin)
// between groups, one decimal comma or point, an optional sign, and an
// optional "%" or "₽" after it. "8 419 ₽" is 8419 in roubles.
std::optional<Number> numberOf(const std::string& cell) {
  std::string t = cell;
  const auto trim = [&t] {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  };
  for (const char* space : {"\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"})
    for (std::size_t at; (at = t.find(space)) != std::string::npos;) t.replace(at, std::strlen(space), " ");
  trim();
  Number n;
  if (t.size() > 1 && t.back() == '%') {
    n.style = kPercent;
    t.pop_back();
  } else if (const std::string rub = "\xE2\x82\xBD"; t.size() > rub.size() && t.compare(t.size() - rub.size(), rub.size(), rub) == 0) {
    n.style = kMoney;
    t.resize(t.size() - rub.size());
  }
  trim();
  std::string plain;
  bool point = false, digit = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      plain += c, digit = true;
    } else if (c == ' ' && digit && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9' && !point) {
      continue;  // a group gap
    } else if ((c == ',' || c == '.') && digit && !point) {
      plain += '.', point = true;
    } else if ((c == '-' || c == '+') && i == 0) {
      plain += c;
    } else if (c == '\xE2' && i == 0 && t.compare(0, 3, "\xE2\x88\x92") == 0) {  // the minus sign
      plain += '-', i += 2;
    } else {
      return std::nullopt;
    }
  }
  if (!digit || plain.size() > 30 || plain.back() == '.') return std::nullopt;
  char* end = nullptr;
  n.value = std::strtod(plain.c_str(), &end);
  if (!end || *end != '\0' || !std::isfinite(n.value)) return std::nullopt;
  if (n.style == kPercent) n.value /= 100;
  return n;
}

std::string sheetXml(const FakeJson& rows) {
  std::string data;
  std::size_t r = 0;
  for (const FakeJson& row : rows) {
    if (!row.is_array()) continue;
    ++r;
    data += "<row r=\"" + std::to_string(r) + "\">";
    std::size_t c = 0;
    for (const FakeJson& cell : row) {
      const std::string ref = columnName(c++) + std::to_string(r);
      const std::string text = cell.is_string() ? cell.get<std::string>() : cell.is_number() ? cell.dump() : "";
      if (text.empty()) continue;
      // The first row is the header and stays text.
      if (const auto n = r > 1 ? numberOf(text) : std::nullopt) {
        char value[40];
        std::snprintf(value, sizeof value, "%.15g", n->value);
        data += "<c r=\"" + ref + "\"" + (n->style ? " s=\"" + std::to_string(n->style) + "\"" : "") + "><v>" + value +
                "</v></c>";
      } else {
        data += "<c r=\"" + ref + "\" t=\"inlineStr\"" + (r == 1 ? " s=\"3\"" : "") +
                "><is><t xml:space=\"preserve\">" + xmlText(text) + "</t></is></c>";
      }
    }
    data += "</row>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
         data + "</sheetData></worksheet>";
}

// A sheet name Excel takes: none of []:*?/\, at most 31 characters, unique.
std::string sheetName(std::string name, std::size_t index, std::set<std::string>& taken) {
  std::string clean;
  for (char c : name)
    if (!std::strchr("[]:*?/\\", c) && (unsigned char)(c) >= 0x20) clean += c;
  QString q = QString::fromStdString(clean).trimmed().left(31);
  if (q.isEmpty()) q = QStringLiteral("Лист %1").arg(index + 1);
  for (int n = 2; taken.count(q.toStdString()); ++n) q = q.left(27) + QStringLiteral(" (%1)").arg(n);
  taken.insert(q.toStdString());
  return q.toStdString();
}

}  // namespace

std::string FakeRichTable::workbookOf(const FakeJson& tables) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string sheets, rels, types;
  std::set<std::string> taken;
  std::size_t n = 0;
  for (const FakeJson& table : tables) {
    if (!table.is_object()) continue;
    const std::string index = std::to_string(++n);
    const FakeJson rows = table.contains("rows") && table["rows"].is_array() ? table["rows"] : FakeJson::array();
    const std::string name = table.contains("name") && table["name"].is_string() ? table["name"].get<std::string>() : "";
    entries.emplace_back("xl/worksheets/sheet" + index + ".xml", sheetXml(rows));
    sheets += "<sheet name=\"" + xmlText(sheetName(name, n - 1, taken)) + "\" sheetId=\"" + index + "\" r:id=\"rId" +
              index + "\"/>";
    rels += "<Relationship Id=\"rId" + index +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" + index + ".xml\"/>";
    types += "<Override PartName=\"/xl/worksheets/sheet" + index +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  if (n == 0) {  // a workbook holds at least one sheet
    entries.emplace_back("xl/worksheets/sheet1.xml", sheetXml(FakeJson::array()));
    sheets = "<sheet name=\"Лист 1\" sheetId=\"1\" r:id=\"rId1\"/>";
    rels = "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    types = "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    n = 1;
  }
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  const std::string stylesId = std::to_string(n + 1);
  std::vector<std::pair<std::string, std::string>> book = {
      {"[Content_Types].xml",
       head + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/xl/workbook.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
              "<Override PartName=\"/xl/styles.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>" +
           types + "</Types>"},
      {"_rels/.rels",
       head + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       head + "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
           sheets + "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       head + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
           "<Relationship Id=\"rId" + stylesId +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
           "Target=\"styles.xml\"/></Relationships>"},
      // Plain, percent, roubles, and the bold header.
      {"xl/styles.xml",
       head + "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
              "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.##\\ &quot;₽&quot;\"/></numFmts>"
              "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
              "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
              "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
              "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
              "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
              "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
              "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
              "<xf numFmtId=\"10\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
              "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
              "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
              "</styleSheet>"},
  };
  book.insert(book.end(), entries.begin(), entries.end());
  return zipOf(book);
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
  r.body = workbookOf(body["tables"]);
  return r;
}

}  // namespace vtest
