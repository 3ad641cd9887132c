// The parser against cmark-gfm on generated documents and on replies of the
// kind the app shows.
#include <gtest/gtest.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QRegularExpression>
#include <QStringList>
#include <cstdlib>
#include <random>

#include "markdown/md_html.h"
#include "markdown/md_parse.h"

namespace {

QString cmarkHtml(const QString& text) {
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
  const int options = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;
  cmark_parser* parser = cmark_parser_new(options);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser, ext);
  const QByteArray utf8 = text.toUtf8();
  cmark_parser_feed(parser, utf8.constData(), static_cast<size_t>(utf8.size()));
  cmark_node* doc = cmark_parser_finish(parser);
  char* html = cmark_render_html(doc, options, cmark_parser_get_syntax_extensions(parser));
  const QString out = QString::fromUtf8(html);
  std::free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return out;
}

QString ourHtml(const QString& text) {
  md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored(), .encodeHtml = false});
  return md::renderHtml(doc.parse(text));
}

// Where cmark-gfm 0.29 and CommonMark 0.31.2 (which this parser follows)
// part ways, or where cmark-gfm's extensions misbehave; texts holding these
// are not compared:
// - 0.31 counts Unicode symbols (₽, €, ©, №…) as punctuation beside emphasis
//   delimiters; 0.29 counted only punctuation.
// - 0.31 changed HTML blocks: "<!-->" is a comment, declarations may begin
//   with a lower-case letter, "search" is a block tag and "source" no longer.
// - cmark-gfm's task list extension misses the check box of an item inside a
//   block quote, and checks an empty box when "[x]" stands later on its line.
// - A fence on a lazy line below a quoted list item: cmark-gfm opens it
//   inside the item.
bool knownDifference(const QString& text) {
  static const QRegularExpression symbolNearDelimiter(
      QStringLiteral("[*_~](?=[^\\x00-\\x7f])\\p{S}|(?=[^\\x00-\\x7f])\\p{S}[*_~]"),
      QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression html31(QStringLiteral("<!--->|<!-->|<![a-z]|</?(search|source)\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression quotedTask(QStringLiteral("^ *>.*\\[[ xX]\\]"),
                                             QRegularExpression::MultilineOption);
  static const QRegularExpression lazyFence(QStringLiteral("^>[^\\n]*\\n[^>\\n][^\\n]*\\n *```"),
                                            QRegularExpression::MultilineOption);
  static const QRegularExpression laterX(QStringLiteral("\\[ \\].*\\[[xX]\\]"));
  return symbolNearDelimiter.match(text).hasMatch() || html31.match(text).hasMatch() ||
         quotedTask.match(text).hasMatch() || lazyFence.match(text).hasMatch() || laterX.match(text).hasMatch();
}

class Generator {
 public:
  explicit Generator(unsigned seed) : _rng(seed) {}

  QString document() {
    QStringList blocks;
    const int n = pick(1, 6);
    for (int i = 0; i < n; ++i) blocks << block(0);
    QString text = blocks.join(pick(0, 3) ? QStringLiteral("\n\n") : QStringLiteral("\n"));
    if (_footnote) text += QStringLiteral("\n\n[^n]: ") + line() + QStringLiteral("\n");
    _footnote = false;
    return text;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(_rng); }
  template <typename T>
  const T& oneOf(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(0, static_cast<int>(v.size()) - 1))];
  }

  QString word() {
    static const std::vector<QString> words = {
        "привет", "мир",  "таблица", "список", "код",   "ответ", "hello", "world", "table", "list",
        "item",   "foo",  "bar",     "42",     "3.14",  "снова", "data",  "ёлка",  "x",     "test"};
    return oneOf(words);
  }

  QString inlinePiece() {
    const QString w = word();
    switch (pick(0, 22)) {
      case 0: return QStringLiteral("*") + w + QStringLiteral("*");
      case 1: return QStringLiteral("**") + w + QStringLiteral("**");
      case 2: return QStringLiteral("_") + w + QStringLiteral("_");
      case 3: return QStringLiteral("`") + w + QStringLiteral("`");
      case 4: return QStringLiteral("[") + w + QStringLiteral("](https://example.com/") + w + QStringLiteral(")");
      case 5: return QStringLiteral("[") + w + QStringLiteral("](/u \"t\")");
      case 6: return QStringLiteral("![") + w + QStringLiteral("](img.png)");
      case 7: return QStringLiteral("<https://ya.ru/") + w + QStringLiteral(">");
      case 8: return QStringLiteral("www.example.com");
      case 9: return QStringLiteral("~~") + w + QStringLiteral("~~");
      case 10: return oneOf<QString>({"&amp;", "&copy;", "&#35;", "&nbsp;", "&lt;", "&bogus;"});
      case 11: return QStringLiteral("<span>") + w + QStringLiteral("</span>");
      case 12: return QStringLiteral("\\*") + w;
      case 13: return QStringLiteral("***") + w + QStringLiteral("***");
      case 14: return QStringLiteral("*") + w;
      case 15: return QStringLiteral("https://example.org/a_b?x=1.");
      case 16: return QStringLiteral("user@example.com");
      case 17: if (pick(0, 3) == 0) { _footnote = true; return w + QStringLiteral("[^n]"); } return w;
      case 18: return QStringLiteral("a < b > c & d");
      case 19: return QStringLiteral("[") + w + QStringLiteral("]");
      default: return w;
    }
  }

  QString line() {
    QStringList parts;
    const int n = pick(1, 7);
    for (int i = 0; i < n; ++i) parts << inlinePiece();
    return parts.join(QLatin1Char(' '));
  }

  QString paragraph() {
    QString p = line();
    if (pick(0, 3) == 0) p += (pick(0, 1) ? QStringLiteral("  \n") : QStringLiteral("\n")) + line();
    return p;
  }

  QString indentLines(const QString& text, const QString& first, const QString& rest) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
      lines[i] = (i == 0 ? first : (lines[i].isEmpty() ? QString() : rest)) + lines[i];
    return lines.join(QLatin1Char('\n'));
  }

  QString list(int depth) {
    const bool ordered = pick(0, 1);
    const bool loose = pick(0, 4) == 0;
    const int start = pick(0, 3) == 0 ? pick(0, 12) : 1;
    QStringList items;
    const int n = pick(1, 4);
    for (int i = 0; i < n; ++i) {
      const QString marker = ordered ? QString::number(start + i) + (pick(0, 3) ? "." : ")") : QStringLiteral("-");
      QString body = pick(0, 3) == 0 ? oneOf<QString>({"[ ] ", "[x] "}) + paragraph() : paragraph();
      if (depth < 3 && pick(0, 4) == 0) {
        // cmark-gfm loosens a list whose item has a paragraph that a table
        // interrupts: such tables stand after a blank line here.
        const QString inner = block(depth + 1);
        body += (inner.startsWith(QLatin1Char('|')) ? QStringLiteral("\n\n") : QStringLiteral("\n")) + inner;
      }
      const QString pad(marker.size() + 1, QLatin1Char(' '));
      items << indentLines(body, marker + QLatin1Char(' '), pad);
    }
    return items.join(loose ? QStringLiteral("\n\n") : QStringLiteral("\n"));
  }

  QString table() {
    const int cols = pick(1, 4);
    QStringList head, delim;
    for (int c = 0; c < cols; ++c) {
      head << word();
      delim << oneOf<QString>({"---", ":--", "--:", ":-:"});
    }
    QString t = QStringLiteral("| ") + head.join(QStringLiteral(" | ")) + QStringLiteral(" |\n|") +
                delim.join(QLatin1Char('|')) + QStringLiteral("|");
    const int rows = pick(0, 3);
    for (int r = 0; r < rows; ++r) {
      QStringList cells;
      const int k = pick(1, cols + 1);
      for (int c = 0; c < k; ++c) cells << (pick(0, 5) == 0 ? QStringLiteral("a \\| b") : inlinePiece());
      t += QStringLiteral("\n| ") + cells.join(QStringLiteral(" | ")) + (pick(0, 1) ? " |" : "");
    }
    return t;
  }

  QString block(int depth) {
    switch (pick(0, 13)) {
      case 0: return QString(pick(1, 6), QLatin1Char('#')) + QLatin1Char(' ') + line();
      case 1: return line() + QLatin1Char('\n') + (pick(0, 1) ? QStringLiteral("===") : QStringLiteral("---"));
      case 2:
      case 3: return list(depth);
      case 4:
        if (depth < 3) return indentLines(block(depth + 1), QStringLiteral("> "), pick(0, 3) ? "> " : "");
        return paragraph();
      case 5: return QStringLiteral("```") + oneOf<QString>({"", "python", "js x"}) + QStringLiteral("\n") + line() +
                     QStringLiteral("\n  ") + word() + QStringLiteral("\n```");
      case 6: return QStringLiteral("    ") + word() + QStringLiteral("\n    ") + line();
      case 7: return table();
      case 8: return oneOf<QString>({"---", "***", "___", "- - -"});
      case 9: return QStringLiteral("<div>\n") + line() + QStringLiteral("\n</div>");
      // A blank line after the definition: cmark-gfm keeps definitions as
      // text in a paragraph that a table then interrupts.
      case 10: return QStringLiteral("[") + word() + QStringLiteral("]: /url \"title\"\n\n[") + word() + QStringLiteral("]");
      default: return paragraph();
    }
  }

  std::mt19937 _rng;
  bool _footnote = false;
};

// Replies of the kind the assistant writes, in both languages.
const char* const kReplies[] = {
    "## Итоги\n\nВот **главное**:\n\n1. Первый пункт — *важно*.\n2. Второй пункт с `кодом`.\n   - вложенный\n   - ещё\n3. "
    "Третий.\n\n> Цитата из источника,\nпродолжение.\n\nПодробнее: https://ru.wikipedia.org/wiki/Markdown.\n",
    "| Город | Население | Доля |\n|:--|--:|:-:|\n| Москва | 13 010 112 | 8,9 % |\n| Казань | 1 308 660 |\n\n"
    "Источник — Росстат[^1].\n\n[^1]: Данные на 2021 год.\n",
    "Here is the fix:\n\n```python\ndef add(a, b):\n    return a + b\n```\n\nThen run `pytest -q`. If it fails, "
    "check:\n\n- [x] the virtualenv\n- [ ] the `PYTHONPATH`\n\n---\n\n*Note:* ~~old~~ new API.\n",
    "### Шаги\n\n1) Откройте настройки\n2) Выберите «Интеграции»\n\nПишите на support@example.com или "
    "www.example.com/help.\n\n<details>\n<summary>Подробности</summary>\n\nСкрытый текст.\n\n</details>\n",
    "Short answer: **yes**.\n\nLonger answer\n=============\n\nIt depends on *a few* things:\n\n* memory\n* time\n\n"
    "    indented code\n\n1. one\n\n   two paragraphs\n\n2. three\n",
    "Формула площади: S = a × b.\n\n> **Важно.** Значения округлены\n> до целых.\n>\n> - пункт в цитате\n\nСм. "
    "[документацию](https://example.com/docs \"Документация\") и ![схему](scheme.png).\n",
};

TEST(MdCmarkPeer, GeneratedDocumentsAndReplies) {
  int compared = 0, skipped = 0, mismatches = 0;
  const auto check = [&](const QString& text) {
    if (knownDifference(text)) {
      ++skipped;
      return;
    }
    ++compared;
    const QString ours = md::normalizeHtml(ourHtml(text));
    const QString theirs = md::normalizeHtml(cmarkHtml(text));
    // MD_PEER_ALL=1 shows every mismatch, not only the first ten.
    static const bool all = qEnvironmentVariableIsSet("MD_PEER_ALL");
    if (ours != theirs && (++mismatches <= 10 || all))
      ADD_FAILURE() << "markdown:\n" << qPrintable(text) << "\ncmark-gfm:\n" << qPrintable(theirs)
                    << "\nours:\n" << qPrintable(ours);
  };
  for (const char* reply : kReplies) check(QString::fromUtf8(reply));
  Generator gen(20240611);
  for (int i = 0; i < 20000; ++i) check(gen.document());
  EXPECT_EQ(mismatches, 0) << "of " << compared << " compared";
  EXPECT_LT(skipped, compared / 10);
}

}  // namespace
