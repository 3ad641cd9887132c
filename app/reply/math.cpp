#include "reply/math.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>

#include <QCoroTask>

#include <cmath>

#include "core/js_text.h"
#include "core/module_entry.h"
#include "platform/async.h"
#include "ui/kit/mac_menu.h"
#include "reply/rich_hash.h"
#include "reply/svg_entry.h"

namespace rich {

bool drawSvg(const QByteArray& svg, QImage& into) {
  static core::ModuleEntry library(QStringLiteral("velmora-svg"), VELMORA_SVG_ENTRY_SYMBOL);
  const auto draw = library.get<VelmoraSvgEntry>();
  return draw && draw(svg, &into);
}

namespace {

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// White space a trim removes, as the "\(" pre-test counts it.
bool trimmable(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
         u == 0x3000 || u == 0xFEFF;
}

md::NodePtr formulaElement(const QString& tag, const QString& formula) {
  return md::Node::element(tag, md::Nodes{md::Node::makeText(formula)});
}

// The body style of rich blocks.
const TextStyle& richBody() { return AppText::desktop().body; }

}  // namespace

bool looksLikeFormula(const QString& text) {
  const QString s = jsTrim(text);
  if (s.isEmpty() || s.size() > kMaxFormula) return false;
  for (const QChar c : s) {
    if (c == u'\\' || c == u'^' || c == u'_' || c == u'{' || c == u'}' || c == u'=') return true;
  }
  if (s.size() == 1 && isAsciiLetter(s[0])) return true;
  bool letter = false;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (!isAsciiLetter(s[i])) continue;
    letter = true;
    if (i + 1 < s.size() && isAsciiLetter(s[i + 1])) return false;
  }
  if (!letter) return false;
  static const QRegularExpression operation(QStringLiteral("[A-Za-z0-9)][%1]*[+\\-*/<>][%1]*[A-Za-z0-9(]").arg(jsSpaceClass()));
  return operation.match(withoutLoneSurrogates(s)).hasMatch();
}

// ---- Display formulas ---------------------------------------------------------------

int MathBlockSyntax::_open(const QString& line) {
  static const QString blanks = jsSpaceClass();
  qsizetype i = 0;
  while (i < 3 && i < line.size() && blanks.contains(line[i])) ++i;
  if (i + 1 >= line.size()) return 0;
  const QChar a = line[i], b = line[i + 1];
  if (!((a == u'$' && b == u'$') || (a == u'\\' && b == u'['))) return 0;
  return int(i + 2);
}

namespace {

bool hasLoneSurrogate(QStringView line) {
  const char16_t* s = reinterpret_cast<const char16_t*>(line.data());
  for (qsizetype k = 0, n = line.size(); k < n; ++k) {
    if ((s[k] & 0xF800) != 0xD800) continue;
    if (s[k] >= 0xDC00 || k + 1 >= n || (s[k + 1] & 0xFC00) != 0xDC00) return true;
    ++k;
  }
  return false;
}

}  // namespace

std::optional<MathBlockSyntax::Scan> MathBlockSyntax::scan(const md::BlockParser& parser) {
  if (parser.atEnd()) return std::nullopt;
  const QString& line = parser.current();
  const int opened = _open(line);
  if (!opened) return std::nullopt;
  const QString close = line[opened - 1] == u'$' ? QStringLiteral("$$") : QStringLiteral("\\]");
  QStringView rest = QStringView(line).mid(opened);
  QString held;  // the line `rest` lies in, after the first
  QString buffer;
  for (int n = 0; n < kMaxLines;) {
    const qsizetype k = rest.indexOf(close);
    if (k >= 0) {
      if (!jsTrimmed(rest.mid(k + close.size())).isEmpty()) return std::nullopt;
      buffer += rest.left(k);
      QString formula = jsTrim(buffer);
      if (formula.isEmpty() || formula.size() > kMaxFormula) return std::nullopt;
      // As the pattern the opening check stands for: invalid UTF-16 opens nothing.
      if (hasLoneSurrogate(line)) return std::nullopt;
      return Scan{std::move(formula), n + 1};
    }
    buffer += rest;
    buffer += u'\n';
    std::optional<QString> next = parser.lineAt(n + 1);
    if (!next || jsTrimmed(*next).isEmpty()) return std::nullopt;
    held = std::move(*next);
    rest = held;
    ++n;
  }
  return std::nullopt;
}

bool MathBlockSyntax::canParse(const md::BlockParser& parser) const {
  return !parser.atEnd() && scan(parser).has_value();
}

md::NodePtr MathBlockSyntax::parse(md::BlockParser& parser) {
  auto found = scan(parser);
  if (!found) return nullptr;
  parser.advance(found->lines);
  return formulaElement(QStringLiteral("math-block"), found->formula);
}

// ---- Inline formulas --------------------------------------------------------------

const QRegularExpression& MathInlineSyntax::pattern() {
  static const QRegularExpression re(
      QStringLiteral("\\\\\\(((?:[^\\n]|\\n(?!\\n))+?)\\\\\\)"
                     "|(?<![\\\\$])\\$\\$([^\\n$]+?)\\$\\$"
                     "|(?<![\\\\$A-Za-z0-9_])\\$(?![%1$])([^$\\n]+?)(?<![%1\\\\])\\$(?![0-9$])")
          .arg(jsSpaceClass()),
      QRegularExpression::MultilineOption);
  return re;
}

std::optional<QString> MathInlineSyntax::texOf(const QRegularExpressionMatch& match, const QString& text) {
  int group = 0;
  for (int g = 1; g <= 3 && !group; ++g) {
    if (match.capturedStart(g) >= 0) group = g;
  }
  const QString formula =
      group ? jsTrim(text.mid(match.capturedStart(group), match.capturedLength(group))) : QString();
  if (formula.isEmpty() || formula.size() > kMaxFormula) return std::nullopt;
  if (group == 3 && !looksLikeFormula(formula)) return std::nullopt;
  return formula;
}

bool MathInlineSyntax::_parenMayMatch(const QString& text, int pos) {
  if (pos + 1 >= text.size() || text[pos + 1] != u'(') return true;
  const int start = pos + 3;
  const bool same = _hasLast && _lastText.constData() == text.constData() && _lastText.size() == text.size();
  if (!(same && start >= _lastStart && (_lastClose == -1 || _lastClose >= start))) {
    ++_searches;
    const qsizetype found = start <= text.size() ? text.indexOf(QStringLiteral("\\)"), start) : -1;
    _lastText = text;
    _hasLast = true;
    _lastStart = start;
    _lastClose = int(found);
  }
  const int close = _lastClose;
  if (close < 0) return false;
  if (close - pos - 2 <= kMaxFormula) return true;
  return trimmable(text[pos + 2]) || trimmable(text[close - 1]);
}

const QString& MathInlineSyntax::_subject(const QString& text) {
  if (_subjectText.constData() == text.constData() && _subjectText.size() == text.size()) return _subjectOf;
  _subjectText = text;
  _subjectOf = withoutLoneSurrogates(text);
  return _subjectOf;
}

namespace {

bool jsSpace(QChar c) { return jsBlank(c) || c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029'; }

// jsSpace with the ASCII answer inline.
inline bool jsSpaceUnit(char16_t c) {
  if (c < 0x80) return c == u' ' || (c >= u'\t' && c <= u'\r');
  return jsSpace(QChar(c));
}

// Whether the "$" forms of the pattern can match at `pos` (a "$"): false only
// when they surely cannot. The formula holds no "$", so the closer can only be
// the next "$"; the scan to it is no longer than the step to the next "$".
inline bool dollarMayMatch(const char16_t* t, int n, int pos) {
  const char16_t before = pos > 0 ? t[pos - 1] : u'\0';
  if (before == u'\\' || before == u'$') return false;
  if (pos + 1 >= n) return false;
  const bool twice = t[pos + 1] == u'$';
  if (!twice) {
    if ((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
        (before >= '0' && before <= '9') || before == '_')
      return false;
    if (jsSpaceUnit(t[pos + 1])) return false;
  }
  const int from = pos + (twice ? 2 : 1);
  int q = from;
  while (q < n && t[q] != u'$' && t[q] != u'\n') ++q;
  if (q == from || q >= n || t[q] != u'$') return false;
  if (twice) return q + 1 < n && t[q + 1] == u'$';
  if (jsSpaceUnit(t[q - 1]) || t[q - 1] == u'\\') return false;
  return !(q + 1 < n && ((t[q + 1] >= u'0' && t[q + 1] <= u'9') || t[q + 1] == u'$'));
}

inline bool dollarMayMatch(const QString& t, int pos) {
  return dollarMayMatch(reinterpret_cast<const char16_t*>(t.constData()), int(t.size()), pos);
}

}  // namespace

int MathInlineSyntax::nextStart(const QString& text, int from) {
  const int n = int(text.size());
  const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
  // The next "$" and the next "\(" are each found by a search of its own and
  // kept until passed: most texts hold neither.
  int dollar = -1, paren = -1;
  const auto nextDollar = [&](int q) {
    if (dollar < q) {
      // In a run of "$" the next one is at hand.
      const qsizetype f = q < n && s[q] == u'$' ? q : text.indexOf(u'$', q);
      dollar = f < 0 ? n : int(f);
    }
    return dollar;
  };
  // A search for the "\" alone: a character search is quicker than one for
  // the pair.
  const auto nextParen = [&](int q) {
    while (paren < q || (paren < n && (paren + 1 >= n || s[paren + 1] != u'('))) {
      const qsizetype f = text.indexOf(u'\\', std::max(q, paren + 1));
      paren = f < 0 ? n : int(f);
    }
    return paren;
  };
  for (int q = std::max(from, 0); q < n; ++q) {
    const int d = nextDollar(q), b = nextParen(q);
    if (b < d) return b;
    if (d >= n) return n;
    q = d;
    // A "$" right after "$" or "\" opens nothing.
    const char16_t before = q > 0 ? s[q - 1] : u'\0';
    if (before == u'$' || before == u'\\' || q + 1 >= n) continue;
    const char16_t after = s[q + 1];
    if (after == u'$') {
      if (dollarMayMatch(s, n, q)) return q;
      continue;
    }
    if ((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
        (before >= '0' && before <= '9') || before == '_' || jsSpaceUnit(after))
      continue;
    // One "$": the closer is the next "$" of the line. Nothing up to it can
    // begin a match unless it is a "\", which the full check leaves to the loop.
    int j = q + 1;
    while (j < n && s[j] != u'$' && s[j] != u'\n' && s[j] != u'\\') ++j;
    if (j < n && s[j] == u'\\') {
      if (dollarMayMatch(s, n, q)) return q;
      continue;
    }
    if (j < n && s[j] == u'$' && !jsSpaceUnit(s[j - 1]) &&
        !(j + 1 < n && ((s[j + 1] >= u'0' && s[j + 1] <= u'9') || s[j + 1] == u'$')))
      return q;
    // The "$" at j is the next candidate.
    q = j - 1;
  }
  return n;
}

bool MathInlineSyntax::tryMatch(md::InlineParser& parser) {
  const QString& text = parser.source();
  const int pos = parser.pos();
  if (pos < 0 || pos >= text.size()) return false;
  const QChar c = text[pos];
  if (c != u'$' && c != u'\\') return false;
  if (c == u'\\' && !_parenMayMatch(text, pos)) return false;
  if (c == u'$' && !dollarMayMatch(text, pos)) return false;
  // The subject has no lone surrogates: no need to check all of it at every call.
  const auto m = pattern().match(_subject(text), pos, QRegularExpression::NormalMatch,
                                 QRegularExpression::AnchorAtOffsetMatchOption |
                                     QRegularExpression::DontCheckSubjectStringMatchOption);
  if (!m.hasMatch()) return false;
  const auto formula = texOf(m, text);
  if (!formula) return false;
  parser.addNode(formulaElement(QStringLiteral("math-inline"), *formula), int(m.capturedLength(0)));
  return true;
}

// ---- Builder ----------------------------------------------------------------------

std::optional<md::Built> MathBuilder::visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                                        const TextStyle* preferred, const TextStyle* parent) {
  const QString tex = element.textContent();
  if (_display) {
    const TextStyle* style = parent ? parent : preferred;
    return md::Built::ofBlock(std::make_shared<MathView>(
        _env, tex, true, style ? std::optional<TextStyle>(*style) : std::nullopt, context.tokens));
  }
  const TextStyle* style = preferred ? preferred : parent;
  md::InlinePiece piece;
  piece.embed = std::make_shared<MathView>(_env, tex, false,
                                           style ? std::optional<TextStyle>(*style) : std::nullopt, context.tokens);
  piece.align = md::InlinePiece::Align::middle;
  return md::Built::ofInlines({std::move(piece)});
}

std::shared_ptr<MathView> buildMathBlock(const feed::RichBlockContext& env, const QString& body,
                                         const AppTokens* tokens) {
  static const QRegularExpression wrapped(
      QStringLiteral("^(?:\\$\\$([\\s\\S]*)\\$\\$|\\\\\\[([\\s\\S]*)\\\\\\])\\z"));
  QString tex = jsTrim(body);
  const auto m = wrapped.match(tex);
  if (m.hasMatch()) tex = jsTrim(m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2));
  if (tex.isEmpty() || tex.size() > kMaxFormula) return nullptr;
  return std::make_shared<MathView>(env, tex, true, std::nullopt, tokens);
}

// ---- View -------------------------------------------------------------------------

namespace {
constexpr qreal kDisplayGap = 8;
constexpr qreal kDisplayScale = 1.12;
}  // namespace

MathView::MathView(feed::RichBlockContext env, QString tex, bool display, std::optional<TextStyle> style,
                   const AppTokens* tokens, TexRenderer* renderer)
    : _env(std::move(env)),
      _tex(std::move(tex)),
      _display(display),
      _tokens(tokens ? tokens : &AppTokens::light()),
      _renderer(renderer) {
  _style = (style ? *style : richBody()).withColor(_tokens->text);
  if (_display) _style.size *= kDisplayScale;
  _fallback = std::make_shared<feed::TextBlock>(_tex, AppText::code(), _tokens->text2);
}

QString MathView::key() const {
  return QStringLiteral("math|") + (_display ? QStringLiteral("d") : QStringLiteral("i")) + QStringLiteral("|") +
         ::fnv1a32Hex(_tex);
}

void MathView::_request() {
  if (_requested || _result) return;
  _requested = true;
  TexRenderer& renderer = _renderer ? *_renderer : TexRenderer::instance();
  if (auto kept = renderer.cached(_tex, _display, _style.size)) {
    _result = std::move(kept);
    return;
  }
  std::weak_ptr<Block> weak = weak_from_this();
  renderer.render(_tex, _display, _style.size, [weak](const TexResult& result) {
    auto self = std::static_pointer_cast<MathView>(weak.lock());
    if (!self) return;
    self->_result = result;
    self->_pixmap = QPixmap();
    self->_pixmapKey.clear();
    self->markDirty(true);
  });
}

QSizeF MathView::layout(qreal width) {
  _request();
  const bool bounded = std::isfinite(width) && width > 0;
  const qreal available = bounded ? width : 0;
  QSizeF content;
  if (ready()) {
    content = _result->sizeFor(_style.size);
  } else {
    content = _fallback->size(bounded ? width : 1e6);
  }
  if (_display) {
    _drawn = content;
    const qreal box = std::max(available, content.width());
    _maxScroll = bounded ? std::max<qreal>(0, content.width() - available) : 0;
    _scroll = std::clamp(_scroll, qreal(0), _maxScroll);
    _origin = QPointF((box - content.width()) / 2, kDisplayGap);
    return {bounded ? available : content.width(), content.height() + 2 * kDisplayGap};
  }
  _maxScroll = 0;
  _scroll = 0;
  _origin = QPointF(0, 0);
  if (ready() && bounded && content.width() > available) {
    const qreal scale = available / content.width();
    content = QSizeF(available, content.height() * scale);
  }
  _drawn = content;
  return content;
}

void MathView::_paintFormula(QPainter& p, QRectF target, const feed::PaintEnv& env) const {
  const QColor color = (env.tokens ? env.tokens : _tokens)->text;
  const qreal dpr = env.dpr > 0 ? env.dpr : 1;
  const QSize pixels(std::max(1, int(std::ceil(target.width() * dpr))), std::max(1, int(std::ceil(target.height() * dpr))));
  const QString key = color.name(QColor::HexArgb) + QChar(u'|') + QString::number(pixels.width()) + QChar(u'x') +
                      QString::number(pixels.height());
  if (_pixmapKey != key || _pixmap.isNull()) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    drawSvg(texSvgColored(_result->svg, color).toUtf8(), image);
    _pixmap = QPixmap::fromImage(std::move(image));
    _pixmap.setDevicePixelRatio(dpr);
    _pixmapKey = key;
  }
  const qreal opacity = p.opacity();
  if (color.alphaF() < 1) p.setOpacity(opacity * color.alphaF());
  // At the pixmap's own size on a whole device pixel: a scaled draw would drop
  // the thin strokes of small glyphs (the bar of a "+").
  const QPointF at(std::round(target.x() * dpr) / dpr, std::round(target.y() * dpr) / dpr);
  p.drawPixmap(at, _pixmap);
  p.setOpacity(opacity);
}

void MathView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const QRectF box(at, lastSize());
  p.save();
  if (_display) p.setClipRect(box, Qt::IntersectClip);
  const QPointF origin = at + _origin - QPointF(_scroll, 0);
  if (ready()) {
    _paintFormula(p, QRectF(origin, _drawn), env);
  } else {
    _fallback->setColor((env.tokens ? env.tokens : _tokens)->text2);
    _fallback->paint(p, origin, env.shifted(origin - at));
  }
  p.restore();
  // A stop of the keyboard walk: Enter opens the formula's menu.
  if (env.accessible) {
    feed::AccessibleNode node;
    node.key = key();
    node.name = plainText();
    std::weak_ptr<const Block> weak = weak_from_this();
    node.pressAt = [weak](QPoint global, QRect anchor) {
      if (auto self = std::const_pointer_cast<Block>(weak.lock()))
        static_cast<MathView*>(self.get())->openMenu(anchor.isEmpty() ? global : anchor.bottomLeft());
    };
    env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
  }
}

bool MathView::scrollBy(qreal dx) {
  const qreal next = std::clamp(_scroll + dx, qreal(0), _maxScroll);
  if (next == _scroll) return false;
  _scroll = next;
  markDirty(false);
  return true;
}

std::optional<feed::Hit> MathView::hitTest(QPointF point) const {
  const QRectF rect(QPointF(0, 0), lastSize());
  if (!rect.contains(point)) return std::nullopt;
  feed::Hit hit;
  hit.key = key();
  hit.rect = rect;
  hit.cursor = Qt::ArrowCursor;
  std::weak_ptr<const Block> weak = weak_from_this();
  hit.context = [weak](QPoint global) {
    if (auto self = std::const_pointer_cast<Block>(weak.lock())) static_cast<MathView*>(self.get())->openMenu(global);
  };
  if (_display && _maxScroll > 0) {
    hit.scrollX = [weak](qreal dx) {
      auto self = std::const_pointer_cast<Block>(weak.lock());
      return self && static_cast<MathView*>(self.get())->scrollBy(dx);
    };
  }
  return hit;
}

QString MathView::plainText() const { return QStringLiteral("Формула: ") + _tex; }

void MathView::place(QWidget* viewport, const std::optional<QRectF>& rect) { _viewport = rect ? viewport : nullptr; }

namespace {

QCoro::Task<> mathMenu(QPointer<QWidget> context, QPoint global, QString tex,
                       std::function<void(const QString&, NoticeMark)> say) {
  std::optional<QString> picked;
  try {
    MacMenuItem<QString> copy;
    copy.label = QStringLiteral("Копировать LaTeX");
    copy.value = QStringLiteral("copy");
    auto menu = showMacMenu<QString>(context.data(), QPointF(global), {copy});
    picked = co_await std::move(menu);
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
  if (!picked || *picked != QLatin1String("copy")) co_return;
  QGuiApplication::clipboard()->setText(tex);
  if (say) {
    try {
      say(QStringLiteral("Скопировано"), {});
    } catch (...) {
      platform::logDropped(std::current_exception());
    }
  }
}

}  // namespace

void MathView::openMenu(QPoint global) {
  QPointer<QWidget> context = _viewport;
  if (!context) context = QApplication::widgetAt(global);
  if (!context) context = QApplication::activeWindow();
  if (!context) return;
  mathMenu(context, global, _tex, _env.say);
}

}  // namespace rich
