#pragma once

// What the address field and the link routing make of a typed or followed
// address: a web address to load, the host for labels, and the app links
// that leave the web. Pure; nothing here fails.

#include <QString>
#include <QUrl>
#include <optional>

namespace browser {

// The search engine behind the address field: its query address (the typed
// words follow as the value of "q") and the page a new tab opens.
inline constexpr const char* kSearchQueryUrl = "https://duckduckgo.com/?q=";
inline constexpr const char* kStartPage = "https://duckduckgo.com/";

// An http(s) address trimmed and written back in its canonical form (scheme
// and host in lower case, punycode host, default port dropped, "/" for an
// empty path); none when it is not a web link.
std::optional<QString> canonicalWebUrl(const QString& address);

// The address to load for the address field's text, or none.
std::optional<QString> normalizeAddress(const QString& text);

// The host without one leading "www."; "" when there is none.
QString hostOf(const QString& address);

// A link that leaves the web for an app: the app address, the web address to
// fall back to, or both.
struct SchemeLink {
  std::optional<QUrl> uri;
  std::optional<QString> fallback;
};

// Schemes never handed to an app.
bool isRefusedScheme(const QString& lowerScheme);

std::optional<SchemeLink> schemeLinkFor(const QString& address);

}  // namespace browser
