#include "reply/links.h"

#include "core/js_text.h"

#include <QHash>
#include <QMutex>
#include <QUrl>

#include <list>
#include <vector>

namespace feed {

namespace {

bool isAsciiLetter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isWebUrl(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme();
  return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

}  // namespace

QRegularExpression jsRegex(const char* source, bool caseInsensitive) {
  const QString js = QString::fromUtf8(source);
  QString out;
  out.reserve(js.size() * 2);
  bool inClass = false;
  for (qsizetype i = 0; i < js.size(); ++i) {
    const QChar c = js[i];
    if (c == u'\\' && i + 1 < js.size()) {
      const QChar e = js[++i];
      if (e == u's') {
        out += inClass ? jsSpaceClass() : u'[' + jsSpaceClass() + u']';
      } else if (e == u'd') {
        out += inClass ? QStringLiteral("0-9") : QStringLiteral("[0-9]");
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (inClass) {
      if (c == u']') inClass = false;
      out += c;
      if (caseInsensitive && isAsciiLetter(c)) out += c.isUpper() ? c.toLower() : c.toUpper();
      continue;
    }
    if (c == u'[') {
      inClass = true;
      out += c;
      if (i + 1 < js.size() && js[i + 1] == u'^') out += js[++i];
      // A leading ] is a literal in PCRE but closes an empty class in JavaScript;
      // none of the patterns here has one.
    } else if (c == u'$') {
      out += QStringLiteral("\\z");
    } else if (caseInsensitive && isAsciiLetter(c)) {
      out += u'[';
      out += c.toLower();
      out += c.toUpper();
      out += u']';
    } else {
      out += c;
    }
  }
  QRegularExpression re(out);
  re.optimize();
  return re;
}

const QRegularExpression& httpUrlRegex() {
  static const QRegularExpression re = jsRegex(kHttpUrlPattern, true);
  return re;
}
const QRegularExpression& listLeadRegex() {
  static const QRegularExpression re = jsRegex(kListLeadPattern);
  return re;
}
const QRegularExpression& bareRegex() {
  static const QRegularExpression re = jsRegex(kBarePattern);
  return re;
}
const QRegularExpression& markdownRegex() {
  static const QRegularExpression re = jsRegex(kMarkdownPattern);
  return re;
}
const QRegularExpression& trailPunctRegex() {
  static const QRegularExpression re = jsRegex(kTrailPunctPattern);
  return re;
}
const QRegularExpression& imageExtRegex() {
  static const QRegularExpression re = jsRegex(kImageExtPattern, true);
  return re;
}

QString trimUrlEnd(const QString& link) {
  qsizetype openParen = 0, closeParen = 0, openBracket = 0, closeBracket = 0;
  for (QChar c : link) {
    if (c == u'(') ++openParen;
    else if (c == u')') ++closeParen;
    else if (c == u'[') ++openBracket;
    else if (c == u']') ++closeBracket;
  }
  static const QString sentenceEnd = QStringLiteral(".,;:!?'»“”’");
  qsizetype end = link.size();
  while (end > 0) {
    const QChar c = link[end - 1];
    if (sentenceEnd.contains(c)) {
      --end;
    } else if (c == u')' && openParen < closeParen) {
      --closeParen;
      --end;
    } else if (c == u']' && openBracket < closeBracket) {
      --closeBracket;
      --end;
    } else {
      break;
    }
  }
  return link.left(end);
}

QList<LinkSpanPiece> splitUserMessageLinks(const QString& text) {
  const QList<LinkSpanPiece> whole{{text, std::nullopt}};
  if (!text.contains(QStringLiteral("://"))) return whole;
  const QString subject = withoutLoneSurrogates(text);
  QList<LinkSpanPiece> pieces;
  qsizetype cursor = 0;
  bool anyLink = false;
  auto it = httpUrlRegex().globalMatch(subject);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const qsizetype start = m.capturedStart();
    const QString link = trimUrlEnd(text.mid(start, m.capturedLength()));
    if (link.isEmpty() || !isWebUrl(QUrl(link, QUrl::StrictMode))) continue;
    if (cursor < start) pieces.push_back({text.mid(cursor, start - cursor), std::nullopt});
    pieces.push_back({link, link});
    cursor = start + link.size();
    anyLink = true;
  }
  if (!anyLink) return whole;
  if (cursor < text.size()) pieces.push_back({text.mid(cursor), std::nullopt});
  return pieces;
}

namespace {

// The link of a line that is one markdown link. JavaScript counts the label
// in UTF-16 units, the matcher in code points, so the length is checked here.
std::optional<QString> markdownLink(const QString& s) {
  const QRegularExpressionMatch m = markdownRegex().match(s);
  if (!m.hasMatch() || m.capturedStart(1) - 3 > 200) return std::nullopt;
  return m.captured(1);
}

QStringList scanPreviewLinks(const QString& text) {
  const QString subject = withoutLoneSurrogates(text);
  const QList<QStringView> lines = QStringView(subject).split(u'\n');
  std::vector<QStringView> trimmed;
  trimmed.reserve(size_t(lines.size()));
  for (QStringView line : lines) trimmed.push_back(jsTrimmed(line));
  const auto blankAt = [&](qsizetype i) {
    return i < 0 || i >= qsizetype(trimmed.size()) || trimmed[size_t(i)].isEmpty();
  };

  QStringList links;
  bool fenced = false;
  for (qsizetype i = 0; i < qsizetype(trimmed.size()); ++i) {
    const QStringView t = trimmed[size_t(i)];
    if (t.startsWith(u"```") || t.startsWith(u"~~~")) {
      fenced = !fenced;
      continue;
    }
    if (fenced || t.isEmpty()) continue;
    const bool alone = blankAt(i - 1) && blankAt(i + 1);
    QString s = t.toString();
    const QRegularExpressionMatch lead = listLeadRegex().match(s);
    if (lead.hasMatch()) s.remove(0, lead.capturedLength());
    else if (!alone) continue;

    std::optional<QString> found;
    const QRegularExpressionMatch bare = bareRegex().match(s);
    if (bare.hasMatch()) found = bare.captured(1);
    else found = markdownLink(s);
    if (!found) continue;

    QString link = *found;
    const QRegularExpressionMatch punct = trailPunctRegex().match(link);
    if (punct.hasMatch()) link.truncate(punct.capturedStart());
    if (link.size() > kPreviewMaxLinkLength) continue;
    const QUrl url(link, QUrl::StrictMode);
    if (!isWebUrl(url)) continue;
    if (imageExtRegex().match(url.path(QUrl::FullyEncoded)).hasMatch()) continue;
    if (url.host().toLower() == QLatin1String(kPreviewExcludedHost)) continue;
    if (links.contains(link)) continue;
    links.push_back(link);
    if (links.size() >= kPreviewMaxLinks) break;
  }
  return links;
}

struct PreviewCache {
  struct Entry {
    QString text;
    QStringList links;
  };
  QMutex mutex;
  std::list<Entry> order;  // least recently used first
  QHash<QString, std::list<Entry>::iterator> index;
  qsizetype chars = 0;
};

PreviewCache& previewCache() {
  static PreviewCache cache;
  return cache;
}

}  // namespace

QStringList previewLinks(const QString& replyText) {
  if (!replyText.contains(QStringLiteral("http://")) &&
      !replyText.contains(QStringLiteral("https://")))
    return {};
  PreviewCache& cache = previewCache();
  {
    QMutexLocker lock(&cache.mutex);
    const auto hit = cache.index.constFind(replyText);
    if (hit != cache.index.cend()) {
      cache.order.splice(cache.order.end(), cache.order, *hit);
      return (*hit)->links;
    }
  }
  const QStringList links = scanPreviewLinks(replyText);
  if (replyText.size() > kPreviewCacheLongestText) return links;

  QMutexLocker lock(&cache.mutex);
  if (cache.index.contains(replyText)) return links;  // stored meanwhile by another thread
  cache.order.push_back({replyText, links});
  cache.index.insert(replyText, std::prev(cache.order.end()));
  cache.chars += replyText.size();
  while (cache.order.size() > 1 && (cache.order.size() > size_t(kPreviewCacheEntries) ||
                                    cache.chars > kPreviewCacheChars)) {
    const PreviewCache::Entry& oldest = cache.order.front();
    cache.chars -= oldest.text.size();
    cache.index.remove(oldest.text);
    cache.order.pop_front();
  }
  return links;
}

int previewLinksCacheSize() {
  QMutexLocker lock(&previewCache().mutex);
  return int(previewCache().order.size());
}

qsizetype previewLinksCacheChars() {
  QMutexLocker lock(&previewCache().mutex);
  return previewCache().chars;
}

bool previewLinksCached(const QString& replyText) {
  QMutexLocker lock(&previewCache().mutex);
  return previewCache().index.contains(replyText);
}

void clearPreviewLinksCache() {
  PreviewCache& cache = previewCache();
  QMutexLocker lock(&cache.mutex);
  cache.index.clear();
  cache.order.clear();
  cache.chars = 0;
}

}  // namespace feed
