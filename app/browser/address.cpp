#include "browser/address.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/js_text.h"
#include "core/link_target.h"

namespace browser {

namespace {

const QRegularExpression& schemePattern() {
  static const QRegularExpression re(QStringLiteral("^([a-zA-Z][a-zA-Z0-9+.\\-]*):"));
  return re;
}

const QRegularExpression& hostPortPattern() {
  static const QRegularExpression re(QStringLiteral("^[^\\s/]+:\\d+(/|$)"),
                                     QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

const QRegularExpression& domainPattern() {
  static const QRegularExpression re(
      QStringLiteral("^[^\\s/]+\\.[^\\s/.]{2,}([/?#:].*)?$|^localhost([:/].*)?$"),
      QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::DotMatchesEverythingOption);
  return re;
}

bool hasBlank(const QString& text) {
  for (QChar c : text)
    if (jsBlank(c) || c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) return true;
  return false;
}

QString queryComponent(const QString& text) {
  QString out = QString::fromLatin1(QUrl::toPercentEncoding(text));
  out.replace(QLatin1String("%20"), QLatin1String("+"));
  return out;
}

}  // namespace

std::optional<QString> canonicalWebUrl(const QString& address) {
  const QString text = jsTrim(address);
  if (!isWebLink(text)) return std::nullopt;
  QUrl url(text, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  url.setScheme(scheme);
  if ((scheme == QLatin1String("http") && url.port() == 80) || (scheme == QLatin1String("https") && url.port() == 443))
    url.setPort(-1);
  if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));
  const QString out = url.toString(QUrl::FullyEncoded);
  if (!isWebLink(out)) return std::nullopt;
  return out;
}

std::optional<QString> normalizeAddress(const QString& typed) {
  const QString text = jsTrim(typed);
  if (text.isEmpty()) return std::nullopt;
  const QRegularExpressionMatch m = schemePattern().match(text);
  const std::optional<QString> scheme = m.hasMatch() ? std::optional(m.captured(1).toLower()) : std::nullopt;
  const bool hostWithPort = hostPortPattern().match(text).hasMatch();
  if (!scheme || hostWithPort) {
    if (!hasBlank(text) && domainPattern().match(text).hasMatch())
      return canonicalWebUrl(QStringLiteral("https://") + text);
    return QString::fromLatin1(kSearchQueryUrl) + queryComponent(text);
  }
  if (*scheme != QLatin1String("http") && *scheme != QLatin1String("https")) return std::nullopt;
  return canonicalWebUrl(text);
}

QString hostOf(const QString& address) {
  const QUrl url(address, QUrl::TolerantMode);
  if (!url.isValid()) return {};
  QString host = url.host();
  if (host.startsWith(QLatin1String("www."))) host.remove(0, 4);
  return host;
}

bool isRefusedScheme(const QString& s) {
  static const QStringList refused = {
      QStringLiteral("javascript"), QStringLiteral("data"),        QStringLiteral("file"),
      QStringLiteral("about"),      QStringLiteral("blob"),        QStringLiteral("content"),
      QStringLiteral("vbscript"),   QStringLiteral("view-source"), QStringLiteral("filesystem"),
      QStringLiteral("kavri"),      QStringLiteral("ws"),          QStringLiteral("wss")};
  return refused.contains(s);
}

namespace {

std::optional<QUrl> parsedWithScheme(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

std::optional<SchemeLink> intentLink(const QString& text) {
  const QString marker = QStringLiteral("#Intent;");
  const qsizetype at = text.indexOf(marker);
  if (at < 0) return std::nullopt;
  QHash<QString, QString> pairs;
  for (const QString& piece : text.mid(at + marker.size()).split(u';')) {
    const qsizetype eq = piece.indexOf(u'=');
    if (eq < 1) continue;
    pairs.insert(piece.left(eq), piece.mid(eq + 1));
  }
  SchemeLink link;
  if (pairs.contains(QStringLiteral("S.browser_fallback_url"))) {
    const QString fallback = QUrl::fromPercentEncoding(pairs.value(QStringLiteral("S.browser_fallback_url")).toUtf8());
    if (isWebLink(fallback)) link.fallback = fallback;
  }
  static const QRegularExpression schemeWord(QStringLiteral("^[a-z][a-z0-9+.\\-]*$"));
  const QString target = pairs.value(QStringLiteral("scheme")).toLower();
  if (!target.isEmpty() && target != QLatin1String("intent") && !isRefusedScheme(target) &&
      schemeWord.match(target).hasMatch()) {
    const qsizetype colon = text.indexOf(u':');
    if (colon >= 0 && colon < at) link.uri = parsedWithScheme(target + u':' + text.mid(colon + 1, at - colon - 1));
  }
  if (!link.uri && !link.fallback) return std::nullopt;
  return link;
}

}  // namespace

std::optional<SchemeLink> schemeLinkFor(const QString& address) {
  const QString text = jsTrim(address);
  if (text.isEmpty() || isWebLink(text)) return std::nullopt;
  static const QRegularExpression bad(QStringLiteral("[\\s\\x00-\\x1f\\\\]"),
                                      QRegularExpression::UseUnicodePropertiesOption);
  if (bad.match(text).hasMatch()) return std::nullopt;
  const std::optional<QUrl> url = parsedWithScheme(text);
  if (!url) return std::nullopt;
  const QString scheme = url->scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || isRefusedScheme(scheme))
    return std::nullopt;
  if (scheme == QLatin1String("intent")) return intentLink(text);
  return SchemeLink{url, std::nullopt};
}

}  // namespace browser
