#include "reply/plain_reply.h"

#include <QRegularExpression>

#include "core/js_text.h"

namespace rich {

QString plainReply(const QString& text) {
  if (!text.contains(QLatin1String("velmora-"))) return text;
  // Opening line, the shortest body, and a closing line of exactly the same run.
  static const QRegularExpression fence(
      QStringLiteral("^ {0,3}(`{3,}|~{3,})[ \\t]*velmora-[a-z0-9-]+[^\\n]*\\n[\\s\\S]*?^ {0,3}\\1[ \\t]*(?:\\n|$)"),
      QRegularExpression::MultilineOption);
  const QString matched = withoutLoneSurrogates(text);  // same length, valid for the engine
  QString out;
  out.reserve(text.size());
  qsizetype from = 0;
  for (auto it = fence.globalMatch(matched); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out.append(QStringView(text).sliced(from, m.capturedStart() - from));
    from = m.capturedEnd();
  }
  out.append(QStringView(text).sliced(from));
  qsizetype end = out.size();
  while (end > 0 && jsBlank(out[end - 1])) --end;
  out.truncate(end);
  return out;
}

}  // namespace rich
