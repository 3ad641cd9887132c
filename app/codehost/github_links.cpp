#include "codehost/github_links.h"

#include <QRegularExpression>
#include <QUrl>

#include "codehost/links_cache.h"
#include "core/js_text.h"
#include "core/json.h"

namespace codehost {

namespace {

bool ownerOk(const QString& s) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9-]{0,38}$"));
  return re.match(s).hasMatch();
}
bool repoOk(const QString& s) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]{1,100}$"));
  return re.match(s).hasMatch() && s != QLatin1String(".") && s != QLatin1String("..");
}
bool refOk(const QString& s) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._/@+-]{1,200}$"));
  return re.match(s).hasMatch() && !s.contains(QLatin1String(".."));
}
bool commitOk(const QString& s) {
  static const QRegularExpression re(QStringLiteral("^[0-9a-f]{7,64}$"));
  return re.match(s).hasMatch();
}
bool numberOk(const QString& s, int maxDigits) {
  if (s.isEmpty() || s.size() > maxDigits) return false;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

const QRegularExpression& blockRe() {
  static const QRegularExpression re(
      QStringLiteral("^ {0,3}`{3,}(?:velmora-github|kavri-github) *$([\\s\\S]*?)(?:^ {0,3}`{3,} *$|(?![\\s\\S]))"),
      QRegularExpression::MultilineOption);
  return re;
}

}  // namespace

std::optional<GithubLink> GithubLink::parse(const QString& text) {
  const QUrl u(jsTrim(text), QUrl::StrictMode);
  if (!u.isValid() || u.scheme() != QLatin1String("https")) return std::nullopt;
  const QString host = u.host().toLower();
  if (host != QLatin1String(kGithubHost) && host != QStringLiteral("www.") + QLatin1String(kGithubHost))
    return std::nullopt;
  if (u.port() != -1 && u.port() != 443) return std::nullopt;
  if (!u.userInfo().isEmpty()) return std::nullopt;
  QStringList seg;
  for (const QString& raw : u.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts)) {
    const QString s = QUrl::fromPercentEncoding(raw.toUtf8());
    if (!s.isEmpty()) seg << s;
  }
  if (seg.size() < 4) return std::nullopt;
  if (!ownerOk(seg[0]) || !repoOk(seg[1])) return std::nullopt;
  const QString head = QStringLiteral("https://") + QLatin1String(kGithubHost) + u'/' + seg[0] + u'/' + seg[1];
  const QString& shape = seg[2];
  const QStringList rest = seg.mid(3);
  if (shape == QLatin1String("pull") || shape == QLatin1String("issues")) {
    if (!numberOk(rest[0], 9)) return std::nullopt;
    return GithubLink{head + u'/' + shape + u'/' + rest[0]};
  }
  if (shape == QLatin1String("actions")) {
    if (rest.size() < 2 || rest[0] != QLatin1String("runs") || !numberOk(rest[1], 18)) return std::nullopt;
    QString url = head + QStringLiteral("/actions/runs/") + rest[1];
    if (rest.size() >= 4 && rest[2] == QLatin1String("job") && numberOk(rest[3], 18))
      url += QStringLiteral("/job/") + rest[3];
    return GithubLink{url};
  }
  if (shape == QLatin1String("commit")) {
    if (!commitOk(rest[0])) return std::nullopt;
    return GithubLink{head + QStringLiteral("/commit/") + rest[0]};
  }
  if (shape == QLatin1String("releases")) {
    if (rest.size() < 2 || rest[0] != QLatin1String("tag")) return std::nullopt;
    const QString tag = rest.mid(1).join(u'/');
    if (!refOk(tag)) return std::nullopt;
    return GithubLink{head + QStringLiteral("/releases/tag/") + tag};
  }
  if (shape == QLatin1String("tree")) {
    const QString branch = rest.join(u'/');
    if (!refOk(branch)) return std::nullopt;
    return GithubLink{head + QStringLiteral("/tree/") + branch};
  }
  return std::nullopt;
}

QStringList blockLinkTexts(const QString& body) {
  Json j = jsonParseOrDiscarded(body);
  if (j.is_discarded()) {
    const QString t = jsTrim(body);
    static const QRegularExpression space(QStringLiteral("\\s"));
    if (!t.startsWith(QLatin1String("https://")) || t.contains(space)) return {};
    j = Json{{"url", t.toStdString()}};
  }
  if (!j.is_object()) return {};
  QStringList out;
  if (const auto url = jsonString(j, "url")) out << *url;
  if (const Json* urls = jsonFind(j, "urls"); urls && urls->is_array())
    for (const Json& v : *urls)
      if (v.is_string()) out << jsonQString(v);
  return out;
}

QStringList _blockCards(const QString& body) {
  if (body.size() > 4000) return {};
  QStringList out;
  for (const QString& candidate : blockLinkTexts(body)) {
    if (out.size() >= 3) break;
    if (candidate.size() > 600) continue;
    const auto link = GithubLink::parse(candidate);
    if (link && !out.contains(link->url)) out << link->url;
  }
  return out;
}

QSet<QString> githubBlockUrls(const QString& text) {
  QSet<QString> out;
  for (auto it = blockRe().globalMatch(text); it.hasNext();) {
    const QString body = it.next().captured(1);
    for (const QString& candidate : blockLinkTexts(body))
      if (const auto link = GithubLink::parse(candidate)) out.insert(link->url);
  }
  return out;
}

bool mayHaveGithubLink(const QString& text) { return text.contains(QLatin1String(kGithubHost) + u'/'); }

namespace {

LinksCache& linksCache() {
  static LinksCache cache;
  return cache;
}

// Fenced blocks become one newline, inline code spans one space.
QString blankCode(const QString& text) {
  static const QRegularExpression fence(
      QStringLiteral("^ {0,3}(`{3,}|~{3,})[^\\n]*$[\\s\\S]*?(?:^ {0,3}\\1[`~]* *$|(?![\\s\\S]))"),
      QRegularExpression::MultilineOption);
  static const QRegularExpression span(QStringLiteral("(`+)[^`\\n][^\\n]*?\\1"));
  QString t = text;
  t.replace(fence, QStringLiteral("\n"));
  t.replace(span, QStringLiteral(" "));
  return t;
}

}  // namespace

QStringList githubLinksIn(const QString& text) {
  const bool cacheable = text.size() <= 200000;
  if (cacheable)
    if (const QStringList* hit = linksCache().touch(text)) return *hit;
  const QSet<QString> excluded = githubBlockUrls(text);
  static const QRegularExpression candidateRe(QStringLiteral("https://(?:www\\.)?github\\.com/[^\\s<>\"`\\[\\]]+"),
                                              QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression trailing(QStringLiteral("[.,;:!?)\\]}>»”’*_]+$"));
  QStringList out;
  for (auto it = candidateRe.globalMatch(blankCode(text)); it.hasNext() && out.size() < 3;) {
    QString c = it.next().captured(0);
    static const QRegularExpression queryOrFragment(QStringLiteral("[?#]"));
    const qsizetype cut = c.indexOf(queryOrFragment);
    if (cut >= 0) c.truncate(cut);
    c.remove(trailing);
    const auto link = GithubLink::parse(c);
    if (!link || excluded.contains(link->url) || out.contains(link->url)) continue;
    out << link->url;
  }
  if (cacheable) linksCache().put(text, out);
  return out;
}

std::pair<int, qint64> _ghLinksCacheSize() { return {linksCache().size(), linksCache().chars()}; }

}  // namespace codehost
