#include "reply_cards/text_diff.h"

#include <QHash>
#include <algorithm>
#include <optional>

#include "core/js_text.h"

namespace reply_cards::text_diff {

namespace {

// One code point at `i`, a surrogate pair combined (a lone half stands alone).
char32_t codeAt(const QString& s, qsizetype i, int* units) {
  const QChar c = s[i];
  if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
    *units = 2;
    return QChar::surrogateToUcs4(c, s[i + 1]);
  }
  *units = 1;
  return c.unicode();
}

bool wordCode(char32_t c) {
  if (c == u'_') return true;
  switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
      return true;
    default:
      return false;
  }
}

// White space other than the line feed, as ECMAScript's \s knows it.
bool blankCode(char32_t c) { return c < 0x10000 && c != u'\n' && jsBlank(QChar(char16_t(c))); }

bool cjkCode(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

bool cjkScript(char32_t c) {
  const QChar::Script s = QChar::script(c);
  return s == QChar::Script_Han || s == QChar::Script_Hiragana || s == QChar::Script_Katakana ||
         s == QChar::Script_Hangul;
}

// The text cut after every line feed; no empty last line.
QStringList lines(const QString& text) {
  QStringList out;
  qsizetype from = 0;
  while (from < text.size()) {
    const qsizetype nl = text.indexOf(u'\n', from);
    const qsizetype end = nl < 0 ? text.size() : nl + 1;
    out << text.mid(from, end - from);
    from = end;
  }
  return out;
}

using Ops = std::vector<signed char>;  // 0 keep, 1 insert, -1 delete

Ops back(const std::vector<std::vector<int>>& saved, int n, int m) {
  Ops ops;
  int x = n, y = m;
  for (int d = int(saved.size()) - 1; d >= 1; --d) {
    const std::vector<int>& v = saved[std::size_t(d)];
    const auto at = [&](int k) { return v[std::size_t(k + d + 1)]; };
    const int k = x - y;
    const int prevK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
    const int prevX = at(prevK), prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      ops.push_back(0);
      --x;
      --y;
    }
    if (x == prevX) {
      ops.push_back(1);
      --y;
    } else {
      ops.push_back(-1);
      --x;
    }
  }
  while (x > 0 && y > 0) {
    ops.push_back(0);
    --x;
    --y;
  }
  std::reverse(ops.begin(), ops.end());
  return ops;
}

std::optional<Ops> myers(const int* a, int n, const int* b, int m) {
  if (n == 0 && m == 0) return Ops{};
  if (n == 0) return Ops(std::size_t(m), 1);
  if (m == 0) return Ops(std::size_t(n), -1);
  const int max = n + m, off = max + 1;
  std::vector<int> v(std::size_t(2 * max + 3), 0);
  std::vector<std::vector<int>> saved;
  long work = 0;
  for (int d = 0; d <= max; ++d) {
    saved.emplace_back(v.begin() + (off - d - 1), v.begin() + (off + d + 2));
    for (int k = -d; k <= d; k += 2) {
      int x = (k == -d || (k != d && v[std::size_t(off + k - 1)] < v[std::size_t(off + k + 1)]))
                  ? v[std::size_t(off + k + 1)]
                  : v[std::size_t(off + k - 1)] + 1;
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) {
        ++x;
        ++y;
        ++work;
      }
      ++work;
      v[std::size_t(off + k)] = x;
      if (x >= n && y >= m) return back(saved, n, m);
    }
    if (work > kWorkBudget) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Ops> diffLists(const QStringList& a, const QStringList& b) {
  QHash<QString, int> ids;
  std::vector<int> ia, ib;
  ia.reserve(std::size_t(a.size()));
  ib.reserve(std::size_t(b.size()));
  const auto idOf = [&ids](const QString& u) {
    const auto it = ids.constFind(u);
    if (it != ids.constEnd()) return *it;
    const int id = int(ids.size());
    ids.insert(u, id);
    return id;
  };
  for (const QString& u : a) ia.push_back(idOf(u));
  for (const QString& u : b) ib.push_back(idOf(u));
  const int n = int(ia.size()), m = int(ib.size());
  int p = 0;
  while (p < n && p < m && ia[std::size_t(p)] == ib[std::size_t(p)]) ++p;
  int s = 0;
  while (s < n - p && s < m - p && ia[std::size_t(n - 1 - s)] == ib[std::size_t(m - 1 - s)]) ++s;
  auto middle = myers(ia.data() + p, n - p - s, ib.data() + p, m - p - s);
  if (!middle) return std::nullopt;
  Ops ops(std::size_t(p), 0);
  ops.insert(ops.end(), middle->begin(), middle->end());
  ops.insert(ops.end(), std::size_t(s), 0);
  return ops;
}

std::vector<DiffSeg> segments(const QStringList& a, const QStringList& b, const Ops& ops) {
  std::vector<DiffSeg> out;
  out.reserve(ops.size());
  qsizetype i = 0, j = 0;
  for (signed char op : ops) {
    if (op == 0) {
      out.push_back({DiffKind::equal, a[i++]});
      ++j;
    } else if (op < 0) {
      out.push_back({DiffKind::del, a[i++]});
    } else {
      out.push_back({DiffKind::insert, b[j++]});
    }
  }
  return out;
}

std::vector<DiffSeg> tidy(const std::vector<DiffSeg>& segs) {
  QString del, ins, eq;
  std::vector<DiffSeg> out;
  const auto flushChange = [&] {
    if (!del.isEmpty()) out.push_back({DiffKind::del, del});
    if (!ins.isEmpty()) out.push_back({DiffKind::insert, ins});
    del.clear();
    ins.clear();
  };
  const auto flushEqual = [&] {
    if (!eq.isEmpty()) out.push_back({DiffKind::equal, eq});
    eq.clear();
  };
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const DiffSeg& s = segs[i];
    if (s.kind == DiffKind::equal) {
      const bool between = (!del.isEmpty() || !ins.isEmpty()) && i + 1 < segs.size() &&
                           segs[i + 1].kind != DiffKind::equal && jsTrimmed(s.text).isEmpty() &&
                           !s.text.contains(u'\n');
      if (between) {
        del += s.text;
        ins += s.text;
      } else {
        flushChange();
        eq += s.text;
      }
    } else {
      flushEqual();
      (s.kind == DiffKind::del ? del : ins) += s.text;
    }
  }
  flushChange();
  flushEqual();
  std::vector<DiffSeg> joined;
  for (DiffSeg& s : out) {
    if (!joined.empty() && joined.back().kind == s.kind)
      joined.back().text += s.text;
    else
      joined.push_back(std::move(s));
  }
  return joined;
}

int words(const QString& text) {
  int n = 0;
  for (const QString& t : diffTokens(text)) n += isDiffWord(t);
  return n;
}

}  // namespace

std::optional<std::vector<signed char>> alignUnits(const QStringList& a, const QStringList& b) { return diffLists(a, b); }

QString DiffSeg::toString() const {
  const char* name = kind == DiffKind::equal ? "equal" : kind == DiffKind::insert ? "insert" : "delete";
  return QString::fromLatin1(name) + u'(' + QString(text).replace(u'\n', QChar(0x23CE)) + u')';
}

QStringList diffTokens(const QString& text) {
  QStringList out;
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    int units = 1;
    const char32_t c = codeAt(text, i, &units);
    if (c == u'\n') {
      out << QStringLiteral("\n");
      ++i;
      continue;
    }
    qsizetype j = i + units;
    if (blankCode(c)) {
      for (int u = 1; j < n && blankCode(codeAt(text, j, &u)); j += u) {
      }
      out << text.mid(i, j - i);
    } else if (wordCode(c)) {
      bool cjk = cjkCode(c);
      for (int u = 1; j < n && wordCode(codeAt(text, j, &u)); j += u) cjk |= cjkCode(codeAt(text, j, &u));
      if (!cjk) {
        out << text.mid(i, j - i);
      } else {
        // Each CJK character alone; the stretches between them as one token each.
        qsizetype from = i;
        for (qsizetype k = i; k < j;) {
          int u = 1;
          const char32_t d = codeAt(text, k, &u);
          if (cjkCode(d)) {
            if (k > from) out << text.mid(from, k - from);
            out << text.mid(k, u);
            from = k + u;
          }
          k += u;
        }
        if (j > from) out << text.mid(from, j - from);
      }
    } else {
      out << text.mid(i, units);
    }
    i = j;
  }
  return out;
}

bool isDiffWord(const QString& token) {
  if (token.isEmpty()) return false;
  bool all = true;
  int count = 0;
  char32_t only = 0;
  for (qsizetype i = 0; i < token.size();) {
    int u = 1;
    const char32_t c = codeAt(token, i, &u);
    all &= wordCode(c);
    only = c;
    ++count;
    i += u;
  }
  return all || (count == 1 && cjkScript(only));
}

TextDiff diffText(const QString& before, const QString& after) {
  TextDiff out;
  if (before == after) {
    if (!before.isEmpty()) out.segs.push_back({DiffKind::equal, before});
    return out;
  }
  std::vector<DiffSeg> segs;
  const QStringList a = diffTokens(before), b = diffTokens(after);
  if (auto ops = diffLists(a, b)) {
    segs = segments(a, b, *ops);
  } else {
    const QStringList la = lines(before), lb = lines(after);
    if (auto lineOps = diffLists(la, lb)) {
      segs = segments(la, lb, *lineOps);
    } else {
      if (!before.isEmpty()) segs.push_back({DiffKind::del, before});
      if (!after.isEmpty()) segs.push_back({DiffKind::insert, after});
    }
  }
  out.segs = tidy(segs);
  for (const DiffSeg& s : out.segs) {
    if (s.kind == DiffKind::insert) out.added += words(s.text);
    if (s.kind == DiffKind::del) out.removed += words(s.text);
  }
  return out;
}

}  // namespace reply_cards::text_diff
