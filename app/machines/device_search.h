#pragma once

// The file walk, glob and text search of the device link's requests. The
// walk and the search are plain blocking code: the link runs the search on
// a worker thread of its own, since the pattern comes from the server.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace machines {

// Directories the walk never enters.
bool skippedDirName(const std::string& name);

// The files below a directory, depth first, each directory's entries
// sorted by full path; links and never-shared places are left out.
class FileWalk {
 public:
  FileWalk(const QString& dir, QString home = {});
  // The next file's absolute path; none at the end.
  std::optional<QString> next();

 private:
  struct Level {
    std::vector<std::string> entries;
    std::size_t at = 0;
  };
  std::vector<Level> _stack;
  QString _home;
  void _push(const std::string& dir);
};

// The glob of list and search: "*" any run (also "/"), "?" one character.
bool globMatch(const QString& glob, const QString& text);

// A pattern compiled as ECMAScript would read it, run with a match limit.
class SearchPattern {
 public:
  // Throws std::runtime_error with the compiler's text on a bad pattern.
  SearchPattern(const QString& pattern, bool ignoreCase);
  ~SearchPattern();
  SearchPattern(const SearchPattern&) = delete;
  SearchPattern& operator=(const SearchPattern&) = delete;
  enum class Hit { no, yes, limit };
  Hit find(const char* line, std::size_t size) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

struct SearchResult {
  QStringList matches;
  bool truncated = false;
  int skippedAtLimit = 0;  // files left out when the pattern hit the match limit
};

struct SearchRequest {
  QString root;  // the shared folder's stored path
  QString dir;   // the resolved directory to walk
  QString pattern;
  bool ignoreCase = false;
  QString glob = QStringLiteral("*");
  QString home;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

// Runs the whole search; throws on a bad pattern or an unreadable dir.
SearchResult runSearch(const SearchRequest& request);

}  // namespace machines
