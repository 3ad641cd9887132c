#include "markdown/md_block.h"

#include <QRegularExpression>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <typeinfo>

#include "markdown/md_block_state.h"
#include "markdown/md_inline.h"

namespace md {

namespace {

thread_local std::uint64_t tWork = 0;

inline bool isSp(ushort c) { return c == 0x20 || c == 0x09; }

// ---- Line state -----------------------------------------------------------------

enum class Alt { paragraph, blockquote, list, table };

struct Rule;

struct State {
  QString src;  // every line followed by "\n"
  const ushort* s = nullptr;
  std::vector<int> bMarks, eMarks, tShift, sCount, bsCount;
  int blkIndent = 0;
  int listIndent = -1;
  int line = 0;
  int lineMax = 0;
  bool tight = false;
  Alt parentType = Alt::paragraph;
  bool inParagraph = false;  // a terminator check for a paragraph
  // The container whose lines a terminator check is deciding (none outside one).
  std::optional<Alt> ending;
  // The line at which the last paragraph was ended by another block's start.
  int paragraphEndedAt = -1;
  // The line at which the last fence that never closed stopped.
  int openFenceEndedAt = -1;
  int level = 0;
  Nodes* out = nullptr;
  std::vector<Rule>* rules = nullptr;
  block::Result* result = nullptr;

  bool isEmpty(int l) const { return bMarks[l] + tShift[l] >= eMarks[l]; }
  int skipEmptyLines(int from) const {
    for (; from < lineMax; ++from) {
      ++tWork;
      if (bMarks[from] + tShift[from] < eMarks[from]) break;
    }
    return from;
  }
  int skipSpaces(int pos) const {
    while (isSp(s[pos])) ++pos;
    return pos;
  }
  int skipChars(int pos, ushort c) const {
    while (s[pos] == c) ++pos;
    return pos;
  }
  int skipSpacesBack(int pos, int min) const {
    if (pos <= min) return pos;
    while (pos > min)
      if (!isSp(s[--pos])) return pos + 1;
    return pos;
  }
  int skipCharsBack(int pos, ushort c, int min) const {
    if (pos <= min) return pos;
    while (pos > min)
      if (s[--pos] != c) return pos + 1;
    return pos;
  }
  QStringView view(int from, int to) const { return QStringView(src).mid(from, std::max(0, to - from)); }

  // Where line `l` begins with up to `indent` columns of its indentation
  // removed, and how many columns of a tab past `indent` it leaves.
  std::pair<int, int> lineStart(int l, int indent, int last) const {
    int lineIndent = 0;
    const int begin = bMarks[l];
    int first = begin;
    while (first < last && lineIndent < indent) {
      const ushort ch = s[first];
      if (isSp(ch)) {
        if (ch == 0x09)
          lineIndent += 4 - (lineIndent + bsCount[l]) % 4;
        else
          ++lineIndent;
      } else if (first - begin < tShift[l]) {
        ++lineIndent;
      } else {
        break;
      }
      ++first;
    }
    return {first, std::max(0, lineIndent - indent)};
  }

  // Lines begin..end with up to `indent` columns of their indentation removed.
  QString getLines(int begin, int end, int indent, bool keepLastLF) const {
    QString out;
    for (int l = begin; l < end; ++l) {
      ++tWork;
      const int last = (l + 1 < end || keepLastLF) ? eMarks[l] + 1 : eMarks[l];
      const auto [first, pad] = lineStart(l, indent, last);
      if (pad > 0) out += QString(pad, QLatin1Char(' '));
      out += view(first, last);
    }
    return out;
  }

  // One line as getLines gives it, sharing `src` where it can.
  QString sharedLine(int l, int indent) const {
    ++tWork;
    const auto [first, pad] = lineStart(l, indent, eMarks[l]);
    if (pad > 0) return QString(pad, QLatin1Char(' ')).append(view(first, eMarks[l]));
    return QString::fromRawData(src.constData() + first, std::max(0, eMarks[l] - first));
  }

  // Paragraph text: each line from its first non-blank, joined with "\n".
  QString paragraphText(int begin, int end) const {
    QString out;
    for (int l = begin; l < end; ++l) {
      ++tWork;
      if (l > begin) out += QLatin1Char('\n');
      int from = bMarks[l] + tShift[l];
      while (from < eMarks[l] && isSp(s[from])) ++from;
      out += view(from, eMarks[l]);
    }
    qsizetype e = out.size();
    while (e > 0 && isSp(out[e - 1].unicode())) --e;
    out.truncate(e);
    return out;
  }
};

QString trimBlank(QStringView v) {
  qsizetype a = 0, b = v.size();
  while (a < b && isSp(v[a].unicode())) ++a;
  while (b > a && isSp(v[b - 1].unicode())) --b;
  return v.mid(a, b - a).toString();
}

// ---- Rules -----------------------------------------------------------------------

using RuleFn = bool (*)(State&, int start, int end, bool silent, NodePtr* out);

struct Rule {
  BlockSyntax* syntax = nullptr;  // a foreign syntax, tried through its own interface
  RuleFn fn = nullptr;
  // Which containers' lines it may end without a blank line.
  bool altParagraph = false, altBlockquote = false, altList = false;
};

bool tokenizeRange(State& st, int start, int end);

// The parser's view of a container's lines.
class Cursor final : public BlockParser {
 public:
  Cursor(State& st, int line, int end) : st(st), line(line), end(end), _scanned(line), _stop(end) {}

  const QString& current() const override {
    if (_curLine != line) {
      _cur = line < end && line < st.lineMax ? lineText(line) : QString();
      _curLine = line;
    }
    return _cur;
  }
  std::optional<QString> lineAt(int ahead) const override {
    if (ahead < 0) return std::nullopt;
    const long long target = static_cast<long long>(line) + ahead;
    if (target >= _stop) return std::nullopt;
    _scanned = std::max(_scanned, line);
    while (_scanned <= target && _scanned < _stop) {
      ++tWork;
      const int l = _scanned;
      if (st.blkIndent > 0 && !st.isEmpty(l) && st.sCount[l] >= 0 && st.sCount[l] < st.blkIndent)
        _stop = l;
      else
        ++_scanned;
    }
    if (target >= _stop) return std::nullopt;
    return lineText(static_cast<int>(target));
  }
  bool atEnd() const override { return line >= end || line >= _stop; }
  void advance(int lines) override { line = std::min(end, line + std::max(0, lines)); }

  State& st;
  int line;
  int end;

 private:
  QString lineText(int l) const { return st.sharedLine(l, st.blkIndent); }
  mutable QString _cur;
  mutable int _curLine = -1;
  mutable int _scanned;
  mutable int _stop;
};

bool foreignCanStart(State& st, BlockSyntax* syntax, int line, int end, bool interrupting) {
  Cursor c(st, line, end);
  if (!syntax->canParse(c)) return false;
  return !interrupting || syntax->canInterruptParagraph(c);
}

// Whether some block other than a paragraph begins at `line` and may end the
// container of kind `alt` there.
bool terminates(State& st, Alt alt, int line, int end) {
  const Alt oldParent = st.parentType;
  const bool oldInPara = st.inParagraph;
  const std::optional<Alt> oldEnding = st.ending;
  st.parentType = alt;
  st.inParagraph = alt == Alt::paragraph;
  st.ending = alt;
  bool hit = false;
  for (const Rule& r : *st.rules) {
    ++tWork;
    const bool applies = alt == Alt::paragraph    ? r.altParagraph
                         : alt == Alt::blockquote ? r.altBlockquote
                         : alt == Alt::list       ? r.altList
                                                  : r.altParagraph;
    if (!applies) continue;
    if (r.syntax ? foreignCanStart(st, r.syntax, line, end, alt != Alt::list)
                 : r.fn(st, line, end, true, nullptr)) {
      hit = true;
      break;
    }
  }
  st.parentType = oldParent;
  st.inParagraph = oldInPara;
  st.ending = oldEnding;
  return hit;
}

// Indented code.
bool ruleCode(State& st, int start, int end, bool silent, NodePtr* out) {
  if (st.sCount[start] - st.blkIndent < 4) return false;
  if (silent) return false;  // never ends a paragraph
  int next = start + 1, last = next;
  while (next < end) {
    ++tWork;
    if (st.isEmpty(next)) {
      ++next;
      continue;
    }
    if (st.sCount[next] - st.blkIndent >= 4) {
      ++next;
      last = next;
      continue;
    }
    break;
  }
  st.line = last;
  *out = Node::element(QStringLiteral("pre"),
                       Nodes{Node::element(QStringLiteral("code"),
                                           Nodes{Node::makeText(st.getLines(start, last, 4 + st.blkIndent, false) +
                                                                QLatin1Char('\n'))})});
  return true;
}

// Backslash escapes and entities of an info string resolved by the inline
// parser, everything else kept literal.
QString decodeInfo(const QString& info) {
  if (!info.contains(QLatin1Char('\\')) && !info.contains(QLatin1Char('&'))) return info;
  QString escaped;
  for (qsizetype i = 0; i < info.size(); ++i) {
    const ushort c = info[i].unicode();
    const bool punct = c < 0x80 && std::ispunct(c);
    if (c == '\\' && i + 1 < info.size() && info[i + 1].unicode() < 0x80 && std::ispunct(info[i + 1].unicode())) {
      escaped += info.mid(i, 2);
      ++i;
    } else if (punct && c != '&' && c != '#' && c != ';') {
      escaped += QLatin1Char('\\');
      escaped += info[i];
    } else {
      escaped += info[i];
    }
  }
  InlineEnv env;
  env.encodeHtml = false;
  QString out;
  for (const NodePtr& n : parseInlines(escaped, env)) out += n->textContent();
  return out;
}

bool ruleFence(State& st, int start, int end, bool silent, NodePtr* out) {
  int pos = st.bMarks[start] + st.tShift[start];
  int max = st.eMarks[start];
  if (st.sCount[start] - st.blkIndent >= 4) return false;
  if (pos + 3 > max) return false;
  const ushort marker = st.s[pos];
  if (marker != '~' && marker != '`') return false;
  int mem = pos;
  pos = st.skipChars(pos, marker);
  int len = pos - mem;
  if (len < 3) return false;
  const QStringView params = st.view(pos, max);
  if (marker == '`' && params.contains(QLatin1Char('`'))) return false;
  if (silent) return true;
  int next = start;
  bool haveEnd = false;
  for (;;) {
    ++tWork;
    ++next;
    if (next >= end) break;
    pos = mem = st.bMarks[next] + st.tShift[next];
    max = st.eMarks[next];
    if (pos < max && st.sCount[next] < st.blkIndent) break;
    if (st.s[pos] != marker) continue;
    if (st.sCount[next] - st.blkIndent >= 4) continue;
    pos = st.skipChars(pos, marker);
    if (pos - mem < len) continue;
    pos = st.skipSpaces(pos);
    if (pos < max) continue;
    haveEnd = true;
    break;
  }
  const int indent = st.sCount[start];
  st.line = next + (haveEnd ? 1 : 0);
  if (!haveEnd) st.openFenceEndedAt = st.line;
  auto code = Node::element(QStringLiteral("code"), Nodes{Node::makeText(st.getLines(start + 1, next, indent, true))});
  const QString info = decodeInfo(trimBlank(params));
  if (!info.isEmpty()) {
    qsizetype w = 0;
    while (w < info.size() && !isSp(info[w].unicode())) ++w;
    code->setAttribute(QStringLiteral("class"), QStringLiteral("language-") + info.left(w));
    code->setAttribute(QStringLiteral("info"), info);
  }
  *out = Node::element(QStringLiteral("pre"), Nodes{code});
  return true;
}

bool ruleHr(State& st, int start, int, bool silent, NodePtr* out) {
  const int max = st.eMarks[start];
  if (st.sCount[start] - st.blkIndent >= 4) return false;
  int pos = st.bMarks[start] + st.tShift[start];
  const ushort marker = st.s[pos++];
  if (marker != '*' && marker != '-' && marker != '_') return false;
  int cnt = 1;
  while (pos < max) {
    const ushort ch = st.s[pos++];
    if (ch != marker && !isSp(ch)) return false;
    if (ch == marker) ++cnt;
  }
  if (cnt < 3) return false;
  if (silent) return true;
  st.line = start + 1;
  *out = Node::empty(QStringLiteral("hr"));
  return true;
}

bool ruleBlockquote(State& st, int start, int end, bool silent, NodePtr* out) {
  int pos = st.bMarks[start] + st.tShift[start];
  int max = st.eMarks[start];
  const int oldLineMax = st.lineMax;
  if (st.sCount[start] - st.blkIndent >= 4) return false;
  if (st.s[pos] != '>') return false;
  if (st.level >= kMaxBlockNesting) return false;
  if (silent) return true;

  std::vector<int> oldBMarks, oldBSCount, oldSCount, oldTShift;
  const Alt oldParent = st.parentType;
  st.parentType = Alt::blockquote;
  bool lastLineEmpty = false;
  int next;
  const auto save = [&](int l) {
    oldBMarks.push_back(st.bMarks[l]);
    oldBSCount.push_back(st.bsCount[l]);
    oldTShift.push_back(st.tShift[l]);
    oldSCount.push_back(st.sCount[l]);
  };
  for (next = start; next < end; ++next) {
    ++tWork;
    const bool outdented = st.sCount[next] < st.blkIndent;
    pos = st.bMarks[next] + st.tShift[next];
    max = st.eMarks[next];
    if (pos >= max) break;
    // Four columns in, a ">" is text (lazy or code), not this quote's marker.
    if (st.s[pos++] == '>' && !outdented && st.sCount[next] - st.blkIndent < 4) {
      int initial = st.sCount[next] + 1;
      bool spaceAfter = false, adjustTab = false;
      if (st.s[pos] == 0x20) {
        ++pos;
        ++initial;
        spaceAfter = true;
      } else if (st.s[pos] == 0x09) {
        spaceAfter = true;
        if ((st.bsCount[next] + initial) % 4 == 3) {
          ++pos;
          ++initial;
        } else {
          adjustTab = true;
        }
      }
      int offset = initial;
      save(next);
      st.bMarks[next] = pos;
      while (pos < max) {
        const ushort ch = st.s[pos];
        if (!isSp(ch)) break;
        if (ch == 0x09)
          offset += 4 - (offset + st.bsCount[next] + (adjustTab ? 1 : 0)) % 4;
        else
          ++offset;
        ++pos;
      }
      lastLineEmpty = pos >= max;
      st.bsCount[next] = st.sCount[next] + 1 + (spaceAfter ? 1 : 0);
      st.sCount[next] = offset - initial;
      st.tShift[next] = pos - st.bMarks[next];
      continue;
    }
    if (lastLineEmpty) break;
    // A line an outer quote already took as a lazy continuation is one here too.
    if (st.sCount[next] >= 0 && terminates(st, Alt::blockquote, next, end)) {
      st.lineMax = next;
      if (st.blkIndent != 0) {
        save(next);
        st.sCount[next] -= st.blkIndent;
      }
      break;
    }
    save(next);
    st.sCount[next] = -1;  // a lazy paragraph continuation
  }
  const int oldIndent = st.blkIndent;
  st.blkIndent = 0;
  auto quote = Node::element(QStringLiteral("blockquote"));
  Nodes* oldOut = st.out;
  st.out = &*quote->children;
  ++st.level;
  tokenizeRange(st, start, next);
  --st.level;
  st.out = oldOut;
  st.lineMax = oldLineMax;
  st.parentType = oldParent;
  for (std::size_t i = 0; i < oldTShift.size(); ++i) {
    st.bMarks[start + i] = oldBMarks[i];
    st.tShift[start + i] = oldTShift[i];
    st.sCount[start + i] = oldSCount[i];
    st.bsCount[start + i] = oldBSCount[i];
  }
  st.blkIndent = oldIndent;
  *out = quote;
  return true;
}

int skipBulletMarker(const State& st, int l) {
  const int max = st.eMarks[l];
  int pos = st.bMarks[l] + st.tShift[l];
  const ushort marker = st.s[pos++];
  if (marker != '*' && marker != '-' && marker != '+') return -1;
  if (pos < max && !isSp(st.s[pos])) return -1;
  return pos;
}

int skipOrderedMarker(const State& st, int l) {
  const int start = st.bMarks[l] + st.tShift[l];
  const int max = st.eMarks[l];
  int pos = start;
  if (pos + 1 >= max) return -1;
  ushort ch = st.s[pos++];
  if (ch < '0' || ch > '9') return -1;
  for (;;) {
    if (pos >= max) return -1;
    ch = st.s[pos++];
    if (ch >= '0' && ch <= '9') {
      if (pos - start >= 10) return -1;
      continue;
    }
    if (ch == ')' || ch == '.') break;
    return -1;
  }
  if (pos < max && !isSp(st.s[pos])) return -1;
  return pos;
}

// Whether the block ends in a thematic break, directly or in its last list item.
bool endsWithBreak(const NodePtr& node) {
  const Node* n = node.get();
  while (n && n->isElement() &&
         (n->tag == QStringLiteral("ul") || n->tag == QStringLiteral("ol") || n->tag == QStringLiteral("li")) &&
         n->children && !n->children->empty())
    n = n->children->back().get();
  return n && n->isElement() && n->tag == QStringLiteral("hr");
}

// "[ ]", "[x]" or "[X]" and a blank at the start of an item's first paragraph.
// The item's first line begins with a check box and a blank.
bool taskLine(const State& st, int pos, int max) {
  if (pos + 3 >= max) return false;
  const ushort box = st.s[pos + 1];
  return st.s[pos] == '[' && (box == ' ' || box == 'x' || box == 'X') && st.s[pos + 2] == ']' && isSp(st.s[pos + 3]);
}

// The box moves from the start of the item's first paragraph (or of the
// setext heading it became) into an "input".
void markTask(const NodePtr& item) {
  if (!item->children || item->children->empty()) return;
  const NodePtr& first = item->children->front();
  if (!first->isElement() || !first->children || first->children->empty()) return;
  if (first->tag != QStringLiteral("p") && first->tag != QStringLiteral("h1") && first->tag != QStringLiteral("h2"))
    return;
  const NodePtr& text = first->children->front();
  if (text->kind != Node::Kind::unparsed) return;
  const QString& t = text->text;
  if (t.size() < 3 || t[0] != QLatin1Char('[') || t[2] != QLatin1Char(']')) return;
  const QChar box = t[1];
  if (box != QLatin1Char(' ') && box != QLatin1Char('x') && box != QLatin1Char('X')) return;
  if (t.size() > 3 && !isSp(t[3].unicode()) && t[3] != QLatin1Char('\n')) return;
  qsizetype from = 3;
  while (from < t.size() && isSp(t[from].unicode())) ++from;
  text->text = t.mid(from);
  auto input = Node::empty(QStringLiteral("input"));
  input->setAttribute(QStringLiteral("type"), QStringLiteral("checkbox"));
  input->setAttribute(QStringLiteral("disabled"), QString());
  if (box != QLatin1Char(' ')) input->setAttribute(QStringLiteral("checked"), QString());
  item->setAttribute(QStringLiteral("class"), QStringLiteral("task-list-item"));
  item->children->insert(item->children->begin(), input);
}

// kind: 0 both, 1 bullet only, 2 ordered only.
bool listRule(State& st, int start, int end, bool silent, NodePtr* out, int kind, bool tasks) {
  int next = start;
  bool tight = true;
  if (st.sCount[next] - st.blkIndent >= 4) return false;
  if (st.listIndent >= 0 && st.sCount[next] - st.listIndent >= 4 && st.sCount[next] < st.blkIndent) return false;
  if (st.level >= kMaxBlockNesting) return false;
  // "* * *" is a thematic break, not a list.
  if (ruleHr(st, next, end, true, nullptr)) return false;
  bool terminatingParagraph = false;
  if (silent && st.inParagraph && st.sCount[next] >= st.blkIndent) terminatingParagraph = true;

  bool ordered = false;
  long long markerValue = 1;
  int posAfter;
  int markStart = 0;
  if ((posAfter = skipOrderedMarker(st, next)) >= 0) {
    if (kind == 1) return false;
    ordered = true;
    markStart = st.bMarks[next] + st.tShift[next];
    markerValue = st.view(markStart, posAfter - 1).toLongLong();
    if (terminatingParagraph && markerValue != 1) return false;
  } else if ((posAfter = skipBulletMarker(st, next)) >= 0) {
    if (kind == 2) return false;
  } else {
    return false;
  }
  if (terminatingParagraph && st.skipSpaces(posAfter) >= st.eMarks[next]) return false;
  if (silent) return true;

  const ushort markerChar = st.s[posAfter - 1];
  auto list = Node::element(ordered ? QStringLiteral("ol") : QStringLiteral("ul"));
  if (ordered && markerValue != 1) list->setAttribute(QStringLiteral("start"), QString::number(markerValue));
  bool prevEmptyEnd = false;
  const Alt oldParent = st.parentType;
  st.parentType = Alt::list;
  Nodes* oldOut = st.out;
  while (next < end) {
    ++tWork;
    int pos = posAfter;
    const int max = st.eMarks[next];
    const int initial = st.sCount[next] + posAfter - (st.bMarks[next] + st.tShift[next]);
    int offset = initial;
    while (pos < max) {
      const ushort ch = st.s[pos];
      if (ch == 0x09)
        offset += 4 - (offset + st.bsCount[next]) % 4;
      else if (ch == 0x20)
        ++offset;
      else
        break;
      ++pos;
    }
    const int contentStart = pos;
    int indentAfter = contentStart >= max ? 1 : offset - initial;
    if (indentAfter > 4) indentAfter = 1;
    const int indent = initial + indentAfter;

    const bool task = tasks && taskLine(st, contentStart, max);
    auto item = Node::element(QStringLiteral("li"));
    const bool oldTight = st.tight;
    const int oldTShift = st.tShift[next];
    const int oldSCount = st.sCount[next];
    const int oldListIndent = st.listIndent;
    st.listIndent = st.blkIndent;
    st.blkIndent = indent;
    st.tight = true;
    st.tShift[next] = contentStart - st.bMarks[next];
    st.sCount[next] = offset;
    st.out = &*item->children;
    ++st.level;
    if (contentStart >= max && st.isEmpty(next + 1)) {
      st.line = std::min(next + 2, end);
    } else {
      st.line = next;
      tokenizeRange(st, next, end);
    }
    --st.level;
    st.out = oldOut;
    if (!st.tight || prevEmptyEnd) tight = false;
    // Blank lines an unclosed fence took are its content, not a gap between items.
    prevEmptyEnd = (st.line - next) > 1 && st.isEmpty(st.line - 1) && !endsWithBreak(item) &&
                   st.openFenceEndedAt != st.line;
    st.blkIndent = st.listIndent;
    st.listIndent = oldListIndent;
    st.tShift[next] = oldTShift;
    st.sCount[next] = oldSCount;
    st.tight = oldTight;
    if (task) markTask(item);
    list->children->push_back(item);

    next = st.line;
    if (next >= end) break;
    if (st.sCount[next] < st.blkIndent) break;
    if (st.sCount[next] - st.blkIndent >= 4) break;
    if (terminates(st, Alt::list, next, end)) break;
    if (ordered) {
      posAfter = skipOrderedMarker(st, next);
      if (posAfter < 0) break;
    } else {
      posAfter = skipBulletMarker(st, next);
      if (posAfter < 0) break;
    }
    if (markerChar != st.s[posAfter - 1]) break;
  }
  st.line = next;
  st.parentType = oldParent;
  if (tight) {
    // Tight: an item's paragraphs give way to their inline content.
    for (const NodePtr& item : *list->children) {
      Nodes flat;
      flat.reserve(item->children->size());
      for (NodePtr& c : *item->children) {
        if (c->isElement() && c->tag == u"p" && c->children) {
          const bool own = c.use_count() == 1;  // a paragraph no one else holds gives its nodes away
          for (NodePtr& g : *c->children) flat.push_back(own ? std::move(g) : g);
        } else {
          flat.push_back(std::move(c));
        }
      }
      *item->children = std::move(flat);
    }
  }
  *out = list;
  return true;
}

bool ruleList(State& st, int start, int end, bool silent, NodePtr* out) {
  return listRule(st, start, end, silent, out, 0, false);
}

bool ruleHeading(State& st, int start, int, bool silent, NodePtr* out) {
  int pos = st.bMarks[start] + st.tShift[start];
  int max = st.eMarks[start];
  if (st.sCount[start] - st.blkIndent >= 4) return false;
  ushort ch = st.s[pos];
  if (ch != '#' || pos >= max) return false;
  int level = 1;
  ch = st.s[++pos];
  while (ch == '#' && pos < max && level <= 6) {
    ++level;
    ch = st.s[++pos];
  }
  if (level > 6 || (pos < max && !isSp(ch))) return false;
  if (silent) return true;
  max = st.skipSpacesBack(max, pos);
  const int tmp = st.skipCharsBack(max, '#', pos);
  if (tmp > pos && isSp(st.s[tmp - 1])) max = tmp;
  st.line = start + 1;
  *out = Node::element(QStringLiteral("h") + QString::number(level),
                       Nodes{Node::makeUnparsed(trimBlank(st.view(pos, max)))});
  return true;
}

// ---- HTML blocks -------------------------------------------------------------------

const QStringList& blockTagNames() {
  static const QStringList names = QStringLiteral(
      "address article aside base basefont blockquote body caption center col colgroup dd details dialog dir div "
      "dl dt fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 h6 head header hr html iframe "
      "legend li link main menu menuitem nav noframes ol optgroup option p param search section summary table "
      "tbody td tfoot th thead title tr track ul")
                                       .split(QLatin1Char(' '));
  return names;
}

bool isAsciiAlpha(ushort c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(ushort c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
bool isHtmlSpace(ushort c) { return c == ' ' || c == '\t' || c == '\n' || c == 0x0B || c == '\f' || c == '\r'; }

// A complete open or closing tag at the start of `t`, followed only by blanks.
bool completeTagLine(QStringView t) {
  qsizetype i = 1;
  const qsizetype n = t.size();
  const auto at = [&](qsizetype k) -> ushort { return k < n ? t[k].unicode() : 0; };
  bool closing = false;
  if (at(i) == '/') {
    closing = true;
    ++i;
  }
  if (!isAsciiAlpha(at(i))) return false;
  while (isAsciiAlnum(at(i)) || at(i) == '-') ++i;
  if (closing) {
    while (isHtmlSpace(at(i))) ++i;
    if (at(i) != '>') return false;
    ++i;
  } else {
    for (;;) {
      const qsizetype ws = i;
      while (isHtmlSpace(at(i))) ++i;
      const ushort c = at(i);
      if (c == '/' && at(i + 1) == '>') {
        i += 2;
        break;
      }
      if (c == '>') {
        ++i;
        break;
      }
      if (i == ws) return false;  // attributes need white space before them
      if (!(isAsciiAlpha(c) || c == '_' || c == ':')) return false;
      ++i;
      while (isAsciiAlnum(at(i)) || at(i) == '_' || at(i) == '.' || at(i) == ':' || at(i) == '-') ++i;
      qsizetype j = i;
      while (isHtmlSpace(at(j))) ++j;
      if (at(j) != '=') continue;
      ++j;
      while (isHtmlSpace(at(j))) ++j;
      const ushort q = at(j);
      if (q == '"' || q == '\'') {
        ++j;
        while (j < n && at(j) != q) ++j;
        if (j >= n) return false;
        i = j + 1;
      } else {
        const qsizetype v = j;
        while (j < n) {
          const ushort u = at(j);
          if (u <= 0x20 || u == '"' || u == '\'' || u == '=' || u == '<' || u == '>' || u == '`') break;
          ++j;
        }
        if (j == v) return false;
        i = j;
      }
    }
  }
  while (i < n && isSp(at(i))) ++i;
  return i >= n;
}

// The kind (1..7) of HTML block `t` starts, 0 for none.
int htmlBlockKind(QStringView t) {
  if (t.size() < 2 || t[0] != QLatin1Char('<')) return 0;
  static const char* kind1[] = {"script", "pre", "style", "textarea"};
  for (const char* name : kind1) {
    const auto len = static_cast<qsizetype>(std::strlen(name));
    if (t.size() >= len + 1 && t.mid(1, len).compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
      const ushort after = t.size() > len + 1 ? t[len + 1].unicode() : 0;
      if (after == 0 || after == '>' || isSp(after)) return 1;
    }
  }
  if (t.startsWith(QLatin1String("<!--"))) return 2;
  if (t.startsWith(QLatin1String("<?"))) return 3;
  if (t.size() >= 3 && t[1] == QLatin1Char('!') && isAsciiAlpha(t[2].unicode())) return 4;
  if (t.startsWith(QLatin1String("<![CDATA["))) return 5;
  {
    qsizetype i = 1;
    if (i < t.size() && t[i] == QLatin1Char('/')) ++i;
    qsizetype j = i;
    while (j < t.size() && isAsciiAlnum(t[j].unicode())) ++j;
    if (j > i && j - i <= 10) {
      const ushort after = j < t.size() ? t[j].unicode() : 0;
      const bool ends = after == 0 || isSp(after) || after == '>' ||
                        (after == '/' && j + 1 < t.size() && t[j + 1] == QLatin1Char('>'));
      if (ends) {
        const QString name = t.mid(i, j - i).toString().toLower();
        if (blockTagNames().contains(name)) return 6;
      }
    }
  }
  if (completeTagLine(t)) return 7;
  return 0;
}

bool htmlBlockEnds(int kind, QStringView t) {
  switch (kind) {
    case 1:
      return t.contains(QLatin1String("</script>"), Qt::CaseInsensitive) ||
             t.contains(QLatin1String("</pre>"), Qt::CaseInsensitive) ||
             t.contains(QLatin1String("</style>"), Qt::CaseInsensitive) ||
             t.contains(QLatin1String("</textarea>"), Qt::CaseInsensitive);
    case 2: return t.contains(QLatin1String("-->"));
    case 3: return t.contains(QLatin1String("?>"));
    case 4: return t.contains(QLatin1Char('>'));
    case 5: return t.contains(QLatin1String("]]>"));
    default: return t.isEmpty();
  }
}

bool ruleHtmlBlock(State& st, int start, int end, bool silent, NodePtr* out) {
  int pos = st.bMarks[start] + st.tShift[start];
  int max = st.eMarks[start];
  if (st.sCount[start] - st.blkIndent >= 4) return false;
  if (st.s[pos] != '<') return false;
  QStringView lineText = st.view(pos, max);
  const int kind = htmlBlockKind(lineText);
  if (kind == 0) return false;
  // A complete tag alone on its line cannot end a paragraph, but ends a table.
  if (silent) return kind != 7 || st.ending == Alt::table;
  int next = start + 1;
  // The end condition may hold on the opening line itself (after its start).
  if (kind == 6 || kind == 7 || !htmlBlockEnds(kind, lineText.mid(kind == 2 ? 2 : 1))) {
    for (; next < end; ++next) {
      ++tWork;
      if (st.sCount[next] < st.blkIndent) break;
      pos = st.bMarks[next] + st.tShift[next];
      max = st.eMarks[next];
      lineText = st.view(pos, max);
      if (htmlBlockEnds(kind, lineText)) {
        if (!lineText.isEmpty()) ++next;
        break;
      }
    }
  }
  st.line = next;
  *out = Node::makeHtml(st.getLines(start, next, st.blkIndent, true));
  return true;
}

// ---- Paragraphs, setext headings, link reference definitions -----------------------

bool ruleParagraph(State& st, int start, int end, bool silent, NodePtr* out) {
  if (silent) return false;
  const bool oldInPara = st.inParagraph;
  int level = 0;
  int next = start + 1;
  for (; next < end && !st.isEmpty(next); ++next) {
    ++tWork;
    if (st.sCount[next] - st.blkIndent > 3) continue;
    // Outdented below a list item's content, the line is measured from the
    // list's own column: four columns in it would be code there, which cannot
    // interrupt a paragraph, so it stays lazy text of the item.
    if (st.listIndent >= 0 && st.sCount[next] < st.blkIndent && st.sCount[next] - st.listIndent > 3) continue;
    if (st.sCount[next] >= st.blkIndent) {
      int pos = st.bMarks[next] + st.tShift[next];
      const int max = st.eMarks[next];
      const ushort marker = st.s[pos];
      if (pos < max && (marker == '-' || marker == '=')) {
        pos = st.skipChars(pos, marker);
        pos = st.skipSpaces(pos);
        if (pos >= max) {
          level = marker == '=' ? 1 : 2;
          break;
        }
      }
    }
    if (st.sCount[next] < 0) continue;
    if (terminates(st, Alt::paragraph, next, end)) {
      st.paragraphEndedAt = next;
      break;
    }
  }
  st.inParagraph = oldInPara;

  QString text = st.paragraphText(start, next);
  if (text.startsWith(QLatin1Char('['))) {
    qsizetype consumed = parseLinkReferenceDefinitions(text, st.result->references);
    if (consumed > 0) {
      while (consumed < text.size() && isSp(text[consumed].unicode())) ++consumed;
      if (consumed < text.size() && text[consumed] == QLatin1Char('\n')) ++consumed;
      if (consumed >= text.size()) {
        // Definitions only; an underline below them begins a block of its own.
        st.line = next;
        return true;
      }
      text = text.mid(consumed);
    }
  }
  if (level) {
    st.line = next + 1;
    *out = Node::element(QStringLiteral("h") + QString::number(level), Nodes{Node::makeUnparsed(text)});
  } else {
    st.line = next;
    *out = Node::element(QStringLiteral("p"), Nodes{Node::makeUnparsed(text)});
  }
  return true;
}

// ---- Tables ------------------------------------------------------------------------

// Cells of a table row: split at pipes not escaped by a backslash, outer pipes
// dropped, cells trimmed, "\|" unescaped.
QStringList splitRow(QStringView row) {
  QStringList cells;
  qsizetype a = 0, b = row.size();
  while (a < b && isSp(row[a].unicode())) ++a;
  while (b > a && isSp(row[b - 1].unicode())) --b;
  if (a < b && row[a] == QLatin1Char('|')) ++a;
  bool trailingPipe = false;
  if (b > a && row[b - 1] == QLatin1Char('|')) {
    qsizetype bs = 0;
    for (qsizetype k = b - 2; k >= a && row[k] == QLatin1Char('\\'); --k) ++bs;
    if (bs % 2 == 0) {
      --b;
      trailingPipe = true;
    }
  }
  (void)trailingPipe;
  // A cell without an escaped pipe is taken as it stands.
  QString cell;
  bool escaped = false;
  qsizetype from = a;
  const auto endCell = [&](qsizetype to) {
    if (escaped) {
      cell += row.mid(from, to - from);
      cells.push_back(trimBlank(cell));
      cell.clear();
      escaped = false;
    } else {
      cells.push_back(trimBlank(row.mid(from, to - from)));
    }
  };
  for (qsizetype i = a; i < b; ++i) {
    const QChar c = row[i];
    if (c == QLatin1Char('\\') && i + 1 < b && row[i + 1] == QLatin1Char('|')) {
      cell += row.mid(from, i - from);
      cell += QLatin1Char('|');
      escaped = true;
      ++i;
      from = i + 1;
    } else if (c == QLatin1Char('|')) {
      endCell(i);
      from = i + 1;
    }
  }
  endCell(b);
  return cells;
}

// The alignments of a delimiter row ("" for none), or none when it is not one.
std::optional<QStringList> delimiterRow(QStringView row) {
  bool pipe = false;
  for (QChar c : row)
    if (c == QLatin1Char('|')) pipe = true;
  QStringList aligns;
  for (const QString& cell : splitRow(row)) {
    if (cell.isEmpty()) return std::nullopt;
    qsizetype i = 0, n = cell.size();
    const bool left = cell[0] == QLatin1Char(':');
    if (left) ++i;
    const bool right = n > i && cell[n - 1] == QLatin1Char(':');
    if (right) --n;
    if (i >= n) return std::nullopt;
    for (qsizetype k = i; k < n; ++k)
      if (cell[k] != QLatin1Char('-')) return std::nullopt;
    aligns.push_back(left && right ? QStringLiteral("center") : left ? QStringLiteral("left")
                                                             : right ? QStringLiteral("right")
                                                                     : QString());
  }
  if (!pipe && aligns.size() < 2) {
    // A lone "---" (or ":--") row is a setext underline or a break, not a table.
    return std::nullopt;
  }
  return aligns;
}

// Whether a block other than a paragraph begins at `line`: as a paragraph's
// interruption when `interrupting`, else as a fresh start.
bool otherBlockStarts(State& st, int line, int end, bool interrupting) {
  if (st.sCount[line] - st.blkIndent >= 4) return false;
  const bool oldInPara = st.inParagraph;
  st.inParagraph = interrupting;
  bool hit = ruleFence(st, line, end, true, nullptr) || ruleBlockquote(st, line, end, true, nullptr) ||
             ruleHr(st, line, end, true, nullptr) || ruleList(st, line, end, true, nullptr) ||
             ruleHeading(st, line, end, true, nullptr);
  st.inParagraph = oldInPara;
  if (!hit) {
    const int pos = st.bMarks[line] + st.tShift[line];
    if (st.s[pos] == '<') {
      const int kind = htmlBlockKind(st.view(pos, st.eMarks[line]));
      hit = kind != 0 && (!interrupting || kind != 7);
    }
  }
  return hit;
}

bool ruleTable(State& st, int start, int end, bool silent, NodePtr* out) {
  if (start + 2 > end) return false;
  // Inside a table a delimiter-like line is one more row.
  if (silent && st.parentType == Alt::table) return false;
  // A table never begins on a lazy line of a quote or an item.
  if (silent && (st.ending == Alt::blockquote || st.ending == Alt::list)) return false;
  const int next = start + 1;
  if (st.sCount[start] - st.blkIndent >= 4) return false;
  if (st.sCount[next] < st.blkIndent || st.sCount[next] - st.blkIndent >= 4) return false;
  const int dpos = st.bMarks[next] + st.tShift[next];
  if (dpos >= st.eMarks[next]) return false;
  const ushort first = st.s[dpos];
  if (first != '|' && first != '-' && first != ':') return false;
  const QStringView headLine = st.view(st.bMarks[start] + st.tShift[start], st.eMarks[start]);
  if (headLine.isEmpty()) return false;
  const auto aligns = delimiterRow(st.view(dpos, st.eMarks[next]));
  if (!aligns) return false;
  const QStringList head = splitRow(headLine);
  if (head.size() != aligns->size()) return false;
  // The header row is a paragraph's line: a line that begins a heading, a
  // quote, a list, a fence or HTML is that block instead.
  const bool interrupting = st.ending == Alt::paragraph || st.paragraphEndedAt == start;
  if (otherBlockStarts(st, start, end, interrupting)) return false;
  if (silent) return true;

  const auto cellsOf = [&](const QStringList& cells, const QString& tag, int width, long long* padded) {
    auto tr = Node::element(QStringLiteral("tr"));
    tr->children->reserve(width);
    for (int c = 0; c < width; ++c) {
      auto cell = Node::element(tag);
      if (!(*aligns)[c].isEmpty()) cell->setAttribute(QStringLiteral("align"), (*aligns)[c]);
      if (c < cells.size()) {
        if (!cells[c].isEmpty()) cell->children->push_back(Node::makeUnparsed(cells[c]));
      } else if (padded) {
        ++*padded;
      }
      tr->children->push_back(cell);
    }
    return tr;
  };
  const int width = static_cast<int>(aligns->size());
  auto table = Node::element(QStringLiteral("table"));
  auto thead = Node::element(QStringLiteral("thead"), Nodes{cellsOf(head, QStringLiteral("th"), width, nullptr)});
  table->children->push_back(thead);
  NodePtr tbody;
  long long padded = 0, seen = 0;
  const Alt oldParent = st.parentType;
  int l = start + 2;
  for (; l < end; ++l) {
    ++tWork;
    if (st.isEmpty(l)) break;
    if (st.sCount[l] < st.blkIndent) break;
    // Indented code and any other block's start end the table.
    if (st.sCount[l] - st.blkIndent >= 4 || terminates(st, Alt::table, l, end)) break;
    const QStringView row = st.view(st.bMarks[l] + st.tShift[l], st.eMarks[l]);
    const QStringList cells = splitRow(row);
    seen += row.size() + 1;
    // Cells made up for short rows stay in proportion to the text read.
    if (padded + std::max<qsizetype>(0, width - cells.size()) > std::max<long long>(seen * 4, 4096)) break;
    if (!tbody) tbody = Node::element(QStringLiteral("tbody"));
    tbody->children->push_back(cellsOf(cells, QStringLiteral("td"), width, &padded));
  }
  st.parentType = oldParent;
  if (tbody) table->children->push_back(tbody);
  st.line = l;
  *out = table;
  return true;
}

// ---- Footnote definitions ----------------------------------------------------------

// The label of "[^label]:" at `pos` and the position after the colon, or -1.
int footnoteStart(const State& st, int pos, int max, QString* label) {
  if (pos + 4 > max || st.s[pos] != '[' || st.s[pos + 1] != '^') return -1;
  int i = pos + 2;
  while (i < max) {
    const ushort c = st.s[i];
    if (c == ']' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0) break;
    ++i;
    if (i - pos > 1000) return -1;
  }
  if (i == pos + 2 || i + 1 >= max + 1 || st.s[i] != ']' || st.s[i + 1] != ':') return -1;
  if (label) *label = st.view(pos + 2, i).toString();
  return i + 2;
}

bool ruleFootnote(State& st, int start, int end, bool silent, NodePtr* out) {
  if (st.sCount[start] - st.blkIndent >= 4) return false;
  if (st.level >= kMaxBlockNesting) return false;
  QString label;
  const int after = footnoteStart(st, st.bMarks[start] + st.tShift[start], st.eMarks[start], &label);
  if (after < 0) return false;
  if (silent) return true;
  int pos = after;
  const int max = st.eMarks[start];
  while (pos < max && isSp(st.s[pos])) ++pos;
  auto def = Node::element(block::kFootnoteDefinitionTag);
  def->footnoteLabel = normalizeLabel(label);
  def->setAttribute(QStringLiteral("label"), label);
  const int oldTShift = st.tShift[start];
  const int oldSCount = st.sCount[start];
  const int oldIndent = st.blkIndent;
  const bool oldTight = st.tight;
  const int oldListIndent = st.listIndent;
  st.listIndent = -1;
  st.tShift[start] = pos - st.bMarks[start];
  st.blkIndent = oldIndent + 4;
  st.sCount[start] = st.blkIndent;
  Nodes* oldOut = st.out;
  st.out = &*def->children;
  ++st.level;
  st.line = start;
  tokenizeRange(st, start, end);
  if (st.line <= start) st.line = start + 1;
  --st.level;
  st.out = oldOut;
  st.blkIndent = oldIndent;
  st.listIndent = oldListIndent;
  st.tShift[start] = oldTShift;
  st.sCount[start] = oldSCount;
  st.tight = oldTight;
  st.result->footnotes.insert(def->footnoteLabel);
  *out = def;
  return true;
}

// ---- The rule loop -----------------------------------------------------------------


bool tokenizeRange(State& st, int start, int end) {
  int line = start;
  bool hasEmptyLines = false;
  bool afterBreak = false;
  while (line < end) {
    st.line = line = st.skipEmptyLines(line);
    if (line >= end) break;
    if (st.sCount[line] < st.blkIndent) break;
    const int prev = st.line;
    bool ok = false;
    for (const Rule& r : *st.rules) {
      ++tWork;
      NodePtr node;
      st.line = line;
      if (r.syntax) {
        Cursor c(st, line, end);
        if (!r.syntax->canParse(c)) continue;
        node = r.syntax->parse(c);
        if (!node && c.line == line) continue;
        st.line = std::max(c.line, line + 1);
      } else {
        if (!r.fn(st, line, end, false, &node)) continue;
      }
      if (st.line <= prev) st.line = prev + 1;
      if (node) st.out->push_back(node);
      afterBreak = node && endsWithBreak(node);
      ok = true;
      break;
    }
    if (!ok) st.line = line + 1;
    st.tight = !hasEmptyLines;
    if (st.isEmpty(st.line - 1) && !afterBreak) hasEmptyLines = true;
    line = st.line;
    if (line < end && st.isEmpty(line)) {
      // As the reference parser does, a blank line after a thematic break
      // does not loosen the list around it.
      if (!afterBreak) hasEmptyLines = true;
      ++line;
      st.line = line;
    }
  }
  return true;
}

// The built-in block rules in their order of trial.
struct Builtin {
  RuleFn fn;
  bool para, quote, list;
};
const Builtin kBuiltins[] = {
    {ruleCode, false, false, false},       {ruleFence, true, true, true},
    {ruleBlockquote, true, true, true},    {ruleHr, true, true, true},
    {ruleList, true, true, false},         {ruleHtmlBlock, true, true, false},
    {ruleHeading, true, true, false},      {ruleParagraph, false, false, false},
};

// The rule a built-in syntax object stands for.
struct Internal {
  RuleFn fn;
  bool para, quote, list;
};

bool ruleBulletTasks(State& st, int s, int e, bool silent, NodePtr* out) {
  return listRule(st, s, e, silent, out, 1, true);
}
bool ruleOrderedTasks(State& st, int s, int e, bool silent, NodePtr* out) {
  return listRule(st, s, e, silent, out, 2, true);
}

std::optional<Internal> internalOf(const BlockSyntax* syntax) {
  if (typeid(*syntax) == typeid(TaskListSyntax)) {
    const bool ordered = syntax->name() == QStringLiteral("ordered-task-list");
    return Internal{ordered ? ruleOrderedTasks : ruleBulletTasks, true, true, false};
  }
  if (typeid(*syntax) == typeid(FencedCodeSyntax)) return Internal{ruleFence, true, true, true};
  if (typeid(*syntax) == typeid(TableSyntax)) return Internal{ruleTable, true, false, false};
  if (typeid(*syntax) == typeid(FootnoteDefinitionSyntax)) return Internal{ruleFootnote, true, true, false};
  return std::nullopt;
}

// The syntax objects drive the rules through the parser's own cursor.
Cursor* ownCursor(const BlockParser& parser) {
  return dynamic_cast<Cursor*>(const_cast<BlockParser*>(&parser));
}

bool syntaxCanParse(const BlockParser& parser, RuleFn fn) {
  Cursor* c = ownCursor(parser);
  if (!c || c->atEnd()) return false;
  const bool oldInPara = c->st.inParagraph;
  c->st.inParagraph = false;
  const bool ok = fn(c->st, c->line, c->end, true, nullptr);
  c->st.inParagraph = oldInPara;
  return ok;
}

bool syntaxCanInterrupt(const BlockParser& parser, RuleFn fn) {
  Cursor* c = ownCursor(parser);
  if (!c || c->atEnd()) return false;
  const bool oldInPara = c->st.inParagraph;
  c->st.inParagraph = true;
  const bool ok = fn(c->st, c->line, c->end, true, nullptr);
  c->st.inParagraph = oldInPara;
  return ok;
}

NodePtr syntaxParse(BlockParser& parser, RuleFn fn) {
  Cursor* c = ownCursor(parser);
  if (!c || c->atEnd()) return nullptr;
  NodePtr node;
  const int oldLine = c->st.line;
  c->st.line = c->line;
  if (!fn(c->st, c->line, c->end, false, &node)) {
    c->st.line = oldLine;
    return nullptr;
  }
  c->line = std::max(c->st.line, c->line + 1);
  return node;
}

}  // namespace

std::uint64_t blockWork() { return tWork; }

bool FencedCodeSyntax::canParse(const BlockParser& p) const { return syntaxCanParse(p, ruleFence); }
NodePtr FencedCodeSyntax::parse(BlockParser& p) { return syntaxParse(p, ruleFence); }
bool FencedCodeSyntax::canInterruptParagraph(const BlockParser& p) const { return syntaxCanInterrupt(p, ruleFence); }

bool TableSyntax::canParse(const BlockParser& p) const { return syntaxCanParse(p, ruleTable); }
NodePtr TableSyntax::parse(BlockParser& p) { return syntaxParse(p, ruleTable); }
bool TableSyntax::canInterruptParagraph(const BlockParser& p) const { return syntaxCanInterrupt(p, ruleTable); }

bool TaskListSyntax::canParse(const BlockParser& p) const {
  return syntaxCanParse(p, _ordered ? ruleOrderedTasks : ruleBulletTasks);
}
NodePtr TaskListSyntax::parse(BlockParser& p) { return syntaxParse(p, _ordered ? ruleOrderedTasks : ruleBulletTasks); }
bool TaskListSyntax::canInterruptParagraph(const BlockParser& p) const {
  return syntaxCanInterrupt(p, _ordered ? ruleOrderedTasks : ruleBulletTasks);
}

bool FootnoteDefinitionSyntax::canParse(const BlockParser& p) const { return syntaxCanParse(p, ruleFootnote); }
NodePtr FootnoteDefinitionSyntax::parse(BlockParser& p) { return syntaxParse(p, ruleFootnote); }
bool FootnoteDefinitionSyntax::canInterruptParagraph(const BlockParser& p) const {
  return syntaxCanInterrupt(p, ruleFootnote);
}

namespace block {

namespace {

// The line marks of `st.src` (NUL already replaced, as CommonMark says), each
// line `length(i, start)` long and followed by "\n", then the block pass.
template <typename Length>
Result run(State& st, int n, Length length, const Document::Options& options) {
  Result result;
  st.s = reinterpret_cast<const ushort*>(st.src.constData());
  for (auto* marks : {&st.bMarks, &st.eMarks, &st.tShift, &st.sCount, &st.bsCount}) marks->reserve(n + 1);
  int start = 0;
  for (int i = 0; i < n; ++i) {
    const int end = start + length(i, start);
    int indent = 0, offset = 0, pos = start;
    while (pos < end && isSp(st.s[pos])) {
      offset += st.s[pos] == 0x09 ? 4 - offset % 4 : 1;
      ++indent;
      ++pos;
    }
    st.bMarks.push_back(start);
    st.eMarks.push_back(end);
    st.tShift.push_back(indent);
    st.sCount.push_back(offset);
    st.bsCount.push_back(0);
    start = end + 1;
  }
  const int size = static_cast<int>(st.src.size());
  st.bMarks.push_back(size);
  st.eMarks.push_back(size);
  st.tShift.push_back(0);
  st.sCount.push_back(0);
  st.bsCount.push_back(0);
  st.lineMax = n;

  std::vector<Rule> rules;
  for (const auto& s : options.blockSyntaxes)
    if (s) rules.push_back(Rule{s.get(), nullptr, true, true, false});
  if (options.extensions)
    for (const auto& s : options.extensions->blockSyntaxes) {
      if (!s) continue;
      if (auto in = internalOf(s.get()))
        rules.push_back(Rule{nullptr, in->fn, in->para, in->quote, in->list});
      else
        rules.push_back(Rule{s.get(), nullptr, true, true, false});
    }
  for (const Builtin& b : kBuiltins) rules.push_back(Rule{nullptr, b.fn, b.para, b.quote, b.list});

  st.rules = &rules;
  st.result = &result;
  st.out = &result.nodes;
  tokenizeRange(st, 0, n);
  return result;
}

}  // namespace

Result parseBlocks(const QStringList& lines, const Document::Options& options) {
  State st;
  qsizetype total = 0;
  for (const QString& l : lines) total += l.size() + 1;
  if (total > INT_MAX / 2) throw ParseError("markdown text too long");
  st.src.reserve(total);
  for (const QString& l : lines) {
    st.src += l;
    st.src += QLatin1Char('\n');
  }
  st.src.replace(QChar(0), QChar(0xFFFD));
  return run(st, static_cast<int>(lines.size()), [&lines](int i, int) { return static_cast<int>(lines[i].size()); },
             options);
}

Result parseSource(QString source, const Document::Options& options) {
  if (source.size() > INT_MAX / 2) throw ParseError("markdown text too long");
  State st;
  st.src = std::move(source);
  st.src.replace(QChar(0), QChar(0xFFFD));
  std::vector<int> ends;
  for (qsizetype at = st.src.indexOf(u'\n'); at >= 0; at = st.src.indexOf(u'\n', at + 1)) ends.push_back(int(at));
  return run(st, static_cast<int>(ends.size()), [&ends](int i, int start) { return ends[i] - start; }, options);
}

}  // namespace block

}  // namespace md
