#include "media_studio/song_words.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/js_text.h"

namespace {

constexpr const char* kOpeners[] = {"вот", "конечно", "отлично", "держи", "готово", "here is", "here are", "sure"};

// Each letter as a class of its two cases, so that both engines match alike.
QString caseless(const QString& word) {
  QString out;
  for (QChar c : word) {
    const QChar up = c.toUpper();
    if (c == u' ' || up == c)
      out += QRegularExpression::escape(QString(c));
    else
      out += u'[' + QString(c) + up + u']';
  }
  return out;
}

QString withoutTrailingBlanks(QStringView line) {
  qsizetype end = line.size();
  while (end > 0 && jsBlank(line[end - 1])) --end;
  return line.left(end).toString();
}

const QRegularExpression& fenceExpression() {
  static const QRegularExpression re(songFencePattern());
  return re;
}

const QRegularExpression& preambleExpression() {
  static const QRegularExpression re(songPreamblePattern());
  return re;
}

}  // namespace

QString songFencePattern() {
  // Through the next fence, or to the very end.
  return QStringLiteral("```velmora-[a-z]+[\\s\\S]*?(?:```|(?![\\s\\S]))");
}

QString songPreamblePattern() {
  const QString space = u'[' + jsSpaceClass() + u']';
  QStringList openers;
  for (const char* o : kOpeners) openers << caseless(QString::fromUtf8(o));
  return u'^' + space + u'*' + QStringLiteral("(?:") + openers.join(u'|') + QStringLiteral(")([^\\n]*)(?:\\n[ \\t]*\\n") +
         space + QStringLiteral("*|\\n(?=") + space + QStringLiteral("*\\[))");
}

QString songWords(const QString& reply) {
  QString text = withoutLoneSurrogates(reply);
  text.replace(fenceExpression(), QString());
  const QRegularExpressionMatch m = preambleExpression().match(text);
  if (m.hasMatch() && m.capturedLength(1) <= kSongPreambleMax) text.remove(0, m.capturedLength(0));
  QStringList lines;
  for (QStringView line : QStringView(text).split(u'\n')) lines << withoutTrailingBlanks(line);
  return jsTrim(lines.join(u'\n'));
}
