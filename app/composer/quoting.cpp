#include "composer/quoting.h"

#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/server_words.h"
#include "core/text_cut.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

bool isJsSpace(QChar c) { return (c.isSpace() && c != QChar(0x85)) || c == QChar(0xFEFF); }

QString jsTrimEnd(const QString& text) {
  qsizetype to = text.size();
  while (to > 0 && isJsSpace(text[to - 1])) --to;
  return text.left(to);
}

bool isBlank(const QString& text) { return jsTrim(text).isEmpty(); }

// The patterns below are ECMAScript ones without the unicode flag, spelt for PCRE2: white space,
// line ends, "." and letter case are written as explicit classes, since PCRE2's own differ.
#define JS_S "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"
#define JS_LT "\\n\\r\\x{2028}\\x{2029}"
#define JS_BOL "(?<![^" JS_LT "])"
#define JS_EOL "(?![^" JS_LT "])"
#define JS_DOT "[^" JS_LT "]"
#define CHRONICLE "[Kk][Aa][Vv][Rr][Ii]:[Cc][Hh][Rr][Oo][Nn][Ii][Cc][Ll][Ee]>"

struct SnippetPatterns {
  QRegularExpression chronicleTail{QStringLiteral("<" CHRONICLE "[\\s\\S]*?(?:</" CHRONICLE "|\\z)")};
  QRegularExpression fenceBlock{QStringLiteral(JS_BOL " {0,3}(`{3,}|~{3,})[^\\n]*(?:\\n[\\s\\S]*?" JS_BOL
                                               " {0,3}\\1[ \\t]*" JS_EOL "|[\\s\\S]*)")};
  QRegularExpression autopilotMark{QStringLiteral("\\[\\[(?:ПРОДОЛЖАЮ|ГОТОВО|ЖДУ)\\]\\]")};
  QRegularExpression silentToken{QStringLiteral(
      "(?:\\A|" JS_S ")[*_`>]*(?:[Nn][Oo]_[Rr][Ee][Pp][Ll][Yy]|[Hh][Ee][Aa][Rr][Tt][Bb][Ee][Aa][Tt]_[Oo][Kk])"
      "[*_`]*(?=" JS_S "|\\z)")};
  QRegularExpression htmlTag{QStringLiteral("<[^>\\n]{1,120}>")};
  QRegularExpression mdImage{QStringLiteral("!\\[[^\\]]*\\]\\([^)\\n]*\\)")};
  QRegularExpression mdLink{QStringLiteral("\\[([^\\]]*)\\]\\([^)\\n]*\\)")};
  QRegularExpression tableRule{QStringLiteral(JS_BOL "[ \\t]*\\|?[ \\t]*:?-{2,}:?[ \\t]*(?:\\|[ \\t]*:?-{2,}:?[ \\t]*)+\\|?[ \\t]*" JS_EOL)};
  QRegularExpression hashes{QStringLiteral(JS_BOL "[ \\t]{0,3}#{1,6}[ \\t]*")};
  QRegularExpression quoteMarks{QStringLiteral(JS_BOL "[ \\t]{0,3}>" JS_S "?")};
  QRegularExpression emphasis{QStringLiteral("(\\*\\*|__|~~)(" JS_DOT "+?)\\1")};
  QRegularExpression ticks{QStringLiteral("`+")};
  QRegularExpression placeholders{QStringLiteral("[\\x{FFFC}\\x{FFFD}\\x{00}-\\x{08}\\x{0B}\\x{0C}\\x{0E}-\\x{1F}]")};
};

const SnippetPatterns& patterns() {
  static const SnippetPatterns p;
  return p;
}

// ECMAScript patterns see UTF-16 units, PCRE2 sees code points. Each surrogate unit is carried as
// one private code point of plane 15 while the patterns run, so that pairs count two and lone
// halves are matched like any other character.
constexpr char32_t kUnitBase = 0xF0000;

QString unitsAsPoints(const QString& text) {
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); })) return text;
  QString out;
  out.reserve(text.size() * 2);
  for (QChar c : text) {
    if (!c.isSurrogate()) {
      out.append(c);
      continue;
    }
    const char32_t point = kUnitBase + (c.unicode() - 0xD800);
    out.append(QChar(QChar::highSurrogate(point)));
    out.append(QChar(QChar::lowSurrogate(point)));
  }
  return out;
}

QString pointsAsUnits(const QString& text) {
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); })) return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      const char32_t point = QChar::surrogateToUcs4(c, text[i + 1]);
      ++i;
      out.append(QChar(char16_t(0xD800 + (point - kUnitBase))));
      continue;
    }
    out.append(c);
  }
  return out;
}

QString collapseSpaces(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool space = false;
  for (QChar c : text) {
    if (isJsSpace(c)) {
      space = true;
      continue;
    }
    if (space && !out.isEmpty()) out.append(QLatin1Char(' '));
    space = false;
    out.append(c);
  }
  return out;
}

bool hasTwoLetters(const QString& text) {
  int n = 0;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
        (u >= 0x0400 && u <= 0x04FF)) {
      if (++n >= 2) return true;
    }
  }
  return false;
}

QString textOf(const Json& j, const char* key) { return jsonString(j, key).value_or(QString()); }

constexpr qint64 kMaxSafe = 9007199254740992;  // 2^53

}  // namespace

Json toReplyJson(const ReplyTarget& t) {
  Json j = Json::object();
  j["id"] = jsonValue(t.id);
  if (t.seq) j["seq"] = *t.seq;
  j["role"] = jsonValue(t.role);
  if (t.authorName) j["author_name"] = jsonValue(*t.authorName);
  j["snippet"] = jsonValue(t.snippet);
  return j;
}

std::optional<qint64> replySeqOf(const Json& message) {
  const Json* v = jsonFind(message, "seq");
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > double(kMaxSafe)) return std::nullopt;
  }
  auto whole = jsonWhole(*v);
  if (!whole || *whole > kMaxSafe || *whole < -kMaxSafe) return std::nullopt;
  return whole;
}

std::optional<ReplyTarget> replyTargetFromJson(const Json& replyTo) {
  if (!replyTo.is_object()) return std::nullopt;
  ReplyTarget t;
  t.id = textOf(replyTo, "id");
  t.seq = replySeqOf(replyTo);
  t.role = textOf(replyTo, "role");
  t.authorName = jsonString(replyTo, "author_name");
  t.snippet = textOf(replyTo, "snippet");
  return t;
}

// ---- QuoteHolder

std::optional<QString> QuoteHolder::of(const QString& key) const {
  auto it = _quotes.constFind(key);
  if (it == _quotes.constEnd()) return std::nullopt;
  return *it;
}

std::optional<ReplyTarget> QuoteHolder::replyOf(const QString& key) const {
  auto it = _replies.constFind(key);
  if (it == _replies.constEnd()) return std::nullopt;
  return *it;
}

void QuoteHolder::set(const QString& key, const QString& text) {
  const QString quote = jsTrim(text);
  if (quote.isEmpty()) return;
  _replies.remove(key);
  _quotes.insert(key, quote);
  Q_EMIT changed();
}

void QuoteHolder::setReply(const QString& key, const ReplyTarget& target) {
  if (isBlank(target.id)) return;
  _quotes.remove(key);
  _replies.insert(key, target);
  Q_EMIT changed();
}

void QuoteHolder::clear(const QString& key) {
  const bool removed = _quotes.remove(key) | _replies.remove(key);
  if (removed) Q_EMIT changed();
}

QString QuoteHolder::compose(const QString& key, const QString& text) const {
  if (_replies.contains(key)) return text;
  auto it = _quotes.constFind(key);
  if (it == _quotes.constEnd()) return text;
  return composeQuoted(*it, text);
}

// ---- quote lines

QString composeQuoted(const QString& quote, const QString& text) {
  QString q = jsTrim(quote);
  if (q.isEmpty()) return text;
  if (q.size() > 1500) q = jsTrimEnd(cutPrefix(q, 1500)) + QStringLiteral("…");
  static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
  QStringList lines;
  for (const QString& line : q.split(lineBreak)) {
    lines << (isBlank(line) ? QStringLiteral(">") : QStringLiteral("> ") + jsTrimEnd(line));
  }
  const QString quoted = lines.join(QLatin1Char('\n'));
  const QString body = jsTrim(text);
  return body.isEmpty() ? quoted : quoted + QStringLiteral("\n\n") + body;
}

SplitText splitQuote(const QString& text) {
  if (!text.startsWith(QLatin1Char('>'))) return {text, std::nullopt};
  const QStringList lines = text.split(QLatin1Char('\n'));
  QStringList taken;
  qsizetype i = 0;
  for (; i < lines.size() && lines[i].startsWith(QLatin1Char('>')); ++i) {
    QString line = lines[i].mid(1);
    if (!line.isEmpty() && isJsSpace(line[0])) line.remove(0, 1);
    taken << jsTrimEnd(line);
  }
  if (i < lines.size() && !isBlank(lines[i])) return {text, std::nullopt};
  const QString quote = jsTrim(taken.join(QLatin1Char('\n')));
  if (quote.isEmpty()) return {text, std::nullopt};
  return {jsTrim(lines.mid(i).join(QLatin1Char('\n'))), quote};
}

// ---- snippets

QString readableReplySnippet(const QString& text, int limit) {
  const SnippetPatterns& re = patterns();
  const QString blank = QStringLiteral(" ");
  QString s = unitsAsPoints(text);
  for (const QRegularExpression* r : {&re.chronicleTail, &re.fenceBlock, &re.autopilotMark,
                                      &re.silentToken, &re.htmlTag, &re.mdImage})
    s.replace(*r, blank);
  s.replace(re.mdLink, QStringLiteral(" \\1 "));
  s.replace(re.tableRule, blank);
  s.replace(QLatin1Char('|'), QLatin1Char(' '));
  s.remove(re.hashes);
  s.remove(re.quoteMarks);
  s.replace(re.emphasis, QStringLiteral("\\2"));
  s.remove(re.ticks);
  s.remove(re.placeholders);
  s = collapseSpaces(pointsAsUnits(s));
  if (s.isEmpty() || !hasTwoLetters(s)) return QString();
  limit = std::max(limit, 8);
  if (s.size() <= limit) return s;
  QString piece = cutPrefix(s, limit - 1);
  const qsizetype space = piece.lastIndexOf(QLatin1Char(' '));
  if (space > 0.6 * limit) piece.truncate(space);
  return jsTrimEnd(piece) + QStringLiteral("…");
}

QString messageReplySource(const std::optional<QString>& override, const QString& role,
                           const QString& text,
                           const std::function<QString(const QString&)>& assistantBubbles) {
  const bool assistant = role == QLatin1String("assistant");
  if (override && !isBlank(*override)) return assistant ? *override : splitQuote(*override).body;
  if (!assistant) return splitQuote(text).body;
  return assistantBubbles ? assistantBubbles(text) : text;
}

ReplyTarget replyTargetOf(const Json& message, const QString& assistantName,
                          const std::function<bool(const QString&)>& isEvent,
                          const std::optional<QString>& snippetOverride,
                          const std::function<QString(const QString&)>& assistantBubbles) {
  ReplyTarget t;
  t.id = textOf(message, "id");
  t.seq = replySeqOf(message);
  const Json* role = jsonFind(message, "role");
  t.role = role && !role->is_null() ? jsonTextForm(*role) : QStringLiteral("assistant");
  const QString text = textOf(message, "text");
  const bool assistant = t.role == QLatin1String("assistant");
  const bool event = t.role == QLatin1String("user") && isEvent && isEvent(text);
  const QString author = jsTrim(textOf(message, "author_name"));
  if (assistant)
    t.authorName = assistantName;
  else if (!author.isEmpty())
    t.authorName = author;
  else
    t.authorName = event ? QStringLiteral("Событие") : QStringLiteral("Вы");
  const QString source = messageReplySource(snippetOverride, t.role, text, assistantBubbles);
  const QString trimmed = jsTrim(source);
  const bool readable = assistant || (!trimmed.isEmpty() && trimmed != serverwords::kFilesMarker &&
                                      trimmed != serverwords::kVoiceMarker);
  t.snippet = readable ? readableReplySnippet(source) : QString();
  if (t.snippet.isEmpty()) t.snippet = assistant ? QStringLiteral("Сообщение") : QStringLiteral("Вложение");
  return t;
}

ShownMessage shownMessage(const Json& message, const std::optional<QString>& hideBodyIfEquals,
                          const std::function<bool(const QString&)>& isEvent) {
  ShownMessage out;
  const QString text = textOf(message, "text");
  const bool user = textOf(message, "role") == QLatin1String("user");
  const Json* replyTo = jsonFind(message, "reply_to");
  if (!replyTo || !replyTo->is_object()) {
    if (!user) {
      out.body = text;
      return out;
    }
    SplitText split = splitQuote(text);
    out.body = split.body;
    out.quote = split.quote;
    return out;
  }
  const QString id = textOf(*replyTo, "id");
  const QString role = textOf(*replyTo, "role");
  const QString author = jsTrim(textOf(*replyTo, "author_name"));
  const QString snippet = jsTrim(textOf(*replyTo, "snippet"));
  QString title = author;
  if (title.isEmpty()) {
    if (role == QLatin1String("user"))
      title = isEvent && isEvent(snippet) ? QStringLiteral("Событие") : QStringLiteral("Вы");
    else if (role == QLatin1String("assistant"))
      title = QStringLiteral("Ассистент");
    else
      title = QStringLiteral("Ответ на сообщение");
  }
  out.body = user ? splitQuote(text).body : text;
  if (hideBodyIfEquals && out.body == *hideBodyIfEquals) out.body.clear();
  out.replyTitle = title;
  out.replyText = snippet.isEmpty() ? QStringLiteral("Сообщение") : snippet;
  out.focusId = id;
  return out;
}

// ---- the plate

namespace {

constexpr int kBar = 3;
constexpr int kPadLeft = 10;
constexpr int kPadV = 7;
constexpr int kGap = 2;
constexpr int kClose = 32;
constexpr int kCloseTap = 48;
constexpr qreal kRadius = 8;

bool hasTitle(const QuotePlateSpec& spec) { return spec.title && !isBlank(*spec.title); }

TextStyle titleStyle() { return AppText::weight(AppText::caption(), 600); }

// Enough of a long text to fill the plate's lines; the rest only feeds the ellipsis.
QString laidPart(const QString& text, int maxLines) {
  const qsizetype cap = qsizetype(std::clamp(maxLines, 1, 100)) * 4000;
  return text.size() > cap ? cutPrefix(text, cap) : text;
}

struct PlateLayout {
  QRectF content;
  qreal titleHeight = 0;
  LaidText text;
  qreal height = 0;
};

PlateLayout layPlate(const QuotePlateSpec& spec, int width) {
  PlateLayout l;
  const qreal right = spec.removable ? kGap + kClose : kPadLeft;
  const qreal contentWidth = std::max<qreal>(1, width - kBar - kPadLeft - right);
  l.text = layText(laidPart(spec.text, spec.maxLines), AppText::caption(), contentWidth,
                   std::max(1, spec.maxLines));
  qreal h = l.text.lines.size() * l.text.lineHeight;
  if (hasTitle(spec)) {
    l.titleHeight = lineHeightOf(titleStyle());
    h += l.titleHeight + kGap;
  }
  l.content = QRectF(kBar + kPadLeft, kPadV, contentWidth, h);
  l.height = std::ceil(h + 2 * kPadV);
  if (spec.removable) l.height = std::max<qreal>(l.height, kClose);
  return l;
}

}  // namespace

QSize quotePlateSize(const QuotePlateSpec& spec, int width) {
  width = std::max(width, 0);
  return QSize(width, int(layPlate(spec, width).height));
}

QRect quotePlateCloseRect(const QuotePlateSpec& spec, const QRect& rect) {
  if (!spec.removable) return {};
  const int h = std::min(rect.height(), kCloseTap);
  return QRect(rect.right() + 1 - kClose, rect.top() + (rect.height() - h) / 2, kClose, h);
}

QString quotePlateLabel(const QuotePlateSpec& spec) {
  return hasTitle(spec) ? *spec.title + QStringLiteral(": ") + spec.text : spec.text;
}

void paintQuotePlate(QPainter& p, const QRect& rect, const QuotePlateSpec& spec,
                     const AppTokens& tokens) {
  const PlateLayout l = layPlate(spec, rect.width());
  const QColor white(255, 255, 255);
  auto withAlpha = [](QColor c, qreal a) {
    c.setAlphaF(c.alphaF() * a);
    return c;
  };
  QColor background = tokens.bg;
  if (spec.onAccent)
    background = withAlpha(white, 0.16);
  else if (spec.inBubble)
    background = withAlpha(tokens.bg, 0.45);

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = roundedRect(QRectF(rect), kRadius);
  p.fillPath(shape, background);
  p.setClipPath(shape);
  p.fillRect(QRectF(rect.left(), rect.top(), kBar, rect.height()), spec.onAccent ? white : tokens.accent);
  p.setClipping(false);

  const QPointF origin = rect.topLeft();
  QRectF box = l.content.translated(origin);
  if (hasTitle(spec)) {
    drawLine(p, *spec.title, titleStyle(), QRectF(box.left(), box.top(), box.width(), l.titleHeight),
             Qt::AlignLeft, spec.onAccent ? white : tokens.accentText);
    box.setTop(box.top() + l.titleHeight + kGap);
  }
  drawText(p, l.text, box, Qt::AlignLeft, spec.onAccent ? withAlpha(white, 0.92) : tokens.text2);

  if (spec.removable) {
    const QRect close = quotePlateCloseRect(spec, rect);
    const qreal icon = 16;
    const QRectF iconBox(close.center().x() + 0.5 - icon / 2, close.center().y() + 0.5 - icon / 2,
                         icon, icon);
    LucideIcon::paint(p, iconBox, LucideIcon::pathOf(QStringLiteral("x")),
                      spec.onAccent ? white : tokens.text3, 1.75);
  }
  p.restore();
}
