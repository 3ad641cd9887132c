#pragma once

// Links in message texts: the pieces of a user text (plain runs and links)
// and the links of a reply that get a preview card.

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace feed {

// One piece of a user text; a link piece has url == text.
struct LinkSpanPiece {
  QString text;
  std::optional<QString> url;
  friend bool operator==(const LinkSpanPiece&, const LinkSpanPiece&) = default;
};

// The patterns in JavaScript's syntax (the Qt forms are made from these).
inline constexpr char kHttpUrlPattern[] = "https?://[^\\s<>\"«»“”„]+";  // case-insensitive
inline constexpr char kListLeadPattern[] = "^(?:[-*+]|\\d+[.)])\\s+";
inline constexpr char kBarePattern[] = "^<?(https?://[^\\s<>()\\[\\]\"]+)>?$";
inline constexpr char kMarkdownPattern[] =
    "^\\[[^\\]\\n]{1,200}\\]\\((https?://[^\\s<>()\\[\\]\"]+)\\)$";
inline constexpr char kTrailPunctPattern[] = "[.,;:!?]+$";
inline constexpr char kImageExtPattern[] =
    "\\.(jpe?g|png|gif|webp|avif|bmp|svg)(\\?|#|$)";  // case-insensitive

// The host whose links get no preview card.
inline constexpr char kPreviewExcludedHost[] = "t.me";

// Cache bounds of previewLinks.
inline constexpr int kPreviewCacheEntries = 128;
inline constexpr qsizetype kPreviewCacheChars = 1'500'000;
inline constexpr qsizetype kPreviewCacheLongestText = 200'000;
inline constexpr int kPreviewMaxLinks = 3;
inline constexpr qsizetype kPreviewMaxLinkLength = 2000;

// A JavaScript pattern as a QRegularExpression with the same meaning:
// \s, \d as ECMAScript's classes, $ only at the very end, and ASCII-only
// case folding when caseInsensitive.
QRegularExpression jsRegex(const char* source, bool caseInsensitive = false);

// The compiled patterns, made once.
const QRegularExpression& httpUrlRegex();
const QRegularExpression& listLeadRegex();
const QRegularExpression& bareRegex();
const QRegularExpression& markdownRegex();
const QRegularExpression& trailPunctRegex();
const QRegularExpression& imageExtRegex();

// The text cut into plain and link pieces, in order; never empty.
QList<LinkSpanPiece> splitUserMessageLinks(const QString& text);

// The link without the closing characters that belong to the sentence.
QString trimUrlEnd(const QString& link);

// The links of a reply that get a preview card: links alone on their line
// (or list items), at most three, in order, without repeats. Cached by text.
QStringList previewLinks(const QString& replyText);

// The cache of previewLinks, for tests.
int previewLinksCacheSize();
qsizetype previewLinksCacheChars();
bool previewLinksCached(const QString& replyText);  // does not touch the order
void clearPreviewLinksCache();

}  // namespace feed
