#include "api/phone_access.h"

#include <QRegularExpression>

#include "core/js_text.h"
#include "core/server_words.h"

namespace {

// The letter's patterns are ECMAScript: `\s` is its white space, `.` any
// unit but a line end, `$` the end of the text, and the letter case of
// "wss" and "sip" is folded by hand (PCRE2 would also fold "ſ" to "s").
QString js(QString pattern) {
  const QString space = QLatin1Char('[') + jsSpaceClass() + QLatin1Char(']');
  const QString notSpace = QStringLiteral("[^") + jsSpaceClass();
  pattern.replace(QStringLiteral("[^\\s"), notSpace);
  pattern.replace(QStringLiteral("[^@\\s"), QStringLiteral("[^@") + jsSpaceClass());
  pattern.replace(QStringLiteral("\\s"), space);
  // `(.*?)\s*$` as a value without trailing blanks, possessive so that long
  // runs of blanks stay linear: blanks inside it may not be line ends.
  pattern.replace(QStringLiteral("(.*?)") + space + QStringLiteral("*$"),
                  QStringLiteral("((?:[") + jsBlankClass() + QStringLiteral("]*+") + notSpace + QStringLiteral("])*+)") +
                      space + QStringLiteral("*\\z"));
  return pattern;
}

struct Patterns {
  QRegularExpression lineBreak{QStringLiteral("\\r?\\n")};
  QRegularExpression labelLine{js(QStringLiteral("^\\s*[-*•–—]?\\s*([^:：\\n]{1,60}?)\\s*[:：]\\s*(.*?)\\s*$"))};
  QRegularExpression wsAny{js(QStringLiteral("[wW][sS][sS]?://[^\\s<>\"]+"))};
  QRegularExpression sipUri{js(QStringLiteral("\\b[sS][iI][pP][sS]?:([^@\\s:;<>\"]+)@([^\\s:;<>\"]+)"))};
  QRegularExpression trailingMarks{QStringLiteral("[.,;)\\]]+\\z")};
  QRegularExpression sipScheme{QStringLiteral("^[sS][iI][pP][sS]?:")};
  QRegularExpression blanks{js(QStringLiteral("\\s"))};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

QString trimTail(QString text) {
  text.remove(patterns().trailingMarks);
  return text;
}

QString firstWord(const QString& value) {
  const qsizetype at = value.indexOf(patterns().blanks);
  return at < 0 ? value : value.left(at);
}

QString jsLower(const QString& text) { return text.toLower(); }

QString digitsOf(const QString& text) {
  QString out;
  for (QChar c : text)
    if (c >= u'0' && c <= u'9') out += c;
  return out;
}

// The caller number: an area code in parentheses stays, as in
// "+7 (925) 000-00-00"; the first "(" that opens anything else ends it.
QString callerOf(const QString& value) {
  qsizetype from = 0;
  while (true) {
    const qsizetype open = value.indexOf(u'(', from);
    if (open < 0) return digitsOf(value);
    const qsizetype close = value.indexOf(u')', open + 1);
    const QString inside = close < 0 ? QString() : value.mid(open + 1, close - open - 1);
    const QString bare = jsTrim(inside);
    const bool areaCode = close >= 0 && !bare.isEmpty() && digitsOf(bare) == bare;
    if (!areaCode) return digitsOf(value.left(open));
    from = close + 1;
  }
}

bool anyOf(const QString& label, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (label.contains(QString::fromUtf8(w))) return true;
  return false;
}

template <std::size_t N>
bool anyOf(const QString& label, const std::array<QStringView, N>& words) {
  for (QStringView w : words)
    if (label.contains(w)) return true;
  return false;
}

}  // namespace

bool PhoneAccess::isEmpty() const {
  return ws.isEmpty() && domain.isEmpty() && login.isEmpty() && auth.isEmpty() && password.isEmpty() &&
         caller.isEmpty() && stun.isEmpty();
}

QString PhoneAccess::toString() const {
  return QStringLiteral("PhoneAccess(ws: ") + ws + QStringLiteral(", domain: ") + domain + QStringLiteral(", login: ") +
         login + QStringLiteral(", auth: ") + auth + QStringLiteral(", caller: ") + caller + QStringLiteral(", stun: ") +
         stun + QLatin1Char(')');
}

PhoneAccess parsePhoneAccess(const QString& raw) {
  const Patterns& p = patterns();
  const QString text = withoutLoneSurrogates(raw);
  PhoneAccess a;
  for (const QString& line : text.split(p.lineBreak)) {
    const QRegularExpressionMatch m = p.labelLine.match(line);
    if (!m.hasMatch()) continue;
    // PCRE2 counts the label's length in code points, ECMAScript in units.
    if (m.capturedLength(1) > 60) continue;
    const QString label = jsLower(m.captured(1));
    const QString value = jsTrim(m.captured(2));
    if (value.isEmpty()) continue;
    if (anyOf(label, {"websocket", "web socket"}) || label.startsWith(QLatin1String("wss")) ||
        label == QLatin1String("ws")) {
      const QRegularExpressionMatch ws = p.wsAny.match(value);
      a.ws = trimTail(ws.hasMatch() ? ws.captured(0) : firstWord(value));
    } else if (label.contains(QLatin1String("stun"))) {
      a.stun = trimTail(firstWord(value));
    } else if (anyOf(label, serverwords::kPhonePassword) || label == QLatin1String("pass")) {
      a.password = value;
    } else if (anyOf(label, serverwords::kPhoneAuth)) {
      a.auth = firstWord(value);
    } else if (anyOf(label, serverwords::kPhoneDomain)) {
      a.domain = trimTail(firstWord(value)).remove(p.sipScheme);
    } else if (label.contains(serverwords::kPhoneNumber) && anyOf(label, serverwords::kPhoneCaller)) {
      a.caller = callerOf(value);
    } else if (anyOf(label, serverwords::kPhoneLogin)) {
      qsizetype end = 0;
      while (end < value.size() && value[end] != u'(' && !jsSpaceClass().contains(value[end])) ++end;
      a.login = value.left(end);
    }
  }
  if (a.ws.isEmpty()) {
    const QRegularExpressionMatch ws = p.wsAny.match(text);
    if (ws.hasMatch()) a.ws = trimTail(ws.captured(0));
  }
  if (const QRegularExpressionMatch sip = p.sipUri.match(text); sip.hasMatch()) {
    if (a.login.isEmpty()) a.login = sip.captured(1);
    if (a.domain.isEmpty()) a.domain = trimTail(sip.captured(2));
  }
  return a;
}
