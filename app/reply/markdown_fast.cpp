#include "reply/markdown_fast.h"

#include <algorithm>
#include <memory>

namespace rich {

namespace {

bool isAsciiAlnum(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool isName(QChar c) { return isAsciiAlnum(c) || c == u'+' || c == u'-' || c == u'.' || c == u'_'; }

// Characters after which a web address may begin.
bool opensLink(QChar c) {
  switch (c.unicode()) {
    case '\n': case ' ': case '(': case '*': case '>': case '_': case '~':
    case '\t': case '\r': case '\f': case '\v':
      return true;
    default:
      return false;
  }
}

// The first start of one kind at or after `from` was `found` (the text's
// length: none): so it is for every position up to `found`.
struct StartMemo {
  int from = -1;
  int found = -1;
  bool holds(int at) const { return from >= 0 && from <= at && at <= found; }
};

struct RunsState {
  QString last;  // held so that its buffer cannot be reused by another text
  int runStart = 0;
  int runEnd = 0;
  int emailEnd = -1;
  bool emailResult = false;
  // Starts of e-mail addresses, of prefixes with a ":" and of "www.".
  StartMemo email, colon, dot;
  // The last run found to begin e-mail addresses, up to its "@".
  int emailRunStart = -1, emailRunEnd = -1;
};

RunsState& runs() {
  static RunsState state;
  return state;
}

}  // namespace

bool emailAddressAt(QStringView text, int start) {
  const QChar* s = text.data();
  const int n = int(text.size());
  if (start < 0 || start >= n) return false;
  int q = start;
  while (q < n && isName(s[q])) ++q;
  if (q == start || q >= n || s[q] != u'@') return false;
  ++q;
  // Labels split at dots: the address ends after the last letter or digit of
  // the furthest label past the first that every label before it reaches
  // with a dot.
  int end = -1;
  for (int label = 0;; ++label) {
    const int from = q;
    int lastAlnum = -1;
    for (; q < n; ++q) {
      const QChar c = s[q];
      if (isAsciiAlnum(c)) lastAlnum = q;
      else if (c != u'-' && c != u'_') break;
    }
    if (label > 0 && lastAlnum >= 0) end = lastAlnum + 1;
    if (q == from || q >= n || s[q] != u'.') break;
    ++q;
  }
  return end >= 0 && (end >= n || (s[end] != u'_' && s[end] != u'-'));
}

void QuickAutolinkSyntax::Runs::use(const QString& text) {
  RunsState& r = runs();
  if (r.last.constData() == text.constData() && r.last.size() == text.size() && !r.last.isNull()) return;
  r.last = text;
  r.runStart = r.runEnd = 0;
  r.emailEnd = -1;
  r.emailResult = false;
  r.email = r.colon = r.dot = StartMemo{};
  r.emailRunStart = r.emailRunEnd = -1;
}

int QuickAutolinkSyntax::Runs::nameEnd(const QString& text, int start) {
  use(text);
  RunsState& r = runs();
  if (start >= r.runStart && start < r.runEnd) return r.runEnd;
  int end = start;
  while (end < text.size() && isName(text[end])) ++end;
  r.runStart = start;
  r.runEnd = end;
  return end;
}

bool QuickAutolinkSyntax::Runs::emailAt(const QString& text, int start, int at) {
  use(text);
  RunsState& r = runs();
  if (at == r.emailEnd) return r.emailResult;
  const bool result = emailAddressAt(text, start);
  r.emailEnd = at;
  r.emailResult = result;
  return result;
}

bool QuickAutolinkSyntax::_at(const QString& text, int index, QStringView word) {
  if (index < 0 || index + word.size() > text.size()) return false;
  for (int k = 0; k < word.size(); ++k) {
    char16_t u = text[index + k].unicode();
    if (u >= 'A' && u <= 'Z') u += 32;
    if (u != word[k].unicode()) return false;
  }
  return true;
}

bool QuickAutolinkSyntax::_linkPrefix(const QString& text, int index) {
  if (index < 0 || index >= text.size()) return false;
  switch (text[index].unicode() | 0x20) {
    case 'h':
      return _at(text, index, u"http://") || _at(text, index, u"https://");
    case 'f':
      return _at(text, index, u"ftp://");
    case 'w':
      return _at(text, index, u"www.");
    default:
      return false;
  }
}

bool QuickAutolinkSyntax::_protocolPrefix(const QString& text, int index) {
  if (index < 0 || index >= text.size()) return false;
  switch (text[index].unicode() | 0x20) {
    case 'm':
      return _at(text, index, u"mailto:");
    case 'x':
      return _at(text, index, u"xmpp:");
    default:
      return false;
  }
}

bool QuickAutolinkSyntax::tryMatch(md::InlineParser& parser) {
  const QString& t = parser.source();
  const int p = parser.pos();
  if (p < 0 || p >= t.size()) return false;
  const bool first = p == 0;
  if (_linkPrefix(t, p) && (first || opensLink(t[p - 1]))) return AutolinkExtensionSyntax::tryMatch(parser);
  if (_protocolPrefix(t, p) && (first || !isAsciiAlnum(t[p - 1]))) return AutolinkExtensionSyntax::tryMatch(parser);
  if (isName(t[p])) {
    const int e = Runs::nameEnd(t, p);
    if (e < t.size() && t[e] == u'@' && Runs::emailAt(t, p, e)) return AutolinkExtensionSyntax::tryMatch(parser);
  }
  return false;
}

int QuickAutolinkSyntax::Runs::nextStart(const QString& t, int from) {
  use(t);
  RunsState& r = runs();
  const int n = int(t.size());
  const QChar* s = t.constData();
  from = std::clamp(from, 0, n);
  const auto prefixAt = [&t, s](int q) {
    return (_linkPrefix(t, q) && (q == 0 || opensLink(s[q - 1]))) ||
           (_protocolPrefix(t, q) && (q == 0 || !isAsciiAlnum(s[q - 1])));
  };
  // An e-mail address may begin anywhere in a name run ending in an "@" that
  // passes the test.
  if (!r.email.holds(from)) {
    int found = n;
    if (from >= r.emailRunStart && from < r.emailRunEnd) {
      found = from;
    } else {
      for (qsizetype at = t.indexOf(u'@', from); at >= 0; at = t.indexOf(u'@', at + 1)) {
        int start = int(at);
        while (start > from && isName(s[start - 1])) --start;
        if (start < at && emailAt(t, start, int(at))) {
          found = start;
          r.emailRunStart = start;
          r.emailRunEnd = int(at);
          break;
        }
      }
    }
    r.email = {from, found};
  }
  // "http://", "https://", "ftp://", "mailto:" and "xmpp:" end in a ":" 3 to
  // 6 characters on; two such prefixes cannot overlap.
  if (!r.colon.holds(from)) {
    int found = n;
    for (qsizetype c = t.indexOf(u':', from); c >= 0 && found == n; c = t.indexOf(u':', c + 1))
      for (int k = 6; k >= 3; --k)
        if (const int q = int(c) - k; q >= from && prefixAt(q)) {
          found = q;
          break;
        }
    r.colon = {from, found};
  }
  if (!r.dot.holds(from)) {
    int found = n;
    for (qsizetype d = t.indexOf(u'.', from); d >= 0; d = t.indexOf(u'.', d + 1))
      if (const int q = int(d) - 3; q >= from && prefixAt(q)) {
        found = q;
        break;
      }
    r.dot = {from, found};
  }
  return std::min({r.email.found, r.colon.found, r.dot.found});
}

int QuickAutolinkSyntax::nextStart(const QString& t, int from) { return Runs::nextStart(t, from); }

bool WordRunSyntax::tryMatch(md::InlineParser& parser) {
  const QString& t = parser.source();
  const int p = parser.pos();
  const int n = int(t.size());
  if (p <= 0 || p >= n) return false;
  const QChar c = t[p];
  const QChar b = t[p - 1];
  if (c == u' ' && b == u' ') {
    int i = p + 1;
    while (i < n && t[i] == u' ') ++i;
    // Spaces before a line break make a hard break: left to the parser.
    if (i < n && t[i] == u'\n') return false;
    parser.advanceBy(i - p);
    return true;
  }
  if (isAsciiAlnum(c) && isAsciiAlnum(b)) {
    const int e = QuickAutolinkSyntax::Runs::nameEnd(t, p);
    if (e < n && t[e] == u'@' && QuickAutolinkSyntax::Runs::emailAt(t, p, e)) return false;
    int i = p + 1;
    while (i < n && isAsciiAlnum(t[i])) ++i;
    parser.advanceBy(i - p);
    return true;
  }
  return false;
}

namespace {

md::ExtensionSet fastOf(const md::ExtensionSet& base) {
  md::ExtensionSet set;
  set.blockSyntaxes = base.blockSyntaxes;
  set.inlineSyntaxes.push_back(std::make_shared<WordRunSyntax>());
  for (const auto& syntax : base.inlineSyntaxes) {
    if (dynamic_cast<const md::AutolinkExtensionSyntax*>(syntax.get()))
      set.inlineSyntaxes.push_back(std::make_shared<QuickAutolinkSyntax>());
    else
      set.inlineSyntaxes.push_back(syntax);
  }
  return set;
}

}  // namespace

const md::ExtensionSet& fastMarkdownSet() {
  static const md::ExtensionSet set = fastOf(md::ExtensionSet::gitHubFlavored());
  return set;
}

const md::ExtensionSet& fastCommonMarkSet() {
  static const md::ExtensionSet set = fastOf(md::ExtensionSet::commonMark());
  return set;
}

}  // namespace rich
