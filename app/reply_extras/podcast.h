#pragma once

// The body of a "velmora-podcast" fence: a dialogue of one or two hosts whose
// audio the server attached to the same reply (by id), with chapters and the
// transcript's lines, and the clock the podcast card writes times with.

#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace reply_extras {

struct PodcastChapter {
  double start = 0;  // seconds
  QString title;
};

struct PodcastLine {
  QString speaker;  // "A" or "B"
  double start = 0;
  QString text;
};

struct PodcastBlock {
  static constexpr double kMinSeconds = 1, kMaxSeconds = 7200;
  static constexpr int kMaxChapters = 12, kMaxLines = 40;

  QString title;
  QString audio;  // the attachment's id, a UUID as written
  std::optional<QString> subtitle;
  double duration = 0;
  std::map<QString, QString> hosts;  // "A" and/or "B" to a name that is not empty
  std::vector<PodcastChapter> chapters;  // starts non-decreasing, within the duration
  std::vector<PodcastLine> lines;        // starts non-decreasing, within the duration

  // None for a body without a title, a UUID audio id or a duration of 1 to 7,200 s.
  static std::optional<PodcastBlock> parse(const QString& body);
  // The last line starting by `at` + 0.05 s; -1 when none does.
  int lineAt(double at) const;
};

// "0:00", "4:05", "59:59" under an hour; "1:00:00", "1:02:05" from one.
QString podcastClock(double seconds);

}  // namespace reply_extras
