#include "reply/google_workspace.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include "core/js_text.h"

namespace feed {

namespace {

const QString kDocsHost = QStringLiteral("docs.google.com");
const QString kSheetsHost = QStringLiteral("spreadsheets.google.com");
const QString kDriveHost = QStringLiteral("drive.google.com");

bool isDecimal(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Drops leading "a/<domain>" and "u/<n>" pairs.
QStringList withoutAccountPrefixes(QStringList segments) {
  while (segments.size() >= 2) {
    const QString& first = segments[0];
    if (first == u"a" || (first == u"u" && isDecimal(segments[1])))
      segments.remove(0, 2);
    else
      break;
  }
  return segments;
}

bool refusedShape(const QUrl& url) {
  static const QRegularExpression tail(QStringLiteral("/(?:export|pub|pubhtml|pubchart|tq)$"),
                                       QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression sign(QStringLiteral("/file/d/[^/]+/sign(?:/|$)"),
                                       QRegularExpression::CaseInsensitiveOption);
  const QString path = url.path(QUrl::FullyEncoded).toLower();
  if (tail.match(path).hasMatch() || path.contains(QStringLiteral("/gviz/")) || sign.match(path).hasMatch())
    return true;
  const QUrlQuery query(url);
  if (query.hasQueryItem(QStringLiteral("export"))) {
    const QString v = query.queryItemValue(QStringLiteral("export"), QUrl::FullyDecoded).toLower();
    if (v == u"download" || v == u"view") return true;
  }
  return query.hasQueryItem(QStringLiteral("output"));
}

}  // namespace

QString googleWorkspaceAppName(GoogleWorkspaceApp app) {
  switch (app) {
    case GoogleWorkspaceApp::sheets:
      return QStringLiteral("Google Таблицы");
    case GoogleWorkspaceApp::docs:
      return QStringLiteral("Google Документы");
    case GoogleWorkspaceApp::slides:
      return QStringLiteral("Google Презентации");
    case GoogleWorkspaceApp::drive:
      return QStringLiteral("Google Диск");
  }
  return {};
}

std::optional<GoogleWorkspaceTarget> parseGoogleWorkspaceUrl(const QString& link) {
  const QString text = jsTrim(link);
  if (text.isEmpty() || text.size() > 2000 || text.contains(u'\\')) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != u"https" && scheme != u"http") return std::nullopt;
  QString host = url.host().toLower();
  if (host.isEmpty() || !url.userInfo().isEmpty() || url.port() != -1) return std::nullopt;
  if (host.endsWith(u'.')) host.chop(1);
  if (host != kDocsHost && host != kSheetsHost && host != kDriveHost) return std::nullopt;
  if (refusedShape(url)) return std::nullopt;
  QStringList segments;
  for (const QString& s : url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts)) segments << s.toLower();
  using App = GoogleWorkspaceApp;
  if (host == kSheetsHost) {
    if (segments.isEmpty()) return std::nullopt;
    return GoogleWorkspaceTarget{App::sheets};
  }
  segments = withoutAccountPrefixes(segments);
  if (segments.isEmpty()) return std::nullopt;
  const QString& first = segments.front();
  if (host == kDriveHost) {
    if (first == u"drive" || first == u"file" || first == u"open" || first == u"folderview")
      return GoogleWorkspaceTarget{App::drive};
    return std::nullopt;
  }
  if (first == u"spreadsheets") return GoogleWorkspaceTarget{App::sheets};
  if (first == u"document") return GoogleWorkspaceTarget{App::docs};
  if (first == u"presentation") return GoogleWorkspaceTarget{App::slides};
  if (first == u"file" || first == u"open" || first == u"folderview") return GoogleWorkspaceTarget{App::drive};
  return std::nullopt;
}

}  // namespace feed
