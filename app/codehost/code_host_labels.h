#pragma once

// The words and tones of code-host pills, the relative time of GitHub
// items, and the test a link passes before the app opens it outside.

#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "codehost/github_api.h"

namespace codehost {

enum class GhTone { ok, warn, danger, neutral };
using Label = std::pair<QString, GhTone>;

QString githubAgo(const std::optional<QDateTime>& moment, const QDateTime& now = QDateTime::currentDateTime());
std::optional<Label> githubRunLabel(const QString& state);
// A branch's labels name the comparison's base ("main" when it names none).
std::optional<Label> githubStateLabel(const GhStatus& s);
QString githubCompareBase(const Json& compare);
QString githubIcon(const QString& kind);
// An https address with a host and no user part; with `github`, on GitHub's web host.
bool githubSafeUrl(const QString& text, bool github = false);
std::optional<Label> gitlabPipelineLabel(const QString& status);
std::optional<Label> gitlabStateLabel(const QString& kind, const QString& state);
struct GlStatus;
// The server's phase label in its phase's tone, else the state's label.
std::optional<Label> gitlabStatusLabel(const GlStatus& s);
GhTone gitlabPhaseTone(const QString& phase);
QString gitlabIcon(const QString& kind);

// One row of the GitHub screen.
struct GhRow {
  QString key, title, subtitle;
  std::vector<Label> pills;
  std::optional<QString> url;  // none: not tappable
};

// What the GitHub screen lists: section titles (`key` empty, `title` the
// heading), notes (`key` "note") and rows, in order.
std::vector<GhRow> githubScreenRows(const GhOverview& o, const QDateTime& now = QDateTime::currentDateTime());

struct GlSettings;
// What the GitLab screen lists for an overview answer: section titles (`key`
// empty), project captions (`key` "project"), the "no MR" note (`key`
// "note") and rows; a row opens only an https url without a user part on
// the configured host.
std::vector<GhRow> gitlabScreenRows(const Json& overview, const GlSettings& settings, bool error);

// The status line of the GitHub settings page: its dot, title and subtitle.
enum class GhDot { faint, green, amber, red };
struct GhStatusLine {
  GhDot dot = GhDot::faint;
  QString title;
  std::optional<QString> subtitle;
};
GhStatusLine githubStatusLine(const std::optional<GhCheck>& check, bool checking, const GhSettings& settings,
                              const QDateTime& now = QDateTime::currentDateTime());
// What the token sees in one repository.
QString githubAccessText(const GhRepoAccess& a);

}  // namespace codehost
