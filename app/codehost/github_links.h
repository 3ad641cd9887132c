#pragma once

// GitHub links in replies: the canonical form of an item link (pull request,
// issue, run or job, commit, release, branch), the links of a GitHub block
// body, and the links a reply's prose names outside code and outside its
// own GitHub blocks (cached per reply text).
//
//   GithubLink::parse("https://www.GitHub.com/o/r/pull/12/files?x#y")->url
//     == "https://github.com/o/r/pull/12"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace codehost {

inline constexpr char kGithubHost[] = "github.com";

struct GithubLink {
  QString url;  // the canonical link
  static std::optional<GithubLink> parse(const QString& text);
  bool operator==(const GithubLink&) const = default;
};

// The candidate link texts of a code host's block body (a link alone, or
// JSON with "url" and "urls"), in order, not yet parsed.
QStringList blockLinkTexts(const QString& body);
// The canonical links of a GitHub block: at most 3, distinct, in order.
QStringList _blockCards(const QString& body);
// The canonical links named in all GitHub blocks of a reply text.
QSet<QString> githubBlockUrls(const QString& text);
// The plain pre-test: the web host followed by "/".
bool mayHaveGithubLink(const QString& text);
// The links to show below a reply: at most 3, distinct, outside code and
// outside the reply's GitHub blocks.
QStringList githubLinksIn(const QString& text);
// Entries and key characters of the link-search cache (tests).
std::pair<int, qint64> _ghLinksCacheSize();

}  // namespace codehost
