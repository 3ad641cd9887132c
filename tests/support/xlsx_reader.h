#pragma once

// Reads a workbook with an outside reader (Debian's python3-openpyxl), as a
// spreadsheet program would: {"sheets": [{"name", "rows": [[cell, ...]]}]}
// with numbers as JSON numbers, and {"error": text} when it cannot load.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>

#include "core/json.h"

namespace vtest {

inline Json readXlsx(const QByteArray& bytes) {
  QTemporaryFile file(QStringLiteral("velmora-XXXXXX.xlsx"));
  if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) return Json{{"error", "no temporary file"}};
  static const char* script = R"(
import json, sys
try:
    import openpyxl
    book = openpyxl.load_workbook(sys.argv[1])
    out = {"sheets": [{"name": s.title, "rows": [list(r) for r in s.iter_rows(values_only=True)],
                       "formats": [[c.number_format for c in r] for r in s.iter_rows()]} for s in book.worksheets]}
except Exception as e:
    out = {"error": repr(e)}
print(json.dumps(out, ensure_ascii=False, default=str))
)";
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file.fileName()});
  if (!python.waitForFinished(60000)) return Json{{"error", "python3 did not finish"}};
  const Json out = jsonParseOrDiscarded(python.readAllStandardOutput());
  if (!out.is_object()) return Json{{"error", python.readAllStandardError().toStdString()}};
  return out;
}

}  // namespace vtest
