#include "state/roadmap_text.h"

#include <QRegularExpression>

#include "core/js_text.h"
#include "core/link_target.h"

namespace {

QString trimEnd(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && ((text[end - 1].isSpace() && text[end - 1] != QChar(0x85)) ||
                     text[end - 1] == QChar(0xFEFF)))
    --end;
  return text.left(end);
}

}  // namespace

QString taskLinePattern() {
  const QString blank = jsBlankClass();
  return QStringLiteral("^([") + blank + QStringLiteral("]*[-*][") + blank +
         QStringLiteral("]+\\[)([ xX])(\\][^\\n]*)(?![\\s\\S])");
}

QString toggleTask(const QString& line) {
  static const QRegularExpression task(taskLinePattern());
  const auto m = task.match(line);
  if (!m.hasMatch()) return line;
  const QString box =
      m.captured(2) == QLatin1String(" ") ? QStringLiteral("x") : QStringLiteral(" ");
  return m.captured(1) + box + m.captured(3);
}

QString fileBody(const QString& text) {
  if (text.isEmpty() || text.endsWith(u'\n')) return text;
  return text + u'\n';
}

QString toString(FileSync sync) {
  switch (sync) {
    case FileSync::writeFile:
      return QStringLiteral("FileSync.writeFile");
    case FileSync::same:
      return QStringLiteral("FileSync.same");
    case FileSync::fileNewer:
      return QStringLiteral("FileSync.fileNewer");
    case FileSync::conflict:
      return QStringLiteral("FileSync.conflict");
  }
  return {};
}

FileSync fileSync(const std::optional<QString>& file, const QString& current,
                  const std::optional<QString>& synced) {
  if (!file) return FileSync::writeFile;
  const QString f = trimEnd(*file), c = trimEnd(current);
  if (f == c) return FileSync::same;
  if (!synced) return FileSync::conflict;
  const QString s = trimEnd(*synced);
  if (f == s) return FileSync::writeFile;
  if (c == s) return FileSync::fileNewer;
  return FileSync::conflict;
}
