#include "reply/source_list.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHash>
#include <QPainter>
#include <QSet>
#include <QUrl>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/text_lru.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "reply/link_preview.h"
#include "reply/reply_slots.h"
#include "reply/rich_hash.h"
#include "reply/sources.h"
#include "state/open_chat_face.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "reply/left_chat.h"

namespace rich {

bool isSourceUrl(const QString& url) {
  if (url.isEmpty() || url.size() > kMaxSourceUrl || hasUnsafeUrlChars(url)) return false;
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  return !hostOf(url).isEmpty();
}

QString sameUrl(const QString& url) {
  const QString trimmed = jsTrim(url);
  const QUrl parsed(trimmed, QUrl::StrictMode);
  const QString host = hostOf(trimmed);
  if (!parsed.isValid() || host.isEmpty()) return trimmed;
  QString key = parsed.scheme().toLower() + QLatin1String("://") + host;
  if (parsed.port() != -1) key += QLatin1Char(':') + QString::number(parsed.port());
  QString path = parsed.path(QUrl::FullyEncoded);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  key += path;
  if (parsed.hasQuery()) key += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
  return key;
}

// ---- Links of a reply text --------------------------------------------------------

namespace {

bool isFenceChar(QChar c) { return c == QLatin1Char('`') || c == QLatin1Char('~'); }

qsizetype lineEnd(const QString& s, qsizetype from) {
  const qsizetype n = s.indexOf(QLatin1Char('\n'), from);
  return n < 0 ? s.size() : n;
}

// The opening run of a fence line ("```", "~~~~"), or empty.
QStringView fenceRun(QStringView line) {
  qsizetype i = 0;
  while (i < line.size() && i < 3 && line[i] == QLatin1Char(' ')) ++i;
  if (i >= line.size() || !isFenceChar(line[i])) return {};
  const QChar c = line[i];
  qsizetype j = i;
  while (j < line.size() && line[j] == c) ++j;
  return j - i >= 3 ? line.sliced(i, j - i) : QStringView();
}

bool closesFence(QStringView line, QStringView run) {
  qsizetype i = 0;
  while (i < line.size() && i < 3 && line[i] == QLatin1Char(' ')) ++i;
  if (!line.sliced(i).startsWith(run)) return false;
  i += run.size();
  while (i < line.size() && isFenceChar(line[i])) ++i;
  while (i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t'))) ++i;
  return i == line.size();
}

// Each fenced block (an unclosed one runs to the end) becomes one space.
QString blankFences(const QString& s) {
  QString out;
  out.reserve(s.size());
  qsizetype at = 0;  // the start of the line being looked at
  qsizetype copied = 0;
  while (at < s.size()) {
    const qsizetype end = lineEnd(s, at);
    const QStringView run = fenceRun(QStringView(s).sliced(at, end - at));
    if (run.isEmpty()) {
      at = end + 1;
      continue;
    }
    qsizetype close = s.size();
    for (qsizetype line = end + 1; line < s.size();) {
      const qsizetype e = lineEnd(s, line);
      if (closesFence(QStringView(s).sliced(line, e - line), run)) {
        close = e;
        break;
      }
      line = e + 1;
    }
    out += QStringView(s).sliced(copied, at - copied);
    out += QLatin1Char(' ');
    copied = close;
    at = close + 1;  // the line break after the block stays
  }
  out += QStringView(s).sliced(std::min(copied, s.size()));
  return out;
}

// Each "`…`" on one line becomes one space.
QString blankInlineCode(const QString& s) {
  QString out;
  out.reserve(s.size());
  qsizetype i = 0;
  while (i < s.size()) {
    if (s[i] == QLatin1Char('`')) {
      qsizetype j = i + 1;
      while (j < s.size() && s[j] != QLatin1Char('`') && s[j] != QLatin1Char('\n')) ++j;
      if (j < s.size() && s[j] == QLatin1Char('`')) {
        out += QLatin1Char(' ');
        i = j + 1;
        continue;
      }
    }
    out += s[i];
    ++i;
  }
  return out;
}

// "1".."99" in plain decimal digits.
std::optional<int> citationNumber(const QString& label) {
  const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
  if (label.isEmpty() || label.size() > 2 || label[0] == QLatin1Char('0')) return std::nullopt;
  for (QChar c : label)
    if (!digit(c)) return std::nullopt;
  return label.toInt();
}

// `(!?)\[([^\]\n]{1,300})\]\((https?://[^\s)]+)\)` from `at` (the "["): the
// end of the match, or -1. Target runs are maximal, so one remembered run
// serves every "(http" inside it and a long text stays linear.
class LinkScanner {
 public:
  explicit LinkScanner(const QString& s) : _s(s) {}

  qsizetype match(qsizetype at, QString& label, QString& target) {
    const QString& s = _s;
    const qsizetype n = s.size();
    qsizetype j = at + 1;
    while (j < n && j - at - 1 <= 300 && s[j] != QLatin1Char(']') && s[j] != QLatin1Char('\n')) ++j;
    const qsizetype labelLength = j - at - 1;
    if (j >= n || s[j] != QLatin1Char(']') || labelLength < 1 || labelLength > 300) return -1;
    if (j + 1 >= n || s[j + 1] != QLatin1Char('(')) return -1;
    const qsizetype targetStart = j + 2;
    const QStringView rest = QStringView(s).sliced(targetStart);
    qsizetype schemeEnd;
    if (rest.startsWith(QLatin1String("http://")))
      schemeEnd = targetStart + 7;
    else if (rest.startsWith(QLatin1String("https://")))
      schemeEnd = targetStart + 8;
    else
      return -1;
    const qsizetype end = _runEnd(schemeEnd);
    if (end == schemeEnd || end >= n || s[end] != QLatin1Char(')')) return -1;
    label = s.mid(at + 1, labelLength);
    target = s.mid(targetStart, end - targetStart);
    return end + 1;
  }

 private:
  qsizetype _runEnd(qsizetype from) {
    if (_memoFrom >= 0 && _memoFrom <= from && from <= _memoEnd) return _memoEnd;
    qsizetype i = from;
    while (i < _s.size() && _s[i] != QLatin1Char(')') && !jsBlank(_s[i])) ++i;
    _memoFrom = from;
    _memoEnd = i;
    return i;
  }

  const QString& _s;
  qsizetype _memoFrom = -1, _memoEnd = -1;
};

std::vector<SourceItem> scanLinks(const QString& text) {
  const QString s = blankInlineCode(blankFences(text));
  std::vector<SourceItem> out;
  LinkScanner scanner(s);
  qsizetype i = 0;
  while (i < s.size()) {
    bool picture = false;
    qsizetype at = i;
    if (s[i] == QLatin1Char('!') && i + 1 < s.size() && s[i + 1] == QLatin1Char('[')) {
      picture = true;
      at = i + 1;
    } else if (s[i] != QLatin1Char('[')) {
      ++i;
      continue;
    }
    QString label, target;
    const qsizetype end = scanner.match(at, label, target);
    if (end < 0) {
      ++i;
      continue;
    }
    i = end;
    if (picture || !isSourceUrl(target)) continue;
    SourceItem item;
    item.url = target;
    item.host = hostOf(target);
    item.number = citationNumber(jsTrim(label));
    item.title = item.number ? item.host : jsTrim(label);
    if (item.title.isEmpty()) item.title = item.host;  // "[ ](…)"
    out.push_back(std::move(item));
  }
  return out;
}

TextLru<SourceLinks>& linksCache() {
  static TextLru<SourceLinks> cache(kLinksCacheEntries, kLinksCacheChars);
  [[maybe_unused]] static const bool forgets = rich::forgetWithLeftChat(cache);
  return cache;
}

const SourceLinks& noLinks() {
  static const SourceLinks none = std::make_shared<const std::vector<SourceItem>>();
  return none;
}

}  // namespace

SourceLinks linksOf(const QString& text) {
  if (!text.contains(QLatin1String("http://")) && !text.contains(QLatin1String("https://"))) return noLinks();
  TextLru<SourceLinks>& cache = linksCache();
  if (const SourceLinks* hit = cache.touch(text)) return *hit;
  SourceLinks links = std::make_shared<const std::vector<SourceItem>>(scanLinks(text));
  if (text.size() <= kLinksCacheText) cache.put(text, links, text.size());
  return links;
}

LinksCacheState linksCacheState() { return {linksCache().size(), linksCache().cost()}; }

bool linksCacheHolds(const QString& text) { return linksCache().holds(text); }

void clearLinksCache() { linksCache().clear(); }

// ---- Pages the agent looked at -----------------------------------------------------

namespace {

QString textOf(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  return v ? jsonTextForm(*v) : QString();
}

bool endsAddress(QChar c) {
  switch (c.unicode()) {
    case '<': case '>': case '"': case '\'': case ')': case ']':
      return true;
    default:
      return jsBlank(c);
  }
}

bool trailingPunctuation(QChar c) {
  switch (c.unicode()) {
    case '.': case ',': case ';': case ':': case '!': case '?':
      return true;
    default:
      return false;
  }
}

std::optional<QString> firstAddress(const QString& s) {
  for (qsizetype from = 0;;) {
    const qsizetype at = s.indexOf(QLatin1String("http"), from);
    if (at < 0) return std::nullopt;
    const QStringView rest = QStringView(s).sliced(at + 4);
    const qsizetype scheme = rest.startsWith(QLatin1String("://")) ? 7 : rest.startsWith(QLatin1String("s://")) ? 8 : 0;
    if (scheme) {
      qsizetype end = at + scheme;
      while (end < s.size() && !endsAddress(s[end])) ++end;
      if (end > at + scheme) {
        while (end > at && trailingPunctuation(s[end - 1])) --end;
        return s.mid(at, end - at);
      }
    }
    from = at + 1;
  }
}

}  // namespace

QStringList viewedUrls(const Json& actions) {
  QStringList out;
  if (!actions.is_array()) return out;
  for (const Json& action : actions) {
    const QString tool = textOf(action, "tool");
    if (tool != QLatin1String("web_fetch") && tool != QLatin1String("WebSearch")) continue;
    const QString status = textOf(action, "status");
    if (status == QLatin1String("failed") || status == QLatin1String("declined")) continue;
    if (auto url = firstAddress(textOf(action, "summary"))) out << *url;
  }
  return out;
}

SourceList collectSources(const QString& text, const Json& actions) {
  SourceList list;
  const SourceLinks links = linksOf(text);
  std::vector<SourceItem> items;
  QHash<QString, std::size_t> index;
  for (const SourceItem& link : *links) {
    if (link.number) ++list.numbered;
    const QString key = sameUrl(link.url);
    auto found = index.constFind(key);
    if (found == index.constEnd()) {
      index.insert(key, items.size());
      items.push_back(link);
      continue;
    }
    SourceItem& kept = items[found.value()];
    if (kept.number || !link.number) continue;
    kept.number = link.number;
    if (kept.title == kept.host) kept.title = link.title;
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const SourceItem& a, const SourceItem& b) { return a.number.value_or(1000) < b.number.value_or(1000); });
  list.cited = std::move(items);

  QSet<QString> seen;
  for (auto it = index.constBegin(); it != index.constEnd(); ++it) seen.insert(it.key());
  for (const QString& url : viewedUrls(actions)) {
    const QString key = sameUrl(url);
    if (seen.contains(key)) continue;
    seen.insert(key);
    if (!isSourceUrl(url)) continue;
    const QString host = hostOf(url);
    list.viewed.push_back({url, host, host, std::nullopt});
  }
  return list;
}

bool showsSourcesRow(const SourceList& list) { return list.numbered > 0 || list.cited.size() >= 2; }

// ---- The pill under a reply -----------------------------------------------------------

namespace {

const AppTokens& tokensOf(const feed::PaintEnv& env) { return env.tokens ? *env.tokens : AppTokens::light(); }

QWidget* sheetContext(QWidget* context) {
  if (context) return context;
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !w->inherits("QMenu")) return w;
  return nullptr;
}

}  // namespace

SourcesRow::SourcesRow(SourceList list, feed::RichBlockContext env, qreal indent, QWidget* context)
    : _list(std::move(list)), _env(std::move(env)), _indent(indent), _context(context) {
  for (const auto* group : {&_list.cited, &_list.viewed})
    for (const SourceItem& item : *group) {
      if (_hosts.size() >= kMaxDots) break;
      if (!_hosts.contains(item.host)) _hosts << item.host;
    }
}

QString SourcesRow::label() const { return QStringLiteral("Источники · ") + QString::number(_list.count()); }

QString SourcesRow::semanticLabel() const { return QStringLiteral("Источники, ") + QString::number(_list.count()); }

QSizeF SourcesRow::layout(qreal width) {
  const TextStyle& style = AppText::label();
  const qreal stripWidth = _hosts.isEmpty() ? 0 : kDotStep * (_hosts.size() - 1) + kDot;
  const qreal textHeight = std::ceil(lineHeightOf(style));
  const qreal inner = std::max(kDot, textHeight);
  const qreal fixed = kPadLeft + stripWidth + (stripWidth > 0 ? kGap : 0) + kPadRight;
  const qreal room = std::max<qreal>(0, width - _indent - fixed);
  const qreal textW = std::min(std::ceil(textWidth(label(), style)), room);
  _pill = QRectF(_indent, kSpacing, fixed + textW, inner + 2 * kPadV);
  _strip = QRectF(_pill.left() + kPadLeft, _pill.top() + (_pill.height() - kDot) / 2, stripWidth, kDot);
  const qreal textX = _strip.right() + (stripWidth > 0 ? kGap : 0);
  _text = QRectF(textX, _pill.top(), textW, _pill.height());
  return {_pill.right(), _pill.bottom() + kSpacing};
}

void SourcesRow::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = tokensOf(env);
  const QRectF pill = _pill.translated(at);
  const qreal radius = pill.height() / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(t.card);
  p.drawRoundedRect(pill, radius, radius);
  const bool pressed = env.pressedKey == key() && env.mouseIn(_pill);
  if (pressed || (env.hoverKey == key() && env.mouseIn(_pill))) {
    p.setBrush(pressed ? t.pressed : t.hover);
    p.drawRoundedRect(pill, radius, radius);
  }
  // The first host's badge lies on top.
  for (qsizetype i = _hosts.size() - 1; i >= 0; --i) {
    const QRectF dot(_strip.left() + kDotStep * qreal(i), _strip.top(), kDot, kDot);
    feed::paintDomainDot(p, dot.translated(at), _hosts[i], t);
  }
  drawLine(p, label(), AppText::label(), _text.translated(at), Qt::AlignLeft, t.text2);
  p.restore();
  feed::noteTargets(*this, env, {_pill}, {label()});
}

std::optional<feed::Hit> SourcesRow::hitTest(QPointF point) const {
  if (!_pill.contains(point)) return std::nullopt;
  feed::Hit hit;
  hit.key = key();
  hit.rect = _pill;
  hit.cursor = Qt::PointingHandCursor;
  QPointer<QWidget> context = _context;
  const SourceList list = _list;
  const feed::RichBlockContext env = _env;
  hit.press = [context, list, env](QPoint, QRect) { showSources(context, list, env); };
  return hit;
}

feed::BlockPtr buildSourcesRow(QWidget* context, const ReplyInfo& info) {
  if (linksOf(info.text)->empty()) return nullptr;  // the row needs cited links
  const Json actions = OpenChatFace(info.appState).actionsOf(jsonNonEmpty(info.message, "turn_id"));
  SourceList list = collectSources(info.text, actions);
  if (!showsSourcesRow(list)) return nullptr;
  return std::make_shared<SourcesRow>(std::move(list), info.env, info.assistantMode ? 0 : 10, context);
}

// ---- The sheet -----------------------------------------------------------------------

namespace {

TextStyle badgeNumberStyle() { return AppText::caption(); }

}  // namespace

SourceRow::SourceRow(SourceItem item, std::function<void(const QString& url)> open, QWidget* parent)
    : Pressable(parent), _item(std::move(item)) {
  setObjectName(QStringLiteral("source-") + _item.url);
  setSemanticLabel(semanticLabel());
  setRadius(0);
  setToolTip(_item.url);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  const QString url = _item.url;
  setOnTap([open, url] {
    if (open) open(url);
  });
}

QString SourceRow::semanticLabel() const {
  QString s;
  if (_item.number) s = QStringLiteral("Источник ") + QString::number(*_item.number) + QStringLiteral(", ");
  return s + _item.title + QStringLiteral(", ") + _item.host;
}

qreal SourceRow::_textWidth(int width) const {
  return std::max<qreal>(40, width - 2 * kPadH - kLead - kGap - kGap - kIcon);
}

int SourceRow::heightForWidth(int width) const {
  const qreal tw = _textWidth(width);
  const LaidText title = layText(_item.title, AppText::body(), tw, 2);
  const qreal caption = lineHeightOf(AppText::caption());
  return int(std::ceil(2 * kPadV + std::max<qreal>(kBadge, title.size.height() + 2 * caption)));
}

QSize SourceRow::sizeHint() const {
  const int w = width() > 0 ? width() : 400;
  return QSize(w, heightForWidth(w));
}

void SourceRow::enterEvent(QEnterEvent* event) {
  _hover = true;
  update();
  Pressable::enterEvent(event);
}

void SourceRow::leaveEvent(QEvent* event) {
  _hover = false;
  update();
  Pressable::leaveEvent(event);
}

void SourceRow::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  const QRectF box = rect();
  if (_hover || pressed()) p.fillRect(box, pressed() ? t.pressed : t.hover);

  const QRectF lead(kPadH, 0, kLead, box.height());
  if (_item.number) {
    const QString n = QString::number(*_item.number);
    const TextStyle style = badgeNumberStyle();
    const qreal w = std::max(kBadge, std::ceil(textWidth(n, style)) + 12);
    const QRectF pill(lead.left() + (kLead - w) / 2, (box.height() - kBadge) / 2, w, kBadge);
    p.setPen(Qt::NoPen);
    p.setBrush(t.fill);
    p.drawRoundedRect(pill, kBadge / 2, kBadge / 2);
    p.setFont(style.font());
    p.setPen(t.text2);
    p.drawText(pill, Qt::AlignCenter, n);
  } else {
    const QRectF dot(lead.left() + (kLead - kBadge) / 2, (box.height() - kBadge) / 2, kBadge, kBadge);
    feed::paintDomainDot(p, dot, _item.host, t);
  }

  const qreal x = lead.right() + kGap;
  const qreal tw = _textWidth(width());
  const LaidText title = layText(_item.title, AppText::body(), tw, 2);
  const qreal caption = lineHeightOf(AppText::caption());
  const qreal textHeight = title.size.height() + 2 * caption;
  qreal y = (box.height() - textHeight) / 2;
  drawText(p, title, QRectF(x, y, tw, title.size.height()), Qt::AlignLeft, t.text);
  y += title.size.height();
  drawLine(p, _item.host, AppText::caption(), QRectF(x, y, tw, caption), Qt::AlignLeft, t.text2);
  y += caption;
  drawLine(p, _item.url, AppText::caption(), QRectF(x, y, tw, caption), Qt::AlignLeft, t.text3);

  const QRectF icon(box.width() - kPadH - kIcon, (box.height() - kIcon) / 2, kIcon, kIcon);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("external-link")), t.text3, 1.75);
}

SourcesSheet::SourcesSheet(const SourceList& list, std::function<void(const QString& url)> open, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("sources-sheet"));
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 12);
  column->setSpacing(0);
  auto group = [&](const QString& caption, const std::vector<SourceItem>& items, const char* name) {
    if (items.empty()) return;
    auto* line = new QWidget(this);
    line->setObjectName(QString::fromLatin1(name));
    line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(kCaptionPad, 8, kCaptionPad, 2);
    lineLayout->addWidget(new KitLabel(caption, AppText::caption(), t.text3, 1, line));
    column->addWidget(line);
    int made = 0;
    for (const SourceItem& item : items) {
      if (++made > kMaxRows) break;
      column->addWidget(new SourceRow(item, open, this));
    }
  };
  group(QStringLiteral("В ответе"), list.cited, "sources-cited");
  group(QStringLiteral("Просмотрено"), list.viewed, "sources-viewed");
  column->addStretch(1);
}

void showSources(QWidget* context, const SourceList& list, const feed::RichBlockContext& env) {
  QWidget* where = sheetContext(context);
  if (!where) return;
  auto openLink = env.openLink;
  AppModalBuilder make = [list, openLink](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    auto open = [h, openLink](const QString& url) {
      if (h) h->close(QVariant());
      if (openLink) openLink(url);
    };
    return new SourcesSheet(list, std::move(open));
  };
  auto sheet = showAppSheet<bool>(where, std::move(make),
                                  AppSheetOptions{.title = QStringLiteral("Источники"), .closable = true});
  platform::outlivingCall([](QCoro::Task<std::optional<bool>> task) -> QCoro::Task<> { co_await std::move(task); }, std::move(sheet));
}

}  // namespace rich
