#pragma once

// Formulas in replies: the display and inline syntaxes, the element builder
// and the formula view.
//
// Display formulas stand on lines of their own between "$$" and "$$" or "\["
// and "\]" (element "math-block"); inline ones sit between "\(" and "\)", "$$"
// and "$$" within a line, or single dollar signs (element "math-inline"). Both
// elements hold one text node: the formula, trimmed.

#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "reply/reply_body.h"
#include "markdown/md_build.h"
#include "markdown/md_parse.h"
#include "reply/tex_renderer.h"

namespace rich {

// The longest formula, in UTF-16 units after trimming.
inline constexpr int kMaxFormula = 8000;

// Whether the text between single dollar signs reads as mathematics rather
// than prose with prices in it.
bool looksLikeFormula(const QString& text);

class MathBlockSyntax : public md::BlockSyntax {
 public:
  // The formula and the number of lines it takes, from the parser's current line.
  struct Scan {
    QString formula;
    int lines = 0;
  };
  static constexpr int kMaxLines = 120;

  QString name() const override { return QStringLiteral("math-block"); }
  bool canParse(const md::BlockParser& parser) const override;
  md::NodePtr parse(md::BlockParser& parser) override;
  static std::optional<Scan> scan(const md::BlockParser& parser);

 private:
  // Up to three blanks, then "$$" or "\[": the length of the blanks and the
  // opener, or 0.
  static int _open(const QString& line);
};

class MathInlineSyntax : public md::InlineSyntax {
 public:
  QString name() const override { return QStringLiteral("math-inline"); }
  bool tryMatch(md::InlineParser& parser) override;
  // A "$" that may open a formula, or a "\" before "(".
  int nextStart(const QString& text, int from) override;
  QStringView anchorCharacters() const override { return u"$\\"; }

  // The formula pattern (ECMAScript's classes written out for PCRE2).
  static const QRegularExpression& pattern();
  // The formula of a match of `pattern`, or none; `text` is the matched subject.
  static std::optional<QString> texOf(const QRegularExpressionMatch& match, const QString& text);
  // How many times the text was searched for "\)" (tests).
  int closerSearches() const { return _searches; }

 private:
  // Whether a "\(" at `pos` can still close; a "\" not followed by "(" lets the pattern decide.
  bool _parenMayMatch(const QString& text, int pos);
  const QString& _subject(const QString& text);

  // The last "\)" search, by the identity of its text.
  QString _lastText;
  bool _hasLast = false;
  int _lastStart = 0;
  int _lastClose = -1;
  int _searches = 0;
  // The text the pattern runs on: lone surrogates replaced (the same length).
  QString _subjectOf;
  QString _subjectText;
};

class MathBuilder : public md::ElementBuilder {
 public:
  MathBuilder(feed::RichBlockContext env, bool display) : _env(std::move(env)), _display(display) {}
  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override;

 private:
  feed::RichBlockContext _env;
  bool _display;
};

// A typeset formula. Until the renderer answers, and when it rejects the
// formula, the source is shown in the code style. A display formula is centred
// with 8 above and below and scrolls sideways when wider than the column; an
// inline one shrinks to fit. Its readable text is "Формула: " and the formula.
class MathView : public feed::Block {
 public:
  MathView(feed::RichBlockContext env, QString tex, bool display, std::optional<TextStyle> style = std::nullopt,
           const AppTokens* tokens = nullptr, TexRenderer* renderer = nullptr);

  const QString& tex() const { return _tex; }
  bool display() const { return _display; }
  // The style the formula is typeset in.
  const TextStyle& formulaStyle() const { return _style; }
  // The typeset formula is in hand / the renderer rejected it.
  bool ready() const { return _result && _result->ok(); }
  bool failed() const { return _result && !_result->ok(); }
  // "math|d|<hash>" or "math|i|<hash>".
  QString key() const;
  // The formula's drawn size (after any shrinking), and the sideways scroll.
  QSizeF formulaSize() const { return _drawn; }
  qreal scrollOffset() const { return _scroll; }
  qreal maxScroll() const { return _maxScroll; }
  // Scrolls sideways by `dx`; false when it cannot move that way.
  bool scrollBy(qreal dx);
  // Opens the formula's menu ("Копировать LaTeX") at a screen position.
  void openMenu(QPoint global);

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override;
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  void _request();
  void _paintFormula(QPainter& p, QRectF target, const feed::PaintEnv& env) const;

  feed::RichBlockContext _env;
  QString _tex;
  bool _display;
  TextStyle _style;
  const AppTokens* _tokens;
  TexRenderer* _renderer;
  std::optional<TexResult> _result;
  bool _requested = false;
  std::shared_ptr<feed::TextBlock> _fallback;
  QSizeF _drawn;
  QPointF _origin;  // where the formula (or the fallback) sits in the block
  qreal _scroll = 0;
  qreal _maxScroll = 0;
  QPointer<QWidget> _viewport;
  mutable QPixmap _pixmap;
  mutable QString _pixmapKey;
};

// The view of a "latex" or "math" fence: a display formula of the body (itself
// maybe wrapped in "$$"…"$$" or "\["…"\]"), or none when nothing is left or
// the formula is too long.
std::shared_ptr<MathView> buildMathBlock(const feed::RichBlockContext& env, const QString& body,
                                         const AppTokens* tokens = nullptr);

}  // namespace rich
