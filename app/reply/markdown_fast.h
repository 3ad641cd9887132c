#pragma once

// The markdown dialects every markdown host of the app passes to the shared
// markdown view: the parser's standard sets plus two inline syntaxes that make
// the inline parse cheap without changing its result. `WordRunSyntax` takes the
// rest of an ASCII word, or a run of spaces, as plain text in one step;
// `QuickAutolinkSyntax` runs the extended-autolink match only where a link or
// an e-mail address can begin.
//
//   md::Document doc({.extensions = &rich::fastMarkdownSet(), .encodeHtml = false});

#include <QString>
#include <QStringView>

#include "markdown/md_parse.h"

namespace rich {

class WordRunSyntax : public md::InlineSyntax {
 public:
  QString name() const override { return QStringLiteral("word-run"); }
  bool tryMatch(md::InlineParser& parser) override;
  // None: what it takes is plain text, which the parser steps over itself.
  int nextStart(const QString& text, int) override { return int(text.size()); }
  QStringView anchorCharacters() const override { return u""; }
};

class QuickAutolinkSyntax : public md::AutolinkExtensionSyntax {
 public:
  QString name() const override { return QStringLiteral("quick-autolink"); }
  bool tryMatch(md::InlineParser& parser) override;
  // The next position where the match test above may hold.
  int nextStart(const QString& text, int from) override;
  // "@" of an address, ":" of a scheme, "." of "www.".
  QStringView anchorCharacters() const override { return u"@:."; }

 private:
  friend class WordRunSyntax;
  // "http://", "https://", "ftp://" or "www." at `index`, in any case.
  static bool _linkPrefix(const QString& text, int index);
  // "mailto:" or "xmpp:" at `index`, in any case.
  static bool _protocolPrefix(const QString& text, int index);
  // `word` (lower case) stands at `index`, with A–Z folded to a–z.
  static bool _at(const QString& text, int index, QStringView word);

  // The memo of the current text's name runs and e-mail tests (UI thread only).
  class Runs {
   public:
    // The first position at or after `start` that is not a name character.
    static int nameEnd(const QString& text, int start);
    // Whether an e-mail address begins at `start`; `at` is the "@" ending its name run.
    static bool emailAt(const QString& text, int start, int at);
    // The first position at or after `from` where the match test may hold.
    static int nextStart(const QString& text, int from);

   private:
    static void use(const QString& text);
  };
};

// Whether `text` from `start` on begins with an e-mail address the quick
// autolinks take: a run of letters, digits, "+", "-", ".", "_", an "@", one or
// more labels (letters, digits, "-", "_") each followed by a dot, then a label
// part ending in a letter or digit that no "-" or "_" follows.
bool emailAddressAt(QStringView text, int start);

// Fenced code, pipe tables, task lists, footnotes; word runs, inline HTML,
// strikethrough and quick autolinks.
const md::ExtensionSet& fastMarkdownSet();
// Fenced code; word runs and inline HTML.
const md::ExtensionSet& fastCommonMarkSet();

}  // namespace rich
