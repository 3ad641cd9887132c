#include "steps/ansi.h"

#include <QHashFunctions>
#include <QRegularExpression>
#include <algorithm>

#include "core/js_text.h"
#include "core/text_cut.h"

namespace {

const QRegularExpression& escapePattern() {
  static const QRegularExpression re = [] {
    QRegularExpression r(QStringLiteral(
        "\\x1B\\[([0-?]*)[ -/]*([@-~])|\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)?|\\x1B[@-Z\\\\-_]|\\x1B[()][A-Za-z0-9]"));
    r.optimize();
    return r;
  }();
  return re;
}

struct Parser {
  std::optional<int> fg;
  bool bold = false;
  std::vector<AnsiSpan> spans;

  // Text between whole sequences; an escape left in it starts none that ended
  // (a terminal drops an introducer that another ESC or the end cuts off), so
  // it goes, and what the text shows never carries an ESC.
  void addText(QStringView piece) {
    for (qsizetype esc = piece.indexOf(u'\x1B'); esc >= 0; esc = piece.indexOf(u'\x1B')) {
      add(piece.left(esc));
      qsizetype end = esc + 1;
      if (end < piece.size() && piece[end] == u'[') {
        ++end;
        while (end < piece.size() && piece[end] >= u'0' && piece[end] <= u'?') ++end;
        while (end < piece.size() && piece[end] >= u' ' && piece[end] <= u'/') ++end;
      } else if (end < piece.size() && piece[end] >= u'0' && piece[end] <= u'~') {
        ++end;  // a two-character escape such as ESC 7 (save the cursor)
      }
      piece = piece.mid(end);
    }
    add(piece);
  }

  void add(QStringView piece) {
    if (piece.isEmpty()) return;
    if (!spans.empty() && spans.back().fg == fg && spans.back().bold == bold) {
      spans.back().text += piece;
      return;
    }
    spans.push_back({piece.toString(), fg, bold});
  }

  // One code as a whole number; what does not parse counts as 0.
  static int code(QStringView piece) {
    bool ok = false;
    const int n = piece.toInt(&ok);
    return ok ? n : 0;
  }

  void sgr(QStringView params) {
    std::vector<int> codes;
    if (params.isEmpty()) {
      codes.push_back(0);
    } else {
      qsizetype start = 0;
      for (qsizetype i = 0; i <= params.size(); ++i) {
        if (i == params.size() || params[i] == u';' || params[i] == u':') {
          codes.push_back(code(params.mid(start, i - start)));
          start = i + 1;
        }
      }
    }
    for (size_t i = 0; i < codes.size(); ++i) {
      const int c = codes[i];
      if (c == 0) {
        fg.reset();
        bold = false;
      } else if (c == 1) {
        bold = true;
      } else if (c == 22) {
        bold = false;
      } else if (c >= 30 && c <= 37) {
        fg = c - 30;
      } else if (c >= 90 && c <= 97) {
        fg = c - 82;
      } else if (c == 39) {
        fg.reset();
      } else if (c == 38 || c == 48) {
        if (c == 38) fg.reset();
        const bool full = i + 1 < codes.size() && codes[i + 1] == 2;
        i += full ? 4 : 2;
      }
    }
  }
};

// A carriage return erases back to the start of its line in the list built so far.
std::vector<AnsiSpan> carriage(std::vector<AnsiSpan> spans) {
  const bool any = std::any_of(spans.begin(), spans.end(),
                               [](const AnsiSpan& s) { return s.text.contains(u'\r'); });
  if (!any) return spans;
  std::vector<AnsiSpan> out;
  for (const AnsiSpan& span : spans) {
    QStringView rest(span.text);
    for (;;) {
      const qsizetype cr = rest.indexOf(u'\r');
      if (cr < 0) {
        if (!rest.isEmpty()) out.push_back({rest.toString(), span.fg, span.bold});
        break;
      }
      if (cr > 0) out.push_back({rest.left(cr).toString(), span.fg, span.bold});
      while (!out.empty()) {
        AnsiSpan& last = out.back();
        const qsizetype lf = last.text.lastIndexOf(u'\n');
        if (lf < 0) {
          out.pop_back();
          continue;
        }
        last.text.truncate(lf + 1);
        break;
      }
      rest = rest.mid(cr + 1);
    }
  }
  out.erase(std::remove_if(out.begin(), out.end(), [](const AnsiSpan& s) { return s.text.isEmpty(); }),
            out.end());
  return out;
}

// clang-format off
constexpr quint32 kDark[16] = {
  0xFF8B949E, 0xFFFF6B5E, 0xFF5FD38D, 0xFFE5C07B, 0xFF6CA0FF, 0xFFC792EA, 0xFF5BD0DE, 0xFFD0D4D9,
  0xFF6E7681, 0xFFFF8A80, 0xFF7EE2A8, 0xFFF0D58C, 0xFF8DB6FF, 0xFFD7AEF0, 0xFF86E0EA, 0xFFF4F6F8,
};
constexpr quint32 kLight[16] = {
  0xFF2E3436, 0xFFC0392B, 0xFF2E8B57, 0xFF9A7B0A, 0xFF2F6FDE, 0xFF9B4FB0, 0xFF1B8A99, 0xFF7A7F85,
  0xFF555B61, 0xFFD64535, 0xFF239B56, 0xFFB8860B, 0xFF3F82F0, 0xFFB05FC7, 0xFF17A2B8, 0xFF2E3436,
};
// clang-format on

}  // namespace

QString AnsiSpan::toString() const {
  const QString shown = text.size() > 20 ? cutPrefix(text, 20) + QStringLiteral("…") : text;
  return QStringLiteral("AnsiSpan(") + shown + QStringLiteral(", fg: ") +
         (fg ? QString::number(*fg) : QStringLiteral("null")) + QStringLiteral(", bold: ") +
         (bold ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

size_t qHash(const AnsiSpan& span, size_t seed) noexcept {
  return qHashMulti(seed, span.text, span.fg ? *span.fg : -1, span.bold);
}

std::vector<AnsiSpan> parseAnsi(const QString& raw) {
  // PCRE2 reads only valid UTF-16; the length and places stay.
  QString text = withoutLoneSurrogates(raw);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Parser parser;
  qsizetype from = 0;
  QRegularExpressionMatchIterator it = escapePattern().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    parser.addText(QStringView(text).mid(from, m.capturedStart(0) - from));
    if (m.capturedView(2) == u"m") parser.sgr(m.capturedView(1));
    from = m.capturedEnd(0);
  }
  parser.addText(QStringView(text).mid(from));
  return carriage(std::move(parser.spans));
}

QString stripAnsi(const QString& raw) {
  QString out;
  for (const AnsiSpan& s : parseAnsi(raw)) out += s.text;
  return out;
}

quint32 ansiColor(int fg, bool dark) {
  const int i = std::clamp(fg, 0, 15);
  return dark ? kDark[i] : kLight[i];
}
