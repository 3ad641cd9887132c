#include "reply/sources.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QUrl>
#include <cmath>

#include "reply/rich_hash.h"

namespace rich {

QString hostOf(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return {};
  QString host = parsed.host().toLower();
  if (host.startsWith(QLatin1String("www."))) host = host.mid(4);
  return host;
}

// ---- Citations in the text ------------------------------------------------------

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// ECMAScript's \s.
bool isJsSpace(char16_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// `\[([1-9][0-9]?)\]\((https?://[^\s)]+)\)` at `at`, on UTF-16 code units (any
// text, lone surrogates included); the end of the match, or -1. `targetEnd`
// gives the end of the run of target characters from a position.
template <class TargetEnd>
qsizetype matchCite(const QString& s, qsizetype at, QString& n, QString& href, TargetEnd targetEnd) {
  const qsizetype size = s.size();
  auto is = [&](qsizetype i, char c) { return i < size && s[i] == QLatin1Char(c); };
  auto digit = [&](qsizetype i, char from) { return i < size && s[i] >= QLatin1Char(from) && s[i] <= QLatin1Char('9'); };
  qsizetype i = at;
  if (!is(i, '[') || !digit(i + 1, '1')) return -1;
  i += 2;
  if (digit(i, '0')) ++i;
  const qsizetype numberEnd = i;
  if (!is(i, ']') || !is(i + 1, '(')) return -1;
  i += 2;
  const qsizetype hrefStart = i;
  if (!is(i, 'h') || !is(i + 1, 't') || !is(i + 2, 't') || !is(i + 3, 'p')) return -1;
  i += 4;
  if (is(i, 's')) ++i;
  if (!is(i, ':') || !is(i + 1, '/') || !is(i + 2, '/')) return -1;
  i += 3;
  const qsizetype restStart = i;
  i = targetEnd(restStart);
  if (i == restStart || !is(i, ')')) return -1;
  n = s.mid(at + 1, numberEnd - at - 1);
  href = s.mid(hrefStart, i - hrefStart);
  return i + 1;
}

}  // namespace

qsizetype CiteSyntax::_targetEnd(const QString& s, qsizetype from) {
  if (s.constData() == _memoSource.constData() && s.size() == _memoSource.size() && _memoFrom <= from &&
      from <= _memoEnd)
    return _memoEnd;
  qsizetype i = from;
  while (i < s.size() && s[i] != QLatin1Char(')') && !isJsSpace(s[i].unicode())) ++i;
  _memoSource = s;
  _memoFrom = from;
  _memoEnd = i;
  return i;
}

int CiteSyntax::nextStart(const QString& s, int from) {
  const qsizetype b = s.indexOf(QLatin1Char('['), from);
  if (b < 0) return int(s.size());
  if (b - 1 >= from && isBlank(s[b - 1]) && !(b >= 2 && isBlank(s[b - 2]))) return int(b - 1);
  return int(b);
}

// One blank before "[" is taken too, unless a blank stands before it.
bool CiteSyntax::tryMatch(md::InlineParser& parser) {
  const QString& source = parser.source();
  const qsizetype pos = parser.pos();
  if (pos < 0 || pos >= source.size()) return false;
  qsizetype bracket = pos;
  if (isBlank(source[pos])) {
    if (pos > 0 && isBlank(source[pos - 1])) return false;
    bracket = pos + 1;
  }
  QString n, href;
  const qsizetype end =
      matchCite(source, bracket, n, href, [&](qsizetype from) { return _targetEnd(source, from); });
  if (end < 0) return false;
  auto cite = md::Node::element(QStringLiteral("cite"), md::Nodes{md::Node::makeText(n)});
  cite->setAttribute(QStringLiteral("n"), n);
  cite->setAttribute(QStringLiteral("href"), href);
  parser.addNode(std::move(cite), int(end - pos));
  return true;
}

// ---- The pill -------------------------------------------------------------------

namespace {

TextStyle pillStyle() {
  TextStyle s = AppText::caption();
  s.height = 1.1;
  return s;
}

qreal pillLineHeight(const TextStyle& s, const QFontMetricsF& fm) {
  return s.lineHeight() ? *s.lineHeight() : fm.height();
}

}  // namespace

CitePill::CitePill(QString n, QString href, std::function<void()> tap)
    : _n(std::move(n)), _href(std::move(href)), _host(hostOf(_href)), _tap(std::move(tap)) {}

QString CitePill::key() const { return QStringLiteral("cite-%1-%2").arg(_n, fnv1a32Hex(_href)); }

QString CitePill::accessibleText() const { return QStringLiteral("Источник ") + _n + QStringLiteral(", ") + _host; }

QSizeF CitePill::layout(qreal) {
  const TextStyle s = pillStyle();
  const QFontMetricsF fm(s.font());
  _textWidth = fm.horizontalAdvance(_n);
  const qreal w = std::max(kMinWidth, std::ceil(_textWidth) + 2 * kPadding);
  const qreal h = std::max(kMinHeight, std::ceil(pillLineHeight(s, fm)));
  return {kGap + w, h};
}

QRectF CitePill::boxRect() const {
  const QSizeF size = lastSize();
  return {kGap, 0, std::max<qreal>(0, size.width() - kGap), size.height()};
}

void CitePill::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
  const QRectF box = boxRect().translated(at);
  const qreal radius = box.height() / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(t.card);
  p.drawRoundedRect(box, radius, radius);
  if (env.hoverKey == key() || env.pressedKey == key()) {
    p.setBrush(env.pressedKey == key() ? t.pressed : t.hover);
    p.drawRoundedRect(box, radius, radius);
  }
  const TextStyle s = pillStyle();
  p.setFont(s.font());
  p.setPen(t.text2);
  p.drawText(box, Qt::AlignCenter, _n);
  p.restore();
}

std::optional<feed::Hit> pillHit(QPointF point, const QRectF& box, const QString& key, const QString& tooltip,
                                 const std::function<void()>& tap) {
  if (!box.contains(point)) return std::nullopt;
  feed::Hit hit;
  hit.key = key;
  hit.tooltip = tooltip;
  hit.rect = box;
  hit.cursor = Qt::PointingHandCursor;
  if (tap) hit.press = [tap](QPoint, QRect) { tap(); };
  return hit;
}

std::optional<feed::Hit> CitePill::hitTest(QPointF point) const { return pillHit(point, boxRect(), key(), _host, _tap); }

// ---- The builder ----------------------------------------------------------------

std::optional<md::Built> CiteBuilder::visitElementAfter(const md::BuildContext&, const md::Node& element,
                                                        const TextStyle*, const TextStyle*) {
  const QString href = element.attribute(QStringLiteral("href")).value_or(QString());
  const QString n = element.attribute(QStringLiteral("n")).value_or(element.textContent());
  auto open = _env.openLink;
  // The view owns the tap and disposes it on its next build.
  auto tap = std::make_shared<md::Tap>([open, href] {
    if (open) open(href);
  });
  auto pill = std::make_shared<CitePill>(n, href, [tap] { tap->tap(); });
  const QString joiner(QChar(0x2060));
  md::InlinePiece before, embed, after;
  before.text = joiner;
  after.text = joiner;
  embed.embed = std::move(pill);
  embed.align = md::InlinePiece::Align::middle;
  embed.lift = CitePill::kLift;
  embed.tap = std::move(tap);
  return md::Built::ofInlines({before, embed, after});
}

}  // namespace rich
